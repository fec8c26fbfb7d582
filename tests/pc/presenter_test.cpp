// The sysop's terminal end to end in-process: ncurses draws on a pty whose
// other end is read into libvterm, as the sysop's terminal would show it.
#include "pc/presenter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "pc/cp437.h"
#include "pc/key_decoder.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/speaker.h"
#include "pc/terminal.h"
#include "pc/video.h"
#include "support/test_machine.h"

namespace {

using pc::presenter::Style;
using pc::presenter::style_of;

// Microseconds. The terminal's time stands still until a test moves it, so frame pacing, size
// checks and the ESC wait depend on the test and not on the speed of the host. Only
// FarScreen::settle() waits in real time.
std::int64_t g_now_us = 0;
std::int64_t fake_clock() {
    return g_now_us;
}

// The far end of the sysop's terminal: everything the presenter sends,
// drawn by libvterm.
class FarScreen {
  public:
    // set_size() runs before vt_ exists, so it sizes only the pty; vterm_new() gets the same size
    // itself. The reader thread starts last, once the descriptors it polls are open.
    FarScreen(int rows, int columns) {
        EXPECT_EQ(::openpty(&master_, &slave_, name_, nullptr, nullptr), 0);
        set_size(rows, columns);
        vt_ = vterm_new(rows, columns);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_enable_altscreen(screen_, 1);
        // Both callbacks run inside libvterm calls made by the test's thread, in the constructor
        // or in settle(), so the fields they change need no lock. They capture nothing, as C
        // function pointers require, and find the object through the last argument.
        callbacks_.bell = [](void* self) {
            ++static_cast<FarScreen*>(self)->bells;
            return 1;
        };
        callbacks_.settermprop = [](VTermProp prop, VTermValue* val, void* self) {
            auto* far = static_cast<FarScreen*>(self);
            if (prop == VTERM_PROP_CURSORVISIBLE) far->cursor_visible = val->boolean;
            if (prop == VTERM_PROP_CURSORSHAPE) far->cursor_shape = val->number;
            return 1;
        };
        // libvterm keeps the pointers to callbacks_ and to this object, so the table has to be a
        // member and must not be a local of the constructor.
        vterm_screen_set_callbacks(screen_, &callbacks_, this);
        vterm_screen_reset(screen_, 1);
        reader_ = std::thread([this] { read_loop(); });
    }
    // The reader must have ended before the descriptors close and before its std::thread is
    // destroyed, which would terminate the program if it were still joinable. After hang_up() it
    // is already joined and master_ is -1, so both steps are skipped.
    ~FarScreen() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        vterm_free(vt_);
        ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }

    std::string device() const { return name_; }

    // The terminal goes away, as when the sysop's connection drops.
    void hang_up() {
        // Joined before the close, so the reader cannot poll a closed descriptor or one whose
        // number has been reused. Closing the master is what hangs up the slave side that the
        // terminal has open.
        stop_ = true;
        reader_.join();
        ::close(master_);
        master_ = -1;
    }

    // The size set on the master is the one a program on the slave reads. The kernel signals only
    // the processes for which this pty is the controlling terminal, so a test that wants SIGWINCH
    // raises it itself.
    void set_size(int rows, int columns) {
        winsize ws{};
        ws.ws_row = static_cast<unsigned short>(rows);
        ws.ws_col = static_cast<unsigned short>(columns);
        ::ioctl(master_, TIOCSWINSZ, &ws);
        if (vt_) vterm_set_size(vt_, rows, columns);
    }

    // Needs the terminal open in raw mode: in line mode a key without a newline would not become
    // readable and the poll would wait its full second. A failed write ends only this helper, as
    // ASSERT returns from the function it stands in.
    void type(const std::string& bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // Let the bytes reach the slave side before the terminal polls it.
        pollfd p{slave_, POLLIN, 0};
        ::poll(&p, 1, 1000);
    }

