// The library's entry points, looked up by name. Every one reports with a result code (or
// null) and lets no exception out; handles are looked up in the tables of open objects.

#include "Converter.h"
#include "DeviceChoice.h"
#include "HandleTable.h"
#include "Playback.h"
#include "Recording.h"
#include "norviaudio/AudioResult.h"
#include "platform/ExportGuard.h"
#include "player/AudioApi.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

// extern "C" keeps the name unmangled, so a lookup by plain name finds it; default visibility
// exports it even where the build hides symbols.
#define NORVI_EXPORT extern "C" __attribute__((visibility("default")))

using namespace norvi::audio;

namespace {

// Destroyed when the library is unloaded or the process ends: handles left open are
// closed then, so that no thread of the library outlives its code.
HandleTable<Playback> playbacks;
// Playbacks and recordings share the type AudioHandle but not a table, so an entry point that
// serves both kinds tries one table and then the other.
HandleTable<Recording> recordings;
HandleTable<Converter> converters;

// The lambdas passed here wrap their codes as std::int32_t{...} because all returns of a lambda
// must deduce one type; a bare enumerator would deduce AudioResult and clash with a plain rc.
template <typename F> std::int32_t guarded(F&& f) noexcept {
    return norvi::os::exportGuard(std::int32_t{kAudioInternal}, std::forward<F>(f));
}

// A view of the caller's memory, not a copy: the buffer must stay valid for as long as the span is
// used.
std::span<const std::uint8_t> bytesOf(const void* data, std::size_t length) {
    return {static_cast<const std::uint8_t*>(data), length};
}

// Common path of the four play entry points. An empty startMs means that the caller gave no start
// time, which differs from a start of 0; skipMs is non-zero only by way of ATSplitPlay. The handle
// is checked before the data, so a bad handle with null data reports kAudioBadHandle.
std::int32_t play(AudioHandle handle, std::uint32_t length, const void* data,
                  std::optional<std::uint32_t> startMs, std::uint32_t skipMs) {
    return guarded([&] {
        const auto p = playbacks.find(handle);
        if (!p) {
            return std::int32_t{kAudioBadHandle};
        }
        if (!data || length == 0) {
            return std::int32_t{kAudioBadArgument};
        }
        return p->play(bytesOf(data, length), startMs, skipMs);
    });
}

} // namespace

// The playback flag decides both the kind of object and the type callback is cast to, so the
// caller must pass a function of the matching signature; nothing here can check it. *handle is
// cleared first and set last, so it stays 0 whenever opening fails.
NORVI_EXPORT std::int32_t ATInitAudio(AudioHandle* handle, std::int32_t playback, void* user,
                                      void* callback) {
    if (!handle) {
        return kAudioBadArgument;
    }
    *handle = 0;
    return guarded([&] {
        const DeviceChoice choice = deviceSpecFromEnvironment();
        // Starts as a failure, so a null object is never reported as success even if open() leaves
        // rc alone.
        std::int32_t rc = kAudioInternal;
        if (playback != 0) {
            std::shared_ptr<Playback> p =
                Playback::open(choice, reinterpret_cast<PlaybackCallback>(callback), user, &rc);
            if (!p) {
                return rc;
            }
            // The table comes first because start() needs the handle that add() returns, and by
            // then the handle can already be looked up.
            const AudioHandle h = playbacks.add(p);
            p->start(h);
            *handle = h;
        } else {
            std::shared_ptr<Recording> r =
                Recording::open(choice, reinterpret_cast<RecordCallback>(callback), user, &rc);
            if (!r) {
                return rc;
            }
            const AudioHandle h = recordings.add(r);
            // Unlike a playback, a recording is only told its handle here; its start() is called
            // by ATRecStart.
            r->setHandle(h);
            *handle = h;
        }
        return std::int32_t{kAudioOk};
    });
}

NORVI_EXPORT std::int32_t ATRecStart(AudioHandle handle) {
    return guarded([&] {
        const auto r = recordings.find(handle);
        return r ? r->start() : std::int32_t{kAudioBadHandle};
    });
}

