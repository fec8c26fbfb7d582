// The records of a file transfer: the protocol record (what any transfer
// needs: port, current file, counters, timers, hooks, source file) and the
// zmodem record (the ZMODEM sender's own state), the transfer handle that
// points at the zmodem record, and everything on the file side: the file
// queue, the source file with its read buffer, the file information, the
// whole-file CRC, the status procedure calls and the values a status window
// reads.
//
// Carrier loss: when the protocol record's carrier_watch flag is set (the
// driver copies the door state's carrier watch into it after creating the
// transfer), the engine tests the carrier at the start of every step. A
// caller who hangs up ends the batch at that step, without a cancel sequence
// and without waiting out any retry or time-out, and comm_status is then
// kCarrierLost (9903), which no other path leaves; the driver should end the
// call as any other carrier loss.
#pragma once

#include <cstdint>
#include <string_view>

#include "comm/port.h"
#include "comm/timers.h"
#include "console/short_string.h"
#include "pc/dos_files.h"

namespace kvl {

// ---- comm_status codes of the transfer ---------------------------------------------------

constexpr std::uint16_t kFileNotFound = 2;          // open: the file name is empty
constexpr std::uint16_t kTransferCancelled = 9902;  // sysop, receiver, or a failed open or read
constexpr std::uint16_t kCarrierLost = 9903;        // the caller hung up during a batch
constexpr std::uint16_t kMaskPathNotFound = 9905;   // the mask's directory does not exist
constexpr std::uint16_t kNoFileFound = 9906;        // nothing matched, or nothing was sent
constexpr std::uint16_t kBadHeaderCrc = 9915;       // a received header failed its CRC
constexpr std::uint16_t kNoFileMask = 9916;
constexpr std::uint16_t kFileSkipped = 9930;        // shown once, never left at the end
constexpr std::uint16_t kHandshakeFailed = 9934;    // no ZRINIT after the retries
constexpr std::uint16_t kTxBufferTooSmall = 19936;  // set directly by zmodem_create
constexpr std::uint16_t kHeaderReceived = 9937;     // internal to a step
constexpr std::uint16_t kNoHeaderYet = 9938;        // internal to a step
constexpr std::uint16_t kTransmitStalled = 2921;    // a subpacket found no room in time

// ---- fixed sizes and settings -------------------------------------------------------------

constexpr std::size_t kTransferNameMax = 79;  // the file mask
using TransferName = ShortString<kTransferNameMax>;
// A file the mask found: the mask's folder and the name as the host has it,
// which may be longer than a DOS path.
constexpr std::size_t kSourceNameMax = 255;
using SourceName = ShortString<kSourceNameMax>;

constexpr std::uint16_t kDefaultTransferOptions = 0;
constexpr std::uint16_t kOptFullPath = 0x0001;  // send the full path in the file information
constexpr std::uint16_t kZmodemBlockSize = 1024;
constexpr std::uint16_t kEscapeBufferSize = 2048;  // a block of nothing but escaped bytes fits
constexpr std::uint16_t kZmodemBlockOverhead = 20;
constexpr std::uint16_t kZmodemTurnaround = 0;  // ms
constexpr std::uint16_t kFileBufferSize = 8192;
constexpr std::uint16_t kTxRoomMargin = 30;
constexpr std::uint16_t kMinTxBufferSize = kEscapeBufferSize + kTxRoomMargin;  // 2,078
constexpr std::int16_t kTimeZoneOffsetHours = 0;  // hours local time is ahead of UTC
constexpr std::size_t kAttentionSize = 32;
constexpr std::uint8_t kManagementOption = 5;     // ZF1 of every ZFILE
constexpr std::uint8_t kSearchAttributes = 0x27;  // every file kind, no directories or label

// Values at creation (ticks are BIOS ticks).
constexpr std::uint16_t kDefaultHandshakeWait = 182;
constexpr std::uint16_t kZmodemHandshakeWait = 1092;  // 60 s
constexpr std::uint16_t kDefaultHandshakeRetries = 10;
constexpr std::uint16_t kDefaultBlockSize = 128;
constexpr std::uint16_t kDefaultTransmitWait = 1092;
constexpr std::uint16_t kDefaultStatusInterval = 91;  // 5 s
constexpr std::uint16_t kDrainStatusInterval = 18;    // 1 s, while the end of a file drains
constexpr std::uint16_t kZmodemFinalWait = 364;       // 20 s

// File events passed to the file-event hook.
constexpr std::uint8_t kEventOffering = 4;  // a file is about to be offered
constexpr std::uint8_t kEventTaken = 5;     // the receiver has the file (after ZEOF)
constexpr std::uint8_t kEventFailed = 6;    // the batch failed after a file was found
constexpr std::uint8_t kEventSkipped = 7;   // the receiver skipped the file (ZSKIP to ZFILE)

// ---- hooks ---------------------------------------------------------------------------------

struct ZmodemRecord;
using TransferHandle = ZmodemRecord*;

using StatusProc = void (*)(TransferHandle h, bool starting, bool ending);
using NextFileFunction = bool (*)(TransferHandle h, SourceName& file_name);
using FileEventHook = void (*)(TransferHandle h, std::uint8_t event);
using IdleHook = void (*)(TransferHandle h);
using OpenHook = void (*)(TransferHandle h);
// Copies up to length bytes at the file position; true at the end of the file.
using BlockReadHook = bool (*)(TransferHandle h, std::uint8_t* destination, std::uint16_t& length);

// ---- records ----------------------------------------------------------------------------------

struct ProtocolRecord {
    PortHandle port = nullptr;
    std::int32_t file_size = 0;
    std::uint32_t file_time = 0;  // packed DOS date and time
    StatusProc status_procedure = nullptr;
    std::uint32_t running_crc = 0;
    std::uint16_t handshake_wait = kDefaultHandshakeWait;
    std::uint16_t handshake_retries = kDefaultHandshakeRetries;
    std::uint16_t block_size = kDefaultBlockSize;
    std::uint16_t options = 0;
    std::uint16_t transmit_wait = kDefaultTransmitWait;
    std::uint32_t start_offset = 0;
    SourceName file_name;
    NextFileFunction next_file = nullptr;
    pc::dos::SearchRecord search;
    TransferName file_mask;
    bool first_search = true;
    FileEventHook file_event = nullptr;
    IdleHook idle = nullptr;
    std::uint32_t bytes_transferred = 0;
    std::uint16_t retry_count = 0;
    std::uint16_t total_errors = 0;
    TickTimer file_timer;
    std::int32_t elapsed_ticks = 0;
    std::uint8_t status_nesting = 0;
    std::uint16_t line_rate = 0;  // characters per second
    std::uint16_t block_overhead = 0;
    std::uint16_t turnaround = 0;  // ms
    TickTimer status_timer;
    bool refresh_due = false;
    std::uint16_t status_interval = kDefaultStatusInterval;
    OpenHook open = nullptr;
    BlockReadHook read_block = nullptr;
    pc::dos::Handle source_file = pc::dos::kNoHandle;
    std::uint8_t* file_buffer = nullptr;  // kFileBufferSize bytes while the source is open
    std::uint32_t buffer_start = 0;
    std::uint32_t buffer_end = 0;
    std::uint32_t last_read_position = 0;
    std::uint32_t file_position = 0;
    std::uint32_t end_of_file_position = 0;
    bool end_of_file = false;
    bool source_open = false;
    // End the batch at once when the carrier drops (see the top of this file).
    bool carrier_watch = false;
};

struct ZmodemRecord {
    ProtocolRecord* protocol = nullptr;
    bool crc32_in_use = true;
    bool crc32_negotiated = true;
    std::uint8_t attention[kAttentionSize] = {};
    std::uint8_t management_option = kManagementOption;
    std::uint16_t final_wait = kZmodemFinalWait;
    std::uint8_t last_frame_type = 0;
    std::uint8_t state = 0;
    std::uint8_t header_state = 0;
    TickTimer reply_timer;
    std::uint16_t escaped_length = 0;
    bool end_of_file = false;
    std::uint8_t frame_end = 0;
    bool hex_digit_pending = false;
    bool escape_pending = false;
    std::uint8_t hex_header_count = 0;
    std::uint8_t binary_header_count = 0;
    bool file_found = false;
    std::uint8_t can_count = 0;
    std::uint16_t saved_status = 0;
    bool block_size_reduced = false;
    std::uint16_t blocks_since_reduction = 0;
    std::uint8_t* data_buffer = nullptr;  // kZmodemBlockSize bytes
    std::uint16_t data_length = 0;
    std::uint8_t* escape_buffer = nullptr;  // kEscapeBufferSize bytes
    std::uint8_t received_data[4] = {};     // ZP0..ZP3
    std::uint8_t received_type = 0;
    std::uint8_t header_data[4] = {};          // ZP0..ZP3 of the next header sent
    std::uint16_t receiver_buffer_length = 0;  // 0: the receiver streams
    std::uint8_t last_sent = 0;                // for the escaping rule
    // The header receiver's partial bytes: the first nibble of a hex pair,
    // and the bytes of the header being read.
    std::uint8_t hex_high_nibble = 0;
    std::uint8_t header_bytes[9] = {};
    std::uint32_t subpacket_crc = 0;        // of the subpacket waiting to be sent
    std::uint16_t ack_retries = 0;          // failed waits for ZACK in a row
    std::uint16_t queued_at_last_look = 0;  // transmit buffer bytes, for the transmit wait
};

inline ProtocolRecord& protocol_of(TransferHandle h) {
    return *h->protocol;
}

// ---- module values ----------------------------------------------------------------------

extern std::uint16_t window_count;  // data bytes since the last ZDATA header
extern bool timing_flag;            // a file's elapsed time is being measured

// The module's initialisation: clears the module values.
void init_transfer();

// ---- creation and destruction ---------------------------------------------------------

// Reports 8 on the port and leaves the pointer nil when memory is short.
void protocol_create(ProtocolRecord*& record, PortHandle port, std::uint16_t options);
void protocol_destroy(ProtocolRecord*& record);
// comm_status 0 on success; on failure nothing stays allocated and the handle is nil.
void zmodem_create(TransferHandle& handle, PortHandle port, std::uint16_t options);
void zmodem_create_default(TransferHandle& handle, PortHandle port);
void zmodem_destroy(TransferHandle& handle);

// ---- set-up by the user of a transfer -------------------------------------------------

void set_status_proc(TransferHandle h, StatusProc proc);
void set_file_mask(TransferHandle h, std::string_view mask);  // cut to 79 characters

// ---- default hooks ------------------------------------------------------------------------

bool next_file_by_mask(TransferHandle h, SourceName& file_name);
void open_source_file(TransferHandle h);
bool read_source_block(TransferHandle h, std::uint8_t* destination, std::uint16_t& length);
void close_source_file(TransferHandle h);

// ---- used by the engine -------------------------------------------------------------------

void reset_counters(TransferHandle h);
void show_status(TransferHandle h, bool starting, bool ending);
void status_begin(TransferHandle h);
void status_end(TransferHandle h);
// The file information subpacket, into the data buffer.
void build_file_information(TransferHandle h);
// The CRC-32 register after the first count bytes (0: the whole file), not complemented.
std::uint32_t file_crc32(TransferHandle h, std::string_view file_name, std::uint32_t count);
std::uint32_t unix_file_time(std::uint32_t dos_time);
ShortString<12> octal_12(std::uint32_t value);

// ---- values for the status window --------------------------------------------------------

std::int32_t file_size(TransferHandle h);
std::int32_t bytes_transferred(TransferHandle h);
std::int32_t bytes_remaining(TransferHandle h);
std::int32_t elapsed_ticks(TransferHandle h);
std::uint16_t total_errors(TransferHandle h);
std::uint32_t start_offset(TransferHandle h);
String display_file_name(TransferHandle h);
std::int32_t estimate_seconds(TransferHandle h, std::int32_t bytes);

}  // namespace kvl
