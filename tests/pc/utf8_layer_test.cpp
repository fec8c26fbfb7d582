/*
 * Feeds byte strings through the CP437 to UTF-8 encoder and the UTF-8 to key decoder and compares
 * what comes out. Most tests go through two helpers: encoded() passes a list of door writes
 * through one Encoder, and decoded() passes timed reads through one Decoder, so state kept between
 * calls is tested too. Times are plain microsecond numbers handed to the decoder, which lets a
 * test stand exactly on either side of the escape wait. The last two tests call a Decoder directly
 * to see its deadline and what finish() releases.
 */
#include "pc/line/utf8_layer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/cp437.h"

namespace {

using namespace pc::line::utf8;
using namespace std::string_literals;

// What the door's writes become, each write encoded on its own.
std::string encoded(const std::vector<std::string>& writes) {
    // One encoder serves all the writes, because a clear sent as "ESC [", "2", "J" is recognised
    // only if state survives from one write to the next.
    Encoder encoder;
    std::string caller;
    for (const std::string& door : writes) {
        // The room is an upper bound and encode() returns the length it used, so only the first n
        // bytes are kept; the zeros behind them are not output.
        std::vector<std::uint8_t> out(encoded_room(door.size()));
        std::size_t n = encoder.encode(reinterpret_cast<const std::uint8_t*>(door.data()),
                                       door.size(), out.data());
        caller.append(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return caller;
}

std::string encoded(const std::string& door) {
    return encoded(std::vector<std::string>{door});
}

// The caller's bytes in reads, each at a host time.
struct Read {
    std::string bytes;
    // Reads that give no time all arrive at 0, so no escape wait can run out between them.
    std::int64_t at_us = 0;
};

std::string decoded(const std::vector<Read>& reads, std::int64_t end_us = -1) {
    Decoder d;
    std::vector<std::uint8_t> keys;
    for (const Read& r : reads) {
        // The wait is settled before the new bytes go in. For an ESC at 0 and "[A" at kWait + 1
        // this yields the ESC key and then two plain characters, where feeding first would join
        // them into a cursor key.
        d.expire(r.at_us, keys);
        d.feed(reinterpret_cast<const std::uint8_t*>(r.bytes.data()), r.bytes.size(), r.at_us,
               keys);
    }
    // Without an end time, an ESC still held after the last read does not appear in the result.
    if (end_us >= 0) d.expire(end_us, keys);
    return std::string(keys.begin(), keys.end());
}

TEST(Utf8Encode, GlyphsGoAsUtf8AndControlCodesTheRendererActsOnStay) {
    struct Case {
        const char* name;
        std::string door;
        std::string caller;
    };
    const Case cases[] = {
        {"printable ASCII", "Az ~", "Az ~"},
        {"acted-on controls", "\x07\x08\x0A\x0C\x0D\x1B", "\x07\x08\x0A\x0C\x0D\x1B"},
        {"colour sequence", "\x1b[0;1;34mx", "\x1b[0;1;34mx"},
        {"smiling face", "\x01", "\u263A"},
        {"tab drawn as a ring", "\x09", "\u25CB"},
        {"NUL drawn as a blank", "\x00"s, " "},
        {"house", "\x7F", "\u2302"},
        {"C cedilla", "\x80", "\u00C7"},
        {"box and blocks", "\xB3\xC4\xDB\xB0", "\u2502\u2500\u2588\u2591"},
        {"no-break space", "\xFF", "\u00A0"},
    };
    for (const Case& c : cases) EXPECT_EQ(encoded(c.door), c.caller) << c.name;
}

TEST(Utf8Encode, AClearScreenAlsoHomesTheCursor) {
    struct Case {
        const char* name;
        std::vector<std::string> writes;
        std::string caller;
    };
    // Only the exact parameter 2 adds the homing sequence, directly after the J and before
    // whatever follows. In the split case the one-byte write "J" grows to at least 4 bytes, so
    // encoded_room() must allow for more than the 3 bytes of a glyph.
    const Case cases[] = {
        {"clear", {"\x1b[2J\r\n"}, "\x1b[2J\x1b[H\r\n"},
        {"clear split across writes", {"x\x1b[", "2", "J"}, "x\x1b[2J\x1b[H"},
        {"clear after an ESC", {"\x1b\x1b[2J"}, "\x1b\x1b[2J\x1b[H"},
        {"two clears", {"\x1b[2J\x1b[2J"}, "\x1b[2J\x1b[H\x1b[2J\x1b[H"},
        {"other erases", {"\x1b[J\x1b[0J\x1b[2K\x1b[22J"}, "\x1b[J\x1b[0J\x1b[2K\x1b[22J"},
        {"a glyph breaks it off", {"\x1b[2\xdbJ"}, "\x1b[2\u2588J"},
    };
    for (const Case& c : cases) EXPECT_EQ(encoded(c.writes), c.caller) << c.name;
}

// What the door sends, typed back by the caller, is the same byte for every
// printable character and every character of 128-255.
TEST(Utf8Encode, EveryTypableGlyphDecodesToItsByte) {
    for (int b = 0x20; b < 0x100; ++b) {
        if (b == 0x7F) continue;  // the house is a picture, DEL is a key
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(decoded({{encoded(one)}}), one) << b;
        // ASCII stays 1 byte, code points below U+0800 take 2 (0x80 is U+00C7) and the rest take 3
        // (0xB3 is U+2502).
        EXPECT_EQ(encoded(one).size(), b < 0x80 ? 1u : pc::cp437::to_unicode(b) < 0x800 ? 2u : 3u);
    }
}

struct DecodeCase {
    const char* name;
    std::vector<Read> reads;
    std::string keys;
    std::int64_t end_us = -1;  // expire() once more at this time
};

constexpr std::int64_t kWait = kEscapeWaitUs;

// Malformed or unmappable characters leave no key and no substitute, and the byte that breaks one
// off is still read for itself: E2 C3 87 gives 0x80. Complete key sequences vanish, a torn one
// vanishes but the key that tore it stays, and ESC before an ordinary key passes as two keys.
TEST(Utf8Decode, CharactersKeysAndBadInput) {
    // Some literals are cut in two because a hex escape swallows each hex digit after it: "\xAC"
    // followed by b in one literal would be read as \xACb.
    const DecodeCase cases[] = {
        {"plain text", {{"WHOX\r"}}, "WHOX\r"},
        {"DEL is backspace", {{"WHOX\x7F\r"}}, "WHOX\b\r"},
        {"two-byte character", {{"\xC3\x87\xC3\xA9"}}, "\x80\x82"},
        {"box drawing", {{"\xE2\x94\x82\xE2\x96\x88"}}, "\xB3\xDB"},
        {"no such glyph in the code page",
         {{"a\xE2\x82\xAC"
           "b"}},
         "ab"},
        {"four-byte character", {{"\xF0\x9F\x98\x80z"}}, "z"},
        {"control pictures are not typed", {{"\xE2\x98\xBA"}}, ""},
        {"C1 control", {{"\xC2\x85q"}}, "q"},
        {"overlong two-byte slash",
         {{"\xC0\xAF"
           "a"}},
         "a"},
        {"overlong three-byte slash",
         {{"\xE0\x80\xAF"
           "a"}},
         "a"},
        {"overlong four-byte",
         {{"\xF0\x80\x80\xAF"
           "a"}},
         "a"},
        {"surrogate",
         {{"\xED\xA0\x80"
           "a"}},
         "a"},
        {"above U+10FFFF",
         {{"\xF4\x90\x80\x80"
           "c"}},
         "c"},
        {"lone continuation bytes",
         {{"\x80\xBF"
           "a"}},
         "a"},
        {"bytes that start nothing",
         {{"\xF5\xFE\xFF"
           "b"}},
         "b"},
        {"truncated by a key",
         {{"\xE2\x94"
           "a"}},
         "a"},
        {"truncated by another character", {{"\xE2\xC3\x87"}}, "\x80"},
        {"character split across reads", {{"\xE2"}, {"\x94"}, {"\x82"}}, "\xB3"},
        {"cursor up", {{"\x1b[A"}}, ""},
        {"cursor keys among text", {{"a\x1b[Bb\x1bOPc"}}, "abc"},
        {"function key with parameters",
         {{"\x1b[15~\x1b[1;5C"
           "d"}},
         "d"},
        {"console F1",
         {{"\x1b[[A"
           "e"}},
         "e"},
        {"sequence split across reads", {{"\x1b", 0}, {"[", 10'000}, {"A", 20'000}}, ""},
        {"ESC alone after its wait", {{"\x1b", 0}}, "\x1b", kWait},
        {"ESC alone, still waiting", {{"\x1b", 0}}, "", kWait - 1},
        {"ESC, then a key after the wait", {{"\x1b", 0}, {"[A", kWait + 1}}, "\x1b[A"},
        {"ESC and a letter", {{"\x1bx"}}, "\x1bx"},
        {"ESC ESC", {{"\x1b\x1b"}}, "\x1b\x1b", kWait},
        {"ESC then RETURN", {{"\x1b\r"}}, "\x1b\r"},
        {"sequence torn off by RETURN", {{"\x1b[1\r"}}, "\r"},
        {"sequence torn off by DEL", {{"\x1b[1\x7F"}}, "\b"},
        {"sequence torn off by a character", {{"\x1b[\xC3\x87"}}, "\x80"},
        {"unterminated sequence, then a key", {{"\x1b[1", 0}, {"W", kWait}}, "W"},
        {"unterminated sequence drops quietly", {{"\x1b[12;", 0}}, "", kWait},
    };
    for (const DecodeCase& c : cases) EXPECT_EQ(decoded(c.reads, c.end_us), c.keys) << c.name;
}

TEST(Utf8Decode, OverlongSequenceIsCutAndLaterKeysArrive) {
    // Where exactly the cut falls is left open. Fewer than 100 keys out of 103 bytes after the ESC
    // shows that the start was dropped, and "ok" at the end shows that the decoder recovered.
    const std::string keys = decoded({{"\x1b[" + std::string(100, '1') + "A" + "ok"}});
    EXPECT_LT(keys.size(), 100u);
    EXPECT_EQ(keys.substr(keys.size() - 2), "ok");
}

TEST(Utf8Decode, DeadlineOnlyWhileAnEscapeWaits) {
    Decoder d;
    std::vector<std::uint8_t> keys;
    EXPECT_EQ(d.deadline_us(), -1);
    const std::uint8_t esc = 0x1B, half = 0xE2, bracket = '[';
    d.feed(&half, 1, 5, keys);
    EXPECT_EQ(d.deadline_us(), -1);  // a half character waits for no clock
    d.feed(&esc, 1, 1000, keys);
    EXPECT_EQ(d.deadline_us(), 1000 + kWait);
    // The wait runs from the ESC and is not restarted by later bytes: the '[' at 2000 leaves the
    // deadline at 1000 + kWait.
    d.feed(&bracket, 1, 2000, keys);
    EXPECT_EQ(d.deadline_us(), 1000 + kWait);
    EXPECT_FALSE(d.expire(1000 + kWait - 1, keys));
    // True is returned although no key comes out, because an unfinished sequence was given up. A
    // bare ESC at this point would have become a key.
    EXPECT_TRUE(d.expire(1000 + kWait, keys));
    EXPECT_EQ(d.deadline_us(), -1);
    EXPECT_TRUE(keys.empty());
}

TEST(Utf8Decode, FinishGivesUpALoneEscAsAKey) {
    Decoder d;
    std::vector<std::uint8_t> keys;
    const std::uint8_t esc = 0x1B;
    d.feed(&esc, 1, 0, keys);
    // No time has passed since the ESC, so it is finish() and not the wait that releases it.
    d.finish(keys);
    EXPECT_EQ(keys, std::vector<std::uint8_t>{esc});
    EXPECT_EQ(d.deadline_us(), -1);
}

}  // namespace
