// The record-level and chunk-level changes every edit is made of, the edit undo log,
// gaps and the splitting of audio records.
#include "EditFile.h"
#include "recording/Format.h"

#include <algorithm>
#include <iterator>

namespace norvi {

using rec::ChunkEntry;
using rec::RecordRef;

namespace {

// Every edit ends in one of four list changes: put or take record references, put or take whole
// chunks. Each one keeps the chunk durations in step and appends its inverse data to the undo log.
// The g passed along marks the first change of a group, and the later ones carry 0, so undoing
// pops from the back until it meets a nonzero g. Indices in the log hold only for the list as it
// stood just after that change, so changes must be undone strictly last first. Delay changes, gaps
// and audio splits are built from these four and need no undo code of their own.
constexpr std::uint32_t kGapPiece = 60000;
constexpr std::uint32_t kSplitSilence = 10;

std::uint64_t sumDelays(const RecordRef* first, std::size_t count) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += first[i].delay;
    }
    return sum;
}

RecordRef silence(std::uint32_t ms) {
    RecordRef ref;
    ref.delay = static_cast<std::uint16_t>(ms);
    return ref;
}

} // namespace

// The change must already have been made, as nothing is applied here. The counter rises by one per
// logged change, and UndoGroup lowers it by one per change undone.
void CEditFile::logChange(EditChange change) {
    undoLog_.push_back(std::move(change));
    ++changeCounter_;
}

void CEditFile::PutRefs(std::int32_t kind, std::uint32_t c, std::uint32_t r,
                        std::vector<RecordRef> refs, bool after, std::uint32_t g) {
    // Expand has to come first, since an unedited chunk may have no record list to dereference
    // below. An empty refs logs nothing, so a g passed with it marks no group.
    if (!Expand(kind, c) || refs.empty()) {
        return;
    }
    ChunkEntry& e = stream(kind).chunks[c];
    rec::RecordList& list = *e.records;
    // With r = 2 the references go in at index 2, or at 3 when after is set. An index past the end
    // is clamped and appends.
    const auto at = static_cast<std::uint32_t>(
        std::min<std::size_t>(after ? std::size_t{r} + 1 : r, list.size()));
    const std::uint64_t added = sumDelays(refs.data(), refs.size());
    list.insert(list.begin() + at, refs.begin(), refs.end());
    e.setDuration(static_cast<std::uint32_t>(e.duration() + added));
    // A nonzero count means the stored body no longer describes the chunk. Undoing lowers it
    // again, so it has to rise exactly once per logged record change.
    ++e.editCount;
    EditChange change;
    change.kind = static_cast<std::uint8_t>(kind);
    change.level = 0;
    change.groupStart = g;
    change.chunk = c;
    change.record = at;
    change.putIndex = at;
    change.putCount = static_cast<std::uint16_t>(refs.size());
    logChange(std::move(change));
}

// A count reaching past the end is cut to what is there. An r beyond the list, or a count of 0,
// returns nothing and logs nothing. The result and the log entry hold separate copies of the
// references.
std::vector<RecordRef> CEditFile::TakeRefs(std::int32_t kind, std::uint32_t c, std::uint32_t r,
                                           std::uint32_t count, std::uint32_t g) {
    std::vector<RecordRef> taken;
    if (!Expand(kind, c)) {
        return taken;
    }
    ChunkEntry& e = stream(kind).chunks[c];
    rec::RecordList& list = *e.records;
    if (r >= list.size() || count == 0) {
        return taken;
    }
    count = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(list.size() - r));
    taken.assign(list.begin() + r, list.begin() + r + count);
    // Each taken reference remembers the index it had in the chunk: taking 3 from r = 5 gives 5, 6
    // and 7.
    for (std::uint32_t i = 0; i < count; ++i) {
        taken[i].positionIndex = static_cast<std::uint16_t>(r + i);
    }
    list.erase(list.begin() + r, list.begin() + r + count);
    e.setDuration(static_cast<std::uint32_t>(e.duration() - sumDelays(taken.data(), count)));
    ++e.editCount;
    EditChange change;
    change.kind = static_cast<std::uint8_t>(kind);
    change.level = 0;
    change.groupStart = g;
    change.chunk = c;
    change.record = r;
    change.takenRecords = taken;
    change.putIndex = r;
    change.putCount = 0;
    logChange(std::move(change));
    return taken;
}

