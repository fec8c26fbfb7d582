// The door's string type: a length byte and up to N characters of the PC
// character set. Anything that would make it longer than N is dropped.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kvl {

// Holds text in a fixed array behind a one-byte length, so nothing is allocated and a copy takes
// the whole array along. Adding text clips it to the room left instead of failing; that keeps
// length_ at N or less, and the limit of 255 makes it fit its byte. Bytes past length_ are
// leftovers and no terminator is stored, so text is read through view, which points into the
// object and must not outlive it.
template <std::size_t N>
class ShortString {
    static_assert(N >= 1 && N <= 255, "a short string holds 1 to 255 characters");

  public:
    static constexpr std::size_t kCapacity = N;

    constexpr ShortString() = default;
    ShortString(std::string_view text) { assign(text); }  // NOLINT: texts convert freely
    ShortString(const char* text) : ShortString(std::string_view(text)) {}
    // Converts between capacities; a longer source is cut, so a capacity of 80 keeps the first 80
    // characters.
    template <std::size_t M>
    ShortString(const ShortString<M>& other) : ShortString(other.view()) {}

    void assign(std::string_view text) {
        length_ = static_cast<std::uint8_t>(std::min(text.size(), N));
        std::memcpy(chars_.data(), text.data(), length_);
    }

    std::size_t size() const { return length_; }
    std::size_t length() const { return length_; }
    bool empty() const { return length_ == 0; }
    static constexpr std::size_t capacity() { return N; }

    std::string_view view() const {
        return {reinterpret_cast<const char*>(chars_.data()), length_};
    }
    operator std::string_view() const { return view(); }  // NOLINT
    std::string str() const { return std::string(view()); }

    std::uint8_t operator[](std::size_t i) const { return chars_[i]; }
    // Writing here never changes the length: a byte put at or past size() stays out of view.
    std::uint8_t& operator[](std::size_t i) { return chars_[i]; }
    // Needs a non-empty string, as the index is length_ - 1.
    std::uint8_t back() const { return chars_[length_ - 1]; }

    ShortString& operator+=(std::string_view text) {
        // With N = 10 and 8 characters held, appending "abcde" adds only "ab".
        std::size_t room = N - length_;
        std::size_t n = std::min(room, text.size());
        std::memcpy(chars_.data() + length_, text.data(), n);
        length_ = static_cast<std::uint8_t>(length_ + n);
        return *this;
    }
    ShortString& operator+=(char c) { return *this += std::string_view(&c, 1); }
    ShortString& push_back(std::uint8_t c) { return *this += static_cast<char>(c); }

    void pop_back() {
        if (length_ > 0) --length_;
    }
    void clear() { length_ = 0; }
    void resize(std::size_t n) {
        // Only shortens: the present length is one of the limits, so a larger n changes nothing.
        length_ = static_cast<std::uint8_t>(std::min({n, N, std::size_t{length_}}));
    }

    // The record form: length byte then capacity bytes.
    static constexpr std::size_t kRecordSize = N + 1;

    friend bool operator==(const ShortString& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const ShortString& a, const ShortString& b) {
        return a.view() == b.view();
    }

  private:
    // Declared ahead of the characters to match the record form.
    std::uint8_t length_ = 0;
    std::array<std::uint8_t, N> chars_{};
};

using String = ShortString<255>;

// The result has capacity 255 whatever N is, so the sum is not cut at the left operand's capacity.
template <std::size_t N>
String operator+(const ShortString<N>& a, std::string_view b) {
    String s(a.view());
    s += b;
    return s;
}

}  // namespace kvl
