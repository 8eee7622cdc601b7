// A flat toolbar of bitmap buttons with normal, hot, pressed and checked picture strips (and
// optionally a disabled strip; otherwise a disabled item is greyed), 3-D frames unless
// flat, a raised or sunken border and delayed tooltips. Items, press, hover and tooltip
// rules live in ToolBarExModel; this widget paints them and forwards input and time.
//
// A click reports command(id, lParam) (the WM_COMMAND posted to the parent): lParam 1 when
// the item has an arrow part and the release was on it. With tooltips on, the tip text of
// an item that the cursor rests on for a second is asked from the tip provider (the
// parent's TTN_GETDISPINFOW answer); an empty text shows nothing.
#pragma once

#include "ToolBarExModel.h"
#include "platform/Resources.h"

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>

namespace norvi::editor {

class CNrvToolBarEx : public QWidget {
    Q_OBJECT
public:
    enum class Border { None, Raised, Sunken };
    using Strip = ToolBarExModel::Strip;
    using TipProvider = std::function<QString(int command)>;

    explicit CNrvToolBarEx(QWidget* parent = nullptr, bool flat = true, bool tooltips = true);

    // The normal strip fixes the image width and the item height; the others must match its
    // height. False for a null image.
    bool setImageStrip(Strip strip, const QImage& image, int imageWidth, QColor transparent);
    bool setImageStrip(Strip strip, const os::ResourceModules& modules, std::uint32_t id,
                       int imageWidth, QColor transparent);
    // Pictures of disabled items; without it they are greyed from the normal strip.
    bool setDisabledStrip(const QImage& image, QColor transparent);
    void setBackgroundColor(QColor colour);
    void setBorder(Border border);
    void setMultipleRows(bool on);

    void addButton(int image, int command, int state = ToolBarExModel::kEnabled);
    void addSeparator();
    bool enableButton(int command, bool on);
    bool checkButton(int command, bool on);
    bool isButtonEnabled(int command) const { return model_.isEnabled(command); }
    bool isButtonChecked(int command) const { return model_.isChecked(command); }
    void redrawButton(int command);
    QRect buttonRect(int command) const;

    void setTipProvider(TipProvider provider) { tipProvider_ = std::move(provider); }
    // The tooltip text shown now; empty when none.
    QString shownTip() const { return shownTip_; }
    const ToolBarExModel& model() const { return model_; }

    QSize sizeHint() const override;

signals:
    void command(int id, int lParam);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static constexpr int kFrame = 2; // pixels around a picture
    std::uint32_t now() const { return std::uint32_t(clock_.elapsed()); }
    void tick();
    void hideTip();
    QRect qrect(int index) const;

    ToolBarExModel model_;
    bool flat_;
    bool tooltips_;
    std::array<QImage, 4> strips_; // masked, by Strip
    QImage disabled_;
    int imageWidth_ = 0;
    QColor background_;
    Border border_ = Border::None;
    bool multipleRows_ = false;
    TipProvider tipProvider_;
    QString shownTip_;
    QElapsedTimer clock_;
    QTimer hoverTimer_;
};

} // namespace norvi::editor
