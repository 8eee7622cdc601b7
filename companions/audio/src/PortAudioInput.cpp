/*
 * Collects samples from PortAudio's callback in captured_ until read() takes them. Two locks
 * divide the state: the session lock covers stream_, running_ and the PortAudio calls, while
 * mutex_ covers captured_ alone. The callback takes only mutex_, so stopping or aborting the
 * stream under the session lock can wait for it without deadlock.
 */
#include "PortAudioInput.h"

#include "norviaudio/AudioResult.h"

namespace norvi::audio {
namespace {

// Never more than this waits for the reader; a reader that stalls longer loses the rest.
constexpr std::size_t kMaxBuffered = 10 * speech::kSampleRate;

} // namespace

std::unique_ptr<PortAudioInput> PortAudioInput::open(const std::string& name,
                                                     std::int32_t* result) {
    std::unique_ptr<PortAudioInput> in(new PortAudioInput);
    in->session_ = PortAudioSession::open(result);
    if (!in->session_) {
        return nullptr;
    }
    const int device = in->session_->findDevice(name, false);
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
        params.suggestedLatency = Pa_GetDeviceInfo(device)->defaultHighInputLatency;
        rc = Pa_OpenStream(&in->stream_, &params, nullptr, speech::kSampleRate,
                           paFramesPerBufferUnspecified, paNoFlag, &PortAudioInput::onBuffer,
                           in.get());
        if (rc != paNoError) {
            // The destructor closes whatever stream_ holds, so it must be null after a failed
            // open.
            in->stream_ = nullptr;
        }
    }
    // Left until the guard is gone, because returning destroys the object and its destructor takes
    // the same lock.
    if (rc != paNoError) {
        *result = kAudioDeviceFailed;
        return nullptr;
    }
    *result = kAudioOk;
    return in;
}

PortAudioInput::~PortAudioInput() {
    {
        std::lock_guard guard(PortAudioSession::lock());
        if (stream_) {
            Pa_AbortStream(stream_);
            Pa_CloseStream(stream_);
            stream_ = nullptr;
        }
    }
    // Released after the guard's scope, as ending the session takes that lock itself.
    session_.reset();
}

int PortAudioInput::onBuffer(const void* input, void*, unsigned long frames,
                             const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* self) {
    auto* me = static_cast<PortAudioInput*>(self);
    std::lock_guard lock(me->mutex_);
    // The inner min keeps the subtraction from wrapping. With 79900 of 80000 samples buffered, a
    // buffer of 256 frames keeps its first 100 and loses 156.
    const std::size_t room = kMaxBuffered - std::min(kMaxBuffered, me->captured_.size());
    const std::size_t take = std::min<std::size_t>(frames, room);
    if (input) {
        const auto* samples = static_cast<const std::int16_t*>(input);
        me->captured_.insert(me->captured_.end(), samples, samples + take);
    } else {
        // A buffer without input still counts as time passed, so silence takes its place.
        me->captured_.resize(me->captured_.size() + take, 0);
    }
    return paContinue;
}

std::int32_t PortAudioInput::start() {
    std::lock_guard guard(PortAudioSession::lock());
    if (!stream_) {
        return kAudioDeviceFailed;
    }
    if (running_) {
        return kAudioOk;
    }
    if (Pa_StartStream(stream_) != paNoError) {
        return kAudioDeviceFailed;
    }
    running_ = true;
    return kAudioOk;
}

void PortAudioInput::read(speech::Pcm* out) {
    std::lock_guard lock(mutex_);
    out->insert(out->end(), captured_.begin(), captured_.end());
    captured_.clear();
}

void PortAudioInput::stop() {
    std::lock_guard guard(PortAudioSession::lock());
    if (stream_ && running_) {
        // Samples already captured stay for the next read(), and the stream stays open for another
        // start().
        Pa_StopStream(stream_);
        running_ = false;
    }
}

} // namespace norvi::audio
