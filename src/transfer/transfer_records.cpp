/*
 * Holds the working records of a ZMODEM send and the default steps that run on them: finding files
 * by mask, opening and reading them, describing them to the receiver, and supplying figures to the
 * status window. Creation fills the protocol record with pointers to these steps. A mask has to be
 * set before the first file is asked for, and the name found has to be in the record before the
 * source file is opened. Reading then slides one buffer along the file. Failures are reported
 * through the port, and destruction closes a file still open before the records go.
 */
#include "transfer/transfer_records.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "comm/checksums.h"
#include "comm/dates.h"
#include "comm/memory.h"
#include "comm/paths.h"
#include "console/file_primitives.h"

namespace kvl {

namespace dos = pc::dos;

std::uint16_t window_count = 0;
bool timing_flag = false;

namespace {

constexpr std::uint8_t kCtrlZFill = 0x1A;  // behind the end of the file in the buffer
// Stands for "no limit" in file_crc32, which then does not count the bytes at all and stops at the
// end of the file.
constexpr std::uint32_t kWholeFile = 0x7FFFFFFF;
constexpr std::uint16_t kCrcNoMemory = 10008;
constexpr std::int32_t kSecondsPerHour = 3600;

const DateTime kEpoch{kUnixEpochDay, 0};

// These do nothing, but they give the procedure pointers a valid target from the start:
// show_status, for one, calls its pointer without testing it.
void no_status(TransferHandle, bool, bool) {}
void no_file_event(TransferHandle, std::uint8_t) {}
void no_idle(TransferHandle) {}

// Sent files are only read: a read-only file or a CD-ROM area must still
// go out, and others may go on reading it meanwhile.
std::uint16_t open_for_sending(std::string_view name, dos::Handle& handle) {
    return dos::open_file(name, dos::kAccessRead | dos::kShareDenyWrite, handle);
}

// mem_alloc yields raw storage, so the constructor is run in place to give the fields their
// initial values. Returns nullptr when memory runs out. The record must go back through
// release_record, which frees the same sizeof(T).
template <typename T>
T* allocate_record() {
    void* p = nullptr;
    if (!mem_alloc(p, static_cast<std::uint16_t>(sizeof(T)))) return nullptr;
    return new (p) T();
}

template <typename T>
void release_record(T*& record) {
    // A null record is passed over. The destructor has to run before the storage is given back.
    if (!record) return;
    record->~T();
    mem_free(record, static_cast<std::uint16_t>(sizeof(T)));
}

// Where the name part of a path starts: after its last separator, or
// after a drive letter's colon. '/' counts, as the DOS layer takes both
// separators; a colon elsewhere belongs to a host name.
std::size_t name_start(std::string_view path) {
    // Returns an index: 7 for "C:\DOS\A.TXT", 2 for "C:A.TXT", 0 for "A.TXT". A path ending in a
    // separator gives its full length, so the name part is empty.
    const std::size_t cut = path.find_last_of("\\/");
    if (cut != std::string_view::npos) return cut + 1;
    return path.size() >= 2 && path[1] == ':' ? 2 : 0;
}

// A file the transfer cannot hold is passed over: a name too long, or with
// a backslash that a DOS path takes for a separator, would open another file
// or none, and a size beyond a signed 32-bit position would be announced
// wrong and cut off at 2 GB.
bool can_send(const String& directory, const dos::SearchRecord& found) {
    return directory.size() + found.name.size() <= kSourceNameMax &&
           found.name.find('\\') == std::string::npos && found.size < INT32_MAX;
}

}  // namespace

void init_transfer() {
    window_count = 0;
    timing_flag = false;
}

// ---- creation and destruction ---------------------------------------------------------

void protocol_create(ProtocolRecord*& record, PortHandle port, std::uint16_t options) {
    // On failure the record is left null, which is what zmodem_create tests.
    record = allocate_record<ProtocolRecord>();
    if (!record) {
        port_report_error(port, kNoMemory);
        return;
    }
    record->port = port;
    record->options = options;
    record->status_procedure = no_status;
    record->next_file = next_file_by_mask;
    record->file_event = no_file_event;
    record->idle = no_idle;
    record->open = open_source_file;
    record->read_block = read_source_block;
    // A byte takes ten bits on the line with its start and stop bits, so 38400 baud gives 3840
    // bytes per second. The 16-bit field holds rates up to 655359 baud.
    record->line_rate = static_cast<std::uint16_t>(port->baud / 10);
}

void protocol_destroy(ProtocolRecord*& record) {
    release_record(record);
}

// The handle stays null until everything has been allocated, and each failure path releases what
// was obtained before it. The caller learns the outcome from comm_status and never receives a
// half-built transfer.
void zmodem_create(TransferHandle& handle, PortHandle port, std::uint16_t options) {
    comm_status = kOk;
    handle = nullptr;
    ProtocolRecord* protocol = nullptr;
    protocol_create(protocol, port, options);
    if (!protocol) return;
    ZmodemRecord* z = allocate_record<ZmodemRecord>();
    if (!z) {
        port_report_error(port, kNoMemory);
        protocol_destroy(protocol);
        return;
    }
    z->protocol = protocol;
    // The size of the transmit buffer matters just for a block-buffered port; one below the
    // minimum is refused before the two large buffers are allocated.
    if (port->block_buffered && port->out_size < kMinTxBufferSize) {
        comm_status = kTxBufferTooSmall;
        protocol_destroy(protocol);
        release_record(z);
        return;
    }
    // The escape buffer is tried only once the data buffer has been obtained, so on failure the
    // escape buffer holds nothing and the clean-up need not free it.
    bool data_ok = mem_alloc(z->data_buffer, kZmodemBlockSize);
    bool escape_ok = data_ok && mem_alloc(z->escape_buffer, kEscapeBufferSize);
    if (!escape_ok) {
        mem_free(z->data_buffer, kZmodemBlockSize);
        protocol_destroy(protocol);
        release_record(z);
        port_report_error(port, kNoMemory);
        return;
    }
    protocol->file_position = 0;
    protocol->file_time = 0;
    protocol->block_size = kZmodemBlockSize;
    // With this false, zmodem_destroy can be called before any file was opened: close_source_file
    // then returns at once.
    protocol->source_open = false;
    protocol->block_overhead = kZmodemBlockOverhead;
    protocol->turnaround = kZmodemTurnaround;
    protocol->handshake_wait = kZmodemHandshakeWait;
    z->crc32_in_use = true;
    z->crc32_negotiated = true;
    std::memset(z->attention, 0, sizeof z->attention);
    z->management_option = kManagementOption;
    z->block_size_reduced = false;
    z->blocks_since_reduction = 0;
    z->hex_digit_pending = false;
    z->escape_pending = false;
    z->final_wait = kZmodemFinalWait;
    handle = z;
}

void zmodem_create_default(TransferHandle& handle, PortHandle port) {
    zmodem_create(handle, port, kDefaultTransferOptions);
}

// The file is closed first because its handle and buffer are reached through the protocol record,
// which is released further down. Clearing the handle makes a second call do nothing and, for
// door_transfer, marks the line as free for another send.
void zmodem_destroy(TransferHandle& handle) {
    if (!handle) return;
    close_source_file(handle);
    mem_free(handle->data_buffer, kZmodemBlockSize);
    mem_free(handle->escape_buffer, kEscapeBufferSize);
    protocol_destroy(handle->protocol);
    release_record(handle);
    handle = nullptr;
}

// ---- set-up -----------------------------------------------------------------------------

void set_status_proc(TransferHandle h, StatusProc proc) {
    // A null procedure is replaced by the empty one, since show_status calls the pointer
    // unchecked.
    protocol_of(h).status_procedure = proc ? proc : no_status;
}

void set_file_mask(TransferHandle h, std::string_view mask) {
    // Only the mask changes here. Once first_search is false, next_file_by_mask continues the
    // search already begun, whatever the mask now says.
    protocol_of(h).file_mask = TransferName(mask);
}

// ---- the file queue -------------------------------------------------------------------------

bool next_file_by_mask(TransferHandle h, SourceName& file_name) {
    // Called once per file of the batch. It returns true with the full path in file_name, or false
    // when there is nothing more to send. The search state lives in the protocol record between
    // calls.
    ProtocolRecord& p = protocol_of(h);
    comm_status = kOk;
    if (p.file_mask.empty()) {
        port_report_error(p.port, kNoFileMask);
        comm_status = kNoFileMask;
        return false;
    }
    std::uint16_t error;
    if (p.first_search) {
        error = dos::find_first(p.file_mask.view(), kSearchAttributes, p.search);
        // No match on the first search is an error worth reporting, while the same code from
        // find_next is the normal end of the batch and passes silently. first_search stays true
        // here, so another call searches afresh.
        if (error == dos::kErrNoMoreFiles) {
            port_report_error(p.port, kNoFileFound);
            file_name.clear();
            return false;
        }
        p.first_search = false;
    } else {
        error = dos::find_next(p.search);
    }
    // The search returns bare names, so the mask's directory is put back in front:
    // "C:\FILES\*.ZIP" gives "C:\FILES\", and a found A.ZIP becomes "C:\FILES\A.ZIP". can_send has
    // checked that the two together fit in a SourceName.
    const String directory(p.file_mask.view().substr(0, name_start(p.file_mask.view())));
    while (error == dos::kErrNone && !can_send(directory, p.search))
        error = dos::find_next(p.search);
    if (error != dos::kErrNone) {
        if (error == dos::kErrPathNotFound) port_report_error(p.port, kMaskPathNotFound);
        file_name.clear();
        return false;
    }
    file_name = SourceName(directory.view());
    file_name += p.search.name;
    return true;
}

// ---- the source file ------------------------------------------------------------------------

void open_source_file(TransferHandle h) {
    // Opening an already open file succeeds without touching it. The file buffer lives exactly as
    // long as the file is open: a failed open frees it here, otherwise close_source_file does.
    ProtocolRecord& p = protocol_of(h);
    comm_status = kOk;
    if (p.source_open) return;
    if (p.file_name.empty()) {
        port_report_error(p.port, kFileNotFound);
        return;
    }
    if (!mem_alloc(p.file_buffer, kFileBufferSize)) {
        port_report_error(p.port, kNoMemory);
        return;
    }
    if (std::uint16_t error = open_for_sending(p.file_name.view(), p.source_file)) {
        mem_free(p.file_buffer, kFileBufferSize);
        p.source_file = dos::kNoHandle;
        port_report_error(p.port, error);
        return;
    }
    std::uint32_t size = 0;
    dos::file_size(p.source_file, size);
    p.file_size = static_cast<std::int32_t>(size);
    // The size is stored before this refresh, so that the window shows the new file's size.
    show_status(h, false, false);
    std::uint32_t stamp = 0;
    dos::get_file_time(p.source_file, stamp);
    p.file_time = stamp;
    // An empty buffer at position 0 makes the first read fill it, also when a resumed transfer
    // starts further on.
    p.buffer_start = p.buffer_end = p.last_read_position = 0;
    p.end_of_file = false;
    p.source_open = true;
}

// Copies the block at file_position and sets length to the bytes delivered. True means nothing
// follows: the end was reached, or a read failed and length is 0. The buffer covers the file from
// buffer_start up to buffer_end.
bool read_source_block(TransferHandle h, std::uint8_t* destination, std::uint16_t& length) {
    ProtocolRecord& p = protocol_of(h);
    comm_status = kOk;
    const std::uint32_t position = p.file_position;
    // A block may not exceed the buffer, otherwise the refill below could not cover it and the
    // copy would run past the end.
    length = std::min(length, kFileBufferSize);
    // A position beyond the buffer, or behind the last read, is no longer covered.
    if (position > p.buffer_end || position < p.last_read_position) p.buffer_end = position;
    // Bytes already held from position on are moved to the front and the rest is read behind them.
    // Were the buffer 8192 bytes covering 8192 to 16384, a 1024-byte read at 16000 would keep 384,
    // read 7808 more from 16384 and then cover 16000 to 24192. The sum is taken in 64 bits so that
    // a position near the 32-bit limit cannot wrap.
    if (std::uint64_t{position} + length > p.buffer_end) {
        const std::uint32_t keep = p.buffer_end - position;
        if (keep > 0)
            std::memmove(p.file_buffer, p.file_buffer + (position - p.buffer_start), keep);
        const std::uint16_t wanted = static_cast<std::uint16_t>(kFileBufferSize - keep);
        std::uint32_t at = 0;
        std::uint16_t got = 0;
        // The seek takes a signed 32-bit offset, so a larger position becomes a seek error instead
        // of turning negative.
        std::uint16_t error =
            p.buffer_end > static_cast<std::uint32_t>(INT32_MAX)
                ? dos::kErrSeek
                : dos::seek_file(p.source_file, static_cast<std::int32_t>(p.buffer_end),
                                 dos::SeekOrigin::start, at);
        if (error == dos::kErrNone)
            error = dos::read_file(p.source_file, p.file_buffer + keep, wanted, got);
        if (error != dos::kErrNone) {
            port_report_error(p.port, error);
            length = 0;
            return true;
        }
        p.buffer_start = position;
        // The buffer counts as fully covered even after a short read. The fill bytes take up the
        // rest, and end_of_file_position marks where real data stops: position 16000 with 384 kept
        // and 100 read gives 16484.
        p.buffer_end = position + kFileBufferSize;
        if (got < wanted) {
            p.end_of_file_position = position + keep + got;
            p.end_of_file = true;
            std::memset(p.file_buffer + keep + got, kCtrlZFill, wanted - got);
        } else {
            // A full read says nothing about the end, so the mark is dropped. A file that stops
            // exactly at the buffer's end is recognised on the next call, which reads 0 bytes and
            // returns true with length 0.
            p.end_of_file = false;
        }
    }
    std::memcpy(destination, p.file_buffer + (position - p.buffer_start), length);
    p.last_read_position = position;
    // The block is cut to the real data: with the end at 16484, a 1024-byte block at 16000 shrinks
    // to 484.
    if (p.end_of_file && std::uint64_t{position} + length >= p.end_of_file_position) {
        // A position at or past the end (a receiver's ZRPOS may ask for one) sends nothing.
        length = position >= p.end_of_file_position
                     ? 0
                     : static_cast<std::uint16_t>(p.end_of_file_position - position);
        return true;
    }
    return false;
}

void close_source_file(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    // Makes repeated calls harmless; zmodem_destroy relies on this when the file is already
    // closed.
    if (!p.source_open) return;
    dos::close_file(p.source_file);
    p.source_file = dos::kNoHandle;
    mem_free(p.file_buffer, kFileBufferSize);
    p.source_open = false;
}

// ---- file information -------------------------------------------------------------------

void build_file_information(TransferHandle h) {
    // Lays out the name, a zero, the size in decimal, a space, the time in octal and a zero. For
    // READ.ME with 1234 bytes and a known time that is 7 + 1 + 4 + 1 + 12 + 1 = 26 bytes in
    // data_length.
    ProtocolRecord& p = protocol_of(h);
    std::memset(h->data_buffer, 0, kZmodemBlockSize);
    std::string_view full = p.file_name.view();
    const std::string_view text = p.options & kOptFullPath ? full : full.substr(name_start(full));
    std::uint8_t* out = h->data_buffer;
    std::size_t n = 0;
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '\\') c = '/';
        out[n++] = static_cast<std::uint8_t>(c);
    }
    out[n++] = 0;
    char digits[12];
    int count = 0;
    std::uint32_t size = static_cast<std::uint32_t>(std::max<std::int32_t>(p.file_size, 0));
    // Digits come out lowest first and are copied in reverse. The loop runs at least once, so an
    // empty file is announced as "0".
    do {
        digits[count++] = static_cast<char>('0' + size % 10);
        size /= 10;
    } while (size);
    while (count > 0) out[n++] = static_cast<std::uint8_t>(digits[--count]);
    if (p.file_time != 0) {
        out[n++] = ' ';
        ShortString<12> stamp = octal_12(unix_file_time(p.file_time));
        std::memcpy(out + n, stamp.view().data(), stamp.size());
        n += stamp.size();
        out[n++] = 0;
    }
    h->data_length = static_cast<std::uint16_t>(n);
    p.bytes_transferred = 0;
    p.refresh_due = true;
}

