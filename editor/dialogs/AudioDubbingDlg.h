// Audio dubbing: the stretch to dub and the source of its new speech, a narration spoken
// now or a wave file that is dubbed at once.
//
//     CAudioDubbingDlg dialog(modules, mainWindow);
//     dialog.SetEngine(engine);
//     dialog.SetTimes(total, start, end); // ms; end 0 dubs to the end
//     if (dialog.exec() == QDialog::Accepted && dialog.GetMode() == CAudioDubbingDlg::kNarration)
//         run the narration panel over dialog.GetStart() .. dialog.GetEnd();
//
// With a sound file (any audio FFmpeg reads, turned into the wave the engine takes), OK
// dubs at once and closes only when that succeeded; every refusal is one message and the
// dialog stays.
#pragma once

#include "DialogSupport.h"

#include <QPointer>
#include <cstdint>
#include <functional>

namespace norvi {
class IEditor;
}

namespace norvi::editor {

class CAudioDubbingDlg : public CTemplateDialog {
    Q_OBJECT
public:
    static constexpr std::uint32_t kTemplate = 1630;
    static constexpr int kMaxPathChars = 1024;
    enum Mode { kNarration = 1, kWaveFile = 2 };
    enum Control {
        kStartPlaceholder = 2274,
        kEndPlaceholder = 2275,
        kHint1 = 2276,
        kHint2 = 2277,
        kEndCheck = 2288,
        kNarrationRadio = 2289,
        kWaveRadio = 2290,
        kBrowse = 2291,
        kPath = 2292,
        kOk = 1,
        kCancel = 2,
    };

    // One message: its text id, its caption's text id and the text. Tests record them.
    using Messages =
        std::function<void(std::uint32_t textId, std::uint32_t captionId, const QString& text)>;
    // Shows the Open dialog with the filter; the chosen path, or empty when cancelled.
    using FileChooser = std::function<QString(QWidget* parent, const QString& filter)>;
    // Dubs [start, end) from the sound file at path: 0 on success, else a result code, with
    // *reason saying why in a few words when there is more to say than the code.
    using WaveDubber = std::function<std::int32_t(std::uint32_t start, std::uint32_t end,
                                                  const QString& path, QString* reason)>;

    explicit CAudioDubbingDlg(const os::ResourceModules& modules, QWidget* parent = nullptr,
                              Messages messages = {}, FileChooser chooser = {});

    // The engine that dubs wave files (its DubFromWave alone); without one OK does nothing.
    void SetEngine(IEditor* engine);
    void SetWaveDubber(WaveDubber dubber) { dubber_ = std::move(dubber); }
    // Total length, start and end in ms (each clamped to a total other than 0).
    void SetTimes(std::uint32_t total, std::uint32_t start, std::uint32_t end);

    int GetMode() const { return mode_; }
    std::uint32_t GetStart() const { return start_; }
    std::uint32_t GetEnd() const { return end_; }
    QString GetPath() const { return path_; }

    void InitDialog();
    // True when the dialog closed, false when it stays open.
    bool OnOK();
    void OnBrowse();
    // Text 15232 with the sound files' patterns, then text 15233 with every file.
    QString Filter() const;
    // The text of a DubFromWave result other than 0.
    static std::uint32_t ResultText(std::int32_t result);

    CEditorTimeCtrl* StartField() const { return startField_; }
    CEditorTimeCtrl* EndField() const { return endField_; }

    static QString openWaveDialog(QWidget* parent, const QString& filter);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setMode(int mode);
    void updateOk();
    void onEndCheck(bool checked);
    void message(std::uint32_t textId, std::uint32_t captionId, const QString& text = {});

    Messages messages_;
    FileChooser chooser_;
    WaveDubber dubber_;
    QPointer<CEditorTimeCtrl> startField_;
    QPointer<CEditorTimeCtrl> endField_;
    std::uint32_t total_ = 0;
    std::uint32_t start_ = 0;
    std::uint32_t end_ = 0;
    int mode_ = kNarration;
    QString path_;
    bool initialised_ = false;
};

} // namespace norvi::editor
