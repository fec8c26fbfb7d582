// kvl-nodefile: writes a door data file or a node configuration file from
// command-line options, changes fields of an existing one, and shows every
// field the door uses in a readable form.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "comm/port.h"
#include "comm/uart_driver.h"
#include "runtime/node_records.h"

namespace {

using kvl::FieldInfo;
using kvl::FieldType;

// sysexits
constexpr int kExitOk = 0;
// The codes below are what main returns: each Failure carries one of them, and kExitOk comes back
// from a command that ran to its end.
constexpr int kExitUsage = 64;
constexpr int kExitDataError = 65;
constexpr int kExitNoInput = 66;
constexpr int kExitCantCreate = 73;
constexpr int kExitIoError = 74;

constexpr const char* kProgram = "kvl-nodefile";

// Names which of the two records a command works on. The value picks both the field table and the
// NodeRecord type, and the two have to agree.
enum class Kind { door, config };

// Thrown by value from the helpers and commands and caught in main, which prints the message after
// the program name and returns the code. The message therefore carries its own context, such as
// the field or the path, but no program name and no line end.
struct Failure {
    int code;
    std::string message;
};

void usage(std::ostream& out) {
    out << "Usage: " << kProgram
        << " write door|config FILE [--FIELD=VALUE]... [--random-reserved[=SEED]]\n"
        << "       " << kProgram << " write-door FILE ... | write-config FILE ...  (the same)\n"
        << "       " << kProgram << " set FILE [--type=door|config] --FIELD=VALUE...\n"
        << "       " << kProgram << " show FILE [--type=door|config]\n"
        << "       " << kProgram << " fields door|config\n"
        << "       " << kProgram << " --help\n"
        << "\n"
        << "Writes and shows the node files a door reads: the door data file (KVLDOOR.DAn,\n"
        << "1704 bytes) and the node configuration file (LANTERN.CFn, 15211 bytes).\n"
        << "\n"
        << "  write    creates FILE (replacing it) with defaults for every field not given;\n"
        << "           reserved bytes are zero, or random with --random-reserved\n"
        << "  set      changes the given fields of an existing FILE; every other byte is kept\n"
        << "  show     prints every field the door uses, and how many reserved bytes are set\n"
        << "  fields   lists the field names, offsets and types of a record\n"
        << "\n"
        << "The type of FILE is taken from its size (or name) unless --type gives it.\n"
        << "Texts take the escapes \\e (ESC), \\xHH, \\n, \\r and \\\\; longer texts are cut to\n"
        << "the field. Numbers are decimal or 0x hexadecimal; flags are 0/1, yes/no, on/off,\n"
        << "true/false, or a byte value 0..255.\n"
        << "\n"
        << "Door data defaults: user-name \"LOCAL USER\", access-level 10, screen-lines 24,\n"
        << "port 1, baud and lock-rate 38400, time 60, ansi 1, local 1; the rest 0 or empty.\n"
        << "--remote is --local=0: the door serves a caller on the line of its port (COMn,\n"
        << "set up by KVL_COMn); write door says so when neither is given.\n"
        << "Node configuration defaults: sysop-name \"SYSOP\", the standard colours, irq and\n"
        << "base 0 (the port's standard ones).\n"
        << "\n"
        << "Exit status: 0 done, 64 usage error, 65 bad value or file, 66 FILE missing,\n"
        << "73 FILE not writable, 74 I/O error.\n";
}

// The switch has no default, so a compiler can warn here when FieldType gains a member. A value
// outside the enumeration comes out as "?".
std::string_view type_name(FieldType t) {
    switch (t) {
        case FieldType::Text:
            return "text";
        case FieldType::Flag:
            return "flag";
        case FieldType::Byte:
            return "byte";
        case FieldType::U16:
            return "u16";
        case FieldType::I16:
            return "i16";
        case FieldType::I32:
            return "i32";
    }
    return "?";
}

// The one place that maps a kind to its field table. Offsets from the table are used unchecked on
// a record, so the span for one kind must not be applied to the other kind's record.
std::span<const FieldInfo> fields_of(Kind k) {
    return k == Kind::door ? kvl::door_data_fields() : kvl::node_config_fields();
}
std::string_view kind_name(Kind k) {
    return k == Kind::door ? "door data" : "node configuration";
}

// Matches the exact lower-case words; anything else gives nullopt, and the caller words the error,
// since the word may come from a command argument or from --type.
std::optional<Kind> parse_kind(std::string_view s) {
    if (s == "door") return Kind::door;
    if (s == "config") return Kind::config;
    return std::nullopt;
}

// ---- values ----------------------------------------------------------------------

int hex_digit(char c) {
    // Gives 0 to 15 for a digit and -1 for anything else. Decimal parsing uses it as well, so a
    // caller with a smaller base has to refuse digits that are too large for it.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns the escapes of a command-line text into bytes; the field name serves only the error
// messages. The result is not cut here: set_field passes it to the record together with the
// field's capacity.
std::string unescape(std::string_view field, std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        // Steps onto the character after the backslash, and must do so before the switch reads it:
        // a text that ends in a backslash has nothing there.
        if (++i == s.size())
            throw Failure{kExitDataError, std::string(field) + ": text ends in a lone backslash"};
        switch (s[i]) {
            case 'e':
                out += '\x1b';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            case 'x': {
                // Each digit is looked up only if it lies inside the text, and a missing one
                // counts as -1. So "\x4" at the end fails in the same way as "\xZZ".
                int hi = i + 1 < s.size() ? hex_digit(s[i + 1]) : -1;
                int lo = i + 2 < s.size() ? hex_digit(s[i + 2]) : -1;
                if (hi < 0 || lo < 0)
                    throw Failure{kExitDataError,
                                  std::string(field) + ": \\x needs two hexadecimal digits"};
                // For "\x1B" hi is 1 and lo is 11, which gives 27, the ESC byte.
                out += static_cast<char>(hi * 16 + lo);
                // Leaves i on the second digit; the loop's own increment then moves past it.
                i += 2;
                break;
            }
            default:
                throw Failure{kExitDataError,
                              std::string(field) + ": unknown escape \\" + std::string(1, s[i])};
        }
    }
    return out;
}

// Makes a field's raw bytes printable on a terminal, so that a colour sequence stored in a record
// is shown as text instead of taking effect.
std::string escape(std::string_view s) {
    std::string out;
    for (char ch : s) {
        // char may be signed. Without this cast a byte such as 0x9B could be negative, would pass
        // the test for control characters by accident and would print as more than two hexadecimal
        // digits.
        auto c = static_cast<unsigned char>(ch);
        if (c == 0x1b) {
            out += "\\e";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c < 0x20 || c >= 0x7f) {
            // Four characters, as in \x9B, and the closing zero.
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out;
}

// Parses the whole text as one integer and throws unless it lies in min..max, both included. The
// callers narrow the result with a cast, so the bounds they pass must fit the type they cast to.
long long parse_integer(std::string_view field, std::string_view s, long long min, long long max) {
    std::string text(s);
    bool negative = !text.empty() && text[0] == '-';
    // The sign comes off before the base is looked for, so "-0x10" is read as -16. A sign with
    // nothing behind it leaves no digits and is refused below.
    std::string digits = negative || (!text.empty() && text[0] == '+') ? text.substr(1) : text;
    int base = 10;
    // More than two characters are needed for the prefix to count. A bare "0x" stays decimal and
    // is then refused at its 'x'.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits = digits.substr(2);
    }
    if (digits.empty())
        throw Failure{kExitDataError, std::string(field) + ": '" + text + "' is not a number"};
    long long value = 0;
    for (char c : digits) {
        int d = hex_digit(c);
        // hex_digit also accepts letters, so the base has to be checked: the 'a' in "1a" gives 10,
        // which is not a decimal digit.
        if (d < 0 || d >= base)
            throw Failure{kExitDataError, std::string(field) + ": '" + text + "' is not a number"};
        value = value * base + d;
        // Stops long before value could overflow. The bounds passed in this program go no further
        // than 32 bits, so a value beyond 2 to the power 40 is sure to fail the range check below,
        // whatever digits follow.
        if (value > (1LL << 40)) break;
    }
    if (negative) value = -value;
    if (value < min || value > max)
        throw Failure{kExitDataError, std::string(field) + ": " + text + " is outside " +
                                          std::to_string(min) + ".." + std::to_string(max)};
    return value;
}

// Accepts the words in lower case only and throws on anything else, the empty text included.
// Numbers for flag fields are handled in set_field before this is reached.
bool parse_flag(std::string_view field, std::string_view s) {
    for (std::string_view t : {"1", "yes", "on", "true"})
        if (s == t) return true;
    for (std::string_view f : {"0", "no", "off", "false"})
        if (s == f) return false;
    throw Failure{kExitDataError,
                  std::string(field) + ": '" + std::string(s) + "' is not a flag (0/1, yes/no)"};
}

// Parses value by the field's type and stores it at the field's offset. The field must come from
// the table of this record's kind. A bad value throws before the record is touched, though fields
// set earlier keep their new values.
template <std::size_t N>
void set_field(kvl::NodeRecord<N>& r, const FieldInfo& f, std::string_view value) {
    switch (f.type) {
        case FieldType::Text:
            r.set_text(f.offset, f.capacity, unescape(f.name, value));
            break;
        case FieldType::Flag:
            // A number sets the byte as it is, so flags other than 0 and 1 can be made.
            if (!value.empty() && value[0] >= '0' && value[0] <= '9')
                r.set_byte(f.offset,
                           static_cast<std::uint8_t>(parse_integer(f.name, value, 0, 255)));
            else
                r.set_flag(f.offset, parse_flag(f.name, value));
            break;
        case FieldType::Byte:
            r.set_byte(f.offset, static_cast<std::uint8_t>(parse_integer(f.name, value, 0, 255)));
            break;
        case FieldType::U16:
            // The value is range checked before the cast, so nothing wraps silently: 65536 is an
            // error, not 0.
            r.set_u16(f.offset, static_cast<std::uint16_t>(parse_integer(f.name, value, 0, 65535)));
            break;
        case FieldType::I16:
            // Signed fields take signed values: 0xFFFF is 65535 and is refused here, while -1 is
            // accepted.
            r.set_i16(f.offset,
                      static_cast<std::int16_t>(parse_integer(f.name, value, -32768, 32767)));
            break;
        case FieldType::I32:
            r.set_i32(f.offset, static_cast<std::int32_t>(
                                    parse_integer(f.name, value, INT32_MIN, INT32_MAX)));
            break;
    }
}

// The counterpart of set_field for reading: gives the field's value as text for one line of show,
// with a note where the stored bytes are unusual.
template <std::size_t N>
std::string show_field(const kvl::NodeRecord<N>& r, const FieldInfo& f) {
    switch (f.type) {
        case FieldType::Text: {
            std::string out = "\"";
            out += escape(r.text_view(f.offset, f.capacity));
            out += '"';
            // A text field starts with its length byte. In an existing file that byte can be
            // larger than the capacity, and the note tells the reader that the text shown is not
            // all the byte claims.
            if (r.byte_at(f.offset) > f.capacity)
                out += "  (length byte " + std::to_string(r.byte_at(f.offset)) +
                       " beyond the field, cut)";
            return out;
        }
        case FieldType::Flag: {
            std::uint8_t b = r.byte_at(f.offset);
            std::string out = b ? "yes" : "no";
            // A door file may hold a flag byte other than 0 and 1. A byte of 7 shows as "yes (7)",
            // so the real value is not lost.
            if (b > 1) out += " (" + std::to_string(b) + ")";
            return out;
        }
        case FieldType::Byte:
            return std::to_string(r.byte_at(f.offset));
        case FieldType::U16:
            return std::to_string(r.u16(f.offset));
        case FieldType::I16:
            return std::to_string(r.i16(f.offset));
        case FieldType::I32:
            return std::to_string(r.i32(f.offset));
    }
    return {};
}

// Bytes no field of the table covers (a text field its whole capacity).
template <std::size_t N>
std::size_t non_zero_reserved(const kvl::NodeRecord<N>& r, std::span<const FieldInfo> fields) {
    // One mark for each byte of the record. Fields are marked first and the rest counted after, so
    // fields may stand in the table in any order, or overlap, without a byte being counted twice.
    std::vector<bool> used(N, false);
    for (const FieldInfo& f : fields) {
        // A text takes its length byte as well as its capacity, so a capacity of 30 covers 31
        // bytes. A new FieldType wider than one byte needs its own case here, or its other bytes
        // would count as reserved.
        std::size_t size = f.type == FieldType::Text                                ? f.capacity + 1
                           : f.type == FieldType::I32                               ? 4
                           : (f.type == FieldType::U16 || f.type == FieldType::I16) ? 2
                                                                                    : 1;
        for (std::size_t i = 0; i < size; ++i) used[f.offset + i] = true;
    }
    std::size_t count = 0;
    for (std::size_t i = 0; i < N; ++i)
        if (!used[i] && r.bytes[i] != 0) ++count;
    return count;
}

// ---- options -----------------------------------------------------------------------

struct Assignment {
    // Points into the field table and is not owned. The commands follow it without a check, so
    // resolve must not put a null pointer here.
    const FieldInfo* field;
    std::string value;
};

// Gives nullptr for an unknown name. The pointer refers to the entry in the table itself, so it is
// valid as long as that table is.
const FieldInfo* find_field(Kind k, std::string_view name) {
    if (name == "time-limit") name = "time";  // the name the BBS's own tools use
    for (const FieldInfo& f : fields_of(k))
        if (f.name == name) return &f;
    return nullptr;
}

// The command line split up but not yet checked against a record. Field names stay plain strings
// because set learns the kind of record only after it has read the file; resolve looks them up
// then.
struct Options {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> fields;  // name, value
    std::optional<std::string> type;
    bool random_reserved = false;
    std::optional<unsigned> seed;
};

// Sorts the arguments into positionals and options, which may be mixed in any order. Fields keep
// their order of appearance, because a later value for the same field has to win.
Options parse_options(const std::vector<std::string>& args) {
    Options o;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An argument with a single dash counts as positional, and so does everything after "--",
        // which lets a file name begin with two dashes.
        if (options_done || a.size() < 2 || a.compare(0, 2, "--") != 0) {
            o.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            options_done = true;
            continue;
        }
        std::string name = a.substr(2), value;
        // Splits at the first '=', so the value may contain more of them: --name=a=b gives the
        // value "a=b".
        std::size_t eq = name.find('=');
        bool has_value = eq != std::string::npos;
        if (has_value) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        // This option and the next one must be handled before the general case below, which would
        // take the following argument, perhaps FILE, as their value.
        if (name == "remote") {  // a caller on a line: local off, for a door data record
            if (has_value) throw Failure{kExitUsage, "--remote takes no value (it is --local=0)"};
            o.fields.emplace_back(name, "");
            continue;
        }
        if (name == "random-reserved") {
            o.random_reserved = true;
            // The seed is read only from the form with '='. In "--random-reserved 5" the 5 is a
            // positional argument.
            if (has_value)
                o.seed =
                    static_cast<unsigned>(parse_integer("--random-reserved", value, 0, UINT32_MAX));
            continue;
        }
        if (!has_value) {
            if (i + 1 >= args.size())
                throw Failure{kExitUsage, "option --" + name + " needs a value"};
            // The next argument is taken as it stands, even if it starts with a dash, so a
            // negative number can be given as a separate word.
            value = args[++i];
        }
        if (name == "type")
            o.type = value;
        else
            o.fields.emplace_back(name, value);
    }
    return o;
}

// Looks up each named field in the table for k and throws on an unknown one. Both write and set
// call it before they write anything, so a mistyped name leaves the file as it was.
std::vector<Assignment> resolve(Kind k, const Options& o) {
    std::vector<Assignment> out;
    for (const auto& [name, value] : o.fields) {
        // Becomes an ordinary assignment to local, so order decides: "--remote --local=1" ends
        // with local set. This relies on the door table having a field of that name. For a node
        // configuration the name is looked up like any other.
        if (name == "remote" && k == Kind::door) {
            out.push_back({find_field(k, "local"), "0"});
            continue;
        }
        const FieldInfo* f = find_field(k, name);
        if (!f)
            throw Failure{kExitUsage, "unknown " + std::string(kind_name(k)) + " field --" + name +
                                          " (see '" + kProgram + " fields " +
                                          (k == Kind::door ? "door" : "config") + "')"};
        out.push_back({f, value});
    }
    return out;
}

// ---- files -------------------------------------------------------------------------------

// Read with stdio, so that a name that opens but cannot be read (a
// directory) is a failure with its reason, not an exception of the stream.
std::vector<std::uint8_t> read_file(const std::string& path) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in)
        throw Failure{errno == ENOENT ? kExitNoInput : kExitIoError,
                      path + ": " + std::strerror(errno)};
    std::vector<std::uint8_t> bytes;
    std::uint8_t block[8192];
    std::size_t n;
    // fread gives 0 both at the end of the file and on an error, so the loop cannot tell them
    // apart; ferror does so afterwards.
    while ((n = std::fread(block, 1, sizeof block, in)) > 0)
        bytes.insert(bytes.end(), block, block + n);
    // Saved before fclose, which may change errno.
    const int error = std::ferror(in) ? errno : 0;
    std::fclose(in);
    if (error != 0) throw Failure{kExitIoError, path + ": " + std::strerror(error)};
    return bytes;
}

