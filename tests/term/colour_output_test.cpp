/*
 * Checks how colour codes in text become ANSI sequences and where the finished output goes. The
 * first tests compare the sequence builders and the code conversion with tables of expected
 * strings. The later ones write through the output calls and look at what the fake line received,
 * what the local screen shows and what a capture recorded. They share the door's settings, so each
 * test sets the modes it depends on before it writes.
 */
#include "term/colour_output.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/machine.h"
#include "pc/speaker.h"
#include "term/term_fixture.h"

namespace kvl::test {
namespace {

const std::string E = "\x1b";

struct ColourPrefixCase {
    std::uint8_t colour;
    // Without the closing 'm', which the full colour codes further down do have.
    std::string expected;
};

TEST(ColourPrefixTest, BuildsNormalBrightAndBlinkingColours) {
    // The low three bits pick the colour, 8 adds bright and 128 adds blinking: 137 is 128 + 8 + 1,
    // so 5 for blinking, 1 for bright and 34 for blue. Colours that do not blink start with a 0,
    // which resets earlier attributes.
    const ColourPrefixCase cases[] = {
        {0, E + "[0;30"},     {1, E + "[0;34"},   {4, E + "[0;31"},   {6, E + "[0;33"},
        {7, E + "[0;37"},     {8, E + "[0;1;30"}, {9, E + "[0;1;34"}, {14, E + "[0;1;33"},
        {15, E + "[0;1;37"},  {128, E + "[5;30"}, {135, E + "[5;37"}, {137, E + "[5;1;34"},
        {143, E + "[5;1;37"},
    };
    // The cast makes a failure print the number instead of a character.
    for (const ColourPrefixCase& c : cases)
        EXPECT_EQ(ansi_colour_prefix(c.colour).view(), c.expected) << int(c.colour);
}

TEST(ColourPrefixTest, BackgroundUsesTheAnsiDigitOfThePcColour) {
    // Indexed by PC colour. The two numberings swap the red and blue bits, so 1 becomes 4, 3
    // becomes 6 and the reverse, while 0, 2, 5 and 7 stay.
    const char* digits = "04261537";
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(ansi_background_prefix(static_cast<std::uint8_t>(c)).view(),
                  E + "[4" + digits[c]);
}

class ColourCodesTest : public TermTest {};

// A known code vanishes for a caller without ANSI; an unknown or incomplete one stays as text for
// both.
struct CodeCase {
    std::string input;
    std::string with_ansi;
    std::string without_ansi;
};

TEST_F(ColourCodesTest, ConvertsPipeAndAttributeCodes) {
    // Visible markers instead of real sequences, so that the result shows which configured colour
    // was put in: |51 to |54 and @X03 to @X06 both stand for 1 to 4.
    configured_colour(1) = "<c1>";
    configured_colour(2) = "<c2>";
    configured_colour(3) = "<c3>";
    configured_colour(4) = "<c4>";
    // For a blinking code, 20 comes off first: |29 is colour 9, bright blue, with blinking. |40 to
    // |47 set the background, so |41 is blue, ANSI 44. Codes such as |16 or |59 are known but give
    // nothing, while |60 stays as text. In "||07" the first bar is kept and the second starts the
    // code.
    const CodeCase cases[] = {
        // pipe codes
        {"|07Hello", E + "[0;37mHello", "Hello"},
        {"|00", E + "[0;30m", ""},
        {"|09", E + "[0;1;34m", ""},
        {"|15", E + "[0;1;37m", ""},
        {"|16x", "x", "x"},
        {"|19|36|39|48|50|55|59", "", ""},
        {"|20", E + "[5;30m", ""},
        {"|24", E + "[5;31m", ""},
        {"|29", E + "[5;1;34m", ""},
        {"|35", E + "[5;1;37m", ""},
        {"|40", E + "[40m", ""},
        {"|41", E + "[44m", ""},
        {"|44", E + "[41m", ""},
        {"|47", E + "[47m", ""},
        {"|51a|52b|53c|54", "<c1>a<c2>b<c3>c<c4>", "abc"},
        {"|60", "|60", "|60"},
        {"|7", "|7", "|7"},
        {"||07", "|" + E + "[0;37m", "|"},
        {"a|", "a|", "a|"},
        {"a|0", "a|0", "a|0"},
        {"| bar |", "| bar |", "| bar |"},
        {"x|0a|07", "x|0a" + E + "[0;37m", "x|0a"},
        // attribute codes
        {"@X00", E + "[0m", ""},
        {"@X01", E + "[1m", ""},
        {"@x02", E + "[5m", ""},
        {"@X03@X04@X05@X06", "<c1><c2><c3><c4>", ""},
        {"a@X07b", "ab", "ab"},
        {"@x17", E + "[37m", ""},
        {"@X10", E + "[30m", ""},
        {"@X20", E + "[40m", ""},
        {"@X27", E + "[47m", ""},
        {"@X08", "@X08", "@X08"},
        {"@X30", "@X30", "@X30"},
        {"@Y01", "@Y01", "@Y01"},
        {"@X1", "@X1", "@X1"},
        {"mail@", "mail@", "mail@"},
        {"@@X01", "@" + E + "[1m", "@"},
        // pipe codes first, then attribute codes
        {"|07@X01!", E + "[0;37m" + E + "[1m!", "!"},
    };
    // Both modes run for every row, so the flag is set anew before each conversion.
    for (const CodeCase& c : cases) {
        door().ansi_enabled = true;
        EXPECT_EQ(convert_colour_codes(String(c.input)).view(), c.with_ansi) << c.input;
        door().ansi_enabled = false;
        EXPECT_EQ(convert_colour_codes(String(c.input)).view(), c.without_ansi) << c.input;
    }
}

TEST_F(ColourCodesTest, ExpandFunctionsHandleOnlyTheirOwnCode) {
    door().ansi_enabled = true;
    // Each function changes its string in place and must leave the other kind of code for the
    // other function.
    String pipe = "|07@X01";
    expand_pipe_codes(pipe);
    EXPECT_EQ(pipe.view(), E + "[0;37m@X01");
    String at = "|07@X01";
    expand_at_codes(at);
    EXPECT_EQ(at.view(), "|07" + E + "[1m");
}

TEST_F(ColourCodesTest, ConvertedTextIsCutAt255Characters) {
    door().ansi_enabled = true;
    String text;
    // The input fits in 255 characters, so only the growth from three to seven characters per code
    // can cause the cut.
    for (int i = 0; i < 80; ++i) text += "|07";  // 240 characters, 560 converted
    const String out = convert_colour_codes(text);
    EXPECT_EQ(out.size(), 255u);
    std::string expected;
    while (expected.size() < 255) expected += E + "[0;37m";
    // 36 whole sequences make 252 characters; the last three are the start of the 37th. The cut
    // may fall inside a sequence.
    expected.resize(255);
    EXPECT_EQ(out.view(), expected);
}

TEST_F(ColourCodesTest, DefaultColoursAreTheBuiltSequences) {
    // Leaves the colours empty, so the values checked below must come from set_default_colours().
    init_terminal_io();
    EXPECT_TRUE(configured_colour(1).empty());
    set_default_colours();
    const std::string expected[] = {E + "[0;37m", E + "[0;1;34m", E + "[0;1;37m",
                                    E + "[0;34m", E + "[0;1;33m", E + "[0;1;36m"};
    for (int n = 1; n <= 6; ++n) EXPECT_EQ(configured_colour(n).view(), expected[n - 1]) << n;
    EXPECT_TRUE(configured_colour(0).empty());
    // Only 1 to 6 exist. Reading 0 or 7 gives an empty string, and what is written to 7 is not
    // kept.
    configured_colour(7) = "x";
    EXPECT_TRUE(configured_colour(7).empty());
}

class TextOutputTest : public TermTest {};

TEST_F(TextOutputTest, RemoteOutputGoesToThePortAndTheLocalScreen) {
    go_remote();
    door().ansi_enabled = true;
    write_text("|07Hello");
    write_line(" world");
    // The line gets the colour sequence itself, while the local screen applies it: the text stands
    // there without codes, in attribute 0x07.
    EXPECT_EQ(fake_line().sent, E + "[0;37mHello world\r\n");
    EXPECT_EQ(screen_row(1).substr(0, 11), "Hello world");
    EXPECT_EQ(attribute_at(1, 1), 0x07);
}

TEST_F(TextOutputTest, LocalModeSendsNothingButDraws) {
    // A working port is installed, so it is local mode and not a missing port that keeps the line
    // silent.
    install_fake_port();
    door().local_mode = true;
    write_line("local only");
    EXPECT_EQ(fake_line().sent, "");
    // The port is not even asked for its state.
    EXPECT_EQ(fake_line().polls, 0);
    EXPECT_EQ(screen_row(1).substr(0, 10), "local only");
}

TEST_F(TextOutputTest, EmptyTextSendsAndDrawsNothing) {
    go_remote();
    CallerCapture capture;
    write_text("");
    write_text("|16");  // a code that converts to nothing
    EXPECT_EQ(fake_line().sent, "");
    EXPECT_EQ(capture.bytes(), "");
    EXPECT_EQ(pc::crt::where_x(), 1);
    write_line("");
    // An empty line still sends its line end, unlike empty text.
    EXPECT_EQ(fake_line().sent, "\r\n");
}

TEST_F(TextOutputTest, ScreenControlsAreSentWithoutAnsi) {
    go_remote();
    // Turning ANSI off removes colour codes from text, but these controls are sent all the same.
    door().ansi_enabled = false;
    clear_screen();
    save_cursor();
    restore_cursor();
    new_line();
    EXPECT_EQ(fake_line().sent, E + "[2J" + E + "[s" + E + "[u\r\n");
}

TEST_F(TextOutputTest, LineEndStaysWithin255Characters) {
    struct Case {
        std::size_t length;
        std::string ending;
    };
    // The text and its line end share 255 characters: 253 leaves room for CR and LF, 254 for the
    // CR alone, 255 for neither.
    const Case cases[] = {{253, "\r\n"}, {254, "\r"}, {255, ""}};
    for (const Case& c : cases) {
        // A new capture for each length, so that its bytes start empty; true keeps the text off
        // the screen.
        CallerCapture capture(true);
        write_line(String(std::string(c.length, 'x')));
        EXPECT_EQ(capture.bytes(), std::string(c.length, 'x') + c.ending) << c.length;
    }
}

TEST_F(TextOutputTest, QuietLocalModeKeepsTheBellFromTheLocalScreenOnly) {
    go_remote();
    door().quiet_local_mode = true;
    pc::speaker::clear_log();
    write_text("ring\a");
    EXPECT_EQ(fake_line().sent, "ring\a");
    EXPECT_TRUE(pc::speaker::log().empty());
    // The fifth cell is blank: the bell is not drawn as a character either.
    EXPECT_EQ(screen_row(1).substr(0, 5), "ring ");

    door().quiet_local_mode = false;
    write_text("\a");
    EXPECT_FALSE(pc::speaker::log().empty());
}

// Outside the test so that the service handlers, which capture nothing, can count in them. They
// outlive a test run and are set to 0 before use.
int slice_releases_15 = 0;
int slice_releases_2f = 0;

TEST_F(TextOutputTest, SendByteYieldsWhileTheTransmitBufferIsFull) {
    go_remote();
    slice_releases_15 = slice_releases_2f = 0;
    pc::set_bios_service(0x15, [](pc::Registers& r) {
        if (r.ax == 0x1000) ++slice_releases_15;
    });
    pc::set_bios_service(0x2F, [](pc::Registers& r) {
        if (r.ax == 0x1680) ++slice_releases_2f;
    });
    // The buffer reports full three times, so each of the two services must be called three times
    // before the byte goes out.
    fake_line().busy_polls = 3;
    send_byte('A');
    EXPECT_EQ(fake_line().sent, "A");
    EXPECT_EQ(slice_releases_15, 3);
    EXPECT_EQ(slice_releases_2f, 3);
}

TEST_F(TextOutputTest, SendByteWithoutAnOpenPortDropsTheByte) {
    // Local mode is off, so that the missing port alone has to stop the byte.
    door().local_mode = false;
    door_port() = nullptr;
    send_byte('A');  // must neither hang nor touch the table
    SUCCEED();
}

TEST_F(TextOutputTest, CaptureRecordsWhatTheCallerGetsAndCanMuteTheScreen) {
    door().ansi_enabled = true;
    {
        CallerCapture outer;
        {
            // Captures nest: the inner one mutes the screen, yet its bytes also reach the outer
            // one. Each ends with its block, which makes the scopes part of the test.
            CallerCapture inner(true);
            write_text("|09quiet");
            EXPECT_EQ(inner.bytes(), E + "[0;1;34mquiet");
        }
        write_text("shown");
        EXPECT_EQ(outer.bytes(), E + "[0;1;34mquietshown");
    }
    // The muted text has not moved the cursor, so "shown" starts in the first column.
    EXPECT_EQ(screen_row(1).substr(0, 6), "shown ");
    EXPECT_EQ(CallerCapture::active(), nullptr);
}

}  // namespace
}  // namespace kvl::test
