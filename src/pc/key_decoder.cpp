/*
 * Decodes a terminal's byte stream with a state machine: feed() first settles an expired wait
 * through timeout(), then hands the byte to the handler of the current state, and finished keys
 * queue up until take() swaps them out. Plain bytes become keys at once in ground(); ESC leads
 * through after_escape() to in_csi() or in_ss3(), which gather parameters in sequence_ and look
 * the key up in the tables here. Only time tells a lone ESC from a prefix, so the caller has to
 * call timeout() once deadline_us() is reached, on the same clock as feed().
 */
#include "pc/key_decoder.h"

#include <array>
#include <charconv>
#include <string_view>

#include "pc/cp437.h"

namespace pc {

namespace {

using keyboard::kAlt;
using keyboard::kCtrl;
using keyboard::kLeftShift;

constexpr std::uint8_t kEsc = 0x1B;

// The key under each ASCII character on a US keyboard, unshifted or shifted.
constexpr std::string_view kRowKeys[] = {
    "",   "\x1B", "1!", "2@", "3#", "4$", "5%", "6^", "7&", "8*", "9(",  "0)", "-_", "=+",  "",
    "",   "qQ",   "wW", "eE", "rR", "tT", "yY", "uU", "iI", "oO", "pP",  "[{", "]}", "",    "",
    "aA", "sS",   "dD", "fF", "gG", "hH", "jJ", "kK", "lL", ";:", "'\"", "`~", "",   "\\|", "zZ",
    "xX", "cC",   "vV", "bB", "nN", "mM", ",<", ".>", "/?", "",   "",    "",   " ",
};

// The index in kRowKeys is the scan code: 'a' and 'A' are both found in entry 30. A character on
// no key gives 0.
std::uint8_t scan_of(char c) {
    for (std::size_t s = 0; s < std::size(kRowKeys); ++s) {
        if (kRowKeys[s].find(c) != std::string_view::npos) return static_cast<std::uint8_t>(s);
    }
    return 0;
}

// An extended key and the scan code it gives with each modifier.
struct Extended {
    // The cursor block keeps its plain code under Shift, so there only the shift flags tell the
    // two apart.
    std::uint8_t plain, shift, ctrl, alt;
};

// The values index kExtended, so both must keep the same order, with the twelve function keys last
// for kF1Key + n to work.
enum Named {
    kUpKey,
    kDownKey,
    kRightKey,
    kLeftKey,
    kHomeKey,
    kEndKey,
    kInsKey,
    kDelKey,
    kPgUpKey,
    kPgDnKey,
    kF1Key,  // F1..F12 follow
};

// Rows stand in the order of Named: kF1Key + 4 is row 14, F5, with 63 plain and 98 under Ctrl.
constexpr std::array<Extended, 22> kExtended = {{
    {scan::kUp, scan::kUp, 141, 152},
    {scan::kDown, scan::kDown, 145, 160},
    {scan::kRight, scan::kRight, 116, 157},
    {scan::kLeft, scan::kLeft, 115, 155},
    {scan::kHome, scan::kHome, 119, 151},
    {scan::kEnd, scan::kEnd, 117, 159},
    {scan::kIns, scan::kIns, 146, 162},
    {scan::kDel, scan::kDel, 147, 163},
    {scan::kPgUp, scan::kPgUp, 132, 153},
    {scan::kPgDn, scan::kPgDn, 118, 161},
    {59, 84, 94, 104},
    {60, 85, 95, 105},
    {61, 86, 96, 106},
    {62, 87, 97, 107},
    {63, 88, 98, 108},
    {64, 89, 99, 109},
    {65, 90, 100, 110},
    {66, 91, 101, 111},
    {67, 92, 102, 112},
    {68, 93, 103, 113},
    {scan::kF11, scan::kShiftF11, scan::kCtrlF11, scan::kAltF11},
    {scan::kF12, scan::kShiftF12, scan::kCtrlF12, scan::kAltF12},
}};

// Alt wins over Ctrl, Ctrl over Shift, as on the PC.
std::uint8_t scan_with(int key, std::uint8_t shift) {
    // The key is not range-checked; callers turn away the -1 of a failed lookup first.
    const Extended& e = kExtended[static_cast<std::size_t>(key)];
    if (shift & kAlt) return e.alt;
    if (shift & kCtrl) return e.ctrl;
    if (shift & kLeftShift) return e.shift;
    return e.plain;
}

// Final bytes of CSI and SS3 cursor-block keys.
int cursor_key(char final_byte) {
    switch (final_byte) {
        case 'A':
            return kUpKey;
        case 'B':
            return kDownKey;
        case 'C':
            return kRightKey;
        case 'D':
            return kLeftKey;
        case 'H':
            return kHomeKey;
        case 'F':
            return kEndKey;
        case 'P':
            return kF1Key;
        case 'Q':
            return kF1Key + 1;
        case 'R':
            return kF1Key + 2;
        case 'S':
            return kF1Key + 3;
        default:
            return -1;
    }
}

// VT220 key numbers of ESC [ n ~ (and rxvt's shifted F3..F10).
struct Numbered {
    int number;
    int key;
    // The number itself implies Shift, which is added to whatever the modifier gives.
    bool shifted;
};
// Searched by number, not indexed, since the numbers have gaps and two may name one key, as 1 and
// 7 do for Home.
constexpr std::array<Numbered, 28> kNumbered = {{
    {1, kHomeKey, false},     {2, kInsKey, false},      {3, kDelKey, false},
    {4, kEndKey, false},      {5, kPgUpKey, false},     {6, kPgDnKey, false},
    {7, kHomeKey, false},     {8, kEndKey, false},      {11, kF1Key, false},
    {12, kF1Key + 1, false},  {13, kF1Key + 2, false},  {14, kF1Key + 3, false},
    {15, kF1Key + 4, false},  {17, kF1Key + 5, false},  {18, kF1Key + 6, false},
    {19, kF1Key + 7, false},  {20, kF1Key + 8, false},  {21, kF1Key + 9, false},
    {23, kF1Key + 10, false}, {24, kF1Key + 11, false}, {25, kF1Key + 2, true},
    {26, kF1Key + 3, true},   {28, kF1Key + 4, true},   {29, kF1Key + 5, true},
    {31, kF1Key + 6, true},   {32, kF1Key + 7, true},   {33, kF1Key + 8, true},
    {34, kF1Key + 9, true},
}};

// Keypad keys in application mode: ESC O and this byte.
constexpr std::string_view kKeypadFinals = "jklmnopqrstuvwxyX";
// Matches kKeypadFinals position by position: 'p' at index 6 gives '0'.
constexpr std::string_view kKeypadChars = "*+,-./0123456789=";

// xterm modifier parameter: 1 + Shift 1, Alt 2, Ctrl 4, Meta 8 (taken as Alt).
bool shift_of_modifier(int modifier, std::uint8_t* shift) {
    if (modifier < 1 || modifier > 16) return false;
    // Modifier 6 leaves bits 5, Shift and Ctrl. The mask 10 joins Alt (2) and Meta (8).
    int bits = modifier - 1;
    *shift = static_cast<std::uint8_t>(((bits & 1) ? kLeftShift : 0) | ((bits & 4) ? kCtrl : 0) |
                                       ((bits & 10) ? kAlt : 0));
    return true;
}

// Parameters separated by ';': plain decimal numbers, or empty (-1).
bool parse_parameters(std::string_view text, std::vector<int>* out) {
    // "1;5" gives {1, 5}, ";5" gives {-1, 5} and an empty text gives no parameters at all.
    out->clear();
    if (text.empty()) return true;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(';', start);
        std::string_view part =
            text.substr(start, end == std::string_view::npos ? end : end - start);
        int value = -1;
        if (!part.empty()) {
            auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
            // A number too large for an int, or one with other characters after it, spoils the
            // whole list.
            if (ec != std::errc() || p != part.data() + part.size()) return false;
        }
        out->push_back(value);
        if (end == std::string_view::npos) return true;
        // After a trailing ';' start equals the text's size, which substr still accepts, so "1;"
        // ends with an empty parameter.
        start = end + 1;
    }
}

}  // namespace

