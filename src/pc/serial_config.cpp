/*
 * Turns the serial settings into working ports in two steps. read_lines parses each variable into
 * a LineSpec and keeps it in g_lines; open_lines later walks that list, opens each backend and
 * hands it to a UART at the address of its COM number. The split lets uses_standard_io,
 * configured_lines and reaches_a_line answer from g_lines before a line is opened, while
 * line_is_controlling_terminal needs open_lines to have run.
 */
#include "pc/serial_config.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <charconv>

#include "pc/dos.h"
#include "pc/line/fd_line.h"
#include "pc/uart.h"

namespace pc::serial_config {

namespace {

// Indexed by com, so the order of the rows is the port numbering: com 2 is COM3 at 3E8h, which
// shares IRQ 4 with COM1.
constexpr PortAddress kAtPorts[kPortCount] = {
    {0x3F8, 4},  {0x2F8, 3},  {0x3E8, 4},  {0x2E8, 3},
    {0x4220, 3}, {0x4228, 3}, {0x5220, 3}, {0x5228, 3},
};
// On a PS/2 just COM3 and COM4 differ from the table above; address() takes the other ports from
// there.
constexpr PortAddress kPs2Com3 = {0x3220, 3};
constexpr PortAddress kPs2Com4 = {0x3228, 3};

// The whole text must be one number within min..max: "23x" leaves the x unread and fails, and a
// value too big for int fails through ec. *out is written on success only.
bool parse_number(std::string_view s, int min, int max, int* out) {
    if (s.empty()) return false;
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v < min || v > max) return false;
    *out = v;
    return true;
}

// HOST:PORT, with an IPv6 host in brackets.
bool parse_address(std::string_view s, LineSpec* spec) {
    // Index of the colon before the port; both branches set it, and the port is read after it in
    // one place.
    std::size_t colon;
    if (!s.empty() && s.front() == '[') {
        std::size_t close = s.find(']');
        // The length test comes first, so that s[close + 1] is not read past the end when the
        // bracket is the last character.
        if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':')
            return false;
        // "[::1]:23" has its bracket at 4, so the host is the 3 characters "::1" and the port
        // starts after the colon at 5.
        spec->host = std::string(s.substr(1, close - 1));
        colon = close + 1;
    } else {
        colon = s.rfind(':');
        if (colon == std::string_view::npos) return false;
        spec->host = std::string(s.substr(0, colon));
        // A colon left in the host means an IPv6 address without brackets: in "::1:23" the last
        // group could not be told from a port.
        if (spec->host.find(':') != std::string::npos) return false;
    }
    std::string_view port = s.substr(colon + 1);
    int n = 0;
    if (spec->host.empty() || !parse_number(port, 1, 65535, &n)) return false;
    // Written back from the number, so "0023" is kept as "23".
    spec->port = std::to_string(n);
    return true;
}

}  // namespace

// Takes options off the right end first, then splits what is left at its first colon.
// "listen:[::1]:23,telnet,utf8" loses utf8, then telnet; the kind is then "listen" and the rest
// "[::1]:23".
std::optional<LineSpec> parse(std::string_view value) {
    LineSpec spec;
    // Options at the end, in any order, each once.
    for (;;) {
        std::size_t comma = value.rfind(',');
        if (comma == std::string_view::npos) break;
        std::string_view opt = value.substr(comma + 1);
        // A repeated option finds its flag already set, matches no branch and is refused like an
        // unknown one. As each comma starts an option, a pty: or tty: path cannot contain one.
        if (opt == "telnet" && !spec.options.telnet) {
            spec.options.telnet = true;
        } else if (opt == "paced" && !spec.options.paced) {
            spec.options.paced = true;
        } else if (opt == "utf8" && !spec.options.utf8) {
            spec.options.utf8 = true;
        } else {
            return std::nullopt;
        }
        value = value.substr(0, comma);
    }
    // The first colon, since an address has more of its own. Without a colon, substr(0, npos)
    // makes the whole value the kind.
    std::size_t colon = value.find(':');
    std::string_view kind = value.substr(0, colon);
    std::string_view rest =
        colon == std::string_view::npos ? std::string_view{} : value.substr(colon + 1);
    // Kept apart from rest being empty, so that "stdio" is accepted but "stdio:" is not.
    bool has_rest = colon != std::string_view::npos;
    if (kind == "stdio" && !has_rest) {
        spec.kind = Kind::stdio;
    } else if (kind == "fd" && has_rest) {
        spec.kind = Kind::fd;
        if (!parse_number(rest, 0, 65535, &spec.fd)) return std::nullopt;
    } else if ((kind == "listen" || kind == "connect") && has_rest) {
        spec.kind = kind == "listen" ? Kind::listen : Kind::connect;
        if (!parse_address(rest, &spec)) return std::nullopt;
    } else if ((kind == "pty" || kind == "tty") && has_rest && !rest.empty()) {
        spec.kind = kind == "pty" ? Kind::pty : Kind::tty;
        spec.path = std::string(rest);
    } else {
        return std::nullopt;
    }
    return spec;
}

