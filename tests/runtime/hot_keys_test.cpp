/*
 * Scripts the sysop's keystrokes into a simulated PC and checks their effect on the door state,
 * the door data record, the two bar rows, the speaker and the bytes the caller gets. A key is
 * either handed over singly by hot(), or queued and left for read_local_key or get_key to take.
 * Keys that end the program are pressed inside run_program, which hands back the exit code. The
 * door state is global, so the fixtures set it up afresh before a test. The first fixtures use a
 * fake caller's port; the last one repeats some keys over a simulated UART and line.
 */
#include "runtime/hot_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "comm/serial_rig.h"
#include "console/screen_control.h"
#include "console/text_format.h"
#include "pc/crt.h"
#include "pc/keyboard.h"
#include "pc/speaker.h"
#include "pc/video.h"
#include "runtime/console_fixture.h"
#include "term/input.h"
#include "term/port_opening.h"

namespace {

using kvl::door;
using kvl::door_data_record;
using kvl::DoorDataRecord;
using kvl::test::char_at;
using kvl::test::local_extended;
using kvl::test::local_types;
using kvl::test::run_program;
using kvl::test::screen_row;

constexpr std::uint8_t kShift = pc::keyboard::kLeftShift;

// Scan codes of the sysop's keys.
constexpr std::uint8_t kScanF1 = 59, kScanHome = 71, kScanUp = 72, kScanPgUp = 73, kScanLeft = 75,
                       kScanRight = 77, kScanEnd = 79, kScanDown = 80, kScanPgDn = 81,
                       kScanIns = 82, kScanDel = 83, kScanAltQ = 16, kScanAltT = 20, kScanAltS = 31,
                       kScanAltG = 34, kScanAltH = 35, kScanAltZ = 44, kScanAltC = 46;

// Reset, bold and yellow, against cyan for the caller. The leading 0 drops the attributes that the
// other side's text left. The chat sends a colour when the speaker changes, not before each
// character.
const std::string kSysopColour = "\x1b[0;1;33m";
const std::string kCallerColour = "\x1b[0;1;36m";

// Hands one local key to the hot keys as get_key would; the key value after.
std::uint8_t hot(std::uint8_t scan, std::uint8_t shift = 0) {
    local_extended(scan, shift);
    // The key must come through read_local_key, which sets the extended flag that sysop_hot_key
    // clears when it uses a key up. A used key comes back as 0, any other one unchanged.
    std::uint8_t key = kvl::read_local_key();
    EXPECT_TRUE(kvl::extended_key_flag);
    kvl::sysop_hot_key(key);
    return key;
}

// The tones the speaker played, in order, 0 for silence.
std::vector<unsigned> tones() {
    std::vector<unsigned> v;
    for (const pc::speaker::Event& e : pc::speaker::log()) v.push_back(e.hz);
    return v;
}
const std::vector<unsigned> kClick = {200, 0};

class HotKeys : public kvl::test::ConsoleTest {
  protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        connect_caller();
        // The clock and the start both stand at 08:00, so no minutes have passed and the time left
        // equals the limit of 30.
        door().time_accounting = true;
        door().time_limit = 30;
        door().start_hour = 8;  // the test clock starts at 08:00
        door_data_record().set_text(DoorDataRecord::kUserName, 30, "Carol");
        kvl::show_bar_page(1);
        pc::speaker::clear_log();
    }
};

TEST_F(HotKeys, FunctionKeysSwitchTheBarPages) {
    for (int page = 1; page <= 9; ++page) {
        // F1 to F9 have the scan codes 59 to 67, so page 9 is 59 + 9 - 1 = 67, and F10 follows
        // with 68.
        EXPECT_EQ(hot(static_cast<std::uint8_t>(kScanF1 + page - 1)), 0);
        // A used key also drops the extended flag, so that the 0 left in key cannot pass for an
        // extended key.
        EXPECT_FALSE(kvl::extended_key_flag);
        EXPECT_EQ(door().bar_page, page);
    }
    EXPECT_EQ(hot(kScanF1 + 9), 0);
    EXPECT_FALSE(door().bar_shown);
    EXPECT_EQ(hot(kScanF1 + 1), 0);
    EXPECT_TRUE(door().bar_shown);
    EXPECT_EQ(screen_row(1).substr(0, 16), " Cnf [123456789]");
}

