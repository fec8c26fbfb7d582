/*
 * Runs start-up on a freshly booted test machine with chosen switches, environment, node files and
 * serial line, then compares the exit code, the local screen, the door's state and the files left
 * on disk. The cases also pin the order of the checks: the home variable comes before the
 * switches, the switches before the node files, and carrier is asked for only once the port is
 * open. The door's state is shared by the whole program and reset by each run_start_up call, so a
 * test must read it before starting the next run.
 */
#include "runtime/start_up.h"
#include <cctype>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "pc/dos_files.h"
#include "pc/line/memory_line.h"
#include "runtime/credits.h"
#include "runtime/door_state.h"
#include "runtime/start_up_fixture.h"
#include "term/colour_output.h"

namespace kvl {
namespace {

using test::run_start_up;
using test::ScratchDir;
using test::StartUpOptions;
using test::StartUpRun;

// The screen after a command line error, where the code shown is also the exit code. The empty
// third entry is needed because screen_lines drops blank rows only at the end, not between lines.
std::vector<std::string> error_report(int code, const std::string& message) {
    return {"Abnormal termination of program:", "ERROR #" + std::to_string(code) + ", " + message,
            "", "Use /? or -? for help with command line switches."};
}

// Goes with code 2, for a word that is no switch, a lone dash, and -P or -T with nothing after
// them.
const std::string kUnknown = "Unknown or incorrect argument on command line.";
// Goes with code 3, when -T is followed by something that is not a number; even a lone colon is
// enough to get here instead of code 2.
const std::string kBadTime = "Invalid or missing value in /T:n. 'n' should be a number.";
// Goes with code 4, when no digit follows -N.
const std::string kBadNode = "Invalid or missing value in /N:n. 'n' should be 0..9";

// The expected screen is compared row by row, so spacing and the blank row above the box matter.
// The credit in the last row is written out here and checked against kHelpScreenCredit in a test
// of its own.
std::vector<std::string> help_screen() {
    return {
        "",
        ".-----------------------------------------------------------------------------.",
        "| Syntax: -|/ SWITCH [:] (VALUE), f.e. -N1 or /N:1                            |",
        ")-----------------------------------------------------------------------------(",
        "| -A   Force no ANSI color                                                    |",
        "| -C   Force no carrier checking                                              |",
        "| -D   Force no direct screen writes                                          |",
        "| -L   Force local mode                                                       |",
        "| -N   Node number                                                            |",
        "| -P   Path to the door data file (KVLDOOR.DA?)                               |",
        "| -Q   Local quiet mode                                                       |",
        "| -T   Time limit override                                                    |",
        "| -?   This help screen                                                       |",
        "`-------------------------------------------------[ KvlKit v2.22 (c) Tarvo ]--'",
    };
}

// What a command line does before any node file matters.
struct SwitchCase {
    std::vector<std::string> arguments;
    int exit_code;
    std::vector<std::string> screen;  // empty: the door ran and wrote nothing
    // The digit as a character, not a number; '0' is the node when no switch names one. It is
    // compared only for rows whose door ran.
    char node_digit = '0';
    int time_limit = -1;  // -1: time accounting stays off
};
// In test messages: which case, not its bytes.
void PrintTo(const SwitchCase& c, std::ostream* os) {
    *os << "switches";
    for (const std::string& a : c.arguments) *os << ' ' << a;
}

class StartUpSwitches : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(StartUpSwitches, ExitCodeScreenAndState) {
    const SwitchCase& c = GetParam();
    // Holds no node files, so a completed run is local and only -T can turn time accounting on.
    ScratchDir dir;
    StartUpRun run = run_start_up({.arguments = c.arguments, .home = dir.str()});
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.lines, c.screen);
    // An empty expected screen marks a row that gets through start-up. For the others only the
    // exit code and screen are compared, and start_up must not have returned.
    if (c.screen.empty()) {
        EXPECT_TRUE(run.started);
        EXPECT_EQ(door().node_digit, c.node_digit);
        EXPECT_EQ(door().time_accounting, c.time_limit >= 0);
        if (c.time_limit >= 0) {
            EXPECT_EQ(door().time_limit, c.time_limit);
        }
    } else {
        EXPECT_FALSE(run.started);
    }
}

// For -N the last digit counts, so -N12 gives '2' and -Nx3 gives '3'; of repeated switches the
// later one wins. -T takes decimal, a plus sign or hexadecimal after $, so $1E is 30, and the
// result is held to 0..60: 90 becomes 60 and -5 becomes 0. An unknown switch letter such as -X is
// ignored, but a bare word is an error unless it is a single digit in first place. The first pass
// stops at the first -? or error it meets, so "X" before -? gives code 2 while "X" after it gives
// the help screen.
INSTANTIATE_TEST_SUITE_P(
    Table, StartUpSwitches,
    ::testing::Values(SwitchCase{{}, test::kRanToEnd, {}},
                      SwitchCase{{"-n3"}, test::kRanToEnd, {}, '3'},
                      SwitchCase{{"/N:7"}, test::kRanToEnd, {}, '7'},
                      SwitchCase{{"-Nx3"}, test::kRanToEnd, {}, '3'},
                      SwitchCase{{"-N12"}, test::kRanToEnd, {}, '2'},
                      SwitchCase{{"-N3", "-N4"}, test::kRanToEnd, {}, '4'},
                      SwitchCase{{"-N"}, 4, error_report(4, kBadNode)},
                      SwitchCase{{"-Nx"}, 4, error_report(4, kBadNode)},
                      SwitchCase{{"-T"}, 2, error_report(2, kUnknown)},
                      SwitchCase{{"-T:"}, 3, error_report(3, kBadTime)},
                      SwitchCase{{"-T12x"}, 3, error_report(3, kBadTime)},
                      SwitchCase{{"-T$"}, 3, error_report(3, kBadTime)},
                      SwitchCase{{"-T+"}, 3, error_report(3, kBadTime)},
                      SwitchCase{{"-T90"}, test::kRanToEnd, {}, '0', 60},
                      SwitchCase{{"/t:15"}, test::kRanToEnd, {}, '0', 15},
                      SwitchCase{{"-T$1E"}, test::kRanToEnd, {}, '0', 30},
                      SwitchCase{{"-T:+7"}, test::kRanToEnd, {}, '0', 7},
                      SwitchCase{{"-T99999999999999"}, test::kRanToEnd, {}, '0', 60},
                      SwitchCase{{"-T-5"}, test::kRanToEnd, {}, '0', 0},
                      SwitchCase{{"-T10", "-T20"}, test::kRanToEnd, {}, '0', 20},
                      SwitchCase{{"-X"}, test::kRanToEnd, {}},
                      SwitchCase{{"-ANSI", "/c", "-d", "-Q", "-L"}, test::kRanToEnd, {}},
                      // The node number as the first parameter, as the usage banner asks.
                      SwitchCase{{"1"}, test::kRanToEnd, {}, '1'},
                      SwitchCase{{"5", "-N3"}, test::kRanToEnd, {}, '3'},
                      SwitchCase{{"-L", "1"}, 2, error_report(2, kUnknown)},
                      SwitchCase{{"12"}, 2, error_report(2, kUnknown)},
                      SwitchCase{{"X"}, 2, error_report(2, kUnknown)},
                      SwitchCase{{"-"}, 2, error_report(2, kUnknown)},
                      SwitchCase{{"-P"}, 2, error_report(2, kUnknown)},
                      SwitchCase{{"-?", "-N5"}, 0, help_screen()},
                      SwitchCase{{"X", "-?"}, 2, error_report(2, kUnknown)},
                      SwitchCase{{"-N5", "-?", "X"}, 0, help_screen()},
                      SwitchCase{{"/?"}, 0, help_screen()},
                      // -T is checked only in the second pass, after the first pass's -?.
                      SwitchCase{{"-T", "-?"}, 0, help_screen()},
                      SwitchCase{{"-N5", "-T"}, 2, error_report(2, kUnknown)},
                      SwitchCase{{"-T:x", "-N"}, 4, error_report(4, kBadNode)}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) {
        // The switches spelt out in letters and digits, with the row number for uniqueness.
        std::string name = "Row" + std::to_string(info.index);
        // Test names allow only letters, digits and underscores. Row 2, "/N:7", becomes
        // Row2_SwNx7; "-T:" and "-T$" both turn into SwTx and differ only by their row number.
        for (const std::string& word : info.param.arguments) {
            name += '_';
            for (char ch : word) {
                // The cast is needed because isalnum is undefined for negative char values.
                if (std::isalnum(static_cast<unsigned char>(ch)))
                    name += ch;
                else if (ch == '-' || ch == '/')
                    name += "Sw";
                else
                    name += 'x';
            }
        }
        return name;
    });

TEST(StartUpHelpScreen, EveryLineIs79CharactersAndTheCreditIsShared) {
    for (const std::string& line : help_screen())
        if (!line.empty()) {
            // The blank first row is skipped; every row of the box has to be equally wide or its
            // right edge would be ragged.
            EXPECT_EQ(line.size(), 79u) << line;
        }
    // Fails when the credit constant changes without the box text, or the other way round.
    EXPECT_NE(help_screen().back().find(std::string(kHelpScreenCredit) + " ]--'"),
              std::string::npos);
}

TEST(StartUpEnvironment, MissingOrEmptyHomeEndsWithCodeZero) {
    const std::vector<std::string> message = {"", "KVLANTERN environment string not set.",
                                              "Exiting!"};
    // The first value leaves the variable out of the environment, the second sets it to nothing;
    // start-up must treat both alike.
    for (const std::optional<std::string>& home :
         {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        // The check comes before the switches, so neither -? nor a bad switch counts.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-?"}, std::vector<std::string>{"X"}}) {
            StartUpRun run = run_start_up({.arguments = args, .home = home});
            // With a home set, "X" would end with code 2 and -? would show the help screen; here
            // both give code 0 and the message about the variable.
            EXPECT_EQ(run.exit_code, 0);
            EXPECT_EQ(run.lines, message);
            EXPECT_FALSE(run.started);
        }
    }
}

TEST(StartUpEnvironment, DirectoriesAndFileNames) {
    struct Case {
        std::string home;
        std::vector<std::string> arguments;
        std::string bbs_home, door_data_dir, config_file, door_data_file;
    };
    // Three characters and 297 more make 300, far beyond the 79 that are kept.
    const std::string long_home = "C:\\" + std::string(297, 'A');
    const std::string cut = long_home.substr(0, 79);
    // A backslash is added only where the directory does not end in one, even after a path written
    // with forward slashes. -P moves just the door data file, with or without a colon; the
    // configuration stays in the home. The limit of 79 applies to the directory alone, so the cut
    // home plus LANTERN.CF0 is a 90-character name.
    const Case cases[] = {
        {"C:\\BBS", {}, "C:\\BBS\\", "C:\\BBS\\", "C:\\BBS\\LANTERN.CF0", "C:\\BBS\\KVLDOOR.DA0"},
        {"C:\\BBS\\",
         {"-N1"},
         "C:\\BBS\\",
         "C:\\BBS\\",
         "C:\\BBS\\LANTERN.CF1",
         "C:\\BBS\\KVLDOOR.DA1"},
        {"C:\\BBS",
         {"-P:D:\\DOORS"},
         "C:\\BBS\\",
         "D:\\DOORS\\",
         "C:\\BBS\\LANTERN.CF0",
         "D:\\DOORS\\KVLDOOR.DA0"},
        {"C:\\BBS",
         {"/pD:\\DOORS\\", "-N9"},
         "C:\\BBS\\",
         "D:\\DOORS\\",
         "C:\\BBS\\LANTERN.CF9",
         "D:\\DOORS\\KVLDOOR.DA9"},
        // Cut to 79 characters, with no room left for the backslash.
        {long_home, {}, cut, cut, cut + "LANTERN.CF0", cut + "KVLDOOR.DA0"},
        {"/srv/bbs",
         {},
         "/srv/bbs\\",
         "/srv/bbs\\",
         "/srv/bbs\\LANTERN.CF0",
         "/srv/bbs\\KVLDOOR.DA0"},
    };
    for (const Case& c : cases) {
        StartUpRun run = run_start_up({.arguments = c.arguments, .home = c.home});
        // The test creates none of these directories. Start-up must return all the same, because
        // absent node files only make the door run locally.
        ASSERT_TRUE(run.started) << c.home;
        EXPECT_EQ(door().bbs_home_directory.view(), c.bbs_home);
        EXPECT_EQ(door().door_data_directory.view(), c.door_data_dir);
        EXPECT_EQ(node_config_file_name().view(), c.config_file);
        EXPECT_EQ(door_data_file_name().view(), c.door_data_file);
    }
}

TEST(StartUpDefaults, WithoutNodeFilesTheDoorRunsLocallyWithDefaultColours) {
    ScratchDir dir;
    StartUpRun run = run_start_up({.arguments = {"-N1"}, .home = dir.str()});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, test::kRanToEnd);
    EXPECT_TRUE(door().local_mode);
    EXPECT_FALSE(door().carrier_watch);
    EXPECT_FALSE(door().door_data_loaded);
    EXPECT_FALSE(door().configuration_loaded);
    EXPECT_FALSE(door().time_accounting);
    // Colours 1 to 6 in order, each a complete escape sequence starting with a reset; the last is
    // the caller's chat colour.
    const char* expected[] = {"\x1b[0;37m", "\x1b[0;1;34m", "\x1b[0;1;37m",
                              "\x1b[0;34m", "\x1b[0;1;33m", "\x1b[0;1;36m"};
    for (int n = 1; n <= 6; ++n) EXPECT_EQ(configured_colour(n).view(), expected[n - 1]) << n;
    // The defaults must also be in the record itself, so that code reading it directly sees the
    // same colours as configured_colour.
    EXPECT_EQ(node_config_record().configured_colour(1).view(), expected[0]);
    EXPECT_EQ(node_config_record().caller_chat_colour().view(), expected[5]);
}