// A delay is changed by replacing the whole reference, so undo needs no change kind for it. The
// log gets two entries, the put with g and the take with 0.
std::int32_t CEditFile::SetDelay(std::int32_t kind, std::uint32_t c, std::uint32_t r,
                                 std::uint16_t newDelay, std::uint32_t g) {
    if (!Expand(kind, c)) {
        return 0;
    }
    const rec::RecordList& list = *stream(kind).chunks[c].records;
    if (r >= list.size() || list[r].delay == newDelay) {
        return 0;
    }
    // This must be a copy, not a reference into the list, because the insertion in PutRefs can
    // move the list's elements.
    RecordRef copy = list[r];
    copy.delay = newDelay;
    // The new reference goes in behind the old one, so the old one is still at r for the take that
    // follows.
    PutRefs(kind, c, r, {copy}, /*after=*/true, g);
    TakeRefs(kind, c, r, 1, 0);
    return 1;
}

// SetDelay leaves the number of records unchanged, so r stays valid throughout the loop. If all
// the delays were 0 already, g comes back unused and the caller's next change still opens the
// group.
std::uint32_t CEditFile::ZeroDelays(std::int32_t kind, std::uint32_t c, std::uint32_t first,
                                    std::uint32_t count, std::uint32_t g) {
    for (std::uint32_t r = first; r < first + count; ++r) {
        if (SetDelay(kind, c, r, 0, g)) {
            g = 0;
        }
    }
    return g;
}

void CEditFile::PutChunk(std::int32_t kind, std::uint32_t c, const ChunkEntry& source,
                         std::uint32_t fromRecord, bool after, std::uint32_t g) {
    // The check is needed because stream() returns the audio stream for any kind that is not the
    // screen.
    if (!validKind(kind)) {
        return;
    }
    auto& chunks = stream(kind).chunks;
    // Copying before the insertion allows source to be an entry of this same list, which the
    // insertion may move.
    ChunkEntry copy = source;
    // Leading records can be dropped only when the entry already has a record list; otherwise
    // fromRecord is ignored and the whole chunk goes in.
    if (copy.records && fromRecord > 0) {
        const auto from = std::min<std::size_t>(fromRecord, copy.records->size());
        copy.records->erase(copy.records->begin(), copy.records->begin() + from);
        copy.setDuration(
            static_cast<std::uint32_t>(sumDelays(copy.records->data(), copy.records->size())));
        // The stored body no longer describes the copy.
        copy.editCount = std::max<std::uint16_t>(copy.editCount, 1);
    }
    const auto at = static_cast<std::uint32_t>(
        std::min<std::size_t>(after ? std::size_t{c} + 1 : c, chunks.size()));
    chunks.insert(chunks.begin() + at, std::move(copy));
    EditChange change;
    change.kind = static_cast<std::uint8_t>(kind);
    change.level = 1;
    change.groupStart = g;
    change.chunk = at;
    change.putIndex = at;
    change.putCount = 1;
    logChange(std::move(change));
}

void CEditFile::TakeChunks(std::int32_t kind, std::uint32_t c, std::uint32_t count,
                           std::uint32_t g) {
    if (!validKind(kind)) {
        return;
    }
    auto& chunks = stream(kind).chunks;
    if (c >= chunks.size() || count == 0) {
        return;
    }
    count = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(chunks.size() - c));
    EditChange change;
    change.kind = static_cast<std::uint8_t>(kind);
    change.level = 1;
    change.groupStart = g;
    change.chunk = c;
    // The entries are moved into the log, which then owns them until they are undone or the log is
    // cleared. The erase below removes only the emptied shells.
    change.takenChunks.assign(std::make_move_iterator(chunks.begin() + c),
                              std::make_move_iterator(chunks.begin() + c + count));
    chunks.erase(chunks.begin() + c, chunks.begin() + c + count);
    change.putIndex = c;
    change.putCount = 0;
    logChange(std::move(change));
}

