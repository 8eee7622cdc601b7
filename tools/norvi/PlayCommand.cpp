// norvi play, thumbnails and levels. The recording is opened as the editor opens it (a
// working copy through the engine's edit file), attached to a player through the player
// host, and driven with the editor's command sequence; window messages are pumped on this
// thread, which owns the notify and view windows.
#include "PlayCommand.h"

#include "EditFile.h"
#include "PlayHost.h"
#include "ProgressBar.h"
#include "Survey.h"
#include "platform/Clock.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "platform/Raster.h"
#include "platform/Window.h"
#include "player/AudioApi.h"
#include "player/NqtCommands.h"
#include "screencodec/ScreenCodec.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

namespace norvi::tool {

namespace {

// Thumbnails are asked for at multiples of this spacing, so slot 3 is the picture at 30000 ms.
constexpr std::uint32_t kThumbnailInterval = 10000; // the player's thumbnail spacing
// scanRecording takes a thumbnail only at exactly this size. Another size counts as not built yet,
// and the slot is asked for again in the next round.
constexpr std::uint32_t kThumbnailBytes = 14454;
constexpr std::uint32_t kLevelMs = 125;
constexpr std::uint8_t kScreenPayloadTag = 0xB1; // first byte of the screen codec's payloads
// Longest wait for playback or the scan to move on before giving up.
constexpr std::uint32_t kPlayStallMs = 15000;
// Counted from the last round that brought a new thumbnail or level, not from the start, so a long
// recording may scan for as long as it keeps delivering.
constexpr std::uint32_t kScanStallMs = 5000;

// Written by the signal handler and polled by the wait loops in runPlay and scanRecording.
// volatile sig_atomic_t is the type a handler may write portably, and nothing beyond setting it
// happens inside the handler.
volatile std::sig_atomic_t interrupted = 0;

extern "C" void onInterrupt(int) {
    interrupted = 1;
}

// Ctrl-C ends the run through the normal clean-up, so that the working copy goes too.
class InterruptGuard {
public:
    // Clears the flag first, so a signal caught during an earlier run in this process does not end
    // the new one at once. The previous actions are kept and put back by the destructor. No flags
    // are set, SA_RESTART included, so a signal can cut a blocking system call short instead of
    // having it resumed.
    InterruptGuard() {
        interrupted = 0;
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &oldInt_);
        sigaction(SIGTERM, &action, &oldTerm_);
    }
    ~InterruptGuard() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    // A copy would restore the saved signal actions a second time, possibly over a newer guard's
    // handlers.
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

// A window owned by this thread, destroyed with its owner object.
class OwnWindow {
public:
    explicit OwnWindow(os::WindowProc procedure)
        : handle_(os::createWindow(std::move(procedure))) {}
    ~OwnWindow() { os::destroyWindow(handle_); }
    // Not copyable, because two owners would destroy the same window twice.
    OwnWindow(const OwnWindow&) = delete;
    OwnWindow& operator=(const OwnWindow&) = delete;
    os::WindowHandle handle() const { return handle_; }

private:
    os::WindowHandle handle_;
};

// Returns the exit code for failure, so that a command can report and leave in one statement:
// return fail(file, reason).
int fail(const std::string& file, const std::string& reason) {
    std::fprintf(stderr, "norvi: %s: %s\n", file.c_str(), reason.c_str());
    return 1;
}

// Whole milliseconds, as digits only.
bool parseMs(const std::string& text, std::uint32_t* ms) {
    // Ten digits are enough for 4294967295, the largest 32-bit value, and few enough that strtoull
    // cannot overflow its 64-bit result. The check below then refuses ten-digit values such as
    // 4294967296. A sign, a space or an empty text fails here, and *ms is left untouched.
    if (text.empty() || text.size() > 10 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (v > UINT32_MAX) {
        return false;
    }
    *ms = static_cast<std::uint32_t>(v);
    return true;
}

// What the commands need to know of an opened file. The player is handed a pointer to edit, so
// this object must stay in place and outlive the attachment. Width and height keep 640 by 480 when
// openRecording finds no usable size.
struct Recording {
    CEditFile edit;
    std::uint32_t duration = 0;
    std::uint64_t audioDuration = 0;
    int width = 640;
    int height = 480;
};

// Opens FILE of either layout as the editor does. Empty string, or why not.
std::string openRecording(const std::string& file, Recording& recording) {
    const std::u16string path = os::fromNative(file);
    Layout layout;
    std::string damage;
    std::string problem = checkStructure(path, &layout, &damage);
    if (!problem.empty()) {
        return problem;
    }
    // The host takes a damaged file as far as it holds: said once, then played.
    if (!damage.empty()) {
        std::fprintf(stderr, "norvi: %s: %s\n", file.c_str(), damage.c_str());
    }
    // checkStructure has set the layout, which decides how the file is opened: a distribution file
    // through Open, the other layout through OpenWorking. Only a result of 1 counts as opened.
    const std::int32_t opened = layout == Layout::Distribution
                                    ? recording.edit.Open(path.c_str())
                                    : recording.edit.OpenWorking(path.c_str());
    if (opened != 1) {
        return "cannot be opened for playing";
    }
    recording.duration = recording.edit.GetLength();
    // A zero duration must stop here: scanRecording computes (duration - 1) / 10000, which would
    // wrap around to a huge slot count.
    if (recording.duration == 0) {
        return "has nothing to play (its duration is 0)";
    }
    recording.audioDuration = recording.edit.StreamDuration(kAudioStream);
    // The image size: from the first screen chunk's description, else from the first key
    // update among the first screen payloads.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const rec::ChunkEntry* first = recording.edit.Chunk(kScreenStream, 0);
    // A recording without screen chunks gives a null entry here. Then, as with an unreadable
    // description, the payloads are searched instead.
    bool sized = first != nullptr && screen::readScreenDescription(first->header, &width, &height);
    recording.edit.SeekImage(0);
    // Looks at 16 records at most, so a recording without a key update near its start does not get
    // read to the end. A negative result from ReadNext ends the search early, while a record
    // without data is passed over.
    for (int record = 0; record < 16 && !sized; ++record) {
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0;
        std::uint32_t delay = 0;
        std::int32_t chunkEnd = 0;
        if (recording.edit.ReadNext(kScreenStream, &data, &length, &delay, &chunkEnd) < 0) {
            break;
        }
        // Six bytes are needed: the tag, a kind byte of 1 for a key update, then width and height
        // as 16-bit values with the low byte first. The bytes 0x80 0x02 give 0x80 | 0x200 = 640. A
        // zero or oversized dimension is refused and the search goes on.
        if (data != nullptr && length >= 6 && data[0] == kScreenPayloadTag && data[1] == 1) {
            width = std::uint32_t{data[2]} | std::uint32_t{data[3]} << 8;
            height = std::uint32_t{data[4]} | std::uint32_t{data[5]} << 8;
            sized = width > 0 && height > 0 && width <= screen::kMaxDimension &&
                    height <= screen::kMaxDimension;
        }
    }
    // The search has moved the read position, so go back to the start before the player is given
    // this reader.
    recording.edit.SeekImage(0);
    if (sized) {
        recording.width = static_cast<int>(width);
        recording.height = static_cast<int>(height);
    }
    return {};
}

std::uintptr_t readerArgument(Recording& recording) {
    // The cast to IReadFile comes first because the player receives a bare integer. A base class
    // pointer can differ from the address of the whole object, and converting &edit directly would
    // skip that adjustment.
    return reinterpret_cast<std::uintptr_t>(static_cast<IReadFile*>(&recording.edit));
}

// A 24-bit bitmap file of the picture.
bool writeBitmapFile(const std::string& path, const os::Bitmap& bitmap) {
    os::BitmapInfoHeader info;
    info.width = bitmap.width();
    info.height = bitmap.height();
    info.bitCount = 24;
    const std::size_t stride = os::dibStride(bitmap.width(), 24);
    info.sizeImage = static_cast<std::uint32_t>(stride * static_cast<std::size_t>(info.height));
    std::vector<std::uint8_t> bits(info.sizeImage);
    // The call reports how many rows it copied, and anything but the full height is a failure.
    // This is checked before the output is opened, so a failed copy leaves an existing file of
    // that name alone.
    if (os::getDIBits(bitmap, 0, info.height, bits.data(), info) != info.height) {
        return false;
    }
    os::BitmapFileHeader head;
    head.size = static_cast<std::uint32_t>(sizeof head + sizeof info + bits.size());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&head), sizeof head);
    out.write(reinterpret_cast<const char*>(&info), sizeof info);
    out.write(reinterpret_cast<const char*>(bits.data()),
              static_cast<std::streamsize>(bits.size()));
    // Flushing here brings out errors still waiting in the stream's buffer, such as a full disk,
    // while they can still be returned.
    return static_cast<bool>(out.flush());
}

// Position callback for the probe in chooseAudioDevice, which opens the device only to see whether
// it can and has no use for positions.
void noPosition(std::uintptr_t, std::uintptr_t, const std::uint32_t*, void*) {}

// Without NORVI_AUDIO the default sound device plays. A machine without one plays silently
// on the null device, which keeps the audio clock's pace, instead of waiting for a device
// that never reports a position.
void chooseAudioDevice() {
    const char* chosen = std::getenv("NORVI_AUDIO");
    // The user's own choice stands. An empty variable counts as not set.
    if (chosen != nullptr && *chosen != '\0') {
        return;
    }
    const os::Module library =
        os::Module::load(os::programFolder() + u"/" + os::libraryFileName(u"NORVIAUDIO"));
    if (!library) {
        std::fprintf(stderr, "norvi: no audio library beside the program; playing without sound\n");
        return;
    }
    // The probe opens the default device and closes it again at once. A library without
    // ATInitAudio yields -1 here and is handled like a machine without a device. Success needs
    // both a result of 0 and a handle that is not 0.
    const auto init = library.function<audio::ATInitAudioFn>("ATInitAudio");
    const auto close = library.function<audio::ATCloseAudioFn>("ATCloseAudio");
    audio::AudioHandle handle = 0;
    const std::int32_t result =
        init != nullptr ? init(&handle, 1, nullptr, reinterpret_cast<void*>(&noPosition)) : -1;
    if (result == 0 && handle != 0) {
        if (close != nullptr) {
            close(handle);
        }
        return;
    }
    // The variable must be overwritten, since it may exist with an empty value. It has to be set
    // before the player is created, because the device is chosen then.
    std::fprintf(stderr, "norvi: no sound output device; playing silently\n");
    ::setenv("NORVI_AUDIO", "null", 1);
}

// A zero in to or every, or an empty string, means that the option was not given. from starts at
// 0, the beginning of the recording.
struct PlayOptions {
    std::string file;
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    std::string framesDir;
    std::uint32_t every = 0;
    std::string audioOut;
};

// Fills *o and returns an empty string, or the text for the usage error. Options and FILE may come
// in any order, and a repeated option keeps its last value. Checks that involve two options wait
// until all arguments are read, so their order does not matter.
std::string parsePlay(const std::vector<std::string>& args, PlayOptions* o) {
    bool haveEvery = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool takesValue =
            a == "--from" || a == "--to" || a == "--frames" || a == "--every" || a == "--audio-out";
        if (takesValue) {
            if (i + 1 == args.size()) {
                return a + " needs a value";
            }
            const std::string& v = args[++i];
            if (a == "--from" && !parseMs(v, &o->from)) {
                return "--from takes milliseconds";
            }
            if (a == "--to" && !parseMs(v, &o->to)) {
                return "--to takes milliseconds";
            }
            if (a == "--every" && (!parseMs(v, &o->every) || o->every == 0)) {
                return "--every takes milliseconds above 0";
            }
            haveEvery = haveEvery || a == "--every";
            if (a == "--frames") {
                o->framesDir = v;
            }
            if (a == "--audio-out") {
                o->audioOut = v;
            }
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            // A lone "-" is not taken for an option and goes on to be the FILE name.
            return "unknown option " + a;
        } else if (o->file.empty()) {
            o->file = a;
        } else {
            return "one FILE only";
        }
    }
    if (o->file.empty()) {
        return "FILE is missing";
    }
    // True when just one of the two was given. With --frames out alone, the folder is not empty
    // and haveEvery is false, so false != true reports the error.
    if (o->framesDir.empty() != !haveEvery) {
        return "--frames and --every go together";
    }
    // Zero stands for no --to, so only a given end is compared. Equal values are refused as well:
    // --from 5000 --to 5000 would leave nothing to play.
    if (o->to != 0 && o->to <= o->from) {
        return "--to must lie after --from";
    }
    // The device takes "wav:OUT[,IN]": a comma would split the path.
    if (o->audioOut.find(',') != std::string::npos) {
        return "--audio-out: a path with a comma cannot name the output file";
    }
    return {};
}

