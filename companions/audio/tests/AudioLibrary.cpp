/*
 * Lets tests call the audio library through its exported names and observe what it does. The
 * library is loaded once and its functions are bound into one table; the two logs are handed to it
 * as callback and user pointer, record each call under a mutex and wake the test waiting for it.
 * Further helpers switch the device setting for a scope, add up packet durations, read wave files
 * back and capture stderr.
 */
#include "AudioLibrary.h"

#include "platform/Path.h"
#include "speechcodec/Wave.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace norvi::audio::test {
namespace {

// The slot's own type becomes the function type, so nothing but the pairing of slot and name in
// load ties a signature to an export.
template <typename F> void bind(const os::Module& m, F* slot, const char* name) {
    *slot = m.function<F>(name);
}

// Returns null when NORVI_BIN_DIR is unset or the module does not load; audioLibrary turns either
// into a failure.
AudioLibrary* load() {
    const char* dir = std::getenv("NORVI_BIN_DIR");
    if (!dir) {
        return nullptr;
    }
    auto* lib = new AudioLibrary;
    lib->module = os::Module::load(os::fromNative(std::string(dir) + "/") +
                                   os::libraryFileName(u"NORVIAUDIO"));
    if (!lib->module) {
        delete lib;
        return nullptr;
    }
    const os::Module& m = lib->module;
    bind(m, &lib->initAudio, "ATInitAudio");
    bind(m, &lib->recStart, "ATRecStart");
    bind(m, &lib->recPause, "ATRecPause");
    bind(m, &lib->recStop, "ATRecStop");
    bind(m, &lib->play, "ATPlay");
    bind(m, &lib->playEx, "ATPlayEx");
    bind(m, &lib->playPause, "ATPlayPause");
    bind(m, &lib->playStop, "ATPlayStop");
    bind(m, &lib->closeAudio, "ATCloseAudio");
    bind(m, &lib->getCodecInfo, "ATGetCodecInfo");
    bind(m, &lib->getVolume, "ATGetVolume");
    bind(m, &lib->adjustQueueTime, "ATPlayAdjustQueueTime");
    bind(m, &lib->getFrameSize, "ATRecorderGetFrameSize");
    bind(m, &lib->playExEx, "ATPlayExEx");
    bind(m, &lib->setupWizard, "ATRecordAudioRunSetupWizard");
    bind(m, &lib->setting, "ATRecordAudioRunSetting");
    bind(m, &lib->setNeedFlag, "ATSetAudioNeedFlag");
    bind(m, &lib->toPcm, "norviexportNRAToPCM");
    bind(m, &lib->releaseMem, "ATReleaseMem");
    bind(m, &lib->splitPlay, "ATSplitPlay");
    bind(m, &lib->initConvert, "ATInitConvertNRAtoPCM");
    bind(m, &lib->releaseConvert, "ATReleaseConvertNRAtoPCM");
    return lib;
}

} // namespace

const AudioLibrary& audioLibrary() {
    // Kept to the end of the process, as the player keeps it while it plays.
    static AudioLibrary* lib = load();
    if (!lib) {
        ADD_FAILURE() << "cannot load the audio library from $NORVI_BIN_DIR: "
                      << os::lastModuleError();
        // ADD_FAILURE only records the failure and goes on, and there is no library to return a
        // reference to.
        std::abort();
    }
    return *lib;
}

// Sets NORVI_AUDIO for the life of the object, or removes it when value is empty. The old value is
// copied into a string first, since changing the environment can invalidate the pointer getenv
// gave.
ScopedAudioDevice::ScopedAudioDevice(std::optional<std::string> value) {
    if (const char* old = std::getenv("NORVI_AUDIO")) {
        previous_ = old;
    }
    if (value) {
        ::setenv("NORVI_AUDIO", value->c_str(), 1);
    } else {
        ::unsetenv("NORVI_AUDIO");
    }
}

ScopedAudioDevice::~ScopedAudioDevice() {
    // A variable that was unset before is removed again, not left as an empty string.
    if (previous_) {
        ::setenv("NORVI_AUDIO", previous_->c_str(), 1);
    } else {
        ::unsetenv("NORVI_AUDIO");
    }
}

