// The main window's speaker volume and mute over the mixer, Help and About.
#include "AboutDlg.h"
#include "ButtonST.h"
#include "MainDlg.h"
#include "platform/Path.h"
#include "qtbridge/DialogTemplate.h"

#include <QAbstractButton>
#include <QApplication>
#include <QSignalBlocker>
#include <QSlider>

namespace norvi::editor {

namespace {
constexpr std::uint32_t kTextSpeakersOn = 57688;
constexpr std::uint32_t kTextSpeakersMuted = 57689;
constexpr char16_t kHelpDocumentName[] = u"norvihelp.html";
} // namespace

// Finds the speaker controls of mixer device 0 and sets up the slider and mute button from them.
// Without a device, or when a control is not found, its id stays as it was, and a negative id is
// what the other methods take to mean "no such control".
void CMainDlg::openMixer() {
    if (os::Mixer::deviceCount() > 0)
        mixer_ = os::Mixer::open(0, notify_->handle());
    std::uint32_t minimum = 0, maximum = 0;
    if (mixer_) {
        if (auto mute = mixer_->speakerControl(os::MixerControlType::Mute)) {
            muteControl_ = mute->id;
            // Volume is looked up only once a mute control has been found, so without one the
            // slider is disabled as well.
            if (auto volume = mixer_->speakerControl(os::MixerControlType::Volume)) {
                volumeControl_ = volume->id;
                minimum = volume->minimum;
                maximum = volume->maximum;
            }
        }
    }
    if (volumeSlider_) {
        // The slider works in half units of the mixer's value.
        if (minimum < maximum)
            volumeSlider_->setRange(static_cast<int>(minimum / 2), static_cast<int>(maximum / 2));
        // Halving drops the lowest bit: a mixer value of 101 shows as 50, and setVolumeFromSlider
        // would write 50 back as 100.
        if (volumeControl_ >= 0)
            if (auto value = mixer_->value(static_cast<std::uint32_t>(volumeControl_)))
                volumeSlider_->setValue(static_cast<int>(*value / 2));
        connect(volumeSlider_, &QSlider::sliderMoved, this, [this] { setVolumeFromSlider(); });
        connect(volumeSlider_, &QSlider::sliderReleased, this, [this] { setVolumeFromSlider(); });
        // Without a volume control it would only look usable.
        volumeSlider_->setEnabled(volumeControl_ >= 0);
    }
    if (mute_)
        mute_->button()->setEnabled(muteControl_ >= 0);
    showMuteState();
}

// Reads the state from the mixer rather than from the button, so changes made outside this window
// show too.
void CMainDlg::showMuteState() {
    if (!mute_ || !mixer_ || muteControl_ < 0)
        return;
    const auto value = mixer_->value(static_cast<std::uint32_t>(muteControl_));
    if (!value)
        return;
    const bool muted = *value != 0;
    mute_->setTooltipText(qt::text(resources_, muted ? kTextSpeakersMuted : kTextSpeakersOn));
    mute_->setCheck(muted);
}

void CMainDlg::setVolumeFromSlider() {
    if (!mixer_ || volumeControl_ < 0 || !volumeSlider_)
        return;
    mixer_->setValue(static_cast<std::uint32_t>(volumeControl_),
                     static_cast<std::uint32_t>(volumeSlider_->sliderPosition()) * 2);
}

// The new state is the opposite of what the button shows; the button itself is not touched here.
void CMainDlg::toggleMute() {
    if (!mixer_ || muteControl_ < 0 || !mute_)
        return;
    // The mixer reports the change, which then shows on the button.
    mixer_->setValue(static_cast<std::uint32_t>(muteControl_), mute_->getCheck() ? 0 : 1);
}

void CMainDlg::mixerChanged(std::uintptr_t mixer, std::uint32_t control) {
    if (!mixer_ || mixer != mixer_->handle())
        return;
    // The sign test comes before the cast because a negative id would turn into a large unsigned
    // number and be compared as a real control.
    if (muteControl_ >= 0 && control == static_cast<std::uint32_t>(muteControl_)) {
        showMuteState();
    } else if (volumeControl_ >= 0 && control == static_cast<std::uint32_t>(volumeControl_)) {
        if (auto value = mixer_->value(control); value && volumeSlider_) {
            // While the user holds the slider, setValue would emit sliderMoved, and the rounded
            // value would be written back to the mixer.
            const QSignalBlocker block(volumeSlider_);
            volumeSlider_->setValue(static_cast<int>(*value / 2));
        }
    }
}

// Terminates the viewer only while it still runs, but closes its handle either way.
void CMainDlg::endHelp() {
    if (help_ && help_.exitCode() == os::kStillActive)
        help_.terminate(os::kStillActive);
    help_.close();
}

void CMainDlg::showHelp() {
    // The earlier viewer goes first, as help_ can hold just one.
    endHelp();
    // A missing document would only open an error in the viewer.
    if (state_.helpPresent)
        help_ = os::openDocument(os::toNative(programFolder_ + u"/" + kHelpDocumentName));
    if (!help_)
        QApplication::beep();
}

void CMainDlg::showAbout() {
    // activeWindow is null when no window of the application has the focus; the main window is the
    // parent then.
    QWidget* over = QApplication::activeWindow();
    CAboutDlg about(resources_, over ? over : this);
    about.exec();
}

} // namespace norvi::editor
