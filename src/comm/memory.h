// Memory blocks for the serial layer and the transfer, and the program-wide
// rule that a failed allocation gives nil instead of ending the program.
#pragma once

#include <cstdint>

namespace kvl {

// Run-time error that ends the program on a failed allocation before the
// policy is installed.
constexpr int kHeapOverflow = 203;

// Installs the rule: a failed allocation returns nil; init_timers() does.
// Tests may take it away again with false.
void install_allocation_policy(bool returns_nil = true);
bool allocation_policy_installed();

// A new block of size bytes, or nil when memory is short; true when not nil.
bool mem_alloc(void*& pointer, std::uint16_t size);
// Releases a non-nil block of that size and sets the pointer to nil.
void mem_free(void*& pointer, std::uint16_t size);

template <typename T>
bool mem_alloc(T*& pointer, std::uint16_t size) {
    void* p = nullptr;
    bool ok = mem_alloc(p, size);
    pointer = static_cast<T*>(p);
    return ok;
}
template <typename T>
void mem_free(T*& pointer, std::uint16_t size) {
    void* p = pointer;
    mem_free(p, size);
    pointer = nullptr;
}

// low <= value <= high.
bool in_range(std::uint16_t value, std::uint16_t low, std::uint16_t high);

// ---- Tests: simulated shortage ------------------------------------------------------------

// While set, an allocation fails when the hook returns true for its size.
using AllocationFailureHook = bool (*)(std::uint16_t size);
void set_allocation_failure_hook(AllocationFailureHook hook);
// The next `successes` allocations succeed and every later one fails; -1 turns it off.
void fail_allocations_after(int successes);
// Blocks handed out and not yet freed (leak checks).
int allocated_block_count();

}  // namespace kvl
