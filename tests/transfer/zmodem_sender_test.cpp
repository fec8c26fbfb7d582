/*
 * Runs the sender to its end against a scripted receiver on virtual time, then checks the status,
 * the frames the receiver decoded and the state left behind. A test sets the peer's options or
 * script before it sends; a script that returns true has dealt with the frame itself, and one that
 * returns false leaves it to the peer's normal reply. Tests that replace protocol hooks call
 * create first and then send with an empty mask, which is ignored because the handle exists. The
 * idle hook polls the peer, so both sides advance in one thread.
 */
#include "transfer/zmodem_sender.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "transfer/zmodem_fixture.h"

namespace kvl::test {
namespace {

using namespace kvl::zmodem;

TEST_F(ZmodemTest, FirstBytesAreTheStartStringAndAHexZrqinit) {
    peer_->options().silent = true;
    create(put_file("A.TXT", "x"));
    // Stepping by hand stops early; send would sit through every handshake retry of a silent
    // receiver.
    for (int i = 0; i < 20; ++i) {
        zmodem_step(h_);
        settle(64);
        peer_->poll();
    }
    // The 24 bytes are 3 for the start string, 4 for the header's opening, 14 hex digits and 3 at
    // the end. The literal is split because B is a hex digit and would be read as part of the \x18
    // escape.
    EXPECT_EQ(peer_->wire.substr(0, 24), std::string("rz\r**\x18"
                                                     "B00000000000000\r\x8a\x11"));
}

// One file and the receiver it meets. The receiver announces crc32 and buffer_length in its
// ZRINIT; a length of 0 sets no limit, so the data streams without waits.
struct TransferCase {
    const char* name;
    std::string content;
    bool crc32;
    std::uint16_t buffer_length;
};
// In test messages: which case, not its bytes.
void PrintTo(const TransferCase& c, std::ostream* os) {
    *os << c.name;
}

class ZmodemTransfer : public ZmodemTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(ZmodemTransfer, FileArrivesWhole) {
    const TransferCase& c = GetParam();
    peer_->options().crc32 = c.crc32;
    peer_->options().buffer_length = c.buffer_length;
    const std::string path = put_file("Data.Bin", c.content);
    EXPECT_EQ(send(path), kOk);
    ASSERT_EQ(peer_->files.size(), 1u);
    EXPECT_TRUE(peer_->files[0].complete);
    EXPECT_TRUE(peer_->files[0].data == c.content);
    // The length of 9 is given so that the NUL after the name is compared too. The name goes out
    // in lower case though the file is Data.Bin.
    EXPECT_EQ(peer_->files[0].info.substr(0, 9), std::string("data.bin\0", 9));
    EXPECT_TRUE(peer_->all_crcs_good());
    EXPECT_FALSE(peer_->saw_cancel());
    // Binary headers follow the receiver's CRC choice; hex ones do not change.
    for (const ZFrame& f : peer_->decoder.frames) {
        if (f.kind != ZFrame::header) continue;
        if (f.type == kZrqinit || f.type == kZfin) {
            EXPECT_EQ(f.form, kZhex);
        }
        if (f.type == kZfile || f.type == kZdata || f.type == kZeof) {
            EXPECT_EQ(f.form, c.crc32 ? kZbin32 : kZbin);
        }
    }
    for (const ZFrame& f : peer_->subpackets()) EXPECT_EQ(f.crc32, c.crc32);
    EXPECT_EQ(peer_->headers(kZfin).size(), 1u);
    // The closing OO is not a frame, so it is looked for among the bytes the decoder found outside
    // frames.
    EXPECT_NE(peer_->decoder.plain.find("OO"), std::string::npos);
    EXPECT_EQ(events_, (std::vector<std::uint8_t>{kEventOffering, kEventTaken}));
    EXPECT_EQ(pc::dos::open_file_count(), 0);
    EXPECT_EQ(dir_.read("Data.Bin"), c.content);
}

// Four runs of 256 make 1024 bytes, exactly one full block that holds each value four times.
std::string all_byte_values() {
    std::string s;
    for (int r = 0; r < 4; ++r)
        for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    return s;
}

// Odd entries are the same pair with the high bit set: 0x40 becomes 0xC0 and 0x0D becomes 0x8D.
// The 700 pairs are 1400 bytes, which spill into a second block, and since 1024 is even no pair is
// split between blocks.
std::string at_cr_pairs() {
    std::string s;
    for (int i = 0; i < 700; ++i) s += i % 2 ? "\xc0\x8d" : "@\r";
    return s;
}

// The sizes sit on the edges of the block and of the file buffer: nothing, one byte, exactly 1024
// and exactly 8192. The others end in a part block, such as 30000, which is 29 blocks and 304
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Files, ZmodemTransfer,
    ::testing::Values(TransferCase{"Empty", "", true, 0}, TransferCase{"OneByte", "x", true, 0},
                      TransferCase{"OneBlock", random_bytes(1024), true, 0},
                      TransferCase{"FileBuffer", random_bytes(8192), true, 0},
                      TransferCase{"AllByteValues", all_byte_values(), true, 0},
                      TransferCase{"AtCrPairs", at_cr_pairs(), true, 0},
                      TransferCase{"Random", random_bytes(30000, 7), true, 0},
                      TransferCase{"Crc16", random_bytes(5000, 3), false, 0},
                      TransferCase{"Window2048", random_bytes(9000, 4), true, 2048},
                      TransferCase{"Window2048Crc16", random_bytes(5000, 5), false, 2048}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZmodemTest, AnEmptyFileIsOneEmptyZcrceSubpacket) {
    send(put_file("E.TXT", ""));
    auto subs = peer_->subpackets();
    ASSERT_EQ(subs.size(), 2u);  // the file information, then the data
    // A ZDATA header has to be followed by a subpacket, so an empty file still needs one to end
    // the frame.
    EXPECT_EQ(subs[1].form, kZcrce);
    EXPECT_TRUE(subs[1].payload.empty());
}

TEST_F(ZmodemTest, FileBufferMultipleEndsInAnEmptyZcrce) {
    send(put_file("E.BIN", random_bytes(16384)));
    auto subs = peer_->subpackets();
    // 16384 bytes are two file buffers of 8192, or 16 blocks. The last block is full and does not
    // show that the file has ended, so an empty subpacket closes the frame: 1 + 16 + 1 = 18.
    ASSERT_EQ(subs.size(), 1u + 16 + 1);
    for (std::size_t i = 1; i <= 16; ++i) EXPECT_EQ(subs[i].form, kZcrcg);
    EXPECT_EQ(subs.back().form, kZcrce);
    EXPECT_TRUE(subs.back().payload.empty());
}

TEST_F(ZmodemTest, ReceiverBufferOf2048GetsZcrcwEverySecondBlock) {
    peer_->options().buffer_length = 2048;
    send(put_file("W.BIN", random_bytes(5000)));
    // Frames become one letter each, so that their order can be compared as a string: k is ZCRCW,
    // i is ZCRCG, h is ZCRCE and D marks a ZDATA header. The 5000 bytes are four blocks of 1024
    // and a last one of 904, giving ik, ik and h.
    std::string ends;
    for (const ZFrame& f : peer_->decoder.frames) {
        if (f.kind == ZFrame::subpacket) ends += static_cast<char>(f.form);
        if (f.kind == ZFrame::header && f.type == kZdata) ends += 'D';
    }
    // The file information, then windows of two blocks, each opened by ZDATA.
    EXPECT_EQ(ends, "kDikDikDh");
    for (const ZFrame& f : peer_->subpackets())
        if (f.form == kZcrcw) {
            // The sender stops for a reply after a ZCRCW, and the XON behind it frees a receiver
            // that flow control may be holding.
            EXPECT_TRUE(f.xon_after);
        }
}

TEST_F(ZmodemTest, EscapesOnlyWhatTheRuleSays) {
    send(put_file("B.BIN", all_byte_values() + at_cr_pairs()));
    std::string raw;
    auto subs = peer_->subpackets();
    ASSERT_GE(subs.size(), 2u);
    // The file information at index 0 is left out, as the checks are about file data. The raw
    // field has the bytes as they crossed the line, before the escapes are undone.
    for (std::size_t i = 1; i < subs.size(); ++i) raw += subs[i].raw;
    // 0x98 and the other control characters go out as they are; a CR only
    // after '@' in its low seven bits.
    EXPECT_NE(raw.find('\x98'), std::string::npos);
    EXPECT_NE(raw.find('\x01'), std::string::npos);
    // This CR follows 0x0C, not '@', so it goes out bare.
    EXPECT_NE(raw.find("\x0c\x0d\x0e"), std::string::npos);
    EXPECT_EQ(raw.find("@\r"), std::string::npos);
    // An escaped byte is sent as 0x18 and then the byte with bit 0x40 flipped: CR, 0x0D, becomes
    // 0x4D, which is M.
    EXPECT_NE(raw.find("@\x18M"), std::string::npos);
    // The same rule with the high bit set: 0x8D becomes 0xCD after the 0x18.
    EXPECT_NE(raw.find("\xc0\x18\xcd"), std::string::npos);
    // DLE, XON and XOFF, plain and with the high bit set, must not appear bare, since a link on
    // the way may act on them instead of passing them on.
    for (char c : {'\x10', '\x11', '\x13', '\x90', '\x91', '\x93'}) {
        std::size_t at = raw.find(c);
        EXPECT_TRUE(at == std::string::npos) << int(static_cast<std::uint8_t>(c));
    }
    EXPECT_TRUE(peer_->files[0].data == all_byte_values() + at_cr_pairs());
}

TEST_F(ZmodemTest, FileInformationCarriesNameSizeAndTime) {
    const std::string path = put_file("SUB/MyFile.Dat", std::string(1234, 'z'));
    pc::dos::Handle fh;
    ASSERT_EQ(pc::dos::open_file(path, 2, fh), 0);
    pc::dos::close_file(fh);
    send(path);
    ASSERT_EQ(peer_->files.size(), 1u);
    const std::string& info = peer_->files[0].info;
    // The directory is dropped and the name is in lower case: 10 characters, a NUL, then 5 for the
    // size and its space make 16. The literal is split after \0 because the digits that follow
    // would be taken into the octal escape.
    EXPECT_EQ(info.substr(0, 16), std::string("myfile.dat\0"
                                              "1234 ",
                                              16));
    // Twelve more characters follow the size, and then the closing NUL, 29 bytes in all.
    EXPECT_EQ(info.size(), 16u + 12 + 1);
    EXPECT_EQ(info.back(), '\0');
}

TEST_F(ZmodemTest, SilentReceiverGetsElevenZrqinitsAMinuteApart) {
    peer_->options().silent = true;
    // The whole test spans eleven waits of a minute, so the step is large to get through them in
    // few polls.
    peer_->options().step_us = 200000;
    EXPECT_EQ(send(put_file("A.TXT", "x")), kHandshakeFailed);
    auto q = peer_->headers(kZrqinit);
    // The first request and ten retries. Each unanswered one counts as an error, the last
    // included, which is why total_errors is 11 as well.
    ASSERT_EQ(q.size(), 11u);
    for (std::size_t i = 1; i < q.size(); ++i) {
        const double apart = (q[i].at_us - q[i - 1].at_us) / 1e6;
        EXPECT_NEAR(apart, 60.0, 0.5);
    }
    EXPECT_FALSE(peer_->saw_cancel());
    EXPECT_EQ(h_->protocol->total_errors, 11);
}

TEST_F(ZmodemTest, ZrinitWithoutCrc32UsesCrc16) {
    peer_->options().crc32 = false;
    send(put_file("A.TXT", random_bytes(3000)));
    ASSERT_FALSE(peer_->headers(kZfile).empty());
    EXPECT_EQ(peer_->headers(kZfile)[0].form, kZbin);
    // ZRQINIT goes out before the receiver has said what it can do, so it is hex whatever CRC is
    // chosen later.
    EXPECT_EQ(peer_->headers(kZrqinit)[0].form, kZhex);
    EXPECT_TRUE(peer_->all_crcs_good());
}

TEST_F(ZmodemTest, ChallengeIsEchoedInAHexZack) {
    bool challenged = false;
    // The first ZRQINIT gets a challenge in place of a ZRINIT. The receiver goes on to ZRINIT when
    // the same 32-bit number comes back, so a wrong echo would fail the send.
    peer_->script = [&](ZmodemPeer& p, const ZFrame& f) {
        if (f.kind == ZFrame::header && f.type == kZrqinit && !challenged) {
            challenged = true;
            p.send_hex(kZchallenge, 0x12345678);
            return true;
        }
        if (f.kind == ZFrame::header && f.type == kZack && f.value() == 0x12345678) {
            p.send_hex(kZrinit, zrinit_value(0, true));
            return true;
        }
        return false;
    };
    EXPECT_EQ(send(put_file("A.TXT", "hello")), kOk);
    auto acks = peer_->headers(kZack);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].form, kZhex);
    EXPECT_FALSE(acks[0].xon_after);
    EXPECT_EQ(peer_->files.at(0).data, "hello");
}

