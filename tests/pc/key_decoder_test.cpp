/*
 * Feeds the bytes a terminal sends into the key decoder and compares the keys that come out, each
 * a character, a scan code and a shift state. Bytes enter through feed with a time in
 * microseconds, timeout settles whatever was still waiting at a given time, and take hands over
 * the finished keys. The times are plain numbers chosen by the tests, so no real clock or sleep is
 * involved. The table tests run each entry through a new decoder, while the later tests drive feed
 * and timeout themselves to check the waits.
 */
#include "pc/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pc::KeyDecoder;
using pc::keyboard::kAlt;
using pc::keyboard::kCtrl;
using pc::keyboard::Key;
using pc::keyboard::kLeftShift;

// Turns keys into text so that two lists compare in order and a failure shows both. A typed a, for
// example, becomes {97,30,0}; an empty list gives an empty string.
std::string describe(const std::vector<Key>& keys) {
    std::string s;
    for (const Key& k : keys) {
        s += "{" + std::to_string(k.character) + "," + std::to_string(k.scan) + "," +
             std::to_string(k.shift) + "}";
    }
    return s;
}

// Feeds the bytes at once, then lets every wait run out.
std::vector<Key> decode(const std::string& bytes) {
    // A new decoder for each call, so an unfinished sequence in one case cannot leak into the
    // next.
    KeyDecoder d;
    // Plain char may be signed, so the cast keeps UTF-8 bytes such as 0xC3 in the range 0 to 255.
    for (char c : bytes) d.feed(static_cast<std::uint8_t>(c), 0);
    // Ten seconds after the bytes at time 0. Input that might still continue, such as ESC O with
    // nothing behind it, gives its key only through this call.
    d.timeout(10'000'000);
    return d.take();
}

// Input that is dropped has no entry in keys, so such a case lists just what the bytes around it
// give.
struct Case {
    const char* name;
    std::string bytes;
    std::vector<Key> keys;
};

