// What Alt-Z sends over a TCP line to rz: files of every awkward size and
// content, masks, a receiver that skips or resumes, and a noisy line.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/transfer_door.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kvl::test::LineFaults;
using kvl::test::read_bytes;
using kvl::test::TransferDoor;
using kvl::test::write_bytes;

// Fixture for a door with one caller attached. Each test writes files on the door's side through
// sent(), runs a transfer with send(), compares what rz stored through got(), and ends with
// caller_goes_on() to show that the session survived. GoogleTest builds a new fixture for each
// test, so no files or door carry over.
class TransferFiles : public ::testing::Test {
  protected:
    void SetUp() override { start({}); }
    // Kept apart from SetUp so that a derived fixture can choose other options; the program is set
    // here whatever the caller passed.
    void start(kvl::test::TransferDoorOptions options) {
        // The skip returns from start() only, with door_ still null. GoogleTest then leaves out
        // the test body, so nothing dereferences it.
        if (!kvl::test::tmux_available()) GTEST_SKIP() << "tmux is not installed";
        options.program = KVL_HELPDOOR;
        door_ = std::make_unique<TransferDoor>(options);
        std::string why;
        ASSERT_TRUE(door_->start(&why)) << why;
    }
    // Alt-Z with the name while rz (with its arguments) waits; rz's exit code.
    int send(const std::string& name, const std::vector<std::string>& rz_arguments = {},
             LineFaults faults = {}) {
        kvl::test::ZmodemCaller& caller = door_->caller();
        caller.clear_received();
        // rz is started before the key is pressed, so that a receiver is there when the door
        // begins.
        caller.start_rz(door_->received().path().string(), rz_arguments, faults);
        door_->send_file(name);
        int code = caller.wait_rz(120s);
        // A non-fatal check, so the exit code still gets back to the test.
        EXPECT_EQ(caller.before_transfer(), "rz\r");
        return code;
    }
    // The door still serves the caller: a help page and back to the menu.
    void caller_goes_on() {
        kvl::test::ZmodemCaller& caller = door_->caller();
        // Takes in what still trails the transfer and then drops it, so that the waits below match
        // only the answers to the keys typed here.
        caller.pump(200ms);
        caller.clear_received();
        caller.type("D\r");
        EXPECT_TRUE(caller.wait_for("continue abusing")) << caller.received();
        caller.type("\r");
        EXPECT_TRUE(caller.wait_for(kvl::test::kMenuPrompt)) << caller.received();
    }
    fs::path sent(const std::string& name) const { return door_->files() / name; }
    fs::path got(const std::string& name) const { return door_->received() / name; }

    std::unique_ptr<TransferDoor> door_;
};

