// The thumbnail store: 80 × 60 24-bit pictures of the recording every interval, kept in
// a temporary file and mapped by time.
#pragma once

#include "platform/File.h"
#include "platform/Raster.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace norvi::nqt {

class CSnapshot {
public:
    static constexpr int kWidth = 80;
    static constexpr int kHeight = 60;
    static constexpr std::uint32_t kPixelBytes = 14400;
    static constexpr std::uint32_t kFileBytes = 14454;
    // A thumbnail also stands for the slots it reaches within this much of its time.
    static constexpr std::uint32_t kReachMs = 600;

    CSnapshot();
    ~CSnapshot();
    CSnapshot(const CSnapshot&) = delete;
    CSnapshot& operator=(const CSnapshot&) = delete;

    // A new temporary file and an empty map; the previous file is deleted.
    void Reset();
    void SetDuration(std::uint32_t ms);
    std::uint32_t Interval() const { return interval_; }
    // Empties the map; the file and its contents stay.
    void Clear();
    // Keys after p move by amount when both are whole intervals and amount is not 0;
    // otherwise every key from p on is removed.
    void Shift(std::uint32_t p, std::int32_t amount);
    std::int32_t GetMissingRange(std::uint32_t* from, std::uint32_t* to);
    std::int32_t GetMissingRangeNear(std::uint32_t p, std::uint32_t* from, std::uint32_t* to);
    // Stores the 80 × 60 bitmap for the slots from `from` up to `to`; returns the next
    // slot to fill.
    std::uint32_t AddThumbnail(os::DeviceContext* context, const os::Bitmap* bitmap,
                               std::uint32_t from, std::uint32_t to);
    // The thumbnail stored at exactly timeMs as a bitmap file, or null.
    const std::uint8_t* GetThumbnail(std::uint32_t timeMs, std::uint32_t* size);

    bool hasFile() const;
    std::u16string path() const;
    std::vector<std::uint32_t> keys() const;

private:
    void CloseFile();
    bool CompleteLocked() const;

    // Filled on the timer thread, read by the host from its own thread.
    mutable std::mutex mutex_;
    os::FileHandle file_ = os::kInvalidFile;
    std::map<std::uint32_t, std::uint64_t> map_;
    std::vector<std::uint8_t> pixels_;
    std::vector<std::uint8_t> bitmapFile_;
    os::BitmapInfoHeader info_;
    std::u16string path_;
    std::uint32_t duration_ = 0;
    std::uint32_t interval_ = 10000;
};

} // namespace norvi::nqt