    // Waits until the output has settled, feeds it to the screen and returns
    // how many bytes came.
    std::size_t settle() {
        // The count starts from what the reader has taken by now; bytes already waiting in
        // pending_ are drawn as well but are not part of the result.
        std::size_t before = total();
        auto quiet_since = std::chrono::steady_clock::now();
        std::size_t seen = before;
        // Output has settled once more than 80 ms pass without a new byte, and each arrival starts
        // that wait again: if the last byte is seen at 30 ms, the loop ends at the first check
        // after 110 ms. Output that never pauses is cut off at two seconds.
        auto deadline = quiet_since + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::size_t now = total();
            if (now != seen) {
                seen = now;
                quiet_since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - quiet_since >
                       std::chrono::milliseconds(80)) {
                break;
            }
        }
        std::string chunk;
        {
            // The lock is held just for the swap, so the reader can go on while libvterm draws.
            // Only the test's thread touches vt_ and screen_, which is why neither is guarded.
            std::lock_guard<std::mutex> lock(mutex_);
            chunk.swap(pending_);
        }
        vterm_input_write(vt_, chunk.data(), chunk.size());
        return seen - before;
    }

    // Shows the screen as of the last settle(); output that came later is not in it yet.
    VTermScreenCell cell(int row, int column) {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen_, VTermPos{row, column}, &c);
        return c;
    }
    // One byte for each column, so positions in the string are screen columns: a cell never
    // written (0) becomes a space and anything beyond ASCII a question mark. Use glyph() to tell
    // such characters apart.
    std::string row_text(int row, int columns) {
        std::string s;
        for (int x = 0; x < columns; ++x) {
            uint32_t ch = cell(row, x).chars[0];
            s += ch == 0 ? ' ' : (ch < 0x80 ? static_cast<char>(ch) : '?');
        }
        return s;
    }
    char32_t glyph(int row, int column) {
        std::uint32_t ch = cell(row, column).chars[0];
        return ch == 0 ? U' ' : static_cast<char32_t>(ch);
    }
    VTermPos cursor() {
        VTermPos p{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
        return p;
    }
    // Modes belong to the terminal and not to a descriptor, so this one shows what pc::terminal
    // changed through its own opening of the device.
    termios slave_modes() {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }

    // Changed by the callbacks while output is fed in, so these three are current only after
    // settle().
    int bells = 0;
    bool cursor_visible = true;
    int cursor_shape = 0;

  private:
    std::size_t total() {
        std::lock_guard<std::mutex> lock(mutex_);
        return total_;
    }
    // The 20 ms limit on the poll lets the loop notice stop_ when nothing arrives. Text and count
    // change under one lock, so total() never counts bytes that settle() could not yet find in
    // pending_.
    void read_loop() {
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            pending_.append(buf, static_cast<std::size_t>(n));
            total_ += static_cast<std::size_t>(n);
        }
    }

    // slave_ stays open for the object's whole life. With the last slave descriptor closed, reads
    // on the master would fail, so tests could not go on using the pty after
    // pc::terminal::close().
    int master_ = -1, slave_ = -1;
    char name_[128] = {};
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    VTermScreenCallbacks callbacks_{};
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string pending_;
    // Only grows, unlike pending_, which settle() empties; differences between two readings are
    // therefore valid across calls.
    std::size_t total_ = 0;
};

// The text is in the PC character set, one byte a cell. The cast keeps bytes from 0x80 up from
// turning negative where char is signed. Nothing wraps here: the caller keeps the text inside the
// row.
void put(int column, int row, const std::string& text, std::uint8_t attribute) {
    for (std::size_t i = 0; i < text.size(); ++i)
        pc::video::write_cell(column + static_cast<int>(i), row, static_cast<std::uint8_t>(text[i]),
                              attribute);
}

// -1 matches no palette number, so a colour given in another form than an index fails a comparison
// instead of passing by chance.
int colour_index(const VTermColor& c) {
    return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : -1;
}

