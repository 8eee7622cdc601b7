/*
 * Runs a top-level window with the player host loaded into a child view. The owner calls create()
 * before play(), since play() needs a loaded host and returns silently without one. The host's
 * functions are looked up by name at each use, and a missing one is skipped or ends the call.
 * Closing the window or destroying the object leads to onDestroy(), which shuts the host down
 * once, guarded by windowExists_, and sets closed_ for the panel's timer to notice.
 */
#include "SessionContainerWnd.h"

#include "ComponentWnd.h"
#include "PanelModule.h"
#include "PanelRules.h"
#include "PanelWnd.h"
#include "host/HostApi.h"
#include "keys/KeysApi.h"
#include "platform/Resources.h"
#include "qtbridge/SurfaceWidget.h"
#include "qtbridge/WindowTarget.h"

#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>

namespace norvi::panel {

// Passes the window's close and activation events to the frame object, which owns this widget and
// deletes it in its destructor, so the reference stays valid.
class CMtSessionContainerWnd::FrameWidget : public QWidget {
public:
    explicit FrameWidget(CMtSessionContainerWnd& owner) : owner_(owner) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        owner_.onDestroy();
        // Accepting only hides the widget, because Qt deletes on close only when asked to by an
        // attribute. The object stays until the next create() or the destructor.
        event->accept();
    }
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::ActivationChange) {
            owner_.onActivate(isActiveWindow());
        }
    }

private:
    CMtSessionContainerWnd& owner_;
};

namespace {

constexpr char16_t kClassName[] = u"CMtSessionContainerWnd";

// Missing or undecodable data gives a null pixmap, which the callers test for.
QPixmap iconPixmap(const os::ResourceData& data) {
    QPixmap pixmap;
    if (data) {
        pixmap.loadFromData(data.data, static_cast<uint>(data.size), "ICO");
    }
    return pixmap;
}

} // namespace

CMtSessionContainerWnd::CMtSessionContainerWnd(CATCTL4ZQXPanel& panel) : panel_(panel) {}

CMtSessionContainerWnd::~CMtSessionContainerWnd() {
    // A window still open gets the same shutdown as one closed by the user. That reaches through
    // panel_ to the component, so both must still be alive here.
    if (windowExists_) {
        onDestroy();
    }
    host_.Unload(); // the player paints into the view: it goes first
    delete window_.data();
}

void CMtSessionContainerWnd::create() {
    ensureWindowClass(kClassName);
    const os::ResourceModules& resources = panel_.component().resources();
    std::u16string title;
    if (resources.library()) {
        title = os::loadText(resources.library(), kFrameTitle);
    }
    if (title.empty()) {
        title = kFrameTitleFallback;
    }

    // A window closed earlier is only hidden and still held here, so it is deleted before its
    // replacement is made; its view goes with it.
    delete window_.data();
    auto* window = new FrameWidget(*this);
    window_ = window;
    window->setWindowTitle(QString::fromStdU16String(title));
    // The library's own icon first, then the player's from the resource library.
    const QPixmap own =
        iconPixmap(os::findResource(resources.fallback(), os::ResourceType::Icon, kPanelIcon));
    if (!own.isNull()) {
        window->setWindowIcon(QIcon(own));
    }
    const QPixmap large = iconPixmap(resources.find(os::ResourceType::Icon, kFrameIconLarge));
    const QPixmap small = iconPixmap(resources.find(os::ResourceType::Icon, kFrameIconSmall));
    // Setting an icon replaces the previous one, so the library's own icon remains only if neither
    // player icon could be loaded.
    if (!large.isNull() || !small.isNull()) {
        QIcon icon;
        for (const QPixmap& pixmap : {large, small}) {
            if (!pixmap.isNull()) {
                icon.addPixmap(pixmap);
            }
        }
        window->setWindowIcon(icon);
    }
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new qt::SurfaceWidget(window);
    view_->setObjectName(QStringLiteral("playerView"));
    layout->addWidget(view_);
    handle_ = view_->handle();

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        const FrameRect r = playerFrameRect(area.width(), area.height());
        // Set before maximising, so this is the rectangle the window returns to when restored. The
        // screen's own origin is added because it need not be at 0, 0.
        window->setGeometry(area.x() + r.x, area.y() + r.y, r.width, r.height);
    }
    window->showMaximized();
    // Set before the host is loaded, so a close during loading still runs the full shutdown.
    windowExists_ = true;

    // What the window does when it is created.
    KbSetFocus(handle_);
    host_.Load(handle_, installPath(os::libraryFileName(u"norvihost")));
}

void CMtSessionContainerWnd::bringToFront() {
    if (!window_) {
        return;
    }
    // Raising alone does not bring back a minimised window.
    if (window_->isMinimized()) {
        window_->showMaximized();
    }
    window_->raise();
    window_->activateWindow();
}

// Hands over the view's handle on activation and 0 when the window loses it, so the key focus
// follows the window.
void CMtSessionContainerWnd::onActivate(bool active) {
    KbSetFocus(active ? handle_ : 0);
}

void CMtSessionContainerWnd::onDestroy() {
    if (!windowExists_) {
        return;
    }
    // Cleared first, so that a repeated call returns at once and the host's exit function is not
    // called twice.
    windowExists_ = false;
    if (host_.instance() != 0 && host_.loaded()) {
        // The exit function lives in the host library, so it has to run before Unload below.
        if (const auto exit =
                host_.module().function<host::ApVsnExitInstanceFn>("ApVsnExitInstance")) {
            exit(host_.instance(), panel_.component().streamHostWindowBuffer());
        }
    }
    host_.Unload();
    closed_ = true;
}

void CMtSessionContainerWnd::play(const std::u16string& item, const std::u16string& first,
                                  const std::u16string& second) {
    const host::Instance instance = host_.instance();
    if (instance == 0 || !host_.loaded()) {
        return;
    }
    const os::Module& module = host_.module();
    CATCTLSHARE& component = panel_.component();
    // The stream host is handed over before playback is requested, so that it is in place when the
    // item starts.
    if (component.streamHostFound()) {
        if (const auto init = module.function<host::ApVsnInitInstanceFn>("ApVsnInitInstance")) {
            init(instance, component.streamHostWindow(), component.streamTable());
        }
    }
    const auto playback = module.function<host::ApNorviPlaybackFn>("ApNorviPlayback");
    if (playback == nullptr) {
        return;
    }
    const PlaybackPlan plan = planPlayback(item);
    playback(instance, plan.flag, item.c_str());
    // A short or empty item still reaches the playback call above, with flag 0, but gets neither
    // auto-play nor parameters. By contrast, a path such as "/rec/a.avi" gets flag 0, auto-play
    // and the parameters, while an item starting with "http" gets flag 1 and the parameters only.
    if (item.size() <= 4) {
        return;
    }
    if (plan.autoPlay) {
        if (const auto autoPlay = module.function<host::ApNQTAutoPlayFn>("ApNQTAutoPlay")) {
            autoPlay(instance, 1);
        }
    }
    if (const auto call = module.function<host::ApNQTCallNorviPlayerFn>("ApNQTCallNorviPlayer")) {
        std::uintptr_t result = 0;
        // The texts travel as addresses inside integer arguments, so the strings must stay alive
        // and unchanged during the call. The panel passes its own members, which meet this.
        call(instance, kParamsCommand, reinterpret_cast<std::uintptr_t>(first.c_str()),
             reinterpret_cast<std::uintptr_t>(second.c_str()), 0, 0, &result);
    }
}

} // namespace norvi::panel
