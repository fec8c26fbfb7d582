/*
 * Runs the help door as a screen loop: it checks the first program parameter, shows the page of a
 * requested topic if there is one, then draws the menu, reads a command and shows its page until
 * an empty command ends the program. The typed command and the topic live in two buffers shared by
 * the functions here, and init_help_door clears both, so it must run before a topic is set. Two
 * further functions replay the same drawing code into a capture and return the bytes.
 */
#include "help/help_door.h"

#include <array>

#include "help/help_pages.h"
#include "pc/crt.h"
#include "pc/dos.h"
#include "runtime/door_state.h"
#include "runtime/node_records.h"
#include "console/text_format.h"
#include "runtime/status_bar.h"
#include "term/colour_output.h"
#include "term/input.h"

namespace kvl {

namespace {

constexpr std::string_view kBannerLine = "HELP DOOR V1.O (c)1995 Tarvo";
static_assert(kBannerLine.ends_with(kAuthorCreditPlain), "one credit for the whole door");
constexpr std::string_view kBannerWarning =
    "  YOU MUST SPECIFY THE NODE NUMBER AS THE FIRST PARAMETER!";
constexpr std::uint8_t kBannerBlockColour = 8;
constexpr std::uint8_t kBannerTextColour = 7;
constexpr char kSmallBlock = static_cast<char>(254);

constexpr std::string_view kMenuPrompt =
    "|51 Enter command you want more help with |54(|53RETURN|51=|52Exit|54):|51 ";

// The logo sits from column 24 on; its last row of feet is drawn into the
// top border of the box below it.
constexpr std::array<std::string_view, 5> kLogo = {
    "                       |52 __   __   ______   __       ______    __",
    "                       |  | |  | |   ___| |  |     |   _  \\  |  |",
    "                       |  |_|  | |  |__   |  |     |  |_)  | |  |",
    "                       |   _   | |   __|  |  |     |   ___/  |__|",
    "                       |  | |  | |  |___  |  |___  |  |       __",
};
constexpr std::string_view kTopBorderText =
    " |54.---------------------|52|__||54-|52|__||54-|52|______||54-|52|______||54-|52|__|";
constexpr std::string_view kTopBorderLine = "|54------|52(__)|54-------------.";

constexpr std::string_view kMenuHeader =
    " | |51Below are some of the available Kv-Lantern commands with descriptions ..   |54|";

struct MenuRow {
    std::string_view text;
    std::string_view line;
};
constexpr std::array<MenuRow, 12> kMenuRows = {{
    {" | |53?    |51- |54Show the current conf menu   |53B |51- |54Bulletins",
     "                          |"},
    {" | |53C    |51- |54Comment to Sysop             |53D |51- |54Download file(s)",
     "                   |"},
    {" | |53E    |51- |54Enter mail/message           |53F |51- |54List files",
     "                         |"},
    {" | |53G    |51- |54Goodbye                      |53H |51- |54Help with bbs",
     "                      |"},
    {" | |53J    |51- |54Join a conference            |53M |51- |54ANSI graphics on",
     "/off               |"},
    {" | |53N    |51- |54New files                    |53O |51- |54Operator page,",
     " chat                |"},
    {" | |53R    |51- |54Read mail                    |53S |51- |54Print your stats",
     "                   |"},
    {" | |53T    |51- |54The current time             |53U |51- |54Upload a file",
     "                      |"},
    {" | |53W    |51- |54Write your stats             |53V |51- |54View a text file",
     "                   |"},
    {" | |53Z    |51- |54Zippy file search            |53X |51- |54Toggle expert m",
     "ode on/off          |"},
    {" | |53$    |51- |54Scan for mail                |53& |51- |54Who's On-line",
     "                      |"},
    {" | |53OPEN |51- |54Display available doors      |53I |51- |54Information on",
     " Kv-Lantern          |"},
}};

CommandKey command;
RequestedTopic topic;

String framed_blank_line() {
    String s = " |";
    for (int i = 0; i < 76; ++i) s += ' ';
    s += '|';
    return s;
}

String bottom_border() {
    String s = " `";
    for (int i = 0; i < 76; ++i) s += '-';
    s += '\'';
    return s;
}

void show_usage_banner() {
    pc::crt::set_attribute(kBannerBlockColour);
    // The length is given because the view points at a single char with no terminator behind it.
    pc::crt::write(std::string_view(&kSmallBlock, 1));
    pc::crt::write(" ");
    pc::crt::set_attribute(kBannerTextColour);
    pc::crt::write_line(kBannerLine);
    pc::crt::write_line("");
    pc::crt::write_line(kBannerWarning);
    pc::crt::write_line("");
    pc::crt::set_attribute(pc::crt::start_attribute());
}

// Page keys are matched exactly and hold capitals, so a typed "open" must become "OPEN" first.
// Digits and signs such as ? and $ stay as they are. The requested topic does not pass through
// here.
void upper_case(CommandKey& key) {
    for (std::size_t i = 0; i < key.size(); ++i)
        if (key[i] >= 'a' && key[i] <= 'z') key[i] = static_cast<std::uint8_t>(key[i] - 'a' + 'A');
}

// Runs body with ANSI on, default colours and no port or local drawing, and
// returns what the caller would have been sent.
template <typename Body>
std::string capture_caller_bytes(Body body) {
    DoorState& d = door();
    // The whole state is copied, so changes that body makes to it are undone too, not just the two
    // flags set below.
    const DoorState saved = d;
    std::array<ColourString, kConfiguredColourCount> saved_colours;
    for (int n = 1; n <= kConfiguredColourCount; ++n)
        saved_colours[static_cast<std::size_t>(n - 1)] = configured_colour(n);
    d.ansi_enabled = true;
    d.local_mode = true;
    set_default_colours();
    std::string bytes;
    {
        CallerCapture capture(true);
        body();
        // The bytes must be taken while the capture object still exists; the block ends it before
        // the state and colours are put back.
        bytes = capture.bytes();
    }
    d = saved;
    for (int n = 1; n <= kConfiguredColourCount; ++n)
        configured_colour(n) = saved_colours[static_cast<std::size_t>(n - 1)];
    return bytes;
}

}  // namespace

RequestedTopic& requested_topic() {
    return topic;
}

String door_title_line() {
    String s = " ";
    // Carets count as characters here: the title has 27, so 28 blanks go before it and 29 after,
    // and the leading blank makes 85 in all.
    s += centre_text(kTitleText, kDoorTitleField, ' ').view();
    return s;
}

void init_help_door() {
    command.clear();
    topic.clear();
}

void run_help_door() {
    if (pc::dos::param_str(1).empty()) {
        show_usage_banner();
        pc::dos::exit_program(1);
    }
    door().door_title = door_title_line();
    show_bar_page(1);
    // Without a loaded record the topic keeps whatever was set through requested_topic().
    if (door().door_data_loaded) topic = door_data_record().requested_topic();
    if (find_help_page(topic.view()) != nullptr) show_help_page(topic.view());
    menu_loop();
}

void show_menu() {
    clear_screen();
    new_line();
    for (std::string_view line : kLogo) write_line(line);
    write_text(kTopBorderText);
    write_line(kTopBorderLine);
    write_line(kMenuHeader);
    const String blank = framed_blank_line();
    write_line(blank);
    for (const MenuRow& row : kMenuRows) {
        write_text(row.text);
        write_line(row.line);
    }
    write_line(blank);
    write_line(bottom_border());
    write_text(kMenuPrompt);
}

void menu_loop() {
    while (true) {
        show_menu();
        read_line(command, kCommandLength, true);
        // Only an empty line leaves the loop, through a call that does not return. An unknown
        // command shows no page, and the menu is simply drawn again.
        if (command.empty()) return_to_bbs();
        upper_case(command);
        show_help_page(command.view());
    }
}

void show_help_page(std::string_view key) {
    const HelpPage* page = find_help_page(key);
    if (page == nullptr) return;
    draw_help_page(*page);
    pause_prompt();
}

void pause_prompt() {
    bool pause = false;
    write_text(kPausePrompt);
    // Any key other than RETURN is swallowed without an echo from here.
    while (!pause)
        if (get_key() == kKeyReturn) pause = true;
    new_line();
}

void return_to_bbs() {
    command.clear();
    write_line(kLeavingLine);
    pc::dos::exit_program(0);
}

std::string menu_caller_bytes() {
    return capture_caller_bytes([] { show_menu(); });
}

std::string help_page_caller_bytes(std::string_view key) {
    // The lookup comes first, so an unknown key returns before the door state is touched.
    const HelpPage* page = find_help_page(key);
    if (page == nullptr) return {};
    return capture_caller_bytes([page] {
        draw_help_page(*page);
        // Stands in for pause_prompt, which would wait for a key: the prompt and the line end are
        // written with no input read.
        write_text(kPausePrompt);
        new_line();
    });
}

}  // namespace kvl
