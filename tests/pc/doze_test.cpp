// A released time slice with a deadline: the machine sleeps until then or
// until a device wakes it, and the BIOS tick count stays what the clock gives.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "pc/clock.h"
#include "pc/line/fd_line.h"
#include "pc/line/memory_line.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/system.h"
#include "pc/uart.h"
#include "support/test_machine.h"

namespace {

using pc::clock::kTicksPerDay;

void boot_at(const char* time_of_day) {
    kvl::test::MachineOptions options;
    options.clock = time_of_day;
    kvl::test::boot_machine(options);
}

// What 1675/92 ticks a second since midnight give for the clock's time now.
std::uint32_t expected_ticks() {
    return static_cast<std::uint32_t>(pc::clock::time_of_day_us() * 1675 / (92 * 1'000'000LL));
}

std::uint32_t stored_ticks() {
    return pc::peek16(pc::bda::kSegment, pc::bda::kTickCount) |
           (std::uint32_t{pc::peek16(pc::bda::kSegment, pc::bda::kTickCount + 2)} << 16);
}

// A door that waits for `ticks` by releasing its time slice until then.
void wait_ticks(std::uint32_t ticks) {
    std::uint32_t start = pc::clock::bios_ticks();
    for (;;) {
        std::uint32_t now = pc::clock::bios_ticks();
        std::uint32_t passed = (now + kTicksPerDay - start) % kTicksPerDay;
        if (passed >= ticks) return;
        pc::doze(ticks - passed);
    }
}

TEST(DozeTest, TickCountStaysExactAcrossSleepsOfMinutes) {
    struct Case {
        const char* name;
        const char* clock;
        std::uint32_t ticks;
    };
    const Case cases[] = {
        {"five minutes in the morning", "08:00", 5 * 1092},
        {"two minutes across midnight", "23:59:30", 2 * 1092},
        {"a whole hour", "12:00", 65543},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boot_at(c.clock);
        std::uint32_t start = pc::clock::bios_ticks();
        wait_ticks(c.ticks);
        std::uint32_t now = pc::clock::bios_ticks();
        // Woken on the tick the wait was for, not one later.
        EXPECT_EQ((now + kTicksPerDay - start) % kTicksPerDay, c.ticks);
        EXPECT_EQ(now, expected_ticks());
        EXPECT_EQ(stored_ticks(), now);
    }
}

TEST(DozeTest, EachSleepEndsOnItsTickOrAtMidnight) {
    boot_at("23:59:59");
    std::uint32_t before = pc::clock::bios_ticks();
    ASSERT_LT(kTicksPerDay - before, 18u);
    wait_ticks(kTicksPerDay - before);
    // The count starts again at midnight, where a longer sleep stops short.
    EXPECT_EQ(pc::clock::bios_ticks(), 0u);
    wait_ticks(18);
    EXPECT_EQ(pc::clock::bios_ticks(), 18u);
}

// INT 15h AX=1000h: without CX:DX a plain release; with them, a sleep of
// that many ticks that the program repeats, as a door does, until they passed.
TEST(DozeTest, TimeSliceReleaseWithAndWithoutTicks) {
    kvl::test::boot_machine();
    pc::system::init(false);
    std::uint32_t before = pc::clock::bios_ticks();
    pc::Registers plain;
    plain.ax = 0x1000;
    pc::interrupt(0x15, plain);
    EXPECT_EQ(pc::clock::bios_ticks(), before);
    int releases = 0;
    while (pc::clock::bios_ticks() - before < 91) {
        pc::Registers regs;
        regs.ax = 0x1000;
        regs.dx = static_cast<std::uint16_t>(91 - (pc::clock::bios_ticks() - before));
        pc::interrupt(0x15, regs);
        ++releases;
    }
    EXPECT_EQ(pc::clock::bios_ticks(), before + 91);
    EXPECT_LE(releases, 8);  // five seconds at one second a sleep, and a look at each device
}

int g_transmit_interrupts = 0;

void on_com1() {
    ++g_transmit_interrupts;
    pc::port_in(0x3F8 + pc::uart::kInterruptId);
    pc::port_out(0x3F8 + pc::uart::kInterruptEnable, 0);
    pc::port_out(pc::pic::kPrimaryCommand, pc::pic::kNonSpecificEoi);
}

// A device asking for an interrupt has work for the program now: the release
// must not sleep past it, even with nothing else due.
TEST(DozeTest, PendingInterruptEndsTheReleaseAtOnce) {
    kvl::test::boot_machine();
    pc::pic::init();
    pc::uart::init();
    auto line = std::make_shared<pc::line::MemoryLine>(pc::line::Options{.paced = true});
    pc::uart::install(0x3F8, 4, line);
    pc::set_vector(0x0C, on_com1);
    pc::port_out(pc::pic::kPrimaryData, pc::port_in(pc::pic::kPrimaryData) & ~0x10);
    pc::port_out(0x3F8 + pc::uart::kModemControl,
                 pc::uart::kMcrDtr | pc::uart::kMcrRts | pc::uart::kMcrOut2);
    pc::port_out(0x3F8 + pc::uart::kFifoControl, 0x07);
    // Two bytes go out while nothing looks; when the machine next does, the
    // transmitter has finished both and asks for more.
    pc::set_interrupt_flag(false);
    pc::port_out(0x3F8 + pc::uart::kData, 'a');
    pc::port_out(0x3F8 + pc::uart::kData, 'b');
    pc::port_out(0x3F8 + pc::uart::kInterruptEnable, pc::uart::kIerTransmitEmpty);
    pc::clock::advance_us(5000);
    pc::set_interrupt_flag(true);
    ASSERT_EQ(g_transmit_interrupts, 0);
    std::int64_t before = pc::clock::now_us();
    pc::doze(18 * 60);
    EXPECT_EQ(g_transmit_interrupts, 1);
    EXPECT_LT(pc::clock::now_us() - before, 1000);
}

// On the host clock a caller's byte ends the sleep long before its deadline.
TEST(DozeTest, ReceivedByteWakesTheSleepAtOnce) {
    kvl::test::boot_machine();
    pc::clock::init(*pc::clock::parse_setting("10:00"));
    pc::pic::init();
    pc::uart::init();
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    auto line = std::make_shared<pc::line::FdLine>(pair[0], pair[0], true);
    pc::uart::install(0x3F8, 4, line);
    std::thread caller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(::write(pair[1], "k", 1), 1);
    });
    auto t0 = std::chrono::steady_clock::now();
    pc::doze(18 * 60);
    auto slept = std::chrono::steady_clock::now() - t0;
    caller.join();
    EXPECT_LT(slept, std::chrono::milliseconds(900));
    EXPECT_EQ(line->pending_input() + pc::uart::find(0x3F8)->receive_count(), 1u);
    pc::uart::init();
    ::close(pair[1]);
}

}  // namespace
