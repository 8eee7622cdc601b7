/*
 * Runs screen recordings from a small window of controls. Recording saves the settings, lets the
 * user pick an area if needed, opens the screen and the microphone and hands both to a Recorder.
 * While that runs, a timer polls its status for the clock and the level, and ends the recording
 * here when the recorder reports that it has ended. Whether recorder_ is set is the window's whole
 * notion of recording: the buttons follow it, and a change to it must be followed by
 * updateControls. Everything that ends a recording goes through stop, with or without the closing
 * dialog.
 */
#include "AuthorWindow.h"

#include "author/AudioCapture.h"
#include "author/XcbScreenSource.h"
#include "platform/File.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "platform/Process.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace norvi::author {

namespace {

// A rectangle dragged over the whole screen; empty when given up (Escape, a click).
class RegionPicker : public QWidget {
public:
    RegionPicker() {
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
        setAttribute(Qt::WA_TranslucentBackground);
        setCursor(Qt::CrossCursor);
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            setGeometry(screen->geometry());
        }
    }
    // Blocks in an event loop of its own until a mouse release or a key press quits it, so the
    // caller gets the result as from a plain call. The rectangle stays empty unless a release set
    // it.
    QRect pick() {
        showFullScreen();
        activateWindow();
        // Lets a key give up the picking even when the window manager does not give this frameless
        // window the focus.
        grabKeyboard();
        loop_.exec();
        releaseKeyboard();
        hide();
        return chosen_;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 60));
        if (dragging_) {
            const QRect r = QRect(from_, to_).normalized();
            // Clears the dimming inside the rectangle, so the part to be recorded shows through
            // undimmed.
            p.setCompositionMode(QPainter::CompositionMode_Clear);
            p.fillRect(r, Qt::transparent);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            p.setPen(QPen(Qt::red, 1));
            // The outline stays outside the area: for x from 100 to 149 it is drawn at 99 and 150,
            // since drawRect reaches one pixel beyond the width.
            p.drawRect(r.adjusted(-1, -1, 0, 0));
        }
    }
    void mousePressEvent(QMouseEvent* e) override {
        // Global positions, because the rectangle is later used as an area of the screen.
        from_ = to_ = e->globalPosition().toPoint();
        dragging_ = true;
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        to_ = e->globalPosition().toPoint();
        update();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        to_ = e->globalPosition().toPoint();
        // Normalized, so dragging up or to the left works too.
        const QRect r = QRect(from_, to_).normalized();
        // A smaller drag counts as a click and leaves the choice empty. Both ends are included, so
        // from 100 to 115 is just wide enough.
        if (r.width() >= 16 && r.height() >= 16) {
            chosen_ = r;
        }
        loop_.quit();
    }
    void keyPressEvent(QKeyEvent*) override { loop_.quit(); }

private:
    QEventLoop loop_;
    QPoint from_, to_;
    bool dragging_ = false;
    QRect chosen_;
};

// 3723456 ms gives 01:02:03.4: tenths are cut off, not rounded, and the hours may grow beyond two
// digits.
QString clockText(std::uint64_t ms) {
    return QString::asprintf("%02llu:%02llu:%02llu.%llu",
                             static_cast<unsigned long long>(ms / 3600000),
                             static_cast<unsigned long long>(ms / 60000 % 60),
                             static_cast<unsigned long long>(ms / 1000 % 60),
                             static_cast<unsigned long long>(ms / 100 % 10));
}

} // namespace