void KeyDecoder::emit(std::uint8_t character, std::uint8_t scan, std::uint8_t shift) {
    keys_.push_back({character, scan, shift});
}

// The UTF-8 fields and since_us_ may keep old values: ground() sets the former before it enters
// utf8, and no deadline is read from the latter in the ground state.
void KeyDecoder::to_ground() {
    state_ = State::ground;
    sequence_.clear();
    overlong_ = false;
}

void KeyDecoder::reset() {
    to_ground();
    keys_.clear();
    continuation_ = 0;
}

std::vector<keyboard::Key> KeyDecoder::take() {
    std::vector<keyboard::Key> out;
    out.swap(keys_);
    return out;
}

std::int64_t KeyDecoder::deadline_us() const {
    switch (state_) {
        case State::ground:
            return -1;
        case State::escape:
            return since_us_ + kEscapeWaitUs;
        case State::ss3:
            // ESC O alone is Alt-Shift-O.
            if (sequence_.empty()) return since_us_ + kEscapeWaitUs;
            // A digit after ESC O rules out Alt-Shift-O, so the longer wait applies.
            return since_us_ + kSequenceWaitUs;
        default:
            return since_us_ + kSequenceWaitUs;
    }
}

// Calling this early or with nothing pending does no harm. Apart from the two cases that stand for
// a key, an expired sequence or half a UTF-8 character is dropped without one.
void KeyDecoder::timeout(std::int64_t now_us) {
    std::int64_t due = deadline_us();
    if (due < 0 || now_us < due) return;
    if (state_ == State::escape) {
        emit(kEsc, scan::kEscape, 0);
    } else if (state_ == State::ss3 && sequence_.empty()) {
        emit(0, scan_of('o'), kAlt | kLeftShift);
    }
    to_ground();
}

