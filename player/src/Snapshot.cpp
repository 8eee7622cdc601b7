/*
 * Appends the raw pixels of each picture to a temporary file and maps times in milliseconds to
 * file offsets, so several slots can share one picture and slots can move without rewriting the
 * file. Reset has to open the file before AddThumbnail can store anything. The missing-range
 * queries name a gap, AddThumbnail fills slots in it and returns where to go on, and GetThumbnail
 * reads a picture back behind a bitmap header. CloseFile and CompleteLocked take no lock
 * themselves.
 */
#include "Snapshot.h"

#include "platform/TempFiles.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace norvi::nqt {

CSnapshot::CSnapshot() {
    info_.size = 40;
    info_.width = kWidth;
    info_.height = kHeight;
    info_.planes = 1;
    info_.bitCount = 24;
    info_.compression = 0;
    // A row of 80 pixels takes 240 bytes, already a multiple of 4, so there is no row padding: 240
    // × 60 = 14400.
    info_.sizeImage = kPixelBytes;
}

CSnapshot::~CSnapshot() {
    CloseFile();
}

void CSnapshot::CloseFile() {
    if (file_ != os::kInvalidFile) {
        os::closeFile(file_);
        file_ = os::kInvalidFile;
    }
    if (!path_.empty()) {
        os::deleteFile(path_);
        path_.clear();
    }
}

void CSnapshot::Reset() {
    std::lock_guard guard(mutex_);
    CloseFile();
    map_.clear();
    path_ = os::makeUniqueFile(u"~U", os::tempFolder());
    // Without a name file_ stays invalid, and AddThumbnail returns its `from` unchanged until a
    // later Reset succeeds.
    if (path_.empty()) {
        return;
    }
    file_ = os::openFile(path_, {.access = os::Access::ReadWrite,
                                 .share = os::ShareNone,
                                 .disposition = os::Disposition::CreateAlways,
                                 .temporary = true});
}

void CSnapshot::SetDuration(std::uint32_t ms) {
    std::lock_guard guard(mutex_);
    duration_ = ms;
}

void CSnapshot::Clear() {
    std::lock_guard guard(mutex_);
    map_.clear();
}

void CSnapshot::Shift(std::uint32_t p, std::int32_t amount) {
    std::lock_guard guard(mutex_);
    const std::int64_t step = interval_;
    if (step != 0 && p % step == 0 && amount % step == 0 && amount != 0) {
        // Moved keys are gathered apart, so a shifted key cannot collide with one still waiting to
        // move. With p 20000 and amount 10000, keys 30000 and 40000 become 40000 and 50000,
        // leaving 30000 open. Keys pushed outside the 32-bit range are dropped.
        std::map<std::uint32_t, std::uint64_t> moved;
        for (auto it = map_.upper_bound(p); it != map_.end();) {
            const std::int64_t key = std::int64_t{it->first} + amount;
            if (key >= 0 && key <= std::int64_t{UINT32_MAX}) {
                moved[static_cast<std::uint32_t>(key)] = it->second;
            }
            it = map_.erase(it);
        }
        for (const auto& [key, offset] : moved) {
            map_.insert_or_assign(key, offset);
        }
        return;
    }
    map_.erase(map_.lower_bound(p), map_.end());
}

// Slots start at 0, hence the extra one: a duration of 25000 needs 25000 / 10000 + 1 = 3 keys.
// Callers rule out a zero interval first, since this divides by it.
bool CSnapshot::CompleteLocked() const {
    return map_.size() >= std::uint64_t{duration_ / interval_} + 1;
}

std::int32_t CSnapshot::GetMissingRange(std::uint32_t* from, std::uint32_t* to) {
    std::lock_guard guard(mutex_);
    if (interval_ == 0) {
        return 0;
    }
    if (map_.empty()) {
        *from = 0;
        *to = duration_;
        return 1;
    }
    if (CompleteLocked()) {
        return 0;
    }
    // k is the slot expected next. With keys 0, 10000 and 30000, the third key is slot 3 where 2
    // is expected, so the range is 20000 to 29999. Without such a gap it starts after the last
    // key.
    std::uint32_t k = 0;
    for (const auto& entry : map_) {
        const std::uint32_t key = entry.first;
        if (key / interval_ != k) {
            *from = k * interval_;
            *to = key - 1;
            return 1;
        }
        ++k;
    }
    *from = static_cast<std::uint32_t>(map_.size()) * interval_;
    *to = duration_;
    return 1;
}