AuthorWindow::AuthorWindow(const std::string& target, QWidget* parent)
    : QWidget(parent), target_(target) {
    setObjectName(kAuthorWindowClass);
    setWindowTitle(tr("Norvi Recorder"));
    const AuthorSettings settings = AuthorSettings::load();

    area_ = new QComboBox(this);
    // The order must match the values of AreaMode, as the index is cast to the mode and back.
    area_->addItems({tr("Full screen"), tr("One window (click it)"), tr("Rectangle (drag it)")});
    area_->setCurrentIndex(static_cast<int>(settings.mode));
    rate_ = new QSpinBox(this);
    // The same range that AuthorSettings::load accepts, so a value saved from here is always read
    // back.
    rate_->setRange(1, 60);
    rate_->setValue(static_cast<int>(settings.framesPerSecond));
    rate_->setSuffix(tr(" frames a second"));
    audio_ = new QCheckBox(tr("Record speech"), this);
    audio_->setChecked(settings.audio);
    device_ = new QLineEdit(QString::fromStdString(settings.device), this);
    device_->setPlaceholderText(tr("default microphone"));
    folder_ = new QLineEdit(this);
    // With a target given on the command line, this field shows the file instead of a folder and
    // cannot be edited.
    if (!target_.empty()) {
        folder_->setText(QString::fromStdString(target_));
        folder_->setEnabled(false);
    } else {
        folder_->setText(QString::fromStdString(settings.folder));
        folder_->setPlaceholderText(
            QStandardPaths::writableLocation(QStandardPaths::MoviesLocation));
    }
    auto* browse = new QPushButton(tr("..."), this);
    browse->setEnabled(target_.empty());
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString folder =
            QFileDialog::getExistingDirectory(this, tr("Recordings folder"), folder_->text());
        if (!folder.isEmpty()) {
            folder_->setText(folder);
        }
    });
    auto* where = new QHBoxLayout;
    where->addWidget(folder_);
    where->addWidget(browse);

    recordButton_ = new QPushButton(tr("&Record"), this);
    pauseButton_ = new QPushButton(tr("&Pause"), this);
    // A click flips the checked state before the signal arrives, so togglePause finds the state
    // wanted.
    pauseButton_->setCheckable(true);
    stopButton_ = new QPushButton(tr("&Stop"), this);
    markerButton_ = new QPushButton(tr("&Marker"), this);
    connect(recordButton_, &QPushButton::clicked, this, &AuthorWindow::record);
    connect(markerButton_, &QPushButton::clicked, this, &AuthorWindow::addMarker);
    connect(pauseButton_, &QPushButton::clicked, this, &AuthorWindow::togglePause);
    connect(stopButton_, &QPushButton::clicked, this, [this] { stop(true); });
    elapsed_ = new QLabel(clockText(0), this);
    QFont big = elapsed_->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    elapsed_->setFont(big);
    level_ = new QProgressBar(this);
    level_->setRange(0, 32767);
    level_->setTextVisible(false);
    level_->setMaximumHeight(10);
    status_ = new QLabel(this);
    status_->setWordWrap(true);

    auto* form = new QFormLayout;
    form->addRow(tr("Record"), area_);
    form->addRow(tr("Speed"), rate_);
    form->addRow(audio_, device_);
    form->addRow(target_.empty() ? tr("Folder") : tr("File"), where);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(recordButton_);
    buttons->addWidget(pauseButton_);
    buttons->addWidget(stopButton_);
    buttons->addWidget(markerButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(elapsed_);
    layout->addWidget(level_);
    layout->addWidget(status_);

    timer_ = new QTimer(this);
    // Only set up here; record starts the timer and stop halts it.
    timer_->setInterval(200);
    connect(timer_, &QTimer::timeout, this, &AuthorWindow::refresh);
    updateControls();
}

// Finishes a recording still running, without a dialog. The labels that stop writes to are child
// widgets and still exist at this point.
AuthorWindow::~AuthorWindow() {
    stop(false);
}

// Kept apart from the text shown, so an ordinary status message is not taken for a problem.
QString AuthorWindow::problem() const {
    return status_->property("problem").toString();
}

// An empty text clears both the problem and the status line.
void AuthorWindow::showProblem(const QString& text) {
    status_->setProperty("problem", text);
    status_->setText(text);
}

AuthorSettings AuthorWindow::settingsFromControls() const {
    AuthorSettings s;
    s.mode = static_cast<AreaMode>(area_->currentIndex());
    s.framesPerSecond = static_cast<std::uint32_t>(rate_->value());
    s.audio = audio_->isChecked();
    s.device = device_->text().trimmed().toStdString();
    // With a fixed target the field holds a file name, so the stored folder is read again;
    // otherwise saving would replace it with that name.
    s.folder =
        target_.empty() ? folder_->text().trimmed().toStdString() : AuthorSettings::load().folder;
    return s;
}

