/*
 * Copies a text file to the caller and the local screen, one character at a time. display_file
 * picks which file exists and suits the caller; show_file_paged opens it, counts lines and handles
 * the prompt. A file that cannot be opened is passed over silently.
 */
#include "term/display_file.h"

#include <string>

#include "comm/port.h"
#include "console/file_primitives.h"
#include "console/renderer.h"
#include "pc/dos.h"
#include "runtime/door_state.h"
#include "runtime/node_records.h"
#include "term/colour_output.h"
#include "term/door_port.h"
#include "term/input.h"

namespace kvl {

void show_file_paged(std::string_view name, bool paging) {
    const DoorState& d = door();
    SharedTextFile file;
    // Others may read and write the file while the caller sees it.
    assign_shared_text(file, name, true, true);
    std::uint16_t error = 1;
    for (int attempt = 0; attempt < kDisplayOpenAttempts && error != 0; ++attempt)
        error = text_reset(file);
    if (error != 0) return;

    // A one-byte counter against a 16-bit mark: lengths of 0 or above 256
    // never reach it, and so never prompt.
    const std::uint16_t mark =
        static_cast<std::uint16_t>(door_data_record().lines_per_screen() - 1);
    // With 24 lines per screen the mark is 23, so the prompt takes the last row.
    std::uint8_t lines = 0;
    while (true) {
        if (text_eof(file) || (d.carrier_watch && !port_carrier_detect(door_port()))) break;
        const std::uint8_t c = text_read_char(file);
        if (file.error != 0) {
            const std::uint16_t code = file.error;
            // The code is copied before the close, so the exit reports the read's own error.
            text_close(file);
            pc::dos::exit_program(code);
        }
        // Bypasses write_text: colour codes in the file are not converted, and a capture sees only
        // the line ends and prompts.
        if (!d.local_mode) send_byte(c);
        render_char(c);
        if (!text_eoln(file)) continue;
        text_read_line_end(file);
        new_line();
        ++lines;
        if (!paging || lines < mark) continue;
        // The saved position lets the next text overwrite the prompt.
        save_cursor();
        write_text(String(kMorePrompt));
        const std::uint8_t key = get_key();
        if (key == 'n' || key == 'N') {
            new_line();
            text_close(file);
            // Keys typed ahead must not answer whatever comes next.
            flush_input();
            return;
        }
        restore_cursor();
        lines = 0;
    }
    text_close(file);
}

void display_file(std::string_view name, bool paging) {
    const std::string base(name.substr(0, kDisplayNameMax));
    if (file_exists(base)) {
        show_file_paged(base, paging);
        return;
    }
    const std::string ansi = base + std::string(kAnsiVariant);
    const std::string ascii = base + std::string(kAsciiVariant);
    // An ANSI caller without an ".ANS" file still gets the ".ASC" one.
    if (door().ansi_enabled && file_exists(ansi)) {
        show_file_paged(ansi, paging);
    } else if (file_exists(ascii)) {
        show_file_paged(ascii, paging);
    }
}

}  // namespace kvl