// Replaces the whole file. Opening already empties it, so callers finish every check and
// conversion before they come here.
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw Failure{kExitCantCreate, path + ": " + std::strerror(errno)};
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the last buffered bytes. The stream is tested after it, so that a disk that
    // fills up at that point is still reported.
    out.close();
    if (!out) throw Failure{kExitIoError, path + ": write error"};
}

// The part after the last slash or backslash, in upper case, so that kind_of can match a DOS-style
// name however it is typed.
std::string upper_base_name(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return base;
}

// Decides the kind of an existing file: --type first, then an exact size, then the start of the
// name. The size comes before the name, so a renamed file is still recognised; the name serves for
// files that hold more than one record's bytes.
Kind kind_of(const std::string& path, std::size_t size, const std::optional<std::string>& type) {
    if (type) {
        if (auto k = parse_kind(*type)) return *k;
        throw Failure{kExitUsage, "--type must be door or config, not '" + *type + "'"};
    }
    if (size == kvl::kDoorDataRecordSize) return Kind::door;
    if (size == kvl::kNodeConfigRecordSize) return Kind::config;
    std::string base = upper_base_name(path);
    // rfind with position 0 tests for a prefix, so any node number or other ending is accepted.
    if (base.rfind("KVLDOOR.DA", 0) == 0) return Kind::door;
    if (base.rfind("LANTERN.CF", 0) == 0) return Kind::config;
    throw Failure{kExitUsage, path + ": cannot tell the file type from its size (" +
                                  std::to_string(size) +
                                  " bytes) or name; give --type=door or --type=config"};
}

