#include "DubAudio.h"

#include "EditFile.h"
#include "WaveEncoder.h"
#include "platform/File.h"
#include "platform/FileMapping.h"
#include "platform/Path.h"
#include "platform/TempFiles.h"
#include "recording/RecordFile.h"

#include <algorithm>
#include <new>
#include <vector>

namespace norvi {

namespace {

constexpr std::uint32_t kRecordMs = 2100;      // 7 packets of 300 ms per record
constexpr std::uint32_t kRecordsPerChunk = 28; // 58.8 s per chunk
constexpr std::int32_t kDubbedFileError = 3;

// The whole dubbed-audio file, mapped, or read when the platform refuses a view.
class DubbedBytes {
public:
    bool load(const char16_t* path) {
        const os::FileHandle h = os::openFile(os::wideString(path), os::OpenOptions{});
        if (h == os::kInvalidFile) {
            return false;
        }
        const bool ok = loadFrom(h);
        os::closeFile(h);
        return ok;
    }
    const std::uint8_t* data() const { return view_ ? view_.data() : copy_.data(); }
    std::size_t size() const { return size_; }

private:
    bool loadFrom(os::FileHandle h) {
        const std::int64_t size = os::fileSize(h);
        if (size <= 0) {
            return false; // nothing to map
        }
        size_ = static_cast<std::size_t>(size);
        if (const os::FileMapping mapping = os::FileMapping::create(h, size_)) {
            view_ = mapping.view(0, size_);
            if (view_) {
                return true;
            }
        }
        try {
            copy_.resize(size_);
        } catch (const std::bad_alloc&) {
            return false;
        }
        std::size_t done = 0;
        return os::readAt(h, 0, copy_.data(), size_, &done) && done == size_;
    }

    os::MappedView view_;
    std::vector<std::uint8_t> copy_;
    std::size_t size_ = 0;
};

} // namespace

std::int32_t CDubAudio::DubFromWave(std::uint32_t start, std::uint32_t end,
                                    const char16_t* wavePath) {
    if (start >= end || wavePath == nullptr || *wavePath == 0) {
        return -1;
    }
    // Encoded into a fresh temporary file, never beside the wave: a file of the derived
    // name there may be the user's, and the wave's folder may be read-only.
    const std::u16string dubbed = os::makeUniqueFile(u"~U");
    if (dubbed.empty()) {
        return -1;
    }
    const std::uint8_t zeros[8] = {};
    const bool replaced = EncodeWaveTo(wavePath, dubbed.c_str(), 0, end - start, zeros) == 0 &&
                          ReplaceAudio(start, end, dubbed.c_str()) == 1;
    os::deleteFile(dubbed);
    return replaced ? 0 : -1;
}

std::int32_t CDubAudio::ReplaceAudio(std::uint32_t start, std::uint32_t end,
                                     const char16_t* dubbedPath) {
    // An empty range would take the whole file with no limit and replace nothing.
    if (dubbedPath == nullptr || *dubbedPath == 0 || start >= end || engine_ == nullptr) {
        return 0;
    }
    const std::u16string target = os::makeUniqueFile(u"~U");
    if (target.empty()) {
        return 0;
    }
    const std::uint32_t written = DubbedToWorking(dubbedPath, target.c_str(), end - start);
    if (written == 0) {
        os::deleteFile(target);
        return 0;
    }
    const std::uint32_t replacedEnd =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(end, std::uint64_t{start} + written));
    const std::int32_t result = engine_->ReplaceAudioRange(start, replacedEnd, target.c_str());
    if (result == 0) {
        os::deleteFile(target); // not inserted, so nothing refers to it
        return 0;
    }
    engine_->AddTemporaryName(target);
    return 1;
}

std::uint32_t CDubAudio::DubbedToWorking(const char16_t* dubbedPath, const char16_t* target,
                                         std::uint32_t maximum) {
    // Only read: the file is the engine's own temporary file or the player's narration.
    DubbedBytes file;
    if (dubbedPath == nullptr || !file.load(dubbedPath)) {
        if (engine_ != nullptr) {
            engine_->SetEditError(kDubbedFileError);
        }
        return 0;
    }
    rec::CRecordFile writer(/*dropLeadingEmptyAudio=*/true);
    if (target == nullptr || writer.Create(target) != 1) {
        return 0;
    }
    std::uint32_t total = 0;
    std::uint32_t sinceFlush = 0;
    bool stored = true;
    for (std::size_t at = kDubbedHeaderSize; at < file.size();) {
        // A record payload never exceeds what a record header can state.
        const auto window =
            static_cast<std::uint32_t>(std::min<std::size_t>(file.size() - at, rec::kMaxPayload));
        const PacketSpan span = CEditFile::PacketWalk(file.data() + at, window, kRecordMs);
        if (span.bytes == 0) {
            break;
        }
        if (maximum != 0 && std::uint64_t{total} + span.duration > maximum) {
            // Only the packets whose sound fits into the rest of the range: sound past the
            // record's time is heard after it and pushes the speech after the range late.
            const std::uint8_t* packets = file.data() + at;
            std::uint32_t bytes = 0;
            std::uint32_t sound = 0;
            while (bytes < span.bytes) {
                const std::uint32_t duration = rec::getU16(packets + bytes + 6);
                if (sound + duration > maximum - total) {
                    break;
                }
                sound += duration;
                bytes += rec::getU16(packets + bytes + 2);
            }
            // The sound takes its own time and silence the rest: a record's sound is heard at
            // the end of its time, so a longer delay would open a gap before it.
            if (bytes > 0) {
                stored = writer.AddRecord(rec::kAudioRecord, packets, bytes, sound) != 0;
                if (stored && total + sound < maximum) {
                    // A silence record stores no payload bytes: its result says nothing.
                    writer.AddRecord(rec::kAudioRecord, nullptr, 0, maximum - total - sound);
                }
                total = maximum;
            }
            break;
        }
        if (writer.AddRecord(rec::kAudioRecord, file.data() + at, span.bytes, span.duration) == 0) {
            stored = false;
            break;
        }
        if (++sinceFlush == kRecordsPerChunk) {
            writer.Flush(1);
            sinceFlush = 0;
        }
        at += span.bytes;
        total += span.duration;
    }
    writer.Flush(1);
    // Audio that did not reach the file must not replace any: the range would lose it.
    if (!stored || writer.writeFailed()) {
        return 0;
    }
    return total;
}

} // namespace norvi