// Any non-zero value pauses. setPaused() gives no code here, so a known handle always reports
// success, whereas ATPlayPause passes on the code of the playback.
NORVI_EXPORT std::int32_t ATRecPause(AudioHandle handle, std::int32_t pause) {
    return guarded([&] {
        const auto r = recordings.find(handle);
        if (!r) {
            return std::int32_t{kAudioBadHandle};
        }
        r->setPaused(pause != 0);
        return std::int32_t{kAudioOk};
    });
}

NORVI_EXPORT std::int32_t ATRecStop(AudioHandle handle) {
    return guarded([&] {
        const auto r = recordings.find(handle);
        return r ? r->stop() : std::int32_t{kAudioBadHandle};
    });
}

// Passes no start time at all, where ATPlayEx always passes one, even if it is 0.
NORVI_EXPORT std::int32_t ATPlay(AudioHandle handle, std::uint32_t length, const void* data) {
    return play(handle, length, data, std::nullopt, 0);
}

// flags: reserved, ignored.
NORVI_EXPORT std::int32_t ATPlayEx(AudioHandle handle, std::uint32_t length, const void* data,
                                   std::uint32_t startMs, std::uint32_t /*flags*/) {
    return play(handle, length, data, startMs, 0);
}

NORVI_EXPORT std::int32_t ATPlayPause(AudioHandle handle, std::int32_t pause) {
    return guarded([&] {
        const auto p = playbacks.find(handle);
        return p ? p->setPaused(pause != 0) : std::int32_t{kAudioBadHandle};
    });
}

NORVI_EXPORT std::int32_t ATPlayStop(AudioHandle handle) {
    return guarded([&] {
        const auto p = playbacks.find(handle);
        return p ? p->stopQueue() : std::int32_t{kAudioBadHandle};
    });
}

// Works for both kinds of handle. The object is closed first and leaves its table only on
// kAudioOk: after a refusal, such as kAudioWrongThread from inside its own callback, the handle
// stays valid and can be closed again later. Taking it out first would lose it.
NORVI_EXPORT std::int32_t ATCloseAudio(AudioHandle handle) {
    return guarded([&] {
        if (const auto p = playbacks.find(handle)) {
            const std::int32_t rc = p->close();
            if (rc == kAudioOk) {
                playbacks.take(handle);
            }
            return rc;
        }
        if (const auto r = recordings.find(handle)) {
            const std::int32_t rc = r->close();
            if (rc == kAudioOk) {
                recordings.take(handle);
            }
            return rc;
        }
        return std::int32_t{kAudioBadHandle};
    });
}

// Needs no handle. Each pointer may be null if that value is not wanted, but not all three.
NORVI_EXPORT std::int32_t ATGetCodecInfo(std::uint32_t* bitRate, std::uint32_t* frameBytes,
                                         std::uint32_t* frameMs) {
    if (!bitRate && !frameBytes && !frameMs) {
        return kAudioBadArgument;
    }
    if (bitRate) {
        *bitRate = norvi::speech::kBitRate;
    }
    if (frameBytes) {
        *frameBytes = 24; // a 6.3 kbit/s frame
    }
    if (frameMs) {
        *frameMs = norvi::speech::kFrameMs;
    }
    return kAudioOk;
}

// On a bad handle *level is left as it was, so the caller must look at the result first.
NORVI_EXPORT std::int32_t ATGetVolume(AudioHandle handle, std::uint32_t* level) {
    if (!level) {
        return kAudioBadArgument;
    }
    return guarded([&] {
        if (const auto p = playbacks.find(handle)) {
            *level = p->volume();
        } else if (const auto r = recordings.find(handle)) {
            *level = r->volume();
        } else {
            return std::int32_t{kAudioBadHandle};
        }
        return std::int32_t{kAudioOk};
    });
}

// deltaMs is signed and goes to shift() unchanged. Only playbacks are searched, so a handle known
// only as a recording gets kAudioBadHandle.
NORVI_EXPORT std::int32_t ATPlayAdjustQueueTime(AudioHandle handle, std::int32_t deltaMs) {
    return guarded([&] {
        const auto p = playbacks.find(handle);
        return p ? p->shift(deltaMs) : std::int32_t{kAudioBadHandle};
    });
}

