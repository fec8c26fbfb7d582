/*
 * Exercises the DOS file services against real host files: name mapping, handles, sharing,
 * attributes, directory search, names outside ASCII, wildcards and time stamps. The base fixture
 * boots a machine whose drive C: is a scratch directory. Tests then act through DOS names and
 * check the result on the host side, or set up host files and check what the services report. Two
 * further fixtures run the base set-up first and add their own files. The file ends with no handle
 * open after each fixture test, or the tear-down fails it; sharing between programs is tested with
 * a forked child that holds a file open.
 */
#include "pc/dos_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "support/scratch_dir.h"
#include "support/test_machine.h"

namespace pc::dos {
namespace {

using kvl::test::ScratchDir;

// The environment given here carries the drive mapping. Some tests call this again in mid-test to
// map a drive elsewhere, and the new mapping holds without another init_files().
void boot_with_env(std::vector<std::string> environment) {
    kvl::test::MachineOptions options;
    options.environment = std::move(environment);
    kvl::test::boot_machine(options);
}

class DosFiles : public ::testing::Test {
  protected:
    // Derived fixtures must call this before they add files or open anything, since C: has no
    // mapping until the machine has booted.
    void SetUp() override {
        boot_with_env({"KVL_DRIVE_C=" + dir.str()});
        init_files();
    }
    // The count is read before init_files(), so that setting the files up afresh cannot hide a
    // leaked handle. A test whose own checks all pass still fails here if it forgets a close.
    void TearDown() override {
        EXPECT_EQ(open_file_count(), 0) << "a handle was left open";
        init_files();
    }

    // Uses EXPECT because ASSERT needs a function returning void. A failed open is therefore
    // reported but does not stop the test, which goes on with kNoHandle.
    Handle must_open(std::string_view name, std::uint8_t mode) {
        Handle h = kNoHandle;
        EXPECT_EQ(open_file(name, mode, h), kErrNone) << name;
        return h;
    }

