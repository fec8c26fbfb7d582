// The sender against a real receiver, lrzsz's rz, run as a child process
// whose standard input and output are the far end of the memory line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "transfer/zmodem_fixture.h"

namespace kvl::test {
namespace {

// Holds this side's ends of two pipes, one to rz's input and one from its output. No thread moves
// the bytes: they travel when shuttle is called, so a test that stops calling it stops rz too.
class RzReceiver {
  public:
    RzReceiver(const std::string& directory, const std::vector<std::string>& options) {
        int to_child[2], from_child[2];
        if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
        std::string command = "cd '" + directory + "' && exec rz";
        for (const std::string& o : options) command += " " + o;
        // The exec makes rz take the shell's place, so the exit code waited for later is rz's own.
        // This side then closes its copies of the child's two ends, or a read here would not see
        // the end of file once rz has gone.
        child_.start({"/bin/sh", "-c", command}, {}, {{0, to_child[0]}, {1, from_child[1]}});
        ::close(to_child[0]);
        ::close(from_child[1]);
        // Both ends are set non-blocking because shuttle runs inside the sender's idle hook: a
        // read with rz quiet, or a write to a full pipe, would otherwise hang the test.
        in_ = to_child[1];
        out_ = from_child[0];
        ::fcntl(out_, F_SETFL, O_NONBLOCK);
        ::fcntl(in_, F_SETFL, O_NONBLOCK);
    }
    // The pipe ends close before the wait, so rz is not waited for while this side still holds its
    // line open.
    ~RzReceiver() {
        if (in_ >= 0) ::close(in_);
        if (out_ >= 0) ::close(out_);
        exit_code();
    }

    // Every nth byte towards rz is damaged, or dropped, as on a noisy line.
    void damage_every(std::size_t n, bool drop) {
        damage_every_ = n;
        drop_ = drop;
    }

    // Moves bytes both ways.
    void shuttle(pc::line::MemoryLine& line) {
        std::string bytes = line.take_sent();
        for (char c : bytes) {
            // The count runs on from call to call, so the spacing does not depend on how the bytes
            // were batched: with n = 20011 it is bytes 20011, 40022 and so on that are hit.
            if (damage_every_ && ++count_ % damage_every_ == 0) {
                if (drop_) continue;
                c = static_cast<char>(c ^ 0x21);
            }
            pending_ += c;
        }
        // A full pipe or an error ends the loop and leaves the rest in pending_ for the next call,
        // so no byte is lost or reordered.
        while (!pending_.empty()) {
            ssize_t n = ::write(in_, pending_.data(), pending_.size());
            if (n <= 0) break;
            pending_.erase(0, static_cast<std::size_t>(n));
        }
        char buffer[4096];
        // One read per call. Nothing waiting gives -1 and a closed pipe gives 0; neither injects
        // anything.
        ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n > 0) line.inject(std::string_view(buffer, static_cast<std::size_t>(n)));
    }

    bool exited() { return !child_.running(); }
    // The code is kept once known, so a test may ask for it and the destructor can ask again
    // without a second wait.
    int exit_code() {
        if (code_ == -1) code_ = child_.wait_exit(std::chrono::seconds(2));
        return code_;
    }

  private:
    ChildProcess child_;
    int in_ = -1, out_ = -1;
    int code_ = -1;
    std::string pending_;
    std::size_t damage_every_ = 0;
    std::size_t count_ = 0;
    bool drop_ = false;
};

bool have_rz() {
    return std::system("command -v rz >/dev/null 2>&1") == 0;
}

class ZmodemRz : public ZmodemTest {
  public:
    // SIGPIPE is ignored because rz may quit while bytes are still pending; the write in shuttle
    // then fails instead of ending the test process.
    void SetUp() override {
        ZmodemTest::SetUp();
        if (!have_rz()) GTEST_SKIP() << "rz is not installed";
        ::signal(SIGPIPE, SIG_IGN);
        dir_.mkdir("in");
    }
    // Sends with rz receiving into "in"; the final status.
    std::uint16_t send_to_rz(const std::string& mask, std::vector<std::string> options = {},
                             std::size_t damage_every = 0, bool drop = false) {
        rz_ = std::make_unique<RzReceiver>(dir_.host("in"), options);
        rz_->damage_every(damage_every, drop);
        // Both stamps are set just before the send. With last_us_ left at 0, the first on_idle
        // would push virtual time on by the host clock's whole reading.
        last_us_ = started_us_ = pc::clock::host_monotonic_us();
        const std::uint16_t status = send(mask);
        // rz may still be finishing when the sender is done, so bytes keep moving for up to 500
        // rounds of at least 2 ms, about a second.
        for (int i = 0; i < 500 && !rz_->exited(); ++i) {
            settle(64);
            rz_->shuttle(line1());
            ::usleep(2000);
        }
        return status;
    }
    // Virtual time follows host time, so the sender's waits match rz's.
    void on_idle() override {
        // This override does not poll the scripted peer, so the abort cannot rely on a growing
        // poll count; an abort_after_ of 0 makes abort_now true whatever the count is.
        const std::int64_t now = pc::clock::host_monotonic_us();
        pc::clock::advance_us(std::max<std::int64_t>(now - last_us_, 0));
        last_us_ = now;
        // An rz that never answers ends the test soon, as the sysop would.
        if (now - started_us_ > 60'000'000) abort_after_ = 0;
        rz_->shuttle(line1());
    }