// The handle is only checked for being open; both kinds get the same constants, 390 bytes for 300
// ms. Unlike in ATGetCodecInfo, both pointers are required.
NORVI_EXPORT std::int32_t ATRecorderGetFrameSize(AudioHandle handle, std::uint32_t* frameBytes,
                                                 std::uint32_t* frameMs) {
    if (!frameBytes || !frameMs) {
        return kAudioBadArgument;
    }
    return guarded([&] {
        if (!playbacks.find(handle) && !recordings.find(handle)) {
            return std::int32_t{kAudioBadHandle};
        }
        *frameBytes = kPacketBytes;
        *frameMs = kPacketMs;
        return std::int32_t{kAudioOk};
    });
}

// flags and extra: reserved, ignored.
NORVI_EXPORT std::int32_t ATPlayExEx(AudioHandle handle, std::uint32_t /*flags*/,
                                     std::uint32_t length, const void* data, std::uint32_t startMs,
                                     std::uint32_t /*extra*/) {
    // startMs always counts as given, so 0 is a real start time here too.
    return play(handle, length, data, startMs, 0);
}

NORVI_EXPORT std::int32_t ATRecordAudioRunSetupWizard(std::uintptr_t /*window*/) {
    return kAudioNotAvailable;
}

NORVI_EXPORT std::int32_t ATRecordAudioRunSetting(std::uintptr_t /*window*/) {
    return kAudioNotAvailable;
}

// Recordings are searched first because only they act on the flag.
NORVI_EXPORT std::int32_t ATSetAudioNeedFlag(AudioHandle handle, std::int32_t need) {
    return guarded([&] {
        if (const auto r = recordings.find(handle)) {
            r->setNeed(need != 0);
            return std::int32_t{kAudioOk};
        }
        // Playback always needs its data; the flag changes nothing there.
        return playbacks.find(handle) ? std::int32_t{kAudioOk} : std::int32_t{kAudioBadHandle};
    });
}

// Returns a malloc block of PCM that the caller hands back to ATReleaseMem, or null for every kind
// of failure, with no code to tell them apart. Despite their names the io values are never read,
// only written, and only on success; ioLength is required, the other two may be null.
NORVI_EXPORT void* norviexportNRAToPCM(std::uintptr_t converter, std::uintptr_t kind,
                                       const void* data, std::uintptr_t length,
                                       std::uint32_t* ioLength, std::uint32_t* ioValue,
                                       std::uint32_t* ioRate) {
    // kind must be checked before the cast below, since 1 and 2 are the only values
    // Converter::Kind names.
    if (!data || length == 0 || !ioLength || (kind != 1 && kind != 2)) {
        return nullptr;
    }
    try {
        std::shared_ptr<Converter> c;
        if (converter != 0) {
            // c shares ownership, so a release of the handle on another thread cannot destroy the
            // converter during convert(). An unknown handle leaves c null; it does not fall back
            // to a one-off converter.
            c = converters.find(converter);
        } else {
            // Nothing carries over to the next record this way; callers converting a recording in
            // sequence should pass a handle.
            c = Converter::create(); // a one-off decoder state
        }
        if (!c) {
            return nullptr;
        }
        const norvi::speech::Pcm pcm =
            c->convert(static_cast<Converter::Kind>(kind), bytesOf(data, length));
        // A 2100 ms record at 8 kHz has 16800 samples: 33600 bytes go to ioLength and 16800 * 1000
        // / 8000 = 2100 ms to ioValue.
        const std::uint64_t bytes = pcm.size() * sizeof(std::int16_t);
        // ioLength has 32 bits, so a larger result is refused rather than reported with a cut-off
        // length.
        if (pcm.empty() || bytes > std::numeric_limits<std::uint32_t>::max()) {
            return nullptr;
        }
        void* memory = std::malloc(bytes);
        if (!memory) {
            return nullptr;
        }
        // Nothing from here on throws, so the block cannot be lost to the catch below.
        std::memcpy(memory, pcm.data(), bytes);
        *ioLength = static_cast<std::uint32_t>(bytes);
        if (ioValue) {
            *ioValue = static_cast<std::uint32_t>(pcm.size() * 1000 / norvi::speech::kSampleRate);
        }
        if (ioRate) {
            *ioRate = norvi::speech::kSampleRate;
        }
        return memory;
    } catch (...) {
        return nullptr;
    }
}

