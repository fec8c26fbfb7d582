/*
 * Builds the DoorState the rest of the program runs on from three sources of rising priority:
 * built-in defaults, the door data record and the command line. The command line is read twice,
 * because the node digit and the directory are needed to find the record, while the other switches
 * must override what the record says. When either node file does not load, the door falls back to
 * local mode instead of ending. foresee_port repeats the same decisions on private copies, so a
 * change to the rules here has to be made on both paths.
 */
#include "runtime/start_up.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "comm/uart_driver.h"
#include "console/file_primitives.h"
#include "pc/console_log.h"
#include "pc/crt.h"
#include "pc/dos.h"
#include "pc/dos_files.h"
#include "pc/video.h"
#include "runtime/credits.h"
#include "runtime/door_state.h"
#include "runtime/node_files.h"
#include "runtime/node_records.h"
#include "runtime/shutdown.h"
#include "term/colour_output.h"
#include "term/port_opening.h"

namespace kvl {

namespace {

constexpr int kMonochromeMode = 7;

// Both names stay empty until start_up has read the node digit and the directories.
String g_door_data_file;
String g_node_config_file;
// Why each node file did not load, as DOS errors, for the local-mode notice.
std::uint16_t g_door_data_error = 0;
// Meaningful only while the matching loaded flag in DoorState is false.
std::uint16_t g_node_config_error = 0;

void say(std::string_view line) {
    pc::crt::write_line(line);
}

// Both passes run before the exit handler is installed and before the port is opened, so ending
// here leaves no record to write and no port to close.
[[noreturn]] void start_up_error(int code, std::string_view message) {
    for (const std::string& line : start_up_error_lines(code, message)) say(line);
    pc::dos::exit_program(code);
}

[[noreturn]] void show_help_screen() {
    for (const std::string& line : help_screen_lines()) say(line);
    pc::dos::exit_program(0);
}

// A directory name as the door keeps it: at most 79 characters, ending in
// "\" when there is room for it.
ShortString<kDirectoryCapacity> directory_of(std::string_view value) {
    ShortString<kDirectoryCapacity> dir(value);
    // "C:\KVL" becomes "C:\KVL\", so a file name can be appended directly. An empty value stays
    // empty, which is how start_up and foresee_port notice a missing variable.
    if (!dir.empty() && dir.back() != '\\') dir += '\\';
    return dir;
}

// An optional sign and decimal digits, or "$" and hexadecimal digits, with
// nothing after them. Large values saturate; the caller clamps anyway.
std::optional<long long> whole_number(std::string_view text) {
    // "$1F" gives 31 and "-5" gives -5, while an empty text, a lone sign or "12x" gives no value.
    if (text.empty()) return std::nullopt;
    bool negative = false;
    int base = 10;
    std::size_t i = 0;
    if (text[0] == '$') {
        base = 16;
        i = 1;
    } else if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return std::nullopt;
    // Far above what a caller accepts, yet low enough that one more step, times 16 plus 15, still
    // fits in a long long.
    constexpr long long kSaturation = 1LL << 40;
    long long value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * base + digit;
        // Capped after each digit rather than at the end, so a very long run of digits cannot
        // overflow on the way.
        if (value > kSaturation) value = kSaturation;
    }
    return negative ? -value : value;
}

char upper(char c) {
    // Covers ASCII letters alone and does not depend on the locale; digits and "?" pass through
    // unchanged.
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool in_switch_form(const std::string& param) {
    return param.size() >= 2 && (param[0] == '/' || param[0] == '-');
}

// The switch letter of a parameter, or error 2 when it is not in switch form.
char switch_letter(const std::string& param) {
    if (!in_switch_form(param)) start_up_error(kExitUnknownArgument, kUnknownArgumentText);
    return upper(param[1]);
}

bool has_switch_value(const std::string& param) {
    return param.size() >= 3;
}

// The value of -P and -T: past the letter and one ":".
std::string switch_value(const std::string& param) {
    // "-T30" and "-T:30" both give "30". A bare "-T" ends with error 2 here, whereas "-T:" gives
    // an empty text that whole_number refuses, ending with error 3.
    if (!has_switch_value(param)) start_up_error(kExitUnknownArgument, kUnknownArgumentText);
    std::string value = param.substr(2);
    if (!value.empty() && value[0] == ':') value.erase(0, 1);
    return value;
}

// The usage banner asks for the node number as the first parameter, so a
// lone digit there is the node digit rather than a stray argument.
bool is_node_parameter(int index, const std::string& param) {
    // As first parameter "5" selects node 5, but "12" there, or "5" in second place, is treated as
    // a malformed switch.
    return index == 1 && param.size() == 1 && param[0] >= '0' && param[0] <= '9';
}

// Reported as a value instead of ending the program on the spot, because the two callers differ:
// first_pass shows help or an error and ends, foresee_port merely answers that there is no port.
enum class FirstPassStop { none, help, unknown_argument, bad_node };

// The first pass's reading of the node digit and the door data directory,
// up to the parameter that stops start-up, if one does.
FirstPassStop read_first_pass(char* node_digit, ShortString<kDirectoryCapacity>* directory) {
    // Results are stored as they are met, so a later parameter wins: "3 -N5" leaves node 5. What
    // came before a stopping parameter has already been stored when the function returns.
    for (int i = 1; i <= pc::dos::param_count(); ++i) {
        std::string param = pc::dos::param_str(i);
        if (is_node_parameter(i, param)) {
            *node_digit = param[0];
            continue;
        }
        if (!in_switch_form(param)) return FirstPassStop::unknown_argument;
        switch (upper(param[1])) {
            case 'N': {
                // Taking the last character accepts "-N1" and "-N:1" alike. For a bare "-N" it is
                // the letter itself, which is not a digit and so is refused.
                char digit = param.back();
                if (digit < '0' || digit > '9') return FirstPassStop::bad_node;
                *node_digit = digit;
                break;
            }
            case 'P':
                if (!has_switch_value(param)) return FirstPassStop::unknown_argument;
                *directory = directory_of(switch_value(param));
                break;
            case '?':
                return FirstPassStop::help;
            // Letters meant for second_pass go by here, and so do unknown ones, which neither pass
            // reports.
            default:
                break;
        }
    }
    return FirstPassStop::none;
}

void first_pass() {
    DoorState& d = door();
    // The cases after the first need no break, since the functions they call never return.
    switch (read_first_pass(&d.node_digit, &d.door_data_directory)) {
        case FirstPassStop::none:
            return;
        case FirstPassStop::help:
            show_help_screen();
        case FirstPassStop::unknown_argument:
            start_up_error(kExitUnknownArgument, kUnknownArgumentText);
        case FirstPassStop::bad_node:
            start_up_error(kExitBadNode, kBadNodeText);
    }
}

String node_file_name(const String& directory, std::string_view base_name, char node_digit) {
    // Home "C:\KVL\", base name "KVLDOOR.DA" and digit '1' make "C:\KVL\KVLDOOR.DA1". The
    // directory must already end in its backslash, as directory_of leaves it.
    String name = directory + base_name;
    name += node_digit;
    return name;
}

// Gives foresee_port the answer to -L without running second_pass, which would change DoorState.
bool local_switch_given() {
    for (int i = 1; i <= pc::dos::param_count(); ++i) {
        std::string param = pc::dos::param_str(i);
        if (!is_node_parameter(i, param) && in_switch_form(param) && upper(param[1]) == 'L')
            return true;
    }
    return false;
}

// A node record read whole without a word to anyone; false where start-up
// would not load it, or would end on it.
template <typename Record>
bool peek_node_file(const String& name, Record& record) {
    // Opened as start-up opens it, so that a file start-up could not open
    // (read-only, or held by another program) is foreseen as not loaded.
    pc::dos::Handle handle = pc::dos::kNoHandle;
    if (open_node_file(name, handle) != pc::dos::kErrNone) return false;
    bool read =
        pc::dos::read_record(handle, record.bytes.data(),
                             static_cast<std::uint16_t>(Record::kSize)) == pc::dos::kErrNone;
    // Closed whether or not the read worked, so start-up can open the same file later.
    pc::dos::close_file(handle);
    return read;
}

void start_time_accounting() {
    DoorState& d = door();
    pc::dos::Time now = pc::dos::get_time();
    // A second call, from -T after the record was loaded, simply takes the start time again.
    // Seconds are dropped, so the start is known to the minute.
    d.time_accounting = true;
    d.start_hour = now.hour;
    d.start_minute = now.minute;
}

// Has to run after the record is loaded, or the record's ANSI flag, local flag and time limit
// would overwrite the switches. The switches without a value work in one direction: -A turns ANSI
// off and -L turns local mode on, but no switch does the reverse. N and P were dealt with in
// first_pass and fall to the default case.
void second_pass() {
    DoorState& d = door();
    for (int i = 1; i <= pc::dos::param_count(); ++i) {
        std::string param = pc::dos::param_str(i);
        if (is_node_parameter(i, param)) continue;
        switch (switch_letter(param)) {
            case 'A':
                d.ansi_enabled = false;
                break;
            case 'C':
                d.carrier_watch = false;
                break;
            case 'D':
                d.direct_screen_writes = false;
                // The screen driver keeps its own setting, so it has to be told as well as
                // DoorState.
                pc::crt::set_direct_writes(false);
                break;
            case 'L':
                d.local_mode = true;
                break;
            case 'Q':
                d.quiet_local_mode = true;
                break;
            case 'T': {
                std::optional<long long> minutes = whole_number(switch_value(param));
                if (!minutes) start_up_error(kExitBadNumber, kBadNumberText);
                // A negative limit means no time at all.
                long long limit = *minutes < 0 ? 0 : *minutes;
                // "-T:90" becomes 60, "-T:-5" becomes 0 and "-T:30" stays 30. Clamping before the
                // cast also keeps the value within 16 bits.
                if (limit > kMaxTimeLimitOverride) limit = kMaxTimeLimitOverride;
                d.time_limit = static_cast<std::int16_t>(limit);
                start_time_accounting();
                break;
            }
            default:
                break;
        }
    }
}

// Missing colours in a configuration that was not read get the defaults;
// terminal output takes them from the record either way.
void settle_colours() {
    // Afterwards the record and the door's colours agree: defaults are copied into an unread
    // record, and a loaded record is copied out to the door.
    NodeConfigRecord& config = node_config_record();
    if (!door().configuration_loaded) {
        set_default_colours();
        for (int n = 1; n <= 4; ++n) config.set_configured_colour(n, configured_colour(n).view());
        config.set_sysop_chat_colour(configured_colour(kSysopChatColour).view());
        config.set_caller_chat_colour(configured_colour(kCallerChatColour).view());
        return;
    }
    for (int n = 1; n <= 4; ++n) configured_colour(n) = config.configured_colour(n);
    configured_colour(kSysopChatColour) = config.sysop_chat_colour();
    configured_colour(kCallerChatColour) = config.caller_chat_colour();
}

// Why the door runs locally, for the sysop's log when a line goes unused.
std::string local_mode_reason() {
    const DoorState& d = door();
    auto unread = [](const String& name, std::uint16_t error) {
        std::string file(name.view());
        if (error == pc::dos::kErrFileNotFound) return file + " not found";
        return file + " could not be opened: " + dos_error_text(error);
    };
    // The order of the tests decides which cause is named when several hold. An unread
    // configuration hides an unread door data file, and a record that says local hides -L. The
    // last answer is right only because start_up asks while local mode is on.
    if (!d.configuration_loaded) return unread(g_node_config_file, g_node_config_error);
    if (!d.door_data_loaded) return unread(g_door_data_file, g_door_data_error);
    if (door_data_record().local_call())
        return std::string(g_door_data_file.view()) + " says local";
    return "-L on the command line";
}

}  // namespace

std::vector<std::string> start_up_error_lines(int code, std::string_view message) {
    return {"Abnormal termination of program:",
            "ERROR #" + std::to_string(code) + ", " + std::string(message), "",
            "Use /? or -? for help with command line switches.", ""};
}

std::vector<std::string> help_screen_lines() {
    constexpr std::string_view kBox[] = {
        ".-----------------------------------------------------------------------------.",
        "| Syntax: -|/ SWITCH [:] (VALUE), f.e. -N1 or /N:1                            |",
        ")-----------------------------------------------------------------------------(",
        "| -A   Force no ANSI color                                                    |",
        "| -C   Force no carrier checking                                              |",
        "| -D   Force no direct screen writes                                          |",
        "| -L   Force local mode                                                       |",
        "| -N   Node number                                                            |",
        "| -P   Path to the door data file (KVLDOOR.DA?)                               |",
        "| -Q   Local quiet mode                                                       |",
        "| -T   Time limit override                                                    |",
        "| -?   This help screen                                                       |",
    };
    std::vector<std::string> lines = {""};
    lines.insert(lines.end(), std::begin(kBox), std::end(kBox));
    // The number of dashes is fixed, so a longer version or credit text pushes the bottom edge
    // past the box.
    lines.push_back("`" + std::string(49, '-') + "[ KvlKit v" + kKitVersion +
                    std::string(kHelpScreenCredit) + " ]--'");
    return lines;
}

const String& door_data_file_name() {
    return g_door_data_file;
}
const String& node_config_file_name() {
    return g_node_config_file;
}

void start_up() {
    DoorState& d = door();
    g_door_data_file.clear();
    g_node_config_file.clear();
    reset_node_records();

    // Taken before start-up goes on, because exit_handler compares the mode at the end with this
    // one and puts this attribute back.
    d.saved_video_mode = static_cast<std::uint16_t>(current_video_mode());
    d.saved_text_attribute = pc::crt::attribute();
    if (pc::video::mode() == kMonochromeMode) d.monochrome_display = true;

    std::string home = pc::dos::get_env(kHomeVariable);
    d.door_data_directory = directory_of(home);
    // The home directory is needed even when -P is given, since the node configuration is always
    // looked for there. The program ends with code 0 in this case.
    if (d.door_data_directory.empty()) {
        say("");
        say("KVLANTERN environment string not set.");
        say("Exiting!");
        pc::dos::exit_program(0);
    }
    // Copied before first_pass, so that -P moves the door data file but not the node
    // configuration.
    d.bbs_home_directory = d.door_data_directory;

    first_pass();

    g_node_config_file = node_file_name(d.bbs_home_directory, kNodeConfigBaseName, d.node_digit);
    g_door_data_file = node_file_name(d.door_data_directory, kDoorDataBaseName, d.node_digit);

    // A false result is not fatal here: the flag stays unset and the checks after second_pass turn
    // it into local mode.
    if (load_node_file(g_node_config_file, node_config_record().data(), &g_node_config_error))
        d.configuration_loaded = true;
    if (load_node_file(g_door_data_file, door_data_record().data(), &g_door_data_error)) {
        const DoorDataRecord& r = door_data_record();
        // These are starting values that second_pass may still override.
        d.ansi_enabled = r.ansi_flag();
        d.local_mode = r.local_call();
        d.time_limit = r.time_field();
        start_time_accounting();
        d.door_data_loaded = true;
    }

    second_pass();

    // Tested after the switches, so the outcome holds whatever was on the command line: a caller's
    // line cannot be served without both records.
    if (!d.door_data_loaded || !d.configuration_loaded) {
        d.local_mode = true;
        d.carrier_watch = false;
    }
    if (d.local_mode) {
        d.carrier_watch = false;
        pc::console_log::local_mode(local_mode_reason());
    } else {
        // Reached only with both records loaded and no local flag from the record or the command
        // line.
        open_port();
    }

    settle_colours();

    if (d.monochrome_display) {
        // Grey 7 and white 15 on black stand apart on a monochrome screen, where other colours
        // would not.
        d.bar_background = 0;
        d.bar_normal_colour = 7;
        d.bar_highlight_colour = 15;
    }

    // Comes last, so exit_handler finds the saved screen settings and the file names in place.
    install_exit_handler();
}

ForeseenPort foresee_port() {
    ForeseenPort none;
    const ShortString<kDirectoryCapacity> home = directory_of(pc::dos::get_env(kHomeVariable));
    if (home.empty()) return none;
    // Read from a fresh DoorState, so the default digit is the one start_up begins with and the
    // live state is not touched.
    char node_digit = DoorState{}.node_digit;
    ShortString<kDirectoryCapacity> door_data_directory = home;
    // Help, a bad parameter or -L each mean that no port will be opened.
    if (read_first_pass(&node_digit, &door_data_directory) != FirstPassStop::none ||
        local_switch_given())
        return none;
    // Private copies: the shared node records must look untouched when start_up runs later.
    auto config = std::make_unique<NodeConfigRecord>();
    auto door_data = std::make_unique<DoorDataRecord>();
    if (!peek_node_file(node_file_name(home, kNodeConfigBaseName, node_digit), *config) ||
        !peek_node_file(node_file_name(door_data_directory, kDoorDataBaseName, node_digit),
                        *door_data) ||
        door_data->local_call())
        return none;
    const std::uint8_t com = door_com_number(door_data->serial_port());
    // Numbers beyond the known COM ports cannot be foreseen as a line, so the result stays at -1.
    if (com >= kComPorts) return none;
    ForeseenPort port;
    port.com = com;
    // When the configured address does not apply, base stays 0 and the COM port's own address is
    // meant.
    if (configured_address_applies(config->port_irq(), config->port_base()))
        port.base = config->port_base();
    return port;
}

}  // namespace kvl
