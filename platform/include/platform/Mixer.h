// The speaker mixer (mixerGetNumDevs, mixerOpen with CALLBACK_WINDOW, mixerGetLineInfoW for
// the speakers destination, mixerGetLineControlsW by control type, mixerGetControlDetailsW
// and mixerSetControlDetails with one unsigned value, mixerClose).
//
// Two kinds of mixer stand behind it:
// - NORVI_MIXER names a mixer description file (for tests and machines without a sound
//   card). It is device 0 and the only device. The file holds up to two lines, in any order:
//       volume MIN MAX VALUE
//       mute VALUE
//       capture MIN MAX VALUE
//       mic MIN MAX VALUE
//   (unsigned decimal numbers, MIN < MAX, MIN <= VALUE <= MAX, mute 0 or 1; blank lines and
//   lines starting with '#' are ignored; a missing line means the mixer lacks that control).
//   "capture" is the volume of the line that feeds recording, "mic" the volume of the
//   microphone source within it; either makes the mixer offer recordLines().
//   Values set through a mixer are written back into the file, so other processes using the
//   same file see them; changes made to the file by anyone are reported like any change.
// - Otherwise the sound cards' mixers: device n is card n, and the speakers are its first
//   simple control named "Master", "Speaker" or "PCM" with a playback volume; the volume is
//   offered as 0..65535 and the mute as the inverse of the playback switch. Its record lines:
//   one destination (the simple control "Capture", or the first whose name contains
//   "Capture", with a capture volume; a destination without volume when there is none) and
//   as sources every other simple control with a capture volume. A card with neither
//   speakers nor capture volumes does not open.
//
// Every change of a control, also one made through this or another mixer, is posted to the
// notify window as kMmMixmControlChange with wParam the mixer's handle() and lParam the
// control's id.
#pragma once

#include "platform/Window.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norvi::os {

// MM_MIXM_CONTROL_CHANGE.
inline constexpr std::uint32_t kMmMixmControlChange = 0x3D1;

enum class MixerControlType { Volume, Mute };

struct MixerControl {
    std::uint32_t id = 0;
    MixerControlType type = MixerControlType::Volume;
    std::uint32_t minimum = 0;
    std::uint32_t maximum = 0;
};

// Component types of the record lines (MIXERLINE_COMPONENTTYPE_DST_WAVEIN, _SRC_MICROPHONE,
// _SRC_LINE; everything else is Other).
enum class MixerLineKind { Recording, Microphone, LineIn, Other };

// A line of the capture side (mixerGetLineInfoW): a destination, or a source of one.
struct MixerLine {
    std::uint32_t id = 0;
    MixerLineKind kind = MixerLineKind::Other;
    std::string name;
    // For a source, the id of its destination; 0 for a destination.
    std::uint32_t destination = 0;
    // The line's volume control (values through value() and setValue()); empty when none.
    std::optional<MixerControl> volume;
};

class Mixer {
public:
    virtual ~Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    // How many mixer devices the system has.
    static std::uint32_t deviceCount();
    // Opens device with change notifications to notify (0 for none). Null on failure,
    // *error saying why ("no mixer devices" on a machine without any).
    static std::unique_ptr<Mixer> open(std::uint32_t device, WindowHandle notify,
                                       std::string* error = nullptr);

    // Unique among the mixers opened by this process; the wParam of its notifications.
    std::uintptr_t handle() const { return handle_; }

    // The speakers' control of that type; empty when the mixer has none.
    virtual std::optional<MixerControl> speakerControl(MixerControlType type) = 0;
    // The control's value (first channel); empty for an unknown control or a failed read.
    virtual std::optional<std::uint32_t> value(std::uint32_t controlId) = 0;
    // Sets the control (every channel) to value, clamped to its range; false for an unknown
    // control or a failed write.
    virtual bool setValue(std::uint32_t controlId, std::uint32_t value) = 0;
    // The capture side: each destination followed by its sources, in the mixer's order.
    // Empty when the mixer has no capture controls. (Last, so that the speaker operations
    // keep their slots.)
    virtual std::vector<MixerLine> recordLines();

protected:
    explicit Mixer(WindowHandle notify);
    void notifyChange(std::uint32_t controlId) const;

private:
    WindowHandle notify_;
    std::uintptr_t handle_;
};

} // namespace norvi::os
