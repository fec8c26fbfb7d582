// DOS file services on host files: path mapping, attributes, handles with
// access and sharing modes, read/write/seek/close, directory search, file
// date and time, and DOS error codes.
//
// Names: "C:\BBS\LANTERN.CF1" maps drive C through KVL_DRIVE_C; "\" and "/"
// both separate components; a component with no exact host match matches
// case-insensitively. A name without a drive letter is a host path relative
// to the current directory ("/srv/bbs\LANTERN.CF1" works). DOS spells names
// in the PC character set, the host in UTF-8 (dos_names.h): a search shows
// each host name in DOS spelling, and that spelling opens the same file.
//
// Sharing modes hold between processes on the host (and between handles of
// one program).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc::dos {

// ---- DOS error codes -----------------------------------------------------------

constexpr std::uint16_t kErrNone = 0;
constexpr std::uint16_t kErrFileNotFound = 2;
constexpr std::uint16_t kErrPathNotFound = 3;
constexpr std::uint16_t kErrTooManyOpenFiles = 4;
constexpr std::uint16_t kErrAccessDenied = 5;
constexpr std::uint16_t kErrInvalidHandle = 6;
constexpr std::uint16_t kErrInvalidAccess = 12;  // bad open mode byte
constexpr std::uint16_t kErrSeek = 25;           // a seek before the start of the file
constexpr std::uint16_t kErrNoMoreFiles = 18;
constexpr std::uint16_t kErrSharingViolation = 32;

// ---- Run-time I/O error numbers ----------------------------------------------

constexpr std::uint16_t kIoReadPastEnd = 100;  // a record read came up short
constexpr std::uint16_t kIoDiskWrite = 101;    // a record write came up short (disk full)
constexpr std::uint16_t kIoFileNotOpen = 103;
constexpr std::uint16_t kIoNotOpenForInput = 104;
constexpr std::uint16_t kIoNotOpenForOutput = 105;

// ---- Attributes ------------------------------------------------------------------

constexpr std::uint8_t kAttrReadOnly = 0x01;
constexpr std::uint8_t kAttrHidden = 0x02;
constexpr std::uint8_t kAttrSystem = 0x04;
constexpr std::uint8_t kAttrVolumeLabel = 0x08;
constexpr std::uint8_t kAttrDirectory = 0x10;
constexpr std::uint8_t kAttrArchive = 0x20;
constexpr std::uint8_t kAttrNormal = 0x00;

// ---- Open mode byte: bits 0-2 access, bits 4-6 sharing --------------------------

constexpr std::uint8_t kAccessRead = 0x00;
constexpr std::uint8_t kAccessWrite = 0x01;
constexpr std::uint8_t kAccessReadWrite = 0x02;
constexpr std::uint8_t kAccessMask = 0x07;

constexpr std::uint8_t kShareCompatibility = 0x00;
constexpr std::uint8_t kShareDenyAll = 0x10;
constexpr std::uint8_t kShareDenyWrite = 0x20;
constexpr std::uint8_t kShareDenyRead = 0x30;
constexpr std::uint8_t kShareDenyNone = 0x40;
constexpr std::uint8_t kShareMask = 0x70;

// ---- Handles ---------------------------------------------------------------------------

using Handle = std::uint16_t;
constexpr Handle kNoHandle = 0xFFFF;
constexpr Handle kStandardError = 2;    // the standard error device; it only writes
constexpr Handle kFirstFileHandle = 5;  // 0-4 are the standard devices
constexpr Handle kHandleCount = 20;     // the per-program handle table

// Closes every handle still open; the module's initialisation.
void init_files();
// Handles open now (tests check for leaks).
int open_file_count();

// Creates the file (or cuts an existing one to length 0) and opens it for
// read and write in compatibility mode. kAttrReadOnly makes the new file
// read-only; the handle still writes.
std::uint16_t create_file(std::string_view name, std::uint8_t attributes, Handle& handle);
// Opens an existing file with the given open mode byte.
std::uint16_t open_file(std::string_view name, std::uint8_t mode, Handle& handle);
std::uint16_t close_file(Handle handle);