void KeyDecoder::feed(std::uint8_t byte, std::int64_t now_us) {
    // A wait that ran out before this byte came ends first.
    timeout(now_us);
    switch (state_) {
        case State::ground:
            ground(byte);
            break;
        case State::escape:
            after_escape(byte);
            break;
        case State::csi:
            in_csi(byte);
            break;
        case State::ss3:
            in_ss3(byte);
            break;
        case State::linux_fkey:
            // One byte ends this state whatever it is: ESC [ [ C gives F3, scan code 61, and a
            // byte outside A to E is swallowed.
            to_ground();
            if (byte >= 'A' && byte <= 'E') {
                emit(0, kExtended[kF1Key + (byte - 'A')].plain, 0);
            }
            break;
        case State::utf8:
            in_utf8(byte);
            break;
    }
    // Waits run from the latest byte of a sequence.
    if (state_ != State::ground) since_us_ = now_us;
}

void KeyDecoder::ground(std::uint8_t b) {
    if (b == kEsc) {
        state_ = State::escape;
        return;
    }
    // Backspace, Enter, Tab and line feed have to be picked out before the general test for
    // control bytes below, which would make Ctrl-H, Ctrl-M and Ctrl-I of the first three.
    if (b == 0x7F || b == 0x08) return emit(0x08, scan::kBackspace, 0);
    if (b == '\r') return emit('\r', scan::kEnter, 0);
    if (b == '\t') return emit('\t', scan::kTab, 0);
    if (b == '\n') return emit('\n', scan_of('j'), kCtrl);
    if (b == 0) return emit(0, scan_of('2'), kCtrl);  // Ctrl-@ as Ctrl-2
    if (b < 0x20) {
        // Ctrl with a letter, or with \ ] 6 - for 28..31.
        static constexpr char kControlKeys[] = "@abcdefghijklmnopqrstuvwxyz[\\]6-";
        // The byte is the index: 3 picks 'c', so the key is Ctrl-C with scan code 46.
        return emit(b, scan_of(kControlKeys[b]), kCtrl);
    }
    // Shift is not flagged for text; the character alone tells 'A' from 'a'.
    if (b < 0x7F) return emit(b, scan_of(static_cast<char>(b)), 0);
    // UTF-8 lead bytes; anything else (stray continuation, invalid) is dropped.
    drop_text_ = false;
    // 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xF4 only characters past
    // U+10FFFF.
    if ((b & 0xE0) == 0xC0 && b >= 0xC2) {
        code_point_ = b & 0x1F;
        continuation_ = 1;
    } else if ((b & 0xF0) == 0xE0) {
        code_point_ = b & 0x0F;
        continuation_ = 2;
    } else if ((b & 0xF8) == 0xF0 && b <= 0xF4) {
        code_point_ = b & 0x07;
        continuation_ = 3;
    } else {
        return;
    }
    state_ = State::utf8;
}

