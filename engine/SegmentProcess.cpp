/*
 * Holds the segments and markers of a recording in two arrays, with an undo log for changes made
 * to them. Each record is a heap object whose ownership moves between its array and the log, so
 * its address stays the same through removal and undo. Changes only mark an array as unsorted, and
 * the queries sort it when they need the order. A log entry with a nonzero groupStart opens an
 * undo group, and the entries after it with 0 belong to it. Blocks are the stored form of the
 * list, with times in units ten times as coarse.
 */
#include "SegmentProcess.h"

#include "recording/SegmentBlock.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace norvi {

namespace {

// Handed out for an empty array so that callers never see a null array.
SegmentRecord* const kNoRecord = nullptr;

// Grows geometrically so that the push_back that follows cannot throw.
template <class T> void reserveOneMore(std::vector<T>& v) {
    // Capacity goes from 0 to 8, then 16, then 32. Reserving just one more place each time could
    // move the whole vector on every append.
    if (v.size() == v.capacity()) {
        v.reserve(std::max<std::size_t>(8, v.capacity() * 2));
    }
}

bool isSegmentCode(std::uint8_t code) {
    return code == CSegmentProcess::kSegmentAdded || code == CSegmentProcess::kSegmentRemoved ||
           code == CSegmentProcess::kSegmentModified;
}

SegmentRecord recordOf(std::uint32_t start, std::uint32_t end, const std::string& name,
                       std::uint8_t kind) {
    SegmentRecord r;
    r.start = start;
    r.end = end;
    // Block texts are at most 255 bytes; the rest of the field stays zero.
    const std::size_t n = std::min<std::size_t>(name.size(), 255);
    std::memcpy(r.name, name.data(), n);
    r.nameLength = static_cast<std::uint8_t>(n);
    r.kind = kind;
    return r;
}

// Returns the first match in array order; both callers sort first, so that is the one with the
// earliest start. Names are compared byte for byte. Length 0 looks for a record with an empty
// name, and text may then be null.
SegmentRecord* findByName(const std::vector<SegmentRecord*>& array, const char* text,
                          std::int32_t length) {
    const auto n = static_cast<std::uint8_t>(length);
    if (n != 0 && text == nullptr) {
        return nullptr;
    }
    for (SegmentRecord* r : array) {
        if (r->nameLength == n && (n == 0 || std::memcmp(r->name, text, n) == 0)) {
            return r;
        }
    }
    return nullptr;
}

} // namespace

// ---- RecordArray

void CSegmentProcess::RecordArray::Reserve() {
    // Both vectors get their room before Append touches either, so a failed allocation cannot
    // leave them with different lengths.
    reserveOneMore(items_);
    reserveOneMore(view_);
}

// Call Reserve first: without spare room push_back could throw, and an exception leaving a
// noexcept method ends the program. The raw pointer is stored before the move empties record.
void CSegmentProcess::RecordArray::Append(std::unique_ptr<SegmentRecord> record) noexcept {
    view_.push_back(record.get());
    items_.push_back(std::move(record));
}

std::unique_ptr<SegmentRecord>
CSegmentProcess::RecordArray::Take(const SegmentRecord* record) noexcept {
    // Compares addresses only and does not read through record, so a pointer to a freed record is
    // simply not found.
    const auto it = std::find(view_.begin(), view_.end(), record);
    if (it == view_.end()) {
        return nullptr;
    }
    const auto i = it - view_.begin();
    // items_ and view_ run in parallel, so the index found in one is valid in the other. The
    // object itself does not move, which the log entries naming its address depend on.
    std::unique_ptr<SegmentRecord> out = std::move(items_[static_cast<std::size_t>(i)]);
    items_.erase(items_.begin() + i);
    view_.erase(it);
    return out;
}

bool CSegmentProcess::RecordArray::Contains(const SegmentRecord* record) const noexcept {
    return record != nullptr && std::find(view_.begin(), view_.end(), record) != view_.end();
}

void CSegmentProcess::RecordArray::Sort() noexcept {
    // The sort is stable, so records with the same start keep their order. It can also work
    // without extra memory, which lets this method be noexcept.
    std::stable_sort(items_.begin(), items_.end(),
                     [](const auto& a, const auto& b) { return a->start < b->start; });
    for (std::size_t i = 0; i < items_.size(); ++i) {
        view_[i] = items_[i].get();
    }
}

