/*
 * Checks the DOS path helpers with tables of inputs and expected strings: adding a backslash,
 * splitting a path into directory and file name, and raising letters to upper case.
 */
#include "comm/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace kvl {
namespace {

TEST(Paths, AddBackslash) {
    struct Case {
        std::string in, out;
    };
    // No backslash is added after a colon, after another backslash or to an empty path. A
    // 254-character path grows to 255, while one of 255 comes back unchanged.
    const Case cases[] = {
        {"C:", "C:"},
        {"C:\\DOORS", "C:\\DOORS\\"},
        {"", ""},
        {"C:\\", "C:\\"},
        {"DOORS", "DOORS\\"},
        {std::string(255, 'x'), std::string(255, 'x')},  // full: cannot grow
        {std::string(254, 'x'), std::string(254, 'x') + "\\"},
    };
    for (const Case& c : cases) EXPECT_EQ(add_backslash(c.in).str(), c.out) << c.in;
}

TEST(Paths, DirectoryAndFileNameParts) {
    struct Case {
        std::string in, directory, file;
    };
    const Case cases[] = {
        {"C:\\DOORS\\FILE.ZIP", "C:\\DOORS", "FILE.ZIP"},
        {"C:\\FILE.ZIP", "C:\\", "FILE.ZIP"},
        {"C:FILE.ZIP", "C:", "FILE.ZIP"},
        {"FILE.ZIP", "", "FILE.ZIP"},
        {"\\FILE.ZIP", "\\", "FILE.ZIP"},
        {"C:\\A\\B\\", "C:\\A\\B", ""},
        {"", "", ""},
        {"D:\\X\\" + std::string(70, 'n'), "D:\\X", std::string(64, 'n')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(directory_part(c.in).str(), c.directory) << c.in;
        EXPECT_EQ(file_name_part(c.in).str(), c.file) << c.in;
    }
}

TEST(Paths, UpperCaseTouchesOnlyAsciiLetters) {
    EXPECT_EQ(upper_case("c:\\doors\\file-1.zip").str(), "C:\\DOORS\\FILE-1.ZIP");
    EXPECT_EQ(upper_case("\x87\x81z{`@").str(), "\x87\x81Z{`@");  // code page 437 letters stay
    EXPECT_TRUE(upper_case("").empty());
}

}  // namespace
}  // namespace kvl
