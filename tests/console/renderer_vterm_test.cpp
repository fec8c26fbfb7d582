#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/vterm_compare.h"

namespace {

using kvl::test::compare_with_vterm;
using kvl::test::describe;

// The default configured colours behind |51 to |54.
std::string expand_configured_colours(std::string text) {
    static const char* const kColours[] = {"\x1b[0;37m", "\x1b[0;1;34m", "\x1b[0;1;37m",
                                           "\x1b[0;34m"};
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '|' && i + 2 < text.size() && text[i + 1] == '5' && text[i + 2] >= '1' &&
            text[i + 2] <= '4') {
            out += kColours[text[i + 2] - '1'];
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string menu_stream() {
    const char* const rows[][2] = {
        {" | |53?    |51- |54Show the current conf menu   |53B |51- |54Bulletins",
         "                          |"},
        {" | |53C    |51- |54Comment to Sysop             |53D |51- |54Download file(s)",
         "                   |"},
        {" | |53E    |51- |54Enter mail/message           |53F |51- |54List files",
         "                         |"},
        {" | |53G    |51- |54Goodbye                      |53H |51- |54Help with bbs",
         "                      |"},
        {" | |53J    |51- |54Join a conference            |53M |51- |54ANSI graphics on",
         "/off               |"},
        {" | |53N    |51- |54New files                    |53O |51- |54Operator page,",
         " chat                |"},
        {" | |53R    |51- |54Read mail                    |53S |51- |54Print your stats",
         "                   |"},
        {" | |53T    |51- |54The current time             |53U |51- |54Upload a file",
         "                      |"},
        {" | |53W    |51- |54Write your stats             |53V |51- |54View a text file",
         "                   |"},
        {" | |53Z    |51- |54Zippy file search            |53X |51- |54Toggle expert m",
         "ode on/off          |"},
        {" | |53$    |51- |54Scan for mail                |53& |51- |54Who's On-line",
         "                      |"},
        {" | |53OPEN |51- |54Display available doors      |53I |51- |54Information on",
         " Kv-Lantern          |"},
    };
    const std::string crlf = "\r\n";
    const std::string framed_empty = " |" + std::string(76, ' ') + "|";
    std::string s = "\x1b[2J" + crlf;
    for (int i = 0; i < 5; ++i)  // a stand-in logo in the logo's colour
        s += expand_configured_colours(std::string(23, ' ') + "|52" + " __ /\\ |_| .:. \\/ " +
                                       std::to_string(i)) +
             crlf;
    s += expand_configured_colours(" |54." + std::string(30, '-') + "|52__|54" +
                                   std::string(44, '-') + ".") +
         crlf;
    s += expand_configured_colours(
             " | |51Below are some of the available Kv-Lantern commands with descriptions ..   "
             "|54|") +
         crlf;
    s += framed_empty + crlf;
    for (const auto& row : rows)
        s += expand_configured_colours(row[0]) + expand_configured_colours(row[1]) + crlf;
    s += framed_empty + crlf;
    s += " `" + std::string(76, '-') + "'" + crlf;
    s += expand_configured_colours(
        "|51 Enter command you want more help with |54(|53RETURN|51=|52Exit|54):|51 ");
    return s;
}

std::string filled_screen() {
    std::string s;
    for (int y = 0; y < 24; ++y) s += std::string(79, static_cast<char>('a' + y)) + "\r\n";
    return s;
}

TEST(RendererVterm, MenuScreenMatches) {
    auto c = compare_with_vterm(menu_stream());
    EXPECT_TRUE(c.cells.empty()) << describe(c);
    EXPECT_TRUE(c.cursor_agrees()) << describe(c);
    EXPECT_EQ(c.ours_y, 24);
}

struct Stream {
    const char* name;
    std::string bytes;
    bool cursor;  // the cursor is compared too
};

class RendererVtermAgrees : public ::testing::TestWithParam<Stream> {};

TEST_P(RendererVtermAgrees, CellByCell) {
    auto c = compare_with_vterm(GetParam().bytes);
    EXPECT_TRUE(c.cells.empty()) << describe(c);
    if (GetParam().cursor) {
        EXPECT_TRUE(c.cursor_agrees()) << describe(c);
    }
}

INSTANTIATE_TEST_SUITE_P(
    RendererVterm, RendererVtermAgrees,
    ::testing::Values(
        Stream{"plain_lines", "first line\r\nsecond\r\n\r\n  indented", true},
        Stream{"backspace_and_return", "abcdef\b\bXY\rZ", true},
        Stream{"cursor_positions", "\x1b[10;20HA\x1b[HB\x1b[5;5fC\x1b[25;79HD\x1b[1;79HE", true},
        Stream{"relative_moves", "\x1b[10;10H\x1b[3AA\x1b[2BB\x1b[4CC\x1b[6DD\x1b[AE\x1b[0BF",
               true},
        Stream{"moves_clamped_at_row_and_column_1", "\x1b[3;3H\x1b[9A\x1b[9DX", true},
        Stream{"erase_to_end_of_screen", filled_screen() + "\x1b[12;40H\x1b[0J", true},
        Stream{"erase_to_cursor", filled_screen() + "\x1b[12;40H\x1b[1J", true},
        Stream{"clear_screen", filled_screen() + "\x1b[12;40H\x1b[2J\x1b[H", true},
        Stream{"erase_in_line",
               filled_screen() + "\x1b[3;40H\x1b[0K\x1b[5;40H\x1b[1K\x1b[7;4H\x1b[2K", true},
        Stream{"erase_in_colour", filled_screen() + "\x1b[44m\x1b[3;9H\x1b[2K\x1b[9;9H\x1b[0J",
               true},
        Stream{"scrolling", filled_screen() + "one\r\ntwo\r\nthree\r\n", true},
        Stream{"foregrounds",
               "\x1b[30;47mk\x1b[31mr\x1b[32mg\x1b[33my\x1b[34mb\x1b[35mm\x1b[36mc\x1b[37mw"
               "\x1b[0;1;30mK\x1b[31mR\x1b[32mG\x1b[33mY\x1b[34mB\x1b[35mM\x1b[36mC\x1b[37mW",
               true},
        Stream{"backgrounds",
               "\x1b[40m0\x1b[41m1\x1b[42m2\x1b[43m3\x1b[44m4\x1b[45m5\x1b[46m6\x1b[47;30m7\x1b[0m",
               true},
        Stream{"configured_colours",
               "\x1b[0;37mgrey \x1b[0;1;34mblue \x1b[0;1;37mwhite \x1b[0;34mdark blue", true},
        Stream{"blink_bold_colours", "\x1b[1;5;31;44mhot\x1b[0m cold \x1b[5;33mslow", true},
        Stream{"reverse", "\x1b[37;44mn\x1b[7mr\x1b[27mn\x1b[7;31mrr\x1b[0mn", true},
        Stream{"pc_glyphs", "\xb0\xb1\xb2\xdb \xc9\xcd\xbb \xfe \x80\x9f", true},
        Stream{"mode_sequences_ignored", "ab\x1b[?7hcd\x1b[?25lef\x1b[4lgh", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Not compared: ESC[s and ESC[u, which a VT100 lacks (libvterm takes ESC[s for
// its margin setting), and writing the last column, which a VT100 defers.

// Where our screen differs from a VT100-style terminal on purpose. Each case
// shows the difference in the cells where it must appear.

TEST(RendererVterm, MissingEraseParameterMeansTwo) {
    auto line = compare_with_vterm("abcdefgh\x1b[1;4H\x1b[K");
    ASSERT_EQ(line.cells.size(), 3u) << describe(line);  // "abc" stays in a VT100
    EXPECT_EQ(line.cells[0].vterm_char, 'a');
    EXPECT_EQ(line.cells[0].ours_char, ' ');

    auto display = compare_with_vterm("above\r\n\r\nabcdefgh\x1b[3;4H\x1b[J");
    EXPECT_EQ(display.cells.size(), 5u + 3u) << describe(display);  // "above" and "abc"
    EXPECT_EQ(display.ours_x, 1);
    EXPECT_EQ(display.ours_y, 1);
}

TEST(RendererVterm, MissingAttributeParameterMeansBold) {
    auto c = compare_with_vterm("\x1b[31m\x1b[mX");
    ASSERT_EQ(c.cells.size(), 1u) << describe(c);
    EXPECT_EQ(c.cells[0].ours_attribute, 0x0C);   // bold red stays
    EXPECT_EQ(c.cells[0].vterm_attribute, 0x07);  // reset in a VT100
}

TEST(RendererVterm, ClearScreenHomesTheCursor) {
    // It also clears only the text window; with the status bar shown the window
    // is smaller than the screen (covered by the renderer's own tests).
    auto c = compare_with_vterm("abc\x1b[2J");
    EXPECT_TRUE(c.cells.empty()) << describe(c);
    EXPECT_EQ(c.ours_x, 1);
    EXPECT_EQ(c.vterm_x, 4);
}

TEST(RendererVterm, ScrolledInRowIsBlackBehind) {
    auto c = compare_with_vterm(filled_screen() + "\x1b[44m\n");
    ASSERT_EQ(c.cells.size(), 80u) << describe(c);
    for (const auto& m : c.cells) {
        EXPECT_EQ(m.row, 25);
        EXPECT_EQ(m.ours_attribute & 0x70, 0);
        EXPECT_EQ(m.vterm_attribute & 0x70, 0x10);
    }
}

TEST(RendererVterm, UnknownSequencesShowAsText) {
    auto c = compare_with_vterm("\x1b[5n\x1bx");
    ASSERT_EQ(c.cells.size(), 4u) << describe(c);
    EXPECT_EQ(c.cells[0].ours_char, '[');
    EXPECT_EQ(c.cells[3].ours_char, 'x');
}

}  // namespace
