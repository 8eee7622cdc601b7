// The idle scan's builders: thumbnails of the screen stream and the volume envelope of
// the audio stream.
#include "NqtPlayer.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstring>

namespace norvi::nqt {

namespace {

constexpr std::uint32_t kPcmBytes = 1048576;
constexpr std::uint32_t kNewAudioFormat = 0x600;

// Bytes of 16-bit PCM for ms at rate.
std::uint64_t pcmBytes(std::uint64_t ms, std::uint32_t rate) {
    return ms * rate * 2 / 1000;
}

} // namespace

void CNqtPlayer::FillWork() {
    if (work_) {
        work_->fill({0, 0, work_->width(), work_->height()}, kBackground);
    }
}

std::int32_t CNqtPlayer::BuildThumbnails(std::uint32_t from, std::uint32_t to) {
    std::lock_guard guard(lock_);
    IReadFile* r = reader_;
    if (r == nullptr || from >= to || to < CSnapshot::kReachMs) {
        return 0;
    }
    if (from < 100) {
        screenCleared_ = false;
        ClearScreen();
    }
    if (!work_) {
        work_ = std::make_unique<os::Bitmap>(CSnapshot::kWidth, CSnapshot::kHeight);
        FillWork();
    }
    os::DeviceContext workDC;
    workDC.select(work_.get());
    // A record's picture goes into the work bitmap only once it is needed: a later
    // picture in the same slot would replace it unseen. The work bitmap is the same as
    // when every picture is painted.
    bool pending = false;
    const auto paintPending = [&] {
        if (pending) {
            HostDecodeImage(nullptr, 0, 1);
            os::DeviceContext* hostDC = nullptr;
            os::Bitmap* hostBitmap = nullptr;
            HostGetImage(&hostDC, &hostBitmap, true);
            PaintImage(hostBitmap, &workDC, CSnapshot::kWidth, CSnapshot::kHeight);
            pending = false;
        }
    };
    const std::uint32_t interval = thumbnails_.Interval();
    const std::uint32_t duration = duration_;
    std::uint64_t t = r->SeekImage(from);
    bool wantRecord = true;
    std::uint32_t length = 0;
    while (idleScan_) {
        if (wantRecord) {
            const std::uint8_t* data = nullptr;
            std::uint32_t delay = 0;
            std::int32_t chunkEnd = 0;
            if (r->ReadNext(kScreenStream, &data, &length, &delay, &chunkEnd) == -1) {
                pending = false;
                FillWork();
                break;
            }
            // This record's own picture replaces the pending one; otherwise the pending one
            // is taken before the record changes the image.
            if (length > 20 && t + delay < std::uint64_t{from} + interval) {
                pending = false;
            } else {
                paintPending();
            }
            if (r->IsScreenReset() != 0) {
                screenCleared_ = false;
                ClearScreen();
            }
            if (data != nullptr && length != 0) {
                HostDecodeImage(data, length, 0);
            }
            t += delay;
        }
        if (t < std::uint64_t{from} + interval) {
            wantRecord = true;
            if (length > 20) {
                pending = true;
            }
            if (t >= std::uint64_t{from} + CSnapshot::kReachMs ||
                (t >= from && std::uint64_t{from} + CSnapshot::kReachMs > duration)) {
                paintPending();
                const std::uint32_t before = from;
                from = thumbnails_.AddThumbnail(&workDC, work_.get(), from,
                                                static_cast<std::uint32_t>(t));
                os::sleepMs(20);
                if (from == before) {
                    break; // the store takes nothing (no file)
                }
            }
        } else {
            // t has passed the next slot: the picture so far stands for this one.
            wantRecord = false;
            paintPending();
            const std::uint32_t before = from;
            from = thumbnails_.AddThumbnail(&workDC, work_.get(), from, from + interval);
            os::sleepMs(20);
            if (from == before) {
                break; // the store takes nothing: the walk would stay on this slot for ever
            }
        }
        if (t >= duration || from >= duration) {
            pending = false;
            FillWork();
        }
        if (!(t < to && from < to)) {
            break;
        }
    }
    paintPending(); // the work bitmap outlives this build
    workDC.select(nullptr);
    return 1;
}

std::int32_t CNqtPlayer::BuildVolume(std::uint32_t from, std::uint32_t to) {
    std::lock_guard guard(lock_);
    IReadFile* r = reader_;
    if (r == nullptr || from >= to || to < 100) {
        return 0;
    }
    if (!audio_) {
        audio_ = std::make_unique<CNorviAudio>();
        audio_->OpenPlayback();
    }
    std::vector<std::int16_t> pcm(kPcmBytes / 2, 0);
    auto* buffer = reinterpret_cast<std::uint8_t*>(pcm.data());
    const auto zero = [&] { std::fill(pcm.begin(), pcm.end(), std::int16_t{0}); };
    // Samples held, never more than the buffer.
    std::uint64_t d = 0;
    const auto samples = [&] {
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(d, kPcmBytes) / 2);
    };
    const std::uintptr_t kind = readerVersion_ < kNewAudioFormat ? 1 : 2;
    std::uint32_t rate = 8000;
    std::uint32_t previousRate = 8000;
    std::uint32_t value = 8000;
    std::uint32_t ioLength = 0;