TEST(StartUpDefaults, MonochromeScreenGetsMonochromeBarColours) {
    ScratchDir dir;
    // The colour adapter comes second, so bar colours left over from the monochrome run would show
    // up as a failure.
    for (pc::video::Adapter adapter : {pc::video::Adapter::mono, pc::video::Adapter::vga}) {
        StartUpRun run = run_start_up({.home = dir.str(), .adapter = adapter});
        ASSERT_TRUE(run.started);
        bool mono = adapter == pc::video::Adapter::mono;
        EXPECT_EQ(door().monochrome_display, mono);
        // Only the background depends on the adapter: black on monochrome, blue on colour. The two
        // text colours below are the same on both.
        EXPECT_EQ(door().bar_background, mono ? 0 : 1);
        EXPECT_EQ(door().bar_normal_colour, 7);
        EXPECT_EQ(door().bar_highlight_colour, 15);
        // BIOS video modes: 7 is monochrome text, 3 is 80-column colour text.
        EXPECT_EQ(door().saved_video_mode, mono ? 7 : 3);
    }
}

TEST(StartUpTime, OverrideStartsTheClockNow) {
    ScratchDir dir;
    // Without door data the switch alone starts time accounting, and the start time comes from the
    // machine's clock, here 13:47.
    StartUpRun run = run_start_up({.arguments = {"-T15"}, .home = dir.str(), .clock = "13:47:30"});
    ASSERT_TRUE(run.started);
    EXPECT_TRUE(door().time_accounting);
    EXPECT_EQ(door().start_hour, 13);
    EXPECT_EQ(door().start_minute, 47);
    EXPECT_EQ(door().time_limit, 15);
}

