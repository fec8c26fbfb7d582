#include "pc/line/utf8_layer.h"

#include <array>
#include <cstring>
#include <string>

#include "pc/cp437.h"

namespace pc::line::utf8 {

namespace {

constexpr std::uint8_t kBel = 0x07, kBs = 0x08, kLf = 0x0A, kFf = 0x0C, kCr = 0x0D, kEsc = 0x1B;
constexpr std::uint8_t kDel = 0x7F;

// The control codes the local renderer acts on rather than draws.
constexpr bool renderer_acts_on(std::uint8_t b) {
    return b == kBel || b == kBs || b == kLf || b == kFf || b == kCr || b == kEsc;
}

struct Encoded {
    std::uint8_t bytes[kMaxEncoded];
    std::uint8_t length;
};

std::array<Encoded, 256> build_table() {
    std::array<Encoded, 256> table{};
    for (int i = 0; i < 256; ++i) {
        const auto b = static_cast<std::uint8_t>(i);
        Encoded& e = table[b];
        std::string utf8;
        cp437::append_utf8(utf8, renderer_acts_on(b) ? b : cp437::to_unicode(b));
        std::memcpy(e.bytes, utf8.data(), utf8.size());
        e.length = static_cast<std::uint8_t>(utf8.size());
    }
    return table;
}

const std::array<Encoded, 256>& table() {
    static const std::array<Encoded, 256> t = build_table();
    return t;
}

// Final bytes of a control sequence, and the bytes that may come before one.
constexpr bool is_final(std::uint8_t b) {
    return b >= 0x40 && b <= 0x7E;
}
constexpr bool is_parameter(std::uint8_t b) {
    return b >= 0x20 && b <= 0x3F;
}

}  // namespace

std::size_t Encoder::encode(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    static constexpr std::uint8_t kClear[] = {kEsc, '[', '2', 'J'};
    static constexpr std::uint8_t kHome[kHomeLength] = {kEsc, '[', 'H'};
    const auto& t = table();
    std::uint8_t* start = out;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = in[i];
        const Encoded& e = t[b];
        std::memcpy(out, e.bytes, kMaxEncoded);
        out += e.length;
        if (b != kEsc && clear_matched_ == 0) [[likely]]
            continue;
        if (b != kClear[clear_matched_]) {
            clear_matched_ = b == kEsc ? 1 : 0;
        } else if (++clear_matched_ == sizeof kClear) {
            std::memcpy(out, kHome, kHomeLength);
            out += kHomeLength;
            clear_matched_ = 0;
        }
    }
    return static_cast<std::size_t>(out - start);
}

void Decoder::feed(const std::uint8_t* p, std::size_t n, std::int64_t now_us,
                   std::vector<std::uint8_t>& keys) {
    for (std::size_t i = 0; i < n; ++i) {
        // A byte that comes after the wait ran out does not join the sequence.
        expire(now_us, keys);
        step(p[i], now_us, keys);
    }
}

void Decoder::step(std::uint8_t b, std::int64_t now_us, std::vector<std::uint8_t>& keys) {
    switch (state_) {
        case State::ground:
            start_character(b, keys);
            if (b == kEsc) escape_at_ = now_us;
            return;
        case State::utf8:
            continue_character(b, now_us, keys);
            return;
        case State::escape:
            if (b == '[' || b == 'O') {
                state_ = b == '[' ? State::sequence : State::last_byte;
                length_ = 2;
                return;
            }
            // Not a key's sequence: the ESC was a key, and so is what follows.
            keys.push_back(kEsc);
            state_ = State::ground;
            step(b, now_us, keys);
            return;
        case State::sequence:
        case State::last_byte:
            if (state_ == State::sequence && length_ == 2 && b == '[') {
                state_ = State::last_byte;  // ESC [ [ A: a console's F1
                ++length_;
                return;
            }
            if (is_final(b)) {
                state_ = State::ground;  // one whole key, of no use to the door
                return;
            }
            if (is_parameter(b) && ++length_ < kMaxSequence) return;
            // Torn off: the sequence is dropped, the byte is a key of its own.
            state_ = State::ground;
            if (!is_parameter(b)) step(b, now_us, keys);
            return;
    }
}

void Decoder::start_character(std::uint8_t b, std::vector<std::uint8_t>& keys) {
    if (b < 0x80) {
        if (b == kEsc) {
            state_ = State::escape;
        } else {
            keys.push_back(b == kDel ? kBs : b);
        }
        return;
    }
    // Lead bytes, with the range their first continuation byte must be in.
    low_ = 0x80;
    high_ = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        needed_ = 1;
        code_ = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        needed_ = 2;
        code_ = b & 0x0F;
        if (b == 0xE0) low_ = 0xA0;   // overlong
        if (b == 0xED) high_ = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        needed_ = 3;
        code_ = b & 0x07;
        if (b == 0xF0) low_ = 0x90;   // overlong
        if (b == 0xF4) high_ = 0x8F;  // above U+10FFFF
    } else {
        return;  // a lone continuation byte or one that never starts a character
    }
    state_ = State::utf8;
}

void Decoder::continue_character(std::uint8_t b, std::int64_t now_us,
                                 std::vector<std::uint8_t>& keys) {
    if (b < low_ || b > high_) {
        // The character is broken off; the byte starts afresh.
        state_ = State::ground;
        step(b, now_us, keys);
        return;
    }
    code_ = (code_ << 6) | (b & 0x3F);
    low_ = 0x80;
    high_ = 0xBF;
    if (--needed_ > 0) return;
    state_ = State::ground;
    if (auto byte = cp437::from_unicode(code_)) keys.push_back(*byte);
}

bool Decoder::expire(std::int64_t now_us, std::vector<std::uint8_t>& keys) {
    const std::int64_t due = deadline_us();
    if (due < 0 || now_us < due) return false;
    if (state_ == State::escape) keys.push_back(kEsc);
    state_ = State::ground;
    return true;
}

std::int64_t Decoder::deadline_us() const {
    switch (state_) {
        case State::escape:
        case State::sequence:
        case State::last_byte:
            return escape_at_ + kEscapeWaitUs;
        default:
            return -1;
    }
}

void Decoder::finish(std::vector<std::uint8_t>& keys) {
    if (state_ == State::escape) keys.push_back(kEsc);
    state_ = State::ground;
}

}  // namespace pc::line::utf8