TEST_F(HotKeys, OtherKeysGoToTheDoorProgram) {
    struct Case {
        std::uint8_t scan, shift, value;
    };
    // Unshifted cursor keys, Alt-F1 and Shift-F1, Alt-letters without an action.
    for (Case c : {Case{kScanUp, 0, 200}, Case{kScanPgUp, 0, 201}, Case{kScanIns, 0, 210},
                   Case{kScanDel, 0, 211}, Case{kScanEnd, 0, 207}, Case{104, 0, 232},
                   Case{84, kShift, 212}, Case{17, 0, 145}}) {
        // An extended key's value is its scan code plus 128: Up gives 72 + 128 = 200. A key that
        // is no hot key keeps both this value and the flag.
        EXPECT_EQ(hot(c.scan, c.shift), c.value);
        EXPECT_TRUE(kvl::extended_key_flag);
    }
    EXPECT_EQ(door().time_limit, 30);
    EXPECT_EQ(door_data_record().access_level(), 0);
    EXPECT_TRUE(tones().empty());
}

TEST_F(HotKeys, AccessLevelStaysWithinItsRangeAndShowsOnPageTwo) {
    struct Case {
        std::uint16_t before;
        std::uint8_t scan;
        std::uint16_t after;
    };
    hot(kScanF1 + 1);
    // A press moves the level by 5 and the result is held to 0 to 255. From 3 down gives 0 rather
    // than wrapping the unsigned field, and 1000, which the field can hold, drops to 255 and not
    // to 995.
    for (Case c :
         {Case{3, kScanPgDn, 0}, Case{0, kScanPgDn, 0}, Case{253, kScanPgUp, 255},
          Case{100, kScanPgUp, 105}, Case{100, kScanPgDn, 95}, Case{1000, kScanPgDn, 255}}) {
        door_data_record().set_u16(DoorDataRecord::kAccessLevel, c.before);
        pc::speaker::clear_log();
        EXPECT_EQ(hot(c.scan, kShift), 0);
        EXPECT_EQ(door_data_record().access_level(), c.after) << c.before;
        EXPECT_EQ(kvl::number_text(c.after, 3).view(), screen_row(1).substr(22, 3));
        EXPECT_EQ(tones(), kClick);
    }
}

TEST_F(HotKeys, TimeKeysChangeTheLimitAndTheMinutesBox) {
    hot(kScanF1 + 1);
    struct Case {
        std::uint8_t scan;
        int change;
    };
    // limit follows the field through 31, 36, 35, 30 and 25. It stays at two digits, which the
    // fixed blank and the nine-character cut below rely on.
    int limit = 30;
    for (Case c : {Case{kScanUp, 1}, Case{kScanRight, 5}, Case{kScanDown, -1}, Case{kScanLeft, -5},
                   Case{kScanLeft, -5}}) {
        pc::speaker::clear_log();
        EXPECT_EQ(hot(c.scan, kShift), 0);
        limit += c.change;
        EXPECT_EQ(door().time_limit, limit);
        EXPECT_EQ(screen_row(2).substr(17, 9), "Min [ " + std::to_string(limit) + "]");
        EXPECT_EQ(tones(), kClick);
    }
}

// Without a time limit the time left means nothing: the box stays blank
// rather than show minutes counted from midnight.
TEST_F(HotKeys, WithoutTimeAccountingTheMinutesBoxStaysBlank) {
    door().time_accounting = false;
    // Counted from midnight, 08:00 would leave 31 - 480 = -449 minutes. The key still changes the
    // limit itself.
    door().start_hour = 0;
    hot(kScanF1 + 1);
    EXPECT_EQ(hot(kScanUp, kShift), 0);
    EXPECT_EQ(door().time_limit, 31);
    EXPECT_EQ(screen_row(2).substr(17, 9), "Min [   ]");
    EXPECT_EQ(tones(), kClick);
}

TEST_F(HotKeys, TimeTakenAwayEndsTheCallAtTheNextKeyWait) {
    door().time_limit = 3;
    // Five presses take the limit from 3 to -2 before the x is reached, within the first get_key.
    for (int i = 0; i < 5; ++i) local_extended(kScanDown, kShift);
    local_types("x");
    int code = run_program([] {
        EXPECT_EQ(kvl::get_key(), 'x');  // the wait that saw the keys goes on
        EXPECT_EQ(kvl::time_left(), -2);
        kvl::get_key();
    });
    EXPECT_EQ(code, 97);
}

