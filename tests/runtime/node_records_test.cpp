/*
 * Checks two fixed-size records byte by byte: where the fields lie, how numbers, flags and
 * length-prefixed texts are read, and that a write leaves its neighbours alone. The layout tests
 * turn a field table into a set of offsets and compare it with the bytes outside the reserved
 * ranges. The others set raw bytes and read them through the accessors, or the other way round, on
 * local records; the last test alone works on the program's shared pair.
 */
#include "runtime/node_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace kvl {
namespace {

// Bytes each field table claims, a text field taking its whole capacity.
template <typename Record>
std::set<std::size_t> claimed_bytes(std::span<const FieldInfo> fields) {
    std::set<std::size_t> used;
    for (const FieldInfo& f : fields) {
        std::size_t size = 0;
        switch (f.type) {
            case FieldType::Text:
                // A text is one length byte followed by its characters, so a capacity of 30 claims
                // 31 bytes.
                size = f.capacity + 1;
                break;
            case FieldType::Flag:
            case FieldType::Byte:
                size = 1;
                break;
            case FieldType::U16:
            case FieldType::I16:
                size = 2;
                break;
            case FieldType::I32:
                size = 4;
                break;
        }
        for (std::size_t i = 0; i < size; ++i) {
            // insert reports false for an offset that an earlier field has claimed, which is how
            // overlaps come to light.
            EXPECT_TRUE(used.insert(f.offset + i).second)
                << f.name << " overlaps at " << f.offset + i;
            EXPECT_LT(f.offset + i, Record::kSize) << f.name;
        }
    }
    return used;
}

std::set<std::size_t> complement(std::size_t size,
                                 const std::vector<std::pair<std::size_t, std::size_t>>& reserved) {
    // Both ends of a range are reserved: {1145, 1146} takes out two bytes and {1259, 1259} one.
    std::set<std::size_t> used;
    for (std::size_t i = 0; i < size; ++i) used.insert(i);
    for (auto [first, last] : reserved)
        for (std::size_t i = first; i <= last; ++i) used.erase(i);
    return used;
}

TEST(NodeRecordsLayout, DoorDataFieldsCoverExactlyTheUnreservedBytes) {
    // The BBS's reserved ranges; the second user name's field runs up to 93.
    std::set<std::size_t> expected = complement(kDoorDataRecordSize, {{130, 1138},
                                                                      {1145, 1146},
                                                                      {1153, 1156},
                                                                      {1159, 1172},
                                                                      {1181, 1183},
                                                                      {1185, 1192},
                                                                      {1194, 1204},
                                                                      {1259, 1259},
                                                                      {1270, 1271},
                                                                      {1280, 1284},
                                                                      {1286, 1305},
                                                                      {1315, 1316},
                                                                      {1320, 1321},
                                                                      {1384, 1703}});
    // Comparing for equality catches a reserved byte claimed by a field as well as an ordinary
    // byte that no field claims.
    EXPECT_EQ(claimed_bytes<DoorDataRecord>(door_data_fields()), expected);
}

TEST(NodeRecordsLayout, NodeConfigFieldsCoverExactlyTheUnreservedBytes) {
    // The two open-ended strings run up to the next field.
    std::set<std::size_t> expected = complement(
        kNodeConfigRecordSize, {{0, 531}, {788, 1797}, {1964, 3661}, {3684, 5052}, {5056, 15210}});
    EXPECT_EQ(claimed_bytes<NodeConfigRecord>(node_config_fields()), expected);
}

TEST(NodeRecordsNumbers, LittleEndianAtTheirOffsets) {
    DoorDataRecord r;
    r.bytes[1317] = 0xFE;
    r.bytes[1318] = 0xFF;
    // FE FF read low byte first is 0xFFFE, which as a signed word is -2.
    EXPECT_EQ(r.time_field(), -2);
    r.bytes[1143] = 0x34;
    r.bytes[1144] = 0x12;
    EXPECT_EQ(r.access_level(), 0x1234);
    r.bytes[1268] = 0x00;
    r.bytes[1269] = 0x80;
    EXPECT_EQ(r.file_credit(), -32768);
    const std::uint8_t total[] = {0x78, 0x56, 0x34, 0x92};
    std::copy(std::begin(total), std::end(total), r.bytes.begin() + 1173);
    // The top byte 0x92 has its sign bit set, so the total comes out negative.
    EXPECT_EQ(r.upload_total(), static_cast<std::int32_t>(0x92345678u));
    r.bytes[1306] = 8;
    EXPECT_EQ(r.serial_port(), 8);

    NodeConfigRecord c;
    c.bytes[5054] = 0xF8;
    c.bytes[5055] = 0x02;
    c.bytes[5053] = 4;
    EXPECT_EQ(c.port_base(), 0x2F8);
    EXPECT_EQ(c.port_irq(), 4);
}

TEST(NodeRecordsNumbers, WritesTouchOnlyTheirBytes) {
    DoorDataRecord r;
    // A filler other than 0 makes a stray write of zero show up too.
    r.bytes.fill(0xA5);
    r.set_time_field(-7);
    r.set_access_level(300);
    r.set_i32(DoorDataRecord::kByteCredit, -1);
    for (std::size_t i = 0; i < r.bytes.size(); ++i) {
        // The skipped offsets are the time, the access level and the four bytes of the byte
        // credit.
        if (i == 1317 || i == 1318 || i == 1143 || i == 1144 || (i >= 1264 && i < 1268)) continue;
        ASSERT_EQ(r.bytes[i], 0xA5) << "offset " << i;
    }
    // -7 is 0xFFF9, stored low byte first.
    EXPECT_EQ(r.bytes[1317], 0xF9);
    EXPECT_EQ(r.bytes[1318], 0xFF);
    EXPECT_EQ(r.time_field(), -7);
    EXPECT_EQ(r.access_level(), 300);
    EXPECT_EQ(r.byte_credit(), -1);
}

TEST(NodeRecordsFlags, AnyNonZeroIsTrueAndChangesAreWrittenAsZeroOrOne) {
    DoorDataRecord r;
    r.bytes[DoorDataRecord::kVipUser] = 2;
    r.bytes[DoorDataRecord::kKillUser] = 0xFF;
    EXPECT_TRUE(r.vip_user());
    EXPECT_TRUE(r.kill_user());
    // 2 counts as true, so the first change stores 0 and the second 1; the 2 does not come back.
    r.set_vip_user(!r.vip_user());
    r.set_vip_user(!r.vip_user());
    EXPECT_EQ(r.bytes[DoorDataRecord::kVipUser], 1);
    r.set_kill_user(false);
    EXPECT_EQ(r.bytes[DoorDataRecord::kKillUser], 0);
}

TEST(NodeRecordsText, LengthAboveCapacityIsCutToTheField) {
    DoorDataRecord r;
    // Neighbouring offsets get different letters, so a view that starts one byte off would not
    // match.
    for (std::size_t i = 0; i < r.bytes.size(); ++i)
        r.bytes[i] = static_cast<std::uint8_t>('a' + i % 26);
    // Length bytes beyond each capacity.
    r.bytes[DoorDataRecord::kUserName] = 255;
    r.bytes[DoorDataRecord::kSecondUserName] = 200;
    r.bytes[DoorDataRecord::kLastTime] = 9;
    r.bytes[DoorDataRecord::kBirthDate] = 8;
    r.bytes[DoorDataRecord::kComment] = 46;
    r.bytes[DoorDataRecord::kRequestedTopic] = 61;
    EXPECT_EQ(r.user_name().size(), 30u);
    EXPECT_EQ(r.user_name().view(),
              std::string_view(reinterpret_cast<const char*>(&r.bytes[1]), 30));
    EXPECT_EQ(r.second_user_name().size(), 62u);
    EXPECT_EQ(r.last_time().size(), 8u);
    EXPECT_EQ(r.birth_date().size(), 8u);
    EXPECT_EQ(r.comment().size(), 45u);
    EXPECT_EQ(r.requested_topic().size(), 60u);
    EXPECT_EQ(r.requested_topic().view(),
              std::string_view(reinterpret_cast<const char*>(&r.bytes[1323]), 60));

    NodeConfigRecord c;
    // The array of offsets counts from 0 and configured_colour from 1, so entry 3 is colour 4.
    c.bytes[NodeConfigRecord::kConfiguredColours[3]] = 200;
    c.bytes[NodeConfigRecord::kCallerChatColour] = 11;
    c.bytes[NodeConfigRecord::kDisplayPathPrefix] = 255;
    EXPECT_EQ(c.configured_colour(4).size(), 10u);
    EXPECT_EQ(c.caller_chat_colour().size(), 10u);
    EXPECT_EQ(c.display_path_prefix().size(), 121u);
}

TEST(NodeRecordsText, SetTextCutsAtCapacityAndKeepsTheRestOfTheField) {
    NodeConfigRecord c;
    c.bytes.fill(0x5A);
    c.set_configured_colour(2, "\x1b[0;1;34m");
    EXPECT_EQ(c.configured_colour(2).view(), "\x1b[0;1;34m");
    // Ten characters fit and nine are given: the length is in 1931, the text in 1932 to 1940, and
    // 1941 keeps its filler.
    EXPECT_EQ(c.bytes[1931], 9);
    EXPECT_EQ(c.bytes[1931 + 10], 0x5A);  // the unused last character
    c.set_sysop_chat_colour("0123456789ABC");
    // Thirteen characters are cut to ten, so the text stops at 3672, just short of the next field.
    EXPECT_EQ(c.sysop_chat_colour().view(), "0123456789");
    EXPECT_EQ(c.bytes[3673], 0x5A);  // the caller chat colour's length byte
}

TEST(NodeRecordsStore, ResetClearsBothRecords) {
    door_data_record().set_time_field(12);
    node_config_record().set_configured_colour(1, "x");
    // The records are global and outlast a test, so what was written before must be gone after the
    // reset, text lengths included.
    reset_node_records();
    EXPECT_EQ(door_data_record().time_field(), 0);
    EXPECT_TRUE(node_config_record().configured_colour(1).empty());
}

}  // namespace
}  // namespace kvl
