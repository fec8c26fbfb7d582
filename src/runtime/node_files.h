// Reading and writing the node files: a file of one fixed-size record,
// opened for reading and writing while denying other programs write access.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "console/short_string.h"
#include "pc/dos_files.h"

namespace kvl {

// Opens a node file for reading and writing, denying other programs write
// access, in up to 21 attempts; the DOS error. The program's file mode is
// left as it was.
std::uint16_t open_node_file(const String& name, pc::dos::Handle& handle);

// The record read whole into record. False when the file does not exist or
// did not open in 21 attempts, with the DOS error in open_error (file not
// found for a missing one). A file that opens but cannot be read in full ends
// the program with the error code (100 for a short file).
bool load_node_file(const String& name, std::span<std::uint8_t> record,
                    std::uint16_t* open_error = nullptr);

// The record written as the file's first record, without truncating the
// file. Returns 0, or the DOS error code that stopped it.
int save_node_file(const String& name, std::span<const std::uint8_t> record);

// A DOS error code in words, for the local screen.
std::string dos_error_text(int code);

// A line for the sysop about a node file: on the console, and in the sysop's
// log, where it outlasts a console that is cleared at the end.
void tell_sysop(const std::string& line);

}  // namespace kvl
