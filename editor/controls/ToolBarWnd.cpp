/*
 * Hosts one toolbar, forwards its command signal as its own and gives it a filled background after
 * a successful load.
 */
#include "ToolBarWnd.h"

#include <QPalette>

namespace norvi::editor {

CToolBarWnd::CToolBarWnd(QWidget* parent)
    : QWidget(parent), toolBar_(new CToolBarCtrl(this, true)) {
    // The host paints nothing itself: the toolbar covers it.
    setAutoFillBackground(false);
    connect(toolBar_, &CToolBarCtrl::command, this, &CToolBarWnd::command);
}

bool CToolBarWnd::load(const os::ResourceModules& modules, std::uint32_t id, QString* error) {
    if (!toolBar_->load(modules, id, error))
        return false;
    // Autofill paints with the Window role, so that role takes the host's Button colour; the rest
    // of the toolbar's palette stays.
    QPalette face = toolBar_->palette();
    face.setColor(QPalette::Window, palette().color(QPalette::Button));
    toolBar_->setPalette(face);
    toolBar_->setAutoFillBackground(true);
    toolBar_->move(0, 0);
    updateGeometry();
    return true;
}

} // namespace norvi::editor