    std::unique_ptr<RzReceiver> rz_;
    std::int64_t last_us_ = 0;
    std::int64_t started_us_ = 0;
};

TEST_F(ZmodemRz, FilesArriveByteIdentical) {
    struct Case {
        const char* name;
        std::string content;
    };
    std::string all;
    for (int r = 0; r < 8; ++r)
        for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::string at_cr;
    for (int i = 0; i < 2000; ++i) at_cr += "@\r";
    const std::vector<Case> cases = {
        {"empty", ""},      {"one", "1"},     {"8192", random_bytes(8192)},
        {"all bytes", all}, {"at cr", at_cr}, {"random", random_bytes(300000, 17)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A file left by the case before would make rz weigh the offer against it, so each case
        // starts with an empty directory.
        std::filesystem::remove_all(dir_.host("in"));
        dir_.mkdir("in");
        const std::string path = put_file("F.BIN", c.content);
        // send creates a handle just when h_ is null, so it is cleared to give each case a new
        // one.
        h_ = nullptr;
        EXPECT_EQ(send_to_rz(path), kOk);
        EXPECT_EQ(rz_->exit_code(), 0);
        EXPECT_TRUE(dir_.read("in/f.bin") == c.content);
        zmodem_destroy(h_);
        rz_.reset();
    }
}

TEST_F(ZmodemRz, BatchOfAWildcard) {
    put_file("A.TXT", "alpha");
    put_file("B.TXT", random_bytes(20000, 1));
    EXPECT_EQ(send_to_rz(dir_.host("*.TXT")), kOk);
    EXPECT_EQ(dir_.read("in/a.txt"), "alpha");
    EXPECT_TRUE(dir_.read("in/b.txt") == random_bytes(20000, 1));
}

TEST_F(ZmodemRz, ExistingFileIsSkipped) {
    // The offer asks for the file only when it is newer or longer than the one there.
    const std::string path = put_file("S.TXT", "theirs");
    // The copy here has 16 bytes against 6, and the source is dated a day back below, so neither
    // reason to take the file holds.
    dir_.write("in/s.txt", "mine, and longer");
    std::filesystem::last_write_time(
        dir_.host("S.TXT"), std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));
    EXPECT_EQ(send_to_rz(path), kOk);
    EXPECT_EQ(dir_.read("in/s.txt"), "mine, and longer");
    EXPECT_EQ(std::count(events_.begin(), events_.end(), kEventSkipped), 1);
}

TEST_F(ZmodemRz, NoisyLineIsRepairedByRepositioning) {
    const std::string content = random_bytes(200000, 29);
    for (bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "dropped bytes" : "damaged bytes");
        std::filesystem::remove_all(dir_.host("in"));
        dir_.mkdir("in");
        const std::string path = put_file("N.BIN", content);
        h_ = nullptr;
        // At one hit in 20011 bytes, 200000 bytes of content alone meet at least nine. The error
        // count checked below shows that the damage was really noticed.
        EXPECT_EQ(send_to_rz(path, {}, 20011, drop), kOk);
        EXPECT_TRUE(dir_.read("in/n.bin") == content);
        EXPECT_GT(h_->protocol->total_errors, 0);
        zmodem_destroy(h_);
        rz_.reset();
    }
}

TEST_F(ZmodemRz, PartlyReceivedFileIsResumed) {
    const std::string content = random_bytes(100000, 23);
    // rz already holds the true first 40000 bytes, so the comparison of the whole file at the end
    // also shows that the two parts join without a gap or overlap.
    dir_.write("in/r.bin", content.substr(0, 40000));
    EXPECT_EQ(send_to_rz(put_file("R.BIN", content), {"--resume"}), kOk);
    // rz asks from a point at or before what it holds.
    EXPECT_GT(start_offset(h_), 30000u);
    EXPECT_LE(start_offset(h_), 40000u);
    EXPECT_TRUE(dir_.read("in/r.bin") == content);
}

}  // namespace
}  // namespace kvl::test
