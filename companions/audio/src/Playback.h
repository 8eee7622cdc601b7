// One open playback: records are decoded as they are queued, an output device plays the
// queue, and the handle's thread reports the heard position through the callback.
#pragma once

#include "AudioOutput.h"
#include "DeviceChoice.h"
#include "PlaybackQueue.h"
#include "Ticker.h"
#include "player/AudioApi.h"
#include "speechcodec/SpeechDecoder.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace norvi::audio {

class Playback {
public:
    ~Playback();
    Playback(const Playback&) = delete;
    Playback& operator=(const Playback&) = delete;

    // Opens the device paused. Null with *result set on failure.
    static std::unique_ptr<Playback> open(const DeviceChoice& choice, PlaybackCallback callback,
                                          void* user, std::int32_t* result);
    // Starts reporting; handle is passed first to every callback.
    void start(AudioHandle handle);

    // Queues one record (a packet chain). Without a start time it follows the record
    // before; skipMs of its start are decoded but not played (its first sample played is
    // then heard at its start + skipMs).
    std::int32_t play(std::span<const std::uint8_t> record, std::optional<std::uint32_t> startMs,
                      std::uint32_t skipMs = 0);
    std::int32_t setPaused(bool paused);
    // Drops the queue and starts the decoder afresh; the device keeps running.
    std::int32_t stopQueue();
    std::int32_t shift(std::int32_t deltaMs);
    std::uint32_t volume() const { return queue_.peak(); }

    // Not from inside the callback (kAudioWrongThread).
    std::int32_t close();

private:
    Playback() = default;
    void step();

    PlaybackCallback callback_ = nullptr;
    void* user_ = nullptr;
    AudioHandle handle_ = 0;

    PlaybackQueue queue_; // before output_: the device takes from it until closed
    std::unique_ptr<AudioOutput> output_;

    std::mutex decoderMutex_; // one record at a time, in the order they are queued
    std::unique_ptr<speech::SpeechDecoder> decoder_;

    // The ticker's own state.
    bool reported_ = false;
    PlaybackQueue::Heard last_;

    std::mutex closeMutex_;
    std::atomic<bool> closed_{false};
    Ticker ticker_;
};

} // namespace norvi::audio
