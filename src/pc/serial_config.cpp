#include "pc/serial_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>

#include "pc/dos.h"
#include "pc/line/fd_line.h"
#include "pc/uart.h"

namespace pc::serial_config {

namespace {

constexpr PortAddress kAtPorts[kPortCount] = {
    {0x3F8, 4},  {0x2F8, 3},  {0x3E8, 4},  {0x2E8, 3},
    {0x4220, 3}, {0x4228, 3}, {0x5220, 3}, {0x5228, 3},
};
constexpr PortAddress kPs2Com3 = {0x3220, 3};
constexpr PortAddress kPs2Com4 = {0x3228, 3};

bool g_standard_io = false;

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
    std::size_t colon;
    if (!s.empty() && s.front() == '[') {
        std::size_t close = s.find(']');
        if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':')
            return false;
        spec->host = std::string(s.substr(1, close - 1));
        colon = close + 1;
    } else {
        colon = s.rfind(':');
        if (colon == std::string_view::npos) return false;
        spec->host = std::string(s.substr(0, colon));
        if (spec->host.find(':') != std::string::npos) return false;
    }
    std::string_view port = s.substr(colon + 1);
    int n = 0;
    if (spec->host.empty() || !parse_number(port, 1, 65535, &n)) return false;
    spec->port = std::to_string(n);
    return true;
}

}  // namespace

std::optional<LineSpec> parse(std::string_view value) {
    LineSpec spec;
    // Options at the end, in any order, each once.
    for (;;) {
        std::size_t comma = value.rfind(',');
        if (comma == std::string_view::npos) break;
        std::string_view opt = value.substr(comma + 1);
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
    std::size_t colon = value.find(':');
    std::string_view kind = value.substr(0, colon);
    std::string_view rest =
        colon == std::string_view::npos ? std::string_view{} : value.substr(colon + 1);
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

PortAddress address(int com, bool ps2) {
    if (ps2 && com == 2) return kPs2Com3;
    if (ps2 && com == 3) return kPs2Com4;
    return kAtPorts[com];
}

std::shared_ptr<line::Line> open_line(const LineSpec& spec, std::string* error) {
    switch (spec.kind) {
        case Kind::stdio:
            return std::make_shared<line::FdLine>(0, 1, false, spec.options);
        case Kind::fd:
            if (::fcntl(spec.fd, F_GETFD) < 0) {
                *error = "descriptor " + std::to_string(spec.fd) + " is not open";
                return nullptr;
            }
            if (::isatty(spec.fd))
                return std::make_shared<line::TtyLine>(spec.fd, true, spec.options);
            return std::make_shared<line::FdLine>(spec.fd, spec.fd, true, spec.options);
        case Kind::listen:
            return line::listen_line(spec.host, spec.port, spec.options, error);
        case Kind::connect:
            return line::connect_line(spec.host, spec.port, spec.options, error);
        case Kind::pty:
            return line::PtyLine::create(spec.path, spec.options, error);
        case Kind::tty:
            return line::TtyLine::open_device(spec.path, spec.options, error);
    }
    return nullptr;
}

bool init(bool ps2, std::string* error) {
    g_standard_io = false;
    for (int com = 0; com < kPortCount; ++com) {
        std::string name = "KVL_COM" + std::to_string(com + 1);
        if (!dos::has_env(name)) continue;
        std::string value = dos::get_env(name);
        std::optional<LineSpec> spec = parse(value);
        if (!spec) {
            *error = "helpdoor: bad value for " + name + ": '" + value + "'";
            return false;
        }
        std::string why;
        std::shared_ptr<line::Line> line = open_line(*spec, &why);
        if (!line) {
            *error = "helpdoor: " + name + ": '" + value + "': " + why;
            return false;
        }
        if (spec->kind == Kind::stdio || (spec->kind == Kind::fd && spec->fd <= 2))
            g_standard_io = true;
        PortAddress a = address(com, ps2);
        uart::install(a.base, a.irq, std::move(line));
    }
    return true;
}

bool uses_standard_io() {
    return g_standard_io;
}

}  // namespace pc::serial_config