// Unpacks the DOS bit fields, takes the time as local, shifts it to UTC and counts the seconds
// since kEpoch. DOS keeps seconds halved: time 0x645C is hour 12, minute 34 and 28 * 2 = 56
// seconds.
std::uint32_t unix_file_time(std::uint32_t dos_time) {
    const std::uint16_t date = dos::packed_date(dos_time);
    const std::uint16_t time = dos::packed_time(dos_time);
    const auto year = static_cast<std::int16_t>(1980 + (date >> 9));
    const auto month = static_cast<std::int16_t>((date >> 5) & 0x0F);
    const auto day = static_cast<std::int16_t>(date & 0x1F);
    const auto hour = static_cast<std::uint8_t>(time >> 11);
    const auto minute = static_cast<std::uint8_t>((time >> 5) & 0x3F);
    const auto second = static_cast<std::uint8_t>((time & 0x1F) * 2);
    DateTime local{date_to_day_number(day, month, year), hms_to_seconds(hour, minute, second)};
    DateTime utc;
    // The offset is how far local time runs ahead of UTC, hence the minus: an offset of 1 takes
    // off 3600 seconds.
    datetime_add(local, utc, 0, -kSecondsPerHour * kTimeZoneOffsetHours);
    std::uint16_t days = 0;
    std::int32_t seconds = 0;
    datetime_diff(kEpoch, utc, days, seconds);
    return std::uint32_t{days} * kSecondsPerDay + static_cast<std::uint32_t>(seconds);
}

