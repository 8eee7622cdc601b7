/*
 * Drives the player host for the playback tests and records what it reports. The constructor makes
 * two windows, loads the library and creates an instance; attach() then hands over the windows and
 * the reader, and play() starts a stretch. Notifications reach the notify window's callback, which
 * appends them to notifications_ while a pump method waits or a command runs. The query methods
 * search that list or read the view's pixels, and positionAt() turns ticks back into playback
 * positions.
 */
#include "PlaybackSession.h"

#include "platform/Clock.h"
#include "platform/Path.h"
#include "player/NqtCommands.h"

namespace norvi::test {

using namespace norvi::nqt;

PlaybackSession::PlaybackSession(int viewWidth, int viewHeight, Owner owner) {
    view_ = os::createWindow([](std::uint32_t, std::uintptr_t, std::intptr_t) { return 0; });
    if (viewWidth > 0 && viewHeight > 0) {
        os::setWindowSurface(view_, viewWidth, viewHeight);
    }
    // The callback holds this, so the session must stay at its address until the destructor
    // destroys the window.
    notify_ = os::createWindow(
        [this](std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
            Notification n{message, wParam, lParam, os::tickCount(), std::nullopt};
            if (message == NQTMSG_POSITION) {
                // Sampled on arrival, because the view may have moved on by the time a test looks
                // at the list.
                n.shownFrame = viewFrame();
            }
            notifications_.push_back(n);
            return std::intptr_t{0};
        });
    const std::u16string path = os::programFolder() + u"/" + os::libraryFileName(u"norvihost");
    host_ = os::Module::load(path);
    // On failure instance_ stays 0, which turns send() and close() into no-ops; callers have to
    // check error().
    if (!host_) {
        error_ = "cannot load " + os::toNative(path) + ": " + os::lastModuleError();
        return;
    }
    const auto create = host_.function<host::ATNewInstanceFn>("ATNewInstance");
    call_ = host_.function<host::ApNQTCallNorviPlayerFn>("ApNQTCallNorviPlayer");
    if (create == nullptr || call_ == nullptr) {
        error_ = "the host lacks its exports";
        return;
    }
    instance_ = create(owner == Owner::View ? view_ : notify_);
    if (instance_ == 0) {
        error_ = "the host made no instance";
    }
}

PlaybackSession::~PlaybackSession() {
    // The instance goes first, as it was given both windows; host_ still exists while the
    // destructor body runs.
    close();
    os::destroyWindow(notify_);
    os::destroyWindow(view_);
}

void PlaybackSession::close() {
    if (instance_ != 0) {
        if (const auto destroy = host_.function<host::ATDeleteInstanceFn>("ATDeleteInstance")) {
            destroy(instance_);
        }
        // Lets the destructor follow an explicit close() without deleting twice.
        instance_ = 0;
    }
}

std::uintptr_t PlaybackSession::send(std::uint32_t command, std::uintptr_t a1, std::uintptr_t a2,
                                     std::uintptr_t a3, std::uintptr_t a4) {
    // A 0 can also mean that the command was never passed on.
    std::uintptr_t result = 0;
    if (call_ != nullptr && instance_ != 0) {
        call_(instance_, command, a1, a2, a3, a4, &result);
    }
    return result;
}

void PlaybackSession::attach(void* reader) {
    send(NQTCMD_SET_NOTIFY_WINDOW, notify_);
    send(NQTCMD_GET_MEDIA);
    send(NQTCMD_SET_VIEW, view_, 0);
    send(NQTCMD_ATTACH, reinterpret_cast<std::uintptr_t>(reader));
}

std::uint32_t PlaybackSession::play(std::uint32_t from, std::uint32_t to) {
    send(NQTCMD_SET_NOTIFY, 1);
    send(NQTCMD_SET_STREAMS, 1, 1);
    send(NQTCMD_PLAY, from, to);
    return os::tickCount();
}

bool PlaybackSession::pumpUntil(const std::function<bool()>& done, std::uint32_t timeoutMs) {
    const std::uint32_t start = os::tickCount();
    while (!done()) {
        // Unsigned subtraction survives a wrap of the tick count: from 0xFFFFFFF0 to 0x10 gives
        // 32.
        const std::uint32_t spent = os::tickCount() - start;
        if (spent >= timeoutMs) {
            // Asks once more, since done() may have come true after the loop's test.
            return done();
        }
        // Short waits recheck conditions that change without a message, such as the view's pixels.
        os::waitMessages(std::min<std::uint32_t>(20, timeoutMs - spent));
    }
    return true;
}

void PlaybackSession::pumpFor(std::uint32_t ms) {
    pumpUntil([] { return false; }, ms);
}

std::optional<Notification> PlaybackSession::waitStopped(std::uint32_t timeoutMs) {
    // The list is never cleared, so an earlier stop is returned at once.
    pumpUntil([this] { return sawMessage(NQTMSG_STOPPED); }, timeoutMs);
    for (const Notification& n : notifications_) {
        if (n.message == NQTMSG_STOPPED) {
            return n;
        }
    }
    return std::nullopt;
}

std::vector<Notification> PlaybackSession::positions() const {
    std::vector<Notification> out;
    for (const Notification& n : notifications_) {
        if (n.message == NQTMSG_POSITION) {
            out.push_back(n);
        }
    }
    return out;
}

std::uint32_t PlaybackSession::lastPosition() const {
    const auto all = positions();
    // 0 also stands for no report yet.
    return all.empty() ? 0 : static_cast<std::uint32_t>(all.back().wParam);
}

bool PlaybackSession::sawMessage(std::uint32_t message) const {
    for (const Notification& n : notifications_) {
        if (n.message == message) {
            return true;
        }
    }
    return false;
}

Rgb PlaybackSession::viewCentre() const {
    Rgb colour;
    os::withWindowSurface(view_, [&](const os::Bitmap& surface) {
        const os::ColorRef c = surface.pixel(surface.width() / 2, surface.height() / 2);
        // Red is the low byte: 0x808000 becomes {0, 128, 128}.
        colour = {static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>(c >> 8 & 0xFF),
                  static_cast<std::uint8_t>(c >> 16 & 0xFF)};
    });
    return colour;
}

std::optional<double> positionAt(const std::vector<Notification>& positions, std::uint32_t tick) {
    for (std::size_t i = 1; i < positions.size(); ++i) {
        const Notification& a = positions[i - 1];
        const Notification& b = positions[i];
        // Signed differences keep the order right across a tick wrap.
        const auto sinceA = static_cast<std::int32_t>(tick - a.tick);
        const auto sinceB = static_cast<std::int32_t>(tick - b.tick);
        if (sinceA >= 0 && sinceB <= 0) {
            const double span = static_cast<double>(b.tick - a.tick);
            // Reports of 1000 at tick 500 and 1100 at tick 540 put tick 510 at 1025; two reports
            // on one tick yield the earlier one's position instead of dividing by zero.
            const double f = span > 0 ? sinceA / span : 0.0;
            return static_cast<double>(a.wParam) +
                   f * (static_cast<double>(b.wParam) - static_cast<double>(a.wParam));
        }
    }
    return std::nullopt;
}

} // namespace norvi::test
