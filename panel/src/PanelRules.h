// The control panel's decisions that need no window: which item a request plays, how the
// player host is told to play it, which host programs hand requests on, where the player
// frame goes, and how texts are taken over.
#pragma once

#include "panel/PanelApi.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace norvi::panel {

// The item a play request plays: the requested one when it has more than 2 characters,
// else the empty text.
std::u16string itemToPlay(std::u16string_view requested);

// How the player host is told to play an item: ApNorviPlayback (host, flag, item), then
// ApNQTAutoPlay (host, 1) when autoPlay. An item of at most 4 characters gets flag 0 and
// no auto-play; an item that begins with "http" in any letter case flag 1 (the host
// fetches it) and no auto-play; any other item (a path) flag 0 and auto-play.
struct PlaybackPlan {
    std::int32_t flag = 0;
    bool autoPlay = false;
};
PlaybackPlan planPlayback(std::u16string_view item);

// A host program whose file name contains "NORVISTART" in any letter case hands play
// requests to the author program instead of opening the player frame.
inline constexpr char16_t kHandOnHostName[] = u"NORVISTART";
bool handsRequestsOn(std::u16string_view programPath);

// The player frame's normal rectangle: 0.8 of the screen's width and height (truncated),
// centred.
struct FrameRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
FrameRect playerFrameRect(int screenWidth, int screenHeight);

// Takes text over into field, cut to maxChars characters (never inside a surrogate pair).
// 0 when taken whole, kParamCut when cut, kParamMissing (field emptied) for null.
std::int32_t takeText(std::u16string& field, const char16_t* text, std::size_t maxChars);

} // namespace norvi::panel
