// The microphone's recording level on the system mixer, as the narration panel shows and sets
// it.
//
// On opening, the mixer's record lines are searched by fixed rules: the destination that
// feeds recording (a later destination named with "Record" wins over a first one without),
// then the microphone source within that destination (a "Mic"-named one preferred, one
// named "Microphone" over other "Mic" names), or, without any microphone, a line-level
// source. The level the user sees is the product of the two lines' volumes; a new level is
// spread over both.
//
// Volumes are 0..65535 (each control's own range scaled to it); an unavailable volume reads
// as -1. Line identifiers are the mixer's; -1 means none.
//
// Change notifications: the callback window receives os::kMmMixmControlChange (977) with
// wParam Handle() and lParam the control's id whenever a control changes, also when another
// program changed it; ReadControlChange() turns the id into the values the panel needs.
//
// REQUIRES: used on one thread (the user interface's); the notifications arrive as messages.
#pragma once

#include "platform/Mixer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace norvi::editor {

class CMixerControl {
public:
    CMixerControl() = default;
    // Closes the mixer.
    virtual ~CMixerControl();
    CMixerControl(const CMixerControl&) = delete;
    CMixerControl& operator=(const CMixerControl&) = delete;

    // Opens mixer device `device` with notifications to `callback` (0 for none) and picks the
    // lines. 1 when the mixer was opened (even without record lines), 0 otherwise.
    int OpenRecordMixer(std::uint32_t device, os::WindowHandle callback);
    // The same over a mixer opened by the caller (null gives 0).
    int OpenRecordMixer(std::unique_ptr<os::Mixer> mixer);
    void Close();

    bool IsOpen() const { return mixer_ != nullptr; }
    // Whether a level can be shown and set: one of the two lines has a volume control.
    bool HasRecordLevel();
    // The wParam of this mixer's change notifications; 0 when closed.
    std::uintptr_t Handle() const { return mixer_ ? mixer_->handle() : 0; }
    long WaveInLine() const { return waveIn_; }
    long MicrophoneLine() const { return microphone_; }
    bool IsLinked() const { return linked_; }

    // 0..65535, or -1 when the line has no readable volume control.
    long GetLineVolume(long lineId);
    // 1 on success.
    int SetLineVolume(long lineId, std::uint32_t value);

    // The level in percent; `stored` when neither line has a readable volume.
    int GetRecordLevel(int stored);
    // Sets the level (percent, limited to 0..100); 1 on success.
    int SetRecordLevel(int percent);

    struct ControlChange {
        os::MixerControlType type = os::MixerControlType::Volume;
        os::MixerLineKind component = os::MixerLineKind::Other;
        bool onWaveIn = false; // the control belongs to the destination, not the microphone
        long value = -1;       // r: the control's value, 0..65535
        long other = -1;       // s: the other line's volume, -1 when unavailable
    };
    // The change of control `controlId` (lParam of a notification); empty when the control
    // belongs to neither chosen line or cannot be read.
    std::optional<ControlChange> ReadControlChange(std::uint32_t controlId);
    // The panel's percentage after a change; empty when the change says nothing about it.
    static std::optional<int> LevelFromChange(const ControlChange& change, bool linked);

private:
    struct Line {
        long id = -1;
        os::MixerLineKind kind = os::MixerLineKind::Other;
        std::optional<os::MixerControl> volume;
    };
    Line* find(long lineId);
    void chooseLines();

    std::unique_ptr<os::Mixer> mixer_;
    long waveIn_ = -1;
    long microphone_ = -1;
    bool linked_ = false;
    Line waveInLine_;
    Line microphoneLine_;
};

} // namespace norvi::editor