// Copies the first record out of the file's bytes. A longer file is accepted and its rest ignored
// here; a shorter one is refused, which also catches a wrong --type when the file is too small for
// that record.
template <typename Record>
Record record_from(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    Record r;
    if (bytes.size() < Record::kSize)
        throw Failure{kExitDataError, path + ": shorter than one record (" +
                                          std::to_string(bytes.size()) + " of " +
                                          std::to_string(Record::kSize) + " bytes)"};
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(Record::kSize),
              r.bytes.begin());
    return r;
}

// The record's bytes laid over the file's, so bytes past the first record stay.
template <typename Record>
std::vector<std::uint8_t> with_record(std::vector<std::uint8_t> bytes, const Record& r) {
    // The write command passes an empty vector, which grows to one record here. For set, 1704
    // record bytes laid over a file of 1800 leave its last 96 unchanged.
    if (bytes.size() < Record::kSize) bytes.resize(Record::kSize);
    std::copy(r.bytes.begin(), r.bytes.end(), bytes.begin());
    return bytes;
}

void fill_random(std::span<std::uint8_t> bytes, std::optional<unsigned> seed) {
    // The same seed gives the same bytes again with the same build, which makes a test file
    // repeatable. Without one, each run draws its own seed.
    std::mt19937 gen(seed ? *seed : std::random_device{}());
    std::uniform_int_distribution<int> dist(1, 255);  // non-zero, so every reserved byte is visible
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(dist(gen));
}