    // gtest builds a new fixture object for each test, so files never carry over from one test to
    // the next. As a member it exists before SetUp() asks for its path.
    ScratchDir dir;
};

// ---- Path mapping ------------------------------------------------------------------------

TEST_F(DosFiles, MapsDrivesSeparatorsAndCase) {
    dir.write("BBS/lantern.cf1", "x");
    dir.write("Mixed/Sub/File.TXT", "x");
    // Two names that differ only in case: this needs a case-sensitive host file system. On one
    // that folds case, the second write would replace the contents of the first file.
    dir.write("dup/A.TXT", "exact");
    dir.write("dup/a.txt", "other");
    // Gives a name with neither a drive letter nor a leading slash, which has to be resolved from
    // the current directory.
    std::string rel = std::filesystem::relative(dir.path(), std::filesystem::current_path());

    struct Case {
        std::string name;
        std::uint16_t error;
        std::string host;  // relative to the scratch directory
    };
    // Each part of a name is matched without regard to case: "C:\mixed/SUB\file.txt" goes through
    // Mixed and Sub to File.TXT. A missing last part is no error, because create needs a path for
    // a file not there yet; a missing part before it is kErrPathNotFound.
    const Case cases[] = {
        {"C:\\BBS\\LANTERN.CF1", kErrNone, "BBS/lantern.cf1"},
        {"c:/bbs/Lantern.Cf1", kErrNone, "BBS/lantern.cf1"},
        {"C:\\mixed/SUB\\file.txt", kErrNone, "Mixed/Sub/File.TXT"},
        {"C:\\\\BBS\\\\LANTERN.CF1", kErrNone, "BBS/lantern.cf1"},
        {"C:\\DUP\\A.TXT", kErrNone, "dup/A.TXT"},  // the exact name wins
        {"C:\\dup\\a.txt", kErrNone, "dup/a.txt"},
        {"C:\\BBS\\New.Txt", kErrNone, "BBS/New.Txt"},  // a new name keeps its spelling
        {dir.str() + "/bbs\\LANTERN.CF1", kErrNone, "BBS/lantern.cf1"},
        {rel + "\\BBS\\LANTERN.CF1", kErrNone, "BBS/lantern.cf1"},
        {"C:\\NOPE\\LANTERN.CF1", kErrPathNotFound, ""},
        {"C:\\BBS\\LANTERN.CF1\\X", kErrPathNotFound, ""},  // a file is no directory
        {"D:\\BBS\\LANTERN.CF1", kErrPathNotFound, ""},     // unmapped drive
        {"A:\\X", kErrPathNotFound, ""},
    };
    for (const Case& c : cases) {
        std::string host;
        EXPECT_EQ(map_path(c.name, host), c.error) << c.name;
        if (c.error == kErrNone) {
            // New.Txt does not exist, so equivalent() cannot compare it. weakly_canonical()
            // resolves the part that exists and tidies the rest, and comparing the text still
            // tells dup/A.TXT from dup/a.txt.
            EXPECT_EQ(std::filesystem::weakly_canonical(host),
                      std::filesystem::weakly_canonical(dir.host(c.host)))
                << c.name;
        }
    }
    std::string host;
    // A bare "C:" and "C:\" both mean the root of the drive. The directory exists, so file
    // identity can be compared here, whatever slash the path ends in.
    ASSERT_EQ(map_path("C:", host), kErrNone);
    EXPECT_TRUE(std::filesystem::equivalent(host, dir.path()));
    ASSERT_EQ(map_path("C:\\", host), kErrNone);
    EXPECT_TRUE(std::filesystem::equivalent(host, dir.path()));
}

// ".." at a drive's root stays at the root, for every service that takes a
// name: the file outside the mapped folder is never the one reached.
TEST_F(DosFiles, DotDotStopsAtTheRootOfADrive) {
    // The same relative name exists above and below the mapped folder, with contents of different
    // length (7 and 6 bytes), so both the bytes read and the size found tell which one was
    // reached.
    dir.write("secret/S.TXT", "outside");
    dir.write("drive/secret/S.TXT", "inside");
    dir.write("drive/BBS/X", "x");
    // C: now starts one level below the scratch directory, which leaves a real place outside the
    // root for a wrong ".." to reach.
    boot_with_env({"KVL_DRIVE_C=" + dir.host("drive")});
    // In "C:\BBS\..\..\..\secret\.\S.TXT" the first ".." takes back BBS, the next two stay at the
    // root, and "." changes nothing. "C:\NOPE\..\..\secret\S.TXT" must map as well, although NOPE
    // does not exist: the ".." takes the part away before it can count as a missing folder.
    const std::string names[] = {
        "C:\\..\\secret\\S.TXT",           "C:..\\SECRET\\s.txt",
        "C:/./../../secret/S.TXT",         "C:\\BBS\\..\\..\\..\\secret\\.\\S.TXT",
        "C:\\NOPE\\..\\..\\secret\\S.TXT",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::string host;
        ASSERT_EQ(map_path(name, host), kErrNone);
        EXPECT_TRUE(std::filesystem::equivalent(host, dir.host("drive/secret/S.TXT")));

        // A correct map_path() alone would not prove the rest, so open, attributes and search are
        // each given the raw name.
        Handle h = must_open(name, kAccessRead);
        char buf[16] = {};
        std::uint16_t done = 0;
        ASSERT_EQ(read_file(h, buf, sizeof buf, done), kErrNone);
        EXPECT_EQ(std::string(buf, done), "inside");
        ASSERT_EQ(close_file(h), kErrNone);

        std::uint8_t attributes = 0;
        EXPECT_EQ(get_attributes(name, attributes), kErrNone);
        EXPECT_EQ(attributes, kAttrArchive);
        // Setting kAttrNormal does not take the archive attribute away for good: the next name in
        // the loop reaches the same file and must find kAttrArchive again.
        EXPECT_EQ(set_attributes(name, kAttrNormal), kErrNone);

        // Drops the 5 characters of "S.TXT", so "C:\..\secret\S.TXT" becomes the pattern
        // "C:\..\secret\*.*".
        const std::string pattern = name.substr(0, name.size() - 5) + "*.*";
        SearchRecord found;
        ASSERT_EQ(find_first(pattern, 0x2F, found), kErrNone) << pattern;
        EXPECT_EQ(found.name, "S.TXT");
        EXPECT_EQ(found.size, 6);
    }
    // For a file that does not exist yet, a wrong mapping would show only in where it is made, so
    // both places are checked on the host.
    Handle h = kNoHandle;
    ASSERT_EQ(create_file("C:\\..\\..\\NEW.TXT", 0, h), kErrNone);
    ASSERT_EQ(close_file(h), kErrNone);
    EXPECT_TRUE(std::filesystem::exists(dir.host("drive/NEW.TXT")));
    EXPECT_FALSE(std::filesystem::exists(dir.host("NEW.TXT")));
    ASSERT_EQ(delete_file("C:\\..\\NEW.TXT"), kErrNone);
    EXPECT_FALSE(std::filesystem::exists(dir.host("drive/NEW.TXT")));

    // The root of a host path given as a DOS name holds too; a name relative
    // to the current directory may still climb from there.
    std::string host;
    // dir.str() starts with a slash, so the name holds "\/" in the middle; the two separators
    // count as one.
    ASSERT_EQ(map_path("/..\\..\\" + dir.str() + "\\secret\\S.TXT", host), kErrNone);
    EXPECT_TRUE(std::filesystem::equivalent(host, dir.host("secret/S.TXT")));
    const std::string rel =
        std::filesystem::relative(dir.host("drive/BBS"), std::filesystem::current_path());
    // Two steps up from drive/BBS is the scratch directory itself, so this name does reach the
    // outside file. The stop at the root belongs to names that start at a root.
    ASSERT_EQ(map_path(rel + "\\..\\..\\secret\\S.TXT", host), kErrNone);
    EXPECT_TRUE(std::filesystem::equivalent(host, dir.host("secret/S.TXT")));
}

TEST_F(DosFiles, DriveMappedToMissingDirectoryIsPathNotFound) {
    // A mapping to a folder that is not there gives the same error as a drive with no mapping, and
    // create must not hand out a handle either.
    boot_with_env({"KVL_DRIVE_E=" + dir.host("gone")});
    Handle h = kNoHandle;
    EXPECT_EQ(open_file("E:\\FILE", kAccessRead, h), kErrPathNotFound);
    EXPECT_EQ(create_file("E:\\FILE", 0, h), kErrPathNotFound);
    EXPECT_EQ(h, kNoHandle);
}

// ---- Handles: create, open, read, write, seek, close --------------------------------------

TEST_F(DosFiles, CreateWriteSeekReadRoundTrip) {
    Handle h = kNoHandle;
    ASSERT_EQ(create_file("C:\\DATA.BIN", 0, h), kErrNone);
    // Create and open give out no handle number below kFirstFileHandle.
    EXPECT_GE(h, kFirstFileHandle);
    std::uint16_t done = 0;
    ASSERT_EQ(write_file(h, "hello world", 11, done), kErrNone);
    EXPECT_EQ(done, 11);

    std::uint32_t pos = 0;
    // Offset 6 in "hello world" is the "w", so a read of 16 bytes gives the 5 that are left. A
    // short read is no error; only the count tells.
    ASSERT_EQ(seek_file(h, 6, SeekOrigin::start, pos), kErrNone);
    EXPECT_EQ(pos, 6u);
    char buf[16] = {};
    ASSERT_EQ(read_file(h, buf, 16, done), kErrNone);
    EXPECT_EQ(std::string(buf, done), "world");
    EXPECT_EQ(read_file(h, buf, 16, done), kErrNone);  // at the end: 0 bytes, no error
    EXPECT_EQ(done, 0);

    // Positions from here: 11 - 5 = 6, then 6 - 1 = 5. A further -10 would give -5, before the
    // start of the file, and is refused with kErrSeek.
    ASSERT_EQ(seek_file(h, -5, SeekOrigin::end, pos), kErrNone);
    EXPECT_EQ(pos, 6u);
    ASSERT_EQ(seek_file(h, -1, SeekOrigin::current, pos), kErrNone);
    EXPECT_EQ(pos, 5u);
    EXPECT_EQ(seek_file(h, -10, SeekOrigin::current, pos), kErrSeek);

    // A zero-byte write cuts the file at the position.
    ASSERT_EQ(seek_file(h, 5, SeekOrigin::start, pos), kErrNone);
    // With a count of 0 no bytes are taken from the buffer, so null will do. The position is 5,
    // which leaves "hello".
    ASSERT_EQ(write_file(h, nullptr, 0, done), kErrNone);
    std::uint32_t size = 0;
    ASSERT_EQ(file_size(h, size), kErrNone);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(close_file(h), kErrNone);
    // A second close must be refused as an invalid handle rather than succeed quietly.
    EXPECT_EQ(close_file(h), kErrInvalidHandle);
    EXPECT_EQ(dir.read("DATA.BIN"), "hello");

    // Create cuts an existing file to length 0.
    ASSERT_EQ(create_file("C:\\data.bin", 0, h), kErrNone);
    EXPECT_EQ(close_file(h), kErrNone);
    // Looks under the capital spelling on purpose: had create made a second file called data.bin,
    // DATA.BIN would still hold "hello".
    EXPECT_EQ(dir.read("DATA.BIN"), "");
}

// A host file larger than DOS sizes hold shows as the largest they can, not
// as its size cut to 32 bits: a 5 GB file is no 1 GB one.
TEST_F(DosFiles, AHostFilePastFourGigabytesShowsTheLargestSize) {
    dir.write("HUGE.BIN", "");
    // Cut to 32 bits, this size would read as 1 GB + 7 bytes, a believable but wrong value. The
    // file is only extended, not written, so on file systems with sparse files it takes hardly any
    // space.
    std::filesystem::resize_file(dir.path() / "HUGE.BIN", (std::uintmax_t{5} << 30) + 7);
    Handle h = kNoHandle;
    ASSERT_EQ(open_file("C:\\HUGE.BIN", 0, h), kErrNone);
    std::uint32_t size = 0;
    ASSERT_EQ(file_size(h, size), kErrNone);
    // The two limits differ because the types do: a size asked for by handle is unsigned 32-bit,
    // while the one in a search record is signed.
    EXPECT_EQ(size, UINT32_MAX);
    EXPECT_EQ(close_file(h), kErrNone);
    SearchRecord found;
    ASSERT_EQ(find_first("C:\\HUGE.BIN", 0x2F, found), kErrNone);
    EXPECT_EQ(found.size, INT32_MAX);
}

TEST_F(DosFiles, OpenErrorsAndAccessPerHandle) {
    dir.write("F.TXT", "abc");
    dir.mkdir("SUB");
    Handle h = kNoHandle;
    struct Case {
        const char* name;
        std::uint8_t mode;
        std::uint16_t error;
    };
    // The last two modes fail although the file exists. In a DOS open mode the low bits hold the
    // access, 0 to 2, and bits 4 to 6 the sharing, 0 to 4; 0x03 asks for access 3 and 0x50 for
    // sharing 5.
    const Case cases[] = {
        {"C:\\MISSING.TXT", kAccessRead, kErrFileNotFound},
        {"C:\\NODIR\\F.TXT", kAccessRead, kErrPathNotFound},
        {"C:\\SUB", kAccessRead, kErrAccessDenied},
        {"C:\\F.TXT", 0x03, kErrInvalidAccess},
        {"C:\\F.TXT", 0x50, kErrInvalidAccess},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(open_file(c.name, c.mode, h), c.error) << c.name;
        // A failed open must leave no usable number in h, since callers may test the handle
        // instead of the error.
        EXPECT_EQ(h, kNoHandle);
    }
    EXPECT_EQ(create_file("C:\\SUB", 0, h), kErrAccessDenied);

    std::uint16_t done = 0;
    char buf[4];
    // Both handles deny nothing, so they can be open together. What each may do then depends on
    // its own mode: the writer does not let the reader write, nor the other way round.
    Handle r = must_open("C:\\F.TXT", kAccessRead | kShareDenyNone);
    EXPECT_EQ(write_file(r, "x", 1, done), kErrAccessDenied);
    Handle w = must_open("C:\\F.TXT", kAccessWrite | kShareDenyNone);
    EXPECT_EQ(read_file(w, buf, 4, done), kErrAccessDenied);
    EXPECT_EQ(close_file(r), kErrNone);
    EXPECT_EQ(close_file(w), kErrNone);
    EXPECT_EQ(read_file(r, buf, 4, done), kErrInvalidHandle);
    EXPECT_EQ(dir.read("F.TXT"), "abc");
}

TEST_F(DosFiles, HandleTableFillsUp) {
    dir.write("F.TXT", "abc");
    std::vector<Handle> open;
    Handle h = kNoHandle;
    while (open_file("C:\\F.TXT", kAccessRead | kShareDenyNone, h) == kErrNone) open.push_back(h);
    // The slots below kFirstFileHandle are not available to files, so the loop gets the table size
    // less those before the open fails.
    EXPECT_EQ(open.size(), std::size_t{kHandleCount - kFirstFileHandle});
    EXPECT_EQ(open_file("C:\\F.TXT", kAccessRead | kShareDenyNone, h), kErrTooManyOpenFiles);
    // One close makes room for one more open, which shows that the slot is used again. The vector
    // follows along so that the last loop closes what is really open.
    EXPECT_EQ(close_file(open.back()), kErrNone);
    open.pop_back();
    EXPECT_EQ(open_file("C:\\F.TXT", kAccessRead | kShareDenyNone, h), kErrNone);
    open.push_back(h);
    for (Handle x : open) close_file(x);
}

TEST_F(DosFiles, RecordReadsAndWrites) {
    dir.write("REC.DAT", std::string(10, 'r'));
    Handle h = must_open("C:\\REC.DAT", kAccessReadWrite | kShareDenyWrite);
    char buf[8];
    // The file has 10 bytes: the first record takes 8, and the second finds 2. Unlike read_file(),
    // which would return a short count, a record read gives whole records or an error.
    EXPECT_EQ(read_record(h, buf, 8), kErrNone);
    EXPECT_EQ(read_record(h, buf, 8), kIoReadPastEnd);  // only 2 left
    std::uint32_t pos = 0;
    // The reads have moved the position, so it must go back to 0 before the write. The record then
    // replaces bytes 0 to 7 and the last two "r" stay.
    seek_file(h, 0, SeekOrigin::start, pos);
    EXPECT_EQ(write_record(h, "WRITTEN!", 8), kErrNone);
    EXPECT_EQ(close_file(h), kErrNone);
    // The record calls report a closed handle with their own code, kIoFileNotOpen, where
    // read_file() gives kErrInvalidHandle.
    EXPECT_EQ(read_record(h, buf, 8), kIoFileNotOpen);
    EXPECT_EQ(dir.read("REC.DAT"), "WRITTEN!rr");
}

// Reads of a read-only handle come from bytes read ahead on the host; what
// the program sees must be what reading the file at that moment gives.

// A file of 20000 bytes, each different from its neighbours: more than two
// read-aheads and not a whole number of them.
class DosReads : public DosFiles {
  protected:
    void SetUp() override {
        DosFiles::SetUp();
        content.resize(20000);
        // i * 7 alone repeats every 256 bytes, so a read off by 8192 would still look right.
        // Adding i / 251 breaks that: bytes 8192 apart differ by 32 or 33.
        for (std::size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>(i * 7 + i / 251);
        dir.write("BIG.ANS", content);
    }
    Handle open_big(std::uint8_t mode) { return must_open("C:\\BIG.ANS", mode); }
    // What one read of count bytes gives.
    static std::string read(Handle h, std::uint16_t count) {
        // A result shorter than count means that the end of the file was reached, which the
        // callers rely on to stop.
        std::vector<char> buf(count);
        std::uint16_t done = 0;
        EXPECT_EQ(read_file(h, buf.data(), count, done), kErrNone);
        return std::string(buf.data(), done);
    }
    // Seeking by 0 from SeekOrigin::current moves nothing and so returns the present position.
    static std::uint32_t seek(Handle h, std::int32_t offset, SeekOrigin origin) {
        std::uint32_t pos = 0;
        EXPECT_EQ(seek_file(h, offset, origin, pos), kErrNone);
        return pos;
    }
    // An empty string makes this a zero-byte write, which cuts the file at the position of the
    // handle. The count is 16 bits wide, so the bytes must number no more than 65535.
    static void write(Handle h, std::string_view bytes) {
        std::uint16_t done = 0;
        EXPECT_EQ(write_file(h, bytes.data(), static_cast<std::uint16_t>(bytes.size()), done),
                  kErrNone);
    }
    // The bytes the file starts with. Writes through a handle do not update it, so after one it
    // may only be compared with stretches that were left alone.
    std::string content;
};

TEST_F(DosReads, ReadsInAnyPieceSizeGiveTheFileAndItsEnd) {
    // The read-only mode goes through the read-ahead; the read-write mode is the control that must
    // give the same bytes.
    for (std::uint8_t mode : {kAccessRead | kShareDenyNone, kAccessReadWrite | kShareDenyNone}) {
        for (std::uint16_t piece : {1, 127, 128, 8191, 8192, 8193, 30000}) {
            SCOPED_TRACE(::testing::Message()
                         << "mode " << int(mode) << ", " << piece << " a read");
            Handle h = open_big(mode);
            std::string got, last;
            // Stops at the first short read. A piece size that divides 20000 evenly, such as 1,
            // needs one more read that gives nothing.
            do {
                last = read(h, piece);
                got += last;
            } while (last.size() == piece);
            EXPECT_EQ(got, content);
            // For example 20000 % 128 = 32 and 20000 % 8192 = 3616; with 30000 the first read
            // already is the short one, holding all 20000 bytes.
            EXPECT_EQ(last.size(), content.size() % piece) << "the short read at the end";
            EXPECT_EQ(seek(h, 0, SeekOrigin::current), content.size());
            close_file(h);
        }
    }
}

TEST_F(DosReads, SeeksCountFromWhereTheProgramHasRead) {
    Handle h = open_big(kAccessRead | kShareDenyNone);
    // Reading ahead takes more than 100 bytes from the host file. The next seeks must count from
    // the 100 the program has received, not from where the host file stands.
    read(h, 100);
    EXPECT_EQ(seek(h, 0, SeekOrigin::current), 100u);
    EXPECT_EQ(seek(h, -40, SeekOrigin::current), 60u);
    EXPECT_EQ(read(h, 10), content.substr(60, 10));
    std::uint32_t pos = 0;
    // The position is 70 after the last read, so -100 would lead to -30.
    EXPECT_EQ(seek_file(h, -100, SeekOrigin::current, pos), kErrSeek) << "before the start";
    seek(h, -5, SeekOrigin::end);
    EXPECT_EQ(read(h, 128), content.substr(19995));
    close_file(h);
}

TEST_F(DosReads, ReadersSeeWhatThisProgramWroteAtOnce) {
    Handle r = open_big(kAccessRead | kShareDenyNone);
    // Takes 128 bytes so that the bytes after them are already read ahead. Without this read the
    // write below would prove nothing, as the reader would have no old bytes to show.
    read(r, 128);

    // Bytes just past the reader change through another handle.
    Handle w = open_big(kAccessWrite | kShareDenyNone);
    seek(w, 128, SeekOrigin::start);
    write(w, "CHANGED");
    EXPECT_EQ(read(r, 7), "CHANGED");

    // Cut short behind the reader: the end comes where the file now ends.
    seek(w, 200, SeekOrigin::start);
    write(w, "");
    // The reader has had 128 + 7 = 135 bytes and the file now ends at 200, so 65 of the 128 asked
    // for are left.
    EXPECT_EQ(read(r, 128), content.substr(135, 65));

    // Grown at the end: the reader goes on into it.
    seek(w, 0, SeekOrigin::end);
    // The end is 200, which is just where the reader stands, so these are the next bytes it gets,
    // although it had already met the end.
    write(w, "MORE");
    EXPECT_EQ(read(r, 128), "MORE");
    close_file(w);
    close_file(r);

    // Created again, cut to nothing: nothing is left to read.
    r = open_big(kAccessRead | kShareCompatibility);
    read(r, 10);
    // Goes through while r is open because r is in compatibility mode, and such opens do not
    // exclude each other within one program.
    ASSERT_EQ(create_file("C:\\BIG.ANS", 0, w), kErrNone);
    EXPECT_EQ(read(r, 10), "");
    close_file(w);
    close_file(r);
}

// ---- Attributes -------------------------------------------------------------------------------

TEST_F(DosFiles, AttributesFromHostFile) {
    dir.write("plain.txt", "p");
    dir.write("ro.txt", "r");
    dir.make_read_only("ro.txt");
    dir.write(".hidden", "h");
    dir.mkdir("Sub");
    struct Case {
        const char* name;
        std::uint8_t attributes;
    };
    // A leading dot on the host makes a file hidden, and a missing write permission makes it
    // read-only. A directory carries its own bit alone, without the archive bit that files have.
    const Case cases[] = {
        {"C:\\PLAIN.TXT", kAttrArchive},
        {"C:\\RO.TXT", kAttrArchive | kAttrReadOnly},
        {"C:\\.HIDDEN", kAttrArchive | kAttrHidden},
        {"C:\\SUB", kAttrDirectory},
    };
    for (const Case& c : cases) {
        // Starts with every bit set, so a call that leaves the value alone, or only adds bits to
        // it, is noticed.
        std::uint8_t a = 0xFF;
        EXPECT_EQ(get_attributes(c.name, a), kErrNone) << c.name;
        EXPECT_EQ(a, c.attributes) << c.name;
    }
    std::uint8_t a = 0;
    // A missing file in a folder that exists and a missing folder are different errors, and
    // callers can tell them apart.
    EXPECT_EQ(get_attributes("C:\\NONE.TXT", a), kErrFileNotFound);
    EXPECT_EQ(get_attributes("C:\\NODIR\\NONE.TXT", a), kErrPathNotFound);
}

// The test machine runs as root, to whom the host would grant every write.
TEST_F(DosFiles, ReadOnlyRefusesWritesEvenForRoot) {
    dir.write("ro.txt", "keep");
    dir.make_read_only("ro.txt");
    Handle h = kNoHandle;
    EXPECT_EQ(open_file("C:\\RO.TXT", kAccessWrite, h), kErrAccessDenied);
    EXPECT_EQ(open_file("C:\\RO.TXT", kAccessReadWrite | kShareDenyNone, h), kErrAccessDenied);
    // Create would cut the file to nothing, so it must refuse before touching it; the contents are
    // compared below.
    EXPECT_EQ(create_file("C:\\RO.TXT", 0, h), kErrAccessDenied);
    EXPECT_EQ(delete_file("C:\\RO.TXT"), kErrAccessDenied);
    h = must_open("C:\\RO.TXT", kAccessRead);
    EXPECT_EQ(close_file(h), kErrNone);
    EXPECT_EQ(dir.read("ro.txt"), "keep");

    // Clearing the bit makes it writable again; setting it on another file
    // protects that one.
    EXPECT_EQ(set_attributes("C:\\RO.TXT", kAttrArchive), kErrNone);
    h = must_open("C:\\RO.TXT", kAccessReadWrite);
    EXPECT_EQ(close_file(h), kErrNone);
    EXPECT_EQ(set_attributes("C:\\RO.TXT", kAttrReadOnly), kErrNone);
    EXPECT_EQ(open_file("C:\\RO.TXT", kAccessWrite, h), kErrAccessDenied);
    // The directory bit cannot be given to a file, so the call is refused.
    EXPECT_EQ(set_attributes("C:\\RO.TXT", kAttrDirectory), kErrAccessDenied);

    // A file created read-only refuses later writes, but its own handle writes.
    ASSERT_EQ(create_file("C:\\NEWRO.TXT", kAttrReadOnly, h), kErrNone);
    std::uint16_t done = 0;
    EXPECT_EQ(write_file(h, "abc", 3, done), kErrNone);
    EXPECT_EQ(close_file(h), kErrNone);
    EXPECT_EQ(open_file("C:\\NEWRO.TXT", kAccessWrite, h), kErrAccessDenied);
    EXPECT_EQ(dir.read("NEWRO.TXT"), "abc");
}

TEST_F(DosFiles, DeleteFile) {
    dir.write("gone.txt", "x");
    dir.mkdir("Sub");
    EXPECT_EQ(delete_file("C:\\GONE.TXT"), kErrNone);
    EXPECT_FALSE(std::filesystem::exists(dir.host("gone.txt")));
    EXPECT_EQ(delete_file("C:\\GONE.TXT"), kErrFileNotFound);
    // A directory is there but cannot be deleted as a file, hence access denied and not file not
    // found.
    EXPECT_EQ(delete_file("C:\\SUB"), kErrAccessDenied);
}

// ---- Sharing
// -------------------------------------------------------------------------------------

// A child process that holds a file open with a mode until told to go.
class Holder {
  public:
    // Returns only after the child has reported its open, so the caller can count on the file
    // being held. The child sends one byte through "up"; nothing is ever sent through "down",
    // whose closing is the signal to go.
    Holder(const std::string& name, std::uint8_t mode) {
        int up[2], down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(up[0]);
            ::close(down[1]);
            Handle h = kNoHandle;
            auto e = static_cast<std::uint8_t>(open_file(name, mode, h));
            if (::write(up[1], &e, 1) != 1) ::_exit(2);
            char c;
            // Blocks until no write end of the pipe is open any more. That is why the child first
            // closes its own copy of down[1]: with it open, this read would never end.
            while (::read(down[0], &c, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        release_fd_ = down[1];
        // 0xFE stands for a child that ended without reporting. The error code travels as one
        // byte, which the open errors expected here fit into.
        std::uint8_t e = 0xFF;
        if (::read(up[0], &e, 1) != 1) e = 0xFE;
        ::close(up[0]);
        result = e;
    }
    ~Holder() { release(); }
    // Closing the pipe ends the child, and waitpid() returns only once it is gone, so its hold on
    // the file is over when this returns. Clearing pid_ lets the destructor call this again
    // without harm.
    void release() {
        if (pid_ <= 0) return;
        ::close(release_fd_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    std::uint8_t result = 0xFF;

  private:
    pid_t pid_ = -1;
    int release_fd_ = -1;
};

TEST_F(DosFiles, SharingHoldsBetweenProcesses) {
    dir.write("SHARED.DAT", "data");
    const std::string name = "C:\\SHARED.DAT";
    constexpr std::uint8_t R = kAccessRead, W = kAccessWrite, RW = kAccessReadWrite;
    struct Case {
        std::uint8_t held;
        std::uint8_t asked;
        std::uint16_t error;
    };
    // An open is refused if either side denies what the other does. Held W with deny read, asked
    // W: nobody reads, so it passes. Held R, asked W with deny read: the holder reads, so it
    // fails, although the holder itself denies nothing.
    const Case cases[] = {
        // The other program denies writes.
        {R | kShareDenyWrite, W | kShareDenyNone, kErrSharingViolation},
        {R | kShareDenyWrite, RW | kShareDenyNone, kErrSharingViolation},
        {R | kShareDenyWrite, R | kShareDenyNone, kErrNone},
        {R | kShareDenyWrite, R | kShareDenyWrite, kErrNone},
        // It writes, so an open that denies writes is refused.
        {W | kShareDenyNone, R | kShareDenyWrite, kErrSharingViolation},
        {RW | kShareDenyNone, R | kShareDenyAll, kErrSharingViolation},
        {RW | kShareDenyNone, RW | kShareDenyNone, kErrNone},
        // Deny read and deny all.
        {R | kShareDenyRead, R | kShareDenyNone, kErrSharingViolation},
        {W | kShareDenyRead, W | kShareDenyNone, kErrNone},
        {R | kShareDenyAll, R | kShareDenyNone, kErrSharingViolation},
        {W | kShareDenyNone, W | kShareDenyRead, kErrNone},
        {R | kShareDenyNone, W | kShareDenyRead, kErrSharingViolation},
        {R | kShareDenyNone, R | kShareDenyRead, kErrSharingViolation},
        // Compatibility mode excludes every other program.
        {RW | kShareCompatibility, R | kShareDenyNone, kErrSharingViolation},
        {RW | kShareCompatibility, R | kShareCompatibility, kErrSharingViolation},
        {R | kShareDenyNone, R | kShareCompatibility, kErrSharingViolation},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << std::hex << "held 0x" << int(c.held) << " asked 0x" << int(c.asked));
        // The child must hold the file before this process asks for it; each case has its own
        // child, so no hold is left over from the case before.
        Holder holder(name, c.held);
        ASSERT_EQ(holder.result, kErrNone);
        Handle h = kNoHandle;
        EXPECT_EQ(open_file(name, c.asked, h), c.error);
        if (h != kNoHandle) close_file(h);
        // Once the other program has closed it, the open goes through.
        holder.release();
        // The same mode now succeeds, which shows that the refusal came from the other program and
        // not from the mode or the file.
        ASSERT_EQ(open_file(name, c.asked, h), kErrNone);
        close_file(h);
    }
}

TEST_F(DosFiles, CreateDoesNotCutAFileAnotherProgramDeniesWritesTo) {
    dir.write("NODE.DAT", "precious");
    Holder holder("C:\\NODE.DAT", kAccessRead | kShareDenyWrite);
    ASSERT_EQ(holder.result, kErrNone);
    Handle h = kNoHandle;
    EXPECT_EQ(create_file("C:\\NODE.DAT", 0, h), kErrSharingViolation);
    // Checked while the other program still holds the file: the refusal has to come before the
    // cut, as an error reported afterwards would be too late for the data.
    EXPECT_EQ(dir.read("NODE.DAT"), "precious");
}

TEST_F(DosFiles, SharingHoldsBetweenHandlesOfOneProgram) {
    dir.write("ONE.DAT", "x");
    // Being in the same process gives no exemption: a second handle is checked against the first
    // just as another program would be.
    Handle a = must_open("C:\\ONE.DAT", kAccessRead | kShareDenyAll);
    Handle b = kNoHandle;
    EXPECT_EQ(open_file("C:\\ONE.DAT", kAccessRead | kShareDenyNone, b), kErrSharingViolation);
    EXPECT_EQ(open_file("C:\\ONE.DAT", kAccessRead | kShareCompatibility, b), kErrSharingViolation);
    close_file(a);

    // Compatibility opens within one program do not exclude each other.
    a = must_open("C:\\ONE.DAT", kAccessReadWrite | kShareCompatibility);
    b = must_open("C:\\ONE.DAT", kAccessRead | kShareCompatibility);
    Handle c = kNoHandle;
    // Compatibility mode gets along only with itself. Even an open that denies nothing is refused
    // while a and b are held.
    EXPECT_EQ(open_file("C:\\ONE.DAT", kAccessRead | kShareDenyNone, c), kErrSharingViolation);
    close_file(a);
    close_file(b);
}

// ---- Directory search ---------------------------------------------------------------------

TEST_F(DosFiles, FindFirstNextWithMasksAndWildcards) {
    dir.write("readme.txt", "12345");
    dir.write("DATA.BIN", "");
    dir.write("noext", "");
    dir.write(".hidden", "");
    dir.write("ro.txt", "");
    dir.make_read_only("ro.txt");
    dir.mkdir("Sub");
    dir.write("Sub/inner.txt", "");

    struct Case {
        const char* pattern;
        std::uint8_t mask;
        std::vector<std::string> names;  // in host order; empty: 18
    };
    // The mask adds kinds of entries to the plain files and does not select only them: 0x10 shows
    // Sub beside the files, and read-only files appear even with 0x00. The order is by byte value,
    // so "Sub" comes before "noext". "DATA.B?" misses DATA.BIN because one "?" cannot stand for
    // two letters.
    const Case cases[] = {
        {"C:\\*.*", 0x00, {"DATA.BIN", "noext", "readme.txt", "ro.txt"}},
        {"C:\\*.*", 0x2F, {".hidden", "DATA.BIN", "noext", "readme.txt", "ro.txt"}},
        {"C:\\*.*", 0x27, {".hidden", "DATA.BIN", "noext", "readme.txt", "ro.txt"}},
        {"C:\\*.*", 0x10, {"DATA.BIN", "Sub", "noext", "readme.txt", "ro.txt"}},
        {"C:\\*", 0x10, {"Sub", "noext"}},  // no extension only
        {"C:\\*.TXT", 0x00, {"readme.txt", "ro.txt"}},
        {"C:\\R?ADME.*", 0x00, {"readme.txt"}},
        {"C:\\NOEXT?", 0x00, {"noext"}},  // a trailing ? matches nothing too
        {"C:\\DATA.BI?", 0x00, {"DATA.BIN"}},
        {"C:\\DATA.B?", 0x00, {}},
        {"C:\\?.TXT", 0x00, {}},
        {"C:\\SUB", 0x10, {"Sub"}},
        {"C:\\SUB", 0x2F, {}},  // directories need their bit
        {"C:\\SUB\\*.TXT", 0x00, {"inner.txt"}},
        {"c:/sub\\INNER.TXT", 0x00, {"inner.txt"}},
        {"C:\\NOTHING*", 0x2F, {}},
        {"C:\\*.*", 0x08, {}},  // the volume label alone: there is none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        SearchRecord rec;
        std::vector<std::string> found;
        // rec holds both the entry found and the place in the search, so the same record has to be
        // passed on to find_next().
        for (std::uint16_t e = find_first(c.pattern, c.mask, rec); e == kErrNone;
             e = find_next(rec))
            found.push_back(rec.name);
        EXPECT_EQ(found, c.names);
        // Also runs for the cases that found nothing, so a record whose find_first() failed must
        // still be fit to pass to find_next().
        EXPECT_EQ(find_next(rec), kErrNoMoreFiles);  // and it stays at the end
    }

    SearchRecord rec;
    // A folder or drive that is not there is a path error, to be told apart from a folder without
    // matches.
    EXPECT_EQ(find_first("C:\\NODIR\\*.*", 0x2F, rec), kErrPathNotFound);
    EXPECT_EQ(find_first("D:\\*.*", 0x2F, rec), kErrPathNotFound);
    ASSERT_EQ(find_first("C:\\README.TXT", 0x27, rec), kErrNone);
    EXPECT_EQ(rec.size, 5);
    EXPECT_EQ(rec.attribute, kAttrArchive);
    ASSERT_EQ(find_first("C:\\RO.TXT", 0x27, rec), kErrNone);
    EXPECT_EQ(rec.attribute, kAttrArchive | kAttrReadOnly);
}

// ---- Names outside ASCII ----------------------------------------------------------------

// Host names in UTF-8 and the DOS names that reach them, in the PC set:
// octal \232 is Ü, \201 ü, \216 Ä, \204 ä, \220 É, \202 é. Each file holds
// its own host name, so what a DOS name opens shows which file it reached.
const std::string kUberHost = "Übersicht.txt";
const std::string kUberDos = "\232bersicht.txt";
const std::string kCafeHost = "café.txt";
// A lone byte \351 followed by a dot is not valid UTF-8, so this name cannot be converted and has
// to be reached by its raw bytes.
const std::string kLatin1Host = "caf\351.txt";  // café.txt in Latin-1, no UTF-8
const std::string kEuroHost = "€uro.txt";
const std::string kEuro2Host = "€2.txt";    // beside ...
// The euro sign is the bytes E2 82 AC in UTF-8, and in the PC set these are Γ, é and ¼. Given as a
// DOS name, "€2.txt" is therefore the exact spelling of this file.
const std::string kGammaHost = "Γé¼2.txt";  // ... the file its UTF-8 bytes spell in DOS
const std::string kAergerHost = "Ärger/x.txt";

class DosFileNames : public DosFiles {
  protected:
    void SetUp() override {
        DosFiles::SetUp();
        for (const std::string& n :
             {kUberHost, kCafeHost, kLatin1Host, kEuroHost, kEuro2Host, kGammaHost, kAergerHost})
            dir.write(n, n);
    }
    // The host name of the file the DOS name opens, or "(none)".
    std::string reached(std::string_view name) {
        // Any failure to open gives "(none)", so it also stands for a folder. The buffer of 64
        // bytes is longer than any of the names stored in the files.
        Handle h = kNoHandle;
        if (open_file(name, kAccessRead, h) != kErrNone) return "(none)";
        char buf[64] = {};
        std::uint16_t done = 0;
        EXPECT_EQ(read_file(h, buf, sizeof buf, done), kErrNone);
        EXPECT_EQ(close_file(h), kErrNone);
        return std::string(buf, done);
    }
};

TEST_F(DosFileNames, ADosNameOpensTheHostFileItsCharactersStandFor) {
    struct Case {
        const char* what;
        std::string name;
        std::string host;
    };
    // Letter case is folded for accented letters too: \201 (ü) reaches the file that starts with
    // Ü. The raw UTF-8 bytes of a name are tried only as a fallback: they reach "€uro.txt" because
    // no host file has the name they spell in DOS, while for "€2.txt" there is one and it wins.
    const Case cases[] = {
        {"a capital umlaut", "C:\\\232bersicht.txt", kUberHost},
        {"in capitals", "C:\\\232BERSICHT.TXT", kUberHost},
        {"a small umlaut for the capital", "C:\\\201BERSICHT.TXT", kUberHost},
        {"an accent is not dropped", "C:\\Ubersicht.txt", "(none)"},
        {"a capital accent", "C:\\CAF\220.TXT", kCafeHost},
        {"a folder", "C:\\\216RGER\\X.TXT", kAergerHost},
        {"a host name that is no UTF-8, in its own bytes", "C:\\caf\351.txt", kLatin1Host},
        {"a character the set lacks, in its UTF-8 bytes", "C:\\" + kEuroHost, kEuroHost},
        {"bytes that spell another file in DOS reach that file", "C:\\" + kEuro2Host, kGammaHost},
        {"a host path", dir.str() + "/" + kAergerHost, kAergerHost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(reached(c.name), c.host);
        std::uint8_t attributes = 0;
        // Attributes are looked up by the same rules as an open, so both must agree on which names
        // exist.
        EXPECT_EQ(get_attributes(c.name, attributes),
                  c.host == "(none)" ? kErrFileNotFound : kErrNone);
    }
}

// Every name a search shows opens the file it was found as; a host name
// that could only be shown as another file's name is not shown.
TEST_F(DosFileNames, ASearchShowsDosNamesThatOpenWhatWasFound) {
    using Found = std::pair<std::string, std::string>;  // the name shown, the file it opens
    // Seven host names give six entries. The host file "€2.txt" is left out, because the only name
    // it could be shown by opens the Γé¼ file. The order is that of the host bytes, which puts Ä
    // (C3 84) before Ü (C3 9C).
    const std::vector<Found> expected = {
        {"caf\202.txt", kCafeHost}, {"caf\351.txt", kLatin1Host}, {"\216rger", "(a folder)"},
        {kUberDos, kUberHost},      {kEuro2Host, kGammaHost},     {kEuroHost, kEuroHost},
    };
    SearchRecord rec;
    std::vector<Found> found;
    for (std::uint16_t e = find_first("C:\\*.*", 0x10, rec); e == kErrNone; e = find_next(rec))
        found.emplace_back(
            rec.name, rec.attribute & kAttrDirectory ? "(a folder)" : reached("C:\\" + rec.name));
    EXPECT_EQ(found, expected);

    struct Case {
        std::string pattern;
        std::uint8_t mask;
        std::vector<std::string> names;
    };
    // Patterns are matched against DOS characters, not host bytes: the é of café takes two bytes
    // in UTF-8, yet one "?" covers it. Folding of accented letters works here as it does for
    // opens.
    const Case cases[] = {
        {"C:\\\232*.*", 0x00, {kUberDos}},
        {"C:\\\201*.TXT", 0x00, {kUberDos}},
        {"C:\\CAF?.TXT", 0x00, {"caf\202.txt", "caf\351.txt"}},
        {"C:\\CAF\220.TXT", 0x00, {"caf\202.txt"}},
        {"C:\\\204*", 0x10, {"\216rger"}},
        {"C:\\\216RGER\\*.*", 0x00, {"x.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        std::vector<std::string> found;
        for (std::uint16_t e = find_first(c.pattern, c.mask, rec); e == kErrNone;
             e = find_next(rec))
            found.push_back(rec.name);
        EXPECT_EQ(found, c.names);
    }
}

TEST_F(DosFileNames, ANewFileGetsTheHostNameItsDosNameStandsFor) {
    Handle h = kNoHandle;
    // The folder exists and is found by its DOS name, while the file is new, so \204 has to be
    // turned into a UTF-8 ä in the host name.
    ASSERT_EQ(create_file("C:\\\216RGER\\Neu\204.txt", 0, h), kErrNone);
    ASSERT_EQ(close_file(h), kErrNone);
    EXPECT_TRUE(dir.exists("Ärger/Neuä.txt"));
    SearchRecord rec;
    ASSERT_EQ(find_first("C:\\\216RGER\\NEU*.*", 0x00, rec), kErrNone);
    EXPECT_EQ(rec.name, "Neu\204.txt");
    // Both accented letters are given in the other case here, so the delete has to find the folder
    // and the file by folding.
    EXPECT_EQ(delete_file("C:\\\204rger\\NEU\216.TXT"), kErrNone);
    EXPECT_FALSE(dir.exists("Ärger/Neuä.txt"));
}

TEST(DosWildcards, MatchesAsDos) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // Name and extension are matched apart: "*" alone wants no extension, while "*.*" also takes a
    // name without one. A "?" may match nothing at the end of a part, so "FIL?" takes FIL, but in
    // "FI?E" it needs a letter. "*.GZ" takes x.tar.gz, as the star runs over the earlier dot.
    const Case cases[] = {
        {"*.*", "FILE.ZIP", true},     {"*.*", "FILE", true},
        {"*", "FILE", true},           {"*", "FILE.ZIP", false},
        {"*.ZIP", "file.zip", true},   {"*.ZIP", "file.zipx", false},
        {"F*.Z*", "FILE.ZIP", true},   {"FILE.", "FILE", true},
        {"FILE", "FILE.ZIP", false},   {"FIL?", "FILE", true},
        {"FIL?", "FIL", true},         {"FI?E", "FIE", false},
        {"????????.???", "A.B", true}, {"*.TAR.GZ", "x.tar.gz", true},
        {"*.GZ", "x.tar.gz", true},    {"x.tar", "x.tar.gz", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

// ---- Dates and times -----------------------------------------------------------------------

TEST_F(DosFiles, FileDateAndTimeInLocalTime) {
    static_assert(pack_date_time(1980, 1, 1, 0, 0, 0) == 0x00210000);
    // The date is in the high word: 2021 - 1980 = 41, month 6, day 15. The time is in the low
    // word, with seconds stored halved, so 30 becomes 15.
    static_assert(pack_date_time(2021, 6, 15, 13, 45, 30) ==
                  ((41u << 9 | 6u << 5 | 15u) << 16 | (13u << 11 | 45u << 5 | 15u)));
    dir.write("STAMP.TXT", "x");
    std::tm tm{};
    tm.tm_year = 2021 - 1900;
    tm.tm_mon = 5;
    tm.tm_mday = 15;
    tm.tm_hour = 13;
    tm.tm_min = 45;
    tm.tm_sec = 31;  // odd seconds round down to the 2-second step
    // Lets the C library decide whether daylight saving time applies on that day. A fixed 0 would
    // put the stamp an hour off in time zones that have it in June.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    utimbuf times{t, t};
    ASSERT_EQ(::utime(dir.host("STAMP.TXT").c_str(), &times), 0);

    const std::uint32_t expected = pack_date_time(2021, 6, 15, 13, 45, 30);
    // The stamp is read by two routes, through an open handle and through a search record, and
    // both must give the same packed value.
    Handle h = must_open("C:\\STAMP.TXT", kAccessRead);
    std::uint32_t packed = 0;
    EXPECT_EQ(get_file_time(h, packed), kErrNone);
    EXPECT_EQ(packed, expected);
    close_file(h);
    SearchRecord rec;
    ASSERT_EQ(find_first("C:\\STAMP.TXT", 0x27, rec), kErrNone);
    EXPECT_EQ(rec.time, expected);
    EXPECT_EQ(packed_date(expected), (41 << 9 | 6 << 5 | 15));
    EXPECT_EQ(packed_time(expected), (13 << 11 | 45 << 5 | 15));

    // Before the DOS epoch the stamp is clamped to its first moment.
    EXPECT_EQ(dos_date_time(0), pack_date_time(1980, 1, 1, 0, 0, 0));
}

}  // namespace
}  // namespace pc::dos

// The text that fails is the hard one: with 40 stars, a matcher that tries again at each star
// separately would go through a vast number of ways to split the run of A's before giving up. The
// second text differs by one final D and must match.
TEST(DosWildcards, ManyStarsStayFast) {
    // A directory name from the environment can hold any number of stars.
    std::string pattern = "A" + std::string(40, '*') + "DDD";
    EXPECT_FALSE(pc::dos::wildcard_match(pattern, std::string(60, 'A') + "DD"));
    EXPECT_TRUE(pc::dos::wildcard_match(pattern, std::string(60, 'A') + "DDD"));
}
