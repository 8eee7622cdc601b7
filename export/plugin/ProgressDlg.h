// The export's progress window: a percentage bar, the estimated time left and Cancel.
// Modeless; it lives while the converter runs and takes its Cancel through the events the
// run dispatches.
//
// Cancel (the button, closing the window, Enter, Escape or C while the Cancel button has
// the focus) brings the owner window to the top, takes the window down and then calls the
// cancel procedure with its argument. "Taking the window down" hides it; the widget itself
// goes with the object, outside the event that cancelled. The window is owned by its owner's
// window through the window system only, so that it stays usable while the host's window is
// disabled.
#pragma once

#include "platform/Resources.h"

#include <QDialog>
#include <QPointer>
#include <cstdint>

class QLabel;

namespace norvi::exporter {

// The text that tells the time left and its numbers.
struct RemainingTime {
    std::uint32_t textId = 0; // 0: nothing to tell (no progress yet)
    std::uint32_t numbers[2] = {};
    int count = 0;
};
// After elapsedSeconds with percent done (1 to 100).
RemainingTime remainingTime(std::uint32_t elapsedSeconds, std::uint32_t percent);

class CProgressDlg : public QDialog {
public:
    static constexpr std::uint32_t kTemplate = 1635;
    enum Control { kRemaining = 2244, kBar = 2245, kCancel = 2 };
    using CancelProc = void (*)(void* argument);

    explicit CProgressDlg(const os::ResourceModules& modules);
    ~CProgressDlg() override;

    void SetModeless(bool modeless) { modeless_ = modeless; }
    void SetCancel(CancelProc procedure, void* argument);
    // Kept with the dialog; no further effect.
    void SetValue(std::int32_t value) { value_ = value; }
    // Builds the window from its template over owner; false when the template is missing.
    bool Create(QWidget* owner);
    bool IsWindow() const { return created_ && !destroyed_; }
    void DestroyWindow();

    void OnProgress(std::uint32_t elapsedSeconds, std::uint32_t percent);
    int Percent() const { return percent_; }
    QString RemainingText() const;
    // What the bar control paints: the label, over the bar in white.
    QWidget* Bar() const { return bar_; }
    QWidget* CancelButton() const { return cancel_; }

    void OnCancel();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void accept() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paintBar();

    const os::ResourceModules& modules_;
    int percent_ = 0;
    CancelProc procedure_ = nullptr;
    void* argument_ = nullptr;
    bool modeless_ = false;
    std::int32_t value_ = 0;
    bool created_ = false;
    bool destroyed_ = false;
    QPointer<QWidget> owner_;
    QLabel* remaining_ = nullptr;
    QWidget* bar_ = nullptr;
    QWidget* cancel_ = nullptr;
};

} // namespace norvi::exporter
