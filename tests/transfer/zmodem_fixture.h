// A transfer over COM1's memory line to the scripted receiver, with files in
// a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "comm/port.h"
#include "comm/serial_rig.h"
#include "pc/dos_files.h"
#include "support/scratch_dir.h"
#include "support/zmodem_peer.h"
#include "transfer/transfer_records.h"
#include "transfer/zmodem_sender.h"

namespace kvl::test {

inline std::string random_bytes(std::size_t n, unsigned seed = 1) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

class ZmodemTest : public SerialTest {
  public:
    void SetUp() override {
        SerialTest::SetUp();
        init_transfer();
        pc::dos::init_files();
        if (paced_baud_) pace_com1();
        port_ = open_com1();
        port_set_line(port_, paced_baud_ ? paced_baud_ : 115200, 0, 8, 1);
        peer_ = std::make_unique<ZmodemPeer>(line1());
        current() = this;
    }

    void TearDown() override {
        if (h_) zmodem_destroy(h_);
        port_close(port_);
        current() = nullptr;
        SerialTest::TearDown();
    }

    static ZmodemTest*& current() {
        static ZmodemTest* t = nullptr;
        return t;
    }
    static void idle(TransferHandle) { current()->on_idle(); }
    static void record_event(TransferHandle, std::uint8_t event) {
        current()->events_.push_back(event);
    }
    static bool abort_now() {
        return current()->abort_after_ >= 0 && current()->peer_->polls >= current()->abort_after_;
    }

    virtual void on_idle() { peer_->poll(); }

    // A transfer of the mask, ready to run.
    void create(const std::string& mask) {
        zmodem_create_default(h_, port_);
        ASSERT_EQ(comm_status, kOk);
        ASSERT_NE(h_, nullptr);
        set_file_mask(h_, mask);
        h_->protocol->idle = idle;
        h_->protocol->file_event = record_event;
        port_set_abort_function(port_, abort_now);
    }

    // Sends the mask to the receiver; the final comm_status.
    std::uint16_t send(const std::string& mask) {
        if (!h_) create(mask);
        zmodem_send_files(h_);
        const std::uint16_t status = comm_status;
        // What is still queued reaches the receiver, whichever the test has.
        for (int i = 0; i < 50 && (port_output_used(port_) > 0 || !line1().sent().empty()); ++i) {
            settle(64);
            on_idle();
        }
        comm_status = status;
        return status;
    }

    // COM1 on a line that takes bytes at its bit rate, on the virtual clock.
    void pace_com1() {
        auto c = std::make_unique<Com>();
        c->line = std::make_shared<pc::line::MemoryLine>(pc::line::Options{.paced = true});
        c->uart = pc::uart::install(0x3F8, 4, c->line);
        coms_.push_back(std::move(c));
        com1_ = coms_.back().get();
    }

    std::string put_file(const std::string& name, const std::string& content) {
        dir_.write(name, content);
        return dir_.host(name);
    }

    ScratchDir dir_;
    PortHandle port_ = nullptr;
    TransferHandle h_ = nullptr;
    std::unique_ptr<ZmodemPeer> peer_;
    std::vector<std::uint8_t> events_;
    int abort_after_ = -1;
    std::int32_t paced_baud_ = 0;  // set before SetUp: a paced line at this rate
};

}  // namespace kvl::test
