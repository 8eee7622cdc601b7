#pragma once

// The player host loaded as the engine loads it (by full path from the program's folder),
// with a notify window and a view window of this thread, recording every notification with
// the tick it arrived at and, for position reports, the picture the view showed then.

#include "host/HostApi.h"
#include "platform/Module.h"
#include "platform/Window.h"
#include "testsupport/TimedRecording.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace norvi::test {

struct Notification {
    std::uint32_t message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
    std::uint32_t tick = 0;
    std::optional<std::uint32_t> shownFrame; // position reports: the frame the view showed
};

class PlaybackSession {
public:
    // viewWidth × viewHeight is the view window's surface (0 × 0: no surface). The instance
    // is made for the notify window, as the engine makes it for its owner window, or for the
    // view window, as the control panel makes it for its player frame.
    enum class Owner { Notify, View };
    PlaybackSession(int viewWidth, int viewHeight, Owner owner = Owner::Notify);
    ~PlaybackSession();
    PlaybackSession(const PlaybackSession&) = delete;
    PlaybackSession& operator=(const PlaybackSession&) = delete;

    // Empty when the host loaded and made an instance.
    const std::string& error() const { return error_; }
    os::Module& host() { return host_; }
    host::Instance instance() const { return instance_; }
    os::WindowHandle notifyWindow() const { return notify_; }
    os::WindowHandle viewWindow() const { return view_; }

    std::uintptr_t send(std::uint32_t command, std::uintptr_t a1 = 0, std::uintptr_t a2 = 0,
                        std::uintptr_t a3 = 0, std::uintptr_t a4 = 0);
    // The engine's attach: notify window, view, reader.
    void attach(void* reader);
    // The engine's PlayRange (from, to, screen 1, audio 1, notify 1). Returns the tick right
    // after the player started its clock and its audio output.
    std::uint32_t play(std::uint32_t from, std::uint32_t to);

    // Pumps this thread's messages until done() holds or timeoutMs passed; done()'s answer.
    bool pumpUntil(const std::function<bool()>& done, std::uint32_t timeoutMs);
    void pumpFor(std::uint32_t ms);
    // The STOPPED notification, once it came (pumping up to timeoutMs).
    std::optional<Notification> waitStopped(std::uint32_t timeoutMs);

    const std::vector<Notification>& notifications() const { return notifications_; }
    std::vector<Notification> positions() const;
    std::uint32_t lastPosition() const;
    bool sawMessage(std::uint32_t message) const;

    // What the view shows: the colour at its centre, and the frame it names.
    Rgb viewCentre() const;
    std::optional<std::uint32_t> viewFrame() const { return timedFrame(viewCentre()); }

    // Ends the instance now (the player's threads stop).
    void close();

private:
    os::Module host_;
    host::Instance instance_ = 0;
    host::ApNQTCallNorviPlayerFn call_ = nullptr;
    os::WindowHandle notify_ = 0;
    os::WindowHandle view_ = 0;
    std::vector<Notification> notifications_;
    std::string error_;
};

// The background colour the player clears the screen to.
inline constexpr Rgb kBackground{0, 128, 128};

// The position the reports say the player was at on a tick, interpolated between the
// reports that arrived around it; nullopt outside the reports.
std::optional<double> positionAt(const std::vector<Notification>& positions, std::uint32_t tick);

} // namespace norvi::test