// ---- node files ---------------------------------------------------------------------------

namespace node_files {

// Begins with the blank row start-up leaves above the message; 202 is the exit code as well.
const std::vector<std::string> kPortFailed = {"", "Failed to open port...", "Error code: 202"};

// The carrier state is set before the machine boots, so it is already in place when start-up first
// asks. The line is shared because both the case and the UART hold on to it.
std::shared_ptr<pc::line::MemoryLine> line_with_carrier(bool carrier) {
    auto line = std::make_shared<pc::line::MemoryLine>();
    line->set_carrier(carrier);
    return line;
}

// The defaults describe the sample record on a door that runs locally: ANSI on and 30 minutes. The
// sample caller is remote, however, so a row with both files and no -L has to set local to false.
struct Case {
    std::string what;
    bool config = true;
    bool door_data = true;
    std::vector<std::string> arguments = {"-N1"};
    std::shared_ptr<pc::line::MemoryLine> com1 = {};
    int exit_code = test::kRanToEnd;
    // Only the opening lines are compared, so later output may follow them; when this is empty the
    // whole screen must be empty.
    std::vector<std::string> screen = {};  // the lines that must open the local screen
    bool local = true;
    bool carrier_watch = false;
    bool ansi = true;
    int time_limit = 30;  // -1: time accounting off
};

// The door is remote only if both files load, the record does not say local and -L is absent. A
// missing configuration makes it local but still takes ANSI and the 30 minutes from the door data;
// missing door data turns ANSI off and leaves time accounting to -T. -C keeps the caller remote
// but drops the carrier check, so a line without carrier no longer ends the door with 99. Each
// call builds new lines, so no run inherits another's.
std::vector<Case> cases() {
    return {
        {.what = "remote caller, nothing answers at COM1",
         .exit_code = 202,
         .screen = kPortFailed,
         .local = false,
         .carrier_watch = true},
        {.what = "remote caller with carrier",
         .com1 = line_with_carrier(true),
         .local = false,
         .carrier_watch = true},
        {.what = "remote caller without carrier",
         .com1 = line_with_carrier(false),
         .exit_code = 99,
         .screen = {"", "No carrier...", "Error code: 99"},
         .local = false,
         .carrier_watch = true},
        {.what = "-C opens the port without asking for carrier",
         .arguments = {"-N1", "-C"},
         .com1 = line_with_carrier(false),
         .local = false},
        {.what = "configuration missing", .config = false, .com1 = line_with_carrier(true)},
        {.what = "door data missing",
         .door_data = false,
         .com1 = line_with_carrier(true),
         .ansi = false,
         .time_limit = -1},
        {.what = "-T without door data",
         .door_data = false,
         .arguments = {"-N1", "-T12"},
         .ansi = false,
         .time_limit = 12},
        {.what = "-L with both files", .arguments = {"-N1", "-L"}, .com1 = line_with_carrier(true)},
        {.what = "-A and -T override the record",
         .arguments = {"-T5", "-N1", "-A", "-L"},
         .ansi = false,
         .time_limit = 5},
        {.what = "another node's files", .arguments = {"-N2"}, .ansi = false, .time_limit = -1},
    };
}

}  // namespace node_files

