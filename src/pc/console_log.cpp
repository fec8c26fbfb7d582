/*
 * Sorts the door's text for standard error into what goes out at once, what waits and what is
 * dropped. plain() gathers screen text in partial until a line feed completes a line, while
 * notice() writes, holds or drops a line as st.notices says. finish() belongs after the console's
 * terminal has closed, because the held notices go to that same terminal.
 */
#include "pc/console_log.h"

#include <unistd.h>

#include "pc/cp437.h"

namespace pc::console_log {

namespace {

struct State {
    bool screen = false;
    Notices notices = Notices::nowhere;
    std::vector<std::string> unused_lines;
    std::string partial;            // plain output since the last line end
    std::vector<std::string> held;  // notices for after the console
};
State st;

void put_line(const std::string& line) {
    std::string text = line + "\n";
    // A log that went away must not end the door.
    ssize_t rc = ::write(STDERR_FILENO, text.data(), text.size());
    (void)rc;
}

}  // namespace

std::string to_utf8(std::string_view text) {
    std::string out;
    for (char ch : text) {
        auto b = static_cast<std::uint8_t>(ch);
        // This also drops the CR of a CR LF pair, so log lines end in a bare LF.
        if (b < 0x20 || b == 0x7F) continue;
        cp437::append_utf8(out, cp437::to_unicode(b));
    }
    return out;
}

void init(bool screen, Notices notices, std::vector<std::string> unused_lines) {
    st = State{};
    st.screen = screen;
    st.notices = notices;
    st.unused_lines = std::move(unused_lines);
}

void plain(std::string_view text) {
    // Text that arrives while screen is false is not kept, so after console_gone() the log starts
    // with what comes next.
    if (!st.screen) return;
    for (char c : text) {
        if (c == '\n') {
            put_line(to_utf8(st.partial));
            st.partial.clear();
        } else {
            st.partial += c;
        }
    }
}

void notice(const std::string& line) {
    switch (st.notices) {
        case Notices::now:
            put_line(line);
            break;
        case Notices::after_console:
            st.held.push_back(line);
            break;
        case Notices::nowhere:
            break;
    }
}

void local_mode(const std::string& why) {
    if (st.unused_lines.empty()) return;
    std::string lines;
    for (const std::string& l : st.unused_lines) lines += (lines.empty() ? "" : ", ") + l;
    notice("helpdoor: local mode, " + lines + " not used: " + why);
}

void console_gone() {
    if (st.notices == Notices::now) st.screen = true;
    if (st.notices == Notices::after_console) {
        st.notices = Notices::nowhere;  // the same terminal
        st.held.clear();
    }
}

void finish() {
    // A leftover made of control codes alone, such as a single CR, converts to nothing and gives
    // no blank line.
    if (st.screen && !to_utf8(st.partial).empty()) put_line(to_utf8(st.partial));
    st.partial.clear();
    for (const std::string& line : st.held) put_line(line);
    st.held.clear();
}

}  // namespace pc::console_log