kvl::DoorDataRecord default_door_data(bool random_reserved, std::optional<unsigned> seed) {
    using D = kvl::DoorDataRecord;
    // The order of the steps matters: random bytes over the whole record, then every field
    // cleared, then the defaults that are not zero. Filling later would overwrite fields.
    D r;
    if (random_reserved) fill_random(r.bytes, seed);
    // Every field the door uses starts from its default, even over random bytes.
    for (const FieldInfo& f : kvl::door_data_fields()) {
        if (f.type == FieldType::Text) {
            // A length of 0 makes the text empty. With random bytes asked for, what lies behind
            // the length stays random; non_zero_reserved does not count it, since it belongs to
            // the field.
            r.set_byte(f.offset, 0);
            if (!random_reserved)
                for (std::size_t i = 1; i <= f.capacity; ++i) r.set_byte(f.offset + i, 0);
        } else {
            // "0" is a valid value for every type that is not a text, so one call clears them all.
            set_field(r, f, "0");
        }
    }
    r.set_text(D::kUserName, D::kUserNameCapacity, "LOCAL USER");
    r.set_access_level(10);
    r.set_u16(D::kLinesPerScreen, 24);
    r.set_byte(D::kSerialPort, 1);
    r.set_i32(D::kBaudRate, 38400);
    r.set_i32(D::kLockRate, 38400);
    r.set_time_field(60);
    r.set_flag(D::kAnsiFlag, true);
    r.set_flag(D::kLocalCall, true);
    return r;
}

