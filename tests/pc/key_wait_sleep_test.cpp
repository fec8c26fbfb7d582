// The key wait at an idle menu, on a machine whose time-slice release lets
// it sleep: it sleeps in long steps, yet wakes on time for the inactivity
// warning, the hang-up and each new minute.
#include <gtest/gtest.h>

#include <vector>

#include "pc/system.h"
#include "term/term_fixture.h"

namespace {

using namespace kvl;
using namespace kvl::test;

constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kTickUs = 54'925;

// Notes the emulated time at which each sleep of the machine ends.
class SleepLog : public pc::HostDevice {
  public:
    SleepLog() { pc::attach(this); }
    ~SleepLog() override { pc::detach(this); }
    void flush() override { asleep_ = true; }
    bool pump() override {
        if (asleep_) woke_us.push_back(pc::clock::now_us());
        asleep_ = false;
        return false;
    }
    std::vector<std::int64_t> woke_us;

  private:
    bool asleep_ = false;
};

class KeyWaitSleepTest : public TermTest {
  protected:
    void SetUp() override {
        boot_at("08:00:30");
        pc::system::init(false);
    }
    static void boot_at(const char* time) {
        MachineOptions options;
        options.clock = time;
        boot(options);
    }
};

TEST_F(KeyWaitSleepTest, IdleCallerIsWarnedAndDroppedOnTimeInLongSleeps) {
    SleepLog log;
    CallerCapture capture(true);
    const std::int64_t start = pc::clock::now_us();
    std::int64_t warned_at = 0;
    const int code = run_program([&] {
        KeyAt never(start + 10 * kMinute, 'k');
        get_key();
    });
    for (std::int64_t t : log.woke_us)
        if (warned_at == 0 && t - start >= (kInactivitySeconds - kInactivityLeadSeconds) * kSecond)
            warned_at = t;
    EXPECT_EQ(code, kExitInactive);
    EXPECT_EQ((pc::clock::now_us() - start) / kSecond, kInactivitySeconds);
    EXPECT_NE(capture.bytes().find("Hit me!"), std::string::npos);
    // One sleep a second or longer, where waking at every tick took 18.
    EXPECT_LT(log.woke_us.size(), static_cast<std::size_t>(kInactivitySeconds + 20));
    EXPECT_LE(warned_at - start - (kInactivitySeconds - kInactivityLeadSeconds) * kSecond,
              2 * kTickUs);
}

TEST_F(KeyWaitSleepTest, EachNewMinuteIsSeenWithinTwoTicks) {
    SleepLog log;
    pc::clock::advance_us(400'000);  // between seconds, where a sleep of whole seconds is late
    const std::int64_t start = pc::clock::now_us();  // 08:00:30.4
    KeyAt key(start + 3 * kMinute, 'k');
    EXPECT_EQ(get_key(), 'k');
    // The minute turns at 08:01, 08:02 and 08:03.
    for (std::int64_t turn : {29'600'000LL, 89'600'000LL, 149'600'000LL}) {
        std::int64_t first_after = -1;
        for (std::int64_t t : log.woke_us)
            if (t - start >= turn) {
                first_after = t - start;
                break;
            }
        ASSERT_GE(first_after, 0) << turn;
        EXPECT_LE(first_after - turn, 2 * kTickUs) << turn;
    }
}

}  // namespace