TEST(StartUpNodeFiles, LocalOrRemoteDecision) {
    for (const node_files::Case& c : node_files::cases()) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        NodeConfigRecord config = test::sample_node_config();
        DoorDataRecord data = test::sample_door_data();
        // Files are written for node 1 only, whatever the row's switches say, so the -N2 row runs
        // as if there were none.
        if (c.config) dir.write("LANTERN.CF1", test::bytes_of(config));
        if (c.door_data) dir.write("KVLDOOR.DA1", test::bytes_of(data));
        StartUpRun run =
            run_start_up({.arguments = c.arguments, .home = dir.str(), .com1 = c.com1});
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_EQ(run.started, c.exit_code == test::kRanToEnd);
        // The smaller size keeps the range inside a screen with too few lines; the shorter head
        // then fails the comparison.
        std::vector<std::string> head(
            run.lines.begin(), run.lines.begin() + std::min(run.lines.size(), c.screen.size()));
        EXPECT_EQ(head, c.screen);
        // An empty expectation would match the start of any screen, so blankness needs its own
        // check.
        if (c.screen.empty()) {
            EXPECT_TRUE(run.lines.empty());
        }
        // These values hold for the runs that end with 202 or 99 too, since start-up sets them
        // before it tries the port.
        EXPECT_EQ(door().local_mode, c.local);
        EXPECT_EQ(door().carrier_watch, c.carrier_watch);
        EXPECT_EQ(door().ansi_enabled, c.ansi);
        EXPECT_EQ(door().time_accounting, c.time_limit >= 0);
        if (c.time_limit >= 0) {
            EXPECT_EQ(door().time_limit, c.time_limit);
        }
        // Looking at the first argument is enough: the -N2 row has it there, and the row led by
        // -T5 still selects node 1 with its second switch.
        bool both = c.config && c.door_data && c.arguments[0] != "-N2";
        EXPECT_EQ(door().configuration_loaded, c.config && c.arguments[0] != "-N2");
        if (both && run.started) {
            EXPECT_EQ(configured_colour(1).view(), config.configured_colour(1).view());
            EXPECT_EQ(configured_colour(kCallerChatColour).view(),
                      config.caller_chat_colour().view());
        } else if (!door().configuration_loaded) {
            // The second default colour, which differs from the sample configuration's second
            // colour.
            EXPECT_EQ(configured_colour(2).view(), "\x1b[0;1;34m");
        }
        // An end before the exit handler is in place writes nothing back;
        // after it, the time left (here the whole limit) goes back.
        if (c.door_data && !run.started) {
            EXPECT_EQ(dir.read_bytes("KVLDOOR.DA1"), test::bytes_of(data));
        } else if (door().door_data_loaded) {
            // The time field is the one change expected in the file. In the -T5 row it goes from
            // 30 to 5; comparing all the bytes catches a change to any other field.
            data.set_time_field(door().time_limit);
            EXPECT_EQ(dir.read_bytes("KVLDOOR.DA1"), test::bytes_of(data));
        }
    }
}

