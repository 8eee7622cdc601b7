// Milliseconds since an arbitrary start, wrapping at 32 bits (GetTickCount).
#pragma once

#include <cstdint>

namespace norvi::os {

std::uint32_t tickCount();
void sleepMs(std::uint32_t ms); // Sleep

} // namespace norvi::os
