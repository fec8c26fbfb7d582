/*
 * Runs the door from start-up to exit on a simulated PC, with a scratch directory as its home, and
 * checks what the exit handler leaves behind: the door data file, the exit code, the screen and
 * the serial port. run_start_up starts the door, calls the given body in the middle and returns
 * the exit code and the screen lines. A body moves the clock or changes the record, file, screen
 * or port; its end, or a call of exit_program, then sets the exit handler going. The checks
 * compare the outcome with the state at the start.
 */
#include "runtime/shutdown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "comm/port.h"
#include "console/file_primitives.h"
#include "pc/clock.h"
#include "pc/crt.h"
#include "pc/dos.h"
#include "pc/dos_files.h"
#include "pc/line/memory_line.h"
#include "pc/machine.h"
#include "pc/uart.h"
#include "pc/video.h"
#include "runtime/door_state.h"
#include "runtime/node_records.h"
#include "runtime/start_up_fixture.h"
#include "term/door_port.h"

namespace kvl {
namespace {

using test::run_start_up;
using test::ScratchDir;
using test::StartUpRun;

constexpr std::int64_t kMinuteUs = 60'000'000;

// Every byte non-zero and random, the fields the door acts on set sanely.
DoorDataRecord noisy_door_data(unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> byte(1, 255);
    DoorDataRecord r;
    for (auto& b : r.bytes) b = static_cast<std::uint8_t>(byte(gen));
    r.set_time_field(30);
    // 7 and 9 are true without being 1, so a write-back that tidied these flags to 1 would be seen
    // as a change.
    r.set_byte(DoorDataRecord::kLocalCall, 7);
    r.set_byte(DoorDataRecord::kAnsiFlag, 9);
    return r;
}

std::vector<std::size_t> differing_offsets(const std::vector<std::uint8_t>& a,
                                           const std::vector<std::uint8_t>& b) {
    std::vector<std::size_t> out;
    // Only the common length is compared, so a file of another size has to be caught by a separate
    // check.
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i]) out.push_back(i);
    return out;
}

