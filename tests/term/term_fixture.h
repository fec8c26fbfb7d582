// A booted test machine with the door modules initialised as the door does,
// and a fake port that records what the caller is sent.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>

#include "comm/port.h"
#include "console/renderer.h"
#include "console/screen_control.h"
#include "help/help_door.h"
#include "pc/clock.h"
#include "pc/crt.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "runtime/door_state.h"
#include "runtime/node_records.h"
#include "support/test_machine.h"
#include "term/colour_output.h"
#include "term/door_port.h"
#include "term/input.h"

namespace kvl::test {

// Stands in for the caller's line behind the port procedure table.
struct FakeLine {
    std::string sent;
    std::deque<std::uint8_t> incoming;
    bool carrier = true;
    int busy_polls = 0;  // transmit_ready answers false this many times first
    int polls = 0;       // transmit_ready calls
    int rx_polls = 0;    // char_ready calls
    int flushes = 0;
    int output_flushes = 0;
    bool flush_frees_room = true;  // a flushed transmit buffer has room again
    std::int64_t pace_us = 0;      // room for one byte this often, on the emulated clock
    std::int64_t next_room_us = 0;
    std::uint16_t status_after_get = 0;
};

inline FakeLine& fake_line() {
    static FakeLine line;
    return line;
}

inline PortRecord& fake_record() {
    static PortRecord record;
    return record;
}

inline void install_fake_port() {
    fake_line() = FakeLine{};
    fake_record() = PortRecord{};
    port_procedures.transmit_ready = [](PortHandle) {
        ++fake_line().polls;
        FakeLine& line = fake_line();
        if (line.busy_polls > 0) {
            --line.busy_polls;
            return false;
        }
        if (line.pace_us > 0) {
            if (pc::clock::now_us() < line.next_room_us) return false;
            line.next_room_us = pc::clock::now_us() + line.pace_us;
        }
        return true;
    };
    port_procedures.put_char = [](PortHandle, std::uint8_t b) {
        fake_line().sent += static_cast<char>(b);
    };
    port_procedures.char_ready = [](PortHandle) {
        ++fake_line().rx_polls;
        return !fake_line().incoming.empty();
    };
    port_procedures.get_char = [](PortHandle, std::uint8_t& b) {
        b = fake_line().incoming.front();
        fake_line().incoming.pop_front();
        comm_status = fake_line().status_after_get;
    };
    port_procedures.modem_status = [](PortHandle) -> std::uint8_t {
        return fake_line().carrier ? 0xB0 : 0x30;
    };
    port_procedures.flush_buffers = [](PortHandle, bool receive, bool transmit) {
        if (receive) {
            ++fake_line().flushes;
            fake_line().incoming.clear();
        }
        if (transmit) {
            ++fake_line().output_flushes;
            if (fake_line().flush_frees_room) fake_line().busy_polls = 0;
        }
    };
    door_port() = &fake_record();
}

constexpr std::int64_t kSecond = 1'000'000;

// Types a key (or has the caller send a byte) once the emulated clock
// reaches a given time.
class KeyAt : public pc::HostDevice {
  public:
    KeyAt(std::int64_t at_us, std::uint8_t key, bool from_caller = false, std::uint8_t scan = 0,
          std::uint8_t shift = 0)
        : at_us_(at_us), key_(key), scan_(scan), shift_(shift), from_caller_(from_caller) {
        pc::attach(this);
    }
    ~KeyAt() override { pc::detach(this); }
    bool pump() override {
        if (done_ || pc::clock::now_us() < at_us_) return false;
        done_ = true;
        if (from_caller_)
            fake_line().incoming.push_back(key_);
        else
            pc::keyboard::push({key_, scan_, shift_});
        return true;
    }

  private:
    std::int64_t at_us_;
    std::uint8_t key_;
    std::uint8_t scan_;
    std::uint8_t shift_;
    bool from_caller_;
    bool done_ = false;
};

class TermTest : public ::testing::Test {
  protected:
    void SetUp() override { boot(); }

    static void boot(const MachineOptions& options = {}) {
        boot_machine(options);
        reset_door_state();
        reset_node_records();
        init_port_interface();
        init_console();
        init_screen_control();
        init_terminal_io();
        init_help_door();
        set_default_colours();
        door().carrier_watch = false;
    }

    // Remote mode with a caller on the fake line.
    static void go_remote() {
        install_fake_port();
        door().local_mode = false;
    }
};

}  // namespace kvl::test