TEST(StartUpNodeFiles, DoorDataDirectoryFromTheSwitch) {
    ScratchDir home, doors;
    home.write("LANTERN.CF0", test::bytes_of(test::sample_node_config()));
    DoorDataRecord data = test::sample_door_data();
    data.set_flag(DoorDataRecord::kLocalCall, true);
    // The file in the home says 30 minutes and remote, this one 44 and local, so the checks below
    // tell which was read. Being local also matters because no UART is installed: a remote record
    // would end the run with 202.
    data.set_time_field(44);
    doors.write("KVLDOOR.DA0", test::bytes_of(data));
    home.write("KVLDOOR.DA0", test::bytes_of(test::sample_door_data()));  // not this one
    StartUpRun run = run_start_up({.arguments = {"-P:" + doors.str()}, .home = home.str()});
    ASSERT_TRUE(run.started);
    EXPECT_TRUE(door().configuration_loaded);
    EXPECT_TRUE(door().door_data_loaded);
    EXPECT_EQ(door().time_limit, 44);
    EXPECT_TRUE(door().local_mode);
}

// A short node file ends the door with 100, leaves the file alone and says
// on the console which file it was and what was wrong with it.
TEST(StartUpBadNodeFiles, ShortFileEndsWith100AndSaysWhichFile) {
    // Pairs each file with its own record size, which sets the longest length that is still too
    // short.
    struct Case {
        const char* name;
        std::size_t record;
    };
    for (const Case& file :
         {Case{"LANTERN.CF0", kNodeConfigRecordSize}, Case{"KVLDOOR.DA0", kDoorDataRecordSize}}) {
        // Nothing at all, a single byte, and one byte less than a full record, the closest a file
        // can come without being accepted.
        for (std::size_t length : {std::size_t{0}, std::size_t{1}, file.record - 1}) {
            SCOPED_TRACE(std::string(file.name) + " of " + std::to_string(length));
            ScratchDir dir;
            // Both files start out complete, so only the one cut below can cause the failure.
            test::write_node_files(dir);
            std::vector<std::uint8_t> short_file = dir.read_bytes(file.name);
            short_file.resize(length);
            dir.write(file.name, short_file);
            StartUpRun run = run_start_up({.home = dir.str()});
            EXPECT_EQ(run.exit_code, kExitShortNodeFile);
            EXPECT_FALSE(run.started);
            // The early end must not write a record back over the damaged file.
            EXPECT_EQ(dir.read_bytes(file.name), short_file);
            // The file was opened to be read, so the error path has to close it before the door
            // ends.
            EXPECT_EQ(pc::dos::open_file_count(), 0);

            std::string screen;  // rows as they are, so a wrapped line reads whole
            // screen_lines would trim a space that falls at the right edge, and the joined text
            // would then miss it.
            for (int y = 1; y <= pc::video::rows(); ++y) screen += test::screen_row(y);
            // The count takes the singular for one byte only: "0 bytes" but "1 byte".
            const std::string line =
                "Error reading " + dir.str() + "\\" + file.name + ": the file holds " +
                std::to_string(length) + (length == 1 ? " byte" : " bytes") +
                ", less than one record of " + std::to_string(file.record) + " bytes.";
            EXPECT_NE(screen.find(line), std::string::npos) << screen;
        }
    }
}

