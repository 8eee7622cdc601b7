// The player object that the host creates: presents the host's decoded screen image,
// keeps the thumbnails and the volume envelope, and answers the numbered commands.
#pragma once

#include "PlayerBase.h"
#include "platform/Raster.h"
#include "platform/Window.h"
#include "player/INrvRPMedia.h"
#include "player/NqtTables.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace norvi::nqt {

class CNqtPlayer : public INrvRPMedia, public CPlayerBase {
public:
    // Background of a cleared screen: red 0, green 128, blue 128.
    static constexpr os::ColorRef kBackground = os::rgb(0, 128, 128);
    // The pair passed to HostGetImage when the image is wanted for presenting.
    static constexpr std::uint32_t kImagePair[2] = {0x123, 0x345};

    explicit CNqtPlayer(const NqtHostTable& host);
    ~CNqtPlayer() override;

    // Base initialisation, then the host's reset and options.
    void Init() override;

    // INrvRPMedia.
    const std::uint8_t* GetThumbnail(std::uint32_t timeMs, std::uint32_t* size) override;
    void* ConvertToPcm(std::uintptr_t kind, const void* data, std::uintptr_t length,
                       std::uint32_t* ioLength, std::uint32_t* ioValue,
                       std::uint32_t* ioRate) override;
    const std::uint16_t* GetVolumeLevels(std::uint32_t from, std::uint32_t to,
                                         std::uint32_t* count) override;

    std::int32_t ProcessImage(std::int32_t paint) override;
    void ClearScreen() override;
    std::int32_t BuildThumbnails(std::uint32_t from, std::uint32_t to) override;
    std::int32_t BuildVolume(std::uint32_t from, std::uint32_t to) override;
    void Repaint(std::int32_t flag) override;
    void PresentChanges() override;

    // Operations table entries 1, 2 and 11.
    void SetExcludedWindow(os::WindowHandle window) { excluded_ = window; }
    void PrepareAndOpen(std::uint32_t flags, const char16_t* path);
    std::uintptr_t Command(std::uint32_t command, std::uintptr_t a, std::uintptr_t b,
                           std::uintptr_t c, std::uintptr_t d);

    INrvRPMedia* media() { return this; }
    bool holdsRecord() const { return held_; }

private:
    void HostResetImage();
    void HostDecodeImage(const void* data, std::uint32_t length, std::int32_t present);
    void HostGetImage(os::DeviceContext** dc, os::Bitmap** bitmap, bool withPair);
    void HostSetOption(std::int32_t option, std::int32_t value);
    void* HostContext() const { return host_.entry[kHostContext]; }
    // The view window when painting into it is allowed, else 0; with its client size.
    os::WindowHandle PaintableView(os::Size* client) const;
    void PaintImage(const os::Bitmap* bitmap, os::DeviceContext* target, int width, int height);
    // shownClock: the time of the picture being captured.
    void CaptureThumbnail(os::DeviceContext* hostDC, os::Bitmap* hostBitmap,
                          std::uint32_t shownClock);
    void FillWork();
    void DiscardHeld();

    NqtHostTable host_;
    // Set by their entries and commands without the lock; read when painting.
    std::atomic<os::WindowHandle> excluded_{0};
    std::atomic<os::WindowHandle> viewWindow_{0};
    std::atomic<os::DeviceContext*> viewDC_{nullptr}; // the back buffer, if any
    std::vector<std::uint8_t> dib_;                   // reused by every paint; grows only
    std::atomic<bool> held_{false};
    std::vector<std::uint8_t> heldData_;
    bool heldCopy_ = false; // heldData_ holds the record's bytes
    std::uint32_t heldLength_ = 0;
    std::uint32_t heldDelta_ = 0;
    // Records applied while playing whose picture is not yet presented, and the time of
    // the last of them.
    bool unpainted_ = false;
    std::uint32_t unpaintedClock_ = 0;
    std::unique_ptr<os::Bitmap> work_;  // 80 × 60, of the thumbnail builder
    std::atomic<bool> dropWork_{false}; // work_ goes at the next build
};

} // namespace norvi::nqt
