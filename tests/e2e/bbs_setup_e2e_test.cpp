// Setting the door up as the sysop's guide says: the installed programs and
// man pages, the node files checked with kvl-nodefile, and the systemd and
// inetd example files, each started the way it says with socat as the
// listening side.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/scratch_bbs.h"
#include "support/scratch_dir.h"
#include "support/tcp_caller.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kvl::test::ChildProcess;
using kvl::test::run_command;
using kvl::test::ScratchBbs;
using kvl::test::TcpCaller;

const fs::path kSource = KVL_SOURCE_DIR;
const fs::path kExamples = kSource / "docs/examples";
// Where the examples expect things.
constexpr const char* kExampleBbs = "/srv/bbs";
constexpr const char* kExampleDoor = "/usr/local/bin/helpdoor";
constexpr const char* kMenuText = "Enter command you want more help with";

std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// An example as it runs here: the scratch BBS and the built door in place of
// the installed ones.
std::string localised(std::string text, const ScratchBbs& bbs) {
    text = replace_all(text, kExampleBbs, bbs.dir().string());
    return replace_all(text, kExampleDoor, KVL_HELPDOOR);
}

std::string shell_quote(const std::string& s) {
    return "'" + replace_all(s, "'", "'\\''") + "'";
}

// The man page as a reader sees it, in plain ASCII.
std::string rendered(const fs::path& page) {
    auto r =
        run_command("LC_ALL=C MANWIDTH=200 man --warnings -l " + page.string() + " 2>&1 | col -b");
    return r.output;
}

TEST(Install, PutsTheProgramsManPagesAndGuideInPlace) {
    const kvl::test::ScratchDir prefix("-install");
    const fs::path build = fs::path(KVL_HELPDOOR).parent_path();
    auto r =
        run_command("cmake --install " + build.string() + " --prefix " + prefix.str() + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* file : {"bin/helpdoor", "bin/kvl-nodefile", "share/man/man1/helpdoor.1",
                             "share/man/man1/kvl-nodefile.1", "share/doc/helpdoor/guide.md",
                             "share/doc/helpdoor/examples/helpdoor.socket",
                             "share/doc/helpdoor/examples/helpdoor@.service",
                             "share/doc/helpdoor/examples/inetd.conf"})
        EXPECT_TRUE(fs::exists(prefix / file)) << file;
    EXPECT_EQ(::access((prefix / "bin/helpdoor").c_str(), X_OK), 0);
    auto help = run_command("KVLANTERN=/tmp " + (prefix / "bin/helpdoor").string() + " -? 2>&1");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("This help screen"), std::string::npos) << help.output;
}

// The man page against the program and the README: every switch of the help
// screen, every setting of the README's table, every exit code of the door.
TEST(ManPages, HelpdoorNamesEverySwitchSettingAndExitCode) {
    const std::string page = rendered(kSource / "docs/man/helpdoor.1");
    ASSERT_NE(page.find("HELPDOOR(1)"), std::string::npos) << page;
    EXPECT_EQ(page.find("troff:"), std::string::npos) << page;

    // An entry of the page starts its line, indented by 7, its text after
    // blanks or on the next line.
    auto has_entry = [&](const std::string& head) {
        for (const char* after : {" ", "\n"})
            if (page.find("\n       " + head + after) != std::string::npos) return true;
        return false;
    };
    auto help = run_command("KVLANTERN=/tmp " + std::string(KVL_HELPDOOR) + " -? 2>&1");
    std::set<std::string> switches;
    std::istringstream lines(help.output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("| -", 0) == 0) switches.insert(line.substr(2, 2));
    EXPECT_EQ(switches.size(), 9u) << help.output;
    for (const std::string& s : switches)
        EXPECT_NE(page.find("\n       " + s), std::string::npos) << s;

    const std::string readme = read_text(kSource / "README.md");
    std::set<std::string> settings = {"KVLANTERN"};
    for (std::size_t at = readme.find("`KVL_"); at != std::string::npos;
         at = readme.find("`KVL_", at + 1))
        settings.insert(readme.substr(at + 1, readme.find('`', at + 1) - at - 1));
    EXPECT_GE(settings.size(), 9u);
    for (const std::string& s : settings) EXPECT_NE(page.find(s), std::string::npos) << s;

    for (const char* code : {"0", "1", "2, 3, 4", "8, 84, 197, 200, 202", "78", "96", "97", "98",
                             "99", "100", "129", "130, 143"})
        EXPECT_TRUE(has_entry(code)) << code;
    for (const char* file : {"LANTERN.CFn", "KVLDOOR.DAn"})
        EXPECT_NE(page.find(file), std::string::npos) << file;
}

