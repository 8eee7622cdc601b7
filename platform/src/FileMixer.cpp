/*
 * Presents the volume, mute, capture and mic lines of a small text file as mixer controls. open()
 * reads the file once, fixes in shape_ which controls exist and their ranges, and starts a thread
 * running watch(). value() reads the file afresh, setValue() rewrites it, and watch() compares it
 * with known_, the values last reported or set, and calls notifyChange() for differences. mutex_
 * guards known_ between threads, while flock orders access among processes that also take it.
 * shape_ needs no lock because it is not written after the thread starts.
 */
#include "FileMixer.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sstream>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace norvi::os {
namespace {

// Control ids and line ids are separate number spaces: 1 is the volume control here and the
// capture line below.
constexpr std::uint32_t kVolumeId = 1;
constexpr std::uint32_t kMuteId = 2;
constexpr std::uint32_t kCaptureId = 3;
constexpr std::uint32_t kMicId = 4;
// The record lines.
constexpr std::uint32_t kCaptureLine = 1;
constexpr std::uint32_t kMicLine = 2;
// A description is a few dozen bytes; anything larger is not one.
constexpr std::size_t kMaxFileSize = 64 * 1024;
// Re-read now and then even without a file event (a watch that could not be set up).
constexpr int kRecheckMs = 500;

void setError(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

// The whole word must be an unsigned 32-bit decimal: "-1" and "4294967296" fail in from_chars, and
// "12x" fails because ptr stops before the end. In that last case value has already been
// overwritten with 12, so callers must not use it after a false result.
bool number(const std::string& word, std::uint32_t& value) {
    const char* end = word.data() + word.size();
    auto [ptr, ec] = std::from_chars(word.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// Reads the whole file under a lock of the given kind.
bool readLocked(int fd, std::string& text) {
    // Takes no lock itself: the caller holds the flock around this call. False means a read error
    // or more than kMaxFileSize bytes, and text may then hold a partial copy.
    text.clear();
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        text.append(buffer, std::size_t(n));
        offset += n;
        if (text.size() > kMaxFileSize) {
            return false;
        }
    }
}

// The text with the volume and mute lines replaced by state's values; other lines kept.
std::string format(const std::string& text, const FileMixer::State& state) {
    // Comments, blank lines and line order survive, so a hand-edited file keeps its layout. A
    // control line is rebuilt with single spaces: "volume  0  100 30" with a new volume of 45
    // becomes "volume 0 100 45". A last line without a newline gains one.
    std::string out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> w = words(line);
        if (!w.empty() && w[0] == "volume") {
            line = "volume " + std::to_string(state.minimum) + " " + std::to_string(state.maximum) +
                   " " + std::to_string(state.volume);
        } else if (!w.empty() && w[0] == "mute") {
            line = "mute " + std::to_string(state.mute);
        } else if (!w.empty() && (w[0] == "capture" || w[0] == "mic")) {
            const FileMixer::State::Level& level = w[0] == "capture" ? state.capture : state.mic;
            line = w[0] + " " + std::to_string(level.minimum) + " " +
                   std::to_string(level.maximum) + " " + std::to_string(level.value);
        }
        out += line;
        out += '\n';
    }
    return out;
}

// Closes the descriptor on every way out of a scope. Do not copy one: both copies would close the
// same number.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

} // namespace

// Stops at the first bad line and returns nothing, so values that number() stored before the
// failure never reach a caller. Absent controls are no error: an empty text yields a state with no
// control present. error may be null.
std::optional<FileMixer::State> FileMixer::parse(const std::string& text, std::string* error) {
    State state;
    std::istringstream in(text);
    int lineNumber = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        const std::vector<std::string> w = words(line);
        if (w.empty() || w[0][0] == '#') {
            continue;
        }
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        if (w[0] == "volume") {
            // The hasVolume test comes first so that a second volume line is refused instead of
            // overriding the first.
            if (state.hasVolume || w.size() != 4 || !number(w[1], state.minimum) ||
                !number(w[2], state.maximum) || !number(w[3], state.volume)) {
                setError(error, where + "expected \"volume MIN MAX VALUE\" once");
                return std::nullopt;
            }
            // setValue() relies on this order of the limits, as std::clamp is undefined when the
            // lower bound exceeds the upper. "volume 0 100 30" passes; "volume 5 5 5" does not.
            if (state.minimum >= state.maximum || state.volume < state.minimum ||
                state.volume > state.maximum) {
                setError(error, where + "volume needs MIN < MAX and a value between them");
                return std::nullopt;
            }
            state.hasVolume = true;
        } else if (w[0] == "mute") {
            if (state.hasMute || w.size() != 2 || !number(w[1], state.mute) || state.mute > 1) {
                setError(error, where + "expected \"mute 0\" or \"mute 1\" once");
                return std::nullopt;
            }
            state.hasMute = true;
        } else if (w[0] == "capture" || w[0] == "mic") {
            State::Level& level = w[0] == "capture" ? state.capture : state.mic;
            if (level.present || w.size() != 4 || !number(w[1], level.minimum) ||
                !number(w[2], level.maximum) || !number(w[3], level.value)) {
                setError(error, where + "expected \"" + w[0] + " MIN MAX VALUE\" once");
                return std::nullopt;
            }
            if (level.minimum >= level.maximum || level.value < level.minimum ||
                level.value > level.maximum) {
                setError(error, where + w[0] + " needs MIN < MAX and a value between them");
                return std::nullopt;
            }
            level.present = true;
        } else {
            setError(error, where + "unknown control \"" + w[0] + "\"");
            return std::nullopt;
        }
    }
    return state;
}

