/*
 * Checks the shared text file calls against real files in a scratch directory that stands in for
 * drive C. The fixture boots the machine and resets the file layers before each test, then checks
 * afterwards that no handle is left open. Tests write the raw bytes with ScratchDir, go through
 * assign, open, read or write and close on a SharedTextFile, and compare the returned codes, the
 * record's state and the bytes on disk. The global file_mode ties the tests together: assigning a
 * name sets it, and the next open takes its sharing bits from it.
 */
#include "console/file_primitives.h"

#include <gtest/gtest.h>

#include <string>

#include "support/scratch_dir.h"
#include "support/test_machine.h"

namespace kvl {
namespace {

namespace dos = pc::dos;
using kvl::test::ScratchDir;

class FilePrimitives : public ::testing::Test {
  protected:
    // The drive mapping travels in the boot options, so the machine has to be booted before the
    // file layers are initialised on top of it.
    void SetUp() override {
        kvl::test::MachineOptions options;
        options.environment = {"KVL_DRIVE_C=" + dir.str()};
        kvl::test::boot_machine(options);
        dos::init_files();
        init_file_primitives();
    }
    // The count is read before init_files runs again, since that call gives the next test a fresh
    // file layer. A test that forgets text_close or close_file fails here, even if its own checks
    // passed.
    void TearDown() override {
        EXPECT_EQ(dos::open_file_count(), 0) << "a handle was left open";
        dos::init_files();
    }

    // Everything the reading helpers see, with each line end shown as "|".
    std::string read_lines(const std::string& name) {
        SharedTextFile f;
        assign_shared_text(f, name, true, true);
        EXPECT_EQ(text_reset(f), dos::kErrNone);
        std::string out;
        // The end of a line and the end of the file are separate tests. The inner loop stops at
        // either, and text_read_line_end then consumes whatever line end is there. A last line
        // without CR LF therefore still gets its "|", and reading its missing line end must leave
        // f.error at 0.
        while (!text_eof(f)) {
            while (!text_eoln(f)) out += static_cast<char>(text_read_char(f));
            text_read_line_end(f);
            out += '|';
        }
        EXPECT_EQ(f.error, 0);
        EXPECT_EQ(text_close(f), dos::kErrNone);
        return out;
    }

