/*
 * Moves whole one-record node files between disk and memory, and words their errors for the sysop.
 * load_node_file and save_node_file both open through open_shared, transfer the record in one call
 * and close the handle. A load returns false when the file is missing or will not open, but a
 * failed read or close ends the program through node_file_error; a save leaves every error to its
 * caller.
 */
#include "runtime/node_files.h"

#include <string>

#include "console/file_primitives.h"
#include "pc/console_log.h"
#include "pc/crt.h"
#include "pc/dos.h"
#include "pc/dos_files.h"
#include "pc/terminal.h"
#include "runtime/start_up.h"

namespace kvl {

namespace {

// The program's file mode set as the node files are opened with.
std::uint16_t open_shared(const String& name, pc::dos::Handle& handle) {
    set_file_mode(true, false);
    return open_node_file(name, handle);
}

// The sysop learns which file broke and how; then the end with the error code.
[[noreturn]] void node_file_error(const String& name, std::string_view doing,
                                  const std::string& what, std::uint16_t error) {
    tell_sysop(std::string("Error ") + std::string(doing) + " " + std::string(name.view()) + ": " +
               what + ".");
    pc::dos::exit_program(error);
}

std::string read_error_text(pc::dos::Handle handle, std::size_t record_size, std::uint16_t error) {
    std::uint32_t size = 0;
    // The size is asked for only after a read past the end, and the handle must still be open for
    // it. A 1000-byte file read for a 1704-byte record is reported with both numbers; other
    // errors, or a failed size query, get the plain DOS text.
    if (error != pc::dos::kIoReadPastEnd || pc::dos::file_size(handle, size) != pc::dos::kErrNone)
        return dos_error_text(error);
    return "the file holds " + std::to_string(size) + (size == 1 ? " byte" : " bytes") +
           ", less than one record of " + std::to_string(record_size) + " bytes";
}

}  // namespace

std::uint16_t open_node_file(const String& name, pc::dos::Handle& handle) {
    constexpr std::uint8_t kMode = pc::dos::kAccessReadWrite | pc::dos::kShareDenyWrite;
    std::uint16_t error = pc::dos::kErrNone;
    // Any error is tried again at once, and after the last attempt that attempt's error is
    // returned.
    for (int attempt = 0; attempt < kNodeFileOpenAttempts; ++attempt) {
        error = pc::dos::open_file(name.view(), kMode, handle);
        if (error == pc::dos::kErrNone) break;
    }
    return error;
}

bool load_node_file(const String& name, std::span<std::uint8_t> record, std::uint16_t* open_error) {
    std::uint16_t unused = 0;
    // Without a pointer from the caller the result goes to a local, so the code below needs no
    // null test.
    std::uint16_t& opened = open_error ? *open_error : unused;
    opened = pc::dos::kErrFileNotFound;
    if (!file_exists(name.view())) return false;
    pc::dos::Handle handle = pc::dos::kNoHandle;
    opened = open_shared(name, handle);
    if (opened != pc::dos::kErrNone) return false;
    // The length is passed in 16 bits, so a record must stay below 65536 bytes; the node records
    // have 1704 and 15211.
    std::uint16_t error =
        pc::dos::read_record(handle, record.data(), static_cast<std::uint16_t>(record.size()));
    if (error != pc::dos::kErrNone) {
        // The text is made before the close because it may need the file size, and the close comes
        // before node_file_error because that never returns.
        const std::string what = read_error_text(handle, record.size(), error);
        pc::dos::close_file(handle);
        node_file_error(name, "reading", what, error);
    }
    error = pc::dos::close_file(handle);
    if (error != pc::dos::kErrNone) node_file_error(name, "closing", dos_error_text(error), error);
    return true;
}

int save_node_file(const String& name, std::span<const std::uint8_t> record) {
    pc::dos::Handle handle = pc::dos::kNoHandle;
    std::uint16_t error = open_shared(name, handle);
    if (error != pc::dos::kErrNone) return error;
    error = pc::dos::write_record(handle, record.data(), static_cast<std::uint16_t>(record.size()));
    // The handle is closed even after a failed write, and the write error, being the first cause,
    // is the one returned.
    std::uint16_t close_error = pc::dos::close_file(handle);
    return error != pc::dos::kErrNone ? error : close_error;
}

void tell_sysop(const std::string& line) {
    pc::crt::write_line(line);
    // A headless door's screen lines are its log already, and the log is
    // never the caller's line.
    if (pc::terminal::is_open()) pc::console_log::notice(line);
}

std::string dos_error_text(int code) {
    switch (code) {
        case pc::dos::kErrFileNotFound:
            return "file not found";
        case pc::dos::kErrPathNotFound:
            return "path not found";
        case pc::dos::kErrTooManyOpenFiles:
            return "too many open files";
        case pc::dos::kErrAccessDenied:
            return "access denied";
        case pc::dos::kErrSharingViolation:
            return "file in use by another program";
        case pc::dos::kIoDiskWrite:
            return "disk full";
        default:
            // Codes without words here still reach the sysop as a number.
            return "DOS error " + std::to_string(code);
    }
}

}  // namespace kvl
