// The sysop types a file name with letters outside ASCII at the Alt-Z
// prompt. The console turns them into the PC character set, as a DOS
// keyboard gives them; the file whose UTF-8 name they stand for goes to the
// caller's rz whole, under its name in the PC set.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/transfer_door.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(NamesAtThePrompt, ATypedNameOutsideAsciiSendsTheFileItStandsFor) {
    if (!kvl::test::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    kvl::test::TransferDoorOptions options;
    options.program = KVL_HELPDOOR;
    kvl::test::TransferDoor door(options);
    std::string why;
    ASSERT_TRUE(door.start(&why)) << why;

    std::string bytes;
    for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i * 7 % 256);
    kvl::test::write_bytes(door.files() / "Übersicht.txt", bytes);
    kvl::test::write_bytes(door.files() / "café.txt", bytes.substr(100) + "café");
    kvl::test::write_bytes(door.files() / "École.txt", bytes.substr(200));
    kvl::test::write_bytes(door.files() / "côte.txt", bytes.substr(300));
    // What a name stripped of its accents would reach instead.
    kvl::test::write_bytes(door.files() / "Ubersicht.txt", "the wrong file");
    kvl::test::write_bytes(door.files() / "cafe.txt", "the wrong file");

    struct Case {
        const char* typed;
        const char* sent;
        const char* shown;  // in the transfer window, upper-cased as A-Z are
        // The name in ZFILE, as rz keeps it: the DOS name (octal \232 is Ü,
        // \202 é, \220 É, \223 ô in the PC set).
        std::string arrives;
    };
    const Case cases[] = {
        {"F:\\Übersicht.txt", "Übersicht.txt", "ÜBERSICHT.TXT", "\232bersicht.txt"},
        // Case-insensitive, the accent too.
        {"F:\\CAFÉ.TXT", "café.txt", "CAFé.TXT", "caf\202.txt"},
        // Their bytes in the PC set are XON and XOFF with the high bit, which
        // ZMODEM escapes in the name as in the data.
        {"F:\\École.txt", "École.txt", "ÉCOLE.TXT", "\220cole.txt"},
        {"F:\\côte.txt", "côte.txt", "CôTE.TXT", "c\223te.txt"},
    };
    kvl::test::ZmodemCaller& caller = door.caller();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // A line slow enough for the transfer window to be read.
        kvl::test::LineFaults slow;
        slow.bytes_per_second = 4000;
        caller.start_rz(door.received().path().string(), {}, slow);
        door.send_file(c.typed);
        EXPECT_TRUE(door.console().wait_for(std::string("FileName-:") + c.shown))
            << door.console().capture();
        ASSERT_EQ(caller.wait_rz(60s), 0) << caller.rz_log();
        EXPECT_EQ(names_in(door.received().path()), std::vector<std::string>{c.arrives});
        EXPECT_EQ(kvl::test::read_bytes(door.received() / c.arrives),
                  kvl::test::read_bytes(door.files() / c.sent));
        fs::remove(door.received() / c.arrives);
    }
}

}  // namespace
