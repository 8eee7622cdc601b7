// The mixer described by a file (NORVI_MIXER); the format is in Mixer.h.
#pragma once

#include "platform/Mixer.h"

#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace norvi::os {

class FileMixer final : public Mixer {
public:
    static std::unique_ptr<Mixer> open(const std::string& path, WindowHandle notify,
                                       std::string* error);
    ~FileMixer() override;

    std::optional<MixerControl> speakerControl(MixerControlType type) override;
    std::vector<MixerLine> recordLines() override;
    std::optional<std::uint32_t> value(std::uint32_t controlId) override;
    bool setValue(std::uint32_t controlId, std::uint32_t value) override;

    struct State {
        bool hasVolume = false;
        std::uint32_t minimum = 0;
        std::uint32_t maximum = 0;
        std::uint32_t volume = 0;
        bool hasMute = false;
        std::uint32_t mute = 0;
        // The capture side: the recording line's and the microphone's volumes.
        struct Level {
            bool present = false;
            std::uint32_t minimum = 0;
            std::uint32_t maximum = 0;
            std::uint32_t value = 0;
        };
        Level capture;
        Level mic;
    };
    // Empty for a damaged description, *error naming the line.
    static std::optional<State> parse(const std::string& text, std::string* error);

private:
    FileMixer(std::string path, WindowHandle notify, const State& state);
    std::optional<State> read(std::string* error) const;
    void watch();

    const std::string path_;
    std::mutex mutex_;
    State shape_; // the controls the mixer had when opened
    State known_; // the values last reported
    int inotify_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::thread watcher_;
};

} // namespace norvi::os
