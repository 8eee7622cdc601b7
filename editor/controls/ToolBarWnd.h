// The transport toolbar's host window: holds one flat toolbar and passes its commands on to
// the window that owns the host.
#pragma once

#include "ToolBarCtrl.h"

#include <QWidget>

namespace norvi::editor {

class CToolBarWnd : public QWidget {
    Q_OBJECT
public:
    explicit CToolBarWnd(QWidget* parent = nullptr);

    // Fills the toolbar from toolbar resource id and paints its background in the host's
    // button face.
    bool load(const os::ResourceModules& modules, std::uint32_t id, QString* error = nullptr);
    bool setState(int command, int state) { return toolBar_->setState(command, state); }
    int getState(int command) const { return toolBar_->getState(command); }

    CToolBarCtrl* toolBar() const { return toolBar_; }

    QSize sizeHint() const override { return toolBar_->sizeHint(); }

signals:
    // A toolbar button's command, unchanged.
    void command(int id);

private:
    CToolBarCtrl* toolBar_;
};

} // namespace norvi::editor
