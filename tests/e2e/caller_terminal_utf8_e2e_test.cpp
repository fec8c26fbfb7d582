// A caller whose terminal speaks UTF-8 (libvterm in UTF-8 mode) on a ,utf8
// line: the door's CP437 glyphs arrive as the characters the sysop sees, and
// the caller's Backspace, cursor keys and ESC work at the menu.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "pc/cp437.h"
#include "support/door_fixture.h"
#include "support/door_texts.h"
#include "support/tcp_caller.h"
#include "support/tmux_session.h"

namespace {

using kvl::test::TcpCaller;
using namespace std::chrono_literals;

using kvl::test::kPrompt;
constexpr int kRows = 7, kRowLength = 32;  // the bytes 0x20-0xFF

// A display file with every byte 0x20-0xFF: rows of 32 behind a marker, the
// first at the start of a line.
std::string every_glyph_file() {
    std::string file = "\r\n";
    for (int row = 0; row < kRows; ++row) {
        file += "R" + std::to_string(row) + ":";
        for (int i = 0; i < kRowLength; ++i) file += static_cast<char>(0x20 + row * kRowLength + i);
        file += "\r\n";
    }
    return file;
}

std::u32string from_utf8(const std::string& s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? b : b & (0x7F >> n);
        for (int k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (s[i + k] & 0x3F);
        out += c;
        i += n;
    }
    return out;
}

// The 32 characters after a row's marker, or empty when no row has it.
std::u32string after_marker(const std::vector<std::u32string>& rows, int row) {
    const std::u32string marker = from_utf8("R" + std::to_string(row) + ":");
    for (const std::u32string& r : rows) {
        const std::size_t at = r.find(marker);
        if (at != std::u32string::npos) return r.substr(at + marker.size(), kRowLength);
    }
    return {};
}

class Utf8Caller : public kvl::test::DoorFixture {
  protected:
    Utf8Caller() : DoorFixture("u8") {}
    void prepare() override {
        nodefile("write config " + bbs_.config_file() + " --display-path=" + bbs_.dir().string() +
                 "/");
        nodefile("write door " + bbs_.door_file() + " --local=0 --port=1 --ansi=1 --time=30");
        std::ofstream(bbs_.dir() / "chatstar", std::ios::binary) << every_glyph_file();
    }
    void start(bool utf8) {
        utf8_ = utf8;
        if (utf8) caller_.use_utf8();
        const int port = start_listening(door("-N1"), "12:00", utf8 ? ",utf8" : "");
        ASSERT_TRUE(caller_.connect_to(port, 10s, [&] { return door_->running(); }))
            << door_->capture();
        ASSERT_TRUE(caller_.wait_for(kPrompt, 15s)) << caller_.screen();
    }
    std::vector<std::u32string> caller_rows() const {
        std::vector<std::u32string> rows;
        for (int r = 0; r < 25; ++r) rows.push_back(caller_.row_cells(r));
        return rows;
    }
    std::vector<std::u32string> local_rows() const {
        std::vector<std::u32string> rows;
        for (const std::string& r : door_->capture_rows()) rows.push_back(from_utf8(r));
        return rows;
    }
    // The sysop's chat key shows the chat banner file to both screens.
    void show_every_glyph() {
        ASSERT_TRUE(door_->wait_for(kPrompt)) << door_->capture();
        const std::string file = every_glyph_file();
        door_->send_keys("M-c");
        ASSERT_TRUE(door_->wait_for("R6:")) << door_->capture();
        if (utf8_) {
            ASSERT_TRUE(caller_.wait_for("R6:")) << caller_.screen();
        } else {
            // A terminal that takes these bytes as ISO 8859 draws no marker
            // after the C1 controls among them: look at the bytes.
            caller_.wait_received(file, 10s);
        }
        caller_.pump(200ms);
    }

    TcpCaller caller_;
    bool utf8_ = false;
};

TEST_F(Utf8Caller, EveryGlyphShowsAsOnTheLocalScreen) {
    start(true);
    show_every_glyph();
    const auto caller = caller_rows();
    const auto local = local_rows();
    for (int row = 0; row < kRows; ++row) {
        std::u32string want;
        for (int i = 0; i < kRowLength; ++i)
            want += pc::cp437::to_unicode(static_cast<std::uint8_t>(0x20 + row * kRowLength + i));
        EXPECT_EQ(after_marker(caller, row), want) << "caller, row " << row;
        EXPECT_EQ(after_marker(local, row), want) << "local, row " << row;
    }
}

TEST_F(Utf8Caller, WithoutTheOptionTheFileArrivesByteForByte) {
    start(false);
    show_every_glyph();
    EXPECT_NE(caller_.received().find(every_glyph_file()), std::string::npos);
}

TEST_F(Utf8Caller, BackspaceFromDelCorrectsTheCommand) {
    start(true);
    caller_.type("WHOX\x7F\r");
    EXPECT_TRUE(caller_.wait_for("Who's On-Line")) << caller_.screen();
    EXPECT_TRUE(door_->running());
}

TEST_F(Utf8Caller, CursorKeyAtTheMenuDoesNothing) {
    start(true);
    caller_.type("\x1b[A", 0ms);
    caller_.type("\x1bOB", 0ms);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(door_->running()) << door_->capture();
    caller_.type("WHO\r");
    EXPECT_TRUE(caller_.wait_for("Who's On-Line")) << caller_.screen();
}

TEST_F(Utf8Caller, EscAloneStillEmptiesTheLine) {
    start(true);
    caller_.type("WH");
    caller_.type("\x1b");
    // ESC alone at the menu, the line emptied: the door returns to the BBS.
    EXPECT_EQ(door_->wait_exit(), 0) << door_->capture();
    EXPECT_EQ(caller_.screen().find("Who's On-Line"), std::string::npos);
}

}  // namespace