std::unique_ptr<Mixer> FileMixer::open(const std::string& path, WindowHandle notify,
                                       std::string* error) {
    std::unique_ptr<FileMixer> mixer(new FileMixer(path, notify, State{}));
    std::string why;
    const std::optional<State> state = mixer->read(&why);
    if (!state) {
        setError(error, "mixer description " + path + ": " + why);
        return nullptr;
    }
    // shape_ stays as it is for the mixer's lifetime, while known_ moves on with each change seen.
    // Starting both from the same read means the file's initial values are not announced as
    // changes.
    mixer->shape_ = *state;
    mixer->known_ = *state;
    if (::pipe2(mixer->wakePipe_, O_CLOEXEC) != 0) {
        setError(error, std::string("mixer: ") + std::strerror(errno));
        return nullptr;
    }
    // Non-blocking, so that the loop in watch() that empties the queue ends once nothing is left.
    // Failure here is not fatal: watch() then depends on its timeout alone.
    mixer->inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (mixer->inotify_ >= 0) {
        // The folder, so that a file replaced by rename is still followed.
        const std::string folder = std::filesystem::path(path).parent_path().empty()
                                       ? std::string(".")
                                       : std::filesystem::path(path).parent_path().string();
        ::inotify_add_watch(mixer->inotify_, folder.c_str(),
                            IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
    }
    // Started last, when every member the thread uses is set. The raw pointer stays valid because
    // the object lives on the heap and its destructor joins the thread.
    mixer->watcher_ = std::thread([m = mixer.get()] { m->watch(); });
    return mixer;
}

FileMixer::FileMixer(std::string path, WindowHandle notify, const State& state)
    : Mixer(notify), path_(std::move(path)), shape_(state), known_(state) {}

// The byte in the pipe wakes poll() at once, and the join comes before the closing: otherwise the
// thread could still be polling descriptors that are already closed. If open() failed early there
// is no thread to join.
FileMixer::~FileMixer() {
    if (watcher_.joinable()) {
        const char stop = 1;
        while (::write(wakePipe_[1], &stop, 1) < 0 && errno == EINTR) {
        }
        watcher_.join();
    }
    for (int fd : {inotify_, wakePipe_[0], wakePipe_[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// Opens by path each time, so a file that was replaced by a rename is picked up. The lock can go
// before parsing because text is a private copy.
std::optional<FileMixer::State> FileMixer::read(std::string* error) const {
    Fd file{::open(path_.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        setError(error, std::strerror(errno));
        return std::nullopt;
    }
    ::flock(file.fd, LOCK_SH);
    std::string text;
    const bool ok = readLocked(file.fd, text);
    ::flock(file.fd, LOCK_UN);
    if (!ok) {
        setError(error, "cannot be read or is too large");
        return std::nullopt;
    }
    return parse(text, error);
}

// Answers from shape_, so the range reported stays the one found at opening even if the file's MIN
// and MAX are edited later.
std::optional<MixerControl> FileMixer::speakerControl(MixerControlType type) {
    if (type == MixerControlType::Volume && shape_.hasVolume) {
        return MixerControl{kVolumeId, type, shape_.minimum, shape_.maximum};
    }
    if (type == MixerControlType::Mute && shape_.hasMute) {
        return MixerControl{kMuteId, type, 0, 1};
    }
    return std::nullopt;
}

std::optional<std::uint32_t> FileMixer::value(std::uint32_t controlId) {
    std::lock_guard lock(mutex_);
    // Read from the file, not from known_, so the result can be newer than the last notification.
    // known_ is left untouched, and watch() still reports that change.
    const std::optional<State> state = read(nullptr);
    if (!state) {
        return std::nullopt;
    }
    // A control has to exist both at opening and now: one added to the file later is not offered,
    // and one removed since gives no value.
    if (controlId == kVolumeId && shape_.hasVolume && state->hasVolume) {
        return state->volume;
    }
    if (controlId == kMuteId && shape_.hasMute && state->hasMute) {
        return state->mute;
    }
    if (controlId == kCaptureId && shape_.capture.present && state->capture.present) {
        return state->capture.value;
    }
    if (controlId == kMicId && shape_.mic.present && state->mic.present) {
        return state->mic.value;
    }
    return std::nullopt;
}

std::vector<MixerLine> FileMixer::recordLines() {
    if (!shape_.capture.present && !shape_.mic.present) {
        return {};
    }
    std::vector<MixerLine> lines;
    // Listed even when only a mic is described, because the mic line refers to kCaptureLine; it
    // then has no volume control.
    MixerLine capture{kCaptureLine, MixerLineKind::Recording, "Capture", 0, std::nullopt};
    if (shape_.capture.present) {
        capture.volume = MixerControl{kCaptureId, MixerControlType::Volume, shape_.capture.minimum,
                                      shape_.capture.maximum};
    }
    lines.push_back(capture);
    if (shape_.mic.present) {
        lines.push_back({kMicLine, MixerLineKind::Microphone, "Mic", kCaptureLine,
                         MixerControl{kMicId, MixerControlType::Volume, shape_.mic.minimum,
                                      shape_.mic.maximum}});
    }
    return lines;
}

bool FileMixer::setValue(std::uint32_t controlId, std::uint32_t value) {
    if (!(controlId == kVolumeId && shape_.hasVolume) &&
        !(controlId == kMuteId && shape_.hasMute) &&
        !(controlId == kCaptureId && shape_.capture.present) &&
        !(controlId == kMicId && shape_.mic.present)) {
        return false;
    }
    {
        // Held until known_ is updated. watch() takes the same mutex, so it finds the new value
        // already known and does not announce this write a second time.
        std::lock_guard lock(mutex_);
        Fd file{::open(path_.c_str(), O_RDWR | O_CLOEXEC)};
        if (file.fd < 0) {
            return false;
        }
        ::flock(file.fd, LOCK_EX);
        std::string text;
        std::optional<State> state;
        // Reading, changing and writing happen under one exclusive lock, so a change to another
        // control by a process using the same lock is not overwritten with an old value.
        if (readLocked(file.fd, text)) {
            state = parse(text, nullptr);
        }
        // A description damaged meanwhile is left as it is.
        State::Level* level = !state                    ? nullptr
                              : controlId == kCaptureId ? &state->capture
                              : controlId == kMicId     ? &state->mic
                                                        : nullptr;
        bool ok = state && (level != nullptr         ? level->present
                            : controlId == kVolumeId ? state->hasVolume
                                                     : state->hasMute);
        if (ok) {
            if (level != nullptr) {
                // Limited to the range now in the file, not the one in shape_: setting 150 on
                // "capture 0 100 30" stores 100.
                level->value = std::clamp(value, level->minimum, level->maximum);
            } else if (controlId == kVolumeId) {
                state->volume = std::clamp(value, state->minimum, state->maximum);
            } else {
                state->mute = value != 0 ? 1 : 0;
            }
            const std::string out = format(text, *state);
            // Emptied first because the new text can be shorter: going from 100 to 5 would
            // otherwise leave two old bytes at the end.
            ok = ::ftruncate(file.fd, 0) == 0 &&
                 ::pwrite(file.fd, out.data(), out.size(), 0) == ssize_t(out.size());
        }
        ::flock(file.fd, LOCK_UN);
        if (!ok) {
            return false;
        }
        // Only the control just set is copied. If the file also holds another control's new value,
        // known_ keeps the old one and watch() reports the difference.
        if (controlId == kCaptureId) {
            known_.capture.value = state->capture.value;
        } else if (controlId == kMicId) {
            known_.mic.value = state->mic.value;
        } else if (controlId == kVolumeId) {
            known_.volume = state->volume;
        } else {
            known_.mute = state->mute;
        }
    }
    // Called after the mutex is released, so that a handler reading the control through value()
    // does not meet a lock held by its own thread. It is sent even when the stored value did not
    // change.
    notifyChange(controlId);
    return true;
}

void FileMixer::watch() {
    pollfd fds[2] = {{wakePipe_[0], POLLIN, 0}, {inotify_, POLLIN, 0}};
    // Without inotify only the pipe is polled, and the timeout drives the re-reading.
    const nfds_t count = inotify_ >= 0 ? 2 : 1;
    for (;;) {
        const int n = ::poll(fds, count, kRecheckMs);
        if (n < 0 && errno != EINTR) {
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        // The events are discarded unread: the watch covers the whole folder, and comparing values
        // below decides whether anything matters. The reads done here raise none of the watched
        // events, so the loop does not wake itself.
        if (count > 1 && (fds[1].revents & POLLIN) != 0) {
            char events[4096];
            while (::read(inotify_, events, sizeof events) > 0) {
            }
        }
        bool volumeChanged = false;
        bool muteChanged = false;
        bool captureChanged = false;
        bool micChanged = false;
        {
            std::lock_guard lock(mutex_);
            // A file being rewritten by someone else may read as damaged: wait for the next event.
            const std::optional<State> state = read(nullptr);
            if (!state) {
                continue;
            }
            // Updates known as it reports, so one change is announced once. Several writes between
            // two reads merge into one notification, and a value that went back to the known one
            // gives none.
            const auto changed = [](bool shaped, const State::Level& now, State::Level& known) {
                if (!shaped || !now.present || now.value == known.value) {
                    return false;
                }
                known.value = now.value;
                return true;
            };
            captureChanged = changed(shape_.capture.present, state->capture, known_.capture);
            micChanged = changed(shape_.mic.present, state->mic, known_.mic);
            // A line absent at this moment, as in a file just truncated for rewriting, counts as
            // no change and leaves known_ alone.
            if (shape_.hasVolume && state->hasVolume && state->volume != known_.volume) {
                known_.volume = state->volume;
                volumeChanged = true;
            }
            if (shape_.hasMute && state->hasMute && state->mute != known_.mute) {
                known_.mute = state->mute;
                muteChanged = true;
            }
        }
        // Collected in flags and sent here, outside the lock, for the same reason as in
        // setValue().
        if (volumeChanged) {
            notifyChange(kVolumeId);
        }
        if (muteChanged) {
            notifyChange(kMuteId);
        }
        if (captureChanged) {
            notifyChange(kCaptureId);
        }
        if (micChanged) {
            notifyChange(kMicId);
        }
    }
}

} // namespace norvi::os