void KeyDecoder::in_utf8(std::uint8_t b) {
    if ((b & 0xC0) != 0x80) {
        // Broken character: drop it, the byte starts afresh.
        to_ground();
        return ground(b);
    }
    // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes 0xE9.
    code_point_ = (code_point_ << 6) | (b & 0x3F);
    if (--continuation_ > 0) return;
    to_ground();
    if (drop_text_) return;
    // A character without a counterpart in the PC set gives no key; the others carry scan code 0.
    if (auto c = cp437::from_unicode(code_point_)) emit(*c, 0, 0);
}

void KeyDecoder::after_escape(std::uint8_t b) {
    if (b == kEsc) {
        // ESC ESC: the first was a key of its own; the second waits again.
        emit(kEsc, scan::kEscape, 0);
        // The state stays escape, and feed() restarts the wait from this second ESC.
        return;
    }
    if (b == '[') {
        state_ = State::csi;
        return;
    }
    if (b == 'O') {
        state_ = State::ss3;
        return;
    }
    to_ground();
    if (b >= 0x80) {
        // Alt with a non-ASCII character: no BIOS key; swallow the whole character.
        ground(b);
        // This must follow ground(), which clears the flag for each new character.
        if (state_ == State::utf8) drop_text_ = true;
        return;
    }
    char c = static_cast<char>(b);
    std::uint8_t upper = (c >= 'A' && c <= 'Z') ? kLeftShift : 0;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        // Setting bit 0x20 turns a capital into its small letter; the Shift it implied is already
        // kept in upper.
        char lower = static_cast<char>(c | 0x20);
        return emit(0, scan_of(lower), static_cast<std::uint8_t>(kAlt | upper));
    }
    // Alt-3 gives 120 + 2 = 122; Alt-0 comes after Alt-9, not before Alt-1.
    if (c >= '1' && c <= '9')
        return emit(0, static_cast<std::uint8_t>(scan::kAlt1 + (c - '1')), kAlt);
    if (c == '0') return emit(0, scan::kAlt1 + 9, kAlt);
    if (c == '-') return emit(0, scan::kAltMinus, kAlt);
    if (c == '=') return emit(0, scan::kAltEquals, kAlt);
    // Alt with anything else has no key here.
}

void KeyDecoder::in_csi(std::uint8_t b) {
    if (b == kEsc) {
        // An unfinished sequence gives way to a new one.
        to_ground();
        state_ = State::escape;
        return;
    }
    if (b < 0x20 || b >= 0x7F) {
        // Not part of any sequence: drop what was held, keep the byte.
        to_ground();
        return ground(b);
    }
    // '$' ends a sequence only after bare digits, as in ESC [ 3 $ for Shift-Del; elsewhere it is
    // held like other bytes below 0x40.
    bool plain_number =
        !sequence_.empty() && sequence_.find_first_not_of("0123456789") == std::string::npos;
    if (b >= 0x40 || (b == '$' && plain_number)) {
        if (overlong_) return to_ground();
        return finish_csi(static_cast<char>(b));
    }
    if (sequence_.size() >= kMaxSequence) {
        // The state stays csi until a final byte comes, so the rest of a long sequence is not
        // typed as text.
        overlong_ = true;
        return;
    }
    sequence_ += static_cast<char>(b);
}

