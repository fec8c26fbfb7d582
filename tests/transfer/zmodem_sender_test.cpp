#include "transfer/zmodem_sender.h"

#include <gtest/gtest.h>

#include <string>

#include "transfer/zmodem_fixture.h"

namespace kvl::test {
namespace {

using namespace kvl::zmodem;

TEST_F(ZmodemTest, FirstBytesAreTheStartStringAndAHexZrqinit) {
    peer_->options().silent = true;
    create(put_file("A.TXT", "x"));
    for (int i = 0; i < 20; ++i) {
        zmodem_step(h_);
        settle(64);
        peer_->poll();
    }
    EXPECT_EQ(peer_->wire.substr(0, 24), std::string("rz\r**\x18"
                                                     "B00000000000000\r\x8a\x11"));
}

struct TransferCase {
    const char* name;
    std::string content;
    bool crc32;
    std::uint16_t buffer_length;
};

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
    EXPECT_NE(peer_->decoder.plain.find("OO"), std::string::npos);
    EXPECT_EQ(events_, (std::vector<std::uint8_t>{kEventOffering, kEventTaken}));
    EXPECT_EQ(pc::dos::open_file_count(), 0);
    EXPECT_EQ(dir_.read("Data.Bin"), c.content);
}

std::string all_byte_values() {
    std::string s;
    for (int r = 0; r < 4; ++r)
        for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    return s;
}

std::string at_cr_pairs() {
    std::string s;
    for (int i = 0; i < 700; ++i) s += i % 2 ? "\xc0\x8d" : "@\r";
    return s;
}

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
    EXPECT_EQ(subs[1].form, kZcrce);
    EXPECT_TRUE(subs[1].payload.empty());
}

TEST_F(ZmodemTest, FileBufferMultipleEndsInAnEmptyZcrce) {
    send(put_file("E.BIN", random_bytes(16384)));
    auto subs = peer_->subpackets();
    ASSERT_EQ(subs.size(), 1u + 16 + 1);
    for (std::size_t i = 1; i <= 16; ++i) EXPECT_EQ(subs[i].form, kZcrcg);
    EXPECT_EQ(subs.back().form, kZcrce);
    EXPECT_TRUE(subs.back().payload.empty());
}

TEST_F(ZmodemTest, ReceiverBufferOf2048GetsZcrcwEverySecondBlock) {
    peer_->options().buffer_length = 2048;
    send(put_file("W.BIN", random_bytes(5000)));
    std::string ends;
    for (const ZFrame& f : peer_->decoder.frames) {
        if (f.kind == ZFrame::subpacket) ends += static_cast<char>(f.form);
        if (f.kind == ZFrame::header && f.type == kZdata) ends += 'D';
    }
    // The file information, then windows of two blocks, each opened by ZDATA.
    EXPECT_EQ(ends, "kDikDikDh");
    for (const ZFrame& f : peer_->subpackets())
        if (f.form == kZcrcw) {
            EXPECT_TRUE(f.xon_after);
        }
}

TEST_F(ZmodemTest, EscapesOnlyWhatTheRuleSays) {
    send(put_file("B.BIN", all_byte_values() + at_cr_pairs()));
    std::string raw;
    auto subs = peer_->subpackets();
    ASSERT_GE(subs.size(), 2u);
    for (std::size_t i = 1; i < subs.size(); ++i) raw += subs[i].raw;
    // 0x98 and the other control characters go out as they are; a CR only
    // after '@' in its low seven bits.
    EXPECT_NE(raw.find('\x98'), std::string::npos);
    EXPECT_NE(raw.find('\x01'), std::string::npos);
    EXPECT_NE(raw.find("\x0c\x0d\x0e"), std::string::npos);
    EXPECT_EQ(raw.find("@\r"), std::string::npos);
    EXPECT_NE(raw.find("@\x18M"), std::string::npos);
    EXPECT_NE(raw.find("\xc0\x18\xcd"), std::string::npos);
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
    EXPECT_EQ(info.substr(0, 16), std::string("myfile.dat\0"
                                              "1234 ",
                                              16));
    EXPECT_EQ(info.size(), 16u + 12 + 1);
    EXPECT_EQ(info.back(), '\0');
}

