/*
 * Checks that the last error is kept per thread: a new thread starts at 0, and its setLastError(2)
 * leaves the caller's 4 alone.
 */
#include "platform/LastError.h"

#include <gtest/gtest.h>
#include <thread>

namespace norvi::os {
namespace {

TEST(LastErrorTest, IsKeptPerThread) {
    setLastError(4);
    std::int32_t seen = -1;
    std::thread([&] {
        seen = lastError();
        setLastError(2);
    }).join();
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(lastError(), 4);
    setLastError(0);
    EXPECT_EQ(lastError(), 0);
}

} // namespace
} // namespace norvi::os