TEST(ManPages, KvlNodefileNamesItsCommands) {
    const std::string page = rendered(kSource / "docs/man/kvl-nodefile.1");
    ASSERT_NE(page.find("KVL-NODEFILE(1)"), std::string::npos) << page;
    EXPECT_EQ(page.find("troff:"), std::string::npos) << page;
    for (const char* word : {"write", "set", "show", "fields", "--remote", "--random-reserved"})
        EXPECT_NE(page.find(word), std::string::npos) << word;
}

struct NodefileCase {
    const char* name;
    const char* options;
    bool note;         // write-door says the door will use no line
    const char* mode;  // the last line of show
};
// In test messages: which case, not its bytes.
void PrintTo(const NodefileCase& c, std::ostream* os) {
    *os << c.name;
}

class CheckingANode : public ::testing::TestWithParam<NodefileCase> {};

TEST_P(CheckingANode, WriteDoorSaysWhenTheDoorWillUseNoLine) {
    ScratchBbs bbs("cn");
    auto w = run_command(std::string(KVL_NODEFILE) + " write-door " + bbs.door_file() + " " +
                         GetParam().options + " 2>&1");
    ASSERT_EQ(w.status, 0) << w.output;
    EXPECT_EQ(w.output.find("local mode, the door will use no line") != std::string::npos,
              GetParam().note)
        << w.output;
    const std::string shown = bbs.shown_door_record();
    EXPECT_NE(shown.find(std::string("  ") + GetParam().mode + "\n"), std::string::npos) << shown;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CheckingANode,
    ::testing::Values(
        NodefileCase{"Default", "", true, "The door runs in local mode: it uses no line"},
        NodefileCase{"Remote", "--remote --port 2", false,
                     "The door runs in remote mode, on COM2: KVL_COM2 must name its line"},
        NodefileCase{"LocalGiven", "--local=1", false,
                     "The door runs in local mode: it uses no line"}),
    [](const auto& info) { return std::string(info.param.name); });

