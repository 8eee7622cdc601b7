// A widget showing a platform window's surface: the preview picture that the player paints
// from its own thread. The surface follows the widget's size.
#pragma once

#include "qtbridge/WindowTarget.h"

#include <QWidget>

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
    WindowTarget target_;
};

} // namespace norvi::qt
