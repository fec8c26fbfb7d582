// The line's byte queues: whatever mix of pushes, pops and drops, the bytes
// come out in order and none is lost, while the buffer moves what is left
// to the front or grows.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include "pc/line/line.h"

namespace {

using pc::line::ByteQueue;

void expect_same(const ByteQueue& q, const std::deque<std::uint8_t>& model) {
    ASSERT_EQ(q.size(), model.size());
    ASSERT_EQ(q.empty(), model.empty());
    for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(q.front()[i], model[i]) << i;
}

TEST(ByteQueue, MixedTrafficKeepsEveryByteInOrder) {
    std::mt19937 rng(7);
    ByteQueue q;
    std::deque<std::uint8_t> model;
    std::uint8_t next = 0;
    for (int step = 0; step < 20000; ++step) {
        switch (rng() % 5) {
            case 0:
            case 1: {  // a byte at a time, as the UART sends
                int n = static_cast<int>(rng() % 300);
                for (int i = 0; i < n; ++i) {
                    q.push(next);
                    model.push_back(next++);
                }
                break;
            }
            case 2: {  // a block, as the telnet layer queues
                std::vector<std::uint8_t> block(rng() % 5000);
                for (auto& b : block) model.push_back(b = next++);
                q.push(block.data(), block.size());
                break;
            }
            case 3: {  // what the host took
                std::size_t n = model.empty() ? 0 : rng() % (model.size() + 1);
                q.drop(n);
                model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(n));
                break;
            }
            default:  // a byte the UART took
                if (!model.empty()) {
                    ASSERT_EQ(q.pop(), model.front());
                    model.pop_front();
                }
        }
        expect_same(q, model);
    }
}

TEST(ByteQueue, PushBelowStopsAtRoomAndLimit) {
    ByteQueue q;
    // An empty queue has no room yet: the first byte needs push().
    EXPECT_FALSE(q.push_below(1, 100));
    q.push(1);
    for (std::uint8_t b = 2; b <= 9; ++b) EXPECT_TRUE(q.push_below(b, 9)) << int{b};
    EXPECT_FALSE(q.push_below(10, 9)) << "nine bytes are the limit";
    EXPECT_EQ(q.size(), 9u);
    for (std::uint8_t b = 1; b <= 9; ++b) EXPECT_EQ(q.pop(), b);
    EXPECT_TRUE(q.empty());
}

}  // namespace
