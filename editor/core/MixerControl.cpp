/*
 * Shows the recording volume of a mixer as one percentage, made from two lines: the recording
 * destination and the microphone feeding it. Opening picks both lines and remembers their volume
 * controls; closing forgets them. Inside the class volumes run from 0 to 65535 whatever range the
 * device uses, and -1 stands for a volume that cannot be read. The level is the product of both
 * volumes, or the single one that is readable. Setting a level moves the microphone first and the
 * destination only when the microphone cannot reach it alone.
 */
#include "MixerControl.h"

#include <algorithm>
#include <vector>

namespace norvi::editor {
namespace {

constexpr std::uint32_t kFull = 0xFFFF;
// The product of two volumes, shifted right by 4 to fit 32 bits, at full scale.
constexpr double kFullProduct = 268435455.0;

bool contains(const std::string& text, const char* word) {
    return text.find(word) != std::string::npos;
}

bool recordNamed(const std::string& name) {
    return contains(name, "Record") || contains(name, "record");
}

bool micNamed(const std::string& name) {
    return contains(name, "Mic") || contains(name, "mic");
}

// Maps a device value to 0..65535, rounded to the nearest step: 50 in a range of 0 to 100 gives
// (50 * 65535 + 50) / 100 = 32768. An empty range returns -1, since the division by its span would
// be by zero.
long scaleIn(std::uint32_t value, const os::MixerControl& control) {
    if (control.maximum <= control.minimum) {
        return -1;
    }
    const std::uint64_t span = control.maximum - control.minimum;
    const std::uint64_t v = std::clamp(value, control.minimum, control.maximum) - control.minimum;
    return long((v * kFull + span / 2) / span);
}

std::uint32_t scaleOut(std::uint32_t value, const os::MixerControl& control) {
    const std::uint64_t span = control.maximum - control.minimum;
    // The cap is needed: for 100 percent SetRecordLevel passes 65536, one above full scale.
    const std::uint64_t v = std::min(value, kFull);
    return control.minimum + std::uint32_t((v * span + kFull / 2) / kFull);
}

// MulDiv(percent, 65535, 100): rounded half away from zero.
std::uint32_t percentToVolume(int percent) {
    return std::uint32_t((percent * 65535 + 50) / 100);
}

int truncatePercent(double value) {
    return int(value);
}

// Both volumes available: the product, as a percentage.
int productPercent(long a, long b) {
    // Full scale needs its own case. 65535 * 65535 shifted right by 4 is 268427264, slightly below
    // kFullProduct, and would be cut to 99 percent.
    if (a == long(kFull) && b == long(kFull)) {
        return 100;
    }
    // Both volumes must be 0 to 65535, so the product just fits 32 unsigned bits. Two halves,
    // 32768 each, give 25 percent.
    const std::uint32_t product = std::uint32_t(std::uint32_t(a) * std::uint32_t(b));
    return truncatePercent(double(product >> 4) * 100.0 / kFullProduct);
}

} // namespace

CMixerControl::~CMixerControl() {
    Close();
}

void CMixerControl::Close() {
    mixer_.reset();
    waveIn_ = -1;
    microphone_ = -1;
    linked_ = false;
    waveInLine_ = {};
    microphoneLine_ = {};
}

int CMixerControl::OpenRecordMixer(std::uint32_t device, os::WindowHandle callback) {
    return OpenRecordMixer(os::Mixer::open(device, callback));
}

int CMixerControl::OpenRecordMixer(std::unique_ptr<os::Mixer> mixer) {
    // The old mixer is dropped even when the new one is null, so after a failed open the object is
    // closed.
    Close();
    if (!mixer) {
        return 0;
    }
    mixer_ = std::move(mixer);
    chooseLines();
    // Equal volumes at opening mark the two lines as moving together. SetRecordLevel then sets the
    // microphone alone instead of working out a product.
    linked_ = GetLineVolume(waveIn_) == GetLineVolume(microphone_);
    return 1;
}

void CMixerControl::chooseLines() {
    const std::vector<os::MixerLine> lines = mixer_->recordLines();
    // The destination first: the first recording line, replaced by every later one named
    // with "Record" when the first was not.
    const os::MixerLine* destination = nullptr;
    // Describes the first line only and is not updated later, so the last match wins: "Capture",
    // "Record A", "Record B" ends with "Record B". If the first line is itself named so, it stays.
    bool firstRecordNamed = false;
    for (const os::MixerLine& line : lines) {
        if (line.destination != 0 || line.kind != os::MixerLineKind::Recording) {
            continue;
        }
        if (destination == nullptr) {
            destination = &line;
            firstRecordNamed = recordNamed(line.name);
        } else if (!firstRecordNamed && recordNamed(line.name)) {
            destination = &line;
        }
    }
    if (destination == nullptr) {
        return;
    }
    waveInLine_ = {long(destination->id), destination->kind, destination->volume};
    waveIn_ = waveInLine_.id;

    // Then the microphone within it; a line-level input only while no microphone was seen.
    const os::MixerLine* microphone = nullptr;
    // Set by the first microphone line, which also replaces a line-level input taken earlier;
    // later line-level inputs are then ignored. Among microphones a name with "Mic" beats one
    // without, and "Microphone" beats a shorter form: "Front", "Mic Boost", "Microphone" ends with
    // the last.
    bool microphoneFound = false;
    bool takenMicNamed = false;
    for (const os::MixerLine& line : lines) {
        if (line.destination != destination->id) {
            continue;
        }
        if (line.kind == os::MixerLineKind::Microphone) {
            if (!microphoneFound) {
                microphone = &line;
                takenMicNamed = micNamed(line.name);
            } else if (micNamed(line.name)) {
                if (!takenMicNamed || (!contains(microphone->name, "Microphone") &&
                                       contains(line.name, "Microphone"))) {
                    microphone = &line;
                    takenMicNamed = true;
                }
            }
            microphoneFound = true;
        } else if (line.kind == os::MixerLineKind::LineIn && !microphoneFound) {
            microphone = &line;
        }
    }
    if (microphone != nullptr) {
        microphoneLine_ = {long(microphone->id), microphone->kind, microphone->volume};
        microphone_ = microphoneLine_.id;
    }
}

CMixerControl::Line* CMixerControl::find(long lineId) {
    // Lines that were not found keep the id -1, so this turns them away before the comparisons.
    if (lineId < 0) {
        return nullptr;
    }
    if (lineId == waveInLine_.id) {
        return &waveInLine_;
    }
    if (lineId == microphoneLine_.id) {
        return &microphoneLine_;
    }
    return nullptr;
}

bool CMixerControl::HasRecordLevel() {
    return mixer_ && (GetLineVolume(waveIn_) >= 0 || GetLineVolume(microphone_) >= 0);
}

long CMixerControl::GetLineVolume(long lineId) {
    const Line* line = find(lineId);
    if (!mixer_ || line == nullptr || !line->volume) {
        return -1;
    }
    const std::optional<std::uint32_t> value = mixer_->value(line->volume->id);
    return value ? scaleIn(*value, *line->volume) : -1;
}

int CMixerControl::SetLineVolume(long lineId, std::uint32_t value) {
    const Line* line = find(lineId);
    if (!mixer_ || line == nullptr || !line->volume) {
        return 0;
    }
    return mixer_->setValue(line->volume->id, scaleOut(value, *line->volume)) ? 1 : 0;
}

int CMixerControl::GetRecordLevel(int stored) {
    const long a = GetLineVolume(waveIn_);
    const long b = GetLineVolume(microphone_);
    if (a < 0) {
        return b < 0 ? stored : truncatePercent(double(b) * 100.0 / kFull);
    }
    if (b < 0) {
        return truncatePercent(double(a) * 100.0 / kFull);
    }
    return productPercent(a, b);
}

int CMixerControl::SetRecordLevel(int percent) {
    if (!mixer_) {
        return 0;
    }
    percent = std::clamp(percent, 0, 100);
    const long microphone = GetLineVolume(microphone_);
    if (microphone < 0) {
        // No microphone volume: the destination alone carries the level.
        if (GetLineVolume(waveIn_) < 0) {
            return 0;
        }
        return SetLineVolume(waveIn_, percentToVolume(percent));
    }
    long rc = GetLineVolume(waveIn_);
    // The volume is a divisor below. With 1 in place of 0, any level from 1 percent up exceeds
    // what the microphone can give, and the destination is raised.
    if (rc == 0) {
        rc = 1;
    }
    std::uint32_t m = 0;
    if (rc < 0 || linked_) {
        m = std::uint32_t(percent * 65535 / 100);
    } else if (percent == 0) {
        if (SetLineVolume(waveIn_, 0) == 0) {
            return 0;
        }
        m = 0;
    } else {
        // The wanted product on the full 32-bit scale, computed in 64 bits because percent times
        // 0x0FFFFFFF would overflow. At 75 percent with the destination at 32768, t is 3221225456
        // and m would be 98303, too much for the microphone. The destination is therefore set to t
        // / 65535 = 49152 and the microphone to full.
        const std::uint32_t t = std::uint32_t((std::uint64_t(percent) * 0x0FFFFFFFu / 100u) << 4);
        m = t / std::uint32_t(rc);
        if (m > kFull) {
            if (SetLineVolume(waveIn_, t / kFull) == 0) {
                return 0;
            }
            m = kFull;
        }
    }
    return SetLineVolume(microphone_, m);
}

// Matches a control id against the two remembered volume controls and reads both volumes afresh.
// Other controls give nullopt, as does a failed read of the changed one; the other line's volume
// may be -1.
std::optional<CMixerControl::ControlChange>
CMixerControl::ReadControlChange(std::uint32_t controlId) {
    if (!mixer_) {
        return std::nullopt;
    }
    for (Line* line : {&waveInLine_, &microphoneLine_}) {
        if (line->id < 0 || !line->volume || line->volume->id != controlId) {
            continue;
        }
        const long r = GetLineVolume(line->id);
        if (r < 0) {
            return std::nullopt;
        }
        ControlChange change;
        change.type = line->volume->type;
        change.component = line->kind;
        change.onWaveIn = line == &waveInLine_;
        change.value = r;
        change.other = GetLineVolume(change.onWaveIn ? microphone_ : waveIn_);
        return change;
    }
    return std::nullopt;
}

std::optional<int> CMixerControl::LevelFromChange(const ControlChange& change, bool linked) {
    if (change.type != os::MixerControlType::Volume || change.value < 0) {
        return std::nullopt;
    }
    const long r = change.value;
    const long s = change.other;
    // With linked lines a change on the microphone counts alone, as SetRecordLevel sets it: 32768
    // gives 50 percent. Unlinked, with the other line also at 32768, it gives 25.
    if (s < 0 || (linked && !change.onWaveIn)) {
        return truncatePercent(double(r) * 100.0 / kFull);
    }
    return productPercent(r, s);
}

} // namespace norvi::editor
