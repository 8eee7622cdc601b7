// The open recording's segments and markers: queries, changes with their own undo log,
// and conversion to and from the segment block of recording files.
#pragma once

#include "engine/ISegmentInfo.h"
#include "engine/SegmentRecord.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace norvi {

// Ownership: every live record belongs to its array; a removed record moves into the undo
// entry that logged its removal, so that undo puts the same object back. ClearUndo and
// Clear free what only the log still holds. Pointers handed out stay valid until the next
// change, as the interface promises.
class CSegmentProcess : public ISegmentInfo {
public:
    CSegmentProcess();
    CSegmentProcess(const CSegmentProcess&) = delete;
    CSegmentProcess& operator=(const CSegmentProcess&) = delete;

    // ISegmentInfo. Every read sorts a changed array first (stably, by start).
    SegmentRecord* const* GetSegments(std::int32_t* count) override;
    SegmentRecord* const* GetMarkers(std::int32_t* count) override;
    SegmentRecord* FindSegmentWithin(std::uint32_t from, std::uint32_t to) override;
    SegmentRecord* FindSegmentAt(std::uint32_t time) override;
    SegmentRecord* FindMarkerIn(std::uint32_t from, std::uint32_t to) override;
    SegmentRecord* FindSegmentByName(const char* text, std::int32_t length) override;
    SegmentRecord* FindMarkerByName(const char* text, std::int32_t length) override;
    std::int32_t PrevSegmentEdge(std::uint32_t time, std::int32_t wantEnd,
                                 std::int32_t* index) override;
    std::int32_t NextSegmentEdge(std::uint32_t time, std::int32_t wantEnd,
                                 std::int32_t* index) override;

    // Deleting destructor after the nine slots.
    virtual ~CSegmentProcess();

    // Changes. A non-zero g marks the first log entry of one undoable operation.

    // Adds a copy of values; returns the list's own record, or null for a null pointer or
    // when memory runs out. AddMarker sets the copy's kind to marker.
    SegmentRecord* AddSegment(const SegmentRecord* values, std::uint32_t g);
    SegmentRecord* AddMarker(const SegmentRecord* values, std::uint32_t g);
    // 1 when removed or for a null pointer (nothing done, nothing logged); 0 for a record
    // that is not in the list.
    std::int32_t RemoveSegment(SegmentRecord* record, std::uint32_t g);
    std::int32_t RemoveMarker(SegmentRecord* record, std::uint32_t g);
    // 1 when changed (a segment whose new start is not before its new end is removed); 0
    // for a null pointer, a record not in the list, or when memory runs out.
    std::int32_t ModifySegment(SegmentRecord* record, const SegmentRecord* values, std::uint32_t g);
    std::int32_t ModifyMarker(SegmentRecord* record, const SegmentRecord* values, std::uint32_t g);
    // Follow the streams: time inserted at or removed from position. 0 when memory ran out
    // part way; what was changed until then is logged and undoable.
    std::int32_t InsertTime(std::uint32_t position, std::uint32_t length, std::uint32_t g);
    std::int32_t RemoveTime(std::uint32_t position, std::uint32_t length, std::uint32_t g);

    // Rolls back the last group; 0 when the log is empty.
    std::int32_t Undo();
    void ClearUndo();
    bool IsLogEmpty() const { return log_.empty(); }
    void Clear();

    // Segment block conversions. segmentsField is header offset 24 (segments + 1),
    // markersField header offset 22; block times are centiseconds.
    void LoadBlock(const std::uint8_t* block, std::uint32_t length, std::uint32_t segmentsField,
                   std::uint32_t markersField);
    // The block for the current lists, at least 1024 bytes; the buffer stays this object's
    // and is valid until the next SaveBlock or Clear. Null only when memory runs out.
    const std::uint8_t* SaveBlock(std::uint32_t* length, std::uint32_t* segmentsField,
                                  std::uint32_t* markersField);
    // Segments and markers of a recording inserted at position, insertedLength long, as
    // one new undo group.
    std::int32_t InsertBlock(const std::uint8_t* block, std::uint32_t length,
                             std::uint32_t segmentsField, std::uint32_t markersField,
                             std::uint32_t position, std::uint32_t insertedLength);

    enum LogCode : std::uint8_t {
        kSegmentAdded = 1,
        kMarkerAdded = 2,
        kSegmentRemoved = 3,
        kMarkerRemoved = 4,
        kSegmentModified = 5,
        kMarkerModified = 6,
        kTimeInserted = 7,
        kTimeRemoved = 8,
    };

private:
    // One array of heap records in array order, and the same pointers as the contiguous
    // sequence the interface hands out.
    class RecordArray {
    public:
        // Makes room for one more so that the following Append cannot fail.
        void Reserve();
        void Append(std::unique_ptr<SegmentRecord> record) noexcept;
        std::unique_ptr<SegmentRecord> Take(const SegmentRecord* record) noexcept;
        bool Contains(const SegmentRecord* record) const noexcept;
        void Sort() noexcept;
        void Clear() noexcept;
        std::size_t Size() const noexcept { return view_.size(); }
        SegmentRecord* At(std::size_t i) const noexcept { return view_[i]; }
        SegmentRecord* const* Data() const noexcept { return view_.data(); }
        const std::vector<SegmentRecord*>& View() const noexcept { return view_; }

        std::uint32_t needsSorting = 0;

    private:
        std::vector<std::unique_ptr<SegmentRecord>> items_;
        std::vector<SegmentRecord*> view_;
    };

    struct LogEntry {
        std::uint8_t code = 0;
        std::uint32_t groupStart = 0;
        // Codes 3/4: the removed record itself; codes 5/6: its values before the change.
        std::unique_ptr<SegmentRecord> saved;
        // Codes 1-6: the record the entry is about.
        SegmentRecord* record = nullptr;
        // Codes 7/8.
        std::uint32_t position = 0;
        std::uint32_t length = 0;
    };

    SegmentRecord* Add(RecordArray& array, std::uint8_t code, const SegmentRecord* values,
                       std::uint32_t g);
    std::int32_t Remove(RecordArray& array, std::uint8_t code, SegmentRecord* record,
                        std::uint32_t g);
    std::int32_t Modify(RecordArray& array, std::uint8_t code, SegmentRecord* record,
                        const SegmentRecord* values, std::uint32_t g);
    void Log(LogEntry entry) noexcept { log_.push_back(std::move(entry)); }
    // Logs the start of a time shift and hands out the arrays to walk; false when memory
    // runs out (nothing logged).
    bool LogTimeShift(std::uint8_t code, std::uint32_t position, std::uint32_t length,
                      std::uint32_t g, std::vector<SegmentRecord*>* segments,
                      std::vector<SegmentRecord*>* markers);
    RecordArray& ArrayOf(std::uint8_t code) noexcept;
    void SortIfNeeded(RecordArray& array) noexcept;

    RecordArray segments_;
    RecordArray markers_;
    std::vector<LogEntry> log_;
    std::vector<std::uint8_t> buffer_; // the last SaveBlock
};

} // namespace norvi