std::int32_t CSnapshot::GetMissingRangeNear(std::uint32_t p, std::uint32_t* from,
                                            std::uint32_t* to) {
    std::lock_guard guard(mutex_);
    if (interval_ == 0) {
        return 0;
    }
    // Rounds p down to a slot unless it is beyond that slot's reach: 10600 gives 10000, but 10601
    // gives 20000.
    std::uint32_t c = interval_ * (p / interval_);
    if (std::uint64_t{c} + kReachMs < p) {
        c += interval_;
    }
    c = std::min(c, duration_);
    if (map_.empty()) {
        *from = c;
        *to = duration_;
        return 1;
    }
    if (CompleteLocked()) {
        return 0;
    }
    std::uint32_t k = 0;
    for (const auto& entry : map_) {
        const std::uint32_t key = entry.first;
        const std::uint32_t slot = key / interval_;
        if (slot != k) {
            // Only a gap that contains c is reported, and from c onwards; k then jumps over any
            // other gap.
            if (k * interval_ <= c && c < key) {
                *from = c;
                *to = key - 1;
                return 1;
            }
            k = slot;
        }
        ++k;
    }
    *from = k * interval_;
    *to = duration_;
    // When c lies further on than the first slot after the last key, the slots before c are left
    // out.
    if (*from < c && c <= *to) {
        *from = c;
    }
    return 1;
}

std::uint32_t CSnapshot::AddThumbnail(os::DeviceContext*, const os::Bitmap* bitmap,
                                      std::uint32_t from, std::uint32_t to) {
    std::lock_guard guard(mutex_);
    if (file_ == os::kInvalidFile || from > to || bitmap == nullptr) {
        return from;
    }
    pixels_.resize(kPixelBytes);
    // getDIBits works on a copy, so info_, which GetThumbnail puts into its bitmap, keeps the
    // constructor's values.
    os::BitmapInfoHeader info = info_;
    if (os::getDIBits(*bitmap, 0, kHeight, pixels_.data(), info) != kHeight) {
        return from;
    }
    // The map changes only after a full write, so a failed one leaves no slot pointing at
    // incomplete pixels.
    const std::int64_t end = os::fileSize(file_);
    std::size_t done = 0;
    if (end < 0 ||
        !os::writeAt(file_, static_cast<std::uint64_t>(end), pixels_.data(), kPixelBytes, &done) ||
        done != kPixelBytes) {
        return from;
    }
    const auto offset = static_cast<std::uint64_t>(end);
    // 64 bits keep the additions from wrapping. From 10000 to 20500, slot 20000 is left out
    // because 20600 exceeds 20500, unless the duration is at most 20600: then it is filled too and
    // 30000 is returned.
    std::uint64_t slot = from;
    do {
        map_[static_cast<std::uint32_t>(slot)] = offset;
        slot += interval_;
    } while (slot <= UINT32_MAX &&
             (slot + kReachMs <= to || (slot <= to && slot + kReachMs >= duration_)));
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(slot, UINT32_MAX));
}

const std::uint8_t* CSnapshot::GetThumbnail(std::uint32_t timeMs, std::uint32_t* size) {
    std::lock_guard guard(mutex_);
    const auto it = map_.find(timeMs);
    if (it == map_.end() || file_ == os::kInvalidFile) {
        return nullptr;
    }
    // The 54 header bytes are built once; later calls replace only the pixels behind them. The
    // returned pointer refers to this shared buffer, so the next read overwrites the picture.
    if (bitmapFile_.empty()) {
        bitmapFile_.assign(kFileBytes, 0);
        os::BitmapFileHeader head;
        head.size = kFileBytes;
        head.offBits = 54;
        std::memcpy(bitmapFile_.data(), &head, sizeof head);
        std::memcpy(bitmapFile_.data() + sizeof head, &info_, sizeof info_);
    }
    std::size_t done = 0;
    if (!os::readAt(file_, it->second, bitmapFile_.data() + 54, kPixelBytes, &done) ||
        done != kPixelBytes) {
        return nullptr;
    }
    if (size != nullptr) {
        *size = kFileBytes;
    }
    return bitmapFile_.data();
}

bool CSnapshot::hasFile() const {
    std::lock_guard guard(mutex_);
    return file_ != os::kInvalidFile;
}

std::u16string CSnapshot::path() const {
    std::lock_guard guard(mutex_);
    return path_;
}

std::vector<std::uint32_t> CSnapshot::keys() const {
    std::lock_guard guard(mutex_);
    std::vector<std::uint32_t> out;
    out.reserve(map_.size());
    for (const auto& entry : map_) {
        out.push_back(entry.first);
    }
    return out;
}

} // namespace norvi::nqt
