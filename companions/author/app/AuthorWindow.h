// The recording program's window: choose full screen, one window or a dragged rectangle,
// record, pause and stop, see the time and the input level; at the end, keep the recording
// under another name or open it in the editor.
#pragma once

#include "AuthorSettings.h"
#include "author/Recorder.h"
#include "platform/WindowFinder.h"

#include <QWidget>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTimer;

namespace norvi::author {

class AuthorWindow : public QWidget {
    Q_OBJECT
public:
    // target: the file to record into; empty: a dated name in the chosen folder.
    explicit AuthorWindow(const std::string& target, QWidget* parent = nullptr);
    ~AuthorWindow() override;

    bool recording() const { return recorder_ != nullptr; }
    // The recording's time so far; 0 when none runs.
    std::uint64_t elapsedMs() const { return recorder_ ? recorder_->status().elapsedMs : 0; }
    // The last error shown, empty when none.
    QString problem() const;
    // The file being or last recorded.
    const std::string& recordingPath() const { return path_; }

public slots:
    void record();
    void togglePause();
    // A marker at the present time of the recording.
    void addMarker();
    // Ends the recording; with ask, offers to keep it under another name or open it.
    void stop(bool ask = true);

protected:
    void closeEvent(QCloseEvent* event) override;
    // While shown, the window's class is announced: the control panel looks for it.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showProblem(const QString& text);
    void refresh();
    void updateControls();
    std::string chooseTarget();
    AuthorSettings settingsFromControls() const;
    void offerResult();

    std::string target_;
    std::string path_;
    std::unique_ptr<Recorder> recorder_;
    QComboBox* area_;
    QSpinBox* rate_;
    QCheckBox* audio_;
    QLineEdit* device_;
    QLineEdit* folder_;
    QPushButton* recordButton_;
    QPushButton* pauseButton_;
    QPushButton* stopButton_;
    QPushButton* markerButton_;
    int markers_ = 0;
    QLabel* elapsed_;
    QProgressBar* level_;
    QLabel* status_;
    QTimer* timer_;
    std::unique_ptr<os::PublishedWindowClass> published_;
};

} // namespace norvi::author
