/*
 * Keeps one PortAudio stream running from open() to close(); a pause outputs zeros instead of
 * stopping it. Each callback notes its buffer's first device frame and the time it will sound, and
 * heardFrames() extrapolates from the latest note to the stream's current time. timingMutex_
 * guards those notes. The session lock guards the stream on the calling side and is not taken in
 * the callback, so close() can wait for a callback to end.
 */
#include "PortAudioOutput.h"

#include "norviaudio/AudioResult.h"
#include "speechcodec/Speech.h"

#include <algorithm>
#include <cmath>

namespace norvi::audio {

std::unique_ptr<PortAudioOutput> PortAudioOutput::open(const std::string& name,
                                                       PlaybackQueue& queue, std::int32_t* result) {
    std::unique_ptr<PortAudioOutput> out(new PortAudioOutput(queue));
    out->session_ = PortAudioSession::open(result);
    if (!out->session_) {
        return nullptr;
    }
    const int device = out->session_->findDevice(name, true);
    if (device < 0) {
        *result = kAudioNoDevice;
        return nullptr;
    }
    PaStreamParameters params{};
    params.device = device;
    params.channelCount = 1;
    params.sampleFormat = paInt16;
    PaError rc = paNoError;
    {
        std::lock_guard guard(PortAudioSession::lock());
        params.suggestedLatency = Pa_GetDeviceInfo(device)->defaultHighOutputLatency;
        PaStream* stream = nullptr;
        rc = Pa_OpenStream(&stream, nullptr, &params, speech::kSampleRate,
                           paFramesPerBufferUnspecified, paNoFlag, &PortAudioOutput::onBuffer,
                           out.get());
        if (rc == paNoError) {
            // Set before the stream starts, along with latency_, because the callback may run at
            // once and reads both.
            out->stream_ = stream;
            if (const PaStreamInfo* info = Pa_GetStreamInfo(stream)) {
                out->latency_ = info->outputLatency;
            }
            rc = Pa_StartStream(stream);
            if (rc != paNoError) {
                Pa_CloseStream(stream);
                // Already closed here, so the destructor must not find it again.
                out->stream_ = nullptr;
            }
        }
    }
    // Failures are released outside the lock: the session takes it to end PortAudio.
    if (rc != paNoError) {
        *result = kAudioDeviceFailed;
        return nullptr;
    }
    *result = kAudioOk;
    return out;
}

PortAudioOutput::~PortAudioOutput() {
    close();
}

int PortAudioOutput::onBuffer(const void*, void* output, unsigned long frames,
                              const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags,
                              void* self) {
    auto* me = static_cast<PortAudioOutput*>(self);
    auto* samples = static_cast<std::int16_t*>(output);
    // Read before either pull, which moves the count past this buffer.
    const std::uint64_t first = me->queue_.deviceFrames();
    if (me->paused_.load()) {
        std::fill(samples, samples + frames, std::int16_t{0});
        // The device plays these zeros too; uncounted, they would put later frames out of step
        // with the stream's time.
        me->queue_.pullPaused(frames);
    } else {
        me->queue_.pull(samples, frames);
    }
    // Some host APIs leave the DAC time 0: then the buffer sounds one output latency
    // after now.
    double dac = time ? time->outputBufferDacTime : 0;
    if (dac <= 0) {
        dac = (time && time->currentTime > 0 ? time->currentTime : Pa_GetStreamTime(me->stream_)) +
              me->latency_;
    }
    std::lock_guard lock(me->timingMutex_);
    me->haveTiming_ = true;
    me->bufferDacTime_ = dac;
    me->bufferFrame_ = first;
    me->written_ = first + frames;
    return paContinue;
}

std::uint64_t PortAudioOutput::heardFrames() {
    double now = 0;
    bool open = false;
    {
        // Keeps close() from freeing the stream during the query. It is released before the timing
        // lock is taken, so the two are not nested.
        std::lock_guard guard(PortAudioSession::lock());
        if (stream_) {
            now = Pa_GetStreamTime(stream_);
            open = true;
        }
    }
    std::lock_guard lock(timingMutex_);
    if (!open || !haveTiming_) {
        // Without a stream or a first buffer the last known count stands.
        return lastHeard_;
    }
    // Frames play at a steady rate, so the latest buffer's timing also places the
    // buffers before it.
    const double offset = std::floor((now - bufferDacTime_) * speech::kSampleRate);
    // For a buffer starting at frame 8000 that sounds at 10.0 s, a time of 9.75 s gives an offset
    // of -2000 and frame 6000.
    const double frame = static_cast<double>(bufferFrame_) + offset;
    // Frames not yet written cannot have been heard, however late the clock reads.
    std::uint64_t heard = frame <= 0 ? 0 : std::min(static_cast<std::uint64_t>(frame), written_);
    // Timing may vary between buffers; the count still never goes back.
    heard = std::max(heard, lastHeard_);
    lastHeard_ = heard;
    return heard;
}

// Can run twice, as the destructor calls it as well: the second time stream_ is null and session_
// empty.
void PortAudioOutput::close() {
    {
        std::lock_guard guard(PortAudioSession::lock());
        if (stream_) {
            Pa_AbortStream(stream_);
            Pa_CloseStream(stream_);
            stream_ = nullptr;
        }
    }
    session_.reset();
}

} // namespace norvi::audio