// Gives 12 digits with leading zeros, filled from the right: 8 becomes "000000000010". 32 bits
// need at most 11 octal digits, so nothing is cut off.
ShortString<12> octal_12(std::uint32_t value) {
    char digits[12];
    for (int i = 11; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + (value & 7));
        value >>= 3;
    }
    return ShortString<12>(std::string_view(digits, 12));
}

// ---- whole-file CRC -----------------------------------------------------------------------

std::uint32_t file_crc32(TransferHandle h, std::string_view file_name, std::uint32_t count) {
    // A count of 0 means the whole file, otherwise the first count bytes. The result is the
    // running CRC from its all-ones start, with no final inversion applied here. A failure to
    // allocate or open is reported and gives 0.
    ProtocolRecord& p = protocol_of(h);
    comm_status = kOk;
    const std::uint32_t limit = count == 0 ? kWholeFile : count;
    std::uint8_t* buffer = nullptr;
    if (!mem_alloc(buffer, kFileBufferSize)) {
        port_report_error(p.port, kCrcNoMemory);
        return 0;
    }
    dos::Handle file = dos::kNoHandle;
    if (std::uint16_t error = open_for_sending(file_name, file)) {
        mem_free(buffer, kFileBufferSize);
        port_report_error(p.port, static_cast<std::uint16_t>(kReported + error));
        return 0;
    }
    std::uint32_t crc = 0xFFFFFFFF;
    std::uint32_t total = 0;
    for (;;) {
        std::uint16_t got = 0;
        if (dos::read_file(file, buffer, kFileBufferSize, got) != dos::kErrNone) break;
        if (limit != kWholeFile) {
            total += got;
            // The last buffer is trimmed to the limit: with a limit of 10000 and reads of 8192,
            // the second brings total to 16384, so got drops by 6384 to 1808.
            if (total > limit) {
                got = static_cast<std::uint16_t>(got - (total - limit));
                total = limit;
            }
        }
        for (std::uint16_t i = 0; i < got; ++i) crc = crc32_update(buffer[i], crc);
        if (got == 0 || total >= limit) break;
    }
    dos::close_file(file);
    mem_free(buffer, kFileBufferSize);
    return crc;
}

