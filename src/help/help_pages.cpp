/*
 * Holds the text of the help pages as constant tables and draws a page from them. A key is looked
 * up in the page table, and the entry found gives the title, the layout form, the padding and a
 * span over the body lines. Drawing writes the title, then a gap that depends on the form, then
 * the body line by line, and leaves the pause prompt to the caller. Colour codes inside the texts
 * take no columns, so padding is worked out from the visible length and not from the string size.
 */
#include "help/help_pages.h"

#include <array>

#include "help/help_door.h"
#include "term/colour_output.h"

namespace kvl {

namespace {

constexpr LineKind T = LineKind::text;
constexpr LineKind O = LineKind::option;
// Drawn with new_line alone, so it gets no padding even on a page that has a width, unlike a text
// line made of spaces.
constexpr BodyLine kEmpty{LineKind::empty, {}};

// These lines carry no colour codes. They rely on the "|51" that a standard page sends after its
// title, since the title itself ends in the "|53" colour.
constexpr BodyLine kBulletins[] = {
    {T, " Pressing B at the main menu lists the bulletins the sysop has put up."},
    {T, " Type the number of the bulletin you want and it is shown to you."},
    {T, " At the bulletin prompt, <?> lists the available bulletins again."},
};

constexpr BodyLine kComment[] = {
    {T, " A comment is a private message to the sysop that only the sysop can read."},
    {T, " The BBS fills in To: with the sysop's user name and asks you for a title."},
    {T, " The message editor then works just as it is described under mail (E)."},
};

// The page has width 76, so each text line is filled with blanks to 76 columns when drawn. The
// texts here can therefore end at their last word.
constexpr BodyLine kDownload[] = {
    {T, " When you press D, the BBS first prints a few facts about your account:"},
    {T, " your upload/download ratio, counted in files and in bytes, and how many"},
    {T, " downloads you still have left."},
    {T, " The download prompt shows how many files you may take and how much time"},
    {T, " you have remaining on this call."},
    {T, " Type the name of each file you want. The BBS searches for it and answers"},
    {T, " with the file's size and its estimated transfer time, or asks you for"},
    {T, " another name when it cannot find the file."},
    {T, " Give your file names one at a time; when your list is complete, press"},
    {T, " RETURN alone at the file prompt to go on."},
    kEmpty,
    {T, " Then comes the transfer prompt:"},
    {T, "   RETURN  starts the transfer."},
    {T, "   A       aborts and puts you back at the main menu."},
    {T, "   G       hangs up (goodbye) by itself once the transfer is done."},
    kEmpty,
    {T, " Wildcards work as well: <file?> matches any one character in its place"},
    {T, " and <file*> matches the rest of the name, so a whole group of files can"},
    {T, " be downloaded with a single name."},
};

// The option lines switch to "|54" and "|53" and do not switch back. Their kind makes
// draw_help_page send "|51" after each one; entered as plain text lines, they would leave "|53" on
// for whatever follows.
constexpr BodyLine kEnterMail[] = {
    {T, " E lets you enter a new message. First the BBS asks who it is to;"},
    {T, " press RETURN alone to address it to ALL."},
    {T, " Then type the subject of the message; RETURN alone aborts it."},
    {T, " Next you are asked if the message is private: Y makes it private,"},
    {T, " N or RETURN leaves it public for everybody to read."},
    {T, " Now you are in the editor. Type your message line by line and end it"},
    {T, " by pressing RETURN on an empty line."},
    {T, " The message prompt follows:"},
    {T, " < A)bort, C)ont, D)elete, E)dit, F)ree, L)ist, S)ave Option ? >"},
    {O, " Abort   |54 - |53Aborts the message and puts you back to the main menu prompt."},
    {O, " Continue|54 - |53Puts you back into the editor where you left off."},
    {O, " Delete  |54 - |53Deletes a line; you are asked for its line number."},
    {O, " Edit    |54 - |53Edits a line; you are asked which line to change."},
    {O, " Free    |54 - |53Shows how many bytes are still free for the message."},
    {O, " List    |54 - |53Lists the message as you have typed it so far."},
    {O, " Save    |54 - |53Saves the message and puts you back to the main menu."},
};

constexpr BodyLine kFileList[] = {
    {T, " F lists the files of the conference you are in. You first see the list of"},
    {T, " file directories and then choose one: <A> lists all the files of the"},
    {T, " conference, <U> the upload directory (always the highest-numbered one),"},
    {T, " and a number from 1 to the highest lists just that directory."},
    {T, " Every file is shown with its name, size, date and a short description,"},
    {T, " and the list stops at each screenful so you can read it in peace."},
    kEmpty,
    {T, " From the main menu you can name the directory at once: <F U> lists the"},
    {T, " upload directory and <F 3> lists directory 3."},
};

constexpr BodyLine kGoodbye[] = {
    {T, " G logs you off the BBS: it says goodbye and drops carrier to hang up."},
};

constexpr BodyLine kHelp[] = {
    {T, " H gives you help on the commands of the BBS. You are using it right now:"},
    {T, " this is an automated help door, written by Tarvo (c)1995."},
};

constexpr BodyLine kInfo[] = {
    {T, " I shows the current version of the BBS software and whether a network"},
    {T, " is run on this system, along with greetings from the author of the BBS."},
};

constexpr BodyLine kJoin[] = {
    {T, " J shows the list of conferences on this BBS; choose one by typing its"},
    {T, " number. If you have no access to that conference, the BBS tells you so"},
    {T, " and you stay where you are."},
    {T, " Pressing RETURN alone at the prompt takes you back to the main menu."},
    {T, " Every conference has its own message base and its own file area, so the"},
    {T, " mail you read and the files you list depend on the conference you are"},
    {T, " in. Use J whenever you want to move to another one."},
    kEmpty,
    {T, " From the main menu you can join at once with <J #>, where # is the"},
    {T, " conference number, for example <J 2>."},
    {T, " The conference you are in when you say goodbye is the one you will be"},
    {T, " in the next time you call."},
};

constexpr BodyLine kListUsers[] = {
    {T, " L lists the users of the BBS, if your security level is high enough."},
    {T, " You can list all users, or type <L *> (or L and then <*> at the prompt)"},
    {T, " to list only the users who have access to the current conference."},
    {T, " You can also give a piece of text: the BBS then searches the user names"},
    {T, " and the locations (or group names) for it and lists every user that"},
    {T, " matches. Entering the name of a town, for example, lists the users who"},
    {T, " call from there."},
};

constexpr BodyLine kAnsi[] = {
    {T, " M toggles ANSI graphics on or off for your terminal."},
};

constexpr BodyLine kNewFiles[] = {
    {T, " N lists the new files since a date you give. Enter the date as MM-DD-YY,"},
    {T, " or press RETURN alone for the date of your last call."},
    {T, " Then choose the directories to search: a directory number, <A> for all"},
    {T, " directories, or <U> for the upload directory."},
    {T, " The files added since that date are listed with their size, date and"},
    {T, " description, a screenful at a time."},
    kEmpty,
    {T, " From the main menu you can give it all at once:"},
    {T, "   <N DATE DIR>    for example <N 01-01-89 U>: the files in the upload"},
    {T, "                   directory that came in since the 1st of January 1989."},
    {T, "   <N S DIR>       for example <N S U>: the files in the upload directory"},
    {T, "                   that came in since your last call."},
    {T, "   DIR is a directory number, A or U, just as at the directory prompt."},
    kEmpty,
    {T, "   <N -#DAYS DIR>  for example <N -2 U>: the files that are 2 days old"},
    {T, "                   in the upload directory."},
};

constexpr BodyLine kOperatorPage[] = {
    {T, " O pages the sysop for a chat. The BBS asks for the reason of your page"},
    {T, " and then beeps at the sysop's console for 30 seconds."},
    {T, " When the sysop does not answer, your user name flashes on the local screen."},
};

// A page of form coloured_lines gets no "|51" and no gap from draw_help_page. The row of spaces at
// the top makes the gap, and each line after it starts with its own "|51", which is why the
// command lines can be of kind text although they end in "|53".
constexpr BodyLine kReadMail[] = {
    {T, "                                                          "},
    {T, " |51R shows you the next unread message; then you choose:"},
    {T, " |51(+ reads forward and - reads backward through the mail)"},
    {T, " |51A>gain     |54 - |53Read the current message again"},
    {T, " |51D>elete    |54 - |53Delete it, if it is to or from you"},
    {T, " |51R>eply     |54 - |53Reply to the message"},
    {T, " |51Q>uit      |54 - |53Stop reading, back to the main menu"},
    {T, " |51<CR>=Next  |54 - |53Read the next message"},
};

// The bars between the sample and its explanation are drawn as bars because a blank follows each
// one. A bar directly followed by two digits from 00 to 59 would be taken for a colour code and
// drop out of the visible length.
constexpr BodyLine kStatistics[] = {
    {T, " S prints your statistics on this BBS, something like this sample:"},
    kEmpty,
    {T, "                (123456789)"},
    {T, " Conf Access  :  XX X    X   | an X for every conference you can join"},
    {T, " CallerNumber :  1234        | you were the 1234th caller of the BBS"},
    {T, " Last Date On :  01-15-94    | the date of your last call"},
    {T, " Security Lev :  20          | your security level on the BBS"},
    {T, " # Iimes On   :  57          | how many times you have called"},
    {T, " Ratio Dl/Ul  :  3:1         | files downloaded for every file uploaded"},
    {T, " # Downloads  :  42          | the files you have downloaded"},
    {T, " # Uploaded   :  14          | the files you have uploaded"},
    {T, " Bytes DL'd   :  2345678     | the bytes you have downloaded"},
    {T, " Bytes UL'D   :  812000      | the bytes you have uploaded"},
    {T, " Bytes Avail  :  1048576     | the bytes you may still download today"},
    kEmpty,
    {T, " If the sysop has installed a statistics door, it shows you much the"},
    {T, " same facts, only in a layout of its own."},
};

constexpr BodyLine kTime[] = {
    {T, " T shows the current local time on the BBS."},
};

// The leading empty line makes the gap below the title, as this form writes none. Each text line
// has to open with its own colour code, and a word set in "|53" must be followed by "|51" to
// return to the text colour.
constexpr BodyLine kUpload[] = {
    kEmpty,
    {T, " |51When you press U, the BBS asks for the names of the files you will send."},
    {T, " |51You do not need to give them: the BBS's internal |53ZMODEM|51 checks for"},
    {T, " |51duplicate files during the transfer (and so does HS/Link, when the"},
    {T, " |51sysop has installed it)."},
    kEmpty,
    {T, " |51Naming the files beforehand has one advantage: you are then offered"},
    {T, " |51the choice of having the BBS hang up (goodbye) after the transfer."},
    kEmpty,
    {T, " |51Every finished upload is examined for errors before it is put online."},
    kEmpty,
    {T, " |51Your default protocol is chosen with |53W|51 (Write your stats)."},
    {T, " |51|54Note: |51this needs BBS version 1.08 or later."},
};

constexpr BodyLine kViewText[] = {
    {T, " V lets you view text files online, without downloading them first."},
};

constexpr BodyLine kViewArchive[] = {
    {T, " Y lets you view archives online and see the files packed inside them."},
};

constexpr BodyLine kWriteStats[] = {
    {T, " W lets you change your name, location, phone number, password, lines per"},
    {T, " screen, file listings in colour, the full-screen editor, computer type"},
    {T, " and protocol. (Changing the protocol needs BBS version 1.08 or later.)"},
};

constexpr BodyLine kExpert[] = {
    {T, " X toggles expert mode. With expert on, the menu is not shown at the"},
    {T, " prompt unless you enter <?>."},
    {T, " With expert off, the menu is shown to you every time."},
};

// The row of spaces in the middle is a text line, so its blanks are written out as characters,
// whereas kEmpty would send only a line end.
constexpr BodyLine kZippy[] = {
    {T, " Z, the zippy file search, looks through the file lists for a text string."},
    {T, " You are asked for the string to look for, and then for the directories"},
    {T, " to search: a number, <A> for all of them or <U> for the upload directory."},
    {T, "                                                                            "},
    {T, " From the main menu you can give both at once: <z search_string directory>"},
    {T, " For example <z game a> searches all directories for files that have the"},
    {T, " word game in their name or in their description."},
    {T, ""},
    {T, " Note: * is no wildcard here; type the text you are looking for by itself."},
};

constexpr BodyLine kMailScan[] = {
    {T, " $ checks all the conferences you have access to for mail waiting for you."},
};

constexpr BodyLine kDisplayMenu[] = {
    {T, " ? shows the menu of the conference you are in."},
};

constexpr BodyLine kWhosOnline[] = {
    {T, " & (or WHO) shows all the users who are online right now, on every node."},
};

constexpr BodyLine kOpenDoor[] = {
    {T, " OPEN shows the list of all the doors that are available on this BBS."},
    {T, " Type one of the door commands shown to open that door."},
};

using F = PageForm;

// Entries are filled by position: key, second key, title, title blanks, form, blank row, width,
// body. The last two numbers are of the same type, so swapping them still compiles. Keys must be
// in capitals and at most kCommandLength characters to be reachable from the menu. The array size
// is fixed: with a row too few, the spare entry would have an empty key and answer an empty
// lookup. A span takes its length from the body array, so lines can be added there without
// changing a count.
const std::array<HelpPage, kHelpPageCount> kPages = {{
    {"B", {}, " B|54 - |53Bulletins ", 0, F::standard, 0, 0, kBulletins},
    {"C", {}, " C|54 - |53Comment to Sysop ", 0, F::standard, 0, 0, kComment},
    {"D", {}, " D|54 - |53Download file(s)", 0, F::standard, 0, 76, kDownload},
    {"E", {}, " E|54 - |53Enter mail", 0, F::option_list, 0, 0, kEnterMail},
    {"F", {}, " F|54 - |53File list ", 0, F::standard, 0, 80, kFileList},
    {"G", {}, " G|54 - |53Goodbye ", 0, F::standard, 0, 0, kGoodbye},
    {"H", {}, " H|54 - |53Help ", 0, F::standard, 0, 0, kHelp},
    {"I", {}, " I|54 - |53Info ", 0, F::standard, 0, 0, kInfo},
    {"J", {}, " J|54 - |53Join a conference ", 0, F::standard, 0, 76, kJoin},
    {"L", {}, " L|54 - |53List User ", 0, F::standard, 0, 76, kListUsers},
    {"M", {}, " M|54 - |53ANSI graphics on/off ", 0, F::standard, 0, 0, kAnsi},
    {"N", {}, " N|54 - |53New files or list files since a date", 37, F::standard, 0, 77, kNewFiles},
    {"O", {}, " O|54 - |53Operator page", 57, F::blank_row, 75, 0, kOperatorPage},
    {"R", {}, " R|54 - |53Read mail (+ or -)", 57, F::coloured_lines, 0, 58, kReadMail},
    {"S", {}, " S|54 - |53print your statistics ", 0, F::standard, 0, 72, kStatistics},
    {"T", {}, " T|54 - |53Time display", 63, F::standard, 0, 0, kTime},
    {"U", {}, " U|54 - |53upload a file", 59, F::coloured_lines, 0, 0, kUpload},
    {"V", {}, " V|54 - |53View file", 66, F::standard, 0, 0, kViewText},
    {"Y", {}, " V|54 - |53View file", 66, F::standard, 0, 0, kViewArchive},
    {"W", {}, " W|54 - |53Write your stats ", 0, F::standard, 0, 76, kWriteStats},
    {"X", {}, " X|54 - |53toggle expert on/off (menus on/off)", 35, F::blank_row, 75, 0, kExpert},
    {"Z", {}, " Z|54 - |53zippy file search", 54, F::blank_row_tight, 76, 76, kZippy},
    {"$", {}, " $|54 - |53Mail Scan ", 0, F::standard, 0, 0, kMailScan},
    {"?", {}, " ?|54 - |53Display Menu ", 0, F::standard, 0, 0, kDisplayMenu},
    {"&", "WHO", " &/WHO/NODE|54 - |53Who's On-Line ", 0, F::standard, 0, 0, kWhosOnline},
    {"OPEN", {}, " OPEN|54 - |53Open door menu ", 0, F::standard, 0, 0, kOpenDoor},
}};

String blanks(std::size_t n) {
    String s;
    for (std::size_t i = 0; i < n; ++i) s += ' ';
    return s;
}

}  // namespace

// The span and the pointers from find_help_page refer to this constant table, so they stay valid
// while the program runs.
std::span<const HelpPage> help_pages() {
    return kPages;
}

const HelpPage* find_help_page(std::string_view key) {
    // The first match wins. Entries with one key have an empty second key, and without the empty()
    // test an empty search key would match the first of them, B. As it is, an empty topic finds no
    // page and the door goes straight to the menu.
    for (const HelpPage& page : kPages)
        if (page.key == key || (!page.second_key.empty() && page.second_key == key)) return &page;
    return nullptr;
}

std::size_t visible_length(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A colour code is a bar and two digits from 00 to 59, and both digits must lie inside the
        // text. Anything else counts as drawn, such as a bar at the end or before a blank. For
        // example "|54 - |53" has 9 characters but 3 columns.
        if (text[i] == '|' && i + 2 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '5' &&
            text[i + 2] >= '0' && text[i + 2] <= '9') {
            // Skips the two digits; the loop's own step has the bar covered.
            i += 2;
            continue;
        }
        ++n;
    }
    return n;
}