// com is not range checked here: it indexes the table directly and must be 0 to kPortCount - 1.
PortAddress address(int com, bool ps2) {
    if (ps2 && com == 2) return kPs2Com3;
    if (ps2 && com == 3) return kPs2Com4;
    return kAtPorts[com];
}

std::shared_ptr<line::Line> open_line(const LineSpec& spec, std::string* error) {
    switch (spec.kind) {
        case Kind::stdio:
            return std::make_shared<line::StandardIoLine>(spec.options);
        case Kind::fd: {
            // F_GETFD only asks for the descriptor's flags, which fails if the number is not open
            // and changes nothing if it is.
            if (::fcntl(spec.fd, F_GETFD) < 0) {
                *error = "descriptor " + std::to_string(spec.fd) + " is not open";
                return nullptr;
            }
            std::shared_ptr<line::FdLine> line;
            // A terminal needs the tty backend; anything else, such as a socket, is read and
            // written through the one descriptor.
            if (::isatty(spec.fd))
                line = std::make_shared<line::TtyLine>(spec.fd, true, spec.options);
            else
                line = std::make_shared<line::FdLine>(spec.fd, spec.fd, true, spec.options);
            line->hand_back_at_end();
            return line;
        }
        case Kind::listen:
            return line::ListenLine::create(spec.host, spec.port, spec.options, error);
        case Kind::connect:
            return line::connect_line(spec.host, spec.port, spec.options, error);
        case Kind::pty:
            return line::PtyLine::create(spec.path, spec.options, error);
        case Kind::tty:
            return line::TtyLine::open_device(spec.path, spec.options, error);
    }
    return nullptr;
}

namespace {

// One variable that was set. com counts from 0 and the name from 1: com 0 belongs to KVL_COM1. The
// value stays as typed for messages.
struct Configured {
    int com;
    std::string name;   // KVL_COMn
    std::string value;  // as set
    LineSpec spec;
};
// In COM order; filled by read_lines, and unchanged by open_lines.
std::vector<Configured> g_lines;
// Remembered from read_lines, because open_lines needs it to work out the addresses.
bool g_ps2 = false;
bool g_controlling = false;

constexpr int kWaitSliceMs = 50;  // how often a wait looks at its stop hook

std::string failure(const Configured& c, const std::string& why) {
    return "helpdoor: " + c.name + ": '" + c.value + "': " + why;
}

// A missing Waiting or hook counts as code 0, go on waiting. *stopped is written only for a
// non-zero code.
bool stopped_by(const Waiting* waiting, int* stopped) {
    int code = waiting && waiting->stop ? waiting->stop() : 0;
    if (code != 0 && stopped) *stopped = code;
    return code != 0;
}

void announce(const Waiting* waiting, const std::string& text) {
    if (waiting && waiting->announce) waiting->announce(text);
}

// Until the caller of a listen: or pty: line is there, or the stop hook
// ends the wait; fd, when there is one, is what the caller's coming wakes.
template <typename CallerLine>
bool wait_until_present(CallerLine& line, int fd, const Waiting* waiting, int* stopped) {
    // The caller is looked for before the stop hook is asked, so one who is already there is taken
    // even if a stop is pending.
    while (!line.caller_present()) {
        if (stopped_by(waiting, stopped)) return false;
        // With fd -1 poll gets no descriptors and just sleeps for the slice. Its result is not
        // needed: the loop asks caller_present() again either way.
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, fd >= 0 ? 1 : 0, kWaitSliceMs);
    }
    return true;
}

// Waits for the caller of the door's own line; other kinds have theirs.
bool wait_for_caller(const Configured& c, line::Line& line, const Waiting* waiting, int* stopped) {
    bool came = true;
    switch (c.spec.kind) {
        case Kind::listen: {
            // The casts here rely on open_line having made the class that belongs to this kind.
            auto& listen = static_cast<line::ListenLine&>(line);
            announce(waiting, "helpdoor: " + c.name + ": waiting for a caller on " + c.spec.host +
                                  ":" + c.spec.port);
            came = wait_until_present(listen, listen.listener(), waiting, stopped);
            break;
        }
        case Kind::pty:
            announce(waiting,
                     "helpdoor: " + c.name + ": waiting for a caller to open " + c.spec.path);
            came = wait_until_present(static_cast<line::PtyLine&>(line), -1, waiting, stopped);
            break;
        default:
            return true;
    }
    // Runs after a stopped wait too, so the announcement can be taken down either way. Kinds
    // without a wait have returned above, and open_lines calls this function only with a Waiting.
    if (waiting->done) waiting->done();
    return came;
}

