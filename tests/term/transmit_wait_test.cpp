// A caller who stops reading: send_byte's wait for room runs the call watch,
// so the node is never held beyond the limits a key wait has.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "pc/clock.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "runtime/hot_keys.h"
#include "term/fatal.h"
#include "term/term_fixture.h"

namespace kvl::test {
namespace {

constexpr std::uint8_t kScanAltH = 35;
constexpr std::uint8_t kScanAltQ = 16;
constexpr std::uint8_t kScanAltA = 30;
constexpr std::uint8_t kScanAltC = 46;
constexpr std::uint8_t kScanF2 = 60;
constexpr std::uint8_t kScanUp = 72;
constexpr std::int64_t kForever = 1'000'000'000;

// Drops the carrier once the emulated clock reaches a given time.
class CarrierDropAt : public pc::HostDevice {
  public:
    explicit CarrierDropAt(std::int64_t at_us) : at_us_(at_us) { pc::attach(this); }
    ~CarrierDropAt() override { pc::detach(this); }
    bool pump() override {
        if (!fake_line().carrier || pc::clock::now_us() < at_us_) return false;
        fake_line().carrier = false;
        return true;
    }

  private:
    std::int64_t at_us_;
};

class TransmitWaitTest : public TermTest {
  protected:
    void SetUp() override {
        TermTest::SetUp();
        go_remote();
        start_us = pc::clock::now_us();
    }
    std::int64_t seconds() const { return (pc::clock::now_us() - start_us) / kSecond; }
    // The caller stops reading; a text goes out until the program ends.
    int stall_and_write() {
        fake_line().busy_polls = kForever;
        return run_program([] {
            for (int i = 0; i < 100; ++i) write_line("A page the caller never reads.");
        });
    }
    std::int64_t start_us = 0;
};

struct StallCase {
    const char* name;
    std::function<void()> arrange;  // may attach devices kept in `keep`
    int exit_code;
    std::int64_t seconds;  // when the door ended, from the stall
    std::string sent;      // what reached the caller after the drop
};

void PrintTo(const StallCase& c, std::ostream* os) {
    *os << c.name;
}

class StalledCallerEnds : public TransmitWaitTest,
                          public ::testing::WithParamInterface<StallCase> {};

std::shared_ptr<pc::HostDevice> keep;

TEST_P(StalledCallerEnds, WithItsCodeDroppingWhatTheCallerNeverTook) {
    keep.reset();
    GetParam().arrange();
    const int code = stall_and_write();
    keep.reset();
    EXPECT_EQ(code, GetParam().exit_code);
    EXPECT_EQ(seconds(), GetParam().seconds);
    EXPECT_EQ(fake_line().sent, GetParam().sent);
    if (GetParam().exit_code != kExitCarrierLost) {
        EXPECT_EQ(fake_line().output_flushes, 1);
    }
}

const std::string kInactive = "\r\nUser got lame (fingers)... Hanging upp phone!\a\r\n";
const std::string kTimeUp = "\r\nTimes up 4 today... Hanging upp phone!\a\r\n";

INSTANTIATE_TEST_SUITE_P(
    Ends, StalledCallerEnds,
    ::testing::Values(
        StallCase{"Inactivity", [] {}, kExitInactive, 300, kInactive},
        // The end's own words do not fit either: they are dropped, not waited for.
        StallCase{"InactivityWithNoRoomLeft", [] { fake_line().flush_frees_room = false; },
                  kExitInactive, 300, ""},
        StallCase{"TimeLimit",
                  [] {
                      door().time_accounting = true;
                      door().time_limit = 2;
                      door().start_hour = 8;
                      door().start_minute = 0;
                  },
                  kExitTimeUp, 120, kTimeUp},
        StallCase{"CarrierLoss",
                  [] {
                      door().carrier_watch = true;
                      keep = std::make_shared<CarrierDropAt>(pc::clock::now_us() + 42 * kSecond);
                  },
                  kExitCarrierLost, 42, ""},
        StallCase{"SysopHangsUp",
                  [] {
                      keep = std::make_shared<KeyAt>(pc::clock::now_us() + 20 * kSecond, 0, false,
                                                     kScanAltH);
                  },
                  kExitHungUp, 20, ""},
        StallCase{"SysopThrowsOut",
                  [] {
                      keep = std::make_shared<KeyAt>(pc::clock::now_us() + 20 * kSecond, 0, false,
                                                     kScanAltQ);
                  },
                  kExitThrownOut, 21,
                  "\x1b[2J\a\r\n is throwing you out the door!\r\nStandby as control returns to "
                  "the bbs.\r\n5 4 3 2 1 Poff!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransmitWaitTest, SlowSteadyReaderIsServedToTheEnd) {
    // One byte a second for longer than the inactivity limit.
    fake_line().pace_us = kSecond;
    std::string text;
    for (int i = 0; i < 400; ++i) text += static_cast<char>('a' + i % 26);
    const int code = run_program([&] {
        for (char c : text) send_byte(static_cast<std::uint8_t>(c));
    });
    EXPECT_EQ(code, -1);
    EXPECT_EQ(fake_line().sent, text);
    EXPECT_GE(seconds(), 399);
}

TEST_F(TransmitWaitTest, SysopKeysDuringTheStallActOrWaitInOrder) {
    door().bar_shown = true;
    door().bar_page = 1;
    door().time_limit = 30;
    fake_line().busy_polls = kForever;
    KeyAt x(start_us + 3 * kSecond, 'x');
    KeyAt alt_a(start_us + 4 * kSecond, 0, false, kScanAltA);
    KeyAt alt_c(start_us + 5 * kSecond, 0, false, kScanAltC);  // a chat waits for the caller
    KeyAt f2(start_us + 6 * kSecond, 0, false, kScanF2);
    KeyAt shift_up(start_us + 7 * kSecond, 0, false, kScanUp, pc::keyboard::kLeftShift);
    // The caller reads again at 10 s.
    struct ReadsAgain : pc::HostDevice {
        std::int64_t at;
        explicit ReadsAgain(std::int64_t t) : at(t) { pc::attach(this); }
        ~ReadsAgain() override { pc::detach(this); }
        bool pump() override {
            if (fake_line().busy_polls == 0 || pc::clock::now_us() < at) return false;
            fake_line().busy_polls = 0;
            return true;
        }
    } reads_again(start_us + 10 * kSecond);

    send_byte('A');
    EXPECT_EQ(fake_line().sent, "A");
    EXPECT_EQ(seconds(), 10);
    EXPECT_EQ(door().bar_page, 2);
    EXPECT_EQ(door().time_limit, 31);
    EXPECT_EQ(get_key(), 'x');
    EXPECT_EQ(get_key(), 158);  // Alt-A, left to the door
    EXPECT_TRUE(extended_key_flag);
    EXPECT_FALSE(door().in_chat);
}

TEST_F(TransmitWaitTest, OnceTheCallIsEndingOutputWaitsOnlyAShortGrace) {
    fake_line().busy_polls = kForever;
    begin_call_end();
    const int code = run_program([] {
        for (int i = 0; i < 50; ++i) send_byte('z');
    });
    EXPECT_EQ(code, -1);
    EXPECT_EQ(fake_line().sent, "");
    EXPECT_LE(seconds(), 3);
    EXPECT_EQ(fake_line().output_flushes, 0);
}

// Without the carrier watch a lost carrier ends nothing: the wait goes on,
// bounded by the rest of the watch.
TEST_F(TransmitWaitTest, LostCarrierWithoutTheWatchKeepsWaiting) {
    door().carrier_watch = false;
    fake_line().carrier = false;
    fake_line().busy_polls = 5;
    send_byte('A');
    EXPECT_EQ(fake_line().sent, "A");

    fake_line().busy_polls = kForever;
    EXPECT_EQ(stall_and_write(), kExitInactive);
    EXPECT_EQ(seconds(), 300);
}

}  // namespace
}  // namespace kvl::test
