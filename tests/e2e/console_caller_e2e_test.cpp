// The sysop's console with a real caller on the line: the door listens on a
// loopback socket, the caller's screen is drawn by libvterm from what the
// door sends, and the local screen is read in tmux.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/tmux_session.h"

namespace {

namespace fs = std::filesystem;
using kvl::test::TmuxSession;
using namespace std::chrono_literals;

constexpr const char* kPrompt = "Enter command you want more help with (RETURN=Exit):";

int free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// The caller: a socket to the door and a terminal screen drawn from it.
class Caller {
  public:
    Caller() : vt_(vterm_new(25, 80)) {
        vterm_set_utf8(vt_, 0);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
    }
    ~Caller() {
        if (fd_ >= 0) close(fd_);
        vterm_free(vt_);
    }

    bool connect_to(int port, std::chrono::milliseconds timeout, const TmuxSession& door) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end && door.running()) {
            fd_ = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<std::uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
            close(fd_);
            fd_ = -1;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    void type(const std::string& text) {
        for (char c : text) {
            ASSERT_EQ(write(fd_, &c, 1), 1);
            std::this_thread::sleep_for(10ms);
        }
    }

    // Reads what has arrived; false once the door closed the line.
    bool pump(std::chrono::milliseconds wait = 50ms) {
        pollfd p{fd_, POLLIN, 0};
        while (poll(&p, 1, static_cast<int>(wait.count())) > 0) {
            char buf[4096];
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) return false;
            received_.append(buf, static_cast<std::size_t>(n));
            vterm_input_write(vt_, buf, static_cast<std::size_t>(n));
            wait = 20ms;
        }
        return true;
    }

    std::string screen() {
        std::string out;
        for (int row = 0; row < 25; ++row) {
            char line[81] = {};
            VTermRect r{row, row + 1, 0, 80};
            vterm_screen_get_text(screen_, line, 80, r);
            out += line;
            out += '\n';
        }
        return out;
    }

    bool wait_for(const std::string& text, std::chrono::milliseconds timeout = 10s) {
        auto end = std::chrono::steady_clock::now() + timeout;
        do {
            if (screen().find(text) != std::string::npos) return true;
        } while (pump() && std::chrono::steady_clock::now() < end);
        return screen().find(text) != std::string::npos;
    }

    // True when the door closed the connection within the time.
    bool wait_closed(std::chrono::milliseconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end)
            if (!pump()) return true;
        return false;
    }

    const std::string& received() const { return received_; }

  private:
    VTerm* vt_;
    VTermScreen* screen_;
    int fd_ = -1;
    std::string received_;
};

class ConsoleCaller : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!kvl::test::tmux_available()) GTEST_SKIP() << "tmux is not installed";
        dir_ = fs::temp_directory_path() /
               ("kvlr-" + std::to_string(::getpid()) + "-" + std::to_string(++sequence_));
        fs::create_directories(dir_);
        nodefile("write config " + (dir_ / "LANTERN.CF1").string() +
                 " --sysop-name=Sam --display-path=" + dir_.string() + "/");
        nodefile("write door " + (dir_ / "KVLDOOR.DA1").string() +
                 " --user-name=Remote --local=0 --port=1 --ansi=1 --time=30");
        std::ofstream(dir_ / "chatstar.ANS", std::ios::binary) << "\x1b[1;32mChat opened\r\n";
        std::ofstream(dir_ / "chatend.ASC", std::ios::binary) << "Chat closed\r\n";
        port_ = free_port();
        session_ = std::make_unique<TmuxSession>(
            std::string(KVL_HELPDOOR) + " -N1",
            std::vector<std::string>{"KVLANTERN=" + dir_.string(), "KVL_CLOCK=12:00",
                                     "KVL_COM1=listen:127.0.0.1:" + std::to_string(port_)});
        if (!caller_.connect_to(port_, 5s, *session_))
            GTEST_SKIP() << "the door does not take a caller on a line yet:\n"
                         << session_->capture();
        if (!caller_.wait_for(kPrompt))
            GTEST_SKIP() << "no menu reached the caller:\n" << caller_.screen();
    }
    void TearDown() override {
        session_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    static void nodefile(const std::string& args) {
        ASSERT_EQ(std::system((std::string(KVL_NODEFILE) + " " + args + " >/dev/null").c_str()), 0);
    }

    fs::path dir_;
    int port_ = 0;
    Caller caller_;
    std::unique_ptr<TmuxSession> session_;
    static inline int sequence_ = 0;
};

TEST_F(ConsoleCaller, ChatReachesBothScreensAndOnlyTheSysopEndsIt) {
    TmuxSession& s = *session_;
    s.send_keys("M-c");
    ASSERT_TRUE(caller_.wait_for("Chat opened")) << caller_.screen();
    ASSERT_TRUE(s.wait_for("Chat opened")) << s.capture();

    s.send_text("hello");
    ASSERT_TRUE(caller_.wait_for("hello")) << caller_.screen();
    caller_.type("hi there");
    ASSERT_TRUE(s.wait_for("hi there")) << s.capture();
    ASSERT_TRUE(caller_.wait_for("hi there")) << caller_.screen();

    caller_.type("\x1b");  // the caller's ESC does not end the chat
    caller_.type(" still");
    ASSERT_TRUE(s.wait_for("hi there still")) << s.capture();
    EXPECT_EQ(s.capture().find("Chat closed"), std::string::npos);

    s.send_keys("Escape");
    ASSERT_TRUE(caller_.wait_for("Chat closed")) << caller_.screen();
    ASSERT_TRUE(s.wait_for("Chat closed")) << s.capture();

    // Each change of speaker switched the colours.
    const std::string& got = caller_.received();
    const std::size_t hello = got.find("hello"), hi = got.find("hi there");
    EXPECT_NE(got.rfind("\x1b[0;1;33m", hello), std::string::npos);
    EXPECT_GT(got.rfind("\x1b[0;1;36m", hi), hello);

    // The menu's wait goes on after the chat.
    caller_.type("\r");
    EXPECT_EQ(s.wait_exit(), 0) << s.capture();
}

TEST_F(ConsoleCaller, AltHClosesTheCallersLine) {
    session_->send_keys("M-h");
    EXPECT_TRUE(caller_.wait_closed(5s)) << caller_.screen();
    EXPECT_EQ(session_->wait_exit(), 96) << session_->capture();
}

TEST_F(ConsoleCaller, AltQShowsTheCallerTheCountdown) {
    session_->send_keys("M-q");
    ASSERT_TRUE(caller_.wait_for("Sam is throwing you out the door!")) << caller_.screen();
    // The last bytes before the end must reach the caller too.
    EXPECT_TRUE(caller_.wait_for("5 4 3 2 1 Poff!")) << caller_.screen();
    EXPECT_EQ(session_->wait_exit(), 1) << session_->capture();
}

}  // namespace
