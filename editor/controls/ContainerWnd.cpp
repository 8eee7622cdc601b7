/*
 * Creates a hidden child window of fixed starting size and fills its whole area with one colour
 * when painted.
 */
#include "ContainerWnd.h"

#include <QPainter>

namespace norvi::editor {

CContainerWnd::CContainerWnd(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(0, 0, 1024, 768);
    hide();
}

void CContainerWnd::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgb(kBackground));
}

} // namespace norvi::editor
