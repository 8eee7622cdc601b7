/*
 * Shows the screen stream of a recording: it reads screen records, has the host decode them and
 * paints the host's bitmap into the view. ProcessImage applies at most one due record per call and
 * marks the image as unpainted; PresentChanges then paints once for the records applied so far.
 * Repaint shows the current image on demand, and both can take a thumbnail of it. The player's
 * lock is recursive, which lets ProcessImage call ClearScreen while holding it.
 */
#include "NqtPlayer.h"

#include <cstring>

namespace norvi::nqt {

// The table is copied, so the caller's need not outlive the constructor, and later changes to it
// are not seen.
CNqtPlayer::CNqtPlayer(const NqtHostTable& host) {
    std::memcpy(&host_, &host, sizeof host_);
}

CNqtPlayer::~CNqtPlayer() {
    // The timer thread calls into this object: it stops before our members go.
    Shutdown();
}

void CNqtPlayer::Init() {
    CPlayerBase::Init();
    HostResetImage();
    HostSetOption(39, 1);
    HostSetOption(40, 0);
    HostSetOption(145, 3);
}

// The host may leave a slot null; this wrapper and the three after it then skip the call.
void CNqtPlayer::HostResetImage() {
    if (auto f = reinterpret_cast<HostResetImageFn>(host_.entry[kHostResetImage])) {
        f(HostContext());
    }
}

// ProcessImage passes data with present 0; PresentChanges and Repaint pass no data with present 1.
void CNqtPlayer::HostDecodeImage(const void* data, std::uint32_t length, std::int32_t present) {
    if (auto f = reinterpret_cast<HostDecodeImageFn>(host_.entry[kHostDecodeImage])) {
        f(HostContext(), data, length, present);
    }
}

void CNqtPlayer::HostGetImage(os::DeviceContext** dc, os::Bitmap** bitmap, bool withPair) {
    *dc = nullptr;
    *bitmap = nullptr;
    if (auto f = reinterpret_cast<HostGetImageFn>(host_.entry[kHostGetImage])) {
        f(HostContext(), dc, bitmap, withPair ? kImagePair : nullptr);
    }
}

void CNqtPlayer::HostSetOption(std::int32_t option, std::int32_t value) {
    if (auto f = reinterpret_cast<HostSetOptionFn>(host_.entry[kHostSetOption])) {
        f(HostContext(), option, value, 0, 0, 0);
    }
}

const std::uint8_t* CNqtPlayer::GetThumbnail(std::uint32_t timeMs, std::uint32_t* size) {
    return thumbnails().GetThumbnail(timeMs, size);
}

void* CNqtPlayer::ConvertToPcm(std::uintptr_t kind, const void* data, std::uintptr_t length,
                               std::uint32_t* ioLength, std::uint32_t* ioValue,
                               std::uint32_t* ioRate) {
    return ConvertAudio(kind, data, length, ioLength, ioValue, ioRate);
}

const std::uint16_t* CNqtPlayer::GetVolumeLevels(std::uint32_t from, std::uint32_t to,
                                                 std::uint32_t* count) {
    // GetLevels writes the count without a null check, so a caller who does not want it needs a
    // local to receive it.
    std::uint32_t ignored = 0;
    const std::uint32_t offset = audioOffset();
    return volume().GetLevels(from + offset, to + offset, count != nullptr ? count : &ignored);
}

// Returns 0 for no view, the excluded window or an empty client area. client is filled only once
// the first two are ruled out.
os::WindowHandle CNqtPlayer::PaintableView(os::Size* client) const {
    const os::WindowHandle view = viewWindow_;
    if (view == 0 || view == excluded_) {
        return 0;
    }
    *client = os::clientSize(view);
    return client->width > 0 && client->height > 0 ? view : 0;
}

void CNqtPlayer::DiscardHeld() {
    held_ = false;
    heldCopy_ = false;
    heldLength_ = 0;
    heldDelta_ = 0;
}

// Returns 1 when a record was applied, else 0. A record's delay moves the image clock as soon as
// it is read. With the clock at 900 and a delay of 300 the record belongs to 1200: read at
// position 1000 it is held, and it is applied once the position reaches 1201, because a held
// record waits until the position has passed it. Read at position 1200 it is applied at once.
std::int32_t CNqtPlayer::ProcessImage(std::int32_t paint) {
    os::RecursiveLock guard(playerLock());
    IReadFile* r = reader();
    if (!playing() || r == nullptr) {
        return 0;
    }
    if (!held_) {
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0;
        std::uint32_t delay = 0;
        std::int32_t chunkEnd = 0;
        if (r->ReadNext(kScreenStream, &data, &length, &delay, &chunkEnd) == -1) {
            AddImageTime(delay);
            ScreenEnded();
            return 0;
        }
        heldCopy_ = data != nullptr && length != 0;
        if (heldCopy_) {
            heldData_.assign(data, data + length); // keeps its capacity between records
        }
        heldLength_ = length;
        heldDelta_ = delay;
        AddImageTime(delay);
        held_ = true;
        if (imageTime() > position()) {
            return 0;
        }
    } else if (imageTime() >= position()) {
        return 0; // held from an earlier tick: due once the position has passed it
    }
    if (r->IsScreenReset() != 0) {
        // The flag must be reset first, or ClearScreen would return early on a screen that was
        // cleared before.
        SetScreenCleared(false);
        ClearScreen();
    }
    if (heldLength_ != 0 && heldCopy_) {
        HostDecodeImage(heldData_.data(), heldLength_, 0);
    }
    // Painted once the records due now are all applied: every change shows at its time,
    // however small the record and whatever its delay.
    if (paint != 0 && ((heldLength_ != 0 && heldCopy_) || heldDelta_ > 1000)) {
        unpainted_ = true;
        // The time is kept with the change, because the next call may read a record ahead and move
        // imageTime() on before PresentChanges stamps the thumbnail.
        unpaintedClock_ = imageTime();
    }
    DiscardHeld();
    return 1;
}

void CNqtPlayer::PresentChanges() {
    os::RecursiveLock guard(playerLock());
    if (!unpainted_) {
        return;
    }
    unpainted_ = false;
    HostDecodeImage(nullptr, 0, 1);
    os::Size client;
    if (const os::WindowHandle view = PaintableView(&client)) {
        os::DeviceContext* hostDC = nullptr;
        os::Bitmap* hostBitmap = nullptr;
        HostGetImage(&hostDC, &hostBitmap, true);
        if (os::DeviceContext* target = os::getWindowDC(view)) {
            PaintImage(hostBitmap, target, client.width, client.height);
            if (notifyEnabled() && playing()) {
                CaptureThumbnail(hostDC, hostBitmap, unpaintedClock_);
            }
            os::releaseWindowDC(view, target);
        }
    }
}

void CNqtPlayer::ClearScreen() {
    os::RecursiveLock guard(playerLock());
    if (screenCleared()) {
        return;
    }
    os::DeviceContext* dc = nullptr;
    os::Bitmap* bitmap = nullptr;
    HostGetImage(&dc, &bitmap, false);
    // Without an image from the host the cleared flag stays unset, so the next call tries again.
    if (dc == nullptr || bitmap == nullptr) {
        return;
    }
    const os::Rect all{0, 0, bitmap->width(), bitmap->height()};
    dc->save();
    dc->setBrush(kBackground);
    dc->setClip(all);
    // A bitmap the host has already selected is painted directly. Otherwise it is selected for the
    // fill only, and the previous one is put back.
    if (dc->selected() == bitmap) {
        dc->patBlt(all);
    } else {
        os::Bitmap* previous = dc->select(bitmap);
        dc->patBlt(all);
        dc->select(previous);
    }
    dc->restore();
    SetScreenCleared(true);
}

void CNqtPlayer::Repaint(std::int32_t flag) {
    os::RecursiveLock guard(playerLock());
    HostDecodeImage(nullptr, 0, 1);
    os::Size client;
    // During an idle scan nothing is painted. The early return leaves unpainted_ as it is, so a
    // pending change is still shown by PresentChanges.
    const os::WindowHandle view = idleScan() ? 0 : PaintableView(&client);
    if (view == 0) {
        return;
    }
    os::DeviceContext* hostDC = nullptr;
    os::Bitmap* hostBitmap = nullptr;
    HostGetImage(&hostDC, &hostBitmap, flag == 0);
    if (os::DeviceContext* back = viewDC_) {
        // Scaled to the screen in the back buffer first, then to the window.
        const os::Size screen = hostDC != nullptr ? hostDC->deviceSize() : os::screenSize();
        PaintImage(hostBitmap, back, screen.width, screen.height);
        if (os::DeviceContext* target = os::getWindowDC(view)) {
            target->stretchBlt({0, 0, client.width, client.height}, *back,
                               {0, 0, screen.width, screen.height});
            os::releaseWindowDC(view, target);
        }
    } else if (os::DeviceContext* target = os::getWindowDC(view)) {
        PaintImage(hostBitmap, target, client.width, client.height);
        os::releaseWindowDC(view, target);
    }
    unpainted_ = false; // what is decoded is shown now
    if (notifyEnabled() && playing()) {
        CaptureThumbnail(hostDC, hostBitmap, imageTime());
    }
}

void CNqtPlayer::PaintImage(const os::Bitmap* bitmap, os::DeviceContext* target, int width,
                            int height) {
    if (bitmap == nullptr || target == nullptr) {
        return;
    }
    os::BitmapInfoHeader info;
    info.width = bitmap->width();
    info.height = bitmap->height();
    info.planes = 1;
    info.bitCount = static_cast<std::uint16_t>(bitmap->bitsPerPixel());
    info.compression = 0;
    // Rows of a device-independent bitmap are padded to 4 bytes: 101 pixels at 24 bits take 304
    // bytes, not 303. dib_ only grows, so repeated paints reuse its memory.
    const std::size_t bytes = os::dibStride(info.width, info.bitCount) * std::size_t(info.height);
    info.sizeImage = static_cast<std::uint32_t>(bytes);
    if (dib_.size() < bytes) {
        dib_.resize(bytes);
    }
    if (os::getDIBits(*bitmap, 0, info.height, dib_.data(), info) == 0) {
        return;
    }
    os::stretchDIBits(*target, {0, 0, width, height}, {0, 0, info.width, info.height}, dib_.data(),
                      info);
}

void CNqtPlayer::CaptureThumbnail(os::DeviceContext* hostDC, os::Bitmap* hostBitmap,
                                  std::uint32_t shownClock) {
    if (hostDC == nullptr || hostBitmap == nullptr) {
        return;
    }
    std::uint32_t from = 0;
    // Asked before the scaling, so that no work is spent on an image that is not wanted; it also
    // supplies the start time for AddThumbnail.
    if (!CaptureSlot(shownClock, &from)) {
        return;
    }
    // Declared before smallDC, so it is destroyed after the context that has it selected.
    os::Bitmap small(CSnapshot::kWidth, CSnapshot::kHeight);
    os::DeviceContext smallDC;
    smallDC.select(&small);
    smallDC.stretchBlt({0, 0, CSnapshot::kWidth, CSnapshot::kHeight}, *hostDC,
                       {0, 0, hostBitmap->width(), hostBitmap->height()});
    CaptureDone(thumbnails().AddThumbnail(&smallDC, &small, from, shownClock));
}

} // namespace norvi::nqt
