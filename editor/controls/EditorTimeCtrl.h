// An editable time field hh:mm:ss.t with a caret between characters, digit typing, arrow
// keys and an optional spin. Values are exchanged in hundredths of a second.
#pragma once

#include "UpDownCtrl.h"

#include <QBasicTimer>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>

namespace norvi::editor {

class CEditorTimeCtrl : public QWidget {
    Q_OBJECT
public:
    // The edit-control notification sent with the notify identifier when focus is lost.
    static constexpr std::uint16_t kEnKillFocus = 0x0200;
    static constexpr int kCaretPositions = 11;
    static constexpr int kCaretBlinkMs = 500;
    static constexpr int kMinHeight = 22;

    explicit CEditorTimeCtrl(QWidget* parent = nullptr, bool withSpin = false);
    ~CEditorTimeCtrl() override;

    void SetValue(std::uint32_t hundredths);
    std::uint32_t GetValue() const;
    // Disabling clears the value to 0.
    void Enable(bool enable);
    bool IsEnabled() const { return isEnabled(); }
    void SetNotifyId(std::uint16_t id) { notifyId_ = id; }
    std::uint16_t NotifyId() const { return notifyId_; }
    void SetTimeFont(const QFont& font) { setFont(font); }
    void ShowSpin(bool show);
    // Text width + 8 (+ the spin's width), at least kMinHeight high.
    void SizeToContent();

    QString Text() const;
    int Caret() const { return caret_; }
    int Anchor() const { return anchor_; }
    bool HasSelection() const { return caret_ != anchor_; }
    // x of each caret position in widget coordinates.
    int CaretX(int position) const { return offsets_[std::size_t(position)]; }
    bool CaretShown() const { return caretOn_; }
    CUpDownCtrl* Spin() const { return spin_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    // Posted to the parent on focus loss when a notify identifier is set: the identifier
    // and kEnKillFocus, as the low and high words of a command. Delivered through the
    // event loop, after the focus change has finished.
    void commandNotify(quint16 id, quint16 code);
    void valueChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    enum Part { kHours = 0, kMinutes = 1, kSeconds = 2, kTenths = 3 };

    void MeasureDigits();
    void PlaceSpin();
    int TextWidth() const { return offsets_[10] - offsets_[0]; }
    int NearestPosition(int x) const;
    std::uint16_t& PartValue(int part);
    void AddToPart(int part, int delta);
    void SelectPart(int part);
    void TypeDigit(int digit);
    void Changed();

    std::uint16_t hours_ = 0;
    std::uint16_t minutes_ = 0;
    std::uint16_t seconds_ = 0;
    std::uint16_t tenths_ = 0;
    int caret_ = 0;
    int anchor_ = 0;
    int dragPart_ = -1;
    std::array<int, kCaretPositions> offsets_{};
    bool withSpin_ = false;
    std::uint16_t notifyId_ = 0;
    bool caretOn_ = false;
    QBasicTimer caretTimer_;
    QPointer<CUpDownCtrl> spin_;
};

} // namespace norvi::editor