TEST_F(HotKeys, ShiftInsTogglesVipWithAClick) {
    // A non-zero byte counts as set, so 2 toggles to 0; setting the flag again writes 1, not the
    // old 2.
    door_data_record().set_byte(DoorDataRecord::kVipUser, 2);
    EXPECT_EQ(hot(kScanIns, kShift), 0);
    EXPECT_EQ(door_data_record().byte_at(DoorDataRecord::kVipUser), 0);
    EXPECT_EQ(char_at(78, 1), ' ');
    EXPECT_EQ(hot(kScanIns, kShift), 0);
    EXPECT_EQ(door_data_record().byte_at(DoorDataRecord::kVipUser), 1);
    EXPECT_EQ(char_at(78, 1), 0x04);
    EXPECT_EQ(kvl::test::attribute_at(78, 1), 0x9A);
    std::vector<unsigned> two_clicks = kClick;
    two_clicks.insert(two_clicks.end(), kClick.begin(), kClick.end());
    EXPECT_EQ(tones(), two_clicks);
}

TEST_F(HotKeys, ShiftDelTogglesKillWithTwoSweeps) {
    hot(kScanF1 + 1);
    pc::speaker::clear_log();
    EXPECT_EQ(hot(kScanDel, kShift), 0);
    EXPECT_EQ(door_data_record().byte_at(DoorDataRecord::kKillUser), 1);
    EXPECT_EQ(char_at(78, 2), 0x04);
    EXPECT_EQ(hot(kScanDel, kShift), 0);
    EXPECT_EQ(door_data_record().byte_at(DoorDataRecord::kKillUser), 0);
    EXPECT_EQ(char_at(78, 2), ' ');

    // A sweep steps by 1 Hz with both ends included, which makes 4000 - 2000 + 1 = 2001 tones, and
    // a 0 closes it.
    std::vector<unsigned> expected;
    for (unsigned hz = 4000; hz >= 2000; --hz) expected.push_back(hz);  // falling when set
    expected.push_back(0);
    for (unsigned hz = 2000; hz <= 4000; ++hz) expected.push_back(hz);  // rising when cleared
    expected.push_back(0);
    EXPECT_EQ(tones(), expected);
    EXPECT_EQ(expected.size(), 2u * 2001u + 2u);
}

TEST_F(HotKeys, ShiftHomeRingsTheCaller) {
    EXPECT_EQ(hot(kScanHome, kShift), 0);
    EXPECT_EQ(caller_.sent, "\x07");
}

TEST_F(HotKeys, ShiftEndSwitchesLineModesOnEgaAndVga) {
    struct Case {
        pc::video::Adapter adapter;
        int extended_rows;
    };
    for (Case c : {Case{pc::video::Adapter::vga, 50}, Case{pc::video::Adapter::ega, 43},
                   Case{pc::video::Adapter::cga, 25}}) {
        kvl::test::MachineOptions options;
        options.adapter = c.adapter;
        boot(options);
        kvl::show_bar_page(1);
        EXPECT_EQ(hot(kScanEnd, kShift), 0);
        // The 8-line font fits 400 / 8 = 50 rows on a VGA and 350 / 8 = 43 on an EGA. A CGA stays
        // at 25, yet the key is still used up.
        EXPECT_EQ(pc::video::rows(), c.extended_rows);
        EXPECT_EQ(pc::crt::window_top(), 3);
        EXPECT_EQ(pc::crt::window_bottom(), c.extended_rows);
        EXPECT_EQ(screen_row(1).substr(0, 7), " User [");  // the bar is drawn again
        EXPECT_EQ(hot(kScanEnd, kShift), 0);
        EXPECT_EQ(pc::video::rows(), 25);
        EXPECT_EQ(screen_row(1).substr(0, 7), " User [");
    }
}

TEST_F(HotKeys, AltSClearsOnlyTheLocalWindow) {
    kvl::write_text("caller text");
    // write_text reaches the caller too, so its bytes are dropped here to leave the check below
    // with what the key itself sent.
    caller_.sent.clear();
    EXPECT_EQ(hot(kScanAltS), 0);
    EXPECT_EQ(screen_row(3), std::string(80, ' '));
    EXPECT_EQ(screen_row(1).substr(0, 12), " User [Carol");
    EXPECT_EQ(caller_.sent, "");
}

