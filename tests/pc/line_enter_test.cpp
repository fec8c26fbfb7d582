// The caller's Enter on a line whose caller is a network client with nothing
// between: CR LF arrives as the one CR the door reads as RETURN.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/line_probe.h"

namespace {

using linetest::LineProbe;

struct EnterCase {
    const char* name;
    std::vector<std::string> reads;  // the host's reads, one after another
    std::string expected;
};

std::string received(LineProbe& line, const std::vector<std::string>& reads) {
    for (const std::string& bytes : reads) line.from_caller(bytes);
    return line.received();
}

TEST(NetworkCallerEnter, AnLfRightAfterACrIsDropped) {
    const EnterCase cases[] = {
        {"enter", {"d\r\n"}, "d\r"},
        {"two commands", {"d\r\nh\r\n"}, "d\rh\r"},
        {"split between reads", {"d\r", "\nh"}, "d\rh"},
        {"lone LF", {"d\nh"}, "d\nh"},
        {"LF at the start", {"\n\r"}, "\n\r"},
        {"second LF", {"\r\n\n"}, "\r\n"},
        {"CR CR LF", {"\r\r\n"}, "\r\r"},
        {"CR then a key", {"\rx"}, "\rx"},
        {"CR NUL is no telnet here", {std::string("\r\0", 2)}, std::string("\r\0", 2)},
        {"LF after a CR read long before", {"\r", "", "\n"}, "\r"},
    };
    for (const EnterCase& c : cases) {
        SCOPED_TRACE(c.name);
        LineProbe line({}, true);
        EXPECT_EQ(received(line, c.reads), c.expected);
        LineProbe utf8({.utf8 = true}, true);
        EXPECT_EQ(received(utf8, c.reads), c.expected) << "utf8";
    }
}

// A modem, a terminal or a pipe: the bytes as they came.
TEST(NetworkCallerEnter, OtherLinesPassCrLfUnchanged) {
    LineProbe line;
    EXPECT_EQ(received(line, {"d\r\n", "\r", "\n"}), "d\r\n\r\n");
}

// A transfer's bytes are data, CR LF pairs included; Enter folds again after.
TEST(NetworkCallerEnter, ATransferPassesEveryByte) {
    LineProbe line({}, true);
    line.from_caller("x\r");
    line.set_transfer_mode(true);
    line.from_caller("\n\r\n\r");
    EXPECT_EQ(line.received(), "x\r\n\r\n\r");
    line.set_transfer_mode(false);
    line.from_caller("\nd\r\n");
    EXPECT_EQ(line.received(), "\nd\r") << "the transfer's last CR is no Enter";
}

// Telnet keeps its own folding of CR LF and CR NUL.
TEST(NetworkCallerEnter, TelnetFoldsCrLfAndCrNul) {
    LineProbe line({.telnet = true});
    EXPECT_EQ(received(line, {"d\r\n", std::string("h\r\0", 3), "\r", "\n", "a\nb"}),
              "d\rh\r\ra\nb");
}

}  // namespace
