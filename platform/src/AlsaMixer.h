// The speaker controls of a sound card's mixer.
#pragma once

#include "platform/Mixer.h"

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Repeats ALSA's own typedefs, so that includers need not pull in its header.
typedef struct _snd_mixer snd_mixer_t;
typedef struct _snd_mixer_elem snd_mixer_elem_t;

namespace norvi::os {

class AlsaMixer final : public Mixer {
public:
    static std::uint32_t cardCount();
    static std::unique_ptr<Mixer> open(std::uint32_t card, WindowHandle notify, std::string* error);
    ~AlsaMixer() override;

    std::optional<MixerControl> speakerControl(MixerControlType type) override;
    std::vector<MixerLine> recordLines() override;
    std::optional<std::uint32_t> value(std::uint32_t controlId) override;
    bool setValue(std::uint32_t controlId, std::uint32_t value) override;

private:
    // Takes over mixer, which the destructor closes; element may be null.
    AlsaMixer(WindowHandle notify, snd_mixer_t* mixer, snd_mixer_elem_t* element);
    std::optional<std::uint32_t> readLocked(std::uint32_t controlId) const;
    void findCapture();
    void watch();

    // A simple control with a capture volume: the recording line or one of its sources.
    struct Capture {
        // Belongs to the mixer and is valid until that is closed.
        snd_mixer_elem_t* element;
        std::uint32_t controlId;
        // In the card's own units, with minimum below maximum.
        long minimum;
        long maximum;
        // The value last read, against which watch() detects a change.
        std::optional<std::uint32_t> known;
    };

    // Guards the ALSA handle, its elements and the known values once the watcher runs.
    std::mutex mutex_;
    snd_mixer_t* mixer_;
    snd_mixer_elem_t* element_;
    // Set in the constructor only, so speakerControl() reads them without the lock.
    bool hasVolume_ = false;
    bool hasSwitch_ = false;
    long minimum_ = 0;
    long maximum_ = 0;
    std::optional<std::uint32_t> knownVolume_;
    std::optional<std::uint32_t> knownMute_;
    std::vector<MixerLine> recordLines_;
    std::vector<Capture> captures_;
    // The watcher polls [0] and the destructor writes to [1]; -1 means not open.
    int wakePipe_[2] = {-1, -1};
    std::thread watcher_;
};

} // namespace norvi::os