TEST_F(HotKeys, GarbageIsTheSameOnEveryRun) {
    std::string first_run[2];
    for (std::string& run : first_run) {
        // Booting again starts the garbage sequence over, so both runs must send the same two
        // strings.
        boot({});
        connect_caller();
        hot(kScanAltG);
        run = caller_.sent;
        caller_.sent.clear();
        hot(kScanAltG);
        EXPECT_NE(caller_.sent, run);  // the sequence goes on
        run += "|" + caller_.sent;
    }
    EXPECT_EQ(first_run[0], first_run[1]);
    kvl::init_hot_keys();
    for (int i = 0; i < 200; ++i) {
        caller_.sent.clear();
        hot(kScanAltG);
        ASSERT_GE(caller_.sent.size(), 8u);
        ASSERT_LE(caller_.sent.size(), 22u);
        for (char c : caller_.sent) {
            ASSERT_GE(static_cast<std::uint8_t>(c), 33);
            ASSERT_LE(static_cast<std::uint8_t>(c), 254);
        }
    }
}

class Chat : public HotKeys {
  protected:
    // The sysop starts a chat and types "hi" RETURN, the caller "yo", ESC
    // and BS; then the sysop ends it with ESC and the menu gets "z".
    std::uint8_t run_chat() {
        local_extended(kScanAltC);
        local_types("hi");
        local_extended(kScanAltC);    // ignored during the chat
        local_extended(kScanF1 + 1);  // other hot keys work in it
        local_types("\r");
        caller_types("yo\x1b\b");
        // The replacement captures nothing and finds the fake through fake_caller(). It takes the
        // front byte unchecked, so it relies on being called when the caller has typed something.
        kvl::port_procedures.get_char = [](kvl::PortHandle, std::uint8_t& b) {
            kvl::test::FakeCaller* c = kvl::test::fake_caller();
            kvl::comm_status = kvl::kOk;
            b = c->typed.front();
            c->typed.pop_front();
            // The sysop's ESC is typed when the caller's last byte is taken. Queued with the
            // earlier local keys, it could end the chat before the caller's text was read.
            if (c->typed.empty()) kvl::test::local_types("\x1bz");
        };
        // One call covers the whole chat: Alt-C is taken during the key wait, and the wait goes on
        // to the z once the chat is over.
        return kvl::get_key();
    }
};

TEST_F(Chat, BothSidesReachBothScreensInTheirColours) {
    const std::string prefix = scratch_path("");
    write_file("chatstar.ANS", "START");
    write_file("chatend.ASC", "END");
    kvl::node_config_record().set_text(kvl::NodeConfigRecord::kDisplayPathPrefix, 121, prefix);
    EXPECT_EQ(run_chat(), 'z');
    // The caller's ESC is neither echoed nor obeyed. BS goes out as back, blank, back, which wipes
    // the o, so row 6 reads y and a blank. The sysop's ESC brings the sysop's colour back before
    // the end banner.
    EXPECT_EQ(caller_.sent, "START\r\n\r\n" + kSysopColour + "hi\r\n" + kCallerColour + "yo\b \b" +
                                kSysopColour + "\r\nEND\r\n\r\n");
    EXPECT_FALSE(door().in_chat);
    EXPECT_FALSE(door().chat_end_requested);
    EXPECT_EQ(door().bar_page, 2);
    EXPECT_EQ(screen_row(5).substr(0, 2), "hi");
    EXPECT_EQ(screen_row(6).substr(0, 2), "y ");
}

TEST_F(Chat, WithoutAnsiOrBannersOnlyTheTextIsSent) {
    door().ansi_enabled = false;
    EXPECT_EQ(run_chat(), 'z');
    EXPECT_EQ(caller_.sent, "\r\nhi\r\nyo\b \b\r\n\r\n");
}

TEST_F(HotKeys, AltTTypesTheFileNamedOnTheBar) {
    const std::string file = write_file("notice.txt", "first\r\nsecond\r\nthird\r\n");
    // With three lines to a screen the pager stops after the second line of the file. The caller's
    // queued n answers it, so the third is not sent.
    door_data_record().set_u16(DoorDataRecord::kLinesPerScreen, 3);
    local_extended(kScanAltT);
    local_types(file + "\r");
    caller_types("n");
    std::uint8_t key = kvl::read_local_key();
    kvl::sysop_hot_key(key);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(caller_.sent, "\r\nfirst\r\nsecond\r\n\x1b[sMore [Y/n] >\r\n");
    EXPECT_EQ(screen_row(1).substr(0, 12), " User [Carol");  // the page is back
}