std::string AuthorWindow::chooseTarget() {
    if (!target_.empty()) {
        return target_;
    }
    QString folder = folder_->text().trimmed();
    if (folder.isEmpty()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    }
    // Creates missing parent folders too, and leaves an existing folder as it is.
    QDir().mkpath(folder);
    return datedRecordingName(folder.toStdString(), std::time(nullptr));
}

// recorder_ is set only once the start has succeeded. Each early return before that leaves the
// window idle, and the local pointers release the screen and the microphone.
void AuthorWindow::record() {
    if (recorder_) {
        return;
    }
    showProblem({});
    const AuthorSettings settings = settingsFromControls();
    settings.save();

    X11Options screenOptions;
    std::string error;
    if (settings.mode == AreaMode::Window) {
        status_->setText(tr("Click the window to record..."));
        // Lets the prompt appear before the wait for a click, which does not return to the event
        // loop here.
        QCoreApplication::processEvents();
        screenOptions.window = pickX11Window({}, 20000, &error);
        if (screenOptions.window == 0) {
            showProblem(QString::fromStdString(error));
            return;
        }
    } else if (settings.mode == AreaMode::Rectangle) {
        RegionPicker picker;
        const QRect r = picker.pick();
        // Given up or too small: nothing has been opened yet, so returning is enough.
        if (r.isEmpty()) {
            showProblem(tr("No rectangle was dragged."));
            return;
        }
        screenOptions.area = Area{r.x(), r.y(), static_cast<std::uint32_t>(r.width()),
                                  static_cast<std::uint32_t>(r.height())};
    }
    std::unique_ptr<ScreenSource> screen = openX11Screen(screenOptions, &error);
    if (!screen) {
        showProblem(QString::fromStdString(error));
        return;
    }
    std::unique_ptr<AudioCapture> audio;
    if (settings.audio) {
        // The device name travels in the environment, so it has to be set before the capture is
        // opened.
        if (!settings.device.empty()) {
            ::setenv("NORVI_AUDIO", settings.device.c_str(), 1);
        }
        // Without speech the pointer stays null and is passed to the recorder like that.
        audio = std::make_unique<AudioCapture>();
        if (!audio->open(os::programFolder(), &error)) {
            showProblem(QString::fromStdString(error));
            return;
        }
    }
    RecorderOptions options;
    options.framesPerSecond = settings.framesPerSecond;
    auto recorder = std::make_unique<Recorder>(std::move(screen), std::move(audio), options);
    // Chosen only now, so a dated name carries the time the recording starts and not the time
    // before the user picked an area.
    const std::string path = chooseTarget();
    if (!recorder->start(os::fromNative(path), &error)) {
        showProblem(QString::fromStdString(path + ": " + error));
        return;
    }
    // Kept for the messages and for the dialog after the recording; a fixed target_ stays
    // unchanged.
    path_ = path;
    markers_ = 0;
    recorder_ = std::move(recorder);
    status_->setText(tr("Recording into %1").arg(QString::fromStdString(path_)));
    timer_->start();
    updateControls();
}

void AuthorWindow::togglePause() {
    if (!recorder_) {
        // The click has already checked the button, so it is put back.
        pauseButton_->setChecked(false);
        return;
    }
    recorder_->pause(pauseButton_->isChecked());
    updateControls();
}

void AuthorWindow::addMarker() {
    if (!recorder_) {
        return;
    }
    const QString text = tr("Marker %1").arg(markers_ + 1);
    // Counted only on success: if Marker 3 is refused, the next try is Marker 3 again.
    if (recorder_->addMarker(text.toStdString())) {
        ++markers_;
        // Shows the clock as last refreshed, which can lag by one timer interval.
        status_->setText(tr("%1 set at %2").arg(text, elapsed_->text()));
    } else {
        showProblem(tr("No room for more markers in this recording."));
    }
}

void AuthorWindow::refresh() {
    if (!recorder_) {
        return;
    }
    const RecorderStatus s = recorder_->status();
    elapsed_->setText(clockText(s.elapsedMs));
    level_->setValue(static_cast<int>(s.level));
    // The recorder ended by itself; stop still has to collect its result and free the controls.
    if (s.ended) {
        stop(true);
    }
}