void KeyDecoder::finish_csi(char f) {
    // Copied first because to_ground() clears sequence_. Each return below then leaves the decoder
    // ready for a new key.
    std::string held = sequence_;
    to_ground();
    std::vector<int> p;
    if (!parse_parameters(held, &p)) return;  // private or unknown parameters
    auto param = [&](std::size_t i) { return i < p.size() ? p[i] : -1; };
    std::uint8_t shift = 0;
    int key = -1;
    if (int k = cursor_key(f); k >= 0) {
        // ESC [ A, or ESC [ 1 ; m A with a modifier.
        if (p.size() > 2 || (param(0) != -1 && param(0) != 1)) return;
        // ESC [ 1 ; 5 A has modifier 5, Ctrl, and so ends as Ctrl-Up with scan code 141.
        if (p.size() == 2 && !shift_of_modifier(param(1), &shift)) return;
        key = k;
    } else if (f == '~' || f == '$' || f == '^' || f == '@') {
        if (p.empty() || p.size() > 2 || param(0) < 0) return;
        bool rxvt_shifted = false;
        for (const Numbered& n : kNumbered) {
            if (n.number == param(0)) {
                key = n.key;
                rxvt_shifted = n.shifted;
            }
        }
        if (key < 0) return;
        int modifier = p.size() == 2 ? param(1) : 1;
        // The rxvt finals stand for fixed modifiers: '$' Shift, '^' Ctrl, '@' both. They take no
        // second parameter.
        if (f == '$') modifier = 2;
        if (f == '^') modifier = 5;
        if (f == '@') modifier = 6;
        if (f != '~' && p.size() == 2) return;
        if (!shift_of_modifier(modifier, &shift)) return;
        if (rxvt_shifted) shift |= kLeftShift;
    } else if (f >= 'a' && f <= 'd' && p.empty()) {
        // rxvt's Shift with an arrow.
        static constexpr int kArrows[] = {kUpKey, kDownKey, kRightKey, kLeftKey};
        key = kArrows[f - 'a'];
        shift = kLeftShift;
    } else if (f == 'Z' && p.empty()) {
        // Character 0 sets Shift-Tab apart from plain Tab, which has the same scan code.
        return emit(0, scan::kTab, kLeftShift);
    } else if (f == '[' && p.empty()) {
        state_ = State::linux_fkey;
        return;
    } else {
        return;
    }
    emit(0, scan_with(key, shift), shift);
}

void KeyDecoder::in_ss3(std::uint8_t b) {
    // Two digits are enough for the highest modifier, 16, and keep std::stoi below from
    // overflowing. A third digit ends the sequence without a key.
    if (b >= '0' && b <= '9' && sequence_.size() < 2) {
        // Old xterm: ESC O 2 P is Shift-F1.
        sequence_ += static_cast<char>(b);
        return;
    }
    std::string held = sequence_;
    to_ground();
    if (b == kEsc) {
        state_ = State::escape;
        return;
    }
    std::uint8_t shift = 0;
    if (!held.empty() && !shift_of_modifier(std::stoi(held), &shift)) return;
    char f = static_cast<char>(b);
    if (int k = cursor_key(f); k >= 0) {
        return emit(0, scan_with(k, shift), shift);
    }
    // A modifier is accepted only with the cursor and F1 to F4 finals above.
    if (!held.empty()) return;
    if (f >= 'a' && f <= 'd') {
        // rxvt's Ctrl with an arrow.
        static constexpr int kArrows[] = {kUpKey, kDownKey, kRightKey, kLeftKey};
        return emit(0, kExtended[static_cast<std::size_t>(kArrows[f - 'a'])].ctrl, kCtrl);
    }
    if (f == 'M') return emit('\r', scan::kEnter, 0);
    if (std::size_t i = kKeypadFinals.find(f); i != std::string_view::npos) {
        char c = kKeypadChars[i];
        return emit(static_cast<std::uint8_t>(c), scan_of(c), 0);
    }
    // A control or non-ASCII byte is no part of the sequence and is decoded afresh; other unknown
    // finals are dropped.
    if (b < 0x20 || b >= 0x7F) return ground(b);
}

}  // namespace pc