TEST(StartUpBadNodeFiles, DirectoryOrUnopenableFileLeavesTheRecordUnloaded) {
    struct Case {
        std::string what;
        std::function<void(const ScratchDir&)>
            spoil;  // spoils KVLDOOR.DA0 before the machine boots
        // Runs after boot because it opens the file through the DOS layer, which must be
        // initialised first. It is empty for cases that need only a change on disk.
        std::function<void(const ScratchDir&)> hold = {};  // on the booted machine
    };
    // Declared outside the table because the last case's function stores the handle here by
    // reference when it is called.
    pc::dos::Handle held = pc::dos::kNoHandle;
    const Case cases[] = {
        {"a directory",
         [](const ScratchDir& d) {
             // The file has to go first, as a directory cannot be created under a name already
             // taken.
             std::filesystem::remove(d / "KVLDOOR.DA0");
             std::filesystem::create_directory(d / "KVLDOOR.DA0");
         }},
        {"no permission at all",
         [](const ScratchDir& d) {
             std::filesystem::permissions(d / "KVLDOOR.DA0", std::filesystem::perms::none);
         }},
        {"held open by someone denying everything", [](const ScratchDir&) {},
         [&held](const ScratchDir& d) {
             // The handle stays open while start-up runs, so start-up's own attempt to open the
             // file is refused. A failed ASSERT leaves only this function, not the test, and is
             // allowed because the function returns nothing.
             ASSERT_EQ(pc::dos::open_file((d.str() + "\\KVLDOOR.DA0"),
                                          pc::dos::kAccessRead | pc::dos::kShareDenyAll, held),
                       0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        test::write_node_files(dir);
        c.spoil(dir);
        StartUpRun run = run_start_up({.home = dir.str(), .before_start = [&] {
                                           // Calling an empty std::function would throw.
                                           if (c.hold) c.hold(dir);
                                       }});
        // A file that cannot be opened counts as absent, unlike a short one: the door runs locally
        // without time accounting or any message, and the other file is still loaded.
        EXPECT_EQ(run.exit_code, test::kRanToEnd);
        EXPECT_TRUE(run.lines.empty());
        EXPECT_FALSE(door().door_data_loaded);
        EXPECT_TRUE(door().configuration_loaded);
        EXPECT_TRUE(door().local_mode);
        EXPECT_FALSE(door().time_accounting);
    }
}

TEST(StartUpBadNodeFiles, RandomBytesLoadAsWhateverTheFieldsHold) {
    // The fixed seed gives the same twenty rounds each time, so a failure can be repeated.
    // Changing the order in which the two records are filled changes the bytes of every round.
    std::mt19937 gen(1234);
    for (int round = 0; round < 20; ++round) {
        ScratchDir dir;
        DoorDataRecord data;
        NodeConfigRecord config;
        // The generator yields 32 bits; the cast keeps the lowest eight.
        for (auto& b : data.bytes) b = static_cast<std::uint8_t>(gen());
        for (auto& b : config.bytes) b = static_cast<std::uint8_t>(gen());
        test::write_node_files(dir, data, config);
        StartUpRun run =
            run_start_up({.home = dir.str(), .com1 = node_files::line_with_carrier(true)});
        EXPECT_TRUE(door().door_data_loaded);
        EXPECT_TRUE(door().configuration_loaded);
        EXPECT_EQ(door().ansi_enabled, data.ansi_flag());
        // The limit is taken from the record as it stands, without the 0..60 range that applies to
        // -T.
        EXPECT_EQ(door().time_limit, data.time_field());
        EXPECT_EQ(door_data_record().bytes, data.bytes);
        EXPECT_EQ(configured_colour(3).view(), config.configured_colour(3).view());
        // A remote round may name a port that does not exist or has no UART, so the exit code is
        // known only when the record says local.
        if (data.local_call()) {
            EXPECT_EQ(run.exit_code, test::kRanToEnd);
        }
    }
}

}  // namespace
}  // namespace kvl