// user must be the log itself, and the log must outlive every call the library can still make. The
// calling thread's id is kept so that tests can check where callbacks run.
void PositionLog::callback(std::uintptr_t handle, std::uintptr_t, const std::uint32_t* position,
                           void* user) {
    auto* log = static_cast<PositionLog*>(user);
    {
        std::lock_guard lock(log->mutex_);
        log->reports_.push_back({Clock::now(), *position, std::this_thread::get_id(), handle});
    }
    // Notified after the lock is released, so the woken test does not at once block on the mutex.
    log->changed_.notify_all();
}

std::vector<PositionLog::Report> PositionLog::reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
}

std::size_t PositionLog::count() const {
    std::lock_guard lock(mutex_);
    return reports_.size();
}

std::optional<std::uint32_t> PositionLog::last() const {
    std::lock_guard lock(mutex_);
    if (reports_.empty()) {
        return std::nullopt;
    }
    return reports_.back().ms;
}

bool PositionLog::waitFor(std::uint32_t ms, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Looks at the latest report only, so an earlier, higher position does not count: after 600
    // and then 0, a wait for 500 goes on. False means the timeout passed first.
    return changed_.wait_for(lock, timeout,
                             [&] { return !reports_.empty() && reports_.back().ms >= ms; });
}

bool PositionLog::waitForCount(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return reports_.size() >= count; });
}

void PacketLog::callback(std::uintptr_t handle, std::uint32_t length, const void* data, void* user,
                         std::uintptr_t extra) {
    auto* log = static_cast<PacketLog*>(user);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    {
        std::lock_guard lock(log->mutex_);
        // The bytes are copied, so a delivery stays readable after the callback has returned.
        log->deliveries_.push_back(
            {{bytes, bytes + length}, extra, std::this_thread::get_id(), handle});
        // Adds the durations the packets state themselves; extra is stored but not used for the
        // sum.
        log->deliveredMs_ += chainMs({bytes, length});
    }
    log->changed_.notify_all();
}

bool PacketLog::waitForMs(std::uint32_t ms, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return deliveredMs_ >= ms; });
}

std::vector<PacketLog::Delivery> PacketLog::deliveries() const {
    std::lock_guard lock(mutex_);
    return deliveries_;
}

// Walks packets laid end to end and adds their durations. Fields are 16-bit little-endian: the
// mark 0xABCD at offset 0, at 2 the distance to the next packet, at 6 the duration in
// milliseconds. Duration bytes 2C 01 read as 300, so two such packets give 600. The walk ends at
// the first place without the mark or with 10 bytes or fewer left.
std::uint32_t chainMs(std::span<const std::uint8_t> chain) {
    std::uint32_t ms = 0;
    std::size_t at = 0;
    while (chain.size() - at > 10 && (chain[at] | chain[at + 1] << 8) == 0xABCD) {
        const std::size_t size = chain[at + 2] | chain[at + 3] << 8;
        ms += chain[at + 6] | chain[at + 7] << 8;
        // A size of 0 would keep the walk on the same packet for ever; its duration has already
        // been counted.
        if (size == 0) {
            break;
        }
        at += size;
    }
    return ms;
}

speech::Pcm readWaveSamples(const std::string& path) {
    speech::Wave wave;
    const std::string error = speech::readWave(path, &wave);
    // These checks record a failure without ending the function, so the samples are returned even
    // then.
    EXPECT_EQ(error, "") << path;
    EXPECT_EQ(wave.rate, 8000);
    EXPECT_EQ(wave.channels, 1);
    return wave.samples;
}

// Redirects descriptor 2 rather than a C++ stream, so it also catches what C libraries and other
// threads print while fn runs.
std::string stderrOf(const std::function<void()>& fn) {
    // Text buffered earlier goes to the real stderr first and stays out of the capture.
    std::fflush(stderr);
    char name[] = "/tmp/audio-stderr-XXXXXX";
    const int capture = ::mkstemp(name);
    const int saved = ::dup(2);
    ::dup2(capture, 2);
    fn();
    // Flushed before descriptor 2 is restored, or the rest of fn's output would miss the file.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    // The duplicated descriptors share one file offset, which the writes left at the end, so the
    // file is rewound before it is read.
    std::string text;
    char buffer[4096];
    ::lseek(capture, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(capture, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(capture);
    ::unlink(name);
    return text;
}

} // namespace norvi::audio::test
