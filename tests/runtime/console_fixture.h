// A door ready for the sysop's console: a booted test machine, every module
// initialised, and a caller on a fake port that records what the door sent
// and hands the door what the caller typed.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "comm/port.h"
#include "console/file_primitives.h"
#include "console/renderer.h"
#include "pc/clock.h"
#include "pc/dos_files.h"
#include "pc/keyboard.h"
#include "runtime/door_state.h"
#include "runtime/hot_keys.h"
#include "runtime/node_records.h"
#include "runtime/status_bar.h"
#include "support/scratch_dir.h"
#include "support/test_machine.h"
#include "term/colour_output.h"
#include "term/door_port.h"

namespace kvl::test {

struct FakeCaller {
    std::string sent;                   // every byte the door queued for the caller
    std::vector<std::int64_t> sent_at;  // emulated time of each byte
    std::deque<std::uint8_t> typed;     // bytes the caller has typed, not yet taken
    bool carrier = true;
    PortRecord record;
};

// Local keys through the keyboard's script, which feeds the 15-key buffer as
// it empties, so any number of keys keep their order.
inline void local_types(std::string_view text) {
    pc::keyboard::script_text(text);
}
inline void local_key(std::uint8_t character, std::uint8_t scan, std::uint8_t shift = 0) {
    pc::keyboard::script({character, scan, shift});
}
inline void local_extended(std::uint8_t scan, std::uint8_t shift = 0) {
    local_key(0, scan, shift);
}

inline FakeCaller*& fake_caller() {
    static FakeCaller* caller = nullptr;
    return caller;
}

class ConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override { boot({}); }
    void TearDown() override {
        door_port() = nullptr;
        fake_caller() = nullptr;
        dir_.reset();
    }

    // Boots again with other machine options.
    void boot(const MachineOptions& options) {
        boot_machine(options);
        pc::dos::init_files();
        reset_door_state();
        reset_node_records();
        init_file_primitives();
        init_port_interface();
        init_console();
        init_terminal_io();
        init_status_bar();
        init_hot_keys();
        set_default_colours();
        caller_ = FakeCaller{};
        fake_caller() = &caller_;
    }

    // A caller on the line: remote mode, the port open, carrier up.
    void connect_caller(bool ansi = true) {
        DoorState& d = door();
        d.local_mode = false;
        d.carrier_watch = true;
        d.ansi_enabled = ansi;
        port_procedures.transmit_ready = [](PortHandle) { return true; };
        port_procedures.put_char = [](PortHandle, std::uint8_t b) {
            fake_caller()->sent += static_cast<char>(b);
            fake_caller()->sent_at.push_back(pc::clock::now_us());
        };
        port_procedures.char_ready = [](PortHandle) { return !fake_caller()->typed.empty(); };
        port_procedures.get_char = [](PortHandle, std::uint8_t& b) {
            comm_status = kOk;
            b = fake_caller()->typed.front();
            fake_caller()->typed.pop_front();
        };
        port_procedures.modem_status = [](PortHandle) -> std::uint8_t {
            return fake_caller()->carrier ? 0xB0 : 0x30;
        };
        port_procedures.flush_buffers = [](PortHandle, bool receive, bool) {
            if (receive) fake_caller()->typed.clear();
        };
        door_port() = &caller_.record;
    }

    void caller_types(std::string_view text) {
        for (char c : text) caller_.typed.push_back(static_cast<std::uint8_t>(c));
    }

    // A scratch directory for display files; names are host paths.
    std::string write_file(const std::string& name, const std::string& bytes) {
        scratch().write(name, bytes);
        return scratch().host(name);
    }
    std::string scratch_path(const std::string& name) { return scratch().host(name); }

    const ScratchDir& scratch() {
        if (!dir_) dir_ = std::make_unique<ScratchDir>("-console");
        return *dir_;
    }
    FakeCaller caller_;

  private:
    std::unique_ptr<ScratchDir> dir_;  // made when a test first needs it
};

}  // namespace kvl::test
