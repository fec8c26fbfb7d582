// Every way the real door ends, with a caller on a TCP line, paced or not:
// what the caller received ends with exactly what the door wrote last.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/door_fixture.h"
#include "support/door_texts.h"
#include "support/tcp_caller.h"

namespace {

using kvl::test::TcpCaller;
using namespace std::chrono_literals;

using kvl::test::kPrompt;
// The menu prompt's last bytes: what the door wrote last when it ends idle.
const std::string kMenuEnd = "Exit\x1b[0;34m):\x1b[0;37m ";

enum class Action { none, caller_types, sysop_key, signal };

struct EndingCase {
    std::string name;
    std::string door_fields;
    std::string clock;
    Action action;
    std::string what;  // the key (tmux name) or the caller's text
    int signal;
    int exit_code;
    std::string last_bytes;
};

struct EndingOnLine {
    EndingCase ending;
    bool paced;
};

void PrintTo(const EndingOnLine& c, std::ostream* os) {
    *os << c.ending.name << (c.paced ? " on a paced line" : "");
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

const EndingCase kEndings[] = {
    {"Return", "", "12:00", Action::caller_types, "\r", 0, 0, "\r\n returning to bbs ..\r\n"},
    {"ThrowOut", "", "12:00", Action::sysop_key, "M-q", 0, 1, "1 Poff!"},
    {"HangUp", "", "12:00", Action::sysop_key, "M-h", 0, 96, kMenuEnd},
    // Fifteen times faster, which still leaves the exit's drain time enough
    // for the last line on a paced line: a key after the first minute starts
    // a wait with no time left.
    {"TimeUp", " --time=1", "12:00x15", Action::caller_types, "x", 0, 97,
     "\r\nTimes up 4 today... Hanging upp phone!\a\r\n"},
    {"Idle", "", "12:00x15", Action::none, "", 0, 98,
     "\r\nUser got lame (fingers)... Hanging upp phone!\a\r\n"},
    {"CarrierLossBySighup", "", "12:00", Action::signal, "", SIGHUP, 99, kMenuEnd},
    {"Sigterm", "", "12:00", Action::signal, "", SIGTERM, 128 + SIGTERM, kMenuEnd},
    {"Sigint", "", "12:00", Action::signal, "", SIGINT, 128 + SIGINT, kMenuEnd},
};

class CallerEndings : public kvl::test::DoorFixture,
                      public ::testing::WithParamInterface<EndingOnLine> {
  protected:
    CallerEndings() : DoorFixture("we") {}

    TcpCaller caller_;
};

TEST_P(CallerEndings, CallerGetsTheLastBytesTheDoorWrote) {
    const EndingCase& c = GetParam().ending;
    nodefile("write door " + bbs_.door_file() + " --local=0 --port=1 --ansi=1 --time=30" +
             c.door_fields);
    const int port =
        start_listening(door_leaving_pid("-N1"), c.clock, GetParam().paced ? ",paced" : "");
    ASSERT_TRUE(caller_.connect_to(port, 10s, [&] { return door_->running(); }))
        << door_->capture();
    ASSERT_TRUE(caller_.wait_for(kPrompt, 15s)) << caller_.screen();

    switch (c.action) {
        case Action::none:
            break;
        case Action::caller_types:
            if (c.clock != "12:00") std::this_thread::sleep_for(5s);
            caller_.type(c.what);
            break;
        case Action::sysop_key:
            ASSERT_TRUE(door_->wait_for(kPrompt)) << door_->capture();
            door_->send_keys(c.what);
            break;
        case Action::signal: {
            const pid_t pid = door_pid();
            ASSERT_GT(pid, 0);
            ASSERT_EQ(::kill(pid, c.signal), 0);
            break;
        }
    }
    EXPECT_EQ(door_->wait_exit(40s), c.exit_code) << door_->capture();
    EXPECT_TRUE(caller_.wait_closed(5s));
    const std::string& got = caller_.received();
    EXPECT_TRUE(ends_with(got, c.last_bytes))
        << got.substr(got.size() > 100 ? got.size() - 100 : 0);
}

std::vector<EndingOnLine> ending_cases() {
    std::vector<EndingOnLine> cases;
    for (const EndingCase& e : kEndings) {
        cases.push_back({e, false});
        cases.push_back({e, true});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryWayOut, CallerEndings, ::testing::ValuesIn(ending_cases()),
                         [](const auto& info) {
                             return info.param.ending.name + (info.param.paced ? "Paced" : "");
                         });

}  // namespace
