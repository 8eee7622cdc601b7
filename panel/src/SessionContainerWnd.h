// The player frame CMtSessionContainerWnd: a top-level window that loads the player host
// norvihost into its client area and has it play the requested item.
#pragma once

#include "ComponentContainer.h"
#include "platform/Window.h"

#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

namespace norvi::qt {
class SurfaceWidget;
}

namespace norvi::panel {

class CATCTL4ZQXPanel;

inline constexpr std::uint32_t kFrameTitle = 14101;
inline constexpr char16_t kFrameTitleFallback[] = u"Norvi Player";
inline constexpr std::uint32_t kFrameIconLarge = 202;
inline constexpr std::uint32_t kFrameIconSmall = 271;
inline constexpr std::uint32_t kPanelIcon = 208;

class CMtSessionContainerWnd {
public:
    explicit CMtSessionContainerWnd(CATCTL4ZQXPanel& panel);
    ~CMtSessionContainerWnd();
    CMtSessionContainerWnd(const CMtSessionContainerWnd&) = delete;
    CMtSessionContainerWnd& operator=(const CMtSessionContainerWnd&) = delete;

    // Creates the window: centred at 0.8 of the screen, maximised, titled and with its
    // icons; then the player host is loaded into it.
    void create();
    bool windowExists() const { return windowExists_; }
    // The window that the player host plays into (the frame's client area).
    os::WindowHandle handle() const { return handle_; }
    QWidget* window() const { return window_.data(); }
    const CComponentContainer& host() const { return host_; }

    // Set when the window was closed, until the panel has told its host.
    bool closed() const { return closed_; }
    void clearClosed() { closed_ = false; }

    // Restores, raises and activates the window.
    void bringToFront();
    // Has the player host play item, handing it the stream host and the parameters.
    void play(const std::u16string& item, const std::u16string& first,
              const std::u16string& second);

private:
    class FrameWidget;
    // What the window does when it is destroyed (closed by the user, or with the panel).
    void onDestroy();
    void onActivate(bool active);

    CATCTL4ZQXPanel& panel_;
    CComponentContainer host_;
    bool closed_ = false;
    bool windowExists_ = false;
    os::WindowHandle handle_ = 0;
    QPointer<QWidget> window_;
    qt::SurfaceWidget* view_ = nullptr; // a child of window_
};

} // namespace norvi::panel