// Safe to call at any time, as it does nothing without a recorder. With ask set, the dialog
// follows.
void AuthorWindow::stop(bool ask) {
    if (!recorder_) {
        return;
    }
    timer_->stop();
    std::string error;
    const bool ok = recorder_->stop(&error);
    // Read after stopping and before the recorder goes, to show the final length.
    const RecorderStatus s = recorder_->status();
    // Released before the dialog opens, because the dialog runs its own event loop and the window
    // must already count as idle by then.
    recorder_.reset();
    pauseButton_->setChecked(false);
    elapsed_->setText(clockText(s.elapsedMs));
    level_->setValue(0);
    updateControls();
    if (!ok) {
        showProblem(QString::fromStdString(path_ + ": " + error));
    } else {
        status_->setText(
            tr("Recorded %1 into %2").arg(clockText(s.elapsedMs), QString::fromStdString(path_)));
    }
    if (ask) {
        offerResult();
    }
}

void AuthorWindow::offerResult() {
    QMessageBox box(this);
    box.setWindowTitle(windowTitle());
    box.setText(tr("The recording is saved as\n%1").arg(QString::fromStdString(path_)));
    QPushButton* open = box.addButton(tr("Open in the &editor"), QMessageBox::AcceptRole);
    QPushButton* saveAs = box.addButton(tr("Save &As..."), QMessageBox::ActionRole);
    box.addButton(QMessageBox::Close);
    box.exec();
    if (box.clickedButton() == saveAs) {
        const QString name =
            QFileDialog::getSaveFileName(this, tr("Save the recording as"),
                                         QString::fromStdString(path_), tr("Recordings (*.nrf)"));
        // Cancelling or choosing the same name changes nothing, and the dialog is offered again.
        if (!name.isEmpty() && name.toStdString() != path_) {
            std::error_code ec;
            std::filesystem::rename(path_, name.toStdString(), ec);
            if (ec) {
                // Another file system: copied, then the first one goes.
                std::filesystem::copy_file(path_, name.toStdString(),
                                           std::filesystem::copy_options::overwrite_existing, ec);
                // The first file is removed only after a complete copy, so a failed copy does not
                // cost the recording.
                if (!ec) {
                    std::filesystem::remove(path_, ec);
                }
            }
            // Holds the error of the last step tried. path_ keeps naming the first file.
            if (ec) {
                showProblem(
                    tr("The recording stays at %1: %2")
                        .arg(QString::fromStdString(path_), QString::fromStdString(ec.message())));
                return;
            }
            path_ = name.toStdString();
            status_->setText(tr("Saved as %1").arg(name));
        }
        // Asks again with the new path, so a recording just saved elsewhere can still be opened in
        // the editor.
        offerResult();
        return;
    }
    if (box.clickedButton() == open) {
        std::string error;
        os::Process editor =
            os::Process::start(os::toNative(os::programFolder()) + "/norvistudio", {path_}, &error);
        if (!editor) {
            showProblem(QString::fromStdString(error));
        }
    }
}

// Works everything out from recorder_, so it can be called after any change. The area, speed and
// sound settings are locked during a recording because they were read at its start.
void AuthorWindow::updateControls() {
    const bool running = recorder_ != nullptr;
    recordButton_->setEnabled(!running);
    pauseButton_->setEnabled(running);
    stopButton_->setEnabled(running);
    markerButton_->setEnabled(running);
    area_->setEnabled(!running);
    rate_->setEnabled(!running);
    audio_->setEnabled(!running);
    device_->setEnabled(!running);
}

void AuthorWindow::showEvent(QShowEvent* event) {
    // Shown twice without being hidden, the window keeps the entry it already has.
    if (!published_) {
        published_ = os::publishWindowClass(kAuthorWindowClass);
    }
    QWidget::showEvent(event);
}

void AuthorWindow::hideEvent(QHideEvent* event) {
    // Withdrawn while hidden, so the control panel finds the window class only when there is a
    // window to see.
    published_.reset();
    QWidget::hideEvent(event);
}

void AuthorWindow::closeEvent(QCloseEvent* event) {
    // Closing while recording ends the recording as Stop does, without questions.
    stop(false);
    AuthorSettings settings = settingsFromControls();
    settings.save();
    event->accept();
}

} // namespace norvi::author
