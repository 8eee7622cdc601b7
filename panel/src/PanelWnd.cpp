/*
 * Separates taking a request from serving it: setRequest and setParams only store values, and the
 * timer tick acts on them. The constructor builds a message target, hangs a Qt widget with one
 * button on its handle, and starts the timer. The tick then either starts the author program or
 * goes through PlayItem to the player frame. The same tick polls for the frame having been closed
 * and for the author program having gone, and reports each to the host window.
 */
#include "PanelWnd.h"

#include "ComponentWnd.h"
#include "PanelModule.h"
#include "PanelRules.h"
#include "SessionContainerWnd.h"
#include "keys/KeysApi.h"
#include "platform/Path.h"
#include "platform/WindowFinder.h"
#include "qtbridge/DialogTemplate.h"
#include "qtbridge/WindowTarget.h"

#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace norvi::panel {
namespace {

constexpr char16_t kClassName[] = u"CATCTL4ZQXPanel";

// The panel's face: light grey with a sunken and a raised frame.
class PanelWidget : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Light at the top left and dark at the bottom right looks raised, the reverse sunken; so the
    // inner frame is the sunken one.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = rect();
        painter.fillRect(area, QColor(0xC0, 0xC0, 0xC0));
        drawFrame(painter, area.adjusted(4, 4, -4, -4), QColor(0x80, 0x80, 0x80), Qt::white);
        drawFrame(painter, area.adjusted(1, 1, -1, -1), Qt::white, QColor(0x80, 0x80, 0x80));
    }

private:
    static void drawFrame(QPainter& painter, const QRect& r, const QColor& topLeft,
                          const QColor& bottomRight) {
        painter.setPen(topLeft);
        painter.drawLine(r.topLeft(), r.topRight());
        painter.drawLine(r.topLeft(), r.bottomLeft());
        // Drawn second, so this colour takes the two corners that both pairs of lines share.
        painter.setPen(bottomRight);
        painter.drawLine(r.bottomLeft(), r.bottomRight());
        painter.drawLine(r.topRight(), r.bottomRight());
    }
};

} // namespace

CATCTL4ZQXPanel::CATCTL4ZQXPanel(CATCTLSHARE& component, QWidget* parentWidget)
    : component_(component) {
    ensureWindowClass(kClassName);
    notifyMessage_ = os::registerWindowMessage(kIeNotifyMessage);
    hostMessage_ = os::registerWindowMessage(kNotifyHostMessage);
    // The callback holds this, so the panel must stay at one address while the target lives; the
    // deleted copy operations ensure that.
    target_ = std::make_unique<qt::WindowTarget>(
        [this](std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
            return onMessage(message, wParam, lParam);
        });
    handle_ = target_->handle();
    os::setWindowParent(handle_, component.handle());

    // What the window does when it is created.
    auto* widget = new PanelWidget(parentWidget);
    widget_ = widget;
    qt::setWidgetOf(handle_, widget);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* button = new QPushButton(qt::text(component.resources(), kButtonText), widget);
    button->setObjectName(QStringLiteral("panelButton"));
    button->setProperty(qt::kControlIdProperty, kButtonId);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(12);
    font.setWeight(QFont::Normal);
    button->setFont(font);
    layout->addWidget(button);
    // The connection has no context object and lasts as long as the button, so the button must not
    // outlive the panel; the destructor deletes it along with the widget.
    QObject::connect(button, &QPushButton::clicked, [this] { onCommand(kButtonId); });
    // Without a parent widget the panel is left unsized and is not shown here.
    if (parentWidget != nullptr) {
        widget->setGeometry(parentWidget->rect());
        auto* outer = new QVBoxLayout(parentWidget);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(widget);
        widget->show();
    }
    timer_ = os::setTimer(handle_, kPanelTimer, kPanelTimerPeriodMs);
    installFolder_ = installFolder();
    topLevel_ = os::topLevelWindow(component.handle());
    // Permits one request to be served: onTimer clears this flag and nothing sets it again.
    created_ = true;
    // Companions that the author program and the player share; nothing here uses them.
    const char16_t* preload[] = {u"norviaudio", u"norvifetch", u"norvicomm"};
    // The count comes from preloaded_, so the list above must hold at least as many names or the
    // loop reads past its end.
    for (std::size_t i = 0; i < preloaded_.size(); ++i) {
        preloaded_[i] = os::Module::load(installFolder_ + u"/" + os::libraryFileName(preload[i]));
    }
}

