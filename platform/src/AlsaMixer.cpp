/*
 * Offers one ALSA card's speaker volume, mute and capture volumes as numbered controls, volumes on
 * a common 0 to 65535 scale, and reports their changes. open() prepares the mixer handle, the
 * speaker element, the capture lines and the first known values, then starts the watcher thread.
 * From then on callers and the watcher share the handle under mutex_. Both keep the same known
 * values up to date, so setValue() announces its own changes and watch() those made elsewhere.
 */
#include "AlsaMixer.h"

#include <algorithm>
#include <alsa/asoundlib.h>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace norvi::os {
namespace {

// The speaker ids stay below kFirstCaptureId, so an id matches at most one control in readLocked()
// and setValue().
constexpr std::uint32_t kVolumeId = 1;
constexpr std::uint32_t kMuteId = 2;
constexpr std::uint32_t kScale = 65535;
// Capture volumes are controls kFirstCaptureId, kFirstCaptureId + 1, ...
constexpr std::uint32_t kFirstCaptureId = 16;
constexpr std::uint32_t kRecordingLine = 1;

// Rounds to the nearest step of the common scale: in a range of 0..64, v = 32 gives (32 * 65535 +
// 32) / 64 = 32768. An empty range would divide by zero; the constructor and findCapture() rule it
// out.
std::uint32_t toScale(long v, long minimum, long maximum) {
    const long long scaled =
        (static_cast<long long>(v - minimum) * kScale + (maximum - minimum) / 2) /
        (maximum - minimum);
    return static_cast<std::uint32_t>(std::clamp<long long>(scaled, 0, kScale));
}

// The way back from toScale(), with larger values cut to 65535: for 0..64, 32768 gives (32768 * 64
// + 32767) / 65535 = 32. The minimum is added after the division, so rounding works the same for
// ranges that start below zero.
long fromScale(std::uint32_t value, long minimum, long maximum) {
    const long long v = std::min<std::uint32_t>(value, kScale);
    return static_cast<long>(minimum + (v * (maximum - minimum) + kScale / 2) / kScale);
}

void setError(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
}

// Takes the first name, in this order of preference, that has a playback volume; a control with
// only a switch is passed over. Null is acceptable to open() when the card has capture controls.
snd_mixer_elem_t* findSpeakers(snd_mixer_t* mixer) {
    for (const char* name : {"Master", "Speaker", "PCM"}) {
        snd_mixer_selem_id_t* id = nullptr;
        snd_mixer_selem_id_alloca(&id);
        snd_mixer_selem_id_set_index(id, 0);
        snd_mixer_selem_id_set_name(id, name);
        snd_mixer_elem_t* element = snd_mixer_find_selem(mixer, id);
        if (element != nullptr && snd_mixer_selem_has_playback_volume(element)) {
            return element;
        }
    }
    return nullptr;
}

} // namespace

std::uint32_t AlsaMixer::cardCount() {
    std::uint32_t count = 0;
    // -1 asks for the first card, and snd_card_next() stores -1 again after the last.
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) {
        ++count;
    }
    return count;
}

std::unique_ptr<Mixer> AlsaMixer::open(std::uint32_t card, WindowHandle notify,
                                       std::string* error) {
    snd_mixer_t* mixer = nullptr;
    const std::string name = "hw:" + std::to_string(card);
    // Each step runs only when the one before gave 0, so rc keeps the first failure for the
    // message.
    int rc = snd_mixer_open(&mixer, 0);
    if (rc == 0) {
        rc = snd_mixer_attach(mixer, name.c_str());
    }
    if (rc == 0) {
        rc = snd_mixer_selem_register(mixer, nullptr, nullptr);
    }
    if (rc == 0) {
        rc = snd_mixer_load(mixer);
    }
    if (rc != 0) {
        setError(error, "mixer " + name + ": " + snd_strerror(rc));
        if (mixer != nullptr) {
            snd_mixer_close(mixer);
        }
        return nullptr;
    }
    snd_mixer_elem_t* element = findSpeakers(mixer);
    // From here the object owns the mixer, so the early returns below close it through the
    // destructor.
    std::unique_ptr<AlsaMixer> result(new AlsaMixer(notify, mixer, element));
    result->findCapture();
    if (element == nullptr && result->captures_.empty()) {
        setError(error, "mixer " + name + ": no speaker or capture volume control");
        return nullptr;
    }
    if (::pipe2(result->wakePipe_, O_CLOEXEC) != 0) {
        setError(error, "mixer " + name + ": no pipe");
        return nullptr;
    }
    // Needs no lock, as the watcher has not started. Without these first values watch() would
    // report the existing state as a change.
    result->knownVolume_ = result->readLocked(kVolumeId);
    result->knownMute_ = result->readLocked(kMuteId);
    for (Capture& c : result->captures_) {
        c.known = result->readLocked(c.controlId);
    }
    result->watcher_ = std::thread([m = result.get()] { m->watch(); });
    return result;
}