// The exit procedure start-up found installed: it must run after ours.
struct Earlier {
    // The state is static because procedure is installed as a plain function with no object. A
    // test sets calls back to 0 and names the file and its old contents before it starts the
    // program.
    static inline int calls = 0;
    static inline bool written_before = false;
    static inline std::filesystem::path watched;
    static inline std::vector<std::uint8_t> original;
    static void procedure() {
        ++calls;
        std::ifstream in(watched, std::ios::binary);
        std::vector<std::uint8_t> now{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
        // Asked at the moment of the call: contents that already differ mean that the write-back
        // came first. A file that is gone reads as empty and counts as different too.
        written_before = now != original;
    }
};

TEST(ShutdownWriteBack, RoundTripChangesOnlyTheTimeLeft) {
    struct Case {
        std::string what;
        std::vector<std::string> arguments;
        std::int64_t minutes;              // passing while the door runs
        int time_key;                      // minutes the sysop's time keys added
        std::optional<int> expected_time;  // none: the file is unchanged
    };
    // The record grants 30 minutes, and the expected time is that limit less the minutes passed
    // plus the time keys: 30 - 7 = 23, and 30 - 42 - 1 = -13. With -T10 the sum starts from 10,
    // giving 9 after a minute.
    const Case cases[] = {
        {"no time passed", {}, 0, 0, {}},
        {"seconds only", {}, 0, 0, {}},
        {"seven minutes", {}, 7, 0, 23},
        {"time key", {}, 0, 5, 35},
        {"past the limit", {}, 42, -1, -13},
        {"-L writes back too", {"-L"}, 3, 0, 27},
        {"-T overrides the limit", {"-T10"}, 1, 0, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        DoorDataRecord original = noisy_door_data(42);
        test::write_node_files(dir, original);
        StartUpRun run = run_start_up(
            {.arguments = c.arguments, .home = dir.str(), .clock = "10:15:05", .door_body = [&] {
                 // 50 seconds take 10:15:05 to 10:15:55, still the same minute, so the time left
                 // must not move.
                 pc::clock::advance_us(c.minutes * kMinuteUs +
                                       (c.what == "seconds only" ? 50'000'000 : 0));
                 door().time_limit = static_cast<std::int16_t>(door().time_limit + c.time_key);
             }});
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.exit_code, test::kRanToEnd);
        std::vector<std::uint8_t> after = dir.read_bytes("KVLDOOR.DA0");
        ASSERT_EQ(after.size(), kDoorDataRecordSize);
        if (!c.expected_time) {
            EXPECT_EQ(after, test::bytes_of(original));
        } else {
            std::vector<std::size_t> diff = differing_offsets(after, test::bytes_of(original));
            // These are the two bytes of the time field. For 23 the high byte stays 0 and just the
            // low one differs; -13 changes both.
            for (std::size_t offset : diff) EXPECT_TRUE(offset == 1317 || offset == 1318) << offset;
            DoorDataRecord written;
            std::copy(after.begin(), after.end(), written.bytes.begin());
            EXPECT_EQ(written.time_field(), *c.expected_time);
        }
        EXPECT_TRUE(run.lines.empty());
    }
}

TEST(ShutdownWriteBack, SysopChangesReachTheFile) {
    ScratchDir dir;
    DoorDataRecord original = noisy_door_data(7);
    // One flag starts clear and the other set with a 2, so the toggles must write 1 and 0.
    original.set_byte(DoorDataRecord::kVipUser, 0);
    original.set_byte(DoorDataRecord::kKillUser, 2);
    dir.write("KVLDOOR.DA0", test::bytes_of(original));
    StartUpRun run =
        run_start_up({.home = dir.str(), .door_body = [] {
                          DoorDataRecord& r = door_data_record();
                          r.set_access_level(static_cast<std::uint16_t>(r.access_level() + 1));
                          r.set_vip_user(!r.vip_user());
                          r.set_kill_user(!r.kill_user());
                      }});
    ASSERT_TRUE(run.started);
    std::vector<std::uint8_t> after = dir.read_bytes("KVLDOOR.DA0");
    DoorDataRecord written;
    std::copy(after.begin(), after.end(), written.bytes.begin());
    EXPECT_EQ(written.access_level(), static_cast<std::uint16_t>(original.access_level() + 1));
    EXPECT_EQ(after[DoorDataRecord::kVipUser], 1);
    EXPECT_EQ(after[DoorDataRecord::kKillUser], 0);
    std::vector<std::size_t> diff = differing_offsets(after, test::bytes_of(original));
    // Adding 1 can carry into the level's high byte, so both its bytes may differ, besides one
    // byte for either flag. The body does not move the clock, so the time field is not among them.
    for (std::size_t offset : diff)
        EXPECT_TRUE(offset == 1143 || offset == 1144 || offset == 1184 || offset == 1193) << offset;
}

TEST(ShutdownWriteBack, WithoutTheFileNothingIsWritten) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"-T20"}}) {
        ScratchDir dir;
        dir.write("LANTERN.CF0", test::bytes_of(test::sample_node_config()));
        StartUpRun run = run_start_up({.arguments = args, .home = dir.str(), .door_body = [] {
                                           // Minutes pass so that there would be a new time to
                                           // write, with -T20 even a limit to count from, yet no
                                           // file may be created.
                                           pc::clock::advance_us(3 * kMinuteUs);
                                       }});
        ASSERT_TRUE(run.started);
        EXPECT_FALSE(dir.exists("KVLDOOR.DA0"));
        EXPECT_TRUE(run.lines.empty());
    }
}