void CSegmentProcess::RecordArray::Clear() noexcept {
    view_.clear();
    items_.clear();
    needsSorting = 0;
}

// ---- construction

CSegmentProcess::CSegmentProcess() = default;

CSegmentProcess::~CSegmentProcess() = default;

// Every code other than the three segment codes gives the markers, so call this only with the code
// of a record change, as Undo does, and not with a time shift code.
CSegmentProcess::RecordArray& CSegmentProcess::ArrayOf(std::uint8_t code) noexcept {
    return isSegmentCode(code) ? segments_ : markers_;
}

void CSegmentProcess::SortIfNeeded(RecordArray& array) noexcept {
    // needsSorting counts changes but serves as a flag: any number of them costs one sort. Sorting
    // moves the owning pointers and not the records, so record pointers that callers hold stay
    // good.
    if (array.needsSorting != 0) {
        array.Sort();
        array.needsSorting = 0;
    }
}

// ---- queries

SegmentRecord* const* CSegmentProcess::GetSegments(std::int32_t* count) {
    SortIfNeeded(segments_);
    if (count != nullptr) {
        *count = static_cast<std::int32_t>(segments_.Size());
    }
    return segments_.Size() != 0 ? segments_.Data() : &kNoRecord;
}

SegmentRecord* const* CSegmentProcess::GetMarkers(std::int32_t* count) {
    SortIfNeeded(markers_);
    if (count != nullptr) {
        *count = static_cast<std::int32_t>(markers_.Size());
    }
    return markers_.Size() != 0 ? markers_.Data() : &kNoRecord;
}

SegmentRecord* CSegmentProcess::FindSegmentWithin(std::uint32_t from, std::uint32_t to) {
    SortIfNeeded(segments_);
    for (SegmentRecord* s : segments_.View()) {
        // In start order no later segment can fit either. The segment must lie wholly inside,
        // limits included: for 100 to 200, a segment 150-200 is found and 150-250 is passed over.
        if (s->start > to) {
            break;
        }
        if (s->start >= from && s->end <= to) {
            return s;
        }
    }
    return nullptr;
}

SegmentRecord* CSegmentProcess::FindSegmentAt(std::uint32_t time) {
    SortIfNeeded(segments_);
    for (SegmentRecord* s : segments_.View()) {
        if (s->start > time) {
            break;
        }
        // The end belongs to the segment, so where 0-100 and 100-200 meet, time 100 gives the
        // first one.
        if (time <= s->end) {
            return s;
        }
    }
    return nullptr;
}

SegmentRecord* CSegmentProcess::FindMarkerIn(std::uint32_t from, std::uint32_t to) {
    SortIfNeeded(markers_);
    for (SegmentRecord* m : markers_.View()) {
        // The first marker at or after from is the only candidate: if it lies beyond to, so do all
        // that follow.
        if (m->start >= from) {
            return m->start <= to ? m : nullptr;
        }
    }
    return nullptr;
}

SegmentRecord* CSegmentProcess::FindSegmentByName(const char* text, std::int32_t length) {
    SortIfNeeded(segments_);
    return findByName(segments_.View(), text, length);
}

SegmentRecord* CSegmentProcess::FindMarkerByName(const char* text, std::int32_t length) {
    SortIfNeeded(markers_);
    return findByName(markers_.View(), text, length);
}

std::int32_t CSegmentProcess::PrevSegmentEdge(std::uint32_t time, std::int32_t wantEnd,
                                              std::int32_t* index) {
    SortIfNeeded(segments_);
    const auto& all = segments_.View();
    std::size_t i = 0;
    // Counts the segments that end before time; the last one counted is the answer. With 0-100 and
    // 200-300, time 250 stops at i = 1 and gives segment 0, while time 400 reaches i = 2 and gives
    // segment 1.
    while (i < all.size() && all[i]->end < time) {
        ++i;
    }
    // i == size: nothing ends at or after time, so the last segment is the previous one.
    if (i == 0) {
        // The result 0 is also a possible start time, so only the index of -1 tells a caller that
        // there is no previous segment.
        if (index != nullptr) {
            *index = -1;
        }
        return 0;
    }
    const SegmentRecord* s = all[i - 1];
    if (index != nullptr) {
        *index = static_cast<std::int32_t>(i - 1);
    }
    return static_cast<std::int32_t>(wantEnd != 0 ? s->end : s->start);
}

