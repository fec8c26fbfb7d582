/*
 * Keeps one program-wide file mode byte and builds on it a small text-file layer over DOS handles.
 * Opening joins the sharing bits of that mode to the access the call needs; after that a single
 * buffer serves either reading or writing, as the record's state says. Reading goes through peek,
 * which refills the buffer and decides where the file ends, so read errors land in the record
 * instead of being returned. Written bytes wait in the buffer until it is full, flushed or closed,
 * so the last ones reach DOS only after a flush or a close.
 */
#include "console/file_primitives.h"

#include <algorithm>
#include <cstring>

namespace kvl {

namespace dos = pc::dos;

std::uint8_t file_mode = kDefaultFileMode;

void init_file_primitives() {
    file_mode = kDefaultFileMode;
}

// The DOS constants name what is denied, so the booleans cross over: sharing only reading selects
// deny-write.
void set_file_mode(bool share_read, bool share_write) {
    std::uint8_t sharing = share_read ? (share_write ? dos::kShareDenyNone : dos::kShareDenyWrite)
                                      : (share_write ? dos::kShareDenyRead : dos::kShareDenyAll);
    file_mode = static_cast<std::uint8_t>(dos::kAccessReadWrite + sharing);
}

bool file_exists(std::string_view name) {
    dos::SearchRecord search;
    // Every error from the search counts as "not there", not only a search without a match.
    return dos::find_first(name.substr(0, kFileNameMax), kExistsMask, search) == dos::kErrNone;
}

// ---- Shared text file -------------------------------------------------------------------

namespace {

std::string_view name_of(const SharedTextFile& file) {
    return std::string_view(file.name.data());
}

std::uint8_t mode_for(std::uint8_t access) {
    // Keeps the sharing bits and swaps the access: a file_mode of 0x42 with write access (1) gives
    // 0x41.
    return static_cast<std::uint8_t>((file_mode & ~dos::kAccessMask) | access);
}

// The name, open_mode and error stay, so a caller can still look at them or open the file again.
void mark_closed(SharedTextFile& file) {
    file.handle = dos::kNoHandle;
    file.state = TextState::closed;
    file.position = file.end = 0;
    file.at_end = false;
}

void start(SharedTextFile& file, dos::Handle handle, TextState state, std::uint8_t mode) {
    file.handle = handle;
    file.state = state;
    file.open_mode = mode;
    file.position = file.end = 0;
    file.at_end = false;
    file.error = 0;
}

// Creates the file cut to length 0, then opens it again for writing with the
// sharing bits, so the share mode holds while the door writes.
std::uint16_t create_for_output(SharedTextFile& file) {
    dos::Handle h = dos::kNoHandle;
    if (std::uint16_t e = dos::create_file(name_of(file), dos::kAttrNormal, h)) return e;
    if (std::uint16_t e = dos::close_file(h)) return e;
    std::uint8_t mode = mode_for(dos::kAccessWrite);
    if (std::uint16_t e = dos::open_file(name_of(file), mode, h)) return e;
    start(file, h, TextState::output, mode);
    return dos::kErrNone;
}

// After a failed open the record holds no handle; only the failed seek in text_append gets here
// with one to close. The first error is returned, whatever the close reports.
std::uint16_t fail(SharedTextFile& file, std::uint16_t error) {
    if (file.handle != dos::kNoHandle) dos::close_file(file.handle);
    mark_closed(file);
    return error;
}

// The next byte, refilling the buffer as needed; -1 at the end.
int peek(SharedTextFile& file) {
    // The end is sticky: once seen, no further read is tried until the file is opened again.
    if (file.at_end) return -1;
    if (file.state != TextState::input) {
        if (!file.error) file.error = dos::kIoNotOpenForInput;
        file.at_end = true;
        return -1;
    }
    if (file.position >= file.end) {
        std::uint16_t got = 0;
        std::uint16_t e = dos::read_file(file.handle, file.buffer.data(), kTextBufferSize, got);
        file.position = 0;
        file.end = got;
        if (e && !file.error) file.error = e;
        // A read that reports an error ends the input even if it delivered some bytes.
        if (e || got == 0) {
            file.at_end = true;
            return -1;
        }
    }
    std::uint8_t c = file.buffer[file.position];
    // Ctrl-Z is not consumed, and at_end hides whatever follows it in the buffer.
    if (c == kCtrlZ) {
        file.at_end = true;
        return -1;
    }
    return c;
}

}  // namespace

// Meant for a record that is not open: a handle still held is forgotten here, not closed.
void assign_shared_text(SharedTextFile& file, std::string_view name, bool share_read,
                        bool share_write) {
    set_file_mode(share_read, share_write);
    mark_closed(file);
    file.error = 0;
    file.open_mode = 0;
    file.name.fill('\0');
    // Without a zero in the name, find gives npos and the limit of 79 wins; the array has 80
    // zeroed bytes, so a terminator remains.
    name = name.substr(0, std::min(kFileNameMax, name.find('\0')));
    std::memcpy(file.name.data(), name.data(), name.size());
}

std::uint16_t text_reset(SharedTextFile& file) {
    // Closing writes out pending output, so a reset straight after writing can read that text
    // back.
    if (file.state != TextState::closed) text_close(file);
    std::uint8_t mode = mode_for(dos::kAccessRead);
    dos::Handle h = dos::kNoHandle;
    if (std::uint16_t e = dos::open_file(name_of(file), mode, h)) return fail(file, e);
    start(file, h, TextState::input, mode);
    return dos::kErrNone;
}

std::uint16_t text_rewrite(SharedTextFile& file) {
    if (file.state != TextState::closed) text_close(file);
    if (std::uint16_t e = create_for_output(file)) return fail(file, e);
    return dos::kErrNone;
}

std::uint16_t text_append(SharedTextFile& file) {
    if (file.state != TextState::closed) text_close(file);
    std::uint8_t mode = mode_for(dos::kAccessReadWrite);
    dos::Handle h = dos::kNoHandle;
    std::uint16_t opened = dos::open_file(name_of(file), mode, h);
    if (opened == dos::kErrNone) {
        start(file, h, TextState::output, mode);
    } else if (opened != dos::kErrFileNotFound) {
        // Only a missing file is created: any other failure must not cut it.
        return fail(file, opened);
    } else if (std::uint16_t e = create_for_output(file)) {
        return fail(file, e);
    }
    std::uint32_t at = 0;
    // Both branches meet here; for a file just created the end is offset 0.
    if (std::uint16_t e = dos::seek_file(file.handle, 0, dos::SeekOrigin::end, at))
        return fail(file, e);
    return dos::kErrNone;
}

std::uint16_t text_close(SharedTextFile& file) {
    if (file.state == TextState::closed) return dos::kIoFileNotOpen;
    std::uint16_t result = dos::kErrNone;
    // The handle is closed even when this flush fails, and the flush error is the one reported.
    if (file.state == TextState::output) result = text_flush(file);
    std::uint16_t e = dos::close_file(file.handle);
    mark_closed(file);
    return result ? result : e;
}

bool text_eof(SharedTextFile& file) {
    return peek(file) < 0;
}

bool text_eoln(SharedTextFile& file) {
    int c = peek(file);
    return c < 0 || c == kCr;
}

std::uint8_t text_read_char(SharedTextFile& file) {
    int c = peek(file);
    if (c < 0) return kCtrlZ;
    // A successful peek leaves position below end, so this step stays within the buffered bytes.
    ++file.position;
    return static_cast<std::uint8_t>(c);
}

void text_read_line_end(SharedTextFile& file) {
    for (;;) {
        int c = peek(file);
        if (c < 0) return;
        ++file.position;
        if (c == kCr) break;
    }
    // peek is asked again because the LF may be in the next block, as when CR was byte 128 of the
    // buffer.
    if (peek(file) == kLf) ++file.position;
}

void text_read_line(SharedTextFile& file, String& line) {
    line.clear();
    // Characters past the capacity are still consumed, so the next call starts on the next line.
    // At the end of the file the result is an empty line, which text_eof tells apart from a real
    // one.
    while (!text_eoln(file)) {
        std::uint8_t c = text_read_char(file);
        if (line.size() < line.capacity()) line.push_back(c);
    }
    text_read_line_end(file);
}

std::uint16_t text_flush(SharedTextFile& file) {
    if (file.state != TextState::output) return dos::kIoNotOpenForOutput;
    if (file.end == 0) return dos::kErrNone;
    std::uint16_t e = dos::write_record(file.handle, file.buffer.data(), file.end);
    // The buffer counts as empty even after a failed write, so the same bytes are not sent again.
    file.end = file.position = 0;
    return e;
}

std::uint16_t text_write(SharedTextFile& file, std::string_view text) {
    if (file.state != TextState::output) return dos::kIoNotOpenForOutput;
    for (char c : text) {
        // Flushes only when another byte needs the room: 300 bytes into an empty buffer cause two
        // flushes and leave 44 waiting.
        if (file.end == kTextBufferSize)
            if (std::uint16_t e = text_flush(file)) return e;
        file.buffer[file.end++] = static_cast<std::uint8_t>(c);
    }
    file.position = file.end;
    return dos::kErrNone;
}

std::uint16_t text_write_line(SharedTextFile& file, std::string_view text) {
    if (std::uint16_t e = text_write(file, text)) return e;
    return text_write(file, "\r\n");
}

}  // namespace kvl