TEST_F(TransferFiles, EveryKindOfFileArrivesWhole) {
    std::string all_values, cr_pairs;
    for (int b = 0; b < 256; ++b) all_values += static_cast<char>(b);
    // 2000 pairs, alternating 40 0D with the same two bytes with the high bit set, C0 8D. ZMODEM
    // senders may escape a CR after an @ in either form.
    for (int i = 0; i < 2000; ++i) cr_pairs += (i % 2 ? "\xC0\x8D" : "\x40\x0D");
    const struct {
        const char* name;
        std::string bytes;
        bool read_only;
    } cases[] = {
        {"empty.dat", "", false},
        {"one.dat", "x", false},
        {"kilo.dat", kvl::test::random_bytes(1024, 11), false},
        {"buffer.dat", kvl::test::random_bytes(8192, 12), false},
        {"large.dat", kvl::test::random_bytes(10 << 20, 13), false},
        {"values.dat", all_values, false},
        {"crpairs.dat", cr_pairs, false},
        {"locked.dat", kvl::test::random_bytes(30000, 14), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(sent(c.name), c.bytes);
        // Done after the write, since the mode 0440 leaves no write permission for the owner.
        if (c.read_only)
            fs::permissions(sent(c.name), fs::perms::owner_read | fs::perms::group_read);
        // A failure ends the loop here, because the later cases share this door and its state.
        ASSERT_EQ(send("F:\\" + std::string(c.name)), 0) << door_->caller().rz_log();
        EXPECT_TRUE(fs::exists(got(c.name)));
        // Compared inside EXPECT_TRUE so that a mismatch prints the size received, not megabytes
        // of binary.
        EXPECT_TRUE(read_bytes(got(c.name)) == c.bytes) << fs::file_size(got(c.name));
    }
    caller_goes_on();
}

TEST_F(TransferFiles, AMaskSendsEveryMatchingFileInOneBatch) {
    // The name at the front gives each file different contents, so files swapped within the batch
    // would show.
    for (const char* name : {"alpha.txt", "beta.txt", "gamma.txt", "delta.dat"})
        write_bytes(sent(name), std::string(name) + " " + kvl::test::random_bytes(5000));
    ASSERT_EQ(send("F:\\*.TXT"), 0) << door_->caller().rz_log();
    for (const char* name : {"alpha.txt", "beta.txt", "gamma.txt"})
        EXPECT_TRUE(read_bytes(got(name)) == read_bytes(sent(name))) << name;
    EXPECT_FALSE(fs::exists(got("delta.dat")));
    caller_goes_on();
}

TEST_F(TransferFiles, AMaskMatchingNothingSendsNothing) {
    write_bytes(sent("alpha.txt"), "a");
    // Taken before the key, as the screen the door must come back to.
    const std::string screen = door_->console().capture();
    kvl::test::ZmodemCaller& caller = door_->caller();
    caller.clear_received();
    // Not through send(): no rz is started here, so there is no exit code to wait for.
    door_->send_file("F:\\NONE*.*");
    caller.pump(1s);
    EXPECT_EQ(caller.received(), "");
    EXPECT_EQ(door_->console().capture(), screen);
    caller_goes_on();
}

TEST_F(TransferFiles, AFileTheReceiverHasIsSkippedAndTheBatchGoesOn) {
    const std::string have = kvl::test::random_bytes(40000, 21);
    // The receiver asks only for a file newer or longer than its own.
    const std::string own = kvl::test::random_bytes(50000, 23);
    const std::string lack = kvl::test::random_bytes(40000, 22);
    write_bytes(sent("have.bin"), have);
    write_bytes(sent("lack.bin"), lack);
    write_bytes(got("have.bin"), own);
    // Set after the write, which would renew the time. The door's file is now both older and
    // shorter (40000 against 50000 bytes), so rz has no reason to take it.
    kvl::test::set_mtime(sent("have.bin"), 788918400);
    ASSERT_EQ(send("F:\\*.BIN"), 0) << door_->caller().rz_log();
    EXPECT_TRUE(read_bytes(got("have.bin")) == own);  // skipped: left as it was
    EXPECT_TRUE(read_bytes(got("lack.bin")) == lack);
    // lack.bin alone is 40000 bytes plus escapes and framing; both files would be at least 80000.
    EXPECT_LT(door_->caller().bytes_to_rz(), 60000u);
    caller_goes_on();
}

TEST_F(TransferFiles, AReceiverResumesAPartlyReceivedFile) {
    const std::string bytes = kvl::test::random_bytes(1 << 20, 31);
    write_bytes(sent("resume.bin"), bytes);
    write_bytes(got("resume.bin"), bytes.substr(0, 300000));
    ASSERT_EQ(send("F:\\RESUME.BIN", {"--resume"}), 0) << door_->caller().rz_log();
    EXPECT_TRUE(read_bytes(got("resume.bin")) == bytes) << fs::file_size(got("resume.bin"));
    // Only the missing part crossed the line.
    EXPECT_LT(door_->caller().bytes_to_rz(), bytes.size() - 250000);
    caller_goes_on();
}

TEST_F(TransferFiles, ANoisyLineStillDeliversTheFileWhole) {
    const std::string bytes = kvl::test::random_bytes(2 << 20, 41);
    write_bytes(sent("noisy.bin"), bytes);
    // From 8192 to 2031616 there is room for about 20 steps of 100000; the check below asks for
    // more than 10, so the test cannot pass on a line that stayed quiet.
    LineFaults faults{.start = 8192, .every = 100000, .stop = bytes.size() - 65536, .seed = 5};
    ASSERT_EQ(send("F:\\NOISY.BIN", {}, faults), 0) << door_->caller().rz_log();
    EXPECT_GT(door_->caller().faults_made(), 10u);
    EXPECT_TRUE(read_bytes(got("noisy.bin")) == bytes);
    caller_goes_on();
}

// A modem line: slow as well as noisy. What the door queued beyond its
// driver's buffer reaches rz before any answer of the door: after a fault,
// and at the end, where an rz answered late says its ZFIN again, into the
// menu.
class TransferOverANoisyModem : public TransferFiles {
  protected:
    // Does not call the base SetUp, which would first start a door with the default options.
    void SetUp() override {
        kvl::test::TransferDoorOptions options;
        options.line = kvl::test::LineKind::tty;
        start(options);
    }
};

TEST_F(TransferOverANoisyModem, StillDeliversTheFileWhole) {
    const std::string bytes = kvl::test::random_bytes(96 << 10, 43);
    write_bytes(sent("modem.bin"), bytes);
    // The range runs from 8192 to 90112, nearly seven steps of 12000, hence the check for more
    // than 4. At 20000 bytes a second the 98304 bytes take about five seconds, well inside the
    // wait in send().
    LineFaults faults{.start = 8192,
                      .every = 12000,
                      .stop = bytes.size() - 8192,
                      .seed = 7,
                      .bytes_per_second = 20000};
    ASSERT_EQ(send("F:\\MODEM.BIN", {}, faults), 0) << door_->caller().rz_log();
    EXPECT_GT(door_->caller().faults_made(), 4u);
    EXPECT_TRUE(read_bytes(got("modem.bin")) == bytes);
    caller_goes_on();
}

}  // namespace