std::int32_t CSegmentProcess::NextSegmentEdge(std::uint32_t time, std::int32_t wantEnd,
                                              std::int32_t* index) {
    SortIfNeeded(segments_);
    const auto& all = segments_.View();
    for (std::size_t i = 0; i < all.size(); ++i) {
        // A segment that starts exactly at time counts as the next one. With 0-100 and 200-300,
        // time 100 gives index 1 and the value 200, or 300 when the end is wanted.
        if (all[i]->start >= time) {
            if (index != nullptr) {
                *index = static_cast<std::int32_t>(i);
            }
            return static_cast<std::int32_t>(wantEnd != 0 ? all[i]->end : all[i]->start);
        }
    }
    if (index != nullptr) {
        *index = -1;
    }
    return -1;
}

// ---- changes

SegmentRecord* CSegmentProcess::Add(RecordArray& array, std::uint8_t code,
                                    const SegmentRecord* values, std::uint32_t g) {
    if (values == nullptr) {
        return nullptr;
    }
    std::unique_ptr<SegmentRecord> copy;
    // All memory is obtained before anything changes, so a failure leaves both the array and the
    // log as they were.
    try {
        copy = std::make_unique<SegmentRecord>(*values);
        array.Reserve();
        reserveOneMore(log_);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // A marker gets its kind here whatever the caller filled in, while a segment keeps the kind
    // given in values.
    if (code == kMarkerAdded) {
        copy->kind = kMarker;
    }
    SegmentRecord* raw = copy.get();
    array.Append(std::move(copy));
    ++array.needsSorting;
    LogEntry e;
    e.code = code;
    e.groupStart = g;
    e.record = raw;
    Log(std::move(e));
    return raw;
}

SegmentRecord* CSegmentProcess::AddSegment(const SegmentRecord* values, std::uint32_t g) {
    return Add(segments_, kSegmentAdded, values, g);
}

SegmentRecord* CSegmentProcess::AddMarker(const SegmentRecord* values, std::uint32_t g) {
    return Add(markers_, kMarkerAdded, values, g);
}

std::int32_t CSegmentProcess::Remove(RecordArray& array, std::uint8_t code, SegmentRecord* record,
                                     std::uint32_t g) {
    // Nothing to remove counts as success, but no entry is logged and so no undo group is opened.
    if (record == nullptr) {
        return 1;
    }
    try {
        // Room in the log comes first: once the record has left the array, the log entry is its
        // only owner.
        reserveOneMore(log_);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // A pointer that is not ours (stale, or of the other array) is refused: taking it
    // into the log would later put a foreign or freed object into the list.
    std::unique_ptr<SegmentRecord> owned = array.Take(record);
    if (!owned) {
        return 0;
    }
    LogEntry e;
    e.code = code;
    e.groupStart = g;
    e.record = record;
    // The entry keeps the object itself and not a copy. Undo puts it back at the same address, so
    // older entries that refer to it still hold.
    e.saved = std::move(owned);
    Log(std::move(e));
    return 1;
}

std::int32_t CSegmentProcess::RemoveSegment(SegmentRecord* record, std::uint32_t g) {
    return Remove(segments_, kSegmentRemoved, record, g);
}

std::int32_t CSegmentProcess::RemoveMarker(SegmentRecord* record, std::uint32_t g) {
    return Remove(markers_, kMarkerRemoved, record, g);
}

std::int32_t CSegmentProcess::Modify(RecordArray& array, std::uint8_t code, SegmentRecord* record,
                                     const SegmentRecord* values, std::uint32_t g) {
    if (values == nullptr || !array.Contains(record)) {
        return 0;
    }
    ++array.needsSorting;
    // A segment with no length left is removed instead, for example 100-200 changed to 150-150.
    // The record has not been overwritten yet, so undo brings back the old values. Markers are
    // exempt, as their end is normally 0.
    if (code == kSegmentModified && values->start >= values->end) {
        return Remove(array, kSegmentRemoved, record, g);
    }
    std::unique_ptr<SegmentRecord> before;
    try {
        // A full copy of the old values goes into the log, while the record itself stays in the
        // array and is overwritten in place.
        before = std::make_unique<SegmentRecord>(*record);
        reserveOneMore(log_);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    *record = *values;
    LogEntry e;
    e.code = code;
    e.groupStart = g;
    e.record = record;
    e.saved = std::move(before);
    Log(std::move(e));
    return 1;
}

std::int32_t CSegmentProcess::ModifySegment(SegmentRecord* record, const SegmentRecord* values,
                                            std::uint32_t g) {
    return Modify(segments_, kSegmentModified, record, values, g);
}

std::int32_t CSegmentProcess::ModifyMarker(SegmentRecord* record, const SegmentRecord* values,
                                           std::uint32_t g) {
    return Modify(markers_, kMarkerModified, record, values, g);
}

// Opens the undo group of a time shift with one entry of its own, so the group exists even when no
// record has to move. The caller then logs its record changes with 0. On false nothing was logged.
bool CSegmentProcess::LogTimeShift(std::uint8_t code, std::uint32_t position, std::uint32_t length,
                                   std::uint32_t g, std::vector<SegmentRecord*>* segments,
                                   std::vector<SegmentRecord*>* markers) {
    // The shifts walk copies of the arrays: each change may reorder or remove.
    try {
        *segments = segments_.View();
        *markers = markers_.View();
        reserveOneMore(log_);
    } catch (const std::bad_alloc&) {
        return false;
    }
    LogEntry e;
    e.code = code;
    e.groupStart = g;
    e.position = position;
    e.length = length;
    Log(std::move(e));
    return true;
}

std::int32_t CSegmentProcess::InsertTime(std::uint32_t position, std::uint32_t length,
                                         std::uint32_t g) {
    std::vector<SegmentRecord*> segments;
    std::vector<SegmentRecord*> markers;
    if (!LogTimeShift(kTimeInserted, position, length, g, &segments, &markers)) {
        return 0;
    }

    std::int32_t ok = 1;
    for (SegmentRecord* s : segments) {
        // With 50 inserted at 100, a segment 100-200 moves to 150-250, 50-200 grows to 50-250 and
        // 50-100 stays. That is why the start is compared with >= and the end with >.
        SegmentRecord v = *s;
        if (v.start >= position) {
            v.start += length;
        }
        if (v.end > position) {
            v.end += length;
        }
        // Only records that really change are logged, with 0 so that they join the group opened
        // above. A failure is remembered but does not stop the others from moving.
        if ((v.start != s->start || v.end != s->end) && ModifySegment(s, &v, 0) == 0) {
            ok = 0;
        }
    }
    // A marker exactly at the insertion point stays before the inserted time.
    for (SegmentRecord* m : markers) {
        if (m->start > position && length != 0) {
            SegmentRecord v = *m;
            v.start += length;
            if (ModifyMarker(m, &v, 0) == 0) {
                ok = 0;
            }
        }
    }
    return ok;
}

std::int32_t CSegmentProcess::RemoveTime(std::uint32_t position, std::uint32_t length,
                                         std::uint32_t g) {
    std::vector<SegmentRecord*> segments;
    std::vector<SegmentRecord*> markers;
    if (!LogTimeShift(kTimeRemoved, position, length, g, &segments, &markers)) {
        return 0;
    }

    // 64 bits so that a span reaching past the 32-bit end does not wrap below position.
    const std::uint64_t limit = std::uint64_t{position} + length;
    std::int32_t ok = 1;
    for (SegmentRecord* s : segments) {
        SegmentRecord v = *s;
        // Edges inside the removed span fall back to its beginning, and later ones move left.
        // Removing 50 at 100 turns 120-200 into 100-150, 50-120 into 50-100 and 160-200 into
        // 110-150.
        if (v.start > position && v.start < limit) {
            v.start = position;
        }
        if (v.end > position && v.end < limit) {
            v.end = position;
        }
        if (v.start >= limit) {
            v.start -= length;
        }
        if (v.end >= limit) {
            v.end -= length;
        }
        // A segment wholly inside the span ends up with equal edges, such as 110-140 becoming
        // 100-100, and ModifySegment then removes it within the same group.
        if ((v.start != s->start || v.end != s->end) && ModifySegment(s, &v, 0) == 0) {
            ok = 0;
        }
    }
    for (SegmentRecord* m : markers) {
        if (m->start < position) {
            continue;
        }
        // Markers from position up to, but not including, limit are removed. When 50 is taken out
        // at 100, a marker at 100 goes and one at 150 moves to 100.
        if (m->start < limit) {
            if (RemoveMarker(m, 0) == 0) {
                ok = 0;
            }
        } else if (length != 0) {
            SegmentRecord v = *m;
            v.start -= length;
            if (ModifyMarker(m, &v, 0) == 0) {
                ok = 0;
            }
        }
    }
    return ok;
}

// ---- undo

std::int32_t CSegmentProcess::Undo() {
    if (log_.empty()) {
        return 0;
    }
    // Works from the newest entry back to the one that opened the group, since each entry expects
    // the list as it was just after its change. A time insertion that moved two segments left
    // three entries, and one call takes back all three.
    while (!log_.empty()) {
        LogEntry e = std::move(log_.back());
        log_.pop_back();
        switch (e.code) {
        case kSegmentAdded:
        case kMarkerAdded:
            // Later entries about this record have already been undone, so none is left that
            // refers to the freed object.
            ArrayOf(e.code).Take(e.record); // freed here
            break;
        case kSegmentRemoved:
        case kMarkerRemoved: {
            RecordArray& array = ArrayOf(e.code);
            try {
                array.Reserve();
            } catch (const std::bad_alloc&) {
                log_.push_back(std::move(e)); // the slot just freed; keeps the group intact
                return 0;
            }
            array.Append(std::move(e.saved));
            ++array.needsSorting;
            break;
        }
        case kSegmentModified:
        case kMarkerModified:
            *e.record = *e.saved;
            // The old start may put it elsewhere in the order.
            ++ArrayOf(e.code).needsSorting;
            break;
        default: // 7 and 8 only mark the group; their shifts are entries of their own.
            break;
        }
        if (e.groupStart != 0) {
            break;
        }
    }
    return 1;
}

void CSegmentProcess::ClearUndo() {
    // Removed records go with their entries: once the log forgets them nothing can put
    // them back, and the interface never promised them past the removal.
    log_.clear();
}

void CSegmentProcess::Clear() {
    // Frees every record, in the arrays and in the log, so no record pointer obtained earlier may
    // be used afterwards. The swap also gives up the buffer behind the last SaveBlock result.
    log_.clear();
    segments_.Clear();
    markers_.Clear();
    std::vector<std::uint8_t>().swap(buffer_);
}

// ---- segment block

void CSegmentProcess::LoadBlock(const std::uint8_t* block, std::uint32_t length,
                                std::uint32_t segmentsField, std::uint32_t markersField) {
    // Without a block the current list stays as it is; it is not emptied.
    if (block == nullptr || length == 0) {
        return;
    }
    // Parsed before clearing: the block may be our own SaveBlock buffer, and a failure
    // leaves the list as it was.
    rec::SegmentBlockContent content;
    std::vector<std::unique_ptr<SegmentRecord>> segments;
    std::vector<std::unique_ptr<SegmentRecord>> markers;
    try {
        content = rec::parseSegmentBlock(block, length, segmentsField, markersField);
        for (const auto& s : content.segments) {
            segments.push_back(std::make_unique<SegmentRecord>(
                recordOf(s.startCs * 10, s.endCs * 10, s.name, kSegment)));
        }
        for (const auto& m : content.markers) {
            markers.push_back(
                std::make_unique<SegmentRecord>(recordOf(m.timeCs * 10, 0, m.text, kMarker)));
        }
        Clear();
        // Set after Clear, which resets the marks, so that the next query sorts and the order of
        // the block does not matter. Loaded records are not logged, so Undo cannot take them out.
        ++segments_.needsSorting;
        ++markers_.needsSorting;
        for (auto& s : segments) {
            segments_.Reserve();
            segments_.Append(std::move(s));
        }
        for (auto& m : markers) {
            markers_.Reserve();
            markers_.Append(std::move(m));
        }
    } catch (const std::bad_alloc&) {
        // What was appended stays; the rest is freed with the local vectors.
    }
}

const std::uint8_t* CSegmentProcess::SaveBlock(std::uint32_t* length, std::uint32_t* segmentsField,
                                               std::uint32_t* markersField) {
    SortIfNeeded(segments_);
    SortIfNeeded(markers_);
    try {
        rec::SegmentBlockContent content;
        content.segments.reserve(segments_.Size());
        for (const SegmentRecord* s : segments_.View()) {
            // The division drops the last digit: a start of 1239 is stored as 123 and comes back
            // from LoadBlock as 1230.
            content.segments.push_back(
                {s->start / 10, s->end / 10, std::string(s->name, s->nameLength)});
        }
        content.markers.reserve(markers_.Size());
        for (const SegmentRecord* m : markers_.View()) {
            content.markers.push_back({m->start / 10, std::string(m->name, m->nameLength)});
        }
        // The returned pointer refers to this member, so it holds only until the next SaveBlock,
        // or until Clear or a LoadBlock that replaces the list.
        buffer_ = rec::buildSegmentBlock(content);
    } catch (const std::bad_alloc&) {
        std::vector<std::uint8_t>().swap(buffer_);
    }
    // The segments field is the count plus one, so 3 stands for two segments and 1 for none. After
    // a failure the length is 0 and the fields read 1 and 0, whatever the list holds.
    if (length != nullptr) {
        *length = static_cast<std::uint32_t>(buffer_.size());
    }
    if (segmentsField != nullptr) {
        *segmentsField = buffer_.empty() ? 1 : static_cast<std::uint32_t>(segments_.Size() + 1);
    }
    if (markersField != nullptr) {
        *markersField = buffer_.empty() ? 0 : static_cast<std::uint32_t>(markers_.Size());
    }
    return buffer_.empty() ? nullptr : buffer_.data();
}

std::int32_t CSegmentProcess::InsertBlock(const std::uint8_t* block, std::uint32_t length,
                                          std::uint32_t segmentsField, std::uint32_t markersField,
                                          std::uint32_t position, std::uint32_t insertedLength) {
    rec::SegmentBlockContent content;
    if (block != nullptr && length != 0) {
        // Parsed before the list is touched, so running out of memory here changes nothing and
        // logs nothing.
        try {
            content = rec::parseSegmentBlock(block, length, segmentsField, markersField);
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }
    // The existing list follows the inserted time even when the source has no block, so
    // that it stays in step with the streams and the caller's undo step has its group.
    const std::size_t logged = log_.size();
    // This call opens the undo group and the additions below join it with 0, so a single Undo
    // takes back the whole insertion.
    std::int32_t ok = InsertTime(position, insertedLength, 1);
    // The log size is compared because ok can also be 0 after the group was opened, when just one
    // record failed to move.
    if (log_.size() == logged) {
        return 0; // no group was opened; adding now would join the one before
    }

    bool inside = false;
    for (const SegmentRecord* s : segments_.View()) {
        // Tested after the shift. With 50 inserted at 100, a former 50-200 is now 50-250 and
        // contains the position, a former 100-200 now starts at 150, and 50-100 only touches it.
        // The array may be unsorted here, so all segments are looked at.
        if (s->start <= position && position <= s->end && position != s->end) {
            inside = true;
            break;
        }
    }
    // A segment cut in two by the insertion keeps the inserted time; the source's own
    // segments would overlap it.
    if (!inside) {
        for (const auto& s : content.segments) {
            // Times in the block count from the start of the source: inserted at 5000, a start of
            // 120 becomes 5000 + 1200 = 6200.
            const SegmentRecord r =
                recordOf(position + s.startCs * 10, position + s.endCs * 10, s.name, kSegment);
            if (AddSegment(&r, 0) == nullptr) {
                ok = 0;
            }
        }
    }
    // Markers are added even when a segment spans the insertion, as they take up no time and
    // cannot overlap it.
    for (const auto& m : content.markers) {
        const SegmentRecord r = recordOf(position + m.timeCs * 10, 0, m.text, kMarker);
        if (AddMarker(&r, 0) == nullptr) {
            ok = 0;
        }
    }
    ++segments_.needsSorting;
    ++markers_.needsSorting;
    return ok;
}

} // namespace norvi
