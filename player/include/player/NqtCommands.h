// Command codes of the player's command entry and the messages it sends to its windows.
// The engine's preview bridge, the player host and the player share these numbers.
#pragma once

#include <cstdint>

namespace norvi::nqt {

enum Command : std::uint32_t {
    NQTCMD_ATTACH = 0x3000,
    NQTCMD_SET_STREAMS = 0x3001,
    NQTCMD_SET_VIEW = 0x3002,
    NQTCMD_SET_NOTIFY = 0x3003,
    NQTCMD_DETACH = 0x3004,
    NQTCMD_QUERY_SETTLED = 0x3005,
    NQTCMD_SET_NOTIFY_WINDOW = 0x3006,
    NQTCMD_PLAY = 0x3007,
    NQTCMD_PAUSE = 0x3008,
    NQTCMD_STOP = 0x3009,
    NQTCMD_RESUME = 0x300A,
    NQTCMD_SPARE = 0x300B, // sent by the bridge, ignored by the player
    NQTCMD_STEP = 0x300C,
    NQTCMD_GET_MEDIA = 0x300F,
    NQTCMD_TRIM_THUMBNAILS = 0x3010,
    NQTCMD_CLEAR_THUMBNAILS = 0x3011,
    NQTCMD_INSERT_LEVELS = 0x3012,
    NQTCMD_DELETE_LEVELS = 0x3013,
    NQTCMD_SET_IDLE_SCAN = 0x3014,
    NQTCMD_SWITCH_STREAMS = 0x3015,
    NQTCMD_DUB_START = 0x3016,
    NQTCMD_DUB_PAUSE = 0x3017,
    NQTCMD_DUB_RESUME = 0x3018,
    NQTCMD_DUB_STOP = 0x3019,
};

// Window messages (WM_USER = 0x400 based).
enum Message : std::uint32_t {
    NQTMSG_DUB_DATA = 1128,    // wParam: ms written, lParam: the library's value
    NQTMSG_DUB_STOPPED = 1132, // narration ended with the playback
    NQTMSG_STARTED = 4025,     // sent, waits
    NQTMSG_PAUSED = 4026,      // posted
    NQTMSG_STOPPED = 4027,     // sent, waits; wParam stop position, lParam keep screen
    NQTMSG_POSITION = 4029,    // posted; wParam position in ms
};

constexpr std::uint32_t PLAYER_TIMER_ID = 1001;

} // namespace norvi::nqt