kvl::NodeConfigRecord default_node_config(bool random_reserved, std::optional<unsigned> seed) {
    using C = kvl::NodeConfigRecord;
    // Built in the same order as the door record: random fill, fields cleared, then the defaults,
    // which would be lost if they were set before the loop.
    C c;
    if (random_reserved) fill_random(c.bytes, seed);
    for (const FieldInfo& f : kvl::node_config_fields()) {
        if (f.type == FieldType::Text) {
            c.set_byte(f.offset, 0);
            if (!random_reserved)
                for (std::size_t i = 1; i <= f.capacity; ++i) c.set_byte(f.offset + i, 0);
        } else {
            set_field(c, f, "0");
        }
    }
    c.set_text(C::kSysopName, C::kSysopNameCapacity, "SYSOP");
    const char* colours[] = {"\x1b[0;37m", "\x1b[0;1;34m", "\x1b[0;1;37m", "\x1b[0;34m"};
    // Colours are numbered from 1 and the array from 0, hence the n - 1.
    for (int n = 1; n <= 4; ++n) c.set_configured_colour(n, colours[n - 1]);
    c.set_sysop_chat_colour("\x1b[0;1;33m");
    c.set_caller_chat_colour("\x1b[0;1;36m");
    return c;
}

// Prints one record for show. k selects the table and Record the layout, so callers must pass a
// matching pair.
template <typename Record>
void print_record(const std::string& path, Kind k, const Record& r, std::size_t file_size) {
    std::cout << path << ": " << kind_name(k) << " record, " << Record::kSize << " bytes";
    if (file_size != Record::kSize)
        std::cout << " (file " << file_size << " bytes; the first record shown)";
    std::cout << "\n";
    // The longest label sets the column width, which takes a first pass over the table before
    // anything is printed.
    std::size_t width = 0;
    for (const FieldInfo& f : fields_of(k)) width = std::max(width, f.label.size());
    for (const FieldInfo& f : fields_of(k)) {
        char offset[32];
        // Decimal and hexadecimal side by side: offset 1703 prints as " 1703 (0x06A7)".
        std::snprintf(offset, sizeof offset, "%5zu (0x%04zX)", f.offset, f.offset);
        std::cout << "  " << offset << "  " << f.label << std::string(width - f.label.size(), ' ')
                  << "  " << show_field(r, f) << "\n";
    }
    std::cout << "  Reserved bytes not zero: " << non_zero_reserved(r, fields_of(k)) << "\n";
    // Only the door record says which line is used, so this part is left out when a node
    // configuration is printed.
    if constexpr (std::is_same_v<Record, kvl::DoorDataRecord>) {
        int com = r.byte_at(kvl::DoorDataRecord::kSerialPort);
        // Any non-zero byte means local mode, and the port is then not looked at, even if its
        // number is out of range.
        if (r.byte_at(kvl::DoorDataRecord::kLocalCall))
            std::cout << "  The door runs in local mode: it uses no line\n";
        else if (com < 1 || com > kvl::kComPorts)
            // The driver refuses the port as a bad argument; the door ends
            // with that code's low byte.
            std::cout << "  The door cannot open COM" << com << ", since its port must be 1 to "
                      << kvl::kComPorts << ": it ends with code " << (kvl::kBadArgument & 0xFF)
                      << "\n";
        else
            std::cout << "  The door runs in remote mode, on COM" << com << ": KVL_COM" << com
                      << " must name its line\n";
    }
}

