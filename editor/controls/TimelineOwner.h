// What the timeline reads from the window that owns it: the engine's segment list and
// preview player, the edits it makes to segments and markers, and the owner's channel
// and playback state.
#pragma once

#include "engine/IPlayer.h"
#include "engine/ISegmentInfo.h"
#include "engine/SegmentRecord.h"

#include <cstdint>

namespace norvi::editor {

class ITimelineOwner {
public:
    // Null while no recording is open or the engine is missing.
    virtual ISegmentInfo* SegmentInfo() = 0;
    virtual IPlayer* Player() = 0;
    // The engine's ModifySegment and ModifyMarker.
    virtual std::int32_t ModifySegment(SegmentRecord* segment, const SegmentRecord* values,
                                       std::int32_t undoable) = 0;
    virtual std::int32_t ModifyMarker(SegmentRecord* marker, const SegmentRecord* values,
                                      std::int32_t undoable) = 0;

    virtual bool VideoOn() const = 0;
    virtual bool AudioOn() const = 0;
    virtual bool Playing() const = 0;
    virtual bool Paused() const = 0;
    // The copy slot can be pasted and a recording is open.
    virtual bool CanPaste() const = 0;

protected:
    ~ITimelineOwner() = default;
};

} // namespace norvi::editor