AlsaMixer::AlsaMixer(WindowHandle notify, snd_mixer_t* mixer, snd_mixer_elem_t* element)
    : Mixer(notify), mixer_(mixer), element_(element) {
    if (element == nullptr) {
        return;
    }
    // A range without any steps counts as no volume, which keeps zero out of toScale()'s divisor.
    hasVolume_ = snd_mixer_selem_has_playback_volume(element) &&
                 snd_mixer_selem_get_playback_volume_range(element, &minimum_, &maximum_) == 0 &&
                 minimum_ < maximum_;
    hasSwitch_ = snd_mixer_selem_has_playback_switch(element);
}

// The watcher must have ended before the pipe and the mixer it uses are closed. When open() gave
// up early there is no thread to wake or join.
AlsaMixer::~AlsaMixer() {
    if (watcher_.joinable()) {
        const char stop = 1;
        while (::write(wakePipe_[1], &stop, 1) < 0 && errno == EINTR) {
        }
        watcher_.join();
    }
    for (int fd : wakePipe_) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    snd_mixer_close(mixer_);
}

void AlsaMixer::findCapture() {
    snd_mixer_elem_t* recording = nullptr;
    std::vector<snd_mixer_elem_t*> withVolume;
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer_); e != nullptr;
         e = snd_mixer_elem_next(e)) {
        long minimum = 0;
        long maximum = 0;
        if (!snd_mixer_selem_is_active(e) || !snd_mixer_selem_has_capture_volume(e) ||
            snd_mixer_selem_get_capture_volume_range(e, &minimum, &maximum) != 0 ||
            minimum >= maximum) {
            continue;
        }
        withVolume.push_back(e);
        // "Capture" itself, else the first control named like it.
        const std::string name = snd_mixer_selem_get_name(e);
        // The exact name wins even after a partial match such as "Mic Capture"; among partial
        // matches the first stays.
        if (name == "Capture" ||
            (recording == nullptr && name.find("Capture") != std::string::npos)) {
            recording = e;
        }
    }
    if (withVolume.empty()) {
        return;
    }
    const auto add = [this](snd_mixer_elem_t* e) {
        Capture c{e, kFirstCaptureId + std::uint32_t(captures_.size()), 0, 0, std::nullopt};
        snd_mixer_selem_get_capture_volume_range(e, &c.minimum, &c.maximum);
        captures_.push_back(c);
        return MixerControl{c.controlId, MixerControlType::Volume, 0, kScale};
    };
    MixerLine destination{kRecordingLine, MixerLineKind::Recording, "Capture", 0, std::nullopt};
    if (recording != nullptr) {
        destination.name = snd_mixer_selem_get_name(recording);
        destination.volume = add(recording);
    }
    recordLines_.push_back(destination);
    for (snd_mixer_elem_t* e : withVolume) {
        if (e == recording) {
            continue;
        }
        MixerLine source{std::uint32_t(recordLines_.size()) + 1, MixerLineKind::Other,
                         snd_mixer_selem_get_name(e), kRecordingLine, std::nullopt};
        // Mic is tested before Line, so a name holding both counts as a microphone.
        if (source.name.find("Mic") != std::string::npos ||
            source.name.find("mic") != std::string::npos) {
            source.kind = MixerLineKind::Microphone;
        } else if (source.name.find("Line") != std::string::npos) {
            source.kind = MixerLineKind::LineIn;
        }
        source.volume = add(e);
        recordLines_.push_back(source);
    }
}

// Needs no lock: the list is complete before the watcher starts and does not change afterwards.
std::vector<MixerLine> AlsaMixer::recordLines() {
    return recordLines_;
}

std::optional<MixerControl> AlsaMixer::speakerControl(MixerControlType type) {
    if (type == MixerControlType::Volume && hasVolume_) {
        return MixerControl{kVolumeId, type, 0, kScale};
    }
    if (type == MixerControlType::Mute && hasSwitch_) {
        return MixerControl{kMuteId, type, 0, 1};
    }
    return std::nullopt;
}