// tcgetsid gives the session that the terminal controls; when that is our own session, it is our
// controlling terminal.
bool is_controlling_terminal(int fd) {
    return ::isatty(fd) && ::tcgetsid(fd) == ::getsid(0);
}

// Two device nodes can name the same terminal under different inodes, so character devices are
// compared by device number and other files by file system and inode.
bool same_file(const struct stat& a, const struct stat& b) {
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool fd_reaches(int line_fd, const struct stat& target) {
    struct stat st {};
    return ::fstat(line_fd, &st) == 0 && same_file(st, target);
}

}  // namespace

// Starts from an empty list, so it can be called again. A bad value empties the list once more,
// and the queries below then see no lines rather than the first few.
bool read_lines(bool ps2, std::string* error) {
    g_lines.clear();
    g_ps2 = ps2;
    g_controlling = false;
    for (int com = 0; com < kPortCount; ++com) {
        std::string name = "KVL_COM" + std::to_string(com + 1);
        if (!dos::has_env(name)) continue;
        std::string value = dos::get_env(name);
        std::optional<LineSpec> spec = parse(value);
        if (!spec) {
            *error = "helpdoor: bad value for " + name + ": '" + value + "'";
            g_lines.clear();
            return false;
        }
        g_lines.push_back({com, name, value, *spec});
    }
    return true;
}

// Opens and installs one port at a time in COM order, so ports before a failing one are already
// installed when this returns false.
bool open_lines(const Waiting* waiting, std::string* error, int* stopped) {
    for (const Configured& c : g_lines) {
        std::string why;
        PortAddress a = address(c.com, g_ps2);
        std::shared_ptr<line::Line> line = open_line(c.spec, &why);
        // Every line is there from the start; only the door's own is waited for.
        if (line && waiting && a.base == waiting->base &&
            !wait_for_caller(c, *line, waiting, stopped))
            line.reset();
        // Reached by a failed open and by a stopped wait. The wait puts nothing in why, and the
        // empty message tells the two apart.
        if (!line) {
            *error = why.empty() ? std::string() : failure(c, why);
            return false;
        }
        // Must come before the line is moved into the UART below. Input and output are both
        // tested, as they can be different descriptors, and one match on one line is enough.
        if (auto* fd_line = dynamic_cast<line::FdLine*>(line.get());
            fd_line && c.spec.kind != Kind::pty)
            g_controlling = g_controlling || is_controlling_terminal(fd_line->in_fd()) ||
                            is_controlling_terminal(fd_line->out_fd());
        uart::install(a.base, a.irq, std::move(line));
    }
    return true;
}

// The null Waiting means that no line is waited for; a bad value ends it before anything is
// opened.
bool init(bool ps2, std::string* error) {
    return read_lines(ps2, error) && open_lines(nullptr, error);
}

bool uses_standard_io() {
    for (const Configured& c : g_lines)
        if (c.spec.kind == Kind::stdio || (c.spec.kind == Kind::fd && c.spec.fd <= 2)) return true;
    return false;
}

std::vector<std::string> configured_lines() {
    std::vector<std::string> names;
    for (const Configured& c : g_lines) names.push_back(c.name + " (" + c.value + ")");
    return names;
}

// Compares what the descriptors refer to, not their numbers: with a stdio line on a terminal,
// descriptor 2 on that same terminal also matches. listen:, connect: and pty: lines are not
// compared and never match.
bool reaches_a_line(int fd) {
    struct stat target {};
    if (::fstat(fd, &target) != 0) return false;
    for (const Configured& c : g_lines) {
        switch (c.spec.kind) {
            case Kind::stdio:
                if (fd_reaches(STDIN_FILENO, target) || fd_reaches(STDOUT_FILENO, target))
                    return true;
                break;
            case Kind::fd:
                if (fd_reaches(c.spec.fd, target)) return true;
                break;
            case Kind::tty: {
                // Looked up by path, as g_lines keeps no descriptor for an opened device; a path
                // that cannot be looked up does not match.
                struct stat st {};
                if (::stat(c.spec.path.c_str(), &st) == 0 && same_file(st, target)) return true;
                break;
            }
            default:
                break;
        }
    }
    return false;
}

bool line_is_controlling_terminal() {
    return g_controlling;
}

}  // namespace pc::serial_config
