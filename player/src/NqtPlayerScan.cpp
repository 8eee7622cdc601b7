// The idle scan's builders: thumbnails of the screen stream and the volume envelope of
// the audio stream.
#include "NqtPlayer.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstring>

namespace norvi::nqt {

namespace {

constexpr std::uint32_t kNewAudioFormat = 0x600;
constexpr std::uint32_t kSpeechRate = 8000;

} // namespace

void CNqtPlayer::FillWork() {
    if (work_) {
        work_->fill({0, 0, work_->width(), work_->height()}, kBackground);
    }
}

std::int32_t CNqtPlayer::BuildThumbnails(std::uint32_t from, std::uint32_t to) {
    os::RecursiveLock held(playerLock());
    if (dropWork_.exchange(false)) {
        work_.reset();
    }
    IReadFile* r = reader();
    if (r == nullptr || from >= to || to < CSnapshot::kReachMs) {
        return 0;
    }
    if (!idleScan()) {
        return 1; // switched off since the tick began: the recording may be changing
    }
    if (from < 100) {
        SetScreenCleared(false);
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
    const std::uint32_t interval = thumbnails().Interval();
    const std::uint32_t duration = this->duration();
    std::uint64_t t = r->SeekImage(from);
    bool wantRecord = true;
    std::uint32_t length = 0;
    while (idleScan()) {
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
                SetScreenCleared(false);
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
                from = thumbnails().AddThumbnail(&workDC, work_.get(), from,
                                                 static_cast<std::uint32_t>(t));
                if (from == before) {
                    break; // the store takes nothing (no file)
                }
                if (!ScanPause(held, 20)) {
                    pending = false;
                    break;
                }
            }
        } else {
            // t has passed the next slot: the picture so far stands for this one.
            wantRecord = false;
            paintPending();
            const std::uint32_t before = from;
            from = thumbnails().AddThumbnail(&workDC, work_.get(), from, from + interval);
            if (from == before) {
                break; // the store takes nothing: the walk would stay on this slot for ever
            }
            if (!ScanPause(held, 20)) {
                pending = false;
                break;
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
    os::RecursiveLock held(playerLock());
    IReadFile* r = reader();
    if (r == nullptr || from >= to || to < 100) {
        return 0;
    }
    if (!idleScan()) {
        return 1; // switched off since the tick began: the recording may be changing
    }
    OpenAudio();
    const std::uintptr_t kind = readerVersion() < kNewAudioFormat ? 1 : 2;
    std::uint32_t rate = kSpeechRate;
    // The speech from `from` on, laid out as norvi audio lays it: each record's sound ends
    // where its span ends, or follows on after the sound before it. Samples past the end
    // of the buffer are silence.
    std::vector<std::int16_t> pcm;
    std::uint64_t laid = 0; // samples of pcm that no later record can change
    const auto perUnit = [&] { return std::uint64_t{rate / 1000} * CAudioVolume::kUnitMs; };
    const auto samplesTo = [&](std::uint64_t ms) {
        return ms > from ? (ms - from) * rate / 1000 : 0;
    };
    // Turns the whole units before sample `upTo` into levels and drops their samples.
    const auto emit = [&](std::uint64_t upTo) {
        const std::uint64_t units = upTo / perUnit();
        if (units == 0) {
            return;
        }
        const std::uint64_t count = units * perUnit();
        if (pcm.size() < count) {
            pcm.resize(count, 0);
        }
        from = volume().AddLevels(pcm.data(), static_cast<std::uint32_t>(count), from,
                                  static_cast<std::uint32_t>(from + units * CAudioVolume::kUnitMs),
                                  rate);
        pcm.erase(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(count));
        laid = laid > count ? laid - count : 0;
    };

    std::uint64_t t = r->SeekAudio(from);
    for (;;) {
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0;
        std::uint32_t delta = 0;
        std::int32_t chunkEnd = 0;
        if (r->ReadNext(kAudioStream, &data, &length, &delta, &chunkEnd) == -1) {
            // The stream ended before to: the rest is silence, so that the scan does not
            // start over on every tick.
            emit(samplesTo(to));
            if (from < to) {
                volume().AddSilence(from, to - from);
            }
            return 1;
        }
        const std::uint64_t end = t + delta;
        if (data != nullptr && length != 0) {
            std::uint32_t bytes = 0;
            std::uint32_t value = 0;
            std::uint32_t gotRate = rate;
            if (auto* converted = static_cast<std::int16_t*>(
                    ConvertToPcm(kind, data, length, &bytes, &value, &gotRate))) {
                if (gotRate != 0 && gotRate != rate) {
                    // Another rate: what came before is turned into levels at its own.
                    emit(std::max<std::uint64_t>(laid, samplesTo(t)));
                    pcm.clear();
                    laid = 0;
                    rate = gotRate;
                }
                const std::uint64_t n = bytes / 2;
                // Where it begins, in samples from `from`: its end less its length, or
                // right after the sound before it. Sound before `from` is not kept.
                const std::int64_t endRel =
                    (static_cast<std::int64_t>(end) - static_cast<std::int64_t>(from)) * rate /
                    1000;
                const std::int64_t begin = std::max<std::int64_t>(
                    endRel - static_cast<std::int64_t>(n), static_cast<std::int64_t>(laid));
                const std::uint64_t skip =
                    begin < 0 ? std::min<std::uint64_t>(n, static_cast<std::uint64_t>(-begin)) : 0;
                const std::uint64_t at = begin < 0 ? 0 : static_cast<std::uint64_t>(begin);
                if (pcm.size() < at + n - skip) {
                    pcm.resize(at + n - skip, 0);
                }
                std::copy(converted + skip, converted + n, pcm.begin() + at);
                laid = std::max<std::uint64_t>(laid, at + n - skip);
                ReleasePcm(converted);
            }
        }
        t = end;
        if (t >= to) {
            // Up to the end of this record: the next one's sound lies after it.
            emit(std::max<std::uint64_t>(laid, samplesTo(t)));
            return 1;
        }
        if (laid >= std::uint64_t{rate} * 42 / 10) {
            // Every 4.2 s of speech becomes levels; the scan pauses without the lock.
            emit(laid);
            if (!ScanPause(held, 20)) {
                return 1;
            }
            if (reader() != r) {
                return 1;
            }
        }
    }
}

} // namespace norvi::nqt