// ---- commands -----------------------------------------------------------------------------

int command_write(const Options& o) {
    // The command word counts too: write, the type and FILE. run has already turned write-door and
    // write-config into this form.
    if (o.positional.size() != 3)
        throw Failure{kExitUsage, "write needs a type (door or config) and a FILE"};
    std::optional<Kind> k = parse_kind(o.positional[1]);
    if (!k)
        throw Failure{kExitUsage,
                      "write: type must be door or config, not '" + o.positional[1] + "'"};
    const std::string& path = o.positional[2];
    std::vector<Assignment> assignments = resolve(*k, o);
    if (*k == Kind::door) {
        kvl::DoorDataRecord r = default_door_data(o.random_reserved, o.seed);
        // Given values go over the defaults in command-line order, so the last one for a field
        // stays.
        for (const Assignment& a : assignments) set_field(r, *a.field, a.value);
        write_file(path, with_record(std::vector<std::uint8_t>{}, r));
        // The default keeps the door off its line, which is seldom what a
        // sysop setting up a line wants: say so.
        bool mode_given = false;
        for (const Assignment& a : assignments)
            mode_given = mode_given || a.field->offset == kvl::DoorDataRecord::kLocalCall;
        if (!mode_given)
            std::cerr << kProgram << ": " << path
                      << ": local mode, the door will use no line (give --remote for a caller "
                         "on a line, or --local=1)\n";
    } else {
        kvl::NodeConfigRecord c = default_node_config(o.random_reserved, o.seed);
        for (const Assignment& a : assignments) set_field(c, *a.field, a.value);
        write_file(path, with_record(std::vector<std::uint8_t>{}, c));
    }
    return kExitOk;
}

