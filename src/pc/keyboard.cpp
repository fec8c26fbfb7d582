/*
 * Queues keys in a ring and hands them out through BIOS service 0x16 and through read() and
 * peek(). Live keys enter by push(), while scripted ones wait in an unbounded queue that refills
 * the ring as room appears. A read blocks by calling service(true) until a key is pending. init()
 * installs the service and empties both queues.
 */
#include "pc/keyboard.h"

#include <array>
#include <deque>

#include "pc/machine.h"

namespace pc::keyboard {

namespace {

struct State {
    std::array<Key, kBufferSize> ring{};
    std::size_t head = 0;  // next key to take
    std::size_t tail = 0;  // where the next key goes
    std::deque<Key> script;
};
State st;

// Equal head and tail mean empty, so one slot stays free and the ring holds kBufferSize - 1 keys.
std::size_t next(std::size_t i) {
    return (i + 1) % kBufferSize;
}

std::uint16_t word_of(const Key& k, bool enhanced = false) {
    // The standard read turns the grey keys' 0xE0 into 0.
    std::uint8_t c = k.character == 0xE0 && k.scan != 0 && !enhanced ? 0 : k.character;
    // Scan code 30 with 'a' (0x61) gives 0x1E61.
    return static_cast<std::uint16_t>((k.scan << 8) | c);
}

void set_flags(std::uint8_t shift) {
    poke8(bda::kSegment, bda::kShiftFlags, shift);
}

void type_from_script() {
    while (!st.script.empty() && next(st.tail) != st.head) {
        st.ring[st.tail] = st.script.front();
        st.tail = next(st.tail);
        st.script.pop_front();
    }
}

std::uint16_t take(bool enhanced) {
    while (!pending()) service(true);
    Key k = st.ring[st.head];
    st.head = next(st.head);
    // The flags change when a key is taken, not when it is queued, so they match the key just
    // read.
    set_flags(k.shift);
    note_activity();
    return word_of(k, enhanced);
}

bool look(std::uint16_t* word, bool enhanced) {
    service(true);
    if (!pending()) return false;
    note_activity();
    *word = word_of(st.ring[st.head], enhanced);
    return true;
}

void bios_keyboard(Registers& r) {
    switch (r.ah()) {
        case 0x00:
        case 0x10:
            r.ax = take(r.ah() == 0x10);
            break;
        case 0x01:
        case 0x11: {
            std::uint16_t w = 0;
            // The zero flag set means no key, and AX is then left as it was.
            r.zero = !look(&w, r.ah() == 0x11);
            if (!r.zero) r.ax = w;
            break;
        }
        case 0x02:
        case 0x12:
            r.set_al(shift_flags());
            break;
        default:
            break;
    }
}

}  // namespace

void init() {
    st = State{};
    set_flags(0);
    set_bios_service(0x16, bios_keyboard);
}

bool push(Key key) {
    // A full ring refuses the key and leaves it to the caller.
    if (next(st.tail) == st.head) return false;
    st.ring[st.tail] = key;
    st.tail = next(st.tail);
    return true;
}

bool pending() {
    type_from_script();
    return st.head != st.tail;
}

void script(Key key) {
    // Goes through the queue even when the ring has room, which keeps scripted keys in order.
    st.script.push_back(key);
    type_from_script();
}

void script_text(std::string_view text) {
    for (char c : text) script({static_cast<std::uint8_t>(c), 0, 0});
}

std::size_t scripted() {
    return st.script.size();
}

std::uint16_t read() {
    return take(false);
}

bool peek(std::uint16_t* word) {
    return look(word, false);
}

std::uint8_t shift_flags() {
    return peek8(bda::kSegment, bda::kShiftFlags);
}

}  // namespace pc::keyboard
