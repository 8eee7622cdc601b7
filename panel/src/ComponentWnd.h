// The component window CATCTLSHARE: a child of the scripting host's window that finds the
// surrounding stream host, takes part in the keyboard-focus scheme of norvikeys and carries
// the panel.
#pragma once

#include "panel/PanelApi.h"
#include "platform/Module.h"
#include "platform/Resources.h"
#include "platform/Window.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

namespace norvi::qt {
class WindowTarget;
}

namespace norvi::panel {

class CATCTL4ZQXPanel;

class CATCTLSHARE {
public:
    // Creates the component and its window as a child of parent, covering the parent's
    // client area (its widget's, when the parent window has one). Null when parent is not
    // a window or there is no Qt application on this thread.
    static std::unique_ptr<CATCTLSHARE> create(os::WindowHandle parent);
    virtual ~CATCTLSHARE();
    CATCTLSHARE(const CATCTLSHARE&) = delete;
    CATCTLSHARE& operator=(const CATCTLSHARE&) = delete;

    // Hands a request to the panel; it is served on the panel's next timer tick.
    virtual void SetControlType(int type, const char16_t* item);
    // Takes over the two parameter texts for the player host; the second copy's result.
    std::int32_t SetControlParams(const char16_t* first, const char16_t* second);

    os::WindowHandle handle() const { return handle_; }
    CATCTL4ZQXPanel& panel() { return *panel_; }
    const os::ResourceModules& resources() const { return resources_; }

    // The stream host found when the window was created.
    bool streamHostFound() const { return static_cast<bool>(streamLibrary_); }
    os::WindowHandle streamHostWindow() const { return streamHostWindow_; }
    const StreamFunctionTable* streamTable() const { return &streamTable_; }
    os::WindowHandle* streamHostWindowBuffer() { return &streamHostWindow_; }

private:
    CATCTLSHARE() = default;
    std::intptr_t onMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    // Up from this window through its parents: the first that answers the identify message
    // with non-zero and carries the stream path property; its library loaded.
    void findStreamHost();

    std::unique_ptr<CATCTL4ZQXPanel> panel_;
    std::uint32_t notifyMessage_ = 0;
    os::WindowHandle streamHostWindow_ = 0;
    StreamFunctionTable streamTable_{};
    os::Module streamLibrary_;
    os::ResourceModules resources_;
    os::WindowHandle handle_ = 0;
    std::unique_ptr<qt::WindowTarget> target_;
    QPointer<QWidget> widget_;
    std::unique_ptr<QObject> sizer_; // keeps the widget covering its parent
};

} // namespace norvi::panel
