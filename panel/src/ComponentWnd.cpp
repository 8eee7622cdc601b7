#include "ComponentWnd.h"

#include "PanelModule.h"
#include "PanelWnd.h"
#include "keys/KeysApi.h"
#include "platform/Path.h"
#include "qtbridge/WindowTarget.h"

#include <QApplication>
#include <QEvent>
#include <QThread>
#include <cstring>

namespace norvi::panel {
namespace {

constexpr char16_t kClassName[] = u"CATCTLSHARE";
// The longest stream library path read from a stream host's property.
constexpr std::size_t kMaxStreamPath = 4096;

// Keeps a child widget covering its parent's client area (the window's WM_SIZE).
class FillParent : public QObject {
public:
    explicit FillParent(QWidget* child) : child_(child) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && child_ && watched == child_->parentWidget()) {
            child_->setGeometry(child_->parentWidget()->rect());
        }
        return false;
    }

private:
    QPointer<QWidget> child_;
};

} // namespace

std::unique_ptr<CATCTLSHARE> CATCTLSHARE::create(os::WindowHandle parent) {
    if (!os::isWindow(parent) || qApp == nullptr || QThread::currentThread() != qApp->thread()) {
        return nullptr;
    }
    ensureWindowClass(kClassName);
    std::unique_ptr<CATCTLSHARE> component(new CATCTLSHARE);
    CATCTLSHARE* self = component.get();
    self->notifyMessage_ = os::registerWindowMessage(kIeNotifyMessage);
    self->resources_ = os::ResourceModules(
        os::Module::load(installPath(os::libraryFileName(u"norvires"))), ownModule());
    self->target_ = std::make_unique<qt::WindowTarget>(
        [self](std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
            return self->onMessage(message, wParam, lParam);
        });
    self->handle_ = self->target_->handle();
    os::setWindowParent(self->handle_, parent);

    QWidget* parentWidget = qt::widgetOf(parent);
    self->widget_ = new QWidget(parentWidget);
    qt::setWidgetOf(self->handle_, self->widget_);
    if (parentWidget != nullptr) {
        self->widget_->setGeometry(parentWidget->rect());
        self->sizer_ = std::make_unique<FillParent>(self->widget_);
        parentWidget->installEventFilter(self->sizer_.get());
        self->widget_->show();
    }

    // What the window does when it is created.
    KbInstallFocusControl();
    KbSetFocus(self->handle_);
    self->findStreamHost();
    self->panel_ = std::make_unique<CATCTL4ZQXPanel>(*self, self->widget_);
    return component;
}

CATCTLSHARE::~CATCTLSHARE() {
    // What the window does when it is destroyed.
    KbSetFocus(0);
    KbUninstallFocusControl();
    panel_.reset();
    streamLibrary_.reset();
    sizer_.reset();
    if (handle_ != 0) {
        os::removeWindowProperty(handle_, qt::kWidgetProperty);
    }
    delete widget_.data(); // null when the host's window took it along already
    target_.reset();
}

std::intptr_t CATCTLSHARE::onMessage(std::uint32_t message, std::uintptr_t, std::intptr_t) {
    if (message == os::kWmSetFocus && widget_) {
        widget_->setFocus(Qt::OtherFocusReason);
    }
    // The notify message, like everything else, is answered with 0.
    return 0;
}

void CATCTLSHARE::SetControlType(int type, const char16_t* item) {
    panel_->setRequest(type, item);
}

std::int32_t CATCTLSHARE::SetControlParams(const char16_t* first, const char16_t* second) {
    return panel_->setParams(first, second);
}

void CATCTLSHARE::findStreamHost() {
    const std::uint32_t identify = os::registerWindowMessage(kIdentifyMessage);
    for (os::WindowHandle window = handle_; os::isWindow(window);
         window = os::windowParent(window)) {
        // Every window here belongs to this process: the platform's windows are the
        // process's own, so the property's address is one of ours.
        if (os::sendMessage(window, identify, 0, 0) == 0) {
            continue;
        }
        const auto* path =
            reinterpret_cast<const char*>(os::windowProperty(window, kStreamPathProperty));
        if (path == nullptr) {
            continue;
        }
        const std::size_t length = ::strnlen(path, kMaxStreamPath + 1);
        if (length > kMaxStreamPath) {
            return; // no path of ours is that long
        }
        streamLibrary_ = os::Module::load(os::fromNative(std::string_view(path, length)));
        if (!streamLibrary_) {
            return;
        }
        streamHostWindow_ = window;
        for (std::size_t i = 0; i < std::size(kStreamFunctionNames); ++i) {
            streamTable_.entries[i + 1] = streamLibrary_.symbol(kStreamFunctionNames[i]);
        }
        return;
    }
}

} // namespace norvi::panel
