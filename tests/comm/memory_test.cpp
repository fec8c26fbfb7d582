/*
 * Checks the block allocator under normal use and forced shortage, and the range check by itself.
 * The fixture boots a machine, starts the timers and notes how many blocks are allocated. Its
 * tear-down lifts both kinds of forced failure, puts the allocation policy back and compares the
 * count, so a fixture test must free whatever it obtained.
 */
#include "comm/memory.h"

#include <gtest/gtest.h>

#include "comm/timers.h"
#include "pc/dos.h"
#include "support/test_machine.h"

namespace kvl {
namespace {

class MemoryBlocks : public ::testing::Test {
  protected:
    void SetUp() override {
        kvl::test::boot_machine();
        init_timers();
        blocks_ = allocated_block_count();
    }
    void TearDown() override {
        set_allocation_failure_hook(nullptr);
        fail_allocations_after(-1);
        install_allocation_policy();
        EXPECT_EQ(allocated_block_count(), blocks_) << "a block leaked";
    }
    int blocks_ = 0;
};

TEST_F(MemoryBlocks, AllocAndFree) {
    std::uint8_t* p = nullptr;
    ASSERT_TRUE(mem_alloc(p, 4096));
    ASSERT_NE(p, nullptr);
    p[0] = 1;
    p[4095] = 2;
    mem_free(p, 4096);
    EXPECT_EQ(p, nullptr);
    mem_free(p, 4096);  // nil: nothing happens
    EXPECT_EQ(p, nullptr);
}

TEST_F(MemoryBlocks, ShortageGivesNilWithThePolicy) {
    set_allocation_failure_hook([](std::uint16_t size) { return size > 1000; });
    void* small = nullptr;
    void* big = reinterpret_cast<void*>(1);
    EXPECT_TRUE(mem_alloc(small, 100));
    EXPECT_FALSE(mem_alloc(big, 2000));
    EXPECT_EQ(big, nullptr);
    mem_free(small, 100);
    set_allocation_failure_hook(nullptr);

    // The record succeeds, its buffers do not.
    fail_allocations_after(1);
    // With one success allowed, a gets its block and b and c fail, so a is the one block to free.
    void* a = nullptr;
    void* b = nullptr;
    void* c = nullptr;
    EXPECT_TRUE(mem_alloc(a, 10));
    EXPECT_FALSE(mem_alloc(b, 10));
    EXPECT_FALSE(mem_alloc(c, 10));
    mem_free(a, 10);
}

TEST_F(MemoryBlocks, ShortageEndsTheProgramWithoutThePolicy) {
    install_allocation_policy(false);
    fail_allocations_after(0);
    // Without the policy a shortage ends the program inside mem_alloc, so the call runs under
    // run_program, which hands the exit code back to the test.
    int code = kvl::test::run_program([] {
        void* p = nullptr;
        mem_alloc(p, 10);
    });
    EXPECT_EQ(code, kHeapOverflow);
}

TEST(MemoryRange, InRangeIsInclusive) {
    struct Case {
        std::uint16_t value, low, high;
        bool in;
    };
    // Both bounds belong to the range, up to 65535. With the bounds reversed, as in 10 to 5, the
    // value 7 is outside.
    for (Case c : {Case{5, 5, 10, true}, Case{10, 5, 10, true}, Case{4, 5, 10, false},
                   Case{11, 5, 10, false}, Case{0, 0, 0, true}, Case{65535, 0, 65535, true},
                   Case{7, 10, 5, false}})
        EXPECT_EQ(in_range(c.value, c.low, c.high), c.in) << c.value;
}

}  // namespace
}  // namespace kvl
