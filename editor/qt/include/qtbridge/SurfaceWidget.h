// A widget showing a platform window's surface: the preview picture that the player paints
// from its own thread. The surface follows the widget's size.
#pragma once

#include "qtbridge/WindowTarget.h"

#include <QWidget>
#include <atomic>
#include <memory>

namespace norvi::qt {

class SurfaceWidget : public QWidget {
    Q_OBJECT
public:
    // handler receives the messages sent to handle() (may be empty).
    explicit SurfaceWidget(QWidget* parent = nullptr, WindowTarget::Handler handler = {});
    ~SurfaceWidget() override;

    os::WindowHandle handle() const { return target_.handle(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Set while a repaint request is queued, so that a fast painter does not flood the queue.
    std::shared_ptr<std::atomic<bool>> repaintPosted_ = std::make_shared<std::atomic<bool>>(false);
    WindowTarget target_;
};

} // namespace norvi::qt