int command_set(const Options& o) {
    if (o.positional.size() != 2) throw Failure{kExitUsage, "set needs exactly one FILE"};
    // Refused instead of ignored, because set promises to keep the bytes that no given field
    // covers.
    if (o.random_reserved)
        throw Failure{kExitUsage, "set keeps the reserved bytes; --random-reserved is for write"};
    const std::string& path = o.positional[1];
    std::vector<std::uint8_t> bytes = read_file(path);
    // Needs the file's size, so the file is read before the field names can be looked up.
    Kind k = kind_of(path, bytes.size(), o.type);
    std::vector<Assignment> assignments = resolve(k, o);
    if (assignments.empty()) throw Failure{kExitUsage, "set: no --FIELD=VALUE given"};
    if (k == Kind::door) {
        auto r = record_from<kvl::DoorDataRecord>(path, bytes);
        for (const Assignment& a : assignments) set_field(r, *a.field, a.value);
        // bytes still holds the file as it was read. Only the first record is replaced, and since
        // all values were parsed above, a bad one has already thrown with the file untouched.
        write_file(path, with_record(bytes, r));
    } else {
        auto c = record_from<kvl::NodeConfigRecord>(path, bytes);
        for (const Assignment& a : assignments) set_field(c, *a.field, a.value);
        write_file(path, with_record(bytes, c));
    }
    return kExitOk;
}