TEST_F(ZmodemTest, FiveCanBytesCancelWithoutACancelSequenceBack) {
    peer_->script = [](ZmodemPeer& p, const ZFrame& f) {
        if (f.kind == ZFrame::header && f.type == kZrqinit) {
            p.send("\x18\x18\x18\x18\x18");
            return true;
        }
        return false;
    };
    EXPECT_EQ(send(put_file("A.TXT", "x")), kTransferCancelled);
    // The other side has already given up, so cancelling it in return would be pointless.
    EXPECT_FALSE(peer_->saw_cancel());
    EXPECT_FALSE(port_->plain_codes);
}

TEST_F(ZmodemTest, FourCanBytesDoNotCancel) {
    bool sent = false;
    peer_->script = [&](ZmodemPeer& p, const ZFrame& f) {
        if (f.kind == ZFrame::header && f.type == kZrqinit && !sent) {
            sent = true;
            // The header opens with two asterisks, which break the run of CANs. Its own 0x18
            // therefore does not make up the fifth, and the header must still be read as a ZRINIT.
            p.send(std::string("\x18\x18\x18\x18") + hex_header(kZrinit, zrinit_value(0, true)));
            return true;
        }
        return false;
    };
    EXPECT_EQ(send(put_file("A.TXT", "x")), kOk);
}