// A DOS BBS in an emulator keeps its node files on a host directory it shows
// as drive C:, in names of its own case; the door finds them through the same
// mapping and writes the record back into the same file.
TEST(DosBbsUnderAnEmulator, NodeFilesThroughTheDriveMapping) {
    kvl::test::ScratchDir drive("dm");
    drive.mkdir("bbs");
    const fs::path config = drive / "bbs/lantern.cf1";
    const fs::path door_file = drive / "bbs/kvldoor.da1";
    ASSERT_TRUE(kvl::test::nodefile("write config " + config.string()));
    ASSERT_TRUE(kvl::test::nodefile("write door " + door_file.string() +
                                    " --remote --time=30 --user-name='DOS CALLER'"));
    fs::last_write_time(door_file, fs::last_write_time(door_file) - std::chrono::hours(1));
    const auto written = fs::last_write_time(door_file);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ChildProcess door;
    door.start({KVL_HELPDOOR, "-N1"},
               {"KVL_DRIVE_C=" + drive.str(), "KVLANTERN=C:\\BBS", "KVL_COM1=fd:3",
                "KVL_CONSOLE=none", "KVL_CLOCK=12:00"},
               {{3, pair[1]}});
    ::close(pair[1]);
    TcpCaller caller;
    caller.attach(pair[0]);
    ASSERT_TRUE(caller.wait_for("Enter command you want more help with")) << caller.screen();
    caller.type("\r");
    EXPECT_EQ(door.wait_exit(), 0);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(drive / "bbs"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kvldoor.da1", "lantern.cf1"}));
    EXPECT_GT(fs::last_write_time(door_file), written) << "the record was not written back";
    auto shown = run_command(std::string(KVL_NODEFILE) + " show " + door_file.string());
    EXPECT_NE(shown.output.find("\"DOS CALLER\""), std::string::npos) << shown.output;
}

TEST(SystemdExample, UnitsVerify) {
    if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "no systemd-analyze";
    ScratchBbs bbs("sv");
    for (const char* unit : {"helpdoor.socket", "helpdoor@.service"}) {
        std::ofstream(bbs.dir() / unit) << localised(read_text(kExamples / unit), bbs);
    }
    auto r = run_command("systemd-analyze verify " + (bbs.dir() / "helpdoor.socket").string() +
                         " " + (bbs.dir() / "helpdoor@.service").string() + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
}

// The values of KEY= lines of a unit's [Service] section.
std::vector<std::string> unit_values(const std::string& unit, const std::string& key) {
    std::vector<std::string> values;
    std::istringstream in(unit);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) values.push_back(line.substr(key.size() + 1));
    return values;
}

// Serves one call through socat as the examples' listener: the script runs
// with the connection as its standard I/O (and error, with `stderr`).
class ExampleOverSocat : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "no socat";
        ASSERT_TRUE(kvl::test::nodefile("write door " + bbs_.door_file() + " --remote --port 1"));
    }
    void serve(const std::string& script_body, bool errors_on_connection) {
        const fs::path script = bbs_.dir() / "start.sh";
        // The door's exit code, since socat's own tells of the bytes the
        // caller sent after the door had gone.
        std::ofstream(script) << "#!/bin/sh\n"
                              << script_body << "\necho $? > " << status_file() << "\n";
        fs::permissions(script, fs::perms::owner_all);
        port_ = kvl::test::free_tcp_port();
        std::string address = "EXEC:" + script.string() + (errors_on_connection ? ",stderr" : "");
        socat_.start({"/usr/bin/socat",
                      "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr", address},
                     {}, {});
    }
    // A caller gets the menu and leaves it; the door ends the call.
    void call() {
        ASSERT_TRUE(caller_.connect_to(port_, 10s, [&] { return socat_.running(); }));
        ASSERT_TRUE(caller_.wait_for(kMenuText)) << caller_.received();
        caller_.type(std::string("\r\0", 2));
        EXPECT_TRUE(caller_.wait_closed(10s));
        EXPECT_NE(caller_.received().find(" returning to bbs .."), std::string::npos)
            << caller_.received();
        socat_.wait_exit();
        EXPECT_EQ(kvl::test::wait_for_number(status_file()), 0);
    }
    std::string status_file() const { return (bbs_.dir() / "status").string(); }
    ScratchBbs bbs_{"ex"};
    int port_ = 0;
    ChildProcess socat_;
    TcpCaller caller_;
};

// systemd hands the connection over as descriptor 3.
TEST_F(ExampleOverSocat, SystemdServiceAsItsUnitSays) {
    const std::string unit = localised(read_text(kExamples / "helpdoor@.service"), bbs_);
    std::string env;
    for (const std::string& e : unit_values(unit, "Environment")) env += shell_quote(e) + " ";
    std::vector<std::string> exec = unit_values(unit, "ExecStart");
    ASSERT_EQ(exec.size(), 1u) << unit;
    EXPECT_NE(env.find("KVL_COM1=fd:3"), std::string::npos) << env;
    serve("exec 3<&0 </dev/null >/dev/null\nenv " + env + exec[0], false);
    call();
}

// inetd gives it as standard input, output and error.
TEST_F(ExampleOverSocat, InetdLineAsItSays) {
    std::istringstream in(localised(read_text(kExamples / "inetd.conf"), bbs_));
    std::string line, entry;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') entry = line;
    std::istringstream fields(entry);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    ASSERT_GE(words.size(), 7u) << entry;
    EXPECT_EQ(words[1], "stream");
    EXPECT_EQ(words[3], "nowait");
    std::string argv;  // the program's own name is the first word after its path
    for (std::size_t i = 6; i < words.size(); ++i) argv += shell_quote(words[i]) + " ";
    serve(words[5] + " " + argv.substr(argv.find(' ') + 1), true);
    call();
}

}  // namespace
