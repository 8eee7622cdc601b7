#include "qtbridge/SurfaceWidget.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>

namespace norvi::qt {
namespace {

// Posted to the window when another thread has drawn into its surface (WM_PAINT).
constexpr std::uint32_t kRepaintMessage = 0x000F;

} // namespace

SurfaceWidget::SurfaceWidget(QWidget* parent, WindowTarget::Handler handler)
    : QWidget(parent), target_([this, handler = std::move(handler),
                                flag = repaintPosted_](std::uint32_t message, std::uintptr_t wParam,
                                                       std::intptr_t lParam) -> std::intptr_t {
          if (message == kRepaintMessage) {
              flag->store(false);
              update();
              return 0;
          }
          return handler ? handler(message, wParam, lParam) : 0;
      }) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The invalidate runs on the drawing thread and may outlive this widget: it only posts
    // to the handle, which stops being a window when the widget goes.
    os::setWindowInvalidate(handle(), [window = handle(), flag = repaintPosted_] {
        if (!flag->exchange(true) && !os::postMessage(window, kRepaintMessage, 0, 0)) {
            flag->store(false);
        }
    });
}

SurfaceWidget::~SurfaceWidget() {
    os::setWindowInvalidate(handle(), {});
}

void SurfaceWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    os::setWindowSurface(handle(), width(), height());
}

void SurfaceWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Black where the surface does not reach (none yet, or not yet resized).
    painter.fillRect(event->rect(), Qt::black);
    os::withWindowSurface(handle(), [&](const os::Bitmap& bitmap) {
        if (bitmap.bitsPerPixel() != 32) {
            return;
        }
        // The bitmap's own memory, read while the surface is locked.
        const QImage image(bitmap.data(), bitmap.width(), bitmap.height(),
                           static_cast<qsizetype>(bitmap.stride()), QImage::Format_RGB32);
        painter.drawImage(event->rect(), image, event->rect());
    });
}

} // namespace norvi::qt
