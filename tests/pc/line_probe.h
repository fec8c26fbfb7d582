// A line fed and read directly on its host side, with no descriptor behind it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "pc/line/line.h"

namespace linetest {

class LineProbe : public pc::line::Line {
  public:
    // network_caller: as a line on a TCP connection without telnet.
    explicit LineProbe(pc::line::Options options = {}, bool network_caller = false)
        : Line(options) {
        fold_enter(network_caller);
    }
    bool pump() override { return false; }
    void from_caller(const std::string& bytes) {
        host_received(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::string received() {
        std::string s;
        std::uint8_t flags;
        while (has_input()) s += static_cast<char>(take_input(&flags));
        return s;
    }
    std::string to_caller() {
        std::size_t n = 0;
        const std::uint8_t* p = host_pending(&n);
        std::string s(reinterpret_cast<const char*>(p), n);
        host_written(n);
        return s;
    }
};

}  // namespace linetest