// Gives each test a freshly booted machine and a clock at a fixed start. A FarScreen is a local of
// the test body and is gone before TearDown() runs, so a terminal still open is closed there after
// its far end has disappeared.
class PresenterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kvl::test::boot_machine();
        g_now_us = 1'000'000'000;
        pc::terminal::set_host_clock(fake_clock);
    }
    void TearDown() override {
        pc::terminal::close();
        pc::terminal::set_host_clock(nullptr);
    }
    // For tests that open several terminals in a loop. The old one is closed first because SetUp()
    // sets the clock back, and an open terminal would see time run backwards.
    void boot_machine_again() {
        pc::terminal::close();
        SetUp();
    }
    // Lets the machine pump the terminal once its input is due to be read.
    void pump() {
        // Time moves once, before the loop, so all 64 calls see the same moment and no further
        // wait can run out among them.
        g_now_us += pc::terminal::kInputCheckUs;
        for (int i = 0; i < 64; ++i) pc::service(false);
    }
    // Pumps the terminal the way the machine does, a frame later.
    void next_frame() {
        // One step of a whole frame's time makes a new frame due however recently the last was
        // drawn. The service calls then happen at that single moment, so they do not add more
        // frame times.
        g_now_us += pc::terminal::kFrameUs;
        pc::service(false);
        for (int i = 0; i < 64; ++i) pc::service(false);
    }
    // Compares the far screen with video memory over the part that fits.
    void expect_screen_matches(FarScreen& far, int rows, int columns) {
        // Call settle() first, and only while the view starts at PC row 0, column 0. A row is 80
        // cells of two bytes, character then attribute: column 5 of row 12 is at 2 * (12 * 80 + 5)
        // = 1930. Attribute 0x9C there means blink, foreground 12 (ANSI 9) and background 1 (ANSI
        // 4).
        const std::uint8_t* mem = pc::video::text_memory();
        int mismatches = 0;
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < columns; ++x) {
                std::uint8_t ch = mem[2 * (y * 80 + x)];
                std::uint8_t attr = mem[2 * (y * 80 + x) + 1];
                VTermScreenCell c = far.cell(y, x);
                std::uint32_t want = pc::cp437::to_unicode(ch);
                std::uint32_t got = c.chars[0] == 0 ? U' ' : c.chars[0];
                int fg = pc::presenter::ansi_colour(attr & 0x0F);
                int bg = pc::presenter::ansi_colour((attr >> 4) & 0x07);
                bool ok = got == want && colour_index(c.fg) == fg && colour_index(c.bg) == bg &&
                          bool(c.attrs.blink) == bool(attr & 0x80);
                // Details are printed for the first five bad cells, while the count goes on for
                // the total checked at the end.
                if (!ok && ++mismatches <= 5) {
                    ADD_FAILURE() << "cell " << x << "," << y << ": char " << got << " want "
                                  << want << ", fg " << colour_index(c.fg) << " want " << fg
                                  << ", bg " << colour_index(c.bg) << " want " << bg << ", blink "
                                  << c.attrs.blink;
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
};

TEST(PresenterStyleTest, AttributesGiveColoursAndTheMonoLook) {
    struct Case {
        std::uint8_t attribute;
        bool mono;
        Style style;
    };
    // Style lists foreground, background, blink and underline, in PC colour numbers. In colour,
    // 0x9C splits into blink (0x80), background 1 and foreground 12. In mono, 0x01 and 0x09
    // underline, 0x08 brightens 7 to 15, 0x70 reverses, 0x88 stays black on black with its blink,
    // and the blue background of 0x1E is dropped.
    const Case cases[] = {
        {0x07, false, {7, 0, false, false}}, {0x1F, false, {15, 1, false, false}},
        {0x9C, false, {12, 1, true, false}}, {0x71, false, {1, 7, false, false}},
        {0xF0, false, {0, 7, true, false}},  {0x07, true, {7, 0, false, false}},
        {0x0F, true, {15, 0, false, false}}, {0x01, true, {7, 0, false, true}},
        {0x09, true, {15, 0, false, true}},  {0x70, true, {0, 7, false, false}},
        {0x00, true, {0, 0, false, false}},  {0x88, true, {0, 0, true, false}},
        {0x87, true, {7, 0, true, false}},   {0x1E, true, {15, 0, false, false}},
    };
    for (const Case& c : cases) {
        Style s = style_of(c.attribute, c.mono);
        EXPECT_EQ(s.foreground, c.style.foreground) << int(c.attribute) << " mono " << c.mono;
        EXPECT_EQ(s.background, c.style.background) << int(c.attribute) << " mono " << c.mono;
        EXPECT_EQ(s.blink, c.style.blink) << int(c.attribute) << " mono " << c.mono;
        EXPECT_EQ(s.underline, c.style.underline) << int(c.attribute) << " mono " << c.mono;
    }
    // PC order blue, green, cyan, red, magenta, brown, grey against ANSI's.
    const int ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    // The two orders differ by swapping the red and blue bits, while the bright bit stays: 1
    // becomes 4, and 12 (8 + 4) becomes 9 (8 + 1).
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ(pc::presenter::ansi_colour(static_cast<std::uint8_t>(c)), ansi[c]);
}

TEST(PresenterStyleTest, GlyphsOfThePcCharacterSet) {
    const std::pair<std::uint8_t, char32_t> glyphs[] = {
        {0x00, U' '},      {0x01, U'\u263A'}, {0x1B, U'\u2190'}, {0x41, U'A'},
        {0x7F, U'\u2302'}, {0x82, U'\u00E9'}, {0xB3, U'\u2502'}, {0xC9, U'\u2554'},
        {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
    };
    for (auto [byte, glyph] : glyphs) EXPECT_EQ(pc::cp437::to_unicode(byte), glyph) << int(byte);
    // Every glyph of 128-255 types back as its byte.
    for (int b = 0x80; b <= 0xFF; ++b) {
        // The way back can work only if no two bytes of the upper half share a glyph. The ASSERT
        // also guards the dereference after it.
        auto back = pc::cp437::from_unicode(pc::cp437::to_unicode(static_cast<std::uint8_t>(b)));
        ASSERT_TRUE(back.has_value()) << b;
        EXPECT_EQ(*back, b);
    }
    // The two directions are not mirror images: byte 0x01 is shown as this face, yet the face
    // gives no byte back. The euro sign below has no place in the set at all.
    EXPECT_FALSE(pc::cp437::from_unicode(U'\u263A').has_value())
        << "control pictures are not typed";
    EXPECT_FALSE(pc::cp437::from_unicode(U'\u20AC').has_value());
}

TEST_F(PresenterTest, DrawsVideoMemoryInGlyphsAndColours) {
    FarScreen far(25, 80);
    ASSERT_TRUE(pc::terminal::open(far.device(), "xterm-256color"));
    // A hex escape takes in every hex digit that follows it, so a letter from a to f directly
    // after one would change the byte. The spaces here end the escapes.
    put(0, 0, "\xC9\xCD Help \xCD\xBB \x01\x02 caf\x82 \xB0\xB1\xB2\xDB", 0x1F);
    // Every attribute once, 32 to a row in every second column, on rows 2 to 9: attribute 37 goes
    // to column 10 of row 3 with the letter L.
    for (int a = 0; a < 256; ++a)
        pc::video::write_cell((a % 32) * 2, 2 + a / 32, 'A' + a % 26, static_cast<std::uint8_t>(a));
    put(0, 24, "last row", 0x4E);
    // Writing the bottom right cell can make a terminal wrap and scroll; the comparison would then
    // find the rows shifted up.
    pc::video::write_cell(79, 24, 0xDB, 0x0A);  // the corner cell too
    pc::video::set_cursor(5, 12);
    next_frame();
    far.settle();
    expect_screen_matches(far, 25, 80);
    EXPECT_EQ(far.cursor().row, 12);
    EXPECT_EQ(far.cursor().col, 5);
    EXPECT_TRUE(far.cursor_visible);
    EXPECT_EQ(far.cursor_shape, VTERM_PROP_CURSORSHAPE_UNDERLINE) << "scan lines 6-7";

    // Direct writes, a scroll and a hidden cursor: the next frame follows.
    std::uint8_t* mem = pc::video::text_memory();
    // Stored without write_cell(), as a door that writes to video memory does, so the change has
    // to be found in the memory itself.
    mem[2 * (20 * 80 + 10)] = 'Z';
    mem[2 * (20 * 80 + 10) + 1] = 0x2F;
    pc::video::scroll_up(1, 2, 0, 10, 79, 0x07);
    pc::poke8(pc::bda::kSegment, pc::bda::kCursorShape + 1, 0x20);
    next_frame();
    far.settle();
    expect_screen_matches(far, 25, 80);
    EXPECT_FALSE(far.cursor_visible);

    pc::poke8(pc::bda::kSegment, pc::bda::kCursorShape + 1, 0x00);  // block: lines 0-7
    next_frame();
    far.settle();
    EXPECT_TRUE(far.cursor_visible);
    EXPECT_EQ(far.cursor_shape, VTERM_PROP_CURSORSHAPE_BLOCK);
}

TEST_F(PresenterTest, IdleScreenSendsNothingAndBusyOneIsPaced) {
    FarScreen far(25, 80);
    ASSERT_TRUE(pc::terminal::open(far.device(), "xterm-256color"));
    // Takes in what opening the terminal sends, so that the zero below speaks for the frames
    // alone.
    far.settle();
    next_frame();
    next_frame();
    EXPECT_EQ(far.settle(), 0u) << "an unchanged screen is not sent again";

    // Within a frame a change waits; the machine is told when to come back.
    pc::video::write_cell(0, 0, 'X', 0x07);
    next_frame();
    far.settle();
    pc::video::write_cell(1, 0, 'Y', 0x07);
    // A frame was drawn at the present moment, so 1000 microseconds later the next is not due and
    // even idle() must hold the change back. Adding kFrameUs afterwards passes the due time, and
    // service() alone then sends it.
    g_now_us += 1000;
    pc::idle();  // flush: too soon after the last frame
    EXPECT_EQ(far.settle(), 0u);
    EXPECT_EQ(far.glyph(0, 1), U' ');
    g_now_us += pc::terminal::kFrameUs;
    for (int i = 0; i < 64; ++i) pc::service(false);
    far.settle();
    EXPECT_EQ(far.glyph(0, 1), U'Y');
}

TEST_F(PresenterTest, TypedKeyShowsWithinAFrameEvenWhenKeysFlood) {
    FarScreen far(25, 80);
    ASSERT_TRUE(pc::terminal::open(far.device(), "xterm-256color"));
    put(0, 1, "prompt", 0x07);
    next_frame();  // a frame has just been drawn
    far.settle();
    std::int64_t drawn_at = g_now_us;
    std::uint64_t frames = pc::terminal::frames_drawn();
    // A key every millisecond for a frame's time, each echoed by the door.
    std::string typed;
    // The clock moves only in pump(), by kInputCheckUs a round, so that constant decides how many
    // keys are typed before the frame's time is over.
    while (g_now_us - drawn_at < pc::terminal::kFrameUs) {
        far.type("k");
        pump();
        while (pc::keyboard::pending()) {
            // The low byte of a key word is its character, the high byte its scan code. The key is
            // counted before it is drawn, hence the minus one: the third key goes to column 2.
            typed += static_cast<char>(pc::keyboard::read() & 0xFF);
            pc::video::write_cell(static_cast<int>(typed.size()) - 1, 0, 'k', 0x07);
        }
        pc::idle();  // the door waits for the next key
    }
    // One is allowed because the last round's pump() can bring the clock to the moment the next
    // frame is due.
    EXPECT_LE(pc::terminal::frames_drawn() - frames, 1u) << "at most one frame in a frame's time";
    g_now_us += pc::terminal::kFrameUs;  // the machine sleeps until the frame is due
    pc::idle();
    far.settle();
    // Without a key the column below would be -1.
    ASSERT_FALSE(typed.empty());
    EXPECT_EQ(far.glyph(0, static_cast<int>(typed.size()) - 1), U'k') << "the last echo is shown";
}

TEST_F(PresenterTest, KeysFromTheTerminalReachTheBiosKeyboard) {
    FarScreen far(25, 80);
    ASSERT_TRUE(pc::terminal::open(far.device(), "xterm-256color"));
    // Five keys as a terminal sends them: Shift+Up, a, Alt+H (ESC before the letter), F10 and an e
    // with acute accent in UTF-8.
    far.type(
        "\x1b[1;2A"
        "a\x1bh\x1b[21~\xc3\xa9");
    pump();
    // Scan code in the high byte, character in the low one: 0x1E61 is scan code 0x1E with 'a'
    // (0x61). Keys without a character have 0 below, and the accented letter has its PC byte 0x82
    // with no scan code.
    const std::pair<std::uint16_t, std::uint8_t> want[] = {{0x4800, pc::keyboard::kLeftShift},
                                                           {0x1E61, 0},
                                                           {0x2300, pc::keyboard::kAlt},
                                                           {0x4400, 0},
                                                           {0x0082, 0}};
    for (auto [word, shift] : want) {
        ASSERT_TRUE(pc::keyboard::pending());
        EXPECT_EQ(pc::keyboard::read(), word);
        // A terminal reports no key releases, so the flags have to follow the key just read. All
        // five keys were queued by one pump(), yet Shift must show for the first and be gone for
        // the second.
        EXPECT_EQ(pc::keyboard::shift_flags(), shift) << "while key " << word << " is handled";
    }
    EXPECT_FALSE(pc::keyboard::pending());

    // ESC alone becomes a key only after its wait, which the machine is told about.
    far.type("\x1b");
    // The byte could still be the start of a sequence like those above, so this pump() must not
    // yield a key. The next one comes after the full wait with nothing more typed.
    pump();
    EXPECT_FALSE(pc::keyboard::pending());
    g_now_us += pc::KeyDecoder::kEscapeWaitUs;
    pump();
    ASSERT_TRUE(pc::keyboard::pending());
    EXPECT_EQ(pc::keyboard::read(), 0x011B);
}

TEST_F(PresenterTest, FollowsResizesAndShowsThePartThatFits) {
    FarScreen far(25, 80);
    ASSERT_TRUE(pc::terminal::open(far.device(), "xterm-256color"));
    // Each row has its own letter, and neighbouring rows differ in colour, so a view that is off
    // by one row cannot pass the comparison.
    for (int y = 0; y < 25; ++y)
        put(0, y, "row " + std::to_string(y) + std::string(70, static_cast<char>('a' + y)),
            static_cast<std::uint8_t>(0x10 + y % 7));
    next_frame();
    far.settle();

    // The controlling terminal signals a resize: acted on at the next pump.
    // Too small: the part with the cursor (home) above a note of the size needed.
    far.set_size(10, 40);
    ::raise(SIGWINCH);
    next_frame();
    far.settle();
    expect_screen_matches(far, 9, 40);
    // The fixed part of the note is 39 characters long, one less than the terminal is wide.
    EXPECT_EQ(far.row_text(9, 39), "helpdoor needs 80x25; this terminal is ");

    // Larger than the mode: the PC screen at the top left, blank beyond.
    far.set_size(30, 100);
    // No signal this time: the new size is found by the regular check, which is due once
    // kSizeCheckUs has passed.
    g_now_us += pc::terminal::kSizeCheckUs;
    next_frame();
    far.settle();
    expect_screen_matches(far, 25, 80);
    EXPECT_EQ(far.row_text(27, 100), std::string(100, ' '));
    EXPECT_EQ(far.glyph(3, 90), U' ');

    // 50 lines on a 30-line terminal: the top 29 rows, then the note.
    pc::video::load_8x8_font();
    // Rows 0 to 28 fit above the note. Row 28 is the last one shown and row 29 the first one
    // hidden, its place taken by the note.
    put(0, 28, "row 28 of 50", 0x1E);
    put(0, 29, "row 29 of 50", 0x1E);
    next_frame();
    far.settle();
    expect_screen_matches(far, 29, 80);
    EXPECT_EQ(far.row_text(29, 20), "helpdoor needs 80x50");
}

// The common 80x24 terminal: the rows around the cursor, so the door's
// prompt stays in view, and the view follows the cursor both ways.
TEST_F(PresenterTest, TooSmallATerminalShowsThePartThatHoldsTheCursor) {
    FarScreen far(24, 80);
    ASSERT_TRUE(pc::terminal::open(far.device(), "xterm-256color"));
    for (int y = 0; y < 25; ++y) put(0, y, "row " + std::to_string(y), 0x07);
    struct Step {
        int column, row;    // the PC cursor
        int first_row;      // PC row on the far screen's top row
        int first_column;   // PC column at its left edge
        int rows, columns;  // far screen size
    };
    // The note takes the bottom line, so 24 lines show 23 PC rows. Cursor row 23 needs 23 - 22 = 1
    // as first row, row 24 needs 2, and column 70 in 40 columns needs 70 - 39 = 31. The steps
    // share one open terminal and each starts from the view the last one left, so their order
    // matters.
    const Step steps[] = {
        {40, 23, 1, 0, 24, 80},   // the prompt row: rows 1..23 shown
        {0, 0, 0, 0, 24, 80},     // back to the top
        {5, 10, 0, 0, 24, 80},    // inside the view: it stays
        {70, 24, 2, 31, 24, 40},  // narrower: the columns follow too
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.row * 100 + s.column);
        far.set_size(s.rows, s.columns);
        pc::video::set_cursor(s.column, s.row);
        g_now_us += pc::terminal::kSizeCheckUs;
        next_frame();
        far.settle();
        // The row's label starts at PC column 0; once the view begins at column 31 it lies off the
        // left edge and blanks are expected.
        std::string want = "row " + std::to_string(s.first_row);
        EXPECT_EQ(far.row_text(0, s.columns).substr(0, want.size()),
                  s.first_column == 0 ? want : std::string(want.size(), ' '));
        EXPECT_EQ(far.cursor().row, s.row - s.first_row);
        EXPECT_EQ(far.cursor().col, s.column - s.first_column);
        EXPECT_EQ(far.row_text(s.rows - 1, 14), "helpdoor needs");
    }
    // The door ends: the note goes, the door's screen stays.
    pc::video::set_cursor(0, 10);
    pc::terminal::close();
    far.settle();
    EXPECT_EQ(far.row_text(23, 14), std::string(14, ' '));
}

TEST_F(PresenterTest, CloseLeavesTheLastScreenAndNormalModes) {
    FarScreen far(25, 80);
    // Has to be read before open() switches the modes, as it is what close() must restore.
    termios before = far.slave_modes();
    ASSERT_TRUE(pc::terminal::open(far.device(), "xterm-256color"));
    EXPECT_FALSE(far.slave_modes().c_lflag & ICANON) << "raw while open";
    EXPECT_FALSE(far.slave_modes().c_lflag & ECHO);
    put(0, 0, "status bar", 0x1F);
    put(0, 5, "Goodbye!", 0x0E);
    pc::video::set_cursor(8, 5);
    // No frame is pumped after the text is put, so close() has to draw it itself.
    pc::terminal::close();  // the last change is drawn without waiting for a frame
    far.settle();
    EXPECT_FALSE(pc::terminal::is_open());
    EXPECT_EQ(far.row_text(0, 10), "status bar");
    EXPECT_EQ(far.row_text(5, 8), "Goodbye!");
    EXPECT_EQ(far.cursor().row, 6) << "the prompt goes below the door's last words";
    EXPECT_EQ(far.cursor().col, 0);
    termios after = far.slave_modes();
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), before.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_EQ(after.c_iflag & (ICRNL | IXON), before.c_iflag & (ICRNL | IXON));
    EXPECT_EQ(after.c_oflag & OPOST, before.c_oflag & OPOST);
    pc::terminal::close();  // again: nothing happens
}