TEST_F(HotKeys, AltTWithADirectoryOrNoNameDoesNothing) {
    const std::string dir = scratch().str();
    // A directory, an empty name, a missing file and a name given up with ESC: each uses up the
    // key, sends nothing and leaves no file open.
    for (const std::string& typed :
         {dir + "\r", std::string("\r"), dir + "/nothing.here\r", std::string("ab\x1b")}) {
        local_extended(kScanAltT);
        local_types(typed);
        std::uint8_t key = kvl::read_local_key();
        kvl::sysop_hot_key(key);
        EXPECT_EQ(key, 0);
    }
    EXPECT_EQ(caller_.sent, "");
    EXPECT_EQ(pc::dos::open_file_count(), 0);
}

TEST_F(HotKeys, TheFileNamePromptTakesOnlyNameBytes) {
    door().bar_page = 0;   // nothing to redraw: the prompt stays on the bar rows
    local_types("\b");     // BS on an empty name does nothing
    local_types("a\x01");  // control bytes are ignored
    local_extended(kScanUp);
    kvl::test::local_key(155, 0);
    kvl::test::local_key(154, 0);
    local_types("bc\b");
    // Three characters are in already, so 73 of these 80 are taken and 7 dropped.
    local_types(std::string(80, 'x'));  // only 76 characters fit
    local_types("\r");
    // The literal is split because \x9ab would be read as one hex escape.
    const std::string name =
        "a\x9a"
        "b" +
        std::string(73, 'x');
    EXPECT_EQ(kvl::prompt_file_name(kvl::kSendFilePrompt).view(), name);
    const std::string line(13, '\xC4');
    EXPECT_EQ(screen_row(1),
              " " + line + "[ Enter path & name on file to send or ESC to quit ]" + line + " ");
    // Two characters before and two after leave 80 - 4 = 76 for the name, which begins in column
    // 3.
    EXPECT_EQ(screen_row(2), " [" + name + "] ");
    EXPECT_EQ(kvl::test::attribute_at(3, 2), 0x1F);
    EXPECT_EQ(kvl::test::attribute_at(1, 2), 0x17);

    local_types("ab\b");
    local_types("\r");
    EXPECT_EQ(kvl::prompt_file_name(kvl::kTypeFilePrompt).view(), "a");
    EXPECT_EQ(screen_row(2), " [a" + std::string(75, '\xFA') + "] ");
    local_types("abc\x1b");
    EXPECT_EQ(kvl::prompt_file_name(kvl::kTypeFilePrompt).view(), "");
    EXPECT_EQ(caller_.sent, "");
}

TEST_F(HotKeys, AltZPromptsAndHandsTheFileToTheSendFileDriver) {
    const std::string file = write_file("upload.zip", "PK");
    hot(kScanF1 + 9);  // the prompt brings a removed bar back
    local_extended(kScanAltZ);
    local_types(file + "\r");
    std::uint8_t key = kvl::read_local_key();
    kvl::sysop_hot_key(key);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(caller_.sent.substr(0, 3), "rz\r");  // a ZMODEM batch began; no receiver here
    EXPECT_EQ(screen_row(1).substr(0, 12), " User [Carol");
    EXPECT_TRUE(door().bar_shown);
    EXPECT_EQ(pc::crt::window_top(), 3);
}

TEST_F(HotKeys, AltQCountsDownAndThrowsTheCallerOut) {
    kvl::node_config_record().set_text(kvl::NodeConfigRecord::kSysopName, 255, "Sysop Sam");
    local_extended(kScanAltQ);
    const int code = run_program([] { kvl::get_key(); });
    EXPECT_EQ(code, 1);
    EXPECT_EQ(caller_.sent,
              "\x1b[2J\x07\r\nSysop Sam is throwing you out the door!\r\n"
              "Standby as control returns to the bbs.\r\n5 4 3 2 1 Poff!");
    // sent_at holds a time for each byte of sent, so the same positions serve both. From the 5 to
    // the P of Poff! there are five steps, each meant to take about 200 ms.
    const std::size_t five = caller_.sent.find("5 "), poff = caller_.sent.find("Poff!");
    const std::int64_t step_us = (caller_.sent_at[poff] - caller_.sent_at[five]) / 5;
    EXPECT_NEAR(step_us, 200'000, 60'000);
}

TEST_F(HotKeys, AltHHangsUpWith96) {
    local_extended(kScanAltH);
    EXPECT_EQ(run_program([] { kvl::get_key(); }), 96);
    EXPECT_TRUE(caller_.record.options & kvl::kOptDropModemLines);
}

