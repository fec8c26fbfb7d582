// File primitives: the file existence test, the program-wide file mode, and
// the buffered shared text file that opens with that mode.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "console/short_string.h"
#include "pc/dos_files.h"

namespace kvl {

// ---- File mode ----------------------------------------------------------------------

// Bits 0-2 the access, bits 4-6 the sharing; 2 alone is compatibility mode.
constexpr std::uint8_t kDefaultFileMode = 2;
extern std::uint8_t file_mode;

// Resets the file mode to the default; the module's initialisation.
void init_file_primitives();

// share read and write: 0x42; read only: 0x22; write only: 0x32; neither: 0x12.
void set_file_mode(bool share_read, bool share_write);

// ---- File existence ---------------------------------------------------------------

constexpr std::size_t kFileNameMax = 79;
constexpr std::uint8_t kExistsMask = 0x2F;  // every file, no directories

// Plain, read-only, hidden and system files count; directories do not.
// A name with wildcards is true when any file matches.
bool file_exists(std::string_view name);

// ---- Shared text file -----------------------------------------------------------------

constexpr std::size_t kTextBufferSize = 128;
constexpr std::uint8_t kCtrlZ = 26;
constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kLf = 10;

enum class TextState : std::uint8_t { closed, input, output };

struct SharedTextFile {
    pc::dos::Handle handle = pc::dos::kNoHandle;
    TextState state = TextState::closed;
    std::uint16_t position = 0;  // next byte in the buffer
    std::uint16_t end = 0;       // bytes held in the buffer
    std::array<std::uint8_t, kTextBufferSize> buffer{};
    std::uint8_t open_mode = 0;                 // mode byte of the last open
    std::array<char, kFileNameMax + 1> name{};  // zero-terminated
    bool at_end = false;                        // input: physical end or Ctrl-Z reached
    // First error met while reading (a DOS code, or 104 when not open for
    // input); reading then behaves as at the end of the file.
    std::uint16_t error = 0;
};

// Sets the file mode from the two booleans and makes the record a closed
// file of that name (cut to 79 characters).
void assign_shared_text(SharedTextFile& file, std::string_view name, bool share_read,
                        bool share_write);

// Opening: each returns 0 or the DOS error code; on failure the record is closed.
std::uint16_t text_reset(SharedTextFile& file);    // for input
std::uint16_t text_rewrite(SharedTextFile& file);  // for output, cut to length 0
std::uint16_t text_append(SharedTextFile& file);   // for output at the end, created if missing
// Flushes pending output, closes the handle and marks the record closed.
std::uint16_t text_close(SharedTextFile& file);

// Reading. The end of the file is its physical end or the first Ctrl-Z; at
// the end text_read_char gives Ctrl-Z. A line ends at CR, then an optional LF.
bool text_eof(SharedTextFile& file);
bool text_eoln(SharedTextFile& file);  // next is CR, or the end
std::uint8_t text_read_char(SharedTextFile& file);
// Skips to just past the next line end (CR and an optional LF), or to the end.
void text_read_line_end(SharedTextFile& file);
// Reads the rest of the line (up to 255 characters; more are skipped) and skips its end.
void text_read_line(SharedTextFile& file, String& line);

// Writing: 0 or the DOS error code (105 when not open for output).
std::uint16_t text_write(SharedTextFile& file, std::string_view text);
std::uint16_t text_write_line(SharedTextFile& file, std::string_view text);  // adds CR LF
std::uint16_t text_flush(SharedTextFile& file);

}  // namespace kvl
