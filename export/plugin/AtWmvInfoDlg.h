// The export settings dialog: audio codec and format, video codec, video bit rate and the
// key-frame interval, chosen from what the profile's media runtime offers.
//
//     CAtWmvInfoDlg dialog(profile, modules, owner);
//     dialog.SetOwner(settings);
//     if (dialog.DoModal() == CAtWmvInfoDlg::kOk && dialog.Changed()) rebuild the profile;
//
// On OK it has written the settings keys 20, 21, 23, 24 and 25, and remembers the choices
// for the current user; the next dialog starts from them (Restore gives the defaults).
// Return in the bit-rate box presses OK; typed rates are never completed. A bit rate outside 250 to
// 10000 kbit/s is refused with a message and the dialog stays open. When the runtime offers
// no usable codec the dialog says so and ends with Cancel.
#pragma once

#include "export/WMVProfile.h"
#include "export/WMVSettingSink.h"
#include "platform/Resources.h"

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>

class QComboBox;
class QSlider;

namespace norvi::exporter {

class CAtWmvInfoDlg : public QDialog {
public:
    static constexpr std::uint32_t kTemplate = 1634;
    enum Control {
        kAudioCodecs = 2301,
        kAudioFormats = 2302,
        kVideoCodecs = 2303,
        kBitRate = 2263,
        kKeyInterval = 2307,
        kLabel2 = 2310,
        kLabel8 = 2311,
        kLabel4 = 2312,
        kLabel6 = 2264,
        kRestore = 2313,
    };
    enum Result { kOk = 1, kCancel = 2 };
    static constexpr std::int32_t kMinBitRate = 250;
    static constexpr std::int32_t kMaxBitRate = 10000;

    // Shows one message (caption text 15182); tests pass their own to record it.
    using MessageSink = std::function<void(std::uint32_t textId, const QString& text)>;

    CAtWmvInfoDlg(CWMVProfile* profile, const os::ResourceModules& modules, QWidget* parent,
                  MessageSink messages = {});
    ~CAtWmvInfoDlg() override;

    void SetOwner(IWMVSettingSink* owner) { owner_ = owner; }
    // False when the template was missing.
    bool isComplete() const { return complete_; }
    // kOk or kCancel; kCancel at once when the template is missing or nothing can be shown.
    int DoModal();
    // Whether OK wrote anything that differs from the initial choices.
    bool Changed() const { return changed_; }

    // The start: false when it ended the dialog with Cancel (nothing usable to show).
    bool InitDialog();
    // True when the dialog closed with OK, false when a check kept it open.
    bool OnOK();
    void OnRestore();
    void OnAudioCodecSelected();

    QComboBox* AudioCodecs() const;
    QComboBox* AudioFormats() const;
    QComboBox* VideoCodecs() const;
    QComboBox* BitRate() const;
    QSlider* KeyInterval() const;

private:
    bool ShowStream(const CProfileObject* entry, bool* audio);
    bool ShowAudioStream(const CStream& stream);
    bool ShowVideoStream(const CStream& stream);
    void FillFormats(std::uint32_t codec);
    void EndWithNoCodec();
    void ShowRemembered();
    void Remember(const QString& audio, const QString& format, const QString& video,
                  std::int32_t rate, std::int32_t interval);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void Message(std::uint32_t id, const QString& text);
    std::u16string CodecName(wm::MediaType type, std::uint32_t codec);

    CWMVProfile* profile_;
    const os::ResourceModules& modules_;
    MessageSink messages_;
    IWMVSettingSink* owner_ = nullptr;
    wm::IWMCodecInfo3* info_ = nullptr;
    std::vector<CStream*> streams_; // copies, one reference each
    QString initialAudio_, initialFormat_, initialVideo_;
    std::int32_t initialBitRate_ = 1000;
    std::int32_t initialInterval_ = 4;
    bool changed_ = false;
    bool complete_ = false;
    bool initialised_ = false;
    bool endedAtStart_ = false;
};

// Leading digits as a number, after blanks and an optional sign; 0 when there are none.
std::int32_t leadingNumber(const QString& text);

} // namespace norvi::exporter