TEST_F(ZmodemTest, ZcrcIsAnsweredWithTheFileCrcRegister) {
    const std::string content = random_bytes(20000, 9);
    bool asked = false;
    peer_->script = [&](ZmodemPeer& p, const ZFrame& f) {
        // The first subpacket is the file information. Returning true keeps the peer from handling
        // it, so the script has to register the file with begin_file itself, or the data would
        // have nowhere to go.
        if (f.kind == ZFrame::subpacket && !asked) {
            asked = true;
            p.begin_file(f.payload);
            p.send_hex(kZcrc, 100);  // the count is ignored
            return true;
        }
        if (f.kind == ZFrame::header && f.type == kZcrc) {
            // The CRC alone does not start the data; the sender needs a position, and gets 0 here.
            p.send_hex(kZrpos, 0);
            return true;
        }
        return false;
    };
    EXPECT_EQ(send(put_file("C.BIN", content)), kOk);
    auto crc = peer_->headers(kZcrc);
    ASSERT_EQ(crc.size(), 1u);
    EXPECT_EQ(crc[0].form, kZhex);
    // The complement undoes the final inversion of an ordinary CRC-32, leaving the bare register.
    // It covers all 20000 bytes, not the 100 that were asked for.
    EXPECT_EQ(crc[0].value(), ~crc32_of(content));
    EXPECT_TRUE(peer_->files.back().data == content);
}

TEST_F(ZmodemTest, UpperCaseHexDigitsFailTheCrcAndCountAsABadHeader) {
    // The length 0x0ABC is chosen to put letters among the digits; with digits alone, changing the
    // case would change nothing and the test would prove nothing.
    std::string upper = hex_header(kZrinit, zrinit_value(0x0ABC, true));
    bool changed = false;
    // The 14 hex digits stand at indexes 4 to 17, after two asterisks, 0x18 and B. Taking 32 from
    // a small letter gives its capital.
    for (std::size_t i = 4; i < 18; ++i)
        if (upper[i] >= 'a' && upper[i] <= 'f') {
            upper[i] = static_cast<char>(upper[i] - 32);
            changed = true;
        }
    ASSERT_TRUE(changed);
    int asked = 0;
    peer_->script = [&](ZmodemPeer& p, const ZFrame& f) {
        if (f.kind == ZFrame::header && f.type == kZrqinit && asked++ == 0) {
            p.send(upper);
            return true;
        }
        return false;
    };
    EXPECT_EQ(send(put_file("A.TXT", "x")), kOk);
    EXPECT_EQ(peer_->headers(kZrqinit).size(), 2u);
    // One from the header receiver, one from the handshake's retry.
    EXPECT_EQ(h_->protocol->total_errors, 2);
}

