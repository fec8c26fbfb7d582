// The bytes of a file transfer through a telnet line, both ways.
#include <gtest/gtest.h>

#include <string>

#include "pc/line_probe.h"

namespace {

// A telnet line fed and read directly on its host side.
class TelnetProbe : public linetest::LineProbe {
  public:
    TelnetProbe() : LineProbe({.telnet = true}) {}
};

const std::string kWillBinary("\xFF\xFB\x00", 3);
const std::string kWontBinary("\xFF\xFC\x00", 3);
const std::string kAwkward("\r\n\r\0x\r\xFF\xFF\r", 9);  // CR LF, CR NUL, IAC IAC, a CR at the end

TEST(TelnetTransfer, ReceivedBytesPassUnchangedOnlyInBinaryModeDuringATransfer) {
    const struct {
        const char* name;
        bool binary, transfer;
        std::string expected;
    } cases[] = {
        {"binary transfer", true, true, std::string("\r\n\r\0x\r\xFF\r", 8)},
        {"binary, no transfer", true, false, "\r\rx\r\xFF\r"},
        {"transfer, caller not binary", false, true, "\r\rx\r\xFF\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TelnetProbe line;
        line.to_caller();  // our own negotiation
        if (c.binary) line.from_caller(kWillBinary);
        line.set_transfer_mode(c.transfer);
        line.from_caller(kAwkward);
        EXPECT_EQ(line.received(), c.expected);
    }
}

TEST(TelnetTransfer, ACallerLeavingBinaryModeGetsTranslationBack) {
    TelnetProbe line;
    line.from_caller(kWillBinary);
    line.set_transfer_mode(true);
    line.from_caller(kWontBinary);
    line.from_caller(std::string("\r\0", 2));
    EXPECT_EQ(line.received(), "\r");
}

TEST(TelnetTransfer, SentBytesHaveOnlyIacDoubled) {
    TelnetProbe line;
    line.to_caller();
    line.from_caller(kWillBinary);
    line.to_caller();  // the answer to WILL BINARY, if any
    line.set_transfer_mode(true);
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    for (std::uint8_t b : all) line.send(b);
    std::string expected;
    for (int b = 0; b < 256; ++b)
        expected += b == 0xFF ? std::string("\xFF\xFF") : std::string(1, static_cast<char>(b));
    EXPECT_EQ(line.to_caller(), expected);
}

}  // namespace