TEST_F(PresenterTest, ThePromptAfterCloseKeepsTheWholeScreenWherePossible) {
    struct Case {
        int column, row;
        bool last_row_text;
        int prompt_row;  // on the far screen
        bool top_row_kept;
    };
    // With the cursor at column 0 of an empty row the prompt can stay there. "Bye!" on row 24
    // forces it to the next line; there is none, so everything moves up by one and the top row is
    // lost.
    const Case cases[] = {
        {0, 24, false, 24, true},  // an empty last row takes the prompt
        {0, 12, false, 12, true},
        {5, 24, true, 24, false},  // text on the last row: the screen scrolls, as on a PC
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row * 100 + c.column);
        boot_machine_again();
        FarScreen far(25, 80);
        ASSERT_TRUE(pc::terminal::open(far.device(), "xterm-256color"));
        put(0, 0, "top row", 0x1F);
        if (c.last_row_text) put(0, 24, "Bye!", 0x07);
        pc::video::set_cursor(c.column, c.row);
        pc::terminal::close();
        far.settle();
        EXPECT_EQ(far.cursor().row, c.prompt_row);
        // Compares two truth values, so the test also fails if the top row stays where a scroll is
        // expected.
        EXPECT_EQ(far.row_text(0, 7) == "top row", c.top_row_kept);
    }
}