// What tmux and xterm-like terminals send for the keys the sysop uses.
TEST(KeyDecoderTest, TerminalSequencesGiveBiosKeys) {
    // Keys without a character have 0 there and are told apart by their scan code. The number
    // after the semicolon is one more than the modifier bits, shift 1, alt 2 and ctrl 4: 2 is
    // Shift, 3 Alt, 5 Ctrl, and 6 is Ctrl with Shift, since 6 - 1 = 4 + 1. Shift leaves the code
    // of a cursor key as it is, Up being 72 either way, but gives function keys their own codes:
    // F1 is 59, with Shift 84, with Ctrl 94 and with Alt 104.
    const std::vector<Case> cases = {
        {"F1 (SS3)", "\x1bOP", {{0, 59, 0}}},
        {"F2", "\x1bOQ", {{0, 60, 0}}},
        {"F3", "\x1bOR", {{0, 61, 0}}},
        {"F4", "\x1bOS", {{0, 62, 0}}},
        {"F1 (VT220)", "\x1b[11~", {{0, 59, 0}}},
        {"F5", "\x1b[15~", {{0, 63, 0}}},
        {"F6", "\x1b[17~", {{0, 64, 0}}},
        {"F9", "\x1b[20~", {{0, 67, 0}}},
        {"F10", "\x1b[21~", {{0, 68, 0}}},
        {"F11", "\x1b[23~", {{0, 133, 0}}},
        {"F12", "\x1b[24~", {{0, 134, 0}}},
        {"Shift-F1", "\x1b[1;2P", {{0, 84, kLeftShift}}},
        {"Shift-F4", "\x1b[1;2S", {{0, 87, kLeftShift}}},
        {"Shift-F5", "\x1b[15;2~", {{0, 88, kLeftShift}}},
        {"Shift-F10", "\x1b[21;2~", {{0, 93, kLeftShift}}},
        {"Shift-F11", "\x1b[23;2~", {{0, 135, kLeftShift}}},
        {"Shift-F12", "\x1b[24;2~", {{0, 136, kLeftShift}}},
        {"Ctrl-F1", "\x1b[1;5P", {{0, 94, kCtrl}}},
        {"Ctrl-F10", "\x1b[21;5~", {{0, 103, kCtrl}}},
        {"Alt-F1", "\x1b[1;3P", {{0, 104, kAlt}}},
        {"Alt-F10", "\x1b[21;3~", {{0, 113, kAlt}}},
        {"Ctrl-F12", "\x1b[24;5~", {{0, 138, kCtrl}}},
        {"Alt-F12", "\x1b[24;3~", {{0, 140, kAlt}}},
        {"old xterm Shift-F1", "\x1bO2P", {{0, 84, kLeftShift}}},
        {"Linux console F1", "\x1b[[A", {{0, 59, 0}}},
        {"Linux console F5", "\x1b[[E", {{0, 63, 0}}},
        {"Up", "\x1b[A", {{0, 72, 0}}},
        {"Down", "\x1b[B", {{0, 80, 0}}},
        {"Right", "\x1b[C", {{0, 77, 0}}},
        {"Left", "\x1b[D", {{0, 75, 0}}},
        {"Home (CSI H)", "\x1b[H", {{0, 71, 0}}},
        {"End (CSI F)", "\x1b[F", {{0, 79, 0}}},
        {"Up (application)", "\x1bOA", {{0, 72, 0}}},
        {"Home (application)", "\x1bOH", {{0, 71, 0}}},
        {"Home 1~", "\x1b[1~", {{0, 71, 0}}},
        {"Home 7~", "\x1b[7~", {{0, 71, 0}}},
        {"End 4~", "\x1b[4~", {{0, 79, 0}}},
        {"End 8~", "\x1b[8~", {{0, 79, 0}}},
        {"Ins", "\x1b[2~", {{0, 82, 0}}},
        {"Del", "\x1b[3~", {{0, 83, 0}}},
        {"PgUp", "\x1b[5~", {{0, 73, 0}}},
        {"PgDn", "\x1b[6~", {{0, 81, 0}}},
        {"Shift-Up", "\x1b[1;2A", {{0, 72, kLeftShift}}},
        {"Shift-Down", "\x1b[1;2B", {{0, 80, kLeftShift}}},
        {"Shift-Right", "\x1b[1;2C", {{0, 77, kLeftShift}}},
        {"Shift-Left", "\x1b[1;2D", {{0, 75, kLeftShift}}},
        {"Shift-Home", "\x1b[1;2H", {{0, 71, kLeftShift}}},
        {"Shift-End", "\x1b[1;2F", {{0, 79, kLeftShift}}},
        {"Shift-Ins", "\x1b[2;2~", {{0, 82, kLeftShift}}},
        {"Shift-Del", "\x1b[3;2~", {{0, 83, kLeftShift}}},
        {"Shift-PgUp", "\x1b[5;2~", {{0, 73, kLeftShift}}},
        {"Shift-PgDn", "\x1b[6;2~", {{0, 81, kLeftShift}}},
        {"Shift-Home 1~", "\x1b[1;2~", {{0, 71, kLeftShift}}},
        {"Ctrl-Up", "\x1b[1;5A", {{0, 141, kCtrl}}},
        {"Ctrl-PgUp", "\x1b[5;5~", {{0, 132, kCtrl}}},
        {"Alt-Up", "\x1b[1;3A", {{0, 152, kAlt}}},
        {"Ctrl-Shift-Left", "\x1b[1;6D", {{0, 115, kCtrl | kLeftShift}}},
        {"rxvt Shift-Up", "\x1b[a", {{0, 72, kLeftShift}}},
        {"rxvt Shift-Ins", "\x1b[2$", {{0, 82, kLeftShift}}},
        {"rxvt Shift-PgDn", "\x1b[6$", {{0, 81, kLeftShift}}},
        {"rxvt Ctrl-Del", "\x1b[3^", {{0, 147, kCtrl}}},
        {"rxvt Shift-F3", "\x1b[25~", {{0, 86, kLeftShift}}},
        {"rxvt Shift-F10", "\x1b[34~", {{0, 93, kLeftShift}}},
        {"rxvt Ctrl-Up", "\x1bOa", {{0, 141, kCtrl}}},
        {"Shift-Tab", "\x1b[Z", {{0, 15, kLeftShift}}},
        {"keypad Enter", "\x1bOM", {{13, 28, 0}}},
        {"keypad 7", "\x1bOw", {{'7', 8, 0}}},
    };
    // The expectation does not stop the loop, so one run reports each key that is wrong, by name.
    for (const Case& c : cases) {
        EXPECT_EQ(describe(decode(c.bytes)), describe(c.keys)) << c.name;
    }
}