TEST_F(HotKeys, AltHInLocalModeTouchesNoPort) {
    door().local_mode = true;
    door().carrier_watch = false;
    local_extended(kScanAltH);
    EXPECT_EQ(run_program([] { kvl::get_key(); }), 96);
    EXPECT_EQ(caller_.record.options, 0);
}

}  // namespace

// The same keys with the caller on a UART and its line, as in a real call.
namespace kvl::test {
namespace {

class HotKeysOnALine : public SerialTest {
  protected:
    void SetUp() override {
        SerialTest::SetUp();
        pc::dos::init_files();
        reset_door_state();
        reset_node_records();
        init_file_primitives();
        init_console();
        init_terminal_io();
        init_status_bar();
        init_hot_keys();
        set_default_colours();
        door().local_mode = false;
        door().carrier_watch = true;
        door().ansi_enabled = true;
        // The records are cleared before this value goes in, and both the port number and the UART
        // at COM1's usual address and interrupt must be in place before open_port.
        door_data_record().set_byte(DoorDataRecord::kSerialPort, 1);
        com_ = &add_uart(0x3F8, 4);
        open_port();
        ASSERT_NE(door_port(), nullptr);
    }
    void TearDown() override {
        if (door_port() != nullptr) close_port();
        SerialTest::TearDown();
    }
    // The exit chain closes the port, as the door's end does.
    static int run_to_end(const std::function<void()>& body) {
        const int code = run_program(body);
        // The pointer is cleared so that TearDown does not close the port a second time.
        door_port() = nullptr;
        return code;
    }
    Com* com_ = nullptr;
};

TEST_F(HotKeysOnALine, AltHDropsTheCallersLine) {
    local_extended(kScanAltH);
    EXPECT_EQ(run_to_end([] { get_key(); }), 96);
    // Dropping DTR is what makes a modem hang up, so it must have happened once and still be low
    // at the end.
    EXPECT_EQ(com_->line->hang_ups(), 1);
    EXPECT_FALSE(com_->line->dtr());
}

TEST_F(HotKeysOnALine, AltQLeavesTheLineToTheBbs) {
    node_config_record().set_text(NodeConfigRecord::kSysopName, 255, "Sam");
    local_extended(kScanAltQ);
    EXPECT_EQ(run_to_end([] { get_key(); }), 1);
    EXPECT_EQ(com_->line->hang_ups(), 0);
    const std::string& sent = com_->line->sent();
    EXPECT_NE(sent.find("Sam is throwing you out the door!\r\n"), std::string::npos) << sent;
    EXPECT_EQ(sent.substr(sent.size() - 15), "5 4 3 2 1 Poff!");
}

// Plays the caller's part of a chat: once the sysop's keys are taken, the
// caller types; once the caller's text shows, the sysop ends the chat.
class ChatScript : public pc::HostDevice {
  public:
    // Attached for its own lifetime, so a test has to keep the object in scope while get_key runs,
    // and the line must outlive it.
    explicit ChatScript(pc::line::MemoryLine& line) : line_(line) { pc::attach(this); }
    ~ChatScript() override { pc::detach(this); }
    // stage_ lets each step happen once: 0 waits for the sysop's keys to be taken, 1 for the echo,
    // and 2 does nothing more.
    bool pump() override {
        // Both the script and the keyboard buffer have to be empty, or the caller's text could
        // land in the middle of the sysop's.
        if (stage_ == 0 && pc::keyboard::scripted() == 0 && !pc::keyboard::pending()) {
            line_.inject(
                "\x1b"
                "ok");  // the caller's ESC first: it must not end the chat
            stage_ = 1;
        } else if (stage_ == 1 && screen_text().find("heyok") != std::string::npos) {
            // Seeing ok right after hey proves that the caller's ESC was dropped and the chat
            // still runs. Now ESC ends it, and the ! is left for get_key to return.
            local_types("\x1b!");
            stage_ = 2;
        }
        return false;
    }

  private:
    pc::line::MemoryLine& line_;
    int stage_ = 0;
};

TEST_F(HotKeysOnALine, ChatOverTheLine) {
    ChatScript script(*com_->line);
    local_extended(kScanAltC);
    local_types("hey");
    EXPECT_EQ(get_key(), '!');
    settle();
    EXPECT_EQ(com_->line->sent(),
              "\r\n" + kSysopColour + "hey" + kCallerColour + "ok" + kSysopColour + "\r\n\r\n");
}

}  // namespace
}  // namespace kvl::test