TEST_F(PresenterTest, ToneRingsTheBell) {
    FarScreen far(25, 80);
    ASSERT_TRUE(pc::terminal::open(far.device(), "xterm-256color"));
    far.settle();
    // The tone is over before service() runs, so the bell cannot depend on the speaker still
    // sounding when the terminal is pumped.
    pc::speaker::sound(400);
    pc::speaker::no_sound();
    for (int i = 0; i < 64; ++i) pc::service(false);
    far.settle();
    EXPECT_EQ(far.bells, 1);
    ASSERT_FALSE(pc::speaker::log().empty());
    EXPECT_EQ(pc::speaker::log().front().hz, 400u);
}

TEST_F(PresenterTest, NoTerminalMeansHeadless) {
    // An array and not a pointer to a literal, because mkstemp() writes the chosen name into it.
    char file[] = "/tmp/presenter-test-XXXXXX";
    int fd = ::mkstemp(file);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(pc::terminal::open(file, "xterm-256color")) << "a plain file is no terminal";
    ::close(fd);
    ::unlink(file);
    EXPECT_FALSE(pc::terminal::open("/nonexistent/tty", "xterm-256color"));
    EXPECT_EQ(pc::terminal::open_console("none"), pc::terminal::ConsoleState::none);
    // The pty is a real terminal here, so the two refusals that follow come from the terminal type
    // alone.
    FarScreen far(25, 80);
    EXPECT_FALSE(pc::terminal::open(far.device(), "dumb"));
    EXPECT_FALSE(pc::terminal::open(far.device(), "no-such-terminal-type"));
    EXPECT_FALSE(pc::terminal::is_open());
}

