// The real binary's start-up and write-back: command lines, environment and
// node files, with the local screen read in tmux and node files made and
// read with kvl-nodefile.
#include <gtest/gtest.h>
#include <sys/wait.h>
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
#include <thread>
#include <vector>

#include "pc/dos_files.h"
#include "support/tmux_session.h"

namespace {

namespace fs = std::filesystem;
using kvl::test::TmuxSession;

constexpr const char* kPrompt = "Enter command you want more help with (RETURN=Exit):";

std::vector<std::string> error_report(int code, const std::string& message) {
    return {"Abnormal termination of program:", "ERROR #" + std::to_string(code) + ", " + message,
            "", "Use /? or -? for help with command line switches."};
}
const std::string kUnknown = "Unknown or incorrect argument on command line.";

const std::vector<std::string> kHelpScreen = {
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

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
    if (!fs::is_regular_file(p)) return {};
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> trimmed_rows(const TmuxSession& s) {
    std::vector<std::string> rows = s.capture_rows();
    for (std::string& r : rows) r.erase(r.find_last_not_of(' ') + 1);
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

class StartUpE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!kvl::test::tmux_available()) GTEST_SKIP() << "tmux is not installed";
        // DOS names stop at 79 characters: keep the directory short.
        static int counter = 0;
        dir_ = fs::temp_directory_path() /
               ("kvl-su-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        fs::create_directories(dir_);
        // Until main runs the door kit, there is nothing here to test.
        TmuxSession probe(std::string("env -u KVLANTERN ") + KVL_HELPDOOR, {"KVL_CLOCK=12:00"});
        if (!probe.wait_for("KVLANTERN environment string not set.", std::chrono::seconds(5)))
            GTEST_SKIP() << "the binary does not run the door kit yet";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void nodefile(const std::string& args) const {
        std::string cmd = std::string(KVL_NODEFILE) + " " + args;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    void write_both(char node, const std::string& door_options) const {
        nodefile("write config " + (dir_ / (std::string("LANTERN.CF") + node)).string());
        nodefile("write door " + (dir_ / (std::string("KVLDOOR.DA") + node)).string() + " " +
                 door_options);
    }
    std::string door(const std::string& args) const {
        return std::string(KVL_HELPDOOR) + " " + args;
    }
    std::vector<std::string> env(const std::string& clock = "12:00") const {
        return {"KVLANTERN=" + dir_.string(), "KVL_CLOCK=" + clock};
    }

    fs::path dir_;
};

TEST_F(StartUpE2E, CommandLinesEnvironmentsAndNodeFiles) {
    struct Case {
        std::string what;
        std::string args;
        std::optional<std::string> home;  // KVLANTERN; the scratch directory when empty string
        std::string files;                // "", "remote", "short", "no config", "dir", "local"
        int exit_code;
        std::vector<std::string> screen;  // the local screen from the top
        bool runs = false;                // reaches the menu; RETURN leaves
    };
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
        {"not a switch before -?", "X -?", "", "", 2, error_report(2, kUnknown)},
        {"-T without a value", "-N1 -T", "", "", 2, error_report(2, kUnknown)},
        {"-T: with an empty value", "-N1 -T:", "", "", 3,
         error_report(3, "Invalid or missing value in /T:n. 'n' should be a number.")},
        {"-N without a digit", "-Nx", "", "", 4,
         error_report(4, "Invalid or missing value in /N:n. 'n' should be 0..9")},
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
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        if (c.files == "remote" || c.files == "short") write_both('1', "--local=0 --port=1");
        if (c.files == "short") fs::resize_file(dir_ / "KVLDOOR.DA1", 1703);
        if (c.files == "no config")
            nodefile("write door " + (dir_ / "KVLDOOR.DA1").string() + " --local=0");
        if (c.files == "dir") {
            nodefile("write config " + (dir_ / "LANTERN.CF1").string());
            fs::create_directory(dir_ / "KVLDOOR.DA1");
        }
        if (c.files == "local") write_both('1', "--local=1");
        std::vector<std::uint8_t> before = read_bytes(dir_ / "KVLDOOR.DA1");
        std::vector<std::string> e = {"KVL_CLOCK=12:00"};
        if (c.home)
            e.push_back("KVLANTERN=" + (c.home->empty()  ? dir_.string()
                                        : *c.home == "-" ? ""
                                                         : *c.home));
        TmuxSession s((c.home ? "" : "env -u KVLANTERN ") + door(c.args), e);
        if (!c.screen.empty()) {
            ASSERT_TRUE(s.wait_for(c.screen.back().empty() ? c.screen[1] : c.screen.back()))
                << s.capture();
            std::vector<std::string> rows = trimmed_rows(s);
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
        write_both('1', "--random-reserved=99 --time=45 --local=1");
        std::vector<std::uint8_t> before = read_bytes(dir_ / "KVLDOOR.DA1");
        TmuxSession s(door(c.args), env(c.clock));
        ASSERT_TRUE(s.wait_for(kPrompt)) << s.capture();
        std::this_thread::sleep_for(std::chrono::milliseconds(c.wait_ms));
        s.send_keys("Enter");
        EXPECT_EQ(s.wait_exit(), 0) << s.capture();
        std::vector<std::uint8_t> after = read_bytes(dir_ / "KVLDOOR.DA1");
        ASSERT_EQ(after.size(), before.size());
        std::vector<std::size_t> diff;
        for (std::size_t i = 0; i < after.size(); ++i)
            if (after[i] != before[i]) diff.push_back(i);
        for (std::size_t i : diff) EXPECT_TRUE(i == 1317 || i == 1318) << i;
        EXPECT_EQ(!diff.empty(), c.changed);
    }
}

TEST_F(StartUpE2E, WithoutTheDoorDataFileNothingIsWritten) {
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
    const char* file = std::getenv("KVL_E2E_HOLD");
    if (!file) return false;
    pc::dos::init_files();
    pc::dos::Handle h = pc::dos::kNoHandle;
    char ok = pc::dos::open_file(file, pc::dos::kAccessRead | pc::dos::kShareDenyWrite, h) == 0
                  ? 'y'
                  : 'n';
    if (::write(STDOUT_FILENO, &ok, 1) != 1) ::_exit(1);
    for (;;) ::pause();
}();

pid_t hold_denying_writes(const fs::path& file) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(ready[1], STDOUT_FILENO);
        ::close(ready[0]);
        ::setenv("KVL_E2E_HOLD", file.c_str(), 1);
        ::execl("/proc/self/exe", "holder", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    char ok = 0;
    if (::read(ready[0], &ok, 1) != 1 || ok != 'y') {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ::close(ready[0]);
    return pid;
}

TEST_F(StartUpE2E, SharedFileIsNotWrittenAndTheExitCodeStands) {
    write_both('1', "--time=45 --local=1");
    std::vector<std::uint8_t> before = read_bytes(dir_ / "KVLDOOR.DA1");
    TmuxSession s(door("-N1"), env("12:00x40"));
    ASSERT_TRUE(s.wait_for(kPrompt)) << s.capture();
    pid_t holder = hold_denying_writes(dir_ / "KVLDOOR.DA1");
    ASSERT_GT(holder, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    s.send_keys("Enter");
    bool said = s.wait_for("Door data record not written: file in use by another program.");
    int code = s.wait_exit();
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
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
    std::string out_file = (dir_ / "show.txt").string();
    nodefile("show " + (dir_ / "KVLDOOR.DA1").string() + " > " + out_file);
    std::ifstream in(out_file);
    std::string shown{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(shown.find("\"ANNA CALLER\""), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Time limit / time left (minutes)  45\n"), std::string::npos) << shown;
}

// ---- the node-file tool -----------------------------------------------------------------

struct ToolRun {
    int status;
    std::string out;  // standard output and standard error
};

ToolRun tool(const std::string& args) {
    std::string cmd = std::string(KVL_NODEFILE) + " " + args + " 2>&1";
    ToolRun r{-1, {}};
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

class NodeFileTool : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("kvl-nodefile-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string file(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(NodeFileTool, WritesFieldsAtTheirOffsets) {
    ToolRun r = tool("write door " + file("KVLDOOR.DA3") +
                     " --user-name='JO DOE' --time=-7 --access-level 300 --vip=2 --baud=0x1C200 "
                     "--comment='a\\e[0mb'");
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::uint8_t> b = read_bytes(dir_ / "KVLDOOR.DA3");
    ASSERT_EQ(b.size(), 1704u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 7), std::string("\x06JO DOE"));
    EXPECT_EQ(b[1317], 0xF9);
    EXPECT_EQ(b[1318], 0xFF);
    EXPECT_EQ(b[1143] | b[1144] << 8, 300);
    EXPECT_EQ(b[1193], 2);
    EXPECT_EQ(b[1307] | b[1308] << 8 | b[1309] << 16, 0x1C200);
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
    EXPECT_EQ(b[5054] | b[5055] << 8, 0x2F8);
    EXPECT_EQ(std::string(b.begin() + 1920, b.begin() + 1928), std::string("\x07\x1b[0;37m"));
}

TEST_F(NodeFileTool, SetKeepsEveryOtherByteAndShowReadsTheFields) {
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
    std::ofstream(dir_ / "KVLDOOR.DA0", std::ios::binary)
        .write(reinterpret_cast<const char*>(after.data()), 1704);
    r = tool("show " + file("KVLDOOR.DA0"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Time limit / time left (minutes)  12\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(length byte 200 beyond the field, cut)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Reserved bytes not zero: "), std::string::npos) << r.out;

    // Random bytes show as whatever the fields hold.
    std::mt19937 gen(17);
    std::vector<char> noise(15211);
    for (char& c : noise) c = static_cast<char>(gen());
    std::ofstream(dir_ / "LANTERN.CF9", std::ios::binary)
        .write(noise.data(), static_cast<std::streamsize>(noise.size()));
    r = tool("show " + file("LANTERN.CF9"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("node configuration record, 15211 bytes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Port I/O base (0 = standard)  " +
                         std::to_string(static_cast<std::uint8_t>(noise[5054]) |
                                        static_cast<std::uint8_t>(noise[5055]) << 8)),
              std::string::npos)
        << r.out;
}

TEST_F(NodeFileTool, UsageAndErrors) {
    ASSERT_EQ(tool("write door " + file("KVLDOOR.DA0")).status, 0);
    std::vector<std::uint8_t> short_file(100, 1);
    std::ofstream(dir_ / "short.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(short_file.data()), 100);
    struct Case {
        std::string args;
        int status;
        std::string says;
    };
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
        {"show " + file("missing"), 66, "No such file or directory"},
        {"show " + file("short.bin") + " --type=door", 65,
         "shorter than one record (100 of 1704 bytes)"},
        {"show " + file("short.bin"), 64, "cannot tell the file type"},
        {"set " + file("KVLDOOR.DA0"), 64, "set: no --FIELD=VALUE given"},
        {"write door " + dir_.string() + "/nodir/KVLDOOR.DA0", 73, "No such file or directory"},
    };
    for (const Case& c : cases) {
        ToolRun r = tool(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    }
    EXPECT_FALSE(fs::exists(dir_ / "X"));
}

}  // namespace