String body_line_text(const HelpPage& page, const BodyLine& line) {
    String s = line.text;
    const std::size_t shown = visible_length(line.text);
    // The comparison guards the subtraction, which is unsigned and would wrap for a line longer
    // than the width. Such a line is left uncut, width 0 never pads, and an empty text stays
    // empty. On the R page, the "R>eply" line shows 35 columns, so 23 blanks bring it to 58.
    if (!line.text.empty() && page.width > shown) s += blanks(page.width - shown).view();
    return s;
}

// The blank count is a fixed number in the table and is not worked out from the title, so it has
// to be adjusted when a title changes. On the O page the title shows 18 columns and 57 blanks make
// 75, the same as its blank row.
String title_line_text(const HelpPage& page) {
    String s = page.title;
    s += blanks(page.title_blanks).view();
    return s;
}

// The order of the writes matters beyond the screen: help_page_caller_bytes captures this very
// sequence, so moving a colour code or a line end can change the bytes it returns.
void draw_help_page(const HelpPage& page) {
    clear_screen();
    new_line();
    write_line(title_line_text(page));
    switch (page.form) {
        case PageForm::standard:
        case PageForm::option_list:
            // The colour is set before the line end, so it is already in force when the body
            // starts.
            write_text("|51");
            new_line();
            break;
        case PageForm::blank_row:
        case PageForm::blank_row_tight:
            write_text("|51");
            // The blanks follow the colour code and so are written in the body's colour, not in
            // that of the title.
            write_line(blanks(page.blank_row));
            break;
        case PageForm::coloured_lines:
            break;
    }
    for (const BodyLine& line : page.body) {
        if (line.kind == LineKind::empty) {
            new_line();
            continue;
        }
        write_line(body_line_text(page, line));
        // Comes after the line end, so the padding and the end of the option line still belong to
        // the option's own last colour.
        if (line.kind == LineKind::option) write_text("|51");
    }
    // Leaves out the closing empty line, so the pause prompt lands directly below the last body
    // line.
    if (page.form == PageForm::blank_row_tight) return;
    new_line();
    // Sent once more after the closing empty line, in addition to the one that follows each option
    // line.
    if (page.form == PageForm::option_list) write_text("|51");
}

}  // namespace kvl
