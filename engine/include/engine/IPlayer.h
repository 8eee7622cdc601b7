// The editor's preview player.
#pragma once

#include <cstdint>

namespace norvi {

// Fourteen operations in this slot order and no destructor slot. Windows are platform
// window handles; times are milliseconds.
class IPlayer {
public:
    virtual void SetNotifyWindow(std::uintptr_t window) = 0;
    virtual void SetOwnerWindow(std::uintptr_t window) = 0;
    virtual void SetView(std::uintptr_t window, std::uintptr_t context) = 0;
    virtual std::uintptr_t PlayRange(std::uint32_t from, std::uint32_t to, std::int32_t screen,
                                     std::int32_t audio, std::int32_t notify) = 0;
    virtual std::uintptr_t PausePlayback() = 0;
    virtual std::uintptr_t StopPlayback(std::int32_t notify, std::int32_t idleScan) = 0;
    virtual std::uintptr_t Spare() = 0;
    virtual std::uintptr_t StepPlayback(std::uint32_t step, std::int32_t screen,
                                        std::int32_t audio) = 0;
    virtual std::uintptr_t ResumePlayback() = 0;
    virtual std::uintptr_t RefreshView() = 0;
    virtual std::uintptr_t SwitchStreams(std::int32_t screen, std::int32_t audio) = 0;
    // 14454 bytes of an 80 × 60 bitmap file, or null.
    virtual const std::uint8_t* GetThumbnail(std::uint32_t time, std::uint32_t* length) = 0;
    // One level per 125 ms, or null.
    virtual const std::uint16_t* GetVolumeLevels(std::uint32_t from, std::uint32_t to,
                                                 std::uint32_t* length) = 0;
    virtual void* ConvertToPcm(std::uintptr_t kind, const void* data, std::uintptr_t length,
                               std::uint32_t* ioLength, std::uint32_t* ioValue,
                               std::uint32_t* ioRate) = 0;

protected:
    ~IPlayer() = default;
};

} // namespace norvi
