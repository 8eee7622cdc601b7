// The panel window CATCTL4ZQXPanel: fills the component window with one large button and,
// on the timer tick after a request arrived, plays the requested recording in the player
// frame or starts the author program. It serves one request in its life.
#pragma once

#include "panel/PanelApi.h"
#include "platform/Module.h"
#include "platform/Process.h"
#include "platform/Window.h"

#include <QPointer>
#include <QWidget>
#include <array>
#include <memory>
#include <string>

namespace norvi::qt {
class WindowTarget;
}

namespace norvi::panel {

class CATCTLSHARE;
class CMtSessionContainerWnd;

inline constexpr std::uintptr_t kPanelTimer = 1222;
inline constexpr std::uint32_t kPanelTimerPeriodMs = 1000;
inline constexpr int kButtonId = 3000;
inline constexpr std::uint32_t kButtonText = 17566;
// The author program in the install folder.
inline constexpr char16_t kAuthorProgram[] = u"norviauthor";
inline constexpr char kAuthorArgument[] = "/p";

class CATCTL4ZQXPanel {
public:
    CATCTL4ZQXPanel(CATCTLSHARE& component, QWidget* parentWidget);
    ~CATCTL4ZQXPanel();
    CATCTL4ZQXPanel(const CATCTL4ZQXPanel&) = delete;
    CATCTL4ZQXPanel& operator=(const CATCTL4ZQXPanel&) = delete;

    // SetControlType: keeps the item (cut to kMaxItemChars) and the mode; served on the
    // next tick.
    void setRequest(int type, const char16_t* item);
    std::int32_t setParams(const char16_t* first, const char16_t* second);

    os::WindowHandle handle() const { return handle_; }
    CATCTLSHARE& component() { return component_; }
    const std::u16string& folder() const { return installFolder_; }
    CMtSessionContainerWnd* playerFrame() { return frame_.get(); }

    // The timer tick (every tick, whatever the timer).
    void onTimer();
    // The button.
    void onCommand(int id);

private:
    std::intptr_t onMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    void PlayItem(const std::u16string& item);
    void LaunchAuthor();
    void NotifyHost();
    void PlayInFrame(const std::u16string& item);
    // Starts the author program of the install folder with args.
    os::Process startAuthor(const std::vector<std::string>& args);

    CATCTLSHARE& component_;
    std::uint32_t notifyMessage_ = 0;
    std::uint32_t hostMessage_ = 0;
    std::uintptr_t timer_ = 0;
    bool created_ = false;
    bool pending_ = false;
    bool playMode_ = true;
    std::u16string item_;
    std::unique_ptr<CMtSessionContainerWnd> frame_;
    std::u16string installFolder_;
    os::WindowHandle topLevel_ = 0;
    std::array<os::Module, 3> preloaded_;
    bool authorStarted_ = false;
    os::Process author_;
    std::u16string first_;
    std::u16string second_;

    os::WindowHandle handle_ = 0;
    std::unique_ptr<qt::WindowTarget> target_;
    QPointer<QWidget> widget_;
};

} // namespace norvi::panel
