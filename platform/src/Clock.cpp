#include "platform/Clock.h"

#include <chrono>
#include <thread>

namespace norvi::os {

std::uint32_t tickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Truncation to 32 bits is the wrap-around callers expect.
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void sleepMs(std::uint32_t ms) {
    if (ms == 0) {
        std::this_thread::yield(); // Sleep(0) gives up the rest of the time slice
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace norvi::os