TEST(KeyDecoderTest, AltLettersAndDigitsGiveAltScanCodes) {
    // A terminal sends Alt as ESC before the key. A capital gives the same scan code as its small
    // letter with shift added. The digits follow the keyboard row, from 120 for 1 to 128 for 9,
    // and then 129 for 0. Literals such as ESC and c are split in two because a hex escape would
    // take the c as another of its digits.
    const std::vector<Case> cases = {
        {"Alt-C",
         "\x1b"
         "c",
         {{0, 46, kAlt}}},
        {"Alt-G", "\x1bg", {{0, 34, kAlt}}},
        {"Alt-H", "\x1bh", {{0, 35, kAlt}}},
        {"Alt-Q", "\x1bq", {{0, 16, kAlt}}},
        {"Alt-S", "\x1bs", {{0, 31, kAlt}}},
        {"Alt-T", "\x1bt", {{0, 20, kAlt}}},
        {"Alt-Z", "\x1bz", {{0, 44, kAlt}}},
        {"Alt-M", "\x1bm", {{0, 50, kAlt}}},
        {"Alt-P", "\x1bp", {{0, 25, kAlt}}},
        {"Alt-Shift-C",
         "\x1b"
         "C",
         {{0, 46, kAlt | kLeftShift}}},
        {"Alt-Shift-O alone", "\x1bO", {{0, 24, kAlt | kLeftShift}}},
        {"Alt-1",
         "\x1b"
         "1",
         {{0, 120, kAlt}}},
        {"Alt-9",
         "\x1b"
         "9",
         {{0, 128, kAlt}}},
        {"Alt-0",
         "\x1b"
         "0",
         {{0, 129, kAlt}}},
        {"Alt-minus", "\x1b-", {{0, 130, kAlt}}},
        {"Alt-equals", "\x1b=", {{0, 131, kAlt}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(decode(c.bytes)), describe(c.keys)) << c.name;
    }
}

TEST(KeyDecoderTest, PlainBytesGiveCharactersWithScanCodes) {
    // A plain byte does not tell whether shift was held, so Z and the exclamation mark have shift
    // 0, and the latter shares scan code 2 with the digit 1. Control bytes report Ctrl with their
    // letter, except CR, Tab and BS, which are keys of their own. Characters beyond ASCII come out
    // as their PC byte with scan code 0, and one the PC set lacks vanishes whole, leaving its
    // neighbours.
    const std::vector<Case> cases = {
        {"letters", "aZ", {{'a', 30, 0}, {'Z', 44, 0}}},
        {"digits and symbols", "1!?", {{'1', 2, 0}, {'!', 2, 0}, {'?', 53, 0}}},
        {"space", " ", {{' ', 57, 0}}},
        {"CR", "\r", {{13, 28, 0}}},
        {"DEL is backspace", "\x7f", {{8, 14, 0}}},
        {"BS is backspace", "\x08", {{8, 14, 0}}},
        {"Tab", "\t", {{9, 15, 0}}},
        {"Ctrl-A", "\x01", {{1, 30, kCtrl}}},
        {"Ctrl-C", "\x03", {{3, 46, kCtrl}}},
        {"Ctrl-Z", "\x1a", {{26, 44, kCtrl}}},
        {"UTF-8 e acute", "\xc3\xa9", {{0x82, 0, 0}}},
        {"UTF-8 box corner", "\xe2\x95\x94", {{0xC9, 0, 0}}},
        {"UTF-8 full block", "\xe2\x96\x88", {{0xDB, 0, 0}}},
        {"UTF-8 outside the set dropped", "x\xe2\x82\xacy", {{'x', 45, 0}, {'y', 21, 0}}},
        {"emoji dropped",
         "\xf0\x9f\x98\x80"
         "a",
         {{'a', 30, 0}}},
        {"broken UTF-8 dropped, next byte kept",
         "\xc3"
         "a",
         {{'a', 30, 0}}},
        {"stray continuation dropped",
         "\x80\xbf"
         "b",
         {{'b', 48, 0}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(decode(c.bytes)), describe(c.keys)) << c.name;
    }
}

TEST(KeyDecoderTest, UnknownSequencesAreDroppedWhole) {
    // The letter a behind most sequences shows where dropping ends: a byte of the sequence leaking
    // out would add a key before it, and dropping too much would lose it. The last two cases
    // differ: an ESC or a control byte inside a sequence ends it and still counts itself, so Up
    // and Enter come through. Directly after ESC, however, a CR is dropped along with it.
    const std::vector<Case> cases = {
        {"unknown final",
         "\x1b[5n"
         "a",
         {{'a', 30, 0}}},
        {"unknown number",
         "\x1b[99~"
         "a",
         {{'a', 30, 0}}},
        {"focus in and out",
         "\x1b[I\x1b[O"
         "a",
         {{'a', 30, 0}}},
        {"mouse report",
         "\x1b[<0;12;5M"
         "a",
         {{'a', 30, 0}}},
        {"private reply",
         "\x1b[?1;2c"
         "a",
         {{'a', 30, 0}}},
        {"bad modifier",
         "\x1b[1;99A"
         "a",
         {{'a', 30, 0}}},
        {"keypad begin",
         "\x1b[E"
         "a",
         {{'a', 30, 0}}},
        {"unknown SS3",
         "\x1bOz"
         "a",
         {{'a', 30, 0}}},
        {"Alt with punctuation",
         "\x1b."
         "a",
         {{'a', 30, 0}}},
        {"Alt with a control",
         "\x1b\r"
         "a",
         {{'a', 30, 0}}},
        {"Alt with UTF-8",
         "\x1b\xc3\xa9"
         "a",
         {{'a', 30, 0}}},
        {"overlong",
         "\x1b[" + std::string(100, '1') +
             "~"
             "a",
         {{'a', 30, 0}}},
        {"sequence cut by a new one", "\x1b[1;\x1b[A", {{0, 72, 0}}},
        {"sequence cut by a control", "\x1b[1\r", {{13, 28, 0}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(decode(c.bytes)), describe(c.keys)) << c.name;
    }
}

TEST(KeyDecoderTest, LoneEscapeWaitsForItsTimeout) {
    KeyDecoder d;
    d.feed(0x1b, 1'000'000);
    // The deadline is the time of the byte plus the wait, for a caller to know when to call
    // timeout.
    EXPECT_EQ(d.deadline_us(), 1'000'000 + KeyDecoder::kEscapeWaitUs);
    // One microsecond early must give nothing; the call at the deadline itself already gives the
    // key, so the limit is inclusive.
    d.timeout(1'000'000 + KeyDecoder::kEscapeWaitUs - 1);
    EXPECT_TRUE(d.take().empty()) << "ESC given before its wait ran out";
    d.timeout(1'000'000 + KeyDecoder::kEscapeWaitUs);
    EXPECT_EQ(describe(d.take()), describe({{27, 1, 0}}));
    // With nothing waiting there is no deadline, which is shown as -1.
    EXPECT_EQ(d.deadline_us(), -1);

    // A letter within the wait is Alt with it; after the wait, ESC and the letter.
    d.feed(0x1b, 0);
    d.feed('q', KeyDecoder::kEscapeWaitUs - 1);
    EXPECT_EQ(describe(d.take()), describe({{0, 16, kAlt}}));
    d.feed(0x1b, 0);
    // No timeout call comes between the two bytes, so feed has to notice by its own time that the
    // wait is over. At exactly the wait the letter is no longer joined to ESC.
    d.feed('q', KeyDecoder::kEscapeWaitUs);
    EXPECT_EQ(describe(d.take()), describe({{27, 1, 0}, {'q', 16, 0}}));

    // ESC ESC: two ESC keys.
    d.feed(0x1b, 0);
    d.feed(0x1b, 10);
    // Counted from the second ESC at time 10, so its wait has run out as well.
    d.timeout(10 + KeyDecoder::kEscapeWaitUs);
    EXPECT_EQ(describe(d.take()), describe({{27, 1, 0}, {27, 1, 0}}));
}

TEST(KeyDecoderTest, SplitSequencesAreJoined) {
    // Bytes of one key arriving in separate reads, well within the waits.
    for (std::string seq : {"\x1b[1;2A", "\x1b[15;2~", "\x1bOP", "\xe2\x95\x94"}) {
        KeyDecoder d;
        std::int64_t t = 0;
        for (char c : seq) {
            // Before each further byte no key may be out yet, or a part of the sequence has been
            // taken for a key.
            EXPECT_TRUE(d.take().empty());
            d.feed(static_cast<std::uint8_t>(c), t);
            t += 20'000;
            // Called at the time the next byte will arrive, as an idle caller would. After ESC O,
            // 20 ms must not be enough to settle for Alt-Shift-O while the P is still to come.
            d.timeout(t);
        }
        // The message leaves out the first byte, which for the escape sequences is the unprintable
        // ESC.
        EXPECT_EQ(d.take().size(), 1u) << seq.substr(1);
    }
    // Each wait runs from its own sequence, not from an earlier one.
    {
        KeyDecoder d;
        d.feed(0x1b, 0);
        d.feed('[', 0);
        d.feed('A', 0);
        // Far beyond the wait counted from the first Up at time 0. If that start were still in
        // force, the character and the Down sequence fed here would be cut apart as overdue.
        std::int64_t later = 10 * KeyDecoder::kSequenceWaitUs;
        for (char c : std::string("\xc3\xa9\x1b[B")) d.feed(static_cast<std::uint8_t>(c), later);
        EXPECT_EQ(describe(d.take()), describe({{0, 72, 0}, {0x82, 0, 0}, {0, 80, 0}}));
    }
    // A sequence left unfinished is dropped after its wait; what follows is typed.
    KeyDecoder d;
    d.feed(0x1b, 0);
    d.feed('[', 1);
    d.feed('1', 2);
    // Counted from the last byte, fed at time 2. The unfinished start is dropped without giving
    // ESC, the bracket or the 1 as keys.
    d.timeout(2 + KeyDecoder::kSequenceWaitUs);
    // One microsecond after the drop the decoder is back to plain typing, so x is a letter and not
    // the end of the old sequence.
    d.feed('x', 3 + KeyDecoder::kSequenceWaitUs);
    EXPECT_EQ(describe(d.take()), describe({{'x', 45, 0}}));
}

}  // namespace
