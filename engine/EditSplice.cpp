// Splice marks in the speech stream: where the speech after a cut or an insertion does not
// follow on from the speech before it, its record gets a splice mark in front, carrying
// the coded frames that came before it where it was recorded, so that a decoder can start
// there from a state near the one the encoder had.
#include "EditFile.h"
#include "recording/Format.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <optional>

namespace norvi {

using rec::RecordRef;

namespace {

bool readAt(os::FileHandle h, std::uint64_t offset, std::vector<std::uint8_t>& out,
            std::size_t length) {
    out.resize(length);
    std::size_t done = 0;
    return length == 0 || (os::readAt(h, offset, out.data(), length, &done) && done == length);
}

} // namespace

const std::vector<CEditFile::SpeechSpan>& CEditFile::speechSpans(os::FileHandle handle) {
    auto [it, added] = speechSpans_.try_emplace(handle);
    if (!added) {
        return it->second;
    }
    std::vector<SpeechSpan>& spans = it->second;
    // The file structure of both layouts: header, optional areas, segment block, chunks.
    std::vector<std::uint8_t> bytes;
    const std::int64_t size = os::fileSize(handle);
    if (size < 0 || !readAt(handle, 0, bytes, rec::kFileHeaderSize) ||
        static_cast<std::uint64_t>(size) < rec::kFileHeaderSize) {
        return spans;
    }
    const auto end = std::min<std::uint64_t>(static_cast<std::uint64_t>(size),
                                             rec::getU32(bytes.data() + rec::fh::kFileLength));
    const std::uint32_t chunks = rec::getU32(bytes.data() + rec::fh::kChunks);
    std::uint64_t at = rec::kFileHeaderSize + rec::getU16(bytes.data() + rec::fh::kOptional1) +
                       rec::getU16(bytes.data() + rec::fh::kOptional2);
    if (rec::getU32(bytes.data() + rec::fh::kSegments) != 0 ||
        rec::getU16(bytes.data() + rec::fh::kMarkers) != 0) {
        if (!readAt(handle, at, bytes, 4)) {
            return spans;
        }
        at += rec::kSegmentBlockHead + rec::getU32(bytes.data());
    }
    for (std::uint32_t i = 0; i < chunks && at + rec::kChunkHeaderSize <= end; ++i) {
        std::uint8_t head[rec::kChunkHeaderSize];
        std::size_t done = 0;
        if (!os::readAt(handle, at, head, sizeof head, &done) || done != sizeof head) {
            break;
        }
        const std::uint64_t body = at + rec::kChunkHeaderSize;
        const std::uint64_t length =
            std::min<std::uint64_t>(rec::getU32(head + rec::ch::kBodyLength), end - body);
        at = body + length;
        if (head[rec::ch::kKind] == rec::kScreenChunk || !readAt(handle, body, bytes, length)) {
            continue;
        }
        for (std::size_t r = 0; r + rec::kRecordHeaderSize <= bytes.size();) {
            const rec::RecordHeader h = rec::decodeRecordHeader(bytes.data() + r);
            if (h.type == rec::kExtendedRecord) {
                if (r + rec::kExtendedRecordHead > bytes.size()) {
                    break;
                }
                r += rec::kExtendedRecordHead + rec::decodeExtended(bytes.data() + r).trailer;
                continue;
            }
            const std::size_t payload = r + rec::kRecordHeaderSize;
            if (h.type == rec::kAudioRecord && h.length != 0 &&
                payload + h.length <= bytes.size()) {
                spans.push_back({body + payload, h.length});
            }
            r = payload + h.length;
        }
    }
    return spans;
}

std::optional<std::vector<rec::CodedFrame>> CEditFile::SpeechHistory(const RecordRef& piece) {
    RecordRef ref = piece;
    std::vector<std::uint8_t> bytes;
    // Speech copied to the scratch file behind a mark came from a file of its own.
    while (ref.handle == scratchHandle_ && ref.handle != os::kInvalidFile) {
        const auto origin = std::find_if(
            scratchOrigins_.begin(), scratchOrigins_.end(), [&](const ScratchOrigin& o) {
                return ref.offset >= o.offset && ref.offset < o.offset + o.length;
            });
        if (origin == scratchOrigins_.end()) {
            return std::nullopt;
        }
        if (ref.offset < origin->offset + origin->mark) {
            // The mark itself: what it carries.
            std::vector<rec::CodedFrame> frames;
            if (!readAt(ref.handle, origin->offset, bytes, origin->mark) ||
                !rec::forEachPacketFrame(
                    bytes.data(), bytes.size(),
                    [&](const std::uint8_t* f, std::size_t n) { frames.emplace_back(f, f + n); })) {
                return std::nullopt;
            }
            return frames;
        }
        ref.offset = origin->source.offset + (ref.offset - origin->offset - origin->mark);
        ref.handle = origin->source.handle;
    }
    if (ref.handle == os::kInvalidFile) {
        return std::nullopt;
    }
    const std::vector<SpeechSpan>& spans = speechSpans(ref.handle);
    // The record the piece starts in, then the ones before it, back to the start of the
    // file's speech or to a splice mark, which carries what came before it.
    auto at = std::upper_bound(spans.begin(), spans.end(), ref.offset,
                               [](std::uint64_t o, const SpeechSpan& s) { return o < s.offset; });
    if (at == spans.begin() || ref.offset > std::prev(at)->offset + std::prev(at)->length) {
        return std::nullopt;
    }
    std::deque<rec::CodedFrame> frames;
    for (auto span = std::prev(at);; --span) {
        const std::uint64_t upTo = span == std::prev(at) ? ref.offset : span->offset + span->length;
        if (!readAt(ref.handle, span->offset, bytes,
                    static_cast<std::size_t>(upTo - span->offset))) {
            return std::nullopt;
        }
        std::vector<rec::CodedFrame> own;
        std::vector<rec::CodedFrame> carried;
        bool marked = false;
        for (std::size_t p = 0; p + rec::kPacketHead <= bytes.size();) {
            const std::size_t size = rec::getU16(bytes.data() + p + 2);
            if (rec::getU16(bytes.data() + p) != rec::kPacketMagic || size < rec::kPacketHead ||
                p + size > bytes.size()) {
                return std::nullopt;
            }
            const bool mark = p == 0 && rec::spliceMarkSize(bytes.data(), bytes.size()) == size;
            std::vector<rec::CodedFrame>& into = mark ? carried : own;
            if (!rec::forEachPacketFrame(
                    bytes.data() + p, size,
                    [&](const std::uint8_t* f, std::size_t n) { into.emplace_back(f, f + n); })) {
                return std::nullopt;
            }
            marked = marked || mark;
            p += size;
        }
        frames.insert(frames.begin(), own.begin(), own.end());
        if (marked) {
            // A bare mark knows nothing of what came before.
            if (carried.empty() && rec::getU16(bytes.data() + 2) == rec::kPacketHead &&
                frames.size() < rec::kSpliceMarkFrames) {
                return std::nullopt;
            }
            frames.insert(frames.begin(), carried.begin(), carried.end());
        }
        if (marked || frames.size() >= rec::kSpliceMarkFrames || span == spans.begin()) {
            break;
        }
    }
    while (frames.size() > rec::kSpliceMarkFrames) {
        frames.pop_front();
    }
    return std::vector<rec::CodedFrame>(frames.begin(), frames.end());
}

std::vector<std::uint8_t> CEditFile::SpliceMarkFor(const RecordRef& piece) {
    if (const auto frames = SpeechHistory(piece)) {
        return rec::buildSpliceMark(*frames);
    }
    return {std::begin(rec::kSpliceMark), std::end(rec::kSpliceMark)};
}

std::uint32_t CEditFile::MarkSplice(std::uint64_t position, std::uint32_t g) {
    const StreamLocus at = Locate(kAudioStream, position);
    if (at.empty || at.atEnd) {
        return g;
    }
    // Silence between the splice and the speech after it changes nothing: the decoder
    // goes on from the speech it decoded last. Speech that lies right after that speech
    // in the same file (behind a record or chunk head at most) still follows on from it.
    std::optional<RecordRef> before;
    for (std::uint32_t c = at.chunk + 1, r = at.record; c-- > 0 && !before;) {
        if (!Expand(kAudioStream, c)) {
            return g;
        }
        const rec::RecordList& list = *audio_.chunks[c].records;
        r = c == at.chunk ? std::min<std::uint32_t>(r, static_cast<std::uint32_t>(list.size()))
                          : static_cast<std::uint32_t>(list.size());
        while (r-- > 0 && !before) {
            if (list[r].length != 0 && list[r].handle != os::kInvalidFile) {
                before = list[r];
            }
        }
    }
    const auto followsOn = [&](const RecordRef& next) {
        if (!before || before->handle != next.handle) {
            return false;
        }
        const std::uint64_t end = before->offset + before->length;
        return next.offset == end || next.offset == end + rec::kRecordHeaderSize ||
               next.offset == end + rec::kChunkHeaderSize + rec::kRecordHeaderSize;
    };
    std::uint32_t r = at.record;
    for (std::uint32_t c = at.chunk; c < audio_.chunks.size(); ++c, r = 0) {
        if (!Expand(kAudioStream, c)) {
            return g;
        }
        const rec::RecordList& list = *audio_.chunks[c].records;
        for (; r < list.size(); ++r) {
            const RecordRef ref = list[r];
            if (ref.length == 0 || ref.handle == os::kInvalidFile) {
                continue;
            }
            std::vector<std::uint8_t> payload;
            if (followsOn(ref) || !ReadPayload(ref, payload) ||
                rec::startsWithSpliceMark(payload.data(), payload.size())) {
                return g;
            }
            std::vector<std::uint8_t> mark = SpliceMarkFor(ref);
            // The first speech of the stream starts from a fresh state anyway: a mark there
            // helps only when it carries frames.
            const bool first = !before;
            if ((first && mark.size() <= rec::kPacketHead + 2) ||
                payload.size() + mark.size() > rec::kMaxPayload) {
                return g;
            }
            const auto markLength = static_cast<std::uint32_t>(mark.size());
            mark.insert(mark.end(), payload.begin(), payload.end());
            const std::int64_t offset =
                AppendScratch(mark.data(), static_cast<std::uint32_t>(mark.size()));
            if (offset < 0) {
                return g;
            }
            scratchOrigins_.push_back({static_cast<std::uint64_t>(offset),
                                       static_cast<std::uint32_t>(mark.size()), markLength, ref});
            RecordRef marked = ref;
            marked.handle = scratchHandle_;
            marked.offset = static_cast<std::uint64_t>(offset);
            marked.length = static_cast<std::uint32_t>(mark.size());
            PutRefs(kAudioStream, c, r, {marked}, /*after=*/true, g);
            TakeRefs(kAudioStream, c, r, 1, 0);
            return 0;
        }
    }
    return g;
}

} // namespace norvi