TEST(ShutdownWriteBack, FailureIsReportedInOneLineAndTheExitGoesOn) {
    struct Case {
        std::string what;
        std::function<void(const ScratchDir&)> spoil;  // while the door runs
        std::string line;
    };
    pc::dos::Handle held = pc::dos::kNoHandle;
    const Case cases[] = {
        {"another program holds it denying writes",
         [&held](const ScratchDir& d) {
             // The handle stays open through the door's end with writing denied to others, so the
             // write-back meets a sharing error.
             ASSERT_EQ(pc::dos::open_file(d.str() + "\\KVLDOOR.DA0",
                                          pc::dos::kAccessRead | pc::dos::kShareDenyWrite, held),
                       0);
         },
         "Door data record not written: file in use by another program."},
        {"made read-only",
         [](const ScratchDir& d) {
             std::filesystem::permissions(d / "KVLDOOR.DA0",
                                          std::filesystem::perms::owner_read |
                                              std::filesystem::perms::group_read |
                                              std::filesystem::perms::others_read);
         },
         "Door data record not written: access denied."},
        {"removed", [](const ScratchDir& d) { std::filesystem::remove(d / "KVLDOOR.DA0"); },
         "Door data record not written: file not found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        DoorDataRecord original = noisy_door_data(3);
        test::write_node_files(dir, original);
        Earlier::calls = 0;
        Earlier::watched = dir / "KVLDOOR.DA0";
        Earlier::original = test::bytes_of(original);
        StartUpRun run =
            run_start_up({.home = dir.str(),
                          .before_start = [] { pc::dos::exit_proc() = Earlier::procedure; },
                          .door_body =
                              [&] {
                                  // The file is spoilt after start-up has read it and before the
                                  // exit handler writes it back.
                                  c.spoil(dir);
                                  // Five minutes change the time left, so a write that got through
                                  // would show in the comparison below.
                                  pc::clock::advance_us(5 * kMinuteUs);
                                  pc::dos::exit_program(97);
                              }});
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.exit_code, 97);
        EXPECT_EQ(run.lines, std::vector<std::string>{c.line});
        // The handler has to pass control on to the procedure installed before it, even after a
        // failed write.
        EXPECT_EQ(Earlier::calls, 1);
        if (dir.exists("KVLDOOR.DA0")) {
            EXPECT_EQ(dir.read_bytes("KVLDOOR.DA0"), test::bytes_of(original));
        }
        EXPECT_EQ(file_mode, kDefaultFileMode);
        // Closed after the run, as the denial has to last until the write-back was tried, then
        // cleared for the next case.
        pc::dos::close_file(held);
        held = pc::dos::kNoHandle;
    }
}

TEST(ShutdownExitHandler, RunsBeforeTheEarlierProceduresAndKeepsTheExitCode) {
    ScratchDir dir;
    DoorDataRecord original = noisy_door_data(11);
    dir.write("KVLDOOR.DA0", test::bytes_of(original));
    Earlier::calls = 0;
    Earlier::watched = dir / "KVLDOOR.DA0";
    Earlier::original = test::bytes_of(original);
    std::uint8_t mode_while_running = 0;
    StartUpRun run =
        run_start_up({.home = dir.str(),
                      .before_start = [] { pc::dos::exit_proc() = Earlier::procedure; },
                      .door_body =
                          [&] {
                              // Taken inside the body, because the exit handler has put the
                              // default back by the time the run returns.
                              mode_while_running = file_mode;
                              // Without a minute passing the contents would be the same after the
                              // write-back, and Earlier could not tell whether it had happened.
                              pc::clock::advance_us(kMinuteUs);
                              pc::dos::exit_program(96);
                          }});
    EXPECT_EQ(run.exit_code, 96);
    EXPECT_EQ(Earlier::calls, 1);
    EXPECT_TRUE(Earlier::written_before);
    // The mode of the node-file opens stays until the exit handler resets it.
    EXPECT_EQ(mode_while_running, pc::dos::kAccessReadWrite | pc::dos::kShareDenyWrite);
    EXPECT_EQ(file_mode, kDefaultFileMode);
    EXPECT_EQ(pc::dos::open_file_count(), 0);
}

