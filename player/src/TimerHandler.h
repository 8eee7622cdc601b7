// Receiver of the ticks of a CTimerEx.
#pragma once

#include <cstdint>

namespace norvi::nqt {

class ITimerHandler {
public:
    virtual void OnTimer(std::uint32_t id) = 0;

protected:
    ~ITimerHandler() = default;
};

} // namespace norvi::nqt