TEST_F(ZmodemTest, SilentReceiverGetsElevenZrqinitsAMinuteApart) {
    peer_->options().silent = true;
    peer_->options().step_us = 200000;
    EXPECT_EQ(send(put_file("A.TXT", "x")), kHandshakeFailed);
    auto q = peer_->headers(kZrqinit);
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
    EXPECT_EQ(peer_->headers(kZrqinit)[0].form, kZhex);
    EXPECT_TRUE(peer_->all_crcs_good());
}

TEST_F(ZmodemTest, ChallengeIsEchoedInAHexZack) {
    bool challenged = false;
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
    EXPECT_FALSE(peer_->saw_cancel());
    EXPECT_FALSE(port_->plain_codes);
}

TEST_F(ZmodemTest, FourCanBytesDoNotCancel) {
    bool sent = false;
    peer_->script = [&](ZmodemPeer& p, const ZFrame& f) {
        if (f.kind == ZFrame::header && f.type == kZrqinit && !sent) {
            sent = true;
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
        if (f.kind == ZFrame::subpacket && !asked) {
            asked = true;
            p.begin_file(f.payload);
            p.send_hex(kZcrc, 100);  // the count is ignored
            return true;
        }
        if (f.kind == ZFrame::header && f.type == kZcrc) {
            p.send_hex(kZrpos, 0);
            return true;
        }
        return false;
    };
    EXPECT_EQ(send(put_file("C.BIN", content)), kOk);
    auto crc = peer_->headers(kZcrc);
    ASSERT_EQ(crc.size(), 1u);
    EXPECT_EQ(crc[0].form, kZhex);
    EXPECT_EQ(crc[0].value(), ~crc32_of(content));
    EXPECT_TRUE(peer_->files.back().data == content);
}

TEST_F(ZmodemTest, UpperCaseHexDigitsFailTheCrcAndCountAsABadHeader) {
    std::string upper = hex_header(kZrinit, zrinit_value(0x0ABC, true));
    bool changed = false;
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
    EXPECT_TRUE(peer_->headers(kZdata).empty());
    EXPECT_EQ(peer_->headers(kZfin).size(), 1u);
    EXPECT_EQ(events_, (std::vector<std::uint8_t>{kEventOffering, kEventSkipped}));
    EXPECT_EQ(pc::dos::open_file_count(), 0);
}

TEST_F(ZmodemTest, ResumeAtAnOffsetSendsTheRest) {
    const std::string content = random_bytes(20000, 2);
    peer_->options().resume_at = 5000;
    EXPECT_EQ(send(put_file("R.BIN", content)), kOk);
    auto data = peer_->headers(kZdata);
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(data[0].value(), 5000u);
    EXPECT_EQ(start_offset(h_), 5000u);
    EXPECT_TRUE(peer_->files[0].data.substr(5000) == content.substr(5000));
    EXPECT_EQ(dir_.read("R.BIN"), content);
}

TEST_F(ZmodemTest, WildcardSendsEveryMatchingFileInOneBatch) {
    put_file("ONE.TXT", "first");
    put_file("TWO.TXT", "second");
    put_file("THREE.DAT", "not me");
    EXPECT_EQ(send(dir_.host("*.TXT")), kOk);
    ASSERT_EQ(peer_->files.size(), 2u);
    std::vector<std::string> got{peer_->files[0].data, peer_->files[1].data};
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(peer_->headers(kZrqinit).size(), 1u);
}

TEST_F(ZmodemTest, MaskMatchingNothingStillHandshakesAndFinishes) {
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