// ---- status procedure calls -----------------------------------------------------------------

void show_status(TransferHandle h, bool starting, bool ending) {
    // The status procedure may change comm_status, for example through screen or key handling, so
    // the protocol's value is put back afterwards. During the call the two header states appear as
    // kOk, while other values are passed on as they are.
    const std::uint16_t kept = comm_status;
    if (kept == kHeaderReceived || kept == kNoHeaderYet) comm_status = kOk;
    protocol_of(h).status_procedure(h, starting, ending);
    comm_status = kept;
}

void status_begin(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    // The depth is raised after the call here and lowered before it in status_end, so nested pairs
    // draw and remove the window once: begin, begin, end, end shows as start, refresh, refresh,
    // end.
    show_status(h, p.status_nesting == 0, false);
    ++p.status_nesting;
}

void status_end(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    // An unmatched end is ignored; the count would otherwise drop below zero.
    if (p.status_nesting == 0) return;
    --p.status_nesting;
    show_status(h, false, p.status_nesting == 0);
}

void reset_counters(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    // Inside a begin/end pair the size is kept, so the window does not lose it when the counters
    // restart.
    if (p.status_nesting == 0) p.file_size = 0;
    p.bytes_transferred = 0;
    p.elapsed_ticks = 0;
    p.retry_count = 0;
    p.total_errors = 0;
}

