// The narration panel: a small always-on-top window that records a narration over the
// stretch being dubbed while the recording plays, shows the time recorded and the input
// level, and sets the microphone's recording volume.
//
//     CDubPanelDlg panel(modules, CDubPanelDlg::engineCalls(engine), start, end, owner);
//     if (panel.exec() == QDialog::Accepted) engine->FinishNarration(start, end);
//
// Record starts the narration (StartNarration with the panel's window, which then receives
// the recorder's reports kMsgDubData, kMsgDubPause and kMsgDubStopped) and moves the panel
// to the bottom right corner of the screen; pause toggles; stop, or the end of the stretch,
// ends the panel with OK. Cancel (Escape) ends it with Cancel and stops a narration that
// runs, so that nothing keeps recording; closing the window does nothing.
//
// The volume slider drives the mixer of the chosen recording device (CMixerControl) and
// follows the mixer's change reports; without a mixer it is disabled. The device names
// come from the audio library's list; the chosen ones and the last volume are kept in the
// per-user store.
#pragma once

#include "AtSliderCtrl.h"
#include "DialogSupport.h"
#include "MixerControl.h"
#include "NrvToolBarEx.h"
#include "qtbridge/WindowTarget.h"

#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norvi {
class IEditor;
}

namespace norvi::editor {

class CDubPanelDlg : public CTemplateDialog {
    Q_OBJECT
public:
    static constexpr std::uint32_t kTemplate = 1632;
    // Client size in pixels.
    static constexpr int kWidth = 129;
    static constexpr int kHeight = 99;
    enum Command {
        kRecord = 13976,
        kPause = 13977,
        kStop = 13978,
        kMeterSwitch = 2007,
        kSlider = 2001,
        kCancel = 2,
    };
    // The recorder's reports: ms recorded since the last report and the input level; the
    // pause toggle; the end of the narration.
    static constexpr std::uint32_t kMsgDubData = 1128;
    static constexpr std::uint32_t kMsgDubPause = 1129;
    static constexpr std::uint32_t kMsgDubStopped = 1132;

    // Per-user store keys and values.
    static constexpr const char* kConfigKey = "Software\\Norvi\\Config";
    static constexpr const char* kDeviceKey = "Software\\Norvi\\ZuvuzeVezir";

    // The engine's narration operations.
    struct Narration {
        std::function<void(os::WindowHandle panel, std::uint32_t start, std::uint32_t end)> start;
        std::function<void()> pause;
        std::function<void()> resume;
        std::function<void()> stop;
    };
    static Narration engineCalls(IEditor* engine);

    // The names of the input (true) or output devices the audio library offers, in order.
    using DeviceNames = std::function<std::vector<std::u16string>(bool input)>;
    // The audio library's list, from the library beside the program.
    static std::vector<std::u16string> audioLibraryDevices(bool input);

    // One message: text id, caption id and the text. Tests record them.
    using Messages =
        std::function<void(std::uint32_t textId, std::uint32_t captionId, const QString& text)>;

    CDubPanelDlg(const os::ResourceModules& modules, Narration narration, std::uint32_t start,
                 std::uint32_t end, QWidget* parent = nullptr, Messages messages = {},
                 DeviceNames devices = {});
    ~CDubPanelDlg() override;

    // The platform window the recorder reports to.
    os::WindowHandle Handle() const { return target_ ? target_->handle() : 0; }
    std::intptr_t Message(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    void OnCommand(int id);

    // The device among names that a stored name picks: the first whose name, compared
    // without letter case over its own length, starts the stored name; 0 without a match
    // or a stored name.
    static std::uint32_t ChooseDevice(const std::vector<std::u16string>& names,
                                      const std::optional<std::u16string>& stored);
    // The mixer of a recording device: the sound card its name gives ("(hw:N,M)"), else
    // the first mixer.
    static std::uint32_t MixerDeviceFor(const std::u16string& name);
    // "hh:mm:ss.t / hh:mm:ss.t": elapsed ms and the length in hundredths.
    static QString TimeText(std::uint32_t elapsedMs, std::uint32_t lengthHundredths);
    // The width of the time line's bar out of `width`.
    static int BarWidth(std::uint32_t elapsedMs, std::uint32_t lengthHundredths, int width);
    // Bars of the level meter (bottom first) and whether each is lit, for a meter of the
    // given inner height.
    static std::vector<bool> MeterBars(int height, std::uint32_t level);

    // Layout in client coordinates.
    static QRect TransportRect();
    static QRect MeterSwitchRect();
    static QRect MeterRect();
    static QRect SliderRect();
    static QRect IconRect();
    static QRect TimeLineRect();

    bool Started() const { return started_; }
    bool Paused() const { return paused_; }
    bool ResultFlag() const { return result_; }
    int MeterSwitch() const { return meterSwitch_; }
    std::uint32_t Elapsed() const { return elapsed_; }
    std::uint32_t Level() const { return level_; }
    std::uint32_t Length() const { return length_; }
    std::uint32_t InputDevice() const { return waveIn_; }
    CAtSliderCtrl* Slider() const { return slider_; }
    CNrvToolBarEx* Transport() const { return transport_; }
    CNrvToolBarEx* MeterSwitchBar() const { return meterBar_; }
    CMixerControl& Mixer() { return mixer_; }
    // Change reports of the panel's mixer handled so far.
    int MixerReports() const { return mixerReports_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void initPanel();
    void placePanel();
    void chooseDevices();
    void openMixer();
    void onSlider(int code, int position);
    void mixerChanged(std::uintptr_t mixer, std::uint32_t control);
    void record();
    void togglePause();
    void stopNarration();
    void endOfNarration();
    void finished();
    QString tip(int command) const;
    void message(std::uint32_t textId, std::uint32_t captionId);

    Narration narration_;
    Messages messages_;
    DeviceNames devices_;
    std::unique_ptr<qt::WindowTarget> target_;
    std::uint32_t start_;
    std::uint32_t end_;
    std::uint32_t length_;
    std::uint32_t elapsed_ = 0;
    std::uint32_t level_ = 0;
    int meterSwitch_ = 1;
    bool started_ = false;
    bool paused_ = false;
    bool result_ = false;
    CMixerControl mixer_;
    std::uint32_t waveIn_ = 0;
    std::uint32_t waveOut_ = 0;
    std::vector<std::u16string> inputNames_;
    int mixerReports_ = 0;
    int storedRecordVolume_ = 0;
    int storedPlaybackVolume_ = 0;
    QPointer<CNrvToolBarEx> transport_;
    QPointer<CNrvToolBarEx> meterBar_;
    QPointer<CAtSliderCtrl> slider_;
    QImage sliderBackground_;
    QPixmap icon_;
    QFont timeFont_;
    QFont smallFont_;
};

} // namespace norvi::editor
