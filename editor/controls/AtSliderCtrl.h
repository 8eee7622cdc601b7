// A self-drawn horizontal slider that answers the common trackbar's messages: channel,
// selection, ticks, optional "-" and "+" end marks and a bitmap thumb, over a picture of
// the parent's background so that it looks transparent. Geometry and messages live in
// SliderModel; this widget paints and turns mouse and keyboard input into hScroll reports
// (the WM_HSCROLL notifications: code, position, the control).
//
// Input only while enabled: drag the thumb (TB_THUMBTRACK on every move, TB_THUMBPOSITION
// then TB_ENDTRACK on release), click elsewhere to jump on release (TB_THUMBPOSITION),
// Ctrl+Up / Ctrl+Down step by the line size (TB_THUMBTRACK, TB_THUMBPOSITION when the arrow
// is released). Keys without Ctrl do nothing.
#pragma once

#include "SliderModel.h"
#include "platform/Resources.h"

#include <QColor>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <cstdint>

namespace norvi::editor {

class CAtSliderCtrl : public QWidget {
    Q_OBJECT
public:
    // Trackbar styles this slider draws.
    static constexpr int TBS_AUTOTICKS = 0x0001;
    static constexpr int TBS_ENABLESELRANGE = 0x0020;

    explicit CAtSliderCtrl(QWidget* parent = nullptr, int style = 0);

    // A trackbar message (TBM_*); redraws after a change.
    std::intptr_t sendMessage(std::uint32_t msg, std::uintptr_t wParam = 0,
                              std::intptr_t lParam = 0);

    // The thumb picture (magenta transparent); its size is the thumb's. False for a null image.
    bool setThumbBitmap(const QImage& image);
    bool setThumbBitmap(const os::ResourceModules& modules, std::uint32_t id);
    // A picture of the parent's background and this control's rectangle in it.
    void setBackgroundBitmap(const QImage& image, const QRect& controlRect);
    void showEndMarks(bool on);

    void SetMin(int value, bool redraw = false);
    void SetMax(int value, bool redraw = false);
    void SetPos(int value, bool redraw = false);
    int GetPos() const { return model_.position(); }

    const SliderModel& model() const { return model_; }

signals:
    // WM_HSCROLL: the scroll code (TB_*) and the position.
    void hScroll(int code, int position, CAtSliderCtrl* slider);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void report(int code) { emit hScroll(code, model_.position(), this); }
    void followCursor();
    void endDrag(int x, bool report);

    SliderModel model_;
    int style_;
    QImage thumb_; // masked
    QImage background_;
    QRect backgroundRect_;
    bool endMarks_ = false;
    bool dragging_ = false;
    bool clicking_ = false;
    int grabOffset_ = 0;
    int cursorX_ = 0;
    QTimer dragTimer_;
};

} // namespace norvi::editor
