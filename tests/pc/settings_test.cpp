/*
 * Passes one environment variable at a time to read_settings and compares both its result and the
 * exact error text. Each table row boots a machine of its own, and a row with an empty error must
 * be accepted. DIR in a row stands for the scratch directory, whose name is known only at run
 * time, so the test body fills it in on both sides.
 */
#include "pc/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "support/test_machine.h"

namespace pc {
namespace {

struct Case {
    const char* name;
    std::string variable;
    std::string value;
    std::string error;  // empty: taken
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class PathSettings : public ::testing::TestWithParam<Case> {};

// A setting that names a host path says what is wrong with the path, as a
// line's does; one that is no path at all is a bad value.
TEST_P(PathSettings, APathSettingIsTakenOrSaysWhyNot) {
    const Case& c = GetParam();
    kvl::test::ScratchDir dir;
    // An ordinary file, neither a directory nor a terminal, for the rows that expect those
    // refusals.
    dir.write("file", "x");
    std::string value = c.value;
    // Only a leading DIR is replaced; "/dev/null" and "none" pass unchanged.
    if (value.rfind("DIR", 0) == 0) value = dir.str() + value.substr(3);
    kvl::test::MachineOptions options;
    options.environment = {c.variable + "=" + value};
    kvl::test::boot_machine(options);
    pc::Settings settings;
    std::string error;
    const bool taken = read_settings(&settings, &error);
    std::string expected = c.error;
    if (const auto at = expected.find("DIR"); at != std::string::npos)
        expected.replace(at, 3, dir.str());
    // The message is printed when a row is refused unexpectedly.
    EXPECT_EQ(taken, expected.empty()) << error;
    EXPECT_EQ(error, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PathSettings,
    ::testing::Values(
        Case{"ConsoleDevice", "KVL_CONSOLE", "/dev/null", ""},
        Case{"ConsoleNone", "KVL_CONSOLE", "none", ""},
        Case{"ConsoleEmpty", "KVL_CONSOLE", "", "helpdoor: bad value for KVL_CONSOLE: ''"},
        Case{"ConsoleMissing", "KVL_CONSOLE", "DIR/nothing",
             "helpdoor: KVL_CONSOLE: 'DIR/nothing': No such file or directory"},
        Case{"ConsoleAFile", "KVL_CONSOLE", "DIR/file",
             "helpdoor: KVL_CONSOLE: 'DIR/file': not a terminal device"},
        Case{"DriveDirectory", "KVL_DRIVE_D", "DIR", ""},
        Case{"DriveEmpty", "KVL_DRIVE_D", "", "helpdoor: bad value for KVL_DRIVE_D: ''"},
        Case{"DriveMissing", "KVL_DRIVE_D", "DIR/nothing",
             "helpdoor: KVL_DRIVE_D: 'DIR/nothing': No such file or directory"},
        Case{"DriveAFile", "KVL_DRIVE_D", "DIR/file",
             "helpdoor: KVL_DRIVE_D: 'DIR/file': not a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pc
