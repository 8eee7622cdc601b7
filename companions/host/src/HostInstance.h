// One instance of the player host: a player of the player plug-in, the host services it
// calls back, and what the caller handed over for playing by itself.
#pragma once

#include "HostImage.h"
#include "UrlPlayback.h"
#include "platform/Module.h"
#include "platform/Window.h"
#include "player/NqtTables.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace norvi::host {

class HostInstance {
public:
    // Loads the player plug-in from playerPath (a full path) and creates a player with this
    // instance's host services. Null with *error saying why.
    static std::unique_ptr<HostInstance> create(const std::u16string& playerPath,
                                                os::WindowHandle window, std::string* error);
    ~HostInstance();
    HostInstance(const HostInstance&) = delete;
    HostInstance& operator=(const HostInstance&) = delete;

    // The player's command entry, arguments unchanged.
    std::uintptr_t command(std::uint32_t code, std::uintptr_t a1, std::uintptr_t a2,
                           std::uintptr_t a3, std::uintptr_t a4);
    // ApNorviPlayback: 1 when the flag and item were taken. With the URL flag an http(s)
    // URL is fetched and played as it arrives, a file path plays at once; other schemes are
    // refused.
    std::int32_t playback(std::int32_t flag, const char16_t* item);
    // ApNQTAutoPlay: opens the handed-over recording and plays it when play is non-zero.
    std::int32_t autoPlay(std::int32_t play);
    std::int32_t streamHostInit(os::WindowHandle window, const void* table);
    std::int32_t streamHostExit();

    HostImage& image() { return image_; }
    void* player() const { return player_; }
    bool engineCaller() const;
    os::WindowHandle streamHostWindow() const;

private:
    HostInstance(os::Module library, os::WindowHandle window);
    // A distribution-layout item is played from a working copy, as the editor does; the
    // player's own reader reads the working layout. Empty when it cannot be played.
    std::u16string playablePath(const std::u16string& item);
    void dropWorkingCopy();
    // Ends a URL's playback: its download, and its reader's place in the player.
    void stopUrl();
    void startUrl(StreamReader& reader);
    void storePanelParameters(std::uintptr_t first, std::uintptr_t second);

    os::Module library_;
    nqt::NQTKillPlayerFn kill_ = nullptr;
    HostImage image_;
    nqt::NqtHostTable table_{};
    nqt::NqtPlayerOps ops_{};
    void* player_ = nullptr;
    os::WindowHandle window_ = 0;

    mutable std::mutex mutex_; // the fields below; never held while the player runs a command
    bool viewSet_ = false;
    bool engineCaller_ = false;
    std::u16string item_;
    std::u16string workingCopy_;
    os::WindowHandle streamWindow_ = 0;
    const void* streamTable_ = nullptr;
    // Command 276: the control panel's two parameter texts, kept for the host's own use.
    std::u16string panelFirst_;
    std::u16string panelSecond_;
    // Replaced and ended only on the caller's threads (never on its own).
    std::unique_ptr<UrlPlayback> url_;
};

} // namespace norvi::host