TEST(ShutdownScreen, VideoModeAndAttributeComeBack) {
    auto fifty_lines = [] {
        // The 8x8 font brings the screen to 50 rows; pc::crt is told afterwards so that it takes
        // up the new size.
        pc::video::load_8x8_font();
        pc::crt::screen_changed();
    };
    auto twenty_five_lines = [] { pc::crt::set_text_mode(3); };
    struct Case {
        std::string what;
        std::function<void()> at_start;   // none: 25 lines
        std::function<void()> switch_to;  // none: the sysop keeps the mode
        int rows;
    };
    // rows is the count at the start, to which the exit has to return whatever the body switched
    // to.
    const Case cases[] = {
        {"switched to 50 lines", {}, fifty_lines, 25},
        {"kept at 25 lines", {}, {}, 25},
        {"started in 50 lines, switched to 25", fifty_lines, twenty_five_lines, 50},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint8_t start_attribute = 0;
        StartUpRun run = run_start_up({.home = dir.str(),
                                       .before_start =
                                           [&] {
                                               if (c.at_start) c.at_start();
                                           },
                                       .door_body =
                                           [&] {
                                               start_attribute = pc::crt::attribute();
                                               if (c.switch_to) c.switch_to();
                                               // Written after the switch, so its absence at the
                                               // end shows that restoring the mode cleared the
                                               // screen.
                                               pc::crt::write("STATUS BAR TEXT");
                                               pc::crt::set_attribute(0x4E);
                                           }});
        ASSERT_TRUE(run.started);
        EXPECT_EQ(pc::video::rows(), c.rows);
        EXPECT_EQ(pc::video::mode(), 3);
        EXPECT_EQ(pc::crt::attribute(), start_attribute);
        // Restoring the mode clears the screen; without a switch the screen stays.
        if (c.switch_to) {
            EXPECT_TRUE(run.lines.empty());
        } else {
            EXPECT_EQ(run.lines, std::vector<std::string>{"STATUS BAR TEXT"});
        }
    }
}

// Remote mode: a caller on COM1 on a line that moves bytes at the bit rate.
TEST(ShutdownPort, DrainsWhenCarrierAndOutputWaitThenCloses) {
    struct Case {
        std::string what;
        bool carrier;
        int bytes;  // sent just before the door ends
        bool drain_line;
        std::int64_t pause_us = 0;  // then this long with nobody looking at the port
    };
    // Draining needs both a carrier and waiting output. With either missing the exit goes straight
    // on to closing the port, even with 100 bytes unsent.
    const Case cases[] = {
        {"output waiting", true, 100, true},
        // Holding and shift register done by the end: the driver still has the rest.
        {"output waiting after a pause", true, 100, true, 5000},
        {"nothing to send", true, 0, false},
        {"no carrier", false, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        test::write_node_files(dir);
        // Without pacing the line could take the bytes at once and leave nothing to drain.
        auto line = std::make_shared<pc::line::MemoryLine>(pc::line::Options{.paced = true});
        line->set_carrier(c.carrier);
        bool open_while_running = false;
        std::size_t sent_before_end = 0;
        auto body = [&] {
            open_while_running = door_port() != nullptr;
            for (int i = 0; i < c.bytes; ++i) port_put_char(door_port(), 'x');
            pc::clock::advance_us(c.pause_us);
            // Noted at the last moment of the body, so any growth afterwards is the work of the
            // exit.
            sent_before_end = line->sent().size();
        };
        StartUpRun run =
            run_start_up({.arguments = {"-C"}, .home = dir.str(), .door_body = body, .com1 = line});
        ASSERT_TRUE(run.started);
        EXPECT_TRUE(open_while_running);
        EXPECT_EQ(run.exit_code, test::kRanToEnd);
        EXPECT_EQ(run.lines, c.drain_line ? std::vector<std::string>{"Draining Out Buffer..."}
                                          : std::vector<std::string>{});
        // The drain let the caller have more of the output.
        if (c.drain_line) {
            EXPECT_GT(line->sent().size(), sent_before_end);
            // The program's very end hands over what the UART still holds.
            pc::uart::drain_all(0);
            // The exact match of 100 characters rules out bytes lost or sent twice between the
            // driver, the UART and the line.
            EXPECT_EQ(line->take_sent(), std::string(static_cast<std::size_t>(c.bytes), 'x'));
        }
        EXPECT_EQ(door_port(), nullptr);
    }
}

}  // namespace
}  // namespace kvl