// The caller holds mutex_, except in open() before the watcher exists. The front left channel
// stands for all of them. An unknown id, a missing control or a failed read gives nullopt.
std::optional<std::uint32_t> AlsaMixer::readLocked(std::uint32_t controlId) const {
    if (controlId == kVolumeId && hasVolume_) {
        long v = 0;
        if (snd_mixer_selem_get_playback_volume(element_, SND_MIXER_SCHN_FRONT_LEFT, &v) != 0) {
            return std::nullopt;
        }
        return toScale(v, minimum_, maximum_);
    }
    for (const Capture& c : captures_) {
        if (c.controlId == controlId) {
            long v = 0;
            if (snd_mixer_selem_get_capture_volume(c.element, SND_MIXER_SCHN_FRONT_LEFT, &v) != 0) {
                return std::nullopt;
            }
            return toScale(v, c.minimum, c.maximum);
        }
    }
    if (controlId == kMuteId && hasSwitch_) {
        int on = 1;
        if (snd_mixer_selem_get_playback_switch(element_, SND_MIXER_SCHN_FRONT_LEFT, &on) != 0) {
            return std::nullopt;
        }
        // ALSA's switch is on when sound plays, so mute is its inverse.
        return on != 0 ? 0u : 1u;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> AlsaMixer::value(std::uint32_t controlId) {
    std::lock_guard lock(mutex_);
    return readLocked(controlId);
}

bool AlsaMixer::setValue(std::uint32_t controlId, std::uint32_t value) {
    {
        std::lock_guard lock(mutex_);
        // Stays -1 for an id that matches no control, which makes the call return false.
        int rc = -1;
        if (controlId == kVolumeId && hasVolume_) {
            rc = snd_mixer_selem_set_playback_volume_all(element_,
                                                         fromScale(value, minimum_, maximum_));
            if (rc == 0) {
                // Reads back what the card took: in a range of 0..64, a request for 33000 becomes
                // step 32 and reads as 32768. With that stored, watch() finds no difference when
                // the card's event arrives and does not announce the change again.
                knownVolume_ = readLocked(kVolumeId);
            }
        } else if (controlId == kMuteId && hasSwitch_) {
            rc = snd_mixer_selem_set_playback_switch_all(element_, value != 0 ? 0 : 1);
            if (rc == 0) {
                knownMute_ = readLocked(kMuteId);
            }
        }
        for (Capture& c : captures_) {
            if (c.controlId == controlId) {
                rc = snd_mixer_selem_set_capture_volume_all(c.element,
                                                            fromScale(value, c.minimum, c.maximum));
                if (rc == 0) {
                    c.known = readLocked(c.controlId);
                }
            }
        }
        if (rc != 0) {
            return false;
        }
    }
    // Called after unlocking: mutex_ is not recursive, so a handler that called value() on this
    // thread would block forever.
    notifyChange(controlId);
    return true;
}

void AlsaMixer::watch() {
    std::vector<pollfd> fds;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            const int n = snd_mixer_poll_descriptors_count(mixer_);
            // Slot 0 is the wake pipe and ALSA's descriptors follow. A negative count is an error
            // and leaves just the pipe.
            fds.assign(std::size_t(std::max(n, 0)) + 1, pollfd{});
            fds[0] = {wakePipe_[0], POLLIN, 0};
            if (n > 0) {
                snd_mixer_poll_descriptors(mixer_, fds.data() + 1, unsigned(n));
            }
        }
        // Waits without mutex_, so value() and setValue() can run meanwhile.
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        bool volumeChanged = false;
        bool muteChanged = false;
        std::vector<std::uint32_t> captureChanged;
        {
            std::lock_guard lock(mutex_);
            unsigned short revents = 0;
            snd_mixer_poll_descriptors_revents(mixer_, fds.data() + 1, unsigned(fds.size() - 1),
                                               &revents);
            if ((revents & (POLLERR | POLLNVAL)) != 0) {
                // The card went away; nothing more will change.
                return;
            }
            // Must come before the reads below: it takes in the pending events and refreshes the
            // values that the simple mixer calls return.
            snd_mixer_handle_events(mixer_);
            const std::optional<std::uint32_t> volume = readLocked(kVolumeId);
            const std::optional<std::uint32_t> mute = readLocked(kMuteId);
            volumeChanged = volume != knownVolume_;
            muteChanged = mute != knownMute_;
            knownVolume_ = volume;
            knownMute_ = mute;
            for (Capture& c : captures_) {
                const std::optional<std::uint32_t> now = readLocked(c.controlId);
                if (now != c.known) {
                    c.known = now;
                    captureChanged.push_back(c.controlId);
                }
            }
        }
        // The changes were gathered under the lock and are announced after it, as in setValue().
        if (volumeChanged) {
            notifyChange(kVolumeId);
        }
        if (muteChanged) {
            notifyChange(kMuteId);
        }
        for (std::uint32_t id : captureChanged) {
            notifyChange(id);
        }
    }
}

} // namespace norvi::os