// A short count is not an error (0 at the end of the file).
std::uint16_t read_file(Handle handle, void* buffer, std::uint16_t count, std::uint16_t& done);
// A count of 0 cuts the file at the current position, as DOS does.
// kStandardError is the host's standard error; where that is a terminal the
// console may be drawing on, the text follows when the program ends.
std::uint16_t write_file(Handle handle, const void* buffer, std::uint16_t count,
                         std::uint16_t& done);

enum class SeekOrigin : std::uint8_t { start = 0, current = 1, end = 2 };
std::uint16_t seek_file(Handle handle, std::int32_t offset, SeekOrigin origin,
                        std::uint32_t& position);
std::uint16_t file_size(Handle handle, std::uint32_t& size);
// Packed DOS date (high word) and time (low word) of the file's modification.
std::uint16_t get_file_time(Handle handle, std::uint32_t& packed);

// Record I/O for the run time: all of it or an I/O error number.
// A short read gives kIoReadPastEnd, a short write kIoDiskWrite; DOS errors pass through.
std::uint16_t read_record(Handle handle, void* buffer, std::uint16_t size);
std::uint16_t write_record(Handle handle, const void* buffer, std::uint16_t size);

// ---- Names ------------------------------------------------------------------------------

std::uint16_t get_attributes(std::string_view name, std::uint8_t& attributes);
// Only the read-only bit has an effect; directory or volume bits give 5.
std::uint16_t set_attributes(std::string_view name, std::uint8_t attributes);
std::uint16_t delete_file(std::string_view name);

// The host path behind a DOS name. Every directory on the way must exist
// (else 3, as for an unmapped drive); when nothing matches the last
// component, it is the host name its DOS spelling stands for.
std::uint16_t map_path(std::string_view name, std::string& host_path);

// ---- Directory search (find first / find next) --------------------------------------------

// The search record: the entry found, then the state of the search.
struct SearchRecord {
    std::uint8_t attribute = 0;
    std::uint32_t time = 0;  // packed DOS date (high word) and time (low word)
    std::int32_t size = 0;
    std::string name;  // as DOS spells it (dos_names.h); opening it reaches this entry

    struct Entry {
        std::string host;  // the name in the host directory
        std::string name;  // its DOS spelling
    };
    std::string directory;  // host directory searched
    std::string pattern;
    std::uint8_t mask = 0;
    std::vector<Entry> pending;  // entries still to look at, taken from the back
};

// Wildcards in the last component only: "*" any run, "?" one character or
// none at the end, matched separately on the name and the extension as
// DOS does ("*.*" matches names without a dot too; "*" only those).
// Hidden, system and directory entries are found only when the mask has
// their bit; no match gives 18, a missing directory 3.
std::uint16_t find_first(std::string_view pattern, std::uint8_t attributes, SearchRecord& record);
std::uint16_t find_next(SearchRecord& record);

// DOS wildcard match of one name against one pattern, case-insensitively.
bool wildcard_match(std::string_view pattern, std::string_view name);

// ---- Dates and times ---------------------------------------------------------------------

// Host time (seconds since 1970) to the packed DOS date and time in local
// time; outside 1980..2107 it is clamped to the nearest end.
std::uint32_t dos_date_time(std::int64_t unix_seconds);
constexpr std::uint16_t packed_date(std::uint32_t packed) {
    return static_cast<std::uint16_t>(packed >> 16);
}
constexpr std::uint16_t packed_time(std::uint32_t packed) {
    return static_cast<std::uint16_t>(packed & 0xFFFF);
}
constexpr std::uint32_t pack_date_time(int year, int month, int day, int hour, int minute,
                                       int second) {
    return (std::uint32_t((year - 1980) << 9 | month << 5 | day) << 16) |
           std::uint32_t(hour << 11 | minute << 5 | second / 2);
}

}  // namespace pc::dos