CATCTL4ZQXPanel::~CATCTL4ZQXPanel() {
    // What the window does when it is destroyed.
    frame_.reset();
    // The timer and the widget property are both tied to handle_, so they are dropped before
    // target_, which supplied the handle, is released.
    if (timer_ != 0) {
        os::killTimer(handle_, timer_);
    }
    os::removeWindowProperty(handle_, qt::kWidgetProperty);
    // The pointer is null if a Qt parent has already deleted the widget, and deleting null does
    // nothing.
    delete widget_.data();
    target_.reset();
    for (os::Module& module : preloaded_) {
        module.reset();
    }
}

// A second request before the tick replaces the first. A null item is stored as empty text. Once a
// request has been served, later ones are stored but not acted on.
void CATCTL4ZQXPanel::setRequest(int type, const char16_t* item) {
    takeText(item_, item, kMaxItemChars);
    playMode_ = type == kTypePlay;
    pending_ = true;
}

// The parameters are read when playback starts, so they have to be set before the tick that serves
// the request. The result describes second alone.
std::int32_t CATCTL4ZQXPanel::setParams(const char16_t* first, const char16_t* second) {
    takeText(first_, first, kMaxParamChars);
    return takeText(second_, second, kMaxParamChars);
}

std::intptr_t CATCTL4ZQXPanel::onMessage(std::uint32_t message, std::uintptr_t, std::intptr_t) {
    if (message == os::kWmTimer) {
        onTimer();
    }
    return 0;
}

void CATCTL4ZQXPanel::onTimer() {
    if (created_ && pending_) {
        // Both flags are cleared before the work starts, so a tick arriving while it runs cannot
        // serve the request twice.
        created_ = false;
        pending_ = false;
        if (playMode_) {
            PlayItem(itemToPlay(item_));
        } else {
            LaunchAuthor();
        }
    }
    if (frame_ && frame_->closed()) {
        // Cleared before the host is told, so each close is reported once.
        frame_->clearClosed();
        NotifyHost();
    }
    // The author counts as present while the program started for it still runs, so that
    // the host is not told before the author's window had time to appear.
    if (authorStarted_ && !os::windowClassExists(kAuthorWindowClass) && !author_.running()) {
        authorStarted_ = false;
        NotifyHost();
    }
}

// Does nothing until a player window is open, and again after it was closed.
void CATCTL4ZQXPanel::onCommand(int id) {
    if (id == kButtonId && frame_ && frame_->windowExists()) {
        frame_->bringToFront();
        KbSetFocus(frame_->handle());
    }
}

os::Process CATCTL4ZQXPanel::startAuthor(const std::vector<std::string>& args) {
    return os::Process::start(os::toNative(installFolder_ + u"/" + kAuthorProgram), args);
}

// Keeps the process and sets the flag that onTimer polls. The starts made in PlayItem keep
// neither, so the end of those programs is not reported to the host.
void CATCTL4ZQXPanel::LaunchAuthor() {
    author_ = startAuthor({kAuthorArgument});
    authorStarted_ = true;
}

void CATCTL4ZQXPanel::NotifyHost() {
    // The constructor made the component window the parent of handle_, so two steps up is the
    // window that holds the component.
    const os::WindowHandle grandparent = os::windowParent(os::windowParent(handle_));
    os::sendMessage(grandparent, hostMessage_, 0, 0);
}

// Under a program that hands requests on, the author program gets the item and the host is told at
// once, without a frame. Otherwise the frame is opened if needed, the author program is started
// beside a newly opened one, and the item is played in the frame.
void CATCTL4ZQXPanel::PlayItem(const std::u16string& item) {
    if (handsRequestsOn(os::programPath())) {
        // The item is one argument of its own, whatever characters it holds.
        startAuthor({kAuthorArgument, os::toNative(item)});
        NotifyHost();
        return;
    }
    if (!frame_) {
        frame_ = std::make_unique<CMtSessionContainerWnd>(*this);
    }
    if (!frame_->windowExists()) {
        frame_->create();
        startAuthor({kAuthorArgument});
    }
    PlayInFrame(item);
}

void CATCTL4ZQXPanel::PlayInFrame(const std::u16string& item) {
    if (!frame_) {
        return;
    }
    frame_->play(item, first_, second_);
}

} // namespace norvi::panel