// Must stay the counterpart of the malloc in norviexportNRAToPCM; freeing in the library keeps
// both on the same C runtime. Null is allowed, as free ignores it.
NORVI_EXPORT void ATReleaseMem(void* memory) {
    std::free(memory);
}

// splitMs travels as skipMs, with no start time.
NORVI_EXPORT std::int32_t ATSplitPlay(AudioHandle handle, std::uint32_t length, const void* data,
                                      std::uint32_t splitMs) {
    return play(handle, length, data, std::nullopt, splitMs);
}

// On failure *converter stays 0, which norviexportNRAToPCM takes as a request for a one-off
// converter, so callers must check the result to be sure of a carried state.
NORVI_EXPORT std::int32_t ATInitConvertNRAtoPCM(std::uintptr_t* converter) {
    if (!converter) {
        return kAudioBadArgument;
    }
    *converter = 0;
    return guarded([&] {
        std::shared_ptr<Converter> c = Converter::create();
        if (!c) {
            return std::int32_t{kAudioCodecFailed};
        }
        *converter = converters.add(std::move(c));
        return std::int32_t{kAudioOk};
    });
}

// Removes the table's share only; a conversion still running holds its own, and the converter is
// destroyed when the last one goes.
NORVI_EXPORT std::int32_t ATReleaseConvertNRAtoPCM(std::uintptr_t converter) {
    return guarded([&] {
        return converters.take(converter) ? std::int32_t{kAudioOk} : std::int32_t{kAudioBadHandle};
    });
}

// The entry points keep the types the player looks them up with.
static_assert(std::is_same_v<decltype(&ATInitAudio), ATInitAudioFn>);
// A lookup by name carries no type information, so without these checks a changed parameter would
// compile and fail only when the player calls through its pointer.
static_assert(std::is_same_v<decltype(&ATRecStart), ATRecStartFn>);
static_assert(std::is_same_v<decltype(&ATRecPause), ATRecPauseFn>);
static_assert(std::is_same_v<decltype(&ATRecStop), ATRecStopFn>);
static_assert(std::is_same_v<decltype(&ATPlay), ATPlayFn>);
static_assert(std::is_same_v<decltype(&ATPlayEx), ATPlayExFn>);
static_assert(std::is_same_v<decltype(&ATPlayPause), ATPlayPauseFn>);
static_assert(std::is_same_v<decltype(&ATPlayStop), ATPlayStopFn>);
static_assert(std::is_same_v<decltype(&ATCloseAudio), ATCloseAudioFn>);
static_assert(std::is_same_v<decltype(&ATGetCodecInfo), ATGetCodecInfoFn>);
static_assert(std::is_same_v<decltype(&ATGetVolume), ATGetVolumeFn>);
static_assert(std::is_same_v<decltype(&ATPlayAdjustQueueTime), ATPlayAdjustQueueTimeFn>);
static_assert(std::is_same_v<decltype(&ATRecorderGetFrameSize), ATRecorderGetFrameSizeFn>);
static_assert(std::is_same_v<decltype(&ATPlayExEx), ATPlayExExFn>);
static_assert(
    std::is_same_v<decltype(&ATRecordAudioRunSetupWizard), ATRecordAudioRunSetupWizardFn>);
static_assert(std::is_same_v<decltype(&ATRecordAudioRunSetting), ATRecordAudioRunSettingFn>);
static_assert(std::is_same_v<decltype(&ATSetAudioNeedFlag), ATSetAudioNeedFlagFn>);
static_assert(std::is_same_v<decltype(&norviexportNRAToPCM), NorviExportNRAToPCMFn>);
static_assert(std::is_same_v<decltype(&ATReleaseMem), ATReleaseMemFn>);
static_assert(std::is_same_v<decltype(&ATSplitPlay), ATSplitPlayFn>);
static_assert(std::is_same_v<decltype(&ATInitConvertNRAtoPCM), ATInitConvertNRAtoPCMFn>);
static_assert(std::is_same_v<decltype(&ATReleaseConvertNRAtoPCM), ATReleaseConvertNRAtoPCMFn>);