int command_show(const Options& o) {
    if (o.positional.size() != 2) throw Failure{kExitUsage, "show needs exactly one FILE"};
    if (!o.fields.empty()) throw Failure{kExitUsage, "show takes no field options"};
    const std::string& path = o.positional[1];
    std::vector<std::uint8_t> bytes = read_file(path);
    Kind k = kind_of(path, bytes.size(), o.type);
    // The type is known only at run time while the record's layout is a template argument, so each
    // kind needs its own call.
    if (k == Kind::door)
        print_record(path, k, record_from<kvl::DoorDataRecord>(path, bytes), bytes.size());
    else
        print_record(path, k, record_from<kvl::NodeConfigRecord>(path, bytes), bytes.size());
    return kExitOk;
}

int command_fields(const Options& o) {
    if (o.positional.size() != 2) throw Failure{kExitUsage, "fields needs a type: door or config"};
    std::optional<Kind> k = parse_kind(o.positional[1]);
    if (!k)
        throw Failure{kExitUsage,
                      "fields: type must be door or config, not '" + o.positional[1] + "'"};
    // Reads the table alone, no file, so the list shows the very names that find_field accepts as
    // options.
    for (const FieldInfo& f : fields_of(*k)) {
        std::cout << "--" << f.name << "  offset " << f.offset << ", " << type_name(f.type);
        if (f.type == FieldType::Text) std::cout << " of up to " << f.capacity << " characters";
        std::cout << ": " << f.label << "\n";
    }
    return kExitOk;
}

int run(const std::vector<std::string>& args) {
    // Looks for help before any parsing, so that it works even beside options that would be
    // errors. The search ends at "--", behind which arguments are plain names.
    for (const std::string& a : args) {
        if (a == "--") break;
        if (a == "--help" || a == "-h") {
            usage(std::cout);
            return kExitOk;
        }
    }
    Options o = parse_options(args);
    if (o.positional.empty()) throw Failure{kExitUsage, "no command given"};
    // write-door FILE and write-config FILE are write door FILE and write config FILE.
    if (o.positional[0] == "write-door" || o.positional[0] == "write-config") {
        // "write-" is six characters long, so "write-door" leaves "door".
        std::string kind = o.positional[0].substr(6);
        o.positional[0] = "write";
        o.positional.insert(o.positional.begin() + 1, kind == "door" ? "door" : "config");
    }
    // Taken after the insert above, which may move the strings and would leave an earlier
    // reference dangling.
    const std::string& command = o.positional[0];
    if (command == "write") return command_write(o);
    if (command == "set") return command_set(o);
    if (command == "show") return command_show(o);
    if (command == "fields") return command_fields(o);
    throw Failure{kExitUsage, "unknown command '" + command + "'"};
}

}  // namespace

int main(int argc, char** argv) {
    // Skips the program's own name, so the first positional argument is the command.
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return run(args);
    } catch (const Failure& f) {
        std::cerr << kProgram << ": " << f.message << "\n";
        // The hint is for a wrong command line; for a bad value or an unreadable file the message
        // itself has to be enough.
        if (f.code == kExitUsage)
            std::cerr << "Try '" << kProgram << " --help' for more information.\n";
        return f.code;
    }
}
