/*
 * Checks the parts of a Zmodem send that surround the protocol itself: creating the transfer
 * record, walking the files that match a mask, reading the chosen file in blocks, building its
 * information block and reporting progress. Many results come back in two ways, as a return value
 * and in the shared comm_status, because a false answer can mean a plain end or an error. The
 * source file tests set file_name by hand, whereas the queue tests take names from
 * next_file_by_mask. Block counts taken around creation show whether memory was left behind.
 */
#include "transfer/transfer_records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "comm/memory.h"
#include "comm/paths.h"
#include "transfer/zmodem_fixture.h"

namespace kvl::test {
namespace {

using TransferRecords = ZmodemTest;

// The block holds zero bytes between its parts, so the string is built from the stored length and
// not up to a terminator.
std::string info_of(TransferHandle h) {
    return std::string(reinterpret_cast<const char*>(h->data_buffer), h->data_length);
}

// ---- creation -------------------------------------------------------------------------------

TEST_F(TransferRecords, CreateFillsTheValuesAtCreation) {
    const int before = blocks_in_use();
    create("X");
    const ProtocolRecord& p = *h_->protocol;
    EXPECT_EQ(p.block_size, 1024);
    // Waits are in clock ticks, about 18.2 to the second: 1092 are 60 seconds, 364 are 20, and the
    // status interval of 91 is 5.
    EXPECT_EQ(p.handshake_wait, 1092);
    EXPECT_EQ(p.handshake_retries, 10);
    EXPECT_EQ(p.transmit_wait, 1092);
    EXPECT_EQ(p.block_overhead, 20);
    EXPECT_EQ(p.status_interval, 91);
    EXPECT_EQ(p.line_rate, 11520);
    EXPECT_EQ(h_->final_wait, 364);
    EXPECT_EQ(h_->management_option, 5);
    EXPECT_TRUE(h_->crc32_in_use && h_->crc32_negotiated);
    zmodem_destroy(h_);
    EXPECT_EQ(h_, nullptr);
    EXPECT_EQ(blocks_in_use(), before);
}

TEST_F(TransferRecords, TransmitBufferBelow2078IsRefused) {
    port_close(port_);
    for (std::uint16_t size : {2077, 2078}) {
        SCOPED_TRACE(size);
        port_ = open_com1(5000, size);
        const int before = blocks_in_use();
        TransferHandle h = nullptr;
        zmodem_create_default(h, port_);
        if (size == 2077) {
            EXPECT_EQ(comm_status, kTxBufferTooSmall);
            EXPECT_EQ(h, nullptr);
            EXPECT_EQ(blocks_in_use(), before);
        } else {
            EXPECT_EQ(comm_status, kOk);
            zmodem_destroy(h);
        }
        port_close(port_);
    }
    port_ = open_com1();
}

TEST_F(TransferRecords, EachFailedAllocationLeavesNothingAllocated) {
    const int before = blocks_in_use();
    // Lets 0, 1, 2 and 3 allocations succeed before one fails, so each of the first four in a
    // create is once the failing one, and what was obtained before it has to be given back.
    for (int successes = 0; successes < 4; ++successes) {
        SCOPED_TRACE(successes);
        fail_allocations_after(successes);
        TransferHandle h = nullptr;
        zmodem_create_default(h, port_);
        fail_allocations_after(-1);
        EXPECT_EQ(comm_status, kNoMemory);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(blocks_in_use(), before);
    }
}

// ---- the file queue ---------------------------------------------------------------------------

TEST_F(TransferRecords, MaskWithoutWildcardsYieldsItsOneFile) {
    const std::string path = put_file("ONE.TXT", "1");
    create(path);
    SourceName name;
    EXPECT_TRUE(next_file_by_mask(h_, name));
    EXPECT_EQ(name.view(), path);
    // The end of the queue gives false with kOk and an empty name. A failed search gives false as
    // well, so only comm_status tells the two apart.
    EXPECT_FALSE(next_file_by_mask(h_, name));
    EXPECT_EQ(comm_status, kOk);
    EXPECT_TRUE(name.empty());
}

TEST_F(TransferRecords, MaskFailures) {
    struct Case {
        const char* name;
        std::string mask;
        std::uint16_t status;
    };
    put_file("A.TXT", "a");
    const std::vector<Case> cases = {
        {"empty", "", kNoFileMask},
        {"no match", dir_.host("*.ZIP"), kNoFileFound},
        {"no such directory", dir_.host("NONE/*.*"), kMaskPathNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        create(c.mask);
        SourceName name;
        EXPECT_FALSE(next_file_by_mask(h_, name));
        EXPECT_EQ(comm_status, c.status);
        zmodem_destroy(h_);
    }
}

TEST_F(TransferRecords, WildcardYieldsEachFileOnceAndNoDirectories) {
    put_file("A.TXT", "a");
    put_file("B.TXT", "b");
    dir_.mkdir("C.TXT");
    create(dir_.host("*.TXT"));
    std::vector<std::string> names;
    SourceName name;
    while (next_file_by_mask(h_, name))
        names.push_back(std::filesystem::path(name.str()).filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

TEST_F(TransferRecords, LongNamesAreGivenWholeAndNamesNoPathCanOpenPassedOver) {
    const std::string folder(40, 'd');  // the mask stays within its 79 characters
    const std::string fits = folder + "/" + std::string(150, 'f') + ".TXT";
    put_file(fits, "f");
    put_file(folder + "/" + std::string(250, 'g') + ".TXT", "g");  // with the folder, over 255
    put_file(folder + "/h.TXT", "z");
    put_file(folder + "/g\\h.TXT", "no DOS path opens it");
    create(dir_.host(folder + "/*.TXT"));
    std::vector<std::string> names;
    SourceName name;
    while (next_file_by_mask(h_, name)) names.push_back(name.str());
    EXPECT_EQ(names, (std::vector<std::string>{dir_.host(fits), dir_.host(folder + "/h.TXT")}));
    EXPECT_EQ(comm_status, kOk);
}

TEST_F(TransferRecords, AFileOf2GigabytesOrMoreIsPassedOver) {
    // Sizes and positions are signed 32-bit: such a file would be announced
    // with a wrong size and cut off at 2 GB.
    put_file("BIG.BIN", "");
    // Larger than 2147483647, the highest signed 32-bit value; held in such a number, this size
    // would turn negative.
    std::filesystem::resize_file(dir_.host("BIG.BIN"), 3'000'000'000);  // sparse
    put_file("SMALL.BIN", "s");
    create(dir_.host("*.BIN"));
    SourceName name;
    ASSERT_TRUE(next_file_by_mask(h_, name));
    EXPECT_EQ(name.view(), dir_.host("SMALL.BIN"));
    EXPECT_FALSE(next_file_by_mask(h_, name));
    EXPECT_EQ(comm_status, kOk);
}

TEST_F(TransferRecords, DosMaskKeepsItsDirectory) {
    std::string drive = "KVL_DRIVE_F=" + dir_.str();
    char* environment[] = {drive.data(), nullptr};
    pc::dos::init({}, environment);
    put_file("SUB/DOC.TXT", "d");
    create("F:\\SUB\\*.TXT");
    SourceName name;
    ASSERT_TRUE(next_file_by_mask(h_, name));
    EXPECT_EQ(name.view(), "F:\\SUB\\DOC.TXT");
}

// ---- the source file ---------------------------------------------------------------------

class SourceFile : public ZmodemTest {
  public:
    void open(const std::string& content) {
        create(put_file("SRC.BIN", content));
        h_->protocol->file_name = TransferName(dir_.host("SRC.BIN"));
        open_source_file(h_);
        ASSERT_EQ(comm_status, kOk);
        ASSERT_TRUE(h_->protocol->source_open);
    }
    // One read at a position: the bytes and the end-of-file answer.
    std::pair<std::string, bool> read_at(std::uint32_t position, std::uint16_t length = 1024) {
        h_->protocol->file_position = position;
        std::string out(length, '\0');
        // length is passed by reference: the room in the buffer on entry, the number of bytes read
        // on return. The string is then cut to that number.
        bool eof = read_source_block(h_, reinterpret_cast<std::uint8_t*>(out.data()), length);
        out.resize(length);
        return {out, eof};
    }
};

TEST_F(SourceFile, WholeBlockFileIsOneReadWithEndOfFile) {
    const std::string content = random_bytes(1024);
    open(content);
    EXPECT_EQ(h_->protocol->file_size, 1024);
    auto [data, eof] = read_at(0);
    EXPECT_TRUE(eof);
    EXPECT_TRUE(data == content);
}

TEST_F(SourceFile, BufferMultipleEndsWithAnEmptyRead) {
    const std::string content = random_bytes(8192);
    open(content);
    std::string all;
    for (std::uint32_t at = 0; at < 8192; at += 1024) {
        auto [data, eof] = read_at(at);
        // The file fills the 8192-byte buffer exactly, and the read that takes its last 1024 bytes
        // does not yet report the end. A reader has to go on until the answer is true and accept
        // an empty block with it.
        EXPECT_FALSE(eof) << at;
        all += data;
    }
    EXPECT_TRUE(all == content);
    auto [data, eof] = read_at(8192);
    EXPECT_TRUE(eof);
    EXPECT_TRUE(data.empty());
}

TEST_F(SourceFile, RepositioningReadsTheRightBytes) {
    const std::string content = random_bytes(30000, 3);
    open(content);
    struct Step {
        std::uint32_t at;
        std::uint16_t length;
    };
    // Forward, back to 0, forward within the buffer, beyond it, across its end.
    for (Step s : std::vector<Step>{{0, 1024},
                                    {1024, 1024},
                                    {9000, 512},
                                    {0, 1024},
                                    {300, 256},
                                    {7900, 1024},
                                    {20000, 1024},
                                    {29500, 1024}}) {
        SCOPED_TRACE(s.at);
        auto [data, eof] = read_at(s.at, s.length);
        // substr stops at the end of the content in the same way: the last step asks for 1024
        // bytes at 29500 and gets 500. It is the one step whose end-of-file answer is true.
        const std::string want = content.substr(s.at, s.length);
        EXPECT_TRUE(data == want);
        EXPECT_EQ(eof, s.at + s.length >= content.size());
    }
}

TEST_F(SourceFile, ForwardWithinTheBufferKeepsTheBufferedBytes) {
    open(random_bytes(30000, 4));
    read_at(0);
    read_at(2048);
    EXPECT_EQ(h_->protocol->buffer_start, 0u);
    read_at(7680);  // runs past the buffer: keeps 512 bytes, reads the rest
    EXPECT_EQ(h_->protocol->buffer_start, 7680u);
    // 7680 + 1024 is 8704, past the old buffer end at 8192. The buffer now starts at the position
    // asked for, and the 512 bytes kept plus 7680 new ones fill it up to 15872.
    EXPECT_EQ(h_->protocol->buffer_end, 7680u + 8192);
}

TEST_F(SourceFile, PositionBeyondTheEndReadsNothing) {
    open(random_bytes(5000));
    // 5000 is the exact end and 6000 lies beyond it. The last is so close to the signed 32-bit
    // limit that adding a block length would overflow it.
    for (std::uint32_t at : {5000u, 6000u, 0x7FFFFFF0u}) {
        SCOPED_TRACE(at);
        auto [data, eof] = read_at(at);
        EXPECT_TRUE(eof);
        EXPECT_TRUE(data.empty());
    }
    // And again from inside a buffer that holds the end.
    read_at(4096);
    // 5824 is past the end of the file at 5000 but would lie inside a full buffer, so the answer
    // has to follow from the data held and not from the buffer's capacity.
    auto [data, eof] = read_at(4800 + 1024);
    EXPECT_TRUE(eof);
    EXPECT_TRUE(data.empty());
}

TEST_F(SourceFile, OpenFailures) {
    create("X");
    h_->protocol->file_name.clear();
    open_source_file(h_);
    EXPECT_EQ(comm_status, kFileNotFound);
    h_->protocol->file_name = TransferName(dir_.host("MISSING.TXT"));
    open_source_file(h_);
    // A name that DOS cannot find gives the DOS error number itself, unlike the empty name above.
    EXPECT_EQ(comm_status, pc::dos::kErrFileNotFound);
    EXPECT_FALSE(h_->protocol->source_open);
    EXPECT_EQ(h_->protocol->file_buffer, nullptr);
}

TEST_F(SourceFile, ReadOnlyFileOpensAndOthersMayStillReadIt) {
    create("X");
    put_file("RO.TXT", "locked");
    dir_.make_read_only("RO.TXT");
    h_->protocol->file_name = TransferName(dir_.host("RO.TXT"));
    open_source_file(h_);
    EXPECT_EQ(comm_status, kOk);
    pc::dos::Handle other;
    EXPECT_EQ(pc::dos::open_file(dir_.host("RO.TXT"), pc::dos::kShareDenyNone, other), 0);
    pc::dos::close_file(other);
    close_source_file(h_);
    EXPECT_EQ(pc::dos::open_file_count(), 0);
}

TEST_F(SourceFile, WholeFileCrc) {
    const std::string content = random_bytes(20000, 6);
    open(content);
    // The result is the CRC without its final inversion, hence the complement. A length of 0 means
    // the whole file; 100 stops early, and 9000 needs more than one buffer of 8192.
    EXPECT_EQ(file_crc32(h_, dir_.host("SRC.BIN"), 0), ~crc32_of(content));
    EXPECT_EQ(file_crc32(h_, dir_.host("SRC.BIN"), 100), ~crc32_of(content.substr(0, 100)));
    EXPECT_EQ(file_crc32(h_, dir_.host("SRC.BIN"), 9000), ~crc32_of(content.substr(0, 9000)));
    file_crc32(h_, dir_.host("NONE.BIN"), 0);
    EXPECT_EQ(comm_status, kReported + pc::dos::kErrFileNotFound);
}

// ---- file information --------------------------------------------------------------------

TEST_F(TransferRecords, FileInformation) {
    struct Case {
        const char* name;
        const char* file_name;
        std::int32_t size;
        std::uint32_t time;
        std::uint16_t options;
        // A zero byte separates the name from the size in decimal; a known time adds a blank,
        // twelve octal digits and a closing zero byte. The literals are split after \0 because \0
        // followed by 1234 would be read as the octal escape \012. The length is passed because of
        // the zero bytes: 10 + 1 + 17 + 1 = 29 in the first case.
        std::string expected;
    };
    const std::uint32_t new_year_1995 = pc::dos::pack_date_time(1995, 1, 1, 0, 0, 0);
    const std::vector<Case> cases = {
        {"example", "C:\\FILES\\README.TXT", 1234, new_year_1995, 0,
         std::string("readme.txt\0"
                     "1234 005701370200\0",
                     29)},
        {"no time stamp", "SUB\\MyFile.Dat", 5, 0, 0,
         std::string("myfile.dat\0"
                     "5",
                     12)},
        {"full path", "C:\\FILES\\README.TXT", 0, 0, kOptFullPath,
         std::string("c:/files/readme.txt\0"
                     "0",
                     21)},
        {"a host name with a colon", "F:\\backup 10:30.txt", 1, 0, 0,
         std::string("backup 10:30.txt\0"
                     "1",
                     18)},
        {"drive relative", "F:README.TXT", 1, 0, 0,
         std::string("readme.txt\0"
                     "1",
                     12)},
    };
    create("X");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name part begins behind the last backslash, so the colon in 10:30 stays in the name.
        // Without a backslash, as in F:README.TXT, it begins behind the drive.
        h_->protocol->file_name = TransferName(c.file_name);
        h_->protocol->file_size = c.size;
        h_->protocol->file_time = c.time;
        h_->protocol->options = c.options;
        h_->protocol->bytes_transferred = 99;
        build_file_information(h_);
        EXPECT_EQ(info_of(h_), c.expected);
        EXPECT_EQ(h_->protocol->bytes_transferred, 0u);
        EXPECT_TRUE(h_->protocol->refresh_due);
    }
}

TEST(TransferTimes, UnixTimeAndOctal) {
    EXPECT_EQ(unix_file_time(pc::dos::pack_date_time(1995, 1, 1, 0, 0, 0)), 788918400u);
    // DOS stores seconds in steps of two, so 2 is the smallest that can be told from 0. The date
    // is converted as it stands, with no time zone applied.
    EXPECT_EQ(unix_file_time(pc::dos::pack_date_time(1980, 1, 1, 0, 0, 2)), 315532802u);
    EXPECT_EQ(octal_12(788918400).view(), "005701370200");
    EXPECT_EQ(octal_12(0).view(), "000000000000");
    EXPECT_EQ(octal_12(0xFFFFFFFF).view(), "037777777777");
}

// ---- status -----------------------------------------------------------------------------------

struct StatusCall {
    bool starting, ending;
    std::uint16_t status;
};
std::vector<StatusCall>& status_calls() {
    // The callback has no argument for a context of the test's own, so the calls are collected in
    // a static list. It lasts across tests and is cleared before use.
    static std::vector<StatusCall> calls;
    return calls;
}
void record_status(TransferHandle, bool starting, bool ending) {
    status_calls().push_back({starting, ending, comm_status});
}

TEST_F(TransferRecords, StatusCallsNestAndHideTheInternalCodes) {
    create("X");
    status_calls().clear();
    set_status_proc(h_, record_status);
    status_begin(h_);
    // A nested begin: only the outermost begin reports starting, and only its matching end reports
    // ending. The third end has no begin left and makes no call, so the total is 2 + 2 + 2 = 6.
    status_begin(h_);
    // The callback sees kOk in place of this code, and the value is back afterwards. kFileSkipped
    // below is passed on unchanged.
    comm_status = kHeaderReceived;
    show_status(h_, false, false);
    EXPECT_EQ(comm_status, kHeaderReceived);
    comm_status = kFileSkipped;
    show_status(h_, false, false);
    status_end(h_);
    status_end(h_);
    status_end(h_);
    ASSERT_EQ(status_calls().size(), 6u);
    EXPECT_TRUE(status_calls()[0].starting);
    EXPECT_FALSE(status_calls()[1].starting);
    EXPECT_EQ(status_calls()[2].status, kOk);
    EXPECT_EQ(status_calls()[3].status, kFileSkipped);
    EXPECT_FALSE(status_calls()[4].ending);
    EXPECT_TRUE(status_calls()[5].ending);
}

TEST_F(TransferRecords, EstimatesAtTheLineRate) {
    create("X");
    h_->protocol->line_rate = 240;
    EXPECT_EQ(estimate_seconds(h_, 0), 0);
    // 98 % of 240 is 235 whole bytes a second, so 2350 bytes take 10 seconds.
    EXPECT_EQ(estimate_seconds(h_, 2350), 10);
    h_->protocol->line_rate = 0;
    EXPECT_EQ(estimate_seconds(h_, 5000), 0);
}

TEST_F(TransferRecords, BytesTransferredDiscountsWhatIsStillQueued) {
    create("X");
    port_enable_hardware_flow(port_, 4000, 500, 0x0A);
    // With clear-to-send held off the port stops sending, so data stays in the transmit buffer
    // while it is measured.
    line1().force_cts(false);
    settle();
    std::string block(4000, 'q');
    std::uint16_t written = 0;
    port_put_block(port_, reinterpret_cast<const std::uint8_t*>(block.data()), 4000, written);
    settle();
    const std::uint16_t queued = port_output_used(port_);
    // At least one whole block has to be queued, or the overhead term below would be 0 and go
    // unchecked.
    ASSERT_GE(queued, 1024);
    h_->protocol->bytes_transferred = 10000;
    h_->protocol->file_size = 12000;
    // If all 4000 bytes were still queued, they would hold 3 whole blocks: 4000 - 3 * 20 = 3940
    // bytes of data, which leaves 6060 as transferred.
    const std::int32_t expect = 10000 - (queued - (queued / 1024) * 20);
    EXPECT_EQ(bytes_transferred(h_), expect);
    EXPECT_EQ(bytes_remaining(h_), 12000 - expect);
    h_->protocol->bytes_transferred = 100;
    // More is queued than the 100 bytes counted, so the difference would be negative and is held
    // at 0.
    EXPECT_EQ(bytes_transferred(h_), 0);
    EXPECT_EQ(bytes_remaining(h_), 12000);
    port_flush_output(port_);
    line1().force_cts(std::nullopt);
    // A receiver may ask for a position beyond any file.
    h_->protocol->bytes_transferred = 0x90000000u;
    EXPECT_EQ(bytes_transferred(h_), INT32_MAX);
    // 12000 less the capped count would be negative, so the remainder is held at 0 as well.
    EXPECT_EQ(bytes_remaining(h_), 0);
}

TEST_F(TransferRecords, DisplayNameIsTheNamePartInUpperCase) {
    create("X");
    h_->protocol->file_name = TransferName("C:\\FILES\\README.TXT");
    EXPECT_EQ(display_file_name(h_).view(), "README.TXT");
    // The name is kept as found, so that it opens the file that was found.
    h_->protocol->file_name = TransferName("C:\\files\\ReadMe.txt");
    EXPECT_EQ(display_file_name(h_).view(), "README.TXT");
    h_->protocol->file_name = TransferName("F:\\backup 10:30.txt");
    EXPECT_EQ(display_file_name(h_).view(), "BACKUP 10:30.TXT");
}

}  // namespace
}  // namespace kvl::test