// What was put in is removed before what was taken goes back, since putIndex refers to the list
// without the taken entries. Nothing is logged here, and UndoGroup adjusts the change counter.
void CEditFile::undoChange(const EditChange& change) {
    const std::int32_t kind = change.kind;
    if (!validKind(kind)) {
        return;
    }
    auto& chunks = stream(kind).chunks;
    if (change.level == 1) {
        const auto at = std::min<std::size_t>(change.putIndex, chunks.size());
        const auto count = std::min<std::size_t>(change.putCount, chunks.size() - at);
        chunks.erase(chunks.begin() + at, chunks.begin() + at + count);
        const auto back = std::min<std::size_t>(change.chunk, chunks.size());
        chunks.insert(chunks.begin() + back, change.takenChunks.begin(), change.takenChunks.end());
        return;
    }
    if (!Expand(kind, change.chunk)) {
        return;
    }
    ChunkEntry& e = chunks[change.chunk];
    rec::RecordList& list = *e.records;
    const auto at = std::min<std::size_t>(change.putIndex, list.size());
    const auto count = std::min<std::size_t>(change.putCount, list.size() - at);
    const std::uint64_t removed = sumDelays(list.data() + at, count);
    list.erase(list.begin() + at, list.begin() + at + count);
    const auto back = std::min<std::size_t>(change.record, list.size());
    list.insert(list.begin() + back, change.takenRecords.begin(), change.takenRecords.end());
    const std::uint64_t restored =
        sumDelays(change.takenRecords.data(), change.takenRecords.size());
    // Adding before subtracting keeps the 64-bit intermediate from dropping below zero when the
    // chunk holds little besides the removed records.
    e.setDuration(static_cast<std::uint32_t>(e.duration() + restored - removed));
    if (e.editCount > 0) {
        --e.editCount;
    }
}

std::int32_t CEditFile::UndoGroup() {
    if (undoLog_.empty()) {
        return 0;
    }
    // Changes with groupStart 0 belong to the group begun before them, so the loop carries on
    // through them and stops after undoing the one that has it set.
    while (!undoLog_.empty()) {
        const EditChange change = std::move(undoLog_.back());
        undoLog_.pop_back();
        undoChange(change);
        if (changeCounter_ > 0) {
            --changeCounter_;
        }
        if (change.groupStart) {
            break;
        }
    }
    return 1;
}

void CEditFile::ClearUndoLog() {
    // The change counter is left alone: the edits stay in the lists and merely can't be undone any
    // more.
    undoLog_.clear();
}

void CEditFile::InsertGap(std::int32_t kind, std::uint64_t position, std::uint64_t length,
                          std::uint32_t g) {
    if (!validKind(kind) || length == 0) {
        return;
    }
    auto& chunks = stream(kind).chunks;
    if (chunks.empty()) {
        // A stream without chunks gets one to hold the gap.
        ChunkEntry empty;
        empty.header[rec::ch::kTag] = rec::kChunkTag;
        empty.header[rec::ch::kKind] = static_cast<std::uint8_t>(kind);
        empty.records = std::make_unique<rec::RecordList>();
        PutChunk(kind, 0, empty, 0, false, g);
        // PutChunk has opened the group, so the following changes must join it.
        g = 0;
    }
    StreamLocus at = Locate(kind, position);
    if (kind == kAudioStream && !at.atEnd && position > at.start) {
        // Only audio is split at the exact position; a screen gap goes in at a record boundary.
        // The split replaces one record by several, so the position has to be located again.
        g = SplitAudio(at.chunk, at.record, static_cast<std::uint32_t>(position - at.start), g);
        at = Locate(kind, position);
    }
    // A delay is held in 16 bits, so a long gap is cut into pieces: 150000 ms becomes 60000, 60000
    // and 30000.
    std::vector<RecordRef> refs(length / kGapPiece, silence(kGapPiece));
    if (length % kGapPiece != 0) {
        refs.push_back(silence(static_cast<std::uint32_t>(length % kGapPiece)));
    }
    const bool emptyList = chunks[at.chunk].records->empty();
    PutRefs(kind, at.chunk, at.record, std::move(refs), at.atEnd && !emptyList, g);
    if (kind == kAudioStream) {
        // A split that dropped the packet at its middle leaves speech after the silence
        // that does not follow on from the speech before it.
        MarkSplice(position + length, 0);
    }
}