TEST_F(PresenterTest, FewerColoursAreMappedSensibly) {
    // Yellow on blue, light grey on black, black on light grey, bright white on red.
    struct Cell {
        int column;
        std::uint8_t attribute;
    };
    // The low digit is the foreground and the high one the background: 0x1E is 14 on 1. Two of
    // these are bright and three have a background other than black, so each fallback is seen both
    // used and unused.
    const Cell cells[] = {{0, 0x1E}, {1, 0x07}, {2, 0x70}, {3, 0x4F}};
    for (const char* type : {"xterm", "vt100"}) {
        SCOPED_TRACE(type);
        boot_machine_again();
        FarScreen far(25, 80);
        ASSERT_TRUE(pc::terminal::open(far.device(), type));
        for (const Cell& c : cells) pc::video::write_cell(c.column, 0, 'x', c.attribute);
        next_frame();
        far.settle();
        for (const Cell& c : cells) {
            VTermScreenCell v = far.cell(0, c.column);
            bool bright = c.attribute & 0x08;
            EXPECT_EQ(bool(v.attrs.bold), bright) << "bright shown as bold, cell " << c.column;
            if (std::string(type) == "xterm") {
                // Light grey and black may arrive as the terminal's default colours, which have no
                // palette number of their own to compare; they count as 7 and 0.
                int fg = VTERM_COLOR_IS_DEFAULT_FG(&v.fg) ? 7 : colour_index(v.fg);
                int bg = VTERM_COLOR_IS_DEFAULT_BG(&v.bg) ? 0 : colour_index(v.bg);
                EXPECT_EQ(fg, pc::presenter::ansi_colour(c.attribute & 0x07)) << c.column;
                EXPECT_EQ(bg, pc::presenter::ansi_colour((c.attribute >> 4) & 0x07)) << c.column;
            } else {
                // Without colours, a background other than black can only be shown as reverse:
                // expected for 0x1E, 0x70 and 0x4F, not for 0x07.
                EXPECT_EQ(bool(v.attrs.reverse), (c.attribute & 0x70) != 0) << c.column;
            }
        }
        pc::terminal::close();
    }
}

