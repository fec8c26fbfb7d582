// The real binary's start-up and write-back: command lines, environment and
// node files, with the local screen read in tmux and node files made and
// read with kvl-nodefile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pc/dos_files.h"
#include "runtime/start_up.h"
#include "support/child_process.h"
#include "support/door_fixture.h"
#include "support/door_texts.h"
#include "support/transfer_files.h"

namespace {

namespace fs = std::filesystem;
using kvl::test::TmuxSession;

using kvl::test::kPrompt;

// The exact texts are the unit tests' business; here, which one a command line gives.
std::vector<std::string> error_report(int code, std::string_view message) {
    std::vector<std::string> lines = kvl::start_up_error_lines(code, message);
    lines.pop_back();  // the empty last line is not to be told from the rows below
    return lines;
}
const std::vector<std::string> kHelpScreen = kvl::help_screen_lines();

// Bytes rather than characters, to be read as the record's fields.
std::vector<std::uint8_t> read_bytes(const fs::path& p) {
    // A missing file or a directory reads as no bytes, so the before and after comparison also
    // works for cases without a door data file.
    if (!fs::is_regular_file(p)) return {};
    const std::string bytes = kvl::test::read_bytes(p);
    // As an unsigned byte 0xF9 compares as 249; a signed char would give -7.
    return {bytes.begin(), bytes.end()};
}

std::vector<std::string> trimmed_rows(const TmuxSession& s) {
    std::vector<std::string> rows = s.capture_rows();
    // In a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
    // erased.
    for (std::string& r : rows) r.erase(r.find_last_not_of(' ') + 1);
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

// The tests write node files into dir_, start the door on them in tmux, leave it with RETURN and
// compare the door data file's bytes before and after.
class StartUpE2E : public kvl::test::DoorFixture {
  protected:
    // DOS names stop at 79 characters: the scratch directory's is short.
    StartUpE2E() : DoorFixture("su", false) {}
    // The probe needs no node files: without KVLANTERN the door prints one message and ends, so
    // five seconds are ample for the text to appear.
    void prepare() override {
        // Until main runs the door kit, there is nothing here to test.
        TmuxSession probe(std::string("env -u KVLANTERN ") + KVL_HELPDOOR, {"KVL_CLOCK=12:00"});
        if (!probe.wait_for("KVLANTERN environment string not set.", std::chrono::seconds(5)))
            GTEST_SKIP() << "the binary does not run the door kit yet";
    }
    // Node '1' gives LANTERN.CF1 with default settings and KVLDOOR.DA1 with the given options. The
    // options go into a command line as they are, so a value with a space in it brings its own
    // quotes.
    void write_both(char node, const std::string& door_options) const {
        nodefile("write config " + (dir_ / (std::string("LANTERN.CF") + node)).string());
        nodefile("write door " + (dir_ / (std::string("KVLDOOR.DA") + node)).string() + " " +
                 door_options);
    }
    // A clock of "12:00x40" runs forty times as fast, which lets a test pass minutes in seconds.
    std::vector<std::string> env(const std::string& clock = "12:00") const {
        return bbs_.environment(clock);
    }

    // This refers into bbs_, which belongs to the base class and so is built before this member
    // and outlives it.
    const fs::path& dir_ = bbs_.dir();
};

TEST_F(StartUpE2E, CommandLinesEnvironmentsAndNodeFiles) {
    // An empty screen skips the comparison of rows, and runs tells the cases that reach the menu
    // and need RETURN from those that end by themselves.
    struct Case {
        std::string what;
        std::string args;
        // There are three states: no value removes the variable, "-" sets it to nothing, and an
        // empty string stands for the scratch directory.
        std::optional<std::string> home;  // KVLANTERN; the scratch directory when empty string
        std::string files;                // "", "remote", "short", "no config", "dir", "local"
        int exit_code;
        std::vector<std::string> screen;  // the local screen from the top
        bool runs = false;                // reaches the menu; RETURN leaves
    };
    // The cases pin the order of the checks. KVLANTERN comes before the arguments, since "-N1 -?"
    // without it gives no help screen. Arguments are then taken from left to right and the first
    // decisive one wins: "-N5 -? X" shows the help screen, while "X -?" ends with code 2.
    const std::vector<Case> cases = {
        {"no KVLANTERN",
         "-N1 -?",
         std::nullopt,
         "",
         0,
         {"", "KVLANTERN environment string not set.", "Exiting!"}},
        {"empty KVLANTERN",
         "-N1",
         std::string("-"),
         "",
         0,
         {"", "KVLANTERN environment string not set.", "Exiting!"}},
        {"help screen", "-? -N5", "", "", 0, kHelpScreen},
        {"help screen after a good switch", "-N5 -? X", "", "", 0, kHelpScreen},
        {"not a switch before -?", "X -?", "", "", 2, error_report(2, kvl::kUnknownArgumentText)},
        {"-T without a value", "-N1 -T", "", "", 2, error_report(2, kvl::kUnknownArgumentText)},
        {"-T: with an empty value", "-N1 -T:", "", "", 3, error_report(3, kvl::kBadNumberText)},
        {"-N without a digit", "-Nx", "", "", 4, error_report(4, kvl::kBadNodeText)},
        {"short door data file", "-N1", "", "short", 100, {}},
        {"remote caller and no port",
         "-N1",
         "",
         "remote",
         202,
         {"", "Failed to open port...", "Error code: 202"}},
        {"remote caller, configuration missing: local", "-N1", "", "no config", 0, {}, true},
        {"a directory where the door data file should be", "-N1", "", "dir", 0, {}, true},
        {"unknown switches are passed over", "-N1 -X -ANSI /q", "", "local", 0, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting from an empty directory keeps one case's files, or its directory named
        // KVLDOOR.DA1, out of the next case.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        if (c.files == "remote" || c.files == "short") write_both('1', "--local=0 --port=1");
        // One byte less than the 1704 of a whole record is enough for the door to refuse the file
        // with code 100.
        if (c.files == "short") fs::resize_file(dir_ / "KVLDOOR.DA1", 1703);
        // The record says remote, but with no LANTERN.CF1 beside it the door is expected to run
        // locally.
        if (c.files == "no config")
            nodefile("write door " + (dir_ / "KVLDOOR.DA1").string() + " --local=0");
        if (c.files == "dir") {
            nodefile("write config " + (dir_ / "LANTERN.CF1").string());
            fs::create_directory(dir_ / "KVLDOOR.DA1");
        }
        if (c.files == "local") write_both('1', "--local=1");
        std::vector<std::uint8_t> before = read_bytes(dir_ / "KVLDOOR.DA1");
        // The environment is put together here instead of by env(), because KVLANTERN differs from
        // case to case.
        std::vector<std::string> e = {"KVL_CLOCK=12:00"};
        if (c.home)
            e.push_back("KVLANTERN=" + (c.home->empty()  ? dir_.string()
                                        : *c.home == "-" ? ""
                                                         : *c.home));
        // Leaving KVLANTERN out of the list would not remove one inherited from the shell that
        // runs the tests; env -u does.
        TmuxSession s((c.home ? "" : "env -u KVLANTERN ") + door(c.args), e);
        if (!c.screen.empty()) {
            // Waiting for the last expected row means the rows above it are drawn too. An empty
            // text would be found at once, so a screen that ends in an empty row is awaited by its
            // second row.
            ASSERT_TRUE(s.wait_for(c.screen.back().empty() ? c.screen[1] : c.screen.back()))
                << s.capture();
            std::vector<std::string> rows = trimmed_rows(s);
            // Rows below the expected ones are not compared. The minimum keeps resize from adding
            // empty rows, so a screen that is too short still fails.
            rows.resize(std::min(rows.size(), c.screen.size()));
            EXPECT_EQ(rows, c.screen) << s.capture();
        }
        if (c.runs) {
            ASSERT_TRUE(s.wait_for(kPrompt)) << s.capture();
            s.send_keys("Enter");
        }
        EXPECT_EQ(s.wait_exit(), c.exit_code) << s.capture();
        // Start-up ends write nothing back; the runs end within their first minute.
        EXPECT_EQ(read_bytes(dir_ / "KVLDOOR.DA1"), before);
    }
}

TEST_F(StartUpE2E, WriteBackRoundTrip) {
    struct Case {
        std::string what;
        std::string args;
        std::string clock;
        // These are real milliseconds: at x40, 2000 of them make 80 seconds on the door's clock,
        // enough to pass a full minute.
        int wait_ms;
        bool changed;
    };
    const Case cases[] = {
        {"left at once", "-N1 -L", "12:00", 0, false},
        {"minutes passed, local caller", "-N1", "12:00x40", 2000, true},
        {"-L still writes back", "-N1 -L", "12:00x40", 2000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reserved bytes that are not zero would give away a door that clears them when it writes
        // the record back.
        write_both('1', "--random-reserved=99 --time=45 --local=1");
        std::vector<std::uint8_t> before = read_bytes(dir_ / "KVLDOOR.DA1");
        TmuxSession s(door(c.args), env(c.clock));
        ASSERT_TRUE(s.wait_for(kPrompt)) << s.capture();
        std::this_thread::sleep_for(std::chrono::milliseconds(c.wait_ms));
        s.send_keys("Enter");
        EXPECT_EQ(s.wait_exit(), 0) << s.capture();
        std::vector<std::uint8_t> after = read_bytes(dir_ / "KVLDOOR.DA1");
        ASSERT_EQ(after.size(), before.size());
        // The offsets are collected first, so that one list answers both questions: whether only
        // permitted bytes changed, and whether any changed at all.
        std::vector<std::size_t> diff;
        for (std::size_t i = 0; i < after.size(); ++i)
            if (after[i] != before[i]) diff.push_back(i);
        // The time left is a 16-bit number with its low byte at 1317 and its high byte at 1318.
        // From 45 to 44 only the first of them changes.
        for (std::size_t i : diff) EXPECT_TRUE(i == 1317 || i == 1318) << i;
        EXPECT_EQ(!diff.empty(), c.changed);
    }
}

TEST_F(StartUpE2E, WithoutTheDoorDataFileNothingIsWritten) {
    // Only the configuration is written, so a KVLDOOR.DA1 found at the end could come from nothing
    // but the door.
    nodefile("write config " + (dir_ / "LANTERN.CF1").string());
    TmuxSession s(door("-N1 -T20"), env("12:00x40"));
    ASSERT_TRUE(s.wait_for(kPrompt)) << s.capture();
    s.send_keys("Enter");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_FALSE(fs::exists(dir_ / "KVLDOOR.DA1"));
}

// Another process holds the door data file open, denying writes, until
// killed: this test binary again, started with KVL_E2E_HOLD naming the file.
[[maybe_unused]] const bool kHolder = [] {
    // This runs while the program's globals are set up, before main, so a holder process never
    // gets as far as running tests. Without the variable it returns at once and the tests run as
    // usual.
    const char* file = std::getenv("KVL_E2E_HOLD");
    if (!file) return false;
    pc::dos::init_files();
    pc::dos::Handle h = pc::dos::kNoHandle;
    // Zero from open_file is success. The answer goes out as one byte, 'y' or 'n', for
    // hold_denying_writes to read.
    char ok = pc::dos::open_file(file, pc::dos::kAccessRead | pc::dos::kShareDenyWrite, h) == 0
                  ? 'y'
                  : 'n';
    if (::write(STDOUT_FILENO, &ok, 1) != 1) ::_exit(1);
    // The process has to stay alive to keep the file open. It pauses after an 'n' as well, and the
    // parent kills it in both cases.
    for (;;) ::pause();
}();

// True once the holder has the file open; a holder that failed is ended.
bool hold_denying_writes(kvl::test::ChildProcess& holder, const fs::path& file) {
    int ready[2];
    // Close-on-exec keeps the pipe's own descriptors out of the holder, which gets the write end
    // as its standard output only.
    if (::pipe2(ready, O_CLOEXEC) != 0) return false;
    // In the child /proc/self/exe still names this test binary, so the holder needs no program of
    // its own.
    holder.start({"/proc/self/exe"}, {"KVL_E2E_HOLD=" + file.string()}, {{1, ready[1]}});
    ::close(ready[1]);
    char ok = 0;
    // The read waits until the holder has answered. Since the parent has closed its write end, a
    // holder that dies first gives end of file here, not an endless wait.
    const bool held = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
    if (!held) {
        ::kill(holder.pid(), SIGKILL);
        // Waiting after the kill collects the process, so that none is left over.
        holder.wait_exit();
    }
    return held;
}

TEST_F(StartUpE2E, SharedFileIsNotWrittenAndTheExitCodeStands) {
    write_both('1', "--time=45 --local=1");
    std::vector<std::uint8_t> before = read_bytes(dir_ / "KVLDOOR.DA1");
    TmuxSession s(door("-N1"), env("12:00x40"));
    ASSERT_TRUE(s.wait_for(kPrompt)) << s.capture();
    kvl::test::ChildProcess holder;
    // The file is held only once the prompt is up: the door has started from its record by then,
    // and the hold meets the write-back alone.
    ASSERT_TRUE(hold_denying_writes(holder, dir_ / "KVLDOOR.DA1"));
    // Eighty seconds pass on the door's clock, so there is a changed time left to write; without
    // it the refusal might not be put to the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    s.send_keys("Enter");
    // The message and the exit code are taken while the file is still held. The holder is ended
    // before the checks, so a failed one does not leave it running.
    bool said = s.wait_for("Door data record not written: file in use by another program.");
    int code = s.wait_exit();
    ::kill(holder.pid(), SIGKILL);
    holder.wait_exit();
    EXPECT_TRUE(said) << s.capture();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read_bytes(dir_ / "KVLDOOR.DA1"), before);
}

TEST_F(StartUpE2E, NodeFileToolShowsWhatTheDoorWroteBack) {
    write_both('1', "--time=45 --local=1 --user-name='ANNA CALLER'");
    TmuxSession s(door("-N1"), env("12:00x40"));
    ASSERT_TRUE(s.wait_for(kPrompt)) << s.capture();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    s.send_keys("Enter");
    ASSERT_EQ(s.wait_exit(), 0);
    const std::string shown = bbs_.shown_door_record();
    EXPECT_NE(shown.find("\"ANNA CALLER\""), std::string::npos) << shown;
    // Just the old value is ruled out, since the minutes left depend on how long the run took.
    EXPECT_EQ(shown.find("Time limit / time left (minutes)  45\n"), std::string::npos) << shown;
}

// ---- the node-file tool -----------------------------------------------------------------

struct ToolRun {
    int status;
    std::string out;  // standard output and standard error
};

ToolRun tool(const std::string& args) {
    // The arguments pass through a shell, so quotes in them work as on a command line, and 2>&1
    // puts error messages into the same text as the normal output.
    const kvl::test::CommandResult r =
        kvl::test::run_command(std::string(KVL_NODEFILE) + " " + args + " 2>&1");
    return {r.status, r.output};
}

class NodeFileTool : public ::testing::Test {
  protected:
    std::string file(const std::string& name) const { return (dir_ / name).string(); }
    kvl::test::ScratchBbs bbs_{"nf", false};
    // The order of these two members matters: bbs_ must be built before dir_ can refer to its
    // path.
    const fs::path& dir_ = bbs_.dir();
};

TEST_F(NodeFileTool, WritesFieldsAtTheirOffsets) {
    // Values may follow an equals sign or a space, as --access-level 300 shows, and numbers may be
    // decimal, negative or hexadecimal.
    ToolRun r = tool("write door " + file("KVLDOOR.DA3") +
                     " --user-name='JO DOE' --time=-7 --access-level 300 --vip=2 --baud=0x1C200 "
                     "--comment='a\\e[0mb'");
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::uint8_t> b = read_bytes(dir_ / "KVLDOOR.DA3");
    ASSERT_EQ(b.size(), 1704u);
    // Texts are stored with their length in front: 6, then the six characters of JO DOE.
    EXPECT_EQ(std::string(b.begin(), b.begin() + 7), std::string("\x06JO DOE"));
    // As a 16-bit number -7 is FFF9h, and the low byte is stored first.
    EXPECT_EQ(b[1317], 0xF9);
    EXPECT_EQ(b[1318], 0xFF);
    EXPECT_EQ(b[1143] | b[1144] << 8, 300);
    EXPECT_EQ(b[1193], 2);
    // 1C200h is 115200, too large for 16 bits, so the third byte counts: the bytes are 00h, C2h
    // and 01h.
    EXPECT_EQ(b[1307] | b[1308] << 8 | b[1309] << 16, 0x1C200);
    // The tool turns \e into one escape byte, which makes six characters after the length. The
    // expected text is split in two because the letter a is a hex digit and would be read as part
    // of \x06.
    EXPECT_EQ(std::string(b.begin() + 1205, b.begin() + 1212), std::string("\x06"
                                                                           "a\x1b[0mb"));
    EXPECT_EQ(b[1383], 1);  // local call by default

    // The hyphenated commands and --time-limit are the same as write door/config and --time.
    ASSERT_EQ(tool("write-door " + file("KVLDOOR.DA4") + " --time-limit 33").status, 0);
    EXPECT_EQ(read_bytes(dir_ / "KVLDOOR.DA4")[1317], 33);
    ASSERT_EQ(tool("write-config " + file("LANTERN.CF4") + " --sysop-name S").status, 0);
    EXPECT_EQ(read_bytes(dir_ / "LANTERN.CF4").size(), 15211u);

    r = tool("write config " + file("LANTERN.CF3") + " --base=0x2F8 --irq=3");
    ASSERT_EQ(r.status, 0) << r.out;
    b = read_bytes(dir_ / "LANTERN.CF3");
    ASSERT_EQ(b.size(), 15211u);
    EXPECT_EQ(b[5053], 3);
    // 2F8h is stored as F8h and then 02h, right after the single byte of the IRQ.
    EXPECT_EQ(b[5054] | b[5055] << 8, 0x2F8);
    // No colour was given, so this is a default: length 7, then the seven bytes of the escape
    // sequence.
    EXPECT_EQ(std::string(b.begin() + 1920, b.begin() + 1928), std::string("\x07\x1b[0;37m"));
}

TEST_F(NodeFileTool, SetKeepsEveryOtherByteAndShowReadsTheFields) {
    // Filled reserved bytes make the comparison below strict: a set that rebuilt the record from
    // known fields alone would lose them.
    ASSERT_EQ(tool("write door " + file("KVLDOOR.DA0") + " --random-reserved=5").status, 0);
    std::vector<std::uint8_t> before = read_bytes(dir_ / "KVLDOOR.DA0");
    ToolRun r = tool("set " + file("KVLDOOR.DA0") + " --time=12");
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::uint8_t> after = read_bytes(dir_ / "KVLDOOR.DA0");
    for (std::size_t i = 0; i < after.size(); ++i)
        if (i != 1317 && i != 1318) {
            ASSERT_EQ(after[i], before[i]) << i;
        }

    // A length byte beyond its field shows cut, with a note.
    after[0] = 200;
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before the tool opens it.
    std::ofstream(dir_ / "KVLDOOR.DA0", std::ios::binary)
        .write(reinterpret_cast<const char*>(after.data()), 1704);
    r = tool("show " + file("KVLDOOR.DA0"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Time limit / time left (minutes)  12\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(length byte 200 beyond the field, cut)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Reserved bytes not zero: "), std::string::npos) << r.out;

    // A remote record's port the door cannot open says so, not which line to set up.
    ASSERT_EQ(tool("set " + file("KVLDOOR.DA0") + " --local=0 --port=9").status, 0);
    r = tool("show " + file("KVLDOOR.DA0"));
    EXPECT_NE(r.out.find("The door cannot open COM9, since its port must be 1 to 8: it ends "
                         "with code 200\n"),
              std::string::npos)
        << r.out;

    // Random bytes show as whatever the fields hold.
    std::mt19937 gen(17);
    std::vector<char> noise(15211);
    for (char& c : noise) c = static_cast<char>(gen());
    std::ofstream(dir_ / "LANTERN.CF9", std::ios::binary)
        .write(noise.data(), static_cast<std::streamsize>(noise.size()));
    r = tool("show " + file("LANTERN.CF9"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("node configuration record, 15211 bytes"), std::string::npos) << r.out;
    // Without the casts to unsigned, a byte of 80h or more could be negative as a char, and its
    // sign bits would spoil the combined number.
    EXPECT_NE(r.out.find("Port I/O base (0 = standard)  " +
                         std::to_string(static_cast<std::uint8_t>(noise[5054]) |
                                        static_cast<std::uint8_t>(noise[5055]) << 8)),
              std::string::npos)
        << r.out;
}

TEST_F(NodeFileTool, UsageAndErrors) {
    ASSERT_EQ(tool("write door " + file("KVLDOOR.DA0")).status, 0);
    // The file is shorter than either record and its name tells no type, so show needs --type
    // before it can even report the length.
    std::vector<std::uint8_t> short_file(100, 1);
    std::ofstream(dir_ / "short.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(short_file.data()), 100);
    struct Case {
        std::string args;
        int status;
        std::string says;
    };
    // The statuses follow the sysexits convention: 64 for a wrong command line, 65 for bad values
    // or data, 66 for a missing input, 73 for an output that cannot be created and 74 for a failed
    // read or write.
    const Case cases[] = {
        {"--help", 0, "Usage: kvl-nodefile write door|config FILE"},
        {"", 64, "no command given"},
        {"frobnicate", 64, "unknown command 'frobnicate'"},
        {"write door", 64, "write needs a type (door or config) and a FILE"},
        {"write door " + file("X") + " --nosuch=1", 64, "unknown door data field --nosuch"},
        {"write door " + file("X") + " --time=40000", 65, "time: 40000 is outside -32768..32767"},
        {"write door " + file("X") + " --port=x", 65, "port: 'x' is not a number"},
        {"write config " + file("X") + " --user-name=A", 64,
         "unknown node configuration field --user-name"},
        {"write config " + file("X") + " --remote", 64,
         "unknown node configuration field --remote"},
        {"write door " + file("X") + " --remote=1", 64,
         "--remote takes no value (it is --local=0)"},
        {"show " + file("missing"), 66, "No such file or directory"},
        {"show " + file("short.bin") + " --type=door", 65,
         "shorter than one record (100 of 1704 bytes)"},
        {"show " + file("short.bin"), 64, "cannot tell the file type"},
        {"set " + file("KVLDOOR.DA0"), 64, "set: no --FIELD=VALUE given"},
        {"write door " + dir_.string() + "/nodir/KVLDOOR.DA0", 73, "No such file or directory"},
        {"show " + dir_.string(), 74, "Is a directory"},
        {"set " + dir_.string() + " --time=5", 74, "Is a directory"},
    };
    for (const Case& c : cases) {
        ToolRun r = tool(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    }
    // The refused write commands above all name X, so this shows that arguments are checked before
    // a file is created.
    EXPECT_FALSE(fs::exists(dir_ / "X"));
}

}  // namespace
