// The small up-down arrow pair at the right edge of a time field. Like the system control
// it reports a delta of -1 for the upper arrow and +1 for the lower one, repeated while the
// button is held.
#pragma once

#include <QBasicTimer>
#include <QWidget>

namespace norvi::editor {

class CUpDownCtrl : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDefaultWidth = 16;

    explicit CUpDownCtrl(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {kDefaultWidth, 22}; }

signals:
    void deltaPos(int delta);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    int pressed_ = 0; // the delta of the held arrow, 0 when none
    QBasicTimer repeat_;
};

} // namespace norvi::editor