    // Turns what the buffer holds into levels and restarts it at from.
    const auto flush = [&](std::uint64_t t, std::uint32_t atRate) {
        os::sleepMs(20);
        from =
            volume_.AddLevels(pcm.data(), samples(), from, static_cast<std::uint32_t>(t), atRate);
        d = t > from ? pcmBytes(t - from, rate) : 0;
    };
    // The stream ended before to: what it had is kept, the rest is silence, so that the
    // scan does not start over on every tick.
    const auto finish = [&](std::uint64_t t) {
        from = volume_.AddLevels(pcm.data(), samples(), from,
                                 static_cast<std::uint32_t>(std::min<std::uint64_t>(t, to)), rate);
        if (from < to) {
            volume_.AddSilence(from, to - from);
        }
        return 1;
    };

    std::uint64_t t = r->SeekAudio(from);
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    std::uint32_t delta = 0;
    std::int32_t chunkEnd = 0;
    if (r->ReadNext(kAudioStream, &data, &length, &delta, &chunkEnd) == -1) {
        return finish(t);
    }
    for (;;) {
        if (!idleScan_) {
            os::sleepMs(20);
            volume_.AddLevels(pcm.data(), samples(), from, static_cast<std::uint32_t>(t), rate);
            return 1;
        }
        if (data != nullptr && length != 0) {
            void* converted = ConvertToPcm(kind, data, length, &ioLength, &value, &rate);
            if (rate == 0) {
                rate = previousRate; // no usable rate came back
            }
            if (rate != previousRate) {
                os::sleepMs(20);
                from = volume_.AddLevels(pcm.data(), samples(), from, static_cast<std::uint32_t>(t),
                                         previousRate);
                d = t > from ? pcmBytes(t - from, rate) : 0;
                previousRate = rate;
            }
            if (converted != nullptr) {
                const std::uint64_t room = d < kPcmBytes ? kPcmBytes - d : 0;
                const std::uint64_t copied = std::min<std::uint64_t>(ioLength, room);
                std::memcpy(buffer + d, converted, static_cast<std::size_t>(copied));
                if (audio_) {
                    audio_->ReleaseMem(converted);
                }
                d += copied;
                ioLength = rate * 2 / 10 * 21;
            } else {
                d += ioLength;
            }
        } else {
            std::uint64_t g = pcmBytes(delta, rate);
            if (d + g >= kPcmBytes) {
                flush(t, rate);
                zero();
                if (d + g >= kPcmBytes) {
                    from = volume_.AddSilence(
                        from,
                        static_cast<std::uint32_t>((d + g) * 1000 / (std::uint64_t{rate} * 2)));
                    d = t + delta > from ? pcmBytes(t + delta - from, rate) : 0;
                    g = 0;
                }
            }
            d += g;
            previousRate = rate;
        }
        t += delta;
        if (d >= std::uint64_t{rate} * 84 / 10 || t - from > std::uint64_t{delta} + 4200) {
            flush(t, rate);
            zero();
        }
        if (t >= to || from >= to) {
            os::sleepMs(20);
            volume_.AddLevels(pcm.data(), samples(), from, static_cast<std::uint32_t>(t), rate);
            return 1;
        }
        if (r->ReadNext(kAudioStream, &data, &length, &delta, &chunkEnd) == -1) {
            return finish(t);
        }
    }
}

} // namespace norvi::nqt
