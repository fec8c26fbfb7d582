#define NCURSES_WIDECHAR 1
#include "pc/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "pc/clock.h"
#include "pc/key_decoder.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/presenter.h"
#include "pc/speaker.h"
#include "pc/video.h"

// Last: its macros would rename ordinary words (timeout) in the headers above.
#include <ncursesw/curses.h>
#undef timeout

namespace pc::terminal {

namespace {

bool described(const std::string& type, int fd);  // below, with term.h

constexpr std::size_t kReadChunk = 256;
constexpr int kMaxReadsPerPump = 16;  // a flood of input still lets the door run

volatile sig_atomic_t g_resized = 0;
void on_winch(int) {
    g_resized = 1;
}

HostClock g_clock = nullptr;
std::int64_t now() {
    return g_clock ? g_clock() : clock::host_monotonic_us();
}

class Console : public HostDevice {
  public:
    bool pump() override;
    void poll_fds(std::vector<pollfd>& fds) override;
    void flush() override;
    long long next_deadline_us() override;
};
Console g_console;

struct State {
    bool open = false;
    int fd = -1;
    FILE* out = nullptr;
    FILE* in = nullptr;
    SCREEN* screen = nullptr;
    bool lost = false;         // the terminal went away: nothing more to read or draw
    bool went_away = false;    // lost, and not yet told
    bool controlling = false;  // opened as /dev/tty
    bool bell = false;
    std::int64_t last_draw_us = 0;
    std::int64_t last_size_check_us = 0;
    std::int64_t last_input_check_us = 0;
    bool slept = false;  // the machine waited on the terminal since the last pump
    std::uint64_t frames = 0;
    int cursor_style = -1;  // last DECSCUSR style sent, -1 none
    KeyDecoder decoder;
    struct sigaction old_winch {};
};
State st;

void on_bell() {
    st.bell = true;
}

bool valid_string(const char* s) {
    return s != nullptr && s != reinterpret_cast<const char*>(-1) && *s != '\0';
}

// Wide glyphs need a UTF-8 character type; keep the host's if it is one.
void use_utf8_locale() {
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "");
}

// A PC screen stays where it is when the program ends: draw on the normal
// screen, not the alternate one. ncurses has queued the switch already, so
// it is sent and undone at once, and both strings are emptied for endwin.
void stay_on_normal_screen() {
    char* enter = tigetstr("smcup");
    char* leave = tigetstr("rmcup");
    if (!valid_string(leave)) return;
    std::string undo = leave;
    leave[0] = '\0';
    if (valid_string(enter)) enter[0] = '\0';
    refresh();
    // Back on the normal screen, leave it as ncurses believes it to be:
    // blank, cursor home.
    if (char* clear = tigetstr("clear"); valid_string(clear)) undo += clear;
    ssize_t rc = ::write(st.fd, undo.data(), undo.size());
    (void)rc;
}

presenter::Capabilities capabilities() {
    presenter::Capabilities caps;
    if (has_colors()) {
        caps.colours = std::max(tigetnum("colors"), 0);
        caps.pairs = std::max(tigetnum("pairs"), 0);
    }
    caps.blink = valid_string(tigetstr("blink"));
    return caps;
}

void check_size(std::int64_t t) {
    st.last_size_check_us = t;
    winsize ws{};
    if (::ioctl(st.fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return;
    if (ws.ws_row != LINES || ws.ws_col != COLS) presenter::resize(ws.ws_row, ws.ws_col);
}

// Cursor styles of DECSCUSR: a PC cursor blinks.
constexpr int kBlinkingBlock = 1;
constexpr int kBlinkingUnderline = 3;

// The cursor's scan lines as the terminal's cursor style, where it has one.
void show_cursor_shape() {
    char* style = tigetstr("Ss");
    if (!valid_string(style)) return;
    int start = video::cursor_start() & 0x1F;
    int end = video::cursor_end() & 0x1F;
    int wanted = (start <= end && end - start <= 2) ? kBlinkingUnderline : kBlinkingBlock;
    if (wanted == st.cursor_style) return;
    st.cursor_style = wanted;
    std::string text = tiparm(style, wanted);
    ssize_t rc = ::write(st.fd, text.data(), text.size());
    (void)rc;
}

void draw(std::int64_t t) {
    presenter::draw();
    show_cursor_shape();
    ++st.frames;
    st.last_draw_us = t;
}

void lose_terminal() {
    if (!st.lost) {
        st.went_away = true;
        request_service_hook();
    }
    st.lost = true;
    presenter::stop();
}

// Keys beyond the BIOS buffer wait in the key queue (a paste, a burst from a
// multiplexer); past this many the terminal keeps the rest.
constexpr std::size_t kMaxQueuedKeys = 256;

bool read_input(std::int64_t t) {
    bool any = false;
    for (int i = 0; i < kMaxReadsPerPump && !st.lost && keyboard::scripted() < kMaxQueuedKeys;
         ++i) {
        pollfd p{st.fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) break;
        if (!(p.revents & POLLIN)) {
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) lose_terminal();
            break;
        }
        unsigned char buf[kReadChunk];
        ssize_t n = ::read(st.fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) break;
        if (n <= 0) {
            lose_terminal();
            break;
        }
        for (ssize_t k = 0; k < n; ++k) st.decoder.feed(buf[k], t);
    }
    st.decoder.timeout(t);
    for (const keyboard::Key& key : st.decoder.take()) {
        keyboard::script(key);
        any = true;
    }
    return any;
}

void ring_pending_bell() {
    if (!st.bell) return;
    st.bell = false;
    if (!st.lost) presenter::ring_bell();
}

// However fast the door writes or keys come in, frames are paced; an echo
// waits at most one frame.
bool frame_due(std::int64_t t) {
    return t - st.last_draw_us >= kFrameUs;
}

bool blank_row(int row) {
    const std::uint8_t* mem = video::text_memory() + row * video::kColumns * 2;
    for (int x = 0; x < video::kColumns; ++x) {
        std::uint8_t c = mem[2 * x];
        if (c != ' ' && c != 0 && c != 0xFF) return false;
    }
    return true;
}

// The terminal row for the shell's prompt once the door is gone.
int prompt_row() {
    int row = std::clamp(video::cursor_row(), 0, std::max(video::rows() - 1, 0));
    if (video::cursor_column() != 0 || !blank_row(row)) ++row;
    return std::clamp(presenter::terminal_row(row), 0, std::max(LINES, 1));
}

void close_at_exit() {
    close();
}

bool Console::pump() {
    if (!st.open) return false;
    std::int64_t t = now();
    if (!st.lost && (g_resized || t - st.last_size_check_us >= kSizeCheckUs)) {
        g_resized = 0;
        check_size(t);
    }
    bool keys = false;
    if (st.slept || t - st.last_input_check_us >= kInputCheckUs) {
        st.slept = false;
        st.last_input_check_us = t;
        keys = read_input(t);
    }
    ring_pending_bell();
    if (!st.lost && frame_due(t) && presenter::changed()) draw(t);
    return keys;
}

void Console::poll_fds(std::vector<pollfd>& fds) {
    if (!st.open || st.lost) return;
    if (keyboard::scripted() < kMaxQueuedKeys) fds.push_back({st.fd, POLLIN, 0});
    st.slept = true;
}

void Console::flush() {
    if (!st.open || st.lost) return;
    std::int64_t t = now();
    ring_pending_bell();
    if (frame_due(t) && presenter::changed()) draw(t);
}

long long Console::next_deadline_us() {
    if (!st.open || st.lost) return -1;
    std::int64_t t = now();
    long long best = -1;
    std::int64_t key_due = st.decoder.deadline_us();
    if (key_due >= 0) best = std::max<std::int64_t>(key_due - t, 0);
    if (presenter::changed()) {
        long long frame = std::max<std::int64_t>(st.last_draw_us + kFrameUs - t, 0);
        if (best < 0 || frame < best) best = frame;
    }
    return best;
}

void release() {
    if (st.screen) delscreen(st.screen);
    if (st.out) std::fclose(st.out);
    if (st.in) std::fclose(st.in);
    if (!st.out && st.fd >= 0) ::close(st.fd);
    sigaction(SIGWINCH, &st.old_winch, nullptr);
    st = State{};
}

}  // namespace

namespace {

enum class Outcome { opened, no_terminal, cannot_drive };

Outcome open_terminal(const std::string& device, const std::string& term_type);

}  // namespace

bool open(const std::string& device, const std::string& term_type) {
    return open_terminal(device, term_type) == Outcome::opened;
}

ConsoleState open_console(const std::string& setting, std::string* why) {
    if (setting == "none") return ConsoleState::none;
    std::string device = setting == "tty" ? "" : setting;
    switch (open_terminal(device, "")) {
        case Outcome::opened:
            return ConsoleState::open;
        case Outcome::no_terminal:
            return ConsoleState::none;
        case Outcome::cannot_drive:
            break;
    }
    const char* term = std::getenv("TERM");
    if (why)
        *why = std::string("helpdoor: cannot draw the console on TERM='") + (term ? term : "") +
               "'; set TERM or KVL_CONSOLE=none";
    return ConsoleState::cannot_drive;
}

namespace {

Outcome open_terminal(const std::string& device, const std::string& term_type) {
    if (st.open) {
        attach(&g_console);  // again, after a machine reset
        speaker::set_bell_hook(on_bell);
        return Outcome::opened;
    }
    const char* path = device.empty() ? "/dev/tty" : device.c_str();
    st.fd = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (st.fd < 0) return Outcome::no_terminal;
    if (!::isatty(st.fd)) {
        ::close(st.fd);
        st.fd = -1;
        return Outcome::no_terminal;
    }
    std::string type = term_type;
    if (type.empty() && std::getenv("TERM")) type = std::getenv("TERM");
    // A type without a description is refused before ncurses sees it (its
    // failed start would leave memory behind).
    if (type.empty() || type == "dumb" || !described(type, st.fd)) {
        ::close(st.fd);
        st.fd = -1;
        return Outcome::cannot_drive;
    }
    use_utf8_locale();
    // Installed before ncurses starts, so it keeps its hands off the signal.
    struct sigaction sa {};
    sa.sa_handler = on_winch;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, &st.old_winch);
    int in_fd = ::dup(st.fd);
    st.out = ::fdopen(st.fd, "w");
    st.in = in_fd >= 0 ? ::fdopen(in_fd, "r") : nullptr;
    if (!st.out || !st.in) {
        if (!st.in && in_fd >= 0) ::close(in_fd);
        release();
        return Outcome::no_terminal;
    }
    st.screen = newterm(type.c_str(), st.out, st.in);
    if (!st.screen) {
        release();
        return Outcome::cannot_drive;
    }
    set_term(st.screen);
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, FALSE);
    stay_on_normal_screen();
    presenter::start(capabilities());
    std::int64_t t = now();
    check_size(t);
    speaker::set_bell_hook(on_bell);
    attach(&g_console);
    static bool exit_hook = false;
    if (!exit_hook) {
        exit_hook = true;
        std::atexit(close_at_exit);
    }
    st.open = true;
    st.controlling = device.empty();
    draw(t);
    // The next frame is due at once: the door's first screen should not wait
    // behind this blank one.
    st.last_draw_us = t - kFrameUs;
    return Outcome::opened;
}

}  // namespace