TEST_F(PresenterTest, MonoModeShowsTheMonoLook) {
    kvl::test::MachineOptions options;
    options.adapter = pc::video::Adapter::mono;
    // Replaces the machine that SetUp() booted, before the terminal is opened on it.
    kvl::test::boot_machine(options);
    FarScreen far(25, 80);
    ASSERT_TRUE(pc::terminal::open(far.device(), "xterm-256color"));
    pc::video::write_cell(0, 0, 'u', 0x01);  // underline
    pc::video::write_cell(1, 0, 'r', 0x70);  // reverse
    pc::video::write_cell(2, 0, 'b', 0x0F);  // bright
    pc::video::write_cell(3, 0, 'g', 0x1E);  // colours mean nothing here: bright
    next_frame();
    far.settle();
    EXPECT_TRUE(far.cell(0, 0).attrs.underline);
    // Reverse is expected as black on light grey in the colours themselves, not as the terminal's
    // reverse attribute.
    EXPECT_EQ(colour_index(far.cell(0, 1).fg), 0);
    EXPECT_EQ(colour_index(far.cell(0, 1).bg), 7);
    EXPECT_EQ(colour_index(far.cell(0, 2).fg), 15);
    EXPECT_EQ(colour_index(far.cell(0, 3).fg), 15);
    EXPECT_EQ(colour_index(far.cell(0, 3).bg), 0);
    // The low three bits of 0x1E are 6; only 1 there means underline.
    EXPECT_FALSE(far.cell(0, 3).attrs.underline);
}

TEST_F(PresenterTest, ATerminalThatGoesAwayLeavesTheDoorRunning) {
    FarScreen far(25, 80);
    ASSERT_TRUE(pc::terminal::open(far.device(), "xterm-256color"));
    far.hang_up();
    // The text changes in each round, so every frame has something to send to the terminal that is
    // gone.
    for (int i = 0; i < 10; ++i) {
        put(0, 0, "still drawing " + std::to_string(i), 0x07);
        next_frame();
        pc::idle();
    }
    EXPECT_FALSE(pc::keyboard::pending()) << "no keys from a terminal that is gone";
    // Losing the far end does not close the terminal; it counts as open until close() is called,
    // which must still work.
    EXPECT_TRUE(pc::terminal::is_open());
    pc::terminal::close();
    EXPECT_FALSE(pc::terminal::is_open());
}

}  // namespace