TEST_F(ZmodemTest, SkippedFileEndsTheBatchWithStatus0) {
    peer_->options().skip = true;
    EXPECT_EQ(send(put_file("A.TXT", random_bytes(5000))), kOk);
    // A skip must bring no data at all, yet the batch still closes with a ZFIN and counts as a
    // success.
    EXPECT_TRUE(peer_->headers(kZdata).empty());
    EXPECT_EQ(peer_->headers(kZfin).size(), 1u);
    EXPECT_EQ(events_, (std::vector<std::uint8_t>{kEventOffering, kEventSkipped}));
    EXPECT_EQ(pc::dos::open_file_count(), 0);
}

TEST_F(ZmodemTest, ResumeAtAnOffsetSendsTheRest) {
    const std::string content = random_bytes(20000, 2);
    // 5000 is not a multiple of the block size, so the sender has to start reading inside a block:
    // 4 x 1024 = 4096 lies before it.
    peer_->options().resume_at = 5000;
    EXPECT_EQ(send(put_file("R.BIN", content)), kOk);
    auto data = peer_->headers(kZdata);
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(data[0].value(), 5000u);
    EXPECT_EQ(start_offset(h_), 5000u);
    // The first 5000 bytes were not sent in this transfer, so the comparison starts behind them.
    EXPECT_TRUE(peer_->files[0].data.substr(5000) == content.substr(5000));
    EXPECT_EQ(dir_.read("R.BIN"), content);
}

// A receiver asking for a position at or past the end of the file, at each
// point where it may ask.
struct PastTheEndCase {
    const char* name;
    std::uint32_t beyond;  // how far past the end the receiver asks
    // Prepares the peer before the send; at is the file size plus beyond. As a plain function
    // pointer it takes lambdas without captures, so the state a case needs lives in the script it
    // installs.
    void (*arrange)(ZmodemPeer& p, std::uint32_t at);
    std::uint16_t status;
};
void PrintTo(const PastTheEndCase& c, std::ostream* os) {
    *os << c.name;
}

class ZmodemPastTheEnd : public ZmodemTest, public ::testing::WithParamInterface<PastTheEndCase> {};

// However it asks, the receiver gets data only from within the file and a
// ZEOF with the file's own length, so a receiver with a longer file of its
// own is never told it has the file.
TEST_P(ZmodemPastTheEnd, IsAnsweredFromTheEndWithTheFilesOwnLength) {
    const PastTheEndCase& c = GetParam();
    constexpr std::uint32_t kSize = 20000;
    const std::string content = random_bytes(kSize, 4);
    peer_->options().step_us = 50000;
    // With beyond at 5000, for example, the receiver asks for position 25000 of a 20000-byte file.
    c.arrange(*peer_, kSize + c.beyond);
    EXPECT_EQ(send(put_file("P.BIN", content)), c.status);
    const std::vector<ZFrame> data = peer_->headers(kZdata);
    const std::vector<ZFrame> eof = peer_->headers(kZeof);
    ASSERT_FALSE(data.empty());
    ASSERT_FALSE(eof.empty());
    // A position past the end is brought back to 20000, so a ZDATA may name the end itself but
    // nothing behind it.
    for (const ZFrame& f : data) EXPECT_LE(f.value(), kSize);
    for (const ZFrame& f : eof) EXPECT_EQ(f.value(), kSize);
    EXPECT_LE(bytes_transferred(h_), std::int32_t{kSize});
    EXPECT_EQ(pc::dos::open_file_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZmodemPastTheEnd,
    ::testing::Values(
        // A receiver holding exactly the file resumes at its end and has it.
        PastTheEndCase{"AtTheEndInReplyToZfile", 0,
                       [](ZmodemPeer& p, std::uint32_t at) { p.options().resume_at = at; }, kOk},
        // Its copy is longer: ZEOF does not reach its length, so it never
        // confirms, and the send fails once ZEOF has gone unanswered.
        PastTheEndCase{"PastTheEndInReplyToZfile", 5000,
                       [](ZmodemPeer& p, std::uint32_t at) { p.options().resume_at = at; },
                       kTimeOut},
        PastTheEndCase{"PastTheEndWhileStreaming", 1000,
                       [](ZmodemPeer& p, std::uint32_t at) {
                           // The asked flag belongs to the script and makes it ask once; asking at
                           // each block would send the file round without end. The files check
                           // passes over frames that come before a file is registered.
                           p.script = [at, asked = false](ZmodemPeer& q, const ZFrame& f) mutable {
                               if (asked || f.kind != ZFrame::subpacket || f.form != kZcrcg ||
                                   q.files.empty())
                                   return false;
                               asked = true;
                               q.send_zrpos(at);
                               return true;
                           };
                       },
                       kTimeOut},
        // Asked again after ZEOF, a receiver that has the whole file confirms it.
        PastTheEndCase{"PastTheEndAfterZeof", 1,
                       [](ZmodemPeer& p, std::uint32_t at) {
                           // Here the file has been sent in full, and the request for 20001 comes
                           // where a confirmation is expected. The sender has to go back to ZDATA
                           // and ZEOF before the peer's normal reply ends it.
                           p.script = [at, asked = false](ZmodemPeer& q, const ZFrame& f) mutable {
                               if (asked || f.kind != ZFrame::header || f.type != kZeof)
                                   return false;
                               asked = true;
                               q.send_zrpos(at);
                               return true;
                           };
                       },
                       kOk}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZmodemTest, WildcardSendsEveryMatchingFileInOneBatch) {
    put_file("ONE.TXT", "first");
    put_file("TWO.TXT", "second");
    put_file("THREE.DAT", "not me");
    EXPECT_EQ(send(dir_.host("*.TXT")), kOk);
    ASSERT_EQ(peer_->files.size(), 2u);
    std::vector<std::string> got{peer_->files[0].data, peer_->files[1].data};
    // The order in which the directory search finds the files is not part of the check, so the
    // contents are sorted first.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second"}));
    // One handshake for two files shows that they went in one session, not in two.
    EXPECT_EQ(peer_->headers(kZrqinit).size(), 1u);
}

TEST_F(ZmodemTest, MaskMatchingNothingStillHandshakesAndFinishes) {
    // The receiver has been started by then, so the session is still closed with a ZFIN; the
    // missing file shows in the status alone.
    EXPECT_EQ(send(dir_.host("*.NONE")), kNoFileFound);
    EXPECT_EQ(peer_->headers(kZrqinit).size(), 1u);
    EXPECT_EQ(peer_->headers(kZfin).size(), 1u);
    EXPECT_TRUE(peer_->headers(kZfile).empty());
}

TEST_F(ZmodemTest, ReadOnlyFileIsStillSent) {
    const std::string path = put_file("RO.TXT", "read me only");
    dir_.make_read_only("RO.TXT");
    EXPECT_EQ(send(path), kOk);
    EXPECT_EQ(peer_->files.at(0).data, "read me only");
}

}  // namespace
}  // namespace kvl::test