// ---- values for the status window --------------------------------------------------------

std::int32_t file_size(TransferHandle h) {
    return protocol_of(h).file_size;
}

std::int32_t bytes_transferred(TransferHandle h) {
    const ProtocolRecord& p = protocol_of(h);
    // A receiver may ask for any position; the count shown stays a size.
    std::int64_t counted = p.bytes_transferred;
    // Bytes waiting in the port have not reached the caller and are taken off once at least a
    // block is queued. With block_size 1024, block_overhead 20, 10240 bytes counted and 2100
    // queued, two blocks carry 40 bytes of overhead, so 2060 come off and 8180 are shown.
    const std::uint16_t queued = port_output_used(p.port);
    if (queued >= p.block_size) {
        // Data still queued does not count; the protocol bytes queued with it are not data.
        const std::int64_t blocks = queued / p.block_size;
        counted -= queued - blocks * p.block_overhead;
    }
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(counted, 0, INT32_MAX));
}

std::int32_t bytes_remaining(TransferHandle h) {
    // The position may lie past the file's size, so the difference is held at 0.
    return std::max(file_size(h) - bytes_transferred(h), 0);
}

std::int32_t elapsed_ticks(TransferHandle h) {
    return protocol_of(h).elapsed_ticks;
}

std::uint16_t total_errors(TransferHandle h) {
    return protocol_of(h).total_errors;
}

std::uint32_t start_offset(TransferHandle h) {
    return protocol_of(h).start_offset;
}

String display_file_name(TransferHandle h) {
    const std::string_view name = protocol_of(h).file_name.view();
    return upper_case(name.substr(name_start(name), kFileNamePartMax));
}

// Turns the turnaround, in milliseconds, into the bytes the line could have carried meanwhile, and
// lowers the line rate by that and the block overhead. With line_rate 3840, turnaround 100, blocks
// of 1024 and overhead 20, t is 384, efficiency 71 percent and the rate 2726, so 27260 bytes take
// 10 seconds. A rate that rounds down to 0 gives 0 instead of a division by zero.
std::int32_t estimate_seconds(TransferHandle h, std::int32_t bytes) {
    if (bytes == 0) return 0;
    const ProtocolRecord& p = protocol_of(h);
    const std::int32_t t = std::int32_t{p.turnaround} * p.line_rate / 1000;
    const std::int32_t efficiency =
        std::int32_t{p.block_size} * 100 / (std::int32_t{p.block_size} + p.block_overhead + t);
    const std::int32_t rate = std::int32_t{p.line_rate} * efficiency / 100;
    return rate > 0 ? bytes / rate : 0;
}

}  // namespace kvl