void close() {
    if (!st.open) return;
    detach(&g_console);
    speaker::set_bell_hook(nullptr);
    if (!st.lost) {
        ring_pending_bell();
        presenter::set_note("");
        presenter::draw();
        presenter::clear_note_row();
        int row = prompt_row();
        presenter::stop();
        endwin();
        // The prompt that follows goes where a DOS prompt would: on the
        // cursor's row when that is empty, else below it, scrolling at the bottom.
        std::string to_prompt;
        if (char* reset = tigetstr("Se"); st.cursor_style >= 0 && valid_string(reset))
            to_prompt = reset;
        char* cup = tigetstr("cup");
        if (valid_string(cup)) to_prompt += tiparm(cup, std::min(row, LINES - 1), 0);
        if (row >= LINES || !valid_string(cup)) to_prompt += "\r\n";
        ssize_t rc = ::write(st.fd, to_prompt.data(), to_prompt.size());
        (void)rc;
    } else {
        presenter::stop();
    }
    release();
}

bool is_open() {
    return st.open;
}

bool went_away() {
    bool gone = st.went_away;
    st.went_away = false;
    return gone;
}

bool hung_up() {
    if (!st.open || st.lost) return st.open;
    pollfd p{st.fd, 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

bool is_controlling() {
    if (!st.open || st.lost) return false;
    return st.controlling || ::tcgetsid(st.fd) == ::getsid(0);
}

void lose() {
    if (st.open) lose_terminal();
    st.went_away = false;
}

bool shares_device(int fd) {
    if (!st.open || st.lost) return false;
    // /dev/tty stands for the controlling terminal, whichever device that is.
    if (st.controlling) return ::isatty(fd) && ::tcgetsid(fd) == ::getsid(0);
    struct stat a {};
    struct stat b {};
    return ::fstat(fd, &a) == 0 && ::fstat(st.fd, &b) == 0 && S_ISCHR(a.st_mode) &&
           a.st_rdev == b.st_rdev;
}

void show_note(const std::string& text) {
    if (!st.open || st.lost) return;
    presenter::set_note(text);
    draw(now());
}

std::uint64_t frames_drawn() {
    return st.frames;
}

void set_host_clock(HostClock clock) {
    g_clock = clock;
}

}  // namespace pc::terminal

// At the end: term.h's capability macros would rename ordinary words above.
#include <ncursesw/term.h>

namespace pc::terminal {
namespace {

bool described(const std::string& type, int fd) {
    TERMINAL* saved = cur_term;
    int error = 0;
    bool ok = setupterm(type.c_str(), fd, &error) == OK;
    if (ok) del_curterm(cur_term);
    set_curterm(saved);
    return ok;
}

}  // namespace
}  // namespace pc::terminal
