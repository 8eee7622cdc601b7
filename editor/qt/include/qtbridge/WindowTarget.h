// Qt windows as platform message targets.
//
// The UI thread's platform message queue is pumped by the Qt event loop: once
// installMessagePump() has run on that thread, messages posted to its windows from any
// thread (the player's position reports) are delivered between Qt events, and waiting
// sends from other threads run there.
#pragma once

#include "platform/Window.h"

#include <cstdint>
#include <functional>

class QWidget;

namespace norvi::qt {

// The widget behind a platform window, for components that embed their own widgets into a
// window they were given by handle. Kept as the window's property, so it goes with the
// window; the widget must remove it (or destroy the window) before it goes.
inline constexpr char kWidgetProperty[] = "NorviQtWidget";
inline void setWidgetOf(os::WindowHandle window, QWidget* widget) {
    os::setWindowProperty(window, kWidgetProperty, reinterpret_cast<std::uintptr_t>(widget));
}
// Null when the handle is not a window or has no widget.
inline QWidget* widgetOf(os::WindowHandle window) {
    return reinterpret_cast<QWidget*>(os::windowProperty(window, kWidgetProperty));
}

// Call once on the UI thread after the QApplication exists.
void installMessagePump();

// A platform window owned by the calling (UI) thread whose messages go to handler. Used as
// member of a widget so that engine, host and player can address the widget by handle.
class WindowTarget {
public:
    using Handler = std::function<std::intptr_t(std::uint32_t message, std::uintptr_t wParam,
                                                std::intptr_t lParam)>;
    explicit WindowTarget(Handler handler);
    ~WindowTarget();
    WindowTarget(const WindowTarget&) = delete;
    WindowTarget& operator=(const WindowTarget&) = delete;

    os::WindowHandle handle() const { return handle_; }

private:
    os::WindowHandle handle_ = 0;
};

} // namespace norvi::qt
