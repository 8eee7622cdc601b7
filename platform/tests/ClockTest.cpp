#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace norvi::os {
namespace {

TEST(ClockTest, SleepingAdvancesTheTickCount) {
    const std::uint32_t before = tickCount();
    sleepMs(20);
    // Unsigned difference: correct across the 32-bit wrap.
    EXPECT_GE(static_cast<std::uint32_t>(tickCount() - before), 20u);
    sleepMs(0); // yields and returns
}

} // namespace
} // namespace norvi::os