// Whole packets only, rounded to the nearer boundary. With 20 ms packets, t = 50 ends in the
// third: it overshoots by 10, which is within half a packet, so 60 ms are covered. At t = 45 the
// overshoot is 15 and the span stops at 40 ms. If the packets run out before t, the span covers
// all those walked.
PacketSpan CEditFile::PacketWalk(const std::uint8_t* payload, std::uint32_t length,
                                 std::uint32_t t) {
    PacketSpan span;
    std::uint32_t at = 0;
    std::uint32_t sum = 0;
    while (payload != nullptr && length - at >= 11 &&
           rec::getU16(payload + at) == rec::kPacketMagic) {
        const std::uint32_t size = rec::getU16(payload + at + 2);
        const std::uint32_t duration = rec::getU16(payload + at + 6);
        // A packet that claims no room or more than there is ends the walk.
        if (size < rec::kPacketHead || size > length - at) {
            break;
        }
        sum += duration;
        if (sum >= t) {
            if (sum - t <= duration / 2) {
                span.bytes = at + size;
                span.duration = sum;
            } else {
                span.bytes = at;
                span.duration = sum - duration;
            }
            return span;
        }
        at += size;
    }
    span.bytes = at;
    span.duration = sum;
    return span;
}

// The delays of the pieces add up to the old delay. With d = 100 and e = 40 they are a head of 30,
// silences of 10 and 10, and a tail of 50. With 20 ms packets the head gets the first two, the
// tail starts at the fourth, and the third is dropped.
std::uint32_t CEditFile::SplitAudio(std::uint32_t c, std::uint32_t r, std::uint32_t e,
                                    std::uint32_t g) {
    if (!Expand(kAudioStream, c)) {
        return g;
    }
    const rec::RecordList& list = *audio_.chunks[c].records;
    if (r >= list.size()) {
        return g;
    }
    // Held by value, because the puts below change the list it comes from.
    const RecordRef old = list[r];
    const std::uint32_t d = old.delay;
    if (e == 0 || e >= d) {
        return g;
    }
    std::vector<std::uint8_t> payload;
    const bool readable = ReadPayload(old, payload);
    // Head and tail are runs of the record's own packets, so they refer to its bytes.
    const auto part = [&](std::uint32_t from, std::uint32_t to, std::uint32_t delay) {
        RecordRef ref = silence(delay);
        if (readable && to > from) {
            ref.handle = old.handle;
            ref.offset = old.offset + from;
            ref.length = to - from;
        }
        return ref;
    };
    // Each piece goes in directly behind record r, so the pieces are put in reverse order, tail
    // first.
    const auto put = [&](RecordRef ref) {
        PutRefs(kAudioStream, c, r, {ref}, /*after=*/true, g);
        g = 0;
    };
    // A splice mark in front stays in front of the first speech: with the head when it
    // has packets, else with the tail.
    const auto mark = static_cast<std::uint32_t>(
        readable ? rec::spliceMarkSize(payload.data(), payload.size()) : 0);
    const auto headEnd = [&](std::uint32_t t) {
        const std::uint32_t bytes = readable ? PacketWalk(payload.data(), old.length, t).bytes : 0;
        // A span no longer than the mark holds no speech, so 0 is returned: the head becomes plain
        // silence and the tail starts at byte 0, mark included.
        return bytes <= mark ? 0 : bytes;
    };
    if (e + kSplitSilence < d) {
        put(part(headEnd(e + kSplitSilence), old.length, d - e - kSplitSilence));
        put(silence(kSplitSilence));
    } else {
        // With 10 ms or less behind e there is no tail: d = 100 and e = 95 give 5 ms of silence
        // here.
        put(silence(d - e));
    }
    if (e <= kSplitSilence) {
        put(silence(e));
    } else {
        put(silence(kSplitSilence));
        put(part(0, headEnd(e - kSplitSilence), e - kSplitSilence));
    }
    // The old record is still at r, in front of its replacements, and goes last within the same
    // group.
    TakeRefs(kAudioStream, c, r, 1, 0);
    return g;
}

} // namespace norvi
