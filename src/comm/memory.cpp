/*
 * Wraps malloc and free, keeps a count of live blocks and can be told to fail on purpose. The
 * policy flag decides whether a failed mem_alloc() returns false or ends the program.
 */
#include "comm/memory.h"

#include <cstdlib>

#include "pc/dos.h"

namespace kvl {

namespace {

struct State {
    bool policy = false;
    AllocationFailureHook hook = nullptr;
    int successes_left = -1;
    int blocks = 0;
};
State st;

bool shortage(std::uint16_t size) {
    // The hook is asked first, and a refusal by it does not use up one of successes_left.
    if (st.hook && st.hook(size)) return true;
    if (st.successes_left == 0) return true;
    if (st.successes_left > 0) --st.successes_left;
    return false;
}

}  // namespace

void install_allocation_policy(bool returns_nil) {
    st.policy = returns_nil;
}

bool allocation_policy_installed() {
    return st.policy;
}

bool mem_alloc(void*& pointer, std::uint16_t size) {
    // malloc(0) may return null, which would look like a failure, so at least one byte is
    // requested.
    pointer = shortage(size) ? nullptr : std::malloc(size ? size : 1);
    if (!pointer) {
        if (!st.policy) pc::dos::exit_program(kHeapOverflow);
        return false;
    }
    ++st.blocks;
    return true;
}

void mem_free(void*& pointer, std::uint16_t /*size*/) {
    if (!pointer) return;
    std::free(pointer);
    // Clearing the caller's pointer makes a second mem_free() on it do nothing.
    pointer = nullptr;
    --st.blocks;
}

bool in_range(std::uint16_t value, std::uint16_t low, std::uint16_t high) {
    return low <= value && value <= high;
}

void set_allocation_failure_hook(AllocationFailureHook hook) {
    st.hook = hook;
}

void fail_allocations_after(int successes) {
    st.successes_left = successes < 0 ? -1 : successes;
}

int allocated_block_count() {
    return st.blocks;
}

}  // namespace kvl
