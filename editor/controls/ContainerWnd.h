// The hidden window given to the preview player as its owner. It is never shown.
#pragma once

#include "platform/Window.h"
#include "qtbridge/WindowTarget.h"

#include <QWidget>

namespace norvi::editor {

class CContainerWnd : public QWidget {
    Q_OBJECT
public:
    static constexpr QRgb kBackground = 0xFF7D807F; // RGB(125, 128, 127)

    // A child of parent at 0, 0, 1024 × 768, hidden.
    explicit CContainerWnd(QWidget* parent = nullptr);

    // The owner window handed to the player.
    os::WindowHandle Handle() const { return target_.handle(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qt::WindowTarget target_{{}};
};

} // namespace norvi::editor
