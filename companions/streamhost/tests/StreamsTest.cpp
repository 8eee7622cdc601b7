/*
 * Exercises the stream functions through their exported interface: order and cutting of blocks,
 * refusals, aborting, and use from two threads at once. The table behind them outlives a single
 * test, so each test registers a name of its own and unregisters its number at the end.
 */
#include "streamhost/StreamApi.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace norvi::stream;

TEST(StreamsTest, BlocksArriveInOrderAndLongOnesAreCut) {
    const std::int32_t sap = VsnRegisterStreamSap("session");
    ASSERT_GT(sap, 0);
    EXPECT_EQ(VsnRegisterStreamSap("session"), 0); // names are unique
    EXPECT_EQ(VsnPostStream(sap, "first", 5), 1);
    EXPECT_EQ(VsnPostStream(sap, "second", 6), 1);
    char buffer[8] = {};
    // Starts at a value no block here has as its length, so the checks below prove that the call
    // wrote it.
    std::uint32_t length = 99;
    // There is room for 3 of the 5 bytes: length still tells the whole size, and the remaining
    // "st" is dropped, so the next get starts at "second".
    EXPECT_EQ(VsnGetStream(sap, buffer, 3, &length), 1);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(std::string(buffer, 3), "fir");
    EXPECT_EQ(VsnGetStream(sap, buffer, sizeof buffer, &length), 1);
    EXPECT_EQ(std::string(buffer, length), "second");
    EXPECT_EQ(VsnGetStream(sap, buffer, sizeof buffer, &length), 0);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(VsnGetStream(sap, buffer, sizeof buffer, nullptr), -1);
    EXPECT_EQ(VsnUnregisterStreamSap(sap), 1);
    EXPECT_EQ(VsnUnregisterStreamSap(sap), 0);
    EXPECT_EQ(VsnPostStream(sap, "x", 1), 0);
}

TEST(StreamsTest, RefusalsAndAbort) {
    EXPECT_EQ(VsnRegisterStreamSap(nullptr), 0);
    EXPECT_EQ(VsnRegisterStreamSap(""), 0);
    EXPECT_EQ(VsnRegisterStreamSap(std::string(kMaxStreamName + 1, 'n').c_str()), 0);
    const std::int32_t sap = VsnRegisterStreamSap("aborted");
    ASSERT_GT(sap, 0);
    EXPECT_EQ(VsnPostStream(sap, nullptr, 1), 0);
    std::vector<char> big(kMaxStreamBlock + 1);
    EXPECT_EQ(VsnPostStream(sap, big.data(), std::uint32_t(big.size())), 0);
    // Fills the queue to exactly its limit of 1024, so the post after the loop is refused for the
    // count and not for its size.
    for (std::size_t i = 0; i < kMaxStreamBlocks; ++i) {
        ASSERT_EQ(VsnPostStream(sap, "b", 1), 1);
    }
    EXPECT_EQ(VsnPostStream(sap, "b", 1), 0); // the queue is full
    EXPECT_EQ(VsnAbortStream(sap), 1);
    std::uint32_t length = 0;
    EXPECT_EQ(VsnGetStream(sap, nullptr, 0, &length), -1);
    // The abort emptied the queue, so this refusal comes from the aborted mark and no longer from
    // the block count.
    EXPECT_EQ(VsnPostStream(sap, "b", 1), 0);
    EXPECT_EQ(VsnAbortStream(12345), 0);
    EXPECT_EQ(VsnUnregisterStreamSap(sap), 1);
}

TEST(StreamsTest, OnePosterOneReaderOnOtherThreads) {
    const std::int32_t sap = VsnRegisterStreamSap("threads");
    ASSERT_GT(sap, 0);
    constexpr int kBlocks = 500;
    // Each block holds the bytes of its own index, so the reader notices a lost, repeated or
    // reordered block as a value other than the one expected.
    std::thread poster([&] {
        for (int i = 0; i < kBlocks; ++i) {
            // All 500 blocks fit under the limit of 1024, so the queue cannot fill up even if the
            // reader has not started yet.
            while (VsnPostStream(sap, &i, sizeof i) != 1) {
                std::this_thread::yield();
            }
        }
    });
    int expected = 0;
    while (expected < kBlocks) {
        int value = -1;
        std::uint32_t length = 0;
        if (VsnGetStream(sap, &value, sizeof value, &length) == 1) {
            ASSERT_EQ(value, expected);
            ++expected;
        } else {
            std::this_thread::yield();
        }
    }
    // The reader has taken all 500 blocks by now, so the poster has nothing left to post and the
    // number can go once it has ended.
    poster.join();
    EXPECT_EQ(VsnUnregisterStreamSap(sap), 1);
}

} // namespace
