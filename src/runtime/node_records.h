// The BBS's two per-node records, held whole as the bytes read from the node
// files, so that every byte the door does not interpret goes back unchanged.
// Numbers are little-endian; a short string is a length byte and its
// characters, and never reads past its field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "console/short_string.h"

namespace kvl {

constexpr std::size_t kDoorDataRecordSize = 1704;
constexpr std::size_t kNodeConfigRecordSize = 15211;

// A fixed-size record with typed little-endian access at byte offsets.
template <std::size_t Size>
struct NodeRecord {
    static constexpr std::size_t kSize = Size;
    std::array<std::uint8_t, Size> bytes{};

    std::uint8_t byte_at(std::size_t offset) const { return bytes[offset]; }
    void set_byte(std::size_t offset, std::uint8_t value) { bytes[offset] = value; }

    bool flag(std::size_t offset) const { return bytes[offset] != 0; }
    // Flags the door changes are written as 0 or 1.
    void set_flag(std::size_t offset, bool value) { bytes[offset] = value ? 1 : 0; }

    std::uint16_t u16(std::size_t offset) const {
        return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
    }
    void set_u16(std::size_t offset, std::uint16_t value) {
        bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
        bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    std::int16_t i16(std::size_t offset) const { return static_cast<std::int16_t>(u16(offset)); }
    void set_i16(std::size_t offset, std::int16_t value) {
        set_u16(offset, static_cast<std::uint16_t>(value));
    }

    std::int32_t i32(std::size_t offset) const {
        std::uint32_t v = static_cast<std::uint32_t>(bytes[offset]) |
                          (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
                          (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
                          (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
        return static_cast<std::int32_t>(v);
    }
    void set_i32(std::size_t offset, std::int32_t value) {
        auto v = static_cast<std::uint32_t>(value);
        for (std::size_t i = 0; i < 4; ++i)
            bytes[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }

    // A length byte above the field's capacity is taken as the capacity.
    std::string_view text_view(std::size_t offset, std::size_t capacity) const {
        std::size_t n = bytes[offset];
        if (n > capacity) n = capacity;
        return {reinterpret_cast<const char*>(bytes.data() + offset + 1), n};
    }
    template <std::size_t N>
    ShortString<N> text(std::size_t offset) const {
        return ShortString<N>(text_view(offset, N));
    }
    // Writes the length and the characters; the rest of the field is kept.
    void set_text(std::size_t offset, std::size_t capacity, std::string_view value) {
        std::size_t n = value.size() < capacity ? value.size() : capacity;
        bytes[offset] = static_cast<std::uint8_t>(n);
        for (std::size_t i = 0; i < n; ++i)
            bytes[offset + 1 + i] = static_cast<std::uint8_t>(value[i]);
    }

    std::span<std::uint8_t> data() { return bytes; }
    std::span<const std::uint8_t> data() const { return bytes; }
    void clear() { bytes.fill(0); }
};

// How a field of a record is stored; used by the field tables below.
enum class FieldType : std::uint8_t { Text, Flag, Byte, U16, I16, I32 };

struct FieldInfo {
    std::string_view name;  // short key, as the node-file tool shows and sets it
    std::size_t offset;
    FieldType type;
    std::size_t capacity;  // characters, for Text; 0 otherwise
    std::string_view label;
};

// The caller and the call, written back at exit.
struct DoorDataRecord : NodeRecord<kDoorDataRecordSize> {
    static constexpr std::size_t kUserName = 0;
    static constexpr std::size_t kUserNameCapacity = 30;
    static constexpr std::size_t kSecondUserName = 31;
    static constexpr std::size_t kSecondUserNameCapacity = 62;  // up to 93
    static constexpr std::size_t kLastTime = 94;
    static constexpr std::size_t kLastDate = 103;
    static constexpr std::size_t kFirstDate = 112;
    static constexpr std::size_t kBirthDate = 121;
    static constexpr std::size_t kDateTextCapacity = 8;
    static constexpr std::size_t kPostedCount = 1139;
    static constexpr std::size_t kReceivedCount = 1141;
    static constexpr std::size_t kAccessLevel = 1143;
    static constexpr std::size_t kNumberOfCalls = 1147;
    static constexpr std::size_t kUploadCount = 1149;
    static constexpr std::size_t kDownloadCount = 1151;
    static constexpr std::size_t kLinesPerScreen = 1157;
    static constexpr std::size_t kUploadTotal = 1173;
    static constexpr std::size_t kDownloadTotal = 1177;
    static constexpr std::size_t kKillUser = 1184;
    static constexpr std::size_t kVipUser = 1193;
    static constexpr std::size_t kComment = 1205;
    static constexpr std::size_t kCommentCapacity = 45;
    static constexpr std::size_t kUploadWeek = 1251;
    static constexpr std::size_t kDownloadWeek = 1255;
    static constexpr std::size_t kTopUploadCps = 1260;
    static constexpr std::size_t kTopDownloadCps = 1262;
    static constexpr std::size_t kByteCredit = 1264;
    static constexpr std::size_t kFileCredit = 1268;
    static constexpr std::size_t kUploadMonth = 1272;
    static constexpr std::size_t kDownloadMonth = 1276;
    static constexpr std::size_t kChatFlag = 1285;
    static constexpr std::size_t kSerialPort = 1306;
    static constexpr std::size_t kBaudRate = 1307;
    static constexpr std::size_t kLockRate = 1311;
    static constexpr std::size_t kTimeField = 1317;
    static constexpr std::size_t kAnsiFlag = 1319;
    static constexpr std::size_t kRequestedTopic = 1322;
    static constexpr std::size_t kRequestedTopicCapacity = 60;
    static constexpr std::size_t kLocalCall = 1383;

    ShortString<30> user_name() const { return text<30>(kUserName); }
    ShortString<62> second_user_name() const { return text<62>(kSecondUserName); }
    ShortString<8> last_time() const { return text<8>(kLastTime); }
    ShortString<8> last_date() const { return text<8>(kLastDate); }
    ShortString<8> first_date() const { return text<8>(kFirstDate); }
    ShortString<8> birth_date() const { return text<8>(kBirthDate); }
    std::uint16_t posted_count() const { return u16(kPostedCount); }
    std::uint16_t received_count() const { return u16(kReceivedCount); }
    std::uint16_t access_level() const { return u16(kAccessLevel); }
    void set_access_level(std::uint16_t v) { set_u16(kAccessLevel, v); }
    std::uint16_t number_of_calls() const { return u16(kNumberOfCalls); }
    std::uint16_t upload_count() const { return u16(kUploadCount); }
    std::uint16_t download_count() const { return u16(kDownloadCount); }
    std::uint16_t lines_per_screen() const { return u16(kLinesPerScreen); }
    std::int32_t upload_total() const { return i32(kUploadTotal); }
    std::int32_t download_total() const { return i32(kDownloadTotal); }
    bool kill_user() const { return flag(kKillUser); }
    void set_kill_user(bool v) { set_flag(kKillUser, v); }
    bool vip_user() const { return flag(kVipUser); }
    void set_vip_user(bool v) { set_flag(kVipUser, v); }
    ShortString<45> comment() const { return text<45>(kComment); }
    std::int32_t upload_week() const { return i32(kUploadWeek); }
    std::int32_t download_week() const { return i32(kDownloadWeek); }
    std::uint16_t top_upload_cps() const { return u16(kTopUploadCps); }
    std::uint16_t top_download_cps() const { return u16(kTopDownloadCps); }
    std::int32_t byte_credit() const { return i32(kByteCredit); }
    std::int16_t file_credit() const { return i16(kFileCredit); }
    std::int32_t upload_month() const { return i32(kUploadMonth); }
    std::int32_t download_month() const { return i32(kDownloadMonth); }
    bool chat_flag() const { return flag(kChatFlag); }
    std::uint8_t serial_port() const { return byte_at(kSerialPort); }
    std::int32_t baud_rate() const { return i32(kBaudRate); }
    std::int32_t lock_rate() const { return i32(kLockRate); }
    // The time limit as read; the time left after write-back.
    std::int16_t time_field() const { return i16(kTimeField); }
    void set_time_field(std::int16_t v) { set_i16(kTimeField, v); }
    bool ansi_flag() const { return flag(kAnsiFlag); }
    ShortString<60> requested_topic() const { return text<60>(kRequestedTopic); }
    bool local_call() const { return flag(kLocalCall); }
};

// The node, as the BBS configured it; never written.
struct NodeConfigRecord : NodeRecord<kNodeConfigRecordSize> {
    static constexpr std::size_t kSysopName = 532;
    static constexpr std::size_t kSysopNameCapacity = 255;
    static constexpr std::size_t kDisplayPathPrefix = 1798;
    static constexpr std::size_t kDisplayPathPrefixCapacity = 121;  // up to 1919
    static constexpr std::size_t kColourCapacity = 10;
    static constexpr std::array<std::size_t, 4> kConfiguredColours = {1920, 1931, 1942, 1953};
    static constexpr std::size_t kSysopChatColour = 3662;
    static constexpr std::size_t kCallerChatColour = 3673;
    static constexpr std::size_t kPortIrq = 5053;
    static constexpr std::size_t kPortBase = 5054;

    String sysop_name() const { return text<255>(kSysopName); }
    ShortString<121> display_path_prefix() const { return text<121>(kDisplayPathPrefix); }
    // n is 1 to 4.
    ShortString<10> configured_colour(int n) const {
        return text<10>(kConfiguredColours[static_cast<std::size_t>(n - 1)]);
    }
    void set_configured_colour(int n, std::string_view v) {
        set_text(kConfiguredColours[static_cast<std::size_t>(n - 1)], kColourCapacity, v);
    }
    ShortString<10> sysop_chat_colour() const { return text<10>(kSysopChatColour); }
    void set_sysop_chat_colour(std::string_view v) {
        set_text(kSysopChatColour, kColourCapacity, v);
    }
    ShortString<10> caller_chat_colour() const { return text<10>(kCallerChatColour); }
    void set_caller_chat_colour(std::string_view v) {
        set_text(kCallerChatColour, kColourCapacity, v);
    }
    std::uint8_t port_irq() const { return byte_at(kPortIrq); }
    std::uint16_t port_base() const { return u16(kPortBase); }
};

// Every field the door uses, in record order.
std::span<const FieldInfo> door_data_fields();
std::span<const FieldInfo> node_config_fields();

// The one in-memory copy of each record for the door run. The configuration
// record holds the default colours when its file was not loaded.
DoorDataRecord& door_data_record();
NodeConfigRecord& node_config_record();
// Both records back to all zero bytes.
void reset_node_records();

}  // namespace kvl
