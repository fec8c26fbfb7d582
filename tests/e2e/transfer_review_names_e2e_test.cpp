// Alt-Z with the names a Linux file area holds: names that differ only in
// case, names or folders longer than a DOS path, names with a colon or a
// backslash.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/transfer_door.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kvl::test::read_bytes;
using kvl::test::TransferDoor;
using kvl::test::write_bytes;

class TransferNames : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!kvl::test::tmux_available()) GTEST_SKIP() << "tmux is not installed";
        kvl::test::TransferDoorOptions options;
        options.program = KVL_HELPDOOR;
        door_ = std::make_unique<TransferDoor>(options);
        std::string why;
        ASSERT_TRUE(door_->start(&why)) << why;
    }
    // Alt-Z with the mask while rz (with its arguments) waits; rz's exit code.
    int send(const std::string& mask, const std::vector<std::string>& rz_arguments = {}) {
        kvl::test::ZmodemCaller& caller = door_->caller();
        caller.clear_received();
        caller.start_rz(door_->received().path().string(), rz_arguments);
        door_->send_file(mask);
        return caller.wait_rz(60s);
    }
    fs::path sent(const std::string& name) const { return door_->files() / name; }
    fs::path got(const std::string& name) const { return door_->received() / name; }

    std::unique_ptr<TransferDoor> door_;
};

TEST_F(TransferNames, NamesDifferingOnlyInCaseEachSendTheirOwnBytes) {
    // Both reach the caller as notes.txt; the newer one is offered second and
    // rz takes it over the first, so the file it keeps shows which bytes came.
    write_bytes(sent("Notes.TXT"), "the capitalised one\n");
    write_bytes(sent("notes.txt"), "the lower-case one, newer\n");
    kvl::test::set_mtime(sent("Notes.TXT"), 788918400);
    kvl::test::set_mtime(sent("notes.txt"), 788918400 + 86400);
    ASSERT_EQ(send("F:\\*.TXT"), 0) << door_->caller().rz_log();
    EXPECT_EQ(read_bytes(got("notes.txt")), read_bytes(sent("notes.txt")))
        << door_->caller().rz_log();
}

TEST_F(TransferNames, ALongFolderOrNameIsSentAndTheBatchGoesOn) {
    const std::string folder(60, 'd');
    const std::string long_name = std::string(100, 'n') + ".txt";
    const std::vector<std::string> files = {folder + "/abcdefghijklmnop.txt", folder + "/b.txt"};
    for (const std::string& f : files) {
        fs::create_directories(sent(f).parent_path());
        write_bytes(sent(f), "bytes of " + f + "\n");
    }
    write_bytes(sent(long_name), "a long name\n");

    ASSERT_EQ(send("F:\\" + folder + "\\*.TXT"), 0) << door_->caller().rz_log();
    for (const std::string& f : files) {
        const std::string name = fs::path(f).filename().string();
        EXPECT_EQ(read_bytes(got(name)), read_bytes(sent(f))) << name;
    }
    ASSERT_EQ(send("F:\\N*.TXT"), 0) << door_->caller().rz_log();
    EXPECT_EQ(read_bytes(got(long_name)), "a long name\n");
}

TEST_F(TransferNames, AColonInANameIsKeptAndANameNoDosPathCanOpenIsPassedOver) {
    write_bytes(sent("backup 10:30.txt"), "a colon\n");
    write_bytes(sent("we\\ird.txt"), "a backslash\n");
    write_bytes(sent("z.txt"), "the last\n");
    ASSERT_EQ(send("F:\\*.TXT"), 0) << door_->caller().rz_log();
    EXPECT_EQ(read_bytes(got("backup 10:30.txt")), "a colon\n") << door_->caller().rz_log();
    EXPECT_FALSE(fs::exists(got("30.txt")));
    EXPECT_EQ(read_bytes(got("z.txt")), "the last\n") << door_->caller().rz_log();
}

}  // namespace
