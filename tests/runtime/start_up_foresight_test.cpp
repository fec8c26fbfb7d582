// The port the door will open, foreseen before start-up from the same node
// files and command line, and the same answer start-up then comes to.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pc/dos_files.h"
#include "runtime/door_state.h"
#include "runtime/node_records.h"
#include "runtime/start_up.h"
#include "runtime/start_up_fixture.h"

namespace kvl {
namespace {

using test::run_start_up;
using test::ScratchDir;
using test::StartUpRun;

// One row: the switches and node files the door is given, and the port foresee_port must then
// name. The defaults describe a complete node 1 home, so a row spells out only its differences,
// but members are filled by position and a row must give every earlier one to reach a later one.
struct ForesightCase {
    const char* name;
    std::vector<std::string> arguments;
    // Counted from zero while the record counts from one: serial port 8 gives 7, and the sample's
    // port 1 gives 0.
    int com;  // -1: no port
    // Stays 0 when a port is foreseen without a usable configured address.
    std::uint16_t base = 0;
    // Changes the sample records before they are written to disk; when empty they go out as they
    // are.
    std::function<void(DoorDataRecord&, NodeConfigRecord&)> edit = {};
    bool door_data = true;
    bool config = true;
    bool home = true;
    const char* door_data_directory = "";  // under the home, for -P
};
void PrintTo(const ForesightCase& c, std::ostream* os) {
    *os << c.name;
}

void port(DoorDataRecord& d, std::uint8_t n) {
    d.set_byte(DoorDataRecord::kSerialPort, n);
}
// The two fields count only as a pair: IRQ 3 with base 0x2E8 yields that base, while IRQ 1 or 0
// with the same base leaves it 0.
void configured(NodeConfigRecord& c, std::uint8_t irq, std::uint16_t base) {
    c.set_byte(NodeConfigRecord::kPortIrq, irq);
    c.set_u16(NodeConfigRecord::kPortBase, base);
}

class Foresight : public ::testing::TestWithParam<ForesightCase> {};

TEST_P(Foresight, NamesThePortStartUpOpens) {
    const ForesightCase& c = GetParam();
    ScratchDir home;
    DoorDataRecord data = test::sample_door_data();
    NodeConfigRecord config = test::sample_node_config();
    if (c.edit) c.edit(data, config);
    // With "doors" the file becomes doors/KVLDOOR.DA1; with no directory it lands in the home
    // itself.
    const std::string doors =
        *c.door_data_directory ? std::string(c.door_data_directory) + "/" : "";
    // Both files carry node 1's digit, which is why the row asking for -N2 finds neither.
    if (c.door_data) home.write(doors + "KVLDOOR.DA1", test::bytes_of(data));
    if (c.config) home.write("LANTERN.CF1", test::bytes_of(config));
    std::vector<std::string> arguments = c.arguments;
    // The scratch path exists only at run time, so the table holds a bare -P that is completed
    // here.
    for (std::string& a : arguments)
        if (a == "-P") a = "-P" + home.host(c.door_data_directory);

    ForeseenPort seen;
    // Differs from the expected 0, so a hook that never ran fails the check.
    int open_files = -1;
    char node_digit = 0;
    StartUpRun run = run_start_up({.arguments = arguments,
                                   .home = c.home ? std::optional(home.str()) : std::nullopt,
                                   .before_start = [&] {
                                       // Asked on the booted machine with its modules initialised
                                       // but before start_up, so door() still holds its reset
                                       // values and any change must come from foresee_port.
                                       seen = foresee_port();
                                       open_files = pc::dos::open_file_count();
                                       node_digit = door().node_digit;
                                   }});
    EXPECT_EQ(seen.com, c.com);
    EXPECT_EQ(seen.base, c.base);
    EXPECT_EQ(open_files, 0) << "every file it looked at is closed";
    EXPECT_EQ(node_digit, DoorState{}.node_digit) << "the door's state is start-up's to set";
    // Start-up agrees: a door foreseen to open a port is not local, and a
    // local one was foreseen to open none.
    if (seen.com >= 0) {
        // Not tied to run.started: no UART is installed here, and start-up settles local_mode
        // before it fails to open the port.
        EXPECT_FALSE(door().local_mode);
    }
    // The help, bad node and unknown argument rows end before local or remote is decided, so only
    // a completed run counts.
    if (run.started && door().local_mode) {
        EXPECT_LT(seen.com, 0);
    }
}

// Row names become test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Foresight,
    ::testing::Values(
        ForesightCase{"RemoteOnCom1", {"-N1"}, 0}, ForesightCase{"NodeAsFirstParameter", {"1"}, 0},
        ForesightCase{"RemoteOnCom8", {"-N1"}, 7, 0, [](auto& d, auto&) { port(d, 8); }},
        ForesightCase{"PortZero", {"-N1"}, -1, 0, [](auto& d, auto&) { port(d, 0); }},
        ForesightCase{"PortNine", {"-N1"}, -1, 0, [](auto& d, auto&) { port(d, 9); }},
        ForesightCase{"RecordSaysLocal",
                      {"-N1"},
                      -1,
                      0,
                      [](auto& d, auto&) { d.set_flag(DoorDataRecord::kLocalCall, true); }},
        ForesightCase{"LocalSwitch", {"-N1", "-C", "/l"}, -1},
        ForesightCase{"HelpScreen", {"-N1", "-?"}, -1},
        ForesightCase{"UnknownArgument", {"-N1", "X"}, -1}, ForesightCase{"BadNode", {"-Nx"}, -1},
        ForesightCase{"AnotherNode", {"-N2"}, -1},
        ForesightCase{"NoDoorData", {"-N1"}, -1, 0, {}, false},
        ForesightCase{"NoConfiguration", {"-N1"}, -1, 0, {}, true, false},
        ForesightCase{"NoHome", {"-N1"}, -1, 0, {}, true, true, false},
        ForesightCase{"DoorDataElsewhere",
                      {"-N1", "-P"},
                      1,
                      0,
                      [](auto& d, auto&) { port(d, 2); },
                      true,
                      true,
                      true,
                      "doors"},
        ForesightCase{"ConfiguredAddress",
                      {"-N1"},
                      0,
                      0x2E8,
                      [](auto&, auto& c) { configured(c, 3, 0x2E8); }},
        ForesightCase{"ConfiguredIrqWithoutVector",
                      {"-N1"},
                      0,
                      0,
                      [](auto&, auto& c) { configured(c, 1, 0x2E8); }},
        ForesightCase{
            "ConfiguredBaseAlone", {"-N1"}, 0, 0, [](auto&, auto& c) { configured(c, 0, 0x2E8); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A door data file shorter than its record ends start-up with 100: no port.
TEST(Foresight, ShortDoorDataFileNamesNoPort) {
    ScratchDir home;
    home.write("LANTERN.CF1", test::bytes_of(test::sample_node_config()));
    // The configuration is whole, so only this file can stop start-up.
    home.write("KVLDOOR.DA1", std::string(100, '\1'));
    // Starts as a port that looks valid, so the -1 below must come from the call.
    ForeseenPort seen{5, 5};
    StartUpRun run = run_start_up(
        {.arguments = {"-N1"}, .home = home.str(), .before_start = [&] { seen = foresee_port(); }});
    EXPECT_EQ(seen.com, -1);
    // This 100 is the exit code for a short node file, unrelated to the 100 bytes written above.
    EXPECT_EQ(run.exit_code, 100);
}

}  // namespace
}  // namespace kvl
