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

constexpr std::uint32_t kVolumeId = 1;
constexpr std::uint32_t kMuteId = 2;
constexpr std::uint32_t kScale = 65535;

void setError(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
}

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
    if (element == nullptr) {
        setError(error, "mixer " + name + ": no speaker volume control");
        snd_mixer_close(mixer);
        return nullptr;
    }
    std::unique_ptr<AlsaMixer> result(new AlsaMixer(notify, mixer, element));
    if (::pipe2(result->wakePipe_, O_CLOEXEC) != 0) {
        setError(error, "mixer " + name + ": no pipe");
        return nullptr;
    }
    result->knownVolume_ = result->readLocked(kVolumeId);
    result->knownMute_ = result->readLocked(kMuteId);
    result->watcher_ = std::thread([m = result.get()] { m->watch(); });
    return result;
}

AlsaMixer::AlsaMixer(WindowHandle notify, snd_mixer_t* mixer, snd_mixer_elem_t* element)
    : Mixer(notify), mixer_(mixer), element_(element) {
    hasVolume_ = snd_mixer_selem_has_playback_volume(element) &&
                 snd_mixer_selem_get_playback_volume_range(element, &minimum_, &maximum_) == 0 &&
                 minimum_ < maximum_;
    hasSwitch_ = snd_mixer_selem_has_playback_switch(element);
}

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

std::optional<MixerControl> AlsaMixer::speakerControl(MixerControlType type) {
    if (type == MixerControlType::Volume && hasVolume_) {
        return MixerControl{kVolumeId, type, 0, kScale};
    }
    if (type == MixerControlType::Mute && hasSwitch_) {
        return MixerControl{kMuteId, type, 0, 1};
    }
    return std::nullopt;
}

std::optional<std::uint32_t> AlsaMixer::readLocked(std::uint32_t controlId) const {
    if (controlId == kVolumeId && hasVolume_) {
        long v = 0;
        if (snd_mixer_selem_get_playback_volume(element_, SND_MIXER_SCHN_FRONT_LEFT, &v) != 0) {
            return std::nullopt;
        }
        const long long scaled =
            (static_cast<long long>(v - minimum_) * kScale + (maximum_ - minimum_) / 2) /
            (maximum_ - minimum_);
        return static_cast<std::uint32_t>(std::clamp<long long>(scaled, 0, kScale));
    }
    if (controlId == kMuteId && hasSwitch_) {
        int on = 1;
        if (snd_mixer_selem_get_playback_switch(element_, SND_MIXER_SCHN_FRONT_LEFT, &on) != 0) {
            return std::nullopt;
        }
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
        int rc = -1;
        if (controlId == kVolumeId && hasVolume_) {
            const long long v = std::min<std::uint32_t>(value, kScale);
            const long raw =
                static_cast<long>(minimum_ + (v * (maximum_ - minimum_) + kScale / 2) / kScale);
            rc = snd_mixer_selem_set_playback_volume_all(element_, raw);
            if (rc == 0) {
                knownVolume_ = readLocked(kVolumeId);
            }
        } else if (controlId == kMuteId && hasSwitch_) {
            rc = snd_mixer_selem_set_playback_switch_all(element_, value != 0 ? 0 : 1);
            if (rc == 0) {
                knownMute_ = readLocked(kMuteId);
            }
        }
        if (rc != 0) {
            return false;
        }
    }
    notifyChange(controlId);
    return true;
}

void AlsaMixer::watch() {
    std::vector<pollfd> fds;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            const int n = snd_mixer_poll_descriptors_count(mixer_);
            fds.assign(std::size_t(std::max(n, 0)) + 1, pollfd{});
            fds[0] = {wakePipe_[0], POLLIN, 0};
            if (n > 0) {
                snd_mixer_poll_descriptors(mixer_, fds.data() + 1, unsigned(n));
            }
        }
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        bool volumeChanged = false;
        bool muteChanged = false;
        {
            std::lock_guard lock(mutex_);
            unsigned short revents = 0;
            snd_mixer_poll_descriptors_revents(mixer_, fds.data() + 1, unsigned(fds.size() - 1),
                                               &revents);
            if ((revents & (POLLERR | POLLNVAL)) != 0) {
                // The card went away; nothing more will change.
                return;
            }
            snd_mixer_handle_events(mixer_);
            const std::optional<std::uint32_t> volume = readLocked(kVolumeId);
            const std::optional<std::uint32_t> mute = readLocked(kMuteId);
            volumeChanged = volume != knownVolume_;
            muteChanged = mute != knownMute_;
            knownVolume_ = volume;
            knownMute_ = mute;
        }
        if (volumeChanged) {
            notifyChange(kVolumeId);
        }
        if (muteChanged) {
            notifyChange(kMuteId);
        }
    }
}

} // namespace norvi::os