namespace kvl::test {
namespace {

using namespace kvl::zmodem;

// Sizes of the data subpackets that follow the first ZDATA header at a position.
std::vector<std::size_t> block_sizes_from(const ZmodemPeer& p, std::uint32_t position,
                                          std::size_t after_frame) {
    std::vector<std::size_t> sizes;
    bool on = false;
    const auto& frames = p.decoder.frames;
    // The search begins after a given frame because the same position can be sent more than once,
    // and an earlier ZDATA for it would give the wrong sizes.
    for (std::size_t i = after_frame; i < frames.size(); ++i) {
        const ZFrame& f = frames[i];
        if (f.kind == ZFrame::header && f.type == kZdata) {
            // Subpackets count from the matching ZDATA up to the next one, whatever its position.
            // Before the match, a ZDATA for another position leaves the flag off.
            if (on) break;
            on = f.value() == position;
        } else if (on && f.kind == ZFrame::subpacket) {
            sizes.push_back(f.payload.size());
        }
    }
    return sizes;
}

TEST_F(ZmodemTest, ZrposHalvesTheBlockSizeAndTheFifthBlockIsFullAgain) {
    const std::string content = random_bytes(40000, 11);
    int blocks = 0;
    std::size_t first_rpos = 0, second_rpos = 0;
    peer_->script = [&](ZmodemPeer& p, const ZFrame& f) {
        // The file information and the first data block pass uncounted, because the peer holds no
        // data yet.
        if (f.kind != ZFrame::subpacket || p.files.empty() || p.files[0].data.empty()) return false;
        ++blocks;
        if (blocks == 2) {
            p.send_zrpos(1024);
            // The frames decoded so far are noted, so that block_sizes_from looks at what follows
            // the request and not at blocks already on their way.
            first_rpos = p.decoder.frames.size();
            return true;
        }
        // Again while the blocks are still reduced.
        if (second_rpos == 0 && first_rpos && p.files[0].data.size() == 1024 &&
            f.payload.size() == 512) {
            p.send_zrpos(1024);
            second_rpos = p.decoder.frames.size();
            return true;
        }
        return false;
    };
    EXPECT_EQ(send(put_file("H.BIN", content)), kOk);
    ASSERT_NE(second_rpos, 0u);
    auto first = block_sizes_from(*peer_, 1024, first_rpos);
    ASSERT_GE(first.size(), 1u);
    EXPECT_EQ(first[0], 512u);
    auto second = block_sizes_from(*peer_, 1024, second_rpos);
    ASSERT_GE(second.size(), 6u);
    // The first request cut 1024 to 512, and the second cuts 512 to 256. After four reduced blocks
    // the size goes straight back to 1024, without a stop at 512.
    EXPECT_EQ(std::vector<std::size_t>(second.begin(), second.begin() + 6),
              (std::vector<std::size_t>{256, 256, 256, 256, 1024, 1024}));
    EXPECT_EQ(h_->protocol->total_errors, 2);
    EXPECT_TRUE(peer_->files[0].data == content);
}

TEST_F(ZmodemTest, SysopAbortSendsTheCancelSequenceAndClosesTheFile) {
    // Counted in polls of the peer, so the abort has to fall after the offer and well before the
    // end of the file.
    abort_after_ = 60;  // the offer is made by about 35 polls, the file sent by about 500
    const std::string content = random_bytes(200000, 12);
    EXPECT_EQ(send(put_file("BIG.BIN", content)), kTransferCancelled);
    EXPECT_TRUE(peer_->saw_cancel());
    // The cancel sequence is 8 CANs and 10 backspaces, 18 bytes, and nothing may follow it on the
    // wire.
    const std::string tail = peer_->wire.substr(peer_->wire.size() - 18);
    EXPECT_EQ(tail, std::string(8, '\x18') + std::string(10, '\x08'));
    EXPECT_EQ(events_, (std::vector<std::uint8_t>{kEventOffering, kEventFailed}));
    EXPECT_EQ(pc::dos::open_file_count(), 0);
    EXPECT_FALSE(port_->plain_codes);
    EXPECT_EQ(dir_.read("BIG.BIN"), content);
}

TEST_F(ZmodemTest, CarrierLossEndsTheBatchAtOnceWhenWatched) {
    const std::string content = random_bytes(200000, 13);
    std::int64_t dropped_at = 0;
    int blocks = 0;
    peer_->script = [&](ZmodemPeer&, const ZFrame& f) {
        // The file information counts as the first subpacket, so the carrier drops at the third
        // data block. The script returns false, so the peer goes on replying and the carrier alone
        // can end the batch.
        if (f.kind == ZFrame::subpacket && ++blocks == 4) {
            line1().set_carrier(false);
            dropped_at = pc::clock::now_us();
        }
        return false;
    };
    create(put_file("BIG.BIN", content));
    h_->protocol->carrier_watch = true;
    EXPECT_EQ(send(""), kCarrierLost);
    ASSERT_NE(dropped_at, 0);
    // Less than a second of virtual time means that none of the long reply waits was sat through.
    EXPECT_LT(pc::clock::now_us() - dropped_at, 1'000'000);
    EXPECT_FALSE(peer_->saw_cancel());
    EXPECT_EQ(events_, (std::vector<std::uint8_t>{kEventOffering, kEventFailed}));
    EXPECT_EQ(pc::dos::open_file_count(), 0);
}

TEST_F(ZmodemTest, FailedOpenCancelsTheBatch) {
    create(dir_.host("GONE.TXT"));
    // An ordinary search would not return a missing file, so this hook hands out its name as if it
    // had been found and the open has to fail. The first_search flag makes it give the name once;
    // a second call ends the batch.
    h_->protocol->next_file = [](TransferHandle h, SourceName& name) {
        if (!h->protocol->first_search) return false;
        h->protocol->first_search = false;
        name = TransferName(current()->dir_.host("GONE.TXT"));
        return true;
    };
    EXPECT_EQ(send(""), kTransferCancelled);
    EXPECT_TRUE(peer_->saw_cancel());
    EXPECT_EQ(events_, (std::vector<std::uint8_t>{kEventOffering, kEventFailed}));
}

TEST_F(ZmodemTest, FailedReadCancelsWithTheReadError) {
    create(put_file("A.BIN", random_bytes(5000)));
    // The hook reports the error through the port and gives a length of 0. An empty block alone
    // could pass for the end of the file, so the sender has to look at the error.
    h_->protocol->read_block = [](TransferHandle h, std::uint8_t*, std::uint16_t& length) {
        length = 0;
        port_report_error(h->protocol->port, pc::dos::kIoReadPastEnd);
        return true;
    };
    // The receiver is cancelled, but the status stays the read error and is not replaced by
    // kTransferCancelled.
    EXPECT_EQ(send(""), pc::dos::kIoReadPastEnd);
    EXPECT_TRUE(peer_->saw_cancel());
    EXPECT_EQ(pc::dos::open_file_count(), 0);
}

// ---- waits, retries and bad input ---------------------------------------------------------

struct WaitCase {
    const char* name;
    // Run before the send, to make the receiver misbehave. The check below runs after it and may
    // be null when the status says enough.
    std::function<void(ZmodemTest&, ZmodemPeer&)> arrange;
    std::uint16_t status;
    std::function<void(const ZmodemPeer&)> check;
};
// In test messages: which case, not its bytes.
void PrintTo(const WaitCase& c, std::ostream* os) {
    *os << c.name;
}

bool is_header(const ZFrame& f, std::uint8_t type) {
    return f.kind == ZFrame::header && f.type == type;
}

class ZmodemWaits : public ZmodemTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(ZmodemWaits, EveryWaitEnds) {
    const WaitCase& c = GetParam();
    // Large enough for many blocks and windows, so a fault in the middle of the data comes well
    // before the end.
    const std::string content = random_bytes(100000, 21);
    peer_->options().step_us = 50000;
    c.arrange(*this, *peer_);
    EXPECT_EQ(send(put_file("W.BIN", content)), c.status);
    if (c.check) c.check(*peer_);
    EXPECT_EQ(pc::dos::open_file_count(), 0);
    EXPECT_FALSE(port_->plain_codes);
    EXPECT_EQ(dir_.read("W.BIN"), content);
}

void ignore_subpackets(ZmodemTest&, ZmodemPeer& p) {
    // Swallows the file information, so the ZFILE before it gets no answer; headers still get the
    // peer's normal replies.
    p.script = [](ZmodemPeer&, const ZFrame& f) { return f.kind == ZFrame::subpacket; };
}

INSTANTIATE_TEST_SUITE_P(
    BadReceivers, ZmodemWaits,
    ::testing::Values(
        WaitCase{"NoReplyToZfile", ignore_subpackets, kTimeOut,
                 [](const ZmodemPeer& p) { EXPECT_EQ(p.headers(kZfile).size(), 11u); }},
        WaitCase{"NoReplyToZeof",
                 [](ZmodemTest&, ZmodemPeer& p) {
                     p.script = [](ZmodemPeer&, const ZFrame& f) { return is_header(f, kZeof); };
                 },
                 kTimeOut,
                 [](const ZmodemPeer& p) {
                     auto eofs = p.headers(kZeof);
                     // The first ZEOF and twenty retries, 20 seconds apart, come to about 7
                     // minutes of virtual time.
                     ASSERT_EQ(eofs.size(), 21u);
                     EXPECT_NEAR((eofs[1].at_us - eofs[0].at_us) / 1e6, 20.0, 0.5);
                 }},
        WaitCase{"BadCrcToZeof",
                 [](ZmodemTest&, ZmodemPeer& p) {
                     p.script = [](ZmodemPeer& q, const ZFrame& f) {
                         if (!is_header(f, kZeof)) return false;
                         std::string h = hex_header(kZrinit, zrinit_value(0, true));
                         // Index 10 is among the 14 hex digits, so the header keeps its shape and
                         // fails on its CRC. The final status then names the bad CRC, not a
                         // timeout.
                         h[10] ^= 1;
                         q.send(h);
                         return true;
                     };
                 },
                 kBadHeaderCrc,
                 [](const ZmodemPeer& p) { EXPECT_EQ(p.headers(kZeof).size(), 21u); }},
        WaitCase{"NoZackAfterZcrcw",
                 [](ZmodemTest&, ZmodemPeer& p) {
                     p.options().buffer_length = 2048;
                     p.script = [](ZmodemPeer&, const ZFrame& f) {
                         // The file information ends in ZCRCW too. Testing for a full 1024-byte
                         // payload leaves that one answered, so the transfer gets as far as the
                         // data.
                         return f.kind == ZFrame::subpacket && f.form == kZcrcw &&
                                f.payload.size() == 1024;
                     };
                 },
                 kTimeOut,
                 [](const ZmodemPeer& p) {
                     // The file information and 21 windows, each waited for.
                     EXPECT_EQ(p.headers(kZdata).size(), 21u);
                 }},
        WaitCase{"NoReplyToZfin",
                 [](ZmodemTest&, ZmodemPeer& p) {
                     // The file is confirmed before ZFIN is sent, so silence at this point does
                     // not spoil the result.
                     p.script = [](ZmodemPeer&, const ZFrame& f) { return is_header(f, kZfin); };
                 },
                 kOk, nullptr},
        WaitCase{"BadCrcOnEveryZrinit",
                 [](ZmodemTest&, ZmodemPeer& p) {
                     p.script = [](ZmodemPeer& q, const ZFrame& f) {
                         if (!is_header(f, kZrqinit)) return false;
                         std::string h = binary_header(kZrinit, zrinit_value(0, true), true);
                         // Only the last byte, part of the CRC, is changed. Each ZRINIT is thus
                         // complete but unusable, and the handshake runs out of tries.
                         h.back() ^= 0x01;
                         q.send(h);
                         return true;
                     };
                 },
                 kHandshakeFailed,
                 [](const ZmodemPeer& p) { EXPECT_EQ(p.headers(kZrqinit).size(), 11u); }},
        WaitCase{"GarbageFlood",
                 [](ZmodemTest& t, ZmodemPeer& p) {
                     p.options().silent = true;
                     p.script = [&t](ZmodemPeer& q, const ZFrame&) {
                         (void)t;
                         // Each frame from the sender brings 300 bytes with no header start among
                         // them. Bytes that lead nowhere must not keep the handshake from giving
                         // up.
                         q.send(std::string(300, 'g'));
                         return false;
                     };
                 },
                 kHandshakeFailed, nullptr},
        WaitCase{"HalfHeaderThenSilence",
                 [](ZmodemTest&, ZmodemPeer& p) {
                     // The header stops after two bytes, so the sender is left in the middle of
                     // reading one. Its wait has to end there too, not just between headers.
                     p.script = [](ZmodemPeer& q, const ZFrame& f) {
                         if (is_header(f, kZrqinit))
                             q.send(
                                 "**\x18"
                                 "C\x01\x02");
                         return true;
                     };
                 },
                 kHandshakeFailed, nullptr},
        WaitCase{"UnknownFrameInHandshakeGetsZnak",
                 [](ZmodemTest&, ZmodemPeer& p) {
                     int n = 0;
                     // The counter lives in the script and lets it act on the first ZRQINIT alone;
                     // the next one gets the normal ZRINIT, and the file goes through.
                     p.script = [n](ZmodemPeer& q, const ZFrame& f) mutable {
                         if (!is_header(f, kZrqinit) || n++ > 0) return false;
                         q.send_hex(kZcommand);
                         return true;
                     };
                 },
                 kOk, [](const ZmodemPeer& p) { EXPECT_GE(p.headers(kZnak).size(), 1u); }},
        WaitCase{"ZabortDuringTheData",
                 [](ZmodemTest&, ZmodemPeer& p) {
                     p.script = [](ZmodemPeer& q, const ZFrame& f) {
                         // The data streams without waiting for replies here, so the sender has to
                         // notice the ZABORT while it is sending.
                         if (f.kind == ZFrame::subpacket && f.form == kZcrcg) q.send_hex(kZabort);
                         return false;
                     };
                 },
                 kTransferCancelled,
                 [](const ZmodemPeer& p) {
                     EXPECT_FALSE(p.saw_cancel());
                     EXPECT_TRUE(p.headers(kZfin).empty());
                 }},
        WaitCase{"ZcanWhileWaitingForZack",
                 [](ZmodemTest&, ZmodemPeer& p) {
                     // With a window of 4096 the ZCRCW comes at the fourth block, and the ZCAN
                     // arrives where a ZACK is awaited.
                     p.options().buffer_length = 4096;
                     p.script = [](ZmodemPeer& q, const ZFrame& f) {
                         if (f.kind != ZFrame::subpacket || f.form != kZcrcw ||
                             f.payload.size() != 1024)
                             return false;
                         q.send_hex(kZcan);
                         return true;
                     };
                 },
                 kTransferCancelled, [](const ZmodemPeer& p) { EXPECT_FALSE(p.saw_cancel()); }},
        WaitCase{"ZcanAfterZeof",
                 [](ZmodemTest&, ZmodemPeer& p) {
                     // All the data has gone out, but the receiver has not confirmed it, so the
                     // file still counts as cancelled.
                     p.script = [](ZmodemPeer& q, const ZFrame& f) {
                         if (!is_header(f, kZeof)) return false;
                         q.send_hex(kZcan);
                         return true;
                     };
                 },
                 kTransferCancelled, nullptr},
        WaitCase{"ZrposBeyondTheEnd",
                 [](ZmodemTest&, ZmodemPeer& p) {
                     p.script = [](ZmodemPeer& q, const ZFrame& f) {
                         if (f.kind == ZFrame::subpacket && f.form == kZcrcw) {
                             q.begin_file(f.payload);
                             // This is 15 below the largest signed 32-bit number, so adding even
                             // one block length to it would overflow. The position has to be
                             // limited before it is used.
                             q.send_hex(kZrpos, 0x7FFFFFF0);
                             return true;
                         }
                         // The script confirms the ZEOF itself, since its length falls far short
                         // of the position the receiver asked for.
                         if (is_header(f, kZeof)) {
                             q.send_hex(kZrinit, zrinit_value(0, true));
                             return true;
                         }
                         return false;
                     };
                 },
                 kOk,
                 [](const ZmodemPeer& p) {
                     auto subs = p.subpackets();
                     ASSERT_EQ(subs.size(), 2u);
                     EXPECT_TRUE(subs[1].payload.empty());
                     // Answered from the end, whose length ZEOF gives.
                     EXPECT_EQ(p.headers(kZdata).at(0).value(), 100000u);
                     EXPECT_EQ(p.headers(kZeof).at(0).value(), 100000u);
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZmodemTest, StalledLineEndsWithTransmitStalled) {
    peer_->options().step_us = 50000;
    bool stalled = false;
    peer_->script = [&](ZmodemPeer&, const ZFrame& f) {
        // The line stalls once, as the data begins. The file is 200000 bytes, so the transmit
        // buffer fills and stays full, and the sender has to give up on its own.
        if (!stalled && f.kind == ZFrame::header && f.type == kZdata) {
            stalled = true;
            line1().stall(true);
        }
        return false;
    };
    // As the door opens its port: CTS holds the transmitter.
    port_enable_hardware_flow(port_, 4000, 500, 0x0A);
    EXPECT_EQ(send(put_file("S.BIN", random_bytes(200000, 5))), kTransmitStalled);
    // The line is released before TearDown closes the port, so the close does not meet a line that
    // takes nothing.
    line1().stall(false);
}

// A caller at 600 bit/s takes a full transmit buffer in more than the
// minute of the transmit wait: a line that keeps taking bytes, however
// slowly, is not a stalled one.
class SlowCaller : public ZmodemTest {
  public:
    // Set in the constructor because SetUp reads it to choose a paced line and the port's speed,
    // and the test body would be too late.
    SlowCaller() { paced_baud_ = 600; }
};

TEST_F(SlowCaller, AFileStillArrivesWholeAtSixHundredBitsPerSecond) {
    peer_->options().step_us = 1000;
    // At 10 bits a byte, 600 bit/s is 60 bytes a second, so 5000 bytes need at least 83 seconds.
    const std::string content = random_bytes(5000, 9);
    EXPECT_EQ(send(put_file("SLOW.BIN", content)), kOk);
    ASSERT_EQ(peer_->files.size(), 1u);
    EXPECT_TRUE(peer_->files[0].complete);
    EXPECT_TRUE(peer_->files[0].data == content);
    // The end of the file took longer than the wait to leave the buffer.
    const std::vector<ZFrame> eof = peer_->headers(kZeof);
    // A second ZEOF would mean that the wait for the reply had run out while the first was still
    // queued.
    ASSERT_EQ(eof.size(), 1u);
    EXPECT_GT(eof[0].at_us - peer_->headers(kZdata).at(0).at_us, 60'000'000);
}

TEST_F(ZmodemTest, EndlessZrposKeepsStepsGoingUntilTheSysopAborts) {
    const std::string content = random_bytes(50000, 8);
    abort_after_ = 3000;
    peer_->script = [](ZmodemPeer& p, const ZFrame& f) {
        // Each streamed block is answered with a request to start again, so the file makes no
        // lasting progress and the transfer cannot finish by itself.
        if (f.kind == ZFrame::subpacket && !p.files.empty() && f.form == kZcrcg) {
            p.send_zrpos(0);
            return true;
        }
        return false;
    };
    EXPECT_EQ(send(put_file("E.BIN", content)), kTransferCancelled);
    // The halving goes from 1024 to 512 to 256 and stops there, however many requests follow.
    EXPECT_EQ(h_->protocol->block_size, 256);
    // More than ten errors show that repositioning has no such retry limit as the handshake has;
    // the abort is what ends it.
    EXPECT_GT(h_->protocol->total_errors, 10);
    EXPECT_EQ(dir_.read("E.BIN"), content);
}

}  // namespace
}  // namespace kvl::test
