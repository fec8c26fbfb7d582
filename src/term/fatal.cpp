/*
 * Ends the program after showing a message and the exit code, on the local screen alone or to the
 * caller too.
 */
#include "term/fatal.h"

#include <string>

#include "pc/crt.h"
#include "pc/dos.h"
#include "term/colour_output.h"

namespace kvl {

namespace {

String fatal_text(const String& message) {
    String text = "\r\n";
    text += message.view();
    text += kBel;
    return text;
}

void write_code_line(std::string_view label, std::uint8_t exit_code) {
    pc::crt::write_line(std::string(label) + std::to_string(exit_code));
}

}  // namespace

void fatal_local(std::uint8_t exit_code, const String& message) {
    pc::crt::write_line(fatal_text(message).view());
    write_code_line("Error code: ", exit_code);
    pc::dos::exit_program(exit_code);
}

void fatal_caller(std::uint8_t exit_code, const String& message) {
    // Has to precede the message, so a caller who does not read delays the exit only by the short
    // grace.
    begin_call_end();
    write_line(fatal_text(message));
    write_code_line("Exit code: ", exit_code);
    pc::dos::exit_program(exit_code);
}

}  // namespace kvl
