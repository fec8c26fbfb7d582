/*
 * Checks how a text file is shown to a caller: which variant is chosen, when the display pauses,
 * and how it ends. The tests write files into a scratch directory, queue keys for the caller or
 * the local keyboard, and call display_file(). They then compare the bytes the fake caller
 * received, and in places the screen, the input left over and the number of open files. The second
 * argument of display_file() turns the pauses on. Keys must be queued before the call, since it
 * returns only when the display is over.
 */
#include "term/display_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "pc/crt.h"
#include "pc/dos_files.h"
#include "runtime/console_fixture.h"

namespace {

using kvl::door;
using kvl::door_data_record;
using kvl::DoorDataRecord;
using kvl::test::screen_row;

// Begins by saving the cursor position, before the prompt is drawn.
const std::string kPrompt = "\x1b[sMore [Y/n] >";
// Returns to the saved position, so that the next line is written over the prompt.
const std::string kAfterPrompt = "\x1b[u";

int count_of(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

class DisplayFile : public kvl::test::ConsoleTest {
  protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        // A connected caller is the starting point; tests of local mode or a lost carrier change
        // that themselves.
        connect_caller();
    }
    void set_screen_length(std::uint16_t lines) {
        door_data_record().set_u16(DoorDataRecord::kLinesPerScreen, lines);
    }
    static std::string numbered_lines(int n) {
        std::string s;
        for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + "\r\n";
        return s;
    }
};

TEST_F(DisplayFile, ChoosesTheVariantThatSuitsTheCaller) {
    struct Case {
        bool ansi;
        bool bare, ans, asc;
        std::string shown;
    };
    // A file with the bare name wins for everyone. Otherwise a caller with ANSI gets .ANS, or .ASC
    // if there is none, and a caller without ANSI gets .ASC or nothing.
    const Case cases[] = {
        {true, false, true, true, "ansi"},   {false, false, true, true, "ascii"},
        {true, false, false, true, "ascii"}, {false, false, true, false, ""},
        {true, true, true, true, "bare"},    {false, true, true, true, "bare"},
        {true, false, false, false, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        // A new name for each case, so that files written for earlier cases cannot be found.
        const std::string base = "variant" + std::to_string(n++);
        if (c.bare) write_file(base, "bare");
        if (c.ans) write_file(base + ".ANS", "ansi");
        if (c.asc) write_file(base + ".ASC", "ascii");
        door().ansi_enabled = c.ansi;
        caller_.sent.clear();
        kvl::display_file(scratch_path(base), false);
        // The files have no line end, so the added one is expected; with no suitable variant
        // nothing at all is sent.
        EXPECT_EQ(caller_.sent, c.shown.empty() ? "" : c.shown + "\r\n");
        EXPECT_EQ(pc::dos::open_file_count(), 0);
    }
}

TEST_F(DisplayFile, PromptsAfterScreenLengthLessOneLines) {
    struct Case {
        std::uint16_t length;
        int prompts;  // for 30 lines
    };
    const std::string file = write_file("thirty", numbered_lines(30));
    // 25 pauses after 24 lines, so once in 30, and 1 pauses after each line. 0 turns the pauses
    // off, and 256 and 300 give none for this file.
    for (Case c : {Case{0, 0}, Case{1, 30}, Case{25, 1}, Case{256, 0}, Case{300, 0}}) {
        SCOPED_TRACE(c.length);
        set_screen_length(c.length);
        caller_.sent.clear();
        // More keys than the 30 prompts of the worst case need, so that no prompt waits for input.
        caller_types(std::string(40, 'y'));
        kvl::display_file(file, true);
        EXPECT_EQ(count_of(caller_.sent, kPrompt), c.prompts);
        // Removes the answers that were not used, which would otherwise answer the next case.
        caller_.typed.clear();
    }
    // 24 lines, then the prompt written over by the 25th.
    set_screen_length(25);
    caller_.sent.clear();
    caller_types("\r");
    kvl::display_file(file, true);
    const std::string all = numbered_lines(30);
    const std::size_t cut = all.find("line 25");
    // An exact comparison, which also shows that the key is not echoed.
    EXPECT_EQ(caller_.sent, all.substr(0, cut) + kPrompt + kAfterPrompt + all.substr(cut));
}

TEST_F(DisplayFile, NoAtThePromptStopsAndDiscardsPendingInput) {
    const std::string file = write_file("long", numbered_lines(40));
    set_screen_length(5);
    // The local 'n' must be taken before the caller's 'x', which would let the display go on. The
    // other keys are there to be thrown away.
    kvl::test::local_types("nabc");
    caller_types("xyz");
    kvl::display_file(file, true);
    // Four lines for a length of 5. After a no, the prompt is closed with a line end instead of
    // being written over.
    EXPECT_EQ(caller_.sent, numbered_lines(4) + kPrompt + "\r\n");
    EXPECT_FALSE(pc::keyboard::pending());
    EXPECT_TRUE(caller_.typed.empty());
    EXPECT_EQ(pc::dos::open_file_count(), 0);

    // Upper-case N too; any other key goes on.
    caller_.sent.clear();
    caller_types("YN");
    kvl::display_file(file, true);
    EXPECT_EQ(count_of(caller_.sent, kPrompt), 2);
    EXPECT_EQ(caller_.sent.substr(caller_.sent.size() - 2), "\r\n");
}

TEST_F(DisplayFile, LineEndsAndTheEndOfTheFile) {
    struct Case {
        std::string bytes, sent;
    };
    const Case cases[] = {
        {"one\r\ntwo", "one\r\ntwo\r\n"},  // the last line gets its line end
        {"one\r\n", "one\r\n"},            // and no further one
        {"abc\x1a"
         "def\r\n",
         "abc\r\n"},                                         // nothing after Ctrl-Z
        {"a\nb\nc\n", "a\nb\nc\n\r\n"},                      // LF-only: one long line, never paged
        {"one\rtwo\r", "one\r\ntwo\r\n"},                    // a CR alone ends a line
        {"\x1b[1;31mred\x07\r\n", "\x1b[1;31mred\x07\r\n"},  // sent unchanged
        {"|07 @X01 ^\r\n", "|07 @X01 ^\r\n"},                // no colour codes converted
        {"", ""},
    };
    set_screen_length(2);  // a prompt after every line would show in the bytes
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        const std::string file = write_file("ends" + std::to_string(n++), c.bytes);
        caller_.sent.clear();
        kvl::display_file(file, false);
        EXPECT_EQ(caller_.sent, c.sent);
    }
}

TEST_F(DisplayFile, EmptyLinesAreSentButNotCounted) {
    set_screen_length(3);
    // One key is enough: a and b make up the two counted lines, and c alone does not fill the next
    // screen. If the empty line counted, the prompt would come before b.
    caller_types("y");
    kvl::display_file(write_file("gaps", "a\r\n\r\nb\r\nc\r\n"), true);
    EXPECT_EQ(caller_.sent, "a\r\n\r\nb\r\n" + kPrompt + kAfterPrompt + "c\r\n");
}

TEST_F(DisplayFile, TheNextLineOverwritesThePromptLocally) {
    set_screen_length(2);
    caller_types("yy");
    kvl::display_file(write_file("over", "a long first line\r\nab\r\n"), true);
    // The prompt is not erased first: "ab" replaces only "Mo" and the rest of the prompt stays
    // visible.
    EXPECT_EQ(screen_row(2).substr(0, 12), "abre [Y/n] >");
}

TEST_F(DisplayFile, LocalModeSendsNothingButShowsTheFile) {
    door().local_mode = true;
    door().carrier_watch = false;
    kvl::display_file(write_file("local", "seen here\r\n"), false);
    EXPECT_EQ(caller_.sent, "");
    EXPECT_EQ(screen_row(1).substr(0, 9), "seen here");
}

TEST_F(DisplayFile, LostCarrierEndsTheDisplayQuietly) {
    // Replaces the port's output procedure to drop the carrier at an exact byte. The lambda
    // captures nothing, so it finds the caller through fake_caller().
    kvl::port_procedures.put_char = [](kvl::PortHandle, std::uint8_t b) {
        kvl::test::FakeCaller* c = kvl::test::fake_caller();
        c->sent += static_cast<char>(b);
        if (c->sent.size() == 3) c->carrier = false;
    };
    kvl::display_file(write_file("drop", "abcdefgh\r\n"), false);
    // The display notices the loss before the fourth byte, adds no line end and still closes the
    // file.
    EXPECT_EQ(caller_.sent, "abc");
    EXPECT_EQ(pc::dos::open_file_count(), 0);
}

TEST_F(DisplayFile, OthersMayWriteTheFileButAnExclusiveHolderHidesIt) {
    const std::string file = write_file("shared", "shared text\r\n");
    pc::dos::Handle h;
    // Held open for writing but shared, so this passes only if the display's own open allows other
    // writers.
    ASSERT_EQ(pc::dos::open_file(file, pc::dos::kAccessReadWrite | pc::dos::kShareDenyNone, h), 0);
    kvl::display_file(file, false);
    EXPECT_EQ(caller_.sent, "shared text\r\n");
    // Must come before the second open, which asks for the file exclusively and would clash with
    // this handle.
    pc::dos::close_file(h);

    ASSERT_EQ(pc::dos::open_file(file, pc::dos::kAccessReadWrite | pc::dos::kShareDenyAll, h), 0);
    caller_.sent.clear();
    kvl::display_file(file, false);
    // A file that cannot be opened is treated like a missing one: nothing is sent, not even a
    // message.
    EXPECT_EQ(caller_.sent, "");
    pc::dos::close_file(h);
}

TEST_F(DisplayFile, HostileFilesShowWithoutCrashOrHang) {
    // A fixed seed, so that each run shows the same noise.
    std::mt19937 rng(7);
    std::string noise(200'000, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    // A Ctrl-Z would end the file early and leave most of the noise untested.
    std::replace(noise.begin(), noise.end(), '\x1a', '\x1b');
    const std::string cases[] = {
        noise,
        std::string(5000, '\0'),
        "\x1b[" + std::string(3000, '1') + "\r\n\x1b[;;;;;;;;;;;;;;;;;;;;;;;H\x1b",
        std::string(200'000, '\x1b'),
    };
    set_screen_length(3);
    for (const std::string& bytes : cases) {
        caller_.sent.clear();
        // Pauses are on with a short screen, so plenty of answers are queued to keep a prompt from
        // waiting.
        caller_.typed.assign(100'000, 'y');
        kvl::display_file(write_file("hostile", bytes), true);
        // Without a Ctrl-Z, find() returns the largest possible value and the minimum is the
        // file's size. Prompts and a final line end may add to it, so this is a lower bound.
        EXPECT_GE(caller_.sent.size(), std::min(bytes.size(), bytes.find('\x1a')));
        EXPECT_EQ(pc::dos::open_file_count(), 0);
    }
    // No sequence in the files may leave the screen window moved from the top row.
    EXPECT_EQ(pc::crt::window_top(), 1);
}

TEST_F(DisplayFile, TenMegabytesWithoutALineEnd) {
    const std::string file = write_file("huge", std::string(10'000'000, 'x'));
    kvl::display_file(file, true);
    // The file plus one added line end. The exact size also shows that no prompt appeared although
    // pauses were on, since no line was ever completed.
    EXPECT_EQ(caller_.sent.size(), 10'000'002u);
    EXPECT_EQ(caller_.sent.substr(caller_.sent.size() - 3), "x\r\n");
}

}  // namespace
