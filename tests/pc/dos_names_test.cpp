#include "pc/dos_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace pc::dos {
namespace {

struct Spelling {
    const char* what;
    std::string host;                // UTF-8, or bytes that are not
    std::optional<std::string> dos;  // nothing: the PC set cannot spell it
};

TEST(DosNames, HostNamesInDosSpelling) {
    const Spelling cases[] = {
        {"ASCII stays as it is", "README.txt", "README.txt"},
        {"a capital umlaut",
         "\xC3\x9C"
         "bersicht.txt",
         "\x9A"
         "bersicht.txt"},
        {"a small accent", "caf\xC3\xA9.txt", "caf\x82.txt"},
        {"letters from above 154", "ni\xC3\xB1o \xC3\xA1.txt", "ni\xA4o \xA0.txt"},
        {"a box-drawing and a Greek glyph", "\xE2\x95\x94\xCE\xA3.txt", "\xC9\xE4.txt"},
        {"the euro sign is not in the set", "\xE2\x82\xAC.txt", std::nullopt},
        {"nor a letter of another script", "\xE6\x97\xA5.txt", std::nullopt},
        {"nor the beta the keyboard takes for the sharp s", "\xCE\xB2.txt", std::nullopt},
        {"nor a control picture, which stands for a control code", "\xE2\x98\xBA.txt",
         std::nullopt},
        {"a byte of another code page is no UTF-8", "caf\xE9.txt", std::nullopt},
        {"an overlong slash",
         "a\xC0\xAF"
         "b",
         std::nullopt},
        {"an overlong e acute", "caf\xE0\x83\xA9.txt", std::nullopt},
        {"a surrogate", "\xED\xA0\x80.txt", std::nullopt},
        {"a character cut short", "caf\xC3", std::nullopt},
    };
    for (const Spelling& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dos_spelling(c.host), c.dos);
        if (c.dos) {
            EXPECT_EQ(host_spelling(*c.dos), c.host);
        }
    }
}

// Every byte of the upper half stands for one host character and comes back
// from it, and none stands for a separator, a dot or a NUL: a DOS name means
// one host name and holds no path the DOS name did not.
TEST(DosNames, EveryUpperByteStandsForOneCharacterAndComesBack) {
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
        const std::string dos(1, static_cast<char>(b));
        const std::string host = host_spelling(dos);
        SCOPED_TRACE(b);
        EXPECT_EQ(host.find_first_of(std::string("/\\.:\0", 5)), std::string::npos);
        for (char c : host) EXPECT_GE(static_cast<std::uint8_t>(c), 0x80);
        EXPECT_EQ(dos_spelling(host), dos);
    }
    EXPECT_EQ(host_spelling("C:\\BBS/..\\x.txt"), "C:\\BBS/..\\x.txt");
}

TEST(DosNames, CaseFoldsTheLettersTheSetHasInBothCases) {
    struct Case {
        const char* what;
        std::string a, b;
        bool equal;
    };
    const Case cases[] = {
        {"ASCII", "README.TXT", "readme.txt", true},
        {"U umlaut",
         "\x9A"
         "BERSICHT.TXT",
         "\x81"
         "bersicht.txt",
         true},
        {"E acute, C cedilla, N tilde", "\x90\x80\xA5", "\x82\x87\xA4", true},
        {"A ring, AE, O umlaut, A umlaut", "\x8F\x92\x99\x8E", "\x86\x91\x94\x84", true},
        {"an accent is no case",
         "\x9A"
         "bersicht.txt",
         "Ubersicht.txt", false},
        {"a small letter without its capital in the set", "\xA0", "A", false},
    };
    for (const Case& c : cases) EXPECT_EQ(equal_folded(c.a, c.b), c.equal) << c.what;
}

}  // namespace
}  // namespace pc::dos
