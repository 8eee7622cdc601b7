#include "Playback.h"

#include "PacedOutput.h"
#include "PortAudioOutput.h"
#include "WaveAppender.h"
#include "norviaudio/AudioResult.h"

#include <algorithm>
#include <chrono>

namespace norvi::audio {
namespace {

constexpr std::chrono::milliseconds kStep{10};

} // namespace

Playback::~Playback() {
    close();
}

std::unique_ptr<Playback> Playback::open(const DeviceChoice& choice, PlaybackCallback callback,
                                         void* user, std::int32_t* result) {
    std::unique_ptr<Playback> p(new Playback);
    p->callback_ = callback;
    p->user_ = user;
    p->decoder_ = std::make_unique<speech::SpeechDecoder>();
    // The clock starts with the device: the coder is made now, not when the first sound is due.
    if (!p->decoder_->open()) {
        *result = kAudioCodecFailed;
        return nullptr;
    }
    switch (choice.kind) {
    case DeviceChoice::Kind::Null:
        p->output_ = std::make_unique<PacedOutput>(p->queue_, nullptr);
        break;
    case DeviceChoice::Kind::Wave: {
        if (choice.outputPath.empty()) {
            *result = kAudioNoDevice;
            return nullptr;
        }
        WaveAppender::OpenError error{};
        std::string why;
        auto file = WaveAppender::open(choice.outputPath, &error, &why);
        if (!file) {
            *result =
                error == WaveAppender::OpenError::Busy ? kAudioDeviceBusy : kAudioDeviceFailed;
            return nullptr;
        }
        p->output_ = std::make_unique<PacedOutput>(p->queue_, std::move(file));
        break;
    }
    case DeviceChoice::Kind::PortAudioDefault:
    case DeviceChoice::Kind::PortAudioNamed:
        p->output_ = PortAudioOutput::open(choice.name, p->queue_, result);
        if (!p->output_) {
            return nullptr;
        }
        break;
    }
    *result = kAudioOk;
    return p;
}

void Playback::start(AudioHandle handle) {
    handle_ = handle;
    ticker_.start(
        kStep, [this](bool) { step(); }, "norviaudio-play");
}

void Playback::step() {
    output_->advance();
    const auto heard = queue_.heardAt(output_->heardFrames());
    // Only new positions are reported: nothing while paused or after the audio ran out.
    if (!heard || (reported_ && heard->ms == last_.ms && heard->timeline == last_.timeline)) {
        return;
    }
    reported_ = true;
    last_ = *heard;
    if (callback_) {
        const std::uint32_t position = heard->ms;
        callback_(handle_, queue_.queuedMs(), &position, user_);
    }
}

std::int32_t Playback::play(std::span<const std::uint8_t> record,
                            std::optional<std::uint32_t> startMs, std::uint32_t skipMs) {
    if (closed_.load()) {
        return kAudioBadHandle;
    }
    std::lock_guard lock(decoderMutex_);
    // Records decode as one stream, as the wave file and the levels have them: where
    // speech does not follow on from the speech before it, the engine marked it.
    speech::Pcm pcm = decoder_->decode(record);
    if (pcm.empty()) {
        return kAudioBadData;
    }
    const std::size_t skip = std::min<std::size_t>(
        static_cast<std::size_t>(skipMs) * (speech::kSampleRate / 1000), pcm.size());
    if (skip > 0) {
        pcm.erase(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(skip));
    }
    const auto skipped = static_cast<std::uint32_t>(skip / (speech::kSampleRate / 1000));
    // A record with a time of its own keeps it; one that follows on needs no gap filled.
    if (startMs) {
        queue_.push(std::move(pcm), *startMs + skipped, skip == 0);
    } else {
        queue_.pushFollowing(std::move(pcm), skipped);
    }
    return kAudioOk;
}

std::int32_t Playback::setPaused(bool paused) {
    if (closed_.load()) {
        return kAudioBadHandle;
    }
    output_->setPaused(paused);
    return kAudioOk;
}

std::int32_t Playback::stopQueue() {
    std::lock_guard lock(decoderMutex_);
    queue_.clear();
    auto fresh = std::make_unique<speech::SpeechDecoder>();
    if (!fresh->ok()) {
        return kAudioCodecFailed;
    }
    // What plays next starts somewhere in the stream, not where it was coded from.
    fresh->markBreak();
    decoder_ = std::move(fresh);
    return kAudioOk;
}

std::int32_t Playback::shift(std::int32_t deltaMs) {
    queue_.shift(deltaMs);
    return kAudioOk;
}

std::int32_t Playback::close() {
    // The callback runs on the handle's thread, which cannot wait for itself.
    if (ticker_.onThread()) {
        return kAudioWrongThread;
    }
    std::lock_guard lock(closeMutex_);
    if (closed_.exchange(true)) {
        return kAudioOk;
    }
    ticker_.stop();
    if (output_) { // null only when open() failed half way
        output_->setPaused(true);
        output_->close();
    }
    return kAudioOk;
}

} // namespace norvi::audio
