/*
 * Turns captured audio into timed packets for a callback. Once started, a ticker thread runs step,
 * which reads the input, meters it and encodes it into frames_, and deliver then cuts frames_ into
 * packets. start, stop and close share stateMutex_ and refuse to run on the ticker's own thread,
 * because stopping joins that thread with the mutex held. The encoder, the waiting frames and the
 * delivered time are used by the steps alone, so they have no lock.
 */
#include "Recording.h"

#include "PacedInput.h"
#include "PortAudioInput.h"
#include "norviaudio/AudioResult.h"
#include "speechcodec/LoadAudio.h"

#include <algorithm>
#include <chrono>

namespace norvi::audio {
namespace {

// A frame lasts 30 ms and a packet 10 frames, so a full packet falls due about every 30 steps.
constexpr std::chrono::milliseconds kStep{10};

} // namespace

Recording::~Recording() {
    close();
}

std::unique_ptr<Recording> Recording::open(const DeviceChoice& choice, RecordCallback callback,
                                           void* user, std::int32_t* result) {
    std::unique_ptr<Recording> r(new Recording);
    r->callback_ = callback;
    r->user_ = user;
    r->encoder_ = std::make_unique<speech::SpeechEncoder>();
    if (!r->encoder_->ok()) {
        *result = kAudioCodecFailed;
        return nullptr;
    }
    switch (choice.kind) {
    case DeviceChoice::Kind::Null:
        r->input_ = std::make_unique<PacedInput>(speech::Pcm{});
        break;
    case DeviceChoice::Kind::Wave: {
        speech::Pcm source;
        // An empty path skips the load and leaves source empty, which gives the same input as the
        // Null kind. loadAudio answers with an error text, so an empty answer means success.
        if (!choice.inputPath.empty() && !speech::loadAudio(choice.inputPath, &source).empty()) {
            *result = kAudioDeviceFailed;
            return nullptr;
        }
        r->input_ = std::make_unique<PacedInput>(std::move(source));
        break;
    }
    case DeviceChoice::Kind::PortAudioDefault:
    case DeviceChoice::Kind::PortAudioNamed:
        r->input_ = PortAudioInput::open(choice.name, result);
        if (!r->input_) {
            return nullptr;
        }
        break;
    }
    *result = kAudioOk;
    return r;
}

std::int32_t Recording::start() {
    // A stop may be waiting for this thread with the state locked.
    if (ticker_.onThread()) {
        return kAudioWrongThread;
    }
    std::lock_guard lock(stateMutex_);
    if (closed_) {
        return kAudioBadHandle;
    }
    if (started_) {
        return kAudioOk;
    }
    // The input starts before the ticker, so no step reads an input that is not running. If it
    // fails, started_ stays false and start can be called again.
    if (const std::int32_t rc = input_->start(); rc != kAudioOk) {
        return rc;
    }
    started_ = true;
    ticker_.start(
        kStep, [this](bool last) { step(last); }, "norviaudio-rec");
    return kAudioOk;
}

void Recording::step(bool last) {
    speech::Pcm pcm;
    if (last) {
        // Stopped before the read, so that the read below takes what was still waiting.
        input_->stop();
    }
    input_->read(&pcm);
    // Metered ahead of the paused and need checks, so the level keeps moving while the samples
    // themselves are dropped.
    meter_.add(pcm);
    if (!paused_.load() && need_.load()) {
        auto coded = encoder_->encode(pcm);
        frames_.insert(frames_.end(), std::make_move_iterator(coded.begin()),
                       std::make_move_iterator(coded.end()));
    }
    if (last) {
        auto coded = encoder_->finish();
        frames_.insert(frames_.end(), std::make_move_iterator(coded.begin()),
                       std::make_move_iterator(coded.end()));
    }
    deliver(last);
}

void Recording::deliver(bool last) {
    const std::size_t per = speech::kFramesPerPacket;
    std::size_t first = 0;
    // With 23 frames waiting, a normal step delivers 10 and 10 and keeps 3; the last step also
    // delivers those 3 as a short packet.
    while (frames_.size() - first >= per || (last && first < frames_.size())) {
        const std::size_t count = std::min(per, frames_.size() - first);
        std::vector<std::vector<std::uint8_t>> packets;
        const std::span<const speech::Frame> items(frames_.data() + first, count);
        if (speech::buildPackets(items, &packets, static_cast<int>(per)).empty() &&
            packets.size() == 1 && callback_) {
            const auto& packet = packets.front();
            // The time passed is that of the packet's start: 0 for the first, 300 for the second
            // after a full one.
            callback_(handle_, static_cast<std::uint32_t>(packet.size()), packet.data(), user_,
                      static_cast<std::uintptr_t>(deliveredMs_));
        }
        deliveredMs_ += count * speech::kFrameMs;
        first += count;
    }
    frames_.erase(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(first));
}

std::int32_t Recording::stop() {
    // The last packets are delivered on the handle's thread, which cannot wait for itself.
    if (ticker_.onThread()) {
        return kAudioWrongThread;
    }
    std::lock_guard lock(stateMutex_);
    if (closed_) {
        return kAudioBadHandle;
    }
    if (started_) {
        ticker_.stop();
        started_ = false;
    }
    return kAudioOk;
}

std::int32_t Recording::close() {
    if (ticker_.onThread()) {
        return kAudioWrongThread;
    }
    std::lock_guard lock(stateMutex_);
    if (closed_) {
        return kAudioOk;
    }
    if (started_) {
        ticker_.stop();
        started_ = false;
    }
    closed_ = true;
    // Released only after the ticker has been joined, since its steps use the input.
    input_.reset();
    return kAudioOk;
}

} // namespace norvi::audio
