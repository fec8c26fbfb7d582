/*
 * Describes the fields of the two node records in tables and holds the program's shared copy of
 * each record. A table row ties a key and a label to an offset, a storage type and, for text, a
 * capacity; offsets and capacities come from the record types' own constants, so a reader of the
 * tables and the typed accessors find the same bytes. The field functions give read-only views,
 * while the record functions give references through which callers change the shared bytes.
 */
#include "runtime/node_records.h"

namespace kvl {

namespace {

using D = DoorDataRecord;
using C = NodeConfigRecord;

// The type sets how many bytes a field covers and must agree with the accessor in the record type,
// as nothing checks the two against each other. An I32 at 1307 covers 1307 to 1310, and the next
// field starts at 1311. A text capacity leaves out the length byte: the user name, at 0 with
// capacity 30, fills bytes 0 to 30, and the second name starts at 31.
constexpr FieldInfo kDoorDataFields[] = {
    {"user-name", D::kUserName, FieldType::Text, D::kUserNameCapacity, "User name"},
    {"second-user-name", D::kSecondUserName, FieldType::Text, D::kSecondUserNameCapacity,
     "Second user name"},
    {"last-time", D::kLastTime, FieldType::Text, D::kDateTextCapacity, "Last time"},
    {"last-date", D::kLastDate, FieldType::Text, D::kDateTextCapacity, "Last date"},
    {"first-date", D::kFirstDate, FieldType::Text, D::kDateTextCapacity, "First date"},
    {"birth-date", D::kBirthDate, FieldType::Text, D::kDateTextCapacity, "Birth date"},
    {"posted", D::kPostedCount, FieldType::U16, 0, "Messages posted"},
    {"received", D::kReceivedCount, FieldType::U16, 0, "Messages received"},
    {"access-level", D::kAccessLevel, FieldType::U16, 0, "Access level"},
    {"calls", D::kNumberOfCalls, FieldType::U16, 0, "Number of calls"},
    {"uploads", D::kUploadCount, FieldType::U16, 0, "Uploads"},
    {"downloads", D::kDownloadCount, FieldType::U16, 0, "Downloads"},
    {"screen-lines", D::kLinesPerScreen, FieldType::U16, 0, "Lines per screen"},
    {"upload-bytes", D::kUploadTotal, FieldType::I32, 0, "Upload total (bytes)"},
    {"download-bytes", D::kDownloadTotal, FieldType::I32, 0, "Download total (bytes)"},
    {"kill-user", D::kKillUser, FieldType::Flag, 0, "Kill user"},
    {"vip", D::kVipUser, FieldType::Flag, 0, "VIP user"},
    {"comment", D::kComment, FieldType::Text, D::kCommentCapacity, "Comment"},
    {"upload-week", D::kUploadWeek, FieldType::I32, 0, "Upload this week"},
    {"download-week", D::kDownloadWeek, FieldType::I32, 0, "Download this week"},
    {"top-upload-cps", D::kTopUploadCps, FieldType::U16, 0, "Top upload CPS"},
    {"top-download-cps", D::kTopDownloadCps, FieldType::U16, 0, "Top download CPS"},
    {"byte-credit", D::kByteCredit, FieldType::I32, 0, "Byte credit"},
    {"file-credit", D::kFileCredit, FieldType::I16, 0, "File credit"},
    {"upload-month", D::kUploadMonth, FieldType::I32, 0, "Upload this month"},
    {"download-month", D::kDownloadMonth, FieldType::I32, 0, "Download this month"},
    {"chat", D::kChatFlag, FieldType::Flag, 0, "Chat"},
    {"port", D::kSerialPort, FieldType::Byte, 0, "Serial port (1-8 = COM1-COM8)"},
    {"baud", D::kBaudRate, FieldType::I32, 0, "Baud rate"},
    {"lock-rate", D::kLockRate, FieldType::I32, 0, "Lock rate"},
    {"time", D::kTimeField, FieldType::I16, 0, "Time limit / time left (minutes)"},
    {"ansi", D::kAnsiFlag, FieldType::Flag, 0, "Caller uses ANSI"},
    {"topic", D::kRequestedTopic, FieldType::Text, D::kRequestedTopicCapacity, "Requested topic"},
    {"local", D::kLocalCall, FieldType::Flag, 0, "Local call"},
};

// Keys colour1 to colour4 use indexes 0 to 3, matching configured_colour, which takes 1 to 4 and
// subtracts one. Each colour fills 11 bytes, a length and ten characters, hence the step from 1920
// to 1931.
constexpr FieldInfo kNodeConfigFields[] = {
    {"sysop-name", C::kSysopName, FieldType::Text, C::kSysopNameCapacity, "Sysop name"},
    {"display-path", C::kDisplayPathPrefix, FieldType::Text, C::kDisplayPathPrefixCapacity,
     "Display-file path prefix"},
    {"colour1", C::kConfiguredColours[0], FieldType::Text, C::kColourCapacity,
     "Configured colour 1"},
    {"colour2", C::kConfiguredColours[1], FieldType::Text, C::kColourCapacity,
     "Configured colour 2"},
    {"colour3", C::kConfiguredColours[2], FieldType::Text, C::kColourCapacity,
     "Configured colour 3"},
    {"colour4", C::kConfiguredColours[3], FieldType::Text, C::kColourCapacity,
     "Configured colour 4"},
    {"sysop-chat-colour", C::kSysopChatColour, FieldType::Text, C::kColourCapacity,
     "Sysop chat colour"},
    {"caller-chat-colour", C::kCallerChatColour, FieldType::Text, C::kColourCapacity,
     "Caller chat colour"},
    {"irq", C::kPortIrq, FieldType::Byte, 0, "Port IRQ (0 = standard)"},
    {"base", C::kPortBase, FieldType::U16, 0, "Port I/O base (0 = standard)"},
};

// Both start as all zero bytes, which read as empty texts, false flags and zero numbers.
DoorDataRecord g_door_data;
NodeConfigRecord g_node_config;

}  // namespace

std::span<const FieldInfo> door_data_fields() {
    // The span takes its length from the array, so a new row needs no count changed, and the table
    // lasts for the whole run.
    return kDoorDataFields;
}
std::span<const FieldInfo> node_config_fields() {
    return kNodeConfigFields;
}

DoorDataRecord& door_data_record() {
    return g_door_data;
}
NodeConfigRecord& node_config_record() {
    return g_node_config;
}

void reset_node_records() {
    // The bytes are filled in place, so references and spans taken earlier stay valid but now show
    // zeros. Colours set in the configuration record are wiped too.
    g_door_data.clear();
    g_node_config.clear();
}

}  // namespace kvl
