/*
 * Works as one link in a chain of exit procedures: install_exit_handler remembers the procedure in
 * place, and exit_handler hands back to it when its own work is done. The risky part, disk and
 * port, comes first and is fenced by catches, so a ProgramExit raised there cannot keep the screen
 * from being restored.
 */
#include "runtime/shutdown.h"

#include <string>

#include "comm/port.h"
#include "console/file_primitives.h"
#include "pc/crt.h"
#include "pc/dos.h"
#include "pc/video.h"
#include "runtime/door_state.h"
#include "runtime/node_files.h"
#include "runtime/node_records.h"
#include "runtime/start_up.h"
#include "term/door_port.h"
#include "term/port_opening.h"

namespace kvl {

namespace {

pc::dos::ExitProcedure g_previous_exit = nullptr;

void write_back() {
    DoorState& d = door();
    DoorDataRecord& record = door_data_record();
    if (d.time_accounting) record.set_time_field(time_left());
    int error = save_node_file(door_data_file_name(), record.data());
    if (error != 0) tell_sysop("Door data record not written: " + dos_error_text(error) + ".");
}

}  // namespace

int current_video_mode() {
    // Mode 3 with 50 rows gives 0x103, with 25 rows plain 3.
    return pc::video::mode() + (pc::video::rows() > 25 ? kFontFlag : 0);
}

void save_on_exit() {
    DoorState& d = door();
    // A failed write-back must not keep the port from being closed.
    try {
        if (d.door_data_loaded) write_back();
    } catch (const pc::dos::ProgramExit&) {
    }
    if (!d.local_mode) {
        PortHandle port = door_port();
        // Waiting output is worth draining only while a caller is connected; without carrier the
        // port is closed at once.
        if (port && port_carrier_detect(port) && !port_transmitter_empty(port)) {
            pc::crt::write_line("Draining Out Buffer...");
            port_drain_output(port, kDrainTicks);
        }
        close_port();
    }
}

void exit_handler() {
    DoorState& d = door();
    // Whatever fails from here on, the exit code and the rest of the chain stand.
    try {
        save_on_exit();
    } catch (const pc::dos::ProgramExit&) {
    }
    file_mode = kDefaultFileMode;
    if (current_video_mode() != d.saved_video_mode) {
        // The flag lies above the low byte, so 0x103 first sets mode 3 and then loads the font.
        pc::crt::set_text_mode(d.saved_video_mode & 0xFF);
        if (d.saved_video_mode & kFontFlag) {
            pc::video::load_8x8_font();
            pc::crt::screen_changed();
        }
    }
    pc::crt::set_attribute(d.saved_text_attribute);
    pc::dos::exit_proc() = g_previous_exit;
}

void install_exit_handler() {
    g_previous_exit = pc::dos::exit_proc();
    pc::dos::exit_proc() = exit_handler;
}

}  // namespace kvl
