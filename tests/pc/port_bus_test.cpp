// The I/O port bus: which device answers an address as devices with and
// without their own register handlers are mapped over each other and removed.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace {

// Answers every read with its tag; records what reached it and by which way.
struct Probe : pc::IoDevice {
    explicit Probe(std::uint8_t tag) : tag(tag) {}
    std::uint8_t io_read(std::uint16_t port) override {
        log.push_back("read " + std::to_string(port));
        return tag;
    }
    void io_write(std::uint16_t port, std::uint8_t value) override {
        log.push_back("write " + std::to_string(port) + "=" + std::to_string(value));
    }
    std::uint8_t tag;
    std::vector<std::string> log;
};

// The handlers answer tag + 1 and log with a "direct" mark, so a test sees
// which way an access went.
template <std::uint16_t Offset>
std::uint8_t direct_read(pc::IoDevice& d, std::uint16_t port) {
    auto& p = static_cast<Probe&>(d);
    p.log.push_back("direct read " + std::to_string(port) + "@" + std::to_string(Offset));
    return static_cast<std::uint8_t>(p.tag + 1);
}
template <std::uint16_t Offset>
void direct_write(pc::IoDevice& d, std::uint16_t port, std::uint8_t value) {
    static_cast<Probe&>(d).log.push_back("direct write " + std::to_string(port) + "@" +
                                         std::to_string(Offset) + "=" + std::to_string(value));
}
constexpr pc::PortHandlers kDirect[2] = {{direct_read<0>, direct_write<0>},
                                         {direct_read<1>, direct_write<1>}};

class PortBus : public ::testing::Test {
  protected:
    void SetUp() override { pc::reset(); }
    void TearDown() override { pc::reset(); }
};

TEST_F(PortBus, HandlersServeTheirOwnPortsAndOthersGoThroughTheDevice) {
    Probe plain(0x10), direct(0x20);
    pc::map_io(0x3F0, 4, &plain);
    pc::map_io(0x3F1, 2, &direct, kDirect);
    EXPECT_EQ(pc::port_in(0x3F0), 0x10);
    EXPECT_EQ(pc::port_in(0x3F1), 0x21);
    pc::port_out(0x3F2, 7);
    EXPECT_EQ(pc::port_in(0x3F3), 0x10);
    EXPECT_EQ(pc::port_in(0x3F4), 0xFF);  // nothing there
    EXPECT_EQ(plain.log, (std::vector<std::string>{"read 1008", "read 1011"}));
    EXPECT_EQ(direct.log,
              (std::vector<std::string>{"direct read 1009@0", "direct write 1010@1=7"}));
}

TEST_F(PortBus, RemovingADeviceGivesItsPortsBackToWhatWasUnderIt) {
    struct Case {
        const char* name;
        bool lower_direct;  // the device underneath has handlers
        bool upper_direct;  // the one mapped over it has
    };
    for (const Case& c :
         {Case{"plain under direct", false, true}, Case{"direct under plain", true, false},
          Case{"direct under direct", true, true}}) {
        SCOPED_TRACE(c.name);
        pc::reset();
        Probe lower(0x40), upper(0x80);
        pc::map_io(0x2F8, 2, &lower, c.lower_direct ? kDirect : nullptr);
        pc::map_io(0x2F8, 2, &upper, c.upper_direct ? kDirect : nullptr);
        EXPECT_EQ(pc::port_in(0x2F9), c.upper_direct ? 0x81 : 0x80);
        pc::unmap_io(&upper);
        EXPECT_EQ(pc::port_in(0x2F9), c.lower_direct ? 0x41 : 0x40);
        EXPECT_TRUE(upper.log.size() == 1) << "the removed device is not reached again";
        pc::unmap_io(&lower);
        EXPECT_EQ(pc::port_in(0x2F9), 0xFF);
    }
}

// Devices that come and go many times over the life of one machine (a test
// that installs and removes UARTs in a loop) use up the bus's table of
// entries; every address must still reach the device mapped on it, and an
// address given back must read as empty.
TEST_F(PortBus, DevicesComingAndGoingForLongKeepEveryAddressRight) {
    Probe keeper(0x10), lower(0x40);
    pc::map_io(0x60, 5, &keeper);
    pc::map_io(0x2F8, 8, &lower, nullptr);
    for (int round = 0; round < 400; ++round) {
        Probe upper(0x80), elsewhere(0xC0);
        pc::map_io(0x2F8, 2, &upper, kDirect);
        pc::map_io(static_cast<std::uint16_t>(0x300 + round % 16), 3, &elsewhere);
        ASSERT_EQ(pc::port_in(0x2F9), 0x81) << "round " << round;
        ASSERT_EQ(pc::port_in(0x2FA), 0x40) << "round " << round;
        ASSERT_EQ(pc::port_in(static_cast<std::uint16_t>(0x302 + round % 16)), 0xC0);
        pc::unmap_io(&elsewhere);
        pc::unmap_io(&upper);
        ASSERT_EQ(pc::port_in(0x2F9), 0x40) << "round " << round;
        ASSERT_EQ(pc::port_in(static_cast<std::uint16_t>(0x302 + round % 16)), 0xFF);
        ASSERT_EQ(pc::port_in(0x64), 0x10) << "round " << round;
    }
}

TEST_F(PortBus, MoreMappedPortsThanTheBusHoldsIsAnError) {
    Probe huge(0x10);
    EXPECT_THROW(pc::map_io(0x0000, 0xFFFF, &huge), std::length_error);
}

}  // namespace
