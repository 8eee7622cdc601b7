#include "PlayWnd.h"

#include "qtbridge/SurfaceWidget.h"

#include <QEvent>
#include <QResizeEvent>

namespace norvi::editor {

CPlayWnd::CPlayWnd(QWidget* parent) : QWidget(parent) {
    // The picture is as large as the screen the player's images come from.
    const os::Size screen = os::DeviceContext().deviceSize();
    if (screen.width > 0 && screen.height > 0) {
        pictureSize_ = screen;
    }
    surface_ = new qt::SurfaceWidget(this);
    surface_->installEventFilter(this);
    surface_->setGeometry(rect());
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CPlayWnd::~CPlayWnd() {
    // The view goes first, so that the player no longer finds a window to paint through
    // the picture; the picture goes with the members.
    delete surface_;
    surface_ = nullptr;
    playerContext_.select(nullptr);
    ownContext_.select(nullptr);
}

os::WindowHandle CPlayWnd::View() const {
    return surface_ != nullptr ? surface_->handle() : 0;
}

os::DeviceContext* CPlayWnd::DrawContext() {
    if (picture_ == nullptr) {
        picture_ = std::make_unique<os::Bitmap>(pictureSize_.width, pictureSize_.height, 32);
        playerContext_.select(picture_.get());
        ownContext_.select(picture_.get());
        const os::Rect whole{0, 0, pictureSize_.width, pictureSize_.height};
        const os::WindowHandle view = View();
        const os::Size client = os::clientSize(view);
        os::DeviceContext* window = os::getWindowDC(view);
        if (window != nullptr && client.width > 0 && client.height > 0) {
            const os::Rect area{0, 0, client.width, client.height};
            window->fillRect(area, kBackground);
            ownContext_.stretchBlt(whole, *window, area);
        } else {
            ownContext_.fillRect(whole, kBackground);
        }
        if (window != nullptr) {
            os::releaseWindowDC(view, window);
        }
        justCreated_ = true;
        surface_->update();
    }
    return &playerContext_;
}

os::ColorRef CPlayWnd::PicturePixel(int x, int y) const {
    if (picture_ == nullptr) {
        return 0;
    }
    std::lock_guard lock(picture_->mutex());
    return picture_->pixel(x, y);
}

void CPlayWnd::ClearPicture() {
    erase_ = true;
    keepAtStart_ = false;
    RequestErase();
}

void CPlayWnd::ShowPictureAtStart() {
    // Cleared now rather than at the next paint, which could come after the player drew.
    if (picture_ != nullptr) {
        if (erase_)
            EraseBackground();
        if (justCreated_) {
            justCreated_ = false;
            ownContext_.fillRect({0, 0, pictureSize_.width, pictureSize_.height}, kBackground);
        }
    }
    keepAtStart_ = true;
}

void CPlayWnd::Invalidate() {
    RequestErase();
}

void CPlayWnd::RequestErase() {
    erasePending_ = true;
    surface_->update();
}

void CPlayWnd::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    sizeChanged_ = true;
    // The surface is recreated (black) at the new size: it needs its background again.
    surface_->setGeometry(rect());
    RequestErase();
}

void CPlayWnd::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    RequestErase();
}

bool CPlayWnd::eventFilter(QObject* watched, QEvent* event) {
    // The background is drawn into the surface just before the surface is shown.
    if (watched == surface_ && event->type() == QEvent::Paint && erasePending_) {
        erasePending_ = false;
        EraseBackground();
        surface_->update();
    }
    return QWidget::eventFilter(watched, event);
}

void CPlayWnd::EraseBackground() {
    const os::WindowHandle view = View();
    const os::Size client = os::clientSize(view);
    if (client.width <= 0 || client.height <= 0) {
        return;
    }
    os::DeviceContext* window = os::getWindowDC(view);
    if (window == nullptr) {
        return;
    }
    const os::Rect area{0, 0, client.width, client.height};
    const os::Rect whole{0, 0, pictureSize_.width, pictureSize_.height};
    if (picture_ == nullptr) {
        // No player yet: the window only shows its background.
        window->fillRect(area, kBackground);
    } else if (erase_) {
        erase_ = false;
        sizeChanged_ = false;
        lastClient_ = client;
        window->fillRect(area, kBackground);
        ownContext_.stretchBlt(whole, *window, area);
    } else if (justCreated_ || (previewPos_ == 0 && !keepAtStart_)) {
        justCreated_ = false;
        ownContext_.fillRect(whole, kBackground);
        window->stretchBlt(area, ownContext_, whole);
    } else {
        window->stretchBlt(area, ownContext_, whole);
        if (sizeChanged_) {
            lastClient_ = client;
            sizeChanged_ = false;
        }
    }
    os::releaseWindowDC(view, window);
}

} // namespace norvi::editor
