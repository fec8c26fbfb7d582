// The bytes, frame types and limits of the ZMODEM sender, in one place.
#pragma once

#include <cstdint>

namespace kvl::zmodem {

// ---- bytes on the line ----------------------------------------------------------------

constexpr std::uint8_t kZpad = 0x2A;       // '*', header lead-in
constexpr std::uint8_t kZdle = 0x18;       // escape prefix; also a cancel byte on input
constexpr std::uint8_t kCan = 0x18;        // cancel
constexpr std::uint8_t kZhex = 0x42;       // 'B', hex header
constexpr std::uint8_t kZbin = 0x41;       // 'A', binary header with CRC-16
constexpr std::uint8_t kZbin32 = 0x43;     // 'C', binary header with CRC-32
constexpr std::uint8_t kZcrce = 0x68;      // 'h', subpacket ends the frame
constexpr std::uint8_t kZcrcg = 0x69;      // 'i', frame goes on, no reply expected
constexpr std::uint8_t kZcrcq = 0x6A;      // 'j', never sent
constexpr std::uint8_t kZcrcw = 0x6B;      // 'k', the receiver must answer ZACK
constexpr std::uint8_t kZrub0 = 0x6C;      // 'l' after ZDLE: 0x7F
constexpr std::uint8_t kZrub1 = 0x6D;      // 'm' after ZDLE: 0xFF
constexpr std::uint8_t kEscapeXor = 0x40;  // an escaped byte goes out XOR-ed with this
constexpr std::uint8_t kXon = 0x11;
constexpr std::uint8_t kXoff = 0x13;
constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLfHigh = 0x8A;  // line feed with the high bit set, ends a hex header
constexpr std::uint8_t kBackspace = 0x08;
constexpr std::uint8_t kOverAndOut = 'O';       // sent twice after the receiver's ZFIN
constexpr std::uint8_t kAttentionBreak = 0xDD;  // in an attention string: send a break
constexpr std::uint8_t kAttentionPause = 0xDE;  // in an attention string: pause a second

// ---- frame types ------------------------------------------------------------------------

enum FrameType : std::uint8_t {
    kZrqinit = 0,
    kZrinit = 1,
    kZsinit = 2,
    kZack = 3,
    kZfile = 4,
    kZskip = 5,
    kZnak = 6,
    kZabort = 7,
    kZfin = 8,
    kZrpos = 9,
    kZdata = 10,
    kZeof = 11,
    kZferr = 12,
    kZcrc = 13,
    kZchallenge = 14,
    kZcompl = 15,
    kZcan = 16,
    kZfreecnt = 17,
    kZcommand = 18,
};

// Header data bytes, in line order.
constexpr int kZp0 = 0;
constexpr int kZp1 = 1;
constexpr int kZp2 = 2;
constexpr int kZp3 = 3;
// ZFILE's flag bytes are the data bytes in reverse.
constexpr int kZf0 = kZp3;
constexpr int kZf1 = kZp2;

constexpr std::uint8_t kCanFc32 = 0x20;  // ZRINIT ZF0: the receiver takes CRC-32

// ---- CRCs ----------------------------------------------------------------------------------

constexpr std::uint32_t kCrc32Start = 0xFFFFFFFF;
constexpr std::uint32_t kCrc32Residue = 0xDEBB20E3;  // over data and its good CRC

// ---- strings -------------------------------------------------------------------------------

// Starts a receiver that waits for a command line.
constexpr char kStartString[] = "rz\r";
// 8 CAN then 10 backspaces, to rub the CANs out on a plain terminal.
constexpr char kCancelSequence[] =
    "\x18\x18\x18\x18\x18\x18\x18\x18\x08\x08\x08\x08\x08\x08\x08\x08\x08\x08";
constexpr int kCancelSequenceLength = 18;
constexpr char kHexDigits[] = "0123456789abcdef";

// ---- limits -------------------------------------------------------------------------------

constexpr std::uint16_t kEofRetries = 20;  // also bounds the waits for ZACK
constexpr std::uint16_t kSmallestBlock = 256;
constexpr std::uint16_t kBlocksAtReducedSize = 4;
constexpr std::uint8_t kCancelBytes = 5;  // CANs in a row that cancel the batch
constexpr std::uint16_t kAttentionPauseTicks = 18;
constexpr std::uint16_t kCancelDrainTicks = 1;
// Bytes the header receiver takes in one step, so that a flood from the
// receiver still lets each step test the abort, the carrier and the timer.
constexpr int kReceiveBytesPerStep = 4096;

}  // namespace kvl::zmodem