// Shared between the notify window's procedure, which writes it, and the loop in runPlay, which
// reads it after each wait. Both run on the same thread, so no lock is needed. nextFrame has 64
// bits because the next multiple of every may lie beyond the 32-bit range of a position.
struct PlayState {
    bool stopped = false;
    std::uintptr_t stopAt = 0;
    std::intptr_t keep = 0;
    std::uint32_t position = 0;
    std::uint32_t lastMove = 0;
    std::uint64_t nextFrame = 0;
    std::string error;
};

} // namespace

// The objects below are declared in the order they depend on each other. Destruction runs
// backwards, so on an early return the host closes its player before the windows and the recording
// it uses go away.
int runPlay(const std::vector<std::string>& args, std::string* usageError) {
    PlayOptions o;
    if (std::string problem = parsePlay(args, &o); !problem.empty()) {
        *usageError = problem;
        return 2;
    }
    if (!o.framesDir.empty()) {
        std::error_code error;
        std::filesystem::create_directories(o.framesDir, error);
        // The error code above is not looked at. What counts is whether a folder is there
        // afterwards, whether it was just made or existed before.
        if (!std::filesystem::is_directory(o.framesDir)) {
            return fail(o.framesDir, "is not a folder that can be written");
        }
    }
    Recording recording;
    if (std::string problem = openRecording(o.file, recording); !problem.empty()) {
        return fail(o.file, problem);
    }
    if (o.from >= recording.duration) {
        return fail(o.file, "--from " + std::to_string(o.from) + " is not before its end at " +
                                std::to_string(recording.duration) + " ms");
    }
    // The audio library reads the device when the player opens its output, at creation.
    if (!o.audioOut.empty()) {
        ::setenv("NORVI_AUDIO", ("wav:" + o.audioOut).c_str(), 1);
    } else {
        chooseAudioDevice();
    }

    InterruptGuard interrupts;
    PlayState state;
    // The view needs no message handling of its own. It exists for its surface, sized to the
    // recording, from which the notify procedure saves frames.
    OwnWindow view([](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t { return 0; });
    os::setWindowSurface(view.handle(), recording.width, recording.height);
    OwnWindow notify(
        [&](std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) -> std::intptr_t {
            if (message == nqt::NQTMSG_POSITION) {
                const auto position = static_cast<std::uint32_t>(wParam);
                std::printf("position %u\n", position);
                // Only a changed position counts as movement. A player that keeps reporting the
                // same position therefore still runs into the stall limit.
                if (position != state.position) {
                    state.lastMove = os::tickCount();
                }
                state.position = position;
                // nextFrame starts at 0, so the first reported position is saved as a frame.
                if (o.every != 0 && position >= state.nextFrame) {
                    char name[32];
                    std::snprintf(name, sizeof name, "frame-%08u.bmp", position);
                    const std::string path = (std::filesystem::path(o.framesDir) / name).string();
                    bool written = false;
                    os::withWindowSurface(view.handle(), [&](const os::Bitmap& surface) {
                        written = writeBitmapFile(path, surface);
                    });
                    // Keeps the first failure only. Setting the error also ends the wait loop, so
                    // playback does not run on after a frame could not be written.
                    if (!written && state.error.empty()) {
                        state.error = path + ": cannot be written";
                    }
                    // Moves on to the next multiple of every past this position, not to position +
                    // every, so late reports do not shift the grid. With --every 500 and a report
                    // at 1040, 1040 / 500 + 1 = 3 gives 1500. Multiples that were jumped over get
                    // no frame.
                    state.nextFrame = (std::uint64_t{position} / o.every + 1) * o.every;
                }
            } else if (message == nqt::NQTMSG_STOPPED) {
                state.stopped = true;
                state.stopAt = wParam;
                state.keep = lParam;
            }
            return 0;
        });

    PlayHost host;
    if (std::string problem = host.open(notify.handle()); !problem.empty()) {
        return fail(o.file, problem);
    }
    // The editor's order: notify window and media once, view and reader on attach, then
    // notifications, streams and play.
    host.send(nqt::NQTCMD_SET_NOTIFY_WINDOW, notify.handle());
    host.send(nqt::NQTCMD_GET_MEDIA);
    host.send(nqt::NQTCMD_SET_VIEW, view.handle(), 0);
    host.send(nqt::NQTCMD_ATTACH, readerArgument(recording));
    host.send(nqt::NQTCMD_SET_NOTIFY, 1);
    host.send(nqt::NQTCMD_SET_STREAMS, 1, 1);
    // Set just before playing starts, so that the time spent on setting up does not count towards
    // the stall limit.
    state.lastMove = os::tickCount();
    host.send(nqt::NQTCMD_PLAY, o.from, o.to);
    // The notify procedure runs while messages are being pumped here, so state changes during the
    // wait. That is why stopped is tested again before the stall check.
    while (!state.stopped && !interrupted && state.error.empty()) {
        os::waitMessages(100);
        if (!state.stopped && os::tickCount() - state.lastMove > kPlayStallMs) {
            state.error = "playback stalled at " + std::to_string(state.position) + " ms";
        }
    }
    // An interrupt, a stall or a failed frame leaves the player running, so it is stopped before
    // the reader is detached. A player that has reported its stop needs no further command.
    if (!state.stopped) {
        host.send(nqt::NQTCMD_STOP, 0, 0);
    }
    host.send(nqt::NQTCMD_DETACH);
    host.close();
    std::fflush(stdout);
    // Tested before the other error and even when the player has stopped, so an interrupted run
    // never returns 0.
    if (interrupted) {
        return fail(o.file, "playback interrupted");
    }
    if (!state.error.empty()) {
        return fail(o.file, state.error);
    }
    std::printf("stopped %u %d\n", static_cast<unsigned>(state.stopAt),
                static_cast<int>(state.keep));
    return 0;
}

namespace {

// Filled by scanRecording and used after the player is closed, so it holds copies of the player's
// data. Levels are in time order: index 8 belongs to 8 * 125 = 1000 ms. missingThumbnails lists
// only slots that start before the end of the recording.
struct ScanResult {
    std::map<std::uint32_t, std::vector<std::uint8_t>> thumbnails; // by time
    std::vector<std::uint16_t> levels;                             // from 0, one per 125 ms
    std::vector<std::uint32_t> missingThumbnails;
};

// Attaches the recording with notifications off and lets the player's idle scan build the
// thumbnails and the level envelope, collecting them through the media interface until
// they cover the recording or the scan stops making progress.
std::string scanRecording(Recording& recording, bool wantThumbnails, bool wantLevels,
                          ScanResult* result) {
    // Returns an empty string also when the scan stalled and the result is incomplete. The caller
    // has to look at missingThumbnails, and short levels are reported on stderr only.
    InterruptGuard interrupts;
    ProgressBar bar("scanning");
    OwnWindow notify(
        [](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t { return 0; });
    PlayHost host;
    if (std::string problem = host.open(notify.handle()); !problem.empty()) {
        return problem;
    }
    host.send(nqt::NQTCMD_SET_NOTIFY_WINDOW, notify.handle());
    nqt::INrvRPMedia* media = host.media();
    if (media == nullptr) {
        return "the player offers no media interface";
    }
    host.send(nqt::NQTCMD_ATTACH, readerArgument(recording));
    host.send(nqt::NQTCMD_SET_IDLE_SCAN, 1);

    const std::uint32_t duration = recording.duration;
    // Every slot that starts before the end. A slot at the very end is taken when the
    // player makes one; it does not for a duration that is a whole number of slots.
    const std::uint32_t slots = (duration - 1) / kThumbnailInterval + 1;
    const std::uint32_t endSlot = duration % kThumbnailInterval == 0 ? duration : std::uint32_t{0};
    // Levels describe the speech; a shorter speech stream ends them early.
    const std::uint64_t levelsEnd = std::min<std::uint64_t>(duration, recording.audioDuration);
    std::uint64_t levelsTo = 0;
    std::uint32_t lastProgress = os::tickCount();
    for (;;) {
        os::waitMessages(50);
        bool progress = false;
        if (wantThumbnails) {
            // Each round asks again for the slots still missing, so the player may build them in
            // any order.
            for (std::uint32_t slot = 0; slot < slots; ++slot) {
                const std::uint32_t time = slot * kThumbnailInterval;
                if (result->thumbnails.count(time) != 0) {
                    continue;
                }
                std::uint32_t size = 0;
                const std::uint8_t* bitmap = media->GetThumbnail(time, &size);
                if (bitmap != nullptr && size == kThumbnailBytes) {
                    result->thumbnails[time].assign(bitmap, bitmap + size);
                    progress = true;
                }
            }
        }
        if (wantLevels) {
            // Takes all the levels that are ready, block by block. Each block starts where the
            // last one ended: 8 levels move levelsTo on by 1000 ms. A null pointer or a count of 0
            // means no more for now.
            for (;;) {
                std::uint32_t count = 0;
                const std::uint16_t* levels =
                    media->GetVolumeLevels(static_cast<std::uint32_t>(levelsTo), duration, &count);
                if (levels == nullptr || count == 0) {
                    break;
                }
                result->levels.insert(result->levels.end(), levels, levels + count);
                levelsTo += std::uint64_t{count} * kLevelMs;
                progress = true;
            }
        }
        const bool thumbnailsDone = !wantThumbnails || result->thumbnails.size() >= slots;
        // The last stretch may be shorter than a full level. With 1100 ms of speech, 8 levels
        // reach 1000, and 1000 + 125 >= 1100 counts as complete. Without a speech stream levelsEnd
        // is 0 and this holds from the start.
        const bool levelsDone = !wantLevels || levelsTo + kLevelMs >= levelsEnd;
        // The bar follows whichever part is further behind, and a part that was not asked for
        // counts as complete. Two of three thumbnails in 25000 ms give 2 * 25000 / 3 = 16666.
        // Finished levels count as the full duration, since speech may end before the recording
        // does.
        const std::uint64_t covered = std::min<std::uint64_t>(
            wantThumbnails ? result->thumbnails.size() * std::uint64_t{duration} / slots : duration,
            wantLevels ? (levelsDone ? duration : levelsTo) : duration);
        bar.update(covered, duration);
        // Tested before the interrupt flag, so a scan that is complete in this round still
        // succeeds.
        if (thumbnailsDone && levelsDone) {
            break;
        }
        if (interrupted) {
            return "scan interrupted";
        }
        if (progress) {
            lastProgress = os::tickCount();
        } else if (os::tickCount() - lastProgress > kScanStallMs) {
            // Giving up is not an error here: what was collected is kept, and the gaps are worked
            // out below.
            break;
        }
    }
    // Asked for once, after the loop, so that the additional picture does not count towards the
    // slots and hide a missing one. If there is none, it is not reported as missing.
    if (wantThumbnails && endSlot != 0) {
        std::uint32_t size = 0;
        const std::uint8_t* bitmap = media->GetThumbnail(endSlot, &size);
        if (bitmap != nullptr && size == kThumbnailBytes) {
            result->thumbnails[endSlot].assign(bitmap, bitmap + size);
        }
    }
    host.send(nqt::NQTCMD_SET_IDLE_SCAN, 0);
    host.send(nqt::NQTCMD_DETACH);
    host.close();
    bar.finish();
    // A scan for levels alone puts every slot in this list, and runLevels does not read it.
    for (std::uint32_t slot = 0; slot < slots; ++slot) {
        if (result->thumbnails.count(slot * kThumbnailInterval) == 0) {
            result->missingThumbnails.push_back(slot * kThumbnailInterval);
        }
    }
    if (wantLevels && levelsTo + kLevelMs < levelsEnd) {
        std::fprintf(stderr, "norvi: the level envelope covers %llu of %llu ms of speech\n",
                     static_cast<unsigned long long>(levelsTo),
                     static_cast<unsigned long long>(levelsEnd));
    }
    return {};
}

} // namespace

int runThumbnails(const std::vector<std::string>& args, std::string* usageError) {
    if (args.size() != 2 || (!args[0].empty() && args[0][0] == '-') ||
        (!args[1].empty() && args[1][0] == '-')) {
        *usageError = "expects FILE and OUTDIR";
        return 2;
    }
    const std::string& file = args[0];
    const std::filesystem::path outDir = args[1];
    Recording recording;
    if (std::string problem = openRecording(file, recording); !problem.empty()) {
        return fail(file, problem);
    }
    std::error_code error;
    std::filesystem::create_directories(outDir, error);
    if (!std::filesystem::is_directory(outDir)) {
        return fail(outDir.string(), "is not a folder that can be written");
    }
    ScanResult result;
    if (std::string problem = scanRecording(recording, true, false, &result); !problem.empty()) {
        return fail(file, problem);
    }
    // The bytes are written as the player delivered them, in a file named after the time in
    // milliseconds, such as thumb-10000.bmp.
    for (const auto& [time, bytes] : result.thumbnails) {
        const std::string path = (outDir / ("thumb-" + std::to_string(time) + ".bmp")).string();
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) {
            return fail(path, std::string("cannot be written: ") + std::strerror(errno));
        }
    }
    // Checked only after writing, so the thumbnails that were built are in OUTDIR even when the
    // command fails for the others.
    if (!result.missingThumbnails.empty()) {
        std::string missing;
        for (const std::uint32_t time : result.missingThumbnails) {
            missing += (missing.empty() ? "" : ", ") + std::to_string(time);
        }
        return fail(file, "the player built no thumbnail for " + missing + " ms");
    }
    return 0;
}

int runLevels(const std::vector<std::string>& args, std::string* usageError) {
    if (args.size() != 1 || (!args[0].empty() && args[0][0] == '-')) {
        *usageError = "expects one FILE";
        return 2;
    }
    Recording recording;
    if (std::string problem = openRecording(args[0], recording); !problem.empty()) {
        return fail(args[0], problem);
    }
    ScanResult result;
    if (std::string problem = scanRecording(recording, false, true, &result); !problem.empty()) {
        return fail(args[0], problem);
    }
    for (std::size_t i = 0; i < result.levels.size(); ++i) {
        // One line per level: its start in milliseconds, then the value.
        std::printf("%zu %u\n", i * kLevelMs, static_cast<unsigned>(result.levels[i]));
    }
    // Output is buffered, so a full disk or a closed pipe may show only at this flush. It then
    // makes the command fail.
    return std::fflush(stdout) == 0 ? 0 : fail("stdout", std::strerror(errno));
}

} // namespace norvi::tool