    // As a member it exists before SetUp runs, which needs its path for the drive mapping.
    ScratchDir dir;
};

TEST_F(FilePrimitives, FileModeFromTheShareBooleans) {
    EXPECT_EQ(file_mode, kDefaultFileMode);
    struct Case {
        bool share_read, share_write;
        std::uint8_t mode;
    };
    // The high digit is the DOS sharing mode and the low digit the access, here always 2 for read
    // and write. Sharing both gives 4 (deny none), read only 2 (deny write), write only 3 (deny
    // read) and neither 1 (exclusive).
    for (Case c : {Case{true, true, 0x42}, Case{true, false, 0x22}, Case{false, true, 0x32},
                   Case{false, false, 0x12}}) {
        set_file_mode(c.share_read, c.share_write);
        EXPECT_EQ(file_mode, c.mode) << c.share_read << c.share_write;
    }
    // file_mode is global and still holds 0x12 from the last case, so this proves that
    // initialising really puts the default back.
    init_file_primitives();
    EXPECT_EQ(file_mode, kDefaultFileMode);
}

TEST_F(FilePrimitives, FileExists) {
    dir.write("plain.txt", "x");
    dir.write("ro.txt", "x");
    dir.make_read_only("ro.txt");
    dir.write(".hidden", "x");
    dir.mkdir("Folder");
    // A name whose first 79 characters name a file.
    std::string base = dir.str() + "/";
    // Sized so that base plus name is exactly 79 characters, which makes the cut fall right after
    // the last L. The subtraction is unsigned, so the scratch path has to be shorter than 79
    // characters.
    std::string long_name(79 - base.size(), 'L');
    dir.write(long_name, "x");

    struct Case {
        std::string name;
        bool exists;
    };
    // A wildcard counts as existing when it matches at least one file. "FOLD*" matches only the
    // directory, so it is false, just like the directory's full name.
    const Case cases[] = {
        {"C:\\PLAIN.TXT", true},
        {"C:\\RO.TXT", true},
        {"C:\\.HIDDEN", true},
        {"C:\\FOLDER", false},  // directories do not count
        {"C:\\MISSING.TXT", false},
        {"C:\\NODIR\\PLAIN.TXT", false},
        {"D:\\PLAIN.TXT", false},
        {"C:\\*.TXT", true},
        {"C:\\*.ANS", false},
        {"C:\\FOLD*", false},
        {base + long_name + "-and-more", true},  // cut to 79 characters
    };
    for (const Case& c : cases) EXPECT_EQ(file_exists(c.name), c.exists) << c.name;
}

TEST_F(FilePrimitives, ReadsCharactersAndLineEnds) {
    struct Case {
        std::string content, lines;
    };
    // The literals are split after \x1A because a hex escape takes in all hex digits that follow,
    // and both D and A are hex digits.
    const Case cases[] = {
        {"AB\r\nC\r\n", "AB|C|"},
        {"AB\r\nC", "AB|C|"},        // no final line end
        {"\r\nX\r\n", "|X|"},        // an empty line
        {"A\rB\r\r\nC", "A|B||C|"},  // CR alone ends a line too
        {"A\nB\r\n", "A\nB|"},       // LF alone does not
        {"AB\r\nC\x1A"
         "D\r\nE",
         "AB|C|"},  // nothing after Ctrl-Z
        {"\x1A"
         "ABC",
         ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        dir.write("T.TXT", c.content);
        EXPECT_EQ(read_lines("C:\\T.TXT"), c.lines) << c.content;
    }
}

TEST_F(FilePrimitives, LineEndAcrossABufferRefill) {
    // CR as byte 128 and its LF as the first byte of the next refill.
    std::string content = std::string(127, 'a') + "\r\nsecond\r\n";
    dir.write("T.TXT", content);
    EXPECT_EQ(read_lines("C:\\T.TXT"), std::string(127, 'a') + "|second|");
    // No line end falls on a buffer boundary here: 300 characters fill two 128-byte buffers and 44
    // bytes of a third, so one line has to be gathered over several refills.
    content = std::string(300, 'b') + "\r\n" + std::string(200, 'c');
    dir.write("T.TXT", content);
    EXPECT_EQ(read_lines("C:\\T.TXT"), std::string(300, 'b') + "|" + std::string(200, 'c') + "|");
}

TEST_F(FilePrimitives, ReadLineKeepsAtMost255Characters) {
    dir.write("T.TXT", std::string(300, 'x') + "\r\nnext\r\n");
    SharedTextFile f;
    assign_shared_text(f, "C:\\T.TXT", true, true);
    ASSERT_EQ(text_reset(f), 0);
    String line;
    // The 45 characters beyond the limit are dropped together with the line end. If they stayed
    // unread, the second call would return them instead of "next".
    text_read_line(f, line);
    EXPECT_EQ(line.str(), std::string(255, 'x'));
    text_read_line(f, line);
    EXPECT_EQ(line.str(), "next");
    EXPECT_TRUE(text_eof(f));
    // Reading past the end gives Ctrl-Z, not an error or a stale byte, so a caller can treat it as
    // the end mark.
    EXPECT_EQ(text_read_char(f), kCtrlZ);
    EXPECT_EQ(text_close(f), 0);
}

TEST_F(FilePrimitives, OpenFailuresLeaveTheRecordClosed) {
    dir.write("ro.txt", "keep");
    dir.make_read_only("ro.txt");
    SharedTextFile f;
    assign_shared_text(f, "C:\\MISSING.TXT", true, true);
    EXPECT_EQ(text_reset(f), dos::kErrFileNotFound);
    EXPECT_EQ(f.state, TextState::closed);
    // On a record that is not open, text_eof answers true, so a read loop ends at once. The reason
    // is left in f.error.
    EXPECT_TRUE(text_eof(f));
    EXPECT_EQ(f.error, dos::kIoNotOpenForInput);

    assign_shared_text(f, "C:\\NODIR\\X.TXT", true, true);
    EXPECT_EQ(text_rewrite(f), dos::kErrPathNotFound);
    EXPECT_EQ(f.state, TextState::closed);
    assign_shared_text(f, "C:\\RO.TXT", true, true);
    // Both calls need write access and are refused. The content check below shows that the failed
    // rewrite did not cut the file first.
    EXPECT_EQ(text_rewrite(f), dos::kErrAccessDenied);
    EXPECT_EQ(text_append(f), dos::kErrAccessDenied);
    EXPECT_EQ(f.state, TextState::closed);
    EXPECT_EQ(dir.read("ro.txt"), "keep");
    // Reading a read-only file needs only read access.
    EXPECT_EQ(text_reset(f), 0);
    EXPECT_EQ(text_read_char(f), 'k');
    EXPECT_EQ(text_write(f, "x"), dos::kIoNotOpenForOutput);
    EXPECT_EQ(text_close(f), 0);
    EXPECT_EQ(text_close(f), dos::kIoFileNotOpen);
}

TEST_F(FilePrimitives, WriteRewriteAndAppend) {
    SharedTextFile f;
    assign_shared_text(f, "C:\\OUT.TXT", true, false);
    ASSERT_EQ(text_rewrite(f), 0);
    std::string long_text(300, 'w');  // more than two buffers
    EXPECT_EQ(text_write_line(f, long_text), 0);
    EXPECT_EQ(text_write(f, "end"), 0);
    // Asking for the end of an output file does no harm to it: the close below still succeeds and
    // the buffered "end" reaches the disk.
    EXPECT_EQ(text_eof(f), true);  // not open for input
    ASSERT_EQ(text_close(f), 0);
    EXPECT_EQ(dir.read("OUT.TXT"), long_text + "\r\nend");

    // No new assign is needed, because the record keeps its name after a close.
    ASSERT_EQ(text_append(f), 0);
    EXPECT_EQ(text_write(f, "+more"), 0);
    ASSERT_EQ(text_close(f), 0);
    EXPECT_EQ(dir.read("OUT.TXT"), long_text + "\r\nend+more");

    ASSERT_EQ(text_rewrite(f), 0);  // cuts the old content
    EXPECT_EQ(text_write(f, "new"), 0);
    ASSERT_EQ(text_close(f), 0);
    EXPECT_EQ(dir.read("OUT.TXT"), "new");

    SharedTextFile g;
    assign_shared_text(g, "C:\\FRESH.TXT", true, true);
    ASSERT_EQ(text_append(g), 0);  // a missing file is created
    EXPECT_EQ(text_write(g, "made"), 0);
    ASSERT_EQ(text_close(g), 0);
    EXPECT_EQ(dir.read("FRESH.TXT"), "made");
}

// Append creates only a missing file: a file it cannot open keeps its content.
TEST_F(FilePrimitives, AppendNeverCutsAFileItCannotOpen) {
    dir.write("LOG.TXT", "old");
    dos::Handle h = dos::kNoHandle;
    // Without sharing bits this open shuts out the append below, which asks for deny none. The
    // file exists but cannot be opened, the case that must not fall through to creating it.
    ASSERT_EQ(dos::open_file("C:\\LOG.TXT", dos::kAccessReadWrite, h), 0);  // compatibility mode
    SharedTextFile f;
    assign_shared_text(f, "C:\\LOG.TXT", true, true);
    EXPECT_EQ(text_append(f), dos::kErrSharingViolation);
    EXPECT_EQ(f.state, TextState::closed);
    dos::close_file(h);
    EXPECT_EQ(dir.read("LOG.TXT"), "old");

    // Set after the assign, which would overwrite it. The other handle is closed by now, so the
    // error can only come from the mode.
    file_mode = 0x72;  // no such sharing mode
    EXPECT_EQ(text_append(f), dos::kErrInvalidAccess);
    EXPECT_EQ(dir.read("LOG.TXT"), "old");
}

TEST_F(FilePrimitives, OpensUseTheFileModeInForce) {
    dir.write("SHOW.ANS", "text");
    SharedTextFile f;
    assign_shared_text(f, "C:\\SHOW.ANS", false, false);
    ASSERT_EQ(text_reset(f), 0);
    // The assign made the mode 0x12. Reset keeps the sharing digit and replaces the access digit
    // with 0 for reading.
    EXPECT_EQ(f.open_mode, 0x10);
    // Exclusive: no other open of the file gets in, in any mode.
    dos::Handle h = dos::kNoHandle;
    EXPECT_EQ(dos::open_file("C:\\SHOW.ANS", dos::kAccessRead | dos::kShareDenyNone, h),
              dos::kErrSharingViolation);
    ASSERT_EQ(text_close(f), 0);

    // Deny none while it is shown: others may read and write it.
    assign_shared_text(f, "C:\\SHOW.ANS", true, true);
    ASSERT_EQ(text_reset(f), 0);
    EXPECT_EQ(f.open_mode, 0x40);
    ASSERT_EQ(dos::open_file("C:\\SHOW.ANS", dos::kAccessReadWrite | dos::kShareDenyNone, h), 0);
    dos::close_file(h);
    ASSERT_EQ(text_close(f), 0);

    // The mode stays for later opens: share read, no share write.
    set_file_mode(true, false);
    SharedTextFile g;
    g.name = {};
    // The name is copied in by hand, 11 characters into a zeroed array, because assign_shared_text
    // would set file_mode again and hide the mode under test.
    std::copy_n("C:\\SHOW.ANS", 11, g.name.begin());
    ASSERT_EQ(text_append(g), 0);
    EXPECT_EQ(g.open_mode, 0x22);
    // Deny write refuses a second writer, while the read-only open below gets in.
    EXPECT_EQ(dos::open_file("C:\\SHOW.ANS", dos::kAccessWrite | dos::kShareDenyNone, h),
              dos::kErrSharingViolation);
    ASSERT_EQ(dos::open_file("C:\\SHOW.ANS", dos::kAccessRead | dos::kShareDenyNone, h), 0);
    dos::close_file(h);
    ASSERT_EQ(text_close(g), 0);
}

}  // namespace
}  // namespace kvl
