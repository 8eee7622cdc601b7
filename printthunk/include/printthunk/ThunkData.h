// The connection records of the print-capture thunk and the call that crosses it.
//
// norviprint32.so exports thk_ThunkData32; its companion norviprint16.so, found in the same
// folder, exports thk_ThunkData16. When norviprint32.so is loaded it connects: the companion's
// record must carry the same signature and checksum and exactly one dispatch entry, whose
// address then goes into the entry area of thk_ThunkData32. Each export of norviprint32.so
// hands its function index to that entry. Nothing is ever executed from a record: the entry
// area holds an address, not code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace norvi::thunk {

// The one entry of the companion: the function index in, the companion's 32-bit answer out.
using ThunkDispatchFn = std::uint32_t (*)(std::uint32_t index);

// Shared by both halves; a companion built with another value is refused.
inline constexpr std::uint32_t kThunkChecksum = 0x4E503136;

// Function indices carried across.
enum ThunkIndex : std::uint32_t { kEndMenu32 = 0, kStopPrintCap = 1, kStartPrintCap = 2 };

inline constexpr std::size_t kEntryAreaSize = 16;
inline constexpr std::uint8_t kUnconnectedFill = 0xCC;

// thk_ThunkData32. Until connected: slot 0, connection fields 0, entry area all 0xCC.
struct ThunkData32 {
    char signature[4];      // "LS01"
    std::uint32_t checksum; // must equal the companion's
    std::uint32_t slot;     // 1 once connected, 0 before and after
    char signature2[4];     // "LB01"
    std::uint32_t reason;   // connection fields: what connected (1 = the library's load),
    std::uint32_t entries;  //   the number of dispatch entries taken (1),
    const void* peerRecord; //   the companion's thk_ThunkData16
    std::uint8_t entry[kEntryAreaSize]; // the dispatch entry's address in its first bytes
};
static_assert(offsetof(ThunkData32, signature) == 0);
static_assert(offsetof(ThunkData32, checksum) == 4);
static_assert(offsetof(ThunkData32, slot) == 8);
static_assert(offsetof(ThunkData32, signature2) == 12);
static_assert(offsetof(ThunkData32, reason) == 16);
static_assert(offsetof(ThunkData32, entries) == 20);
static_assert(offsetof(ThunkData32, peerRecord) == 24);
static_assert(offsetof(ThunkData32, entry) == 32);
static_assert(sizeof(ThunkData32) == 48);
static_assert(sizeof(ThunkDispatchFn) <= kEntryAreaSize);

// thk_ThunkData16, the companion's half.
struct ThunkData16 {
    char signature[4];        // "LS01"
    std::uint32_t checksum;   // must equal the 32-bit half's
    std::uint32_t entries;    // 1
    std::uint32_t reserved;   // 0
    ThunkDispatchFn dispatch; // the one dispatch entry
};
static_assert(offsetof(ThunkData16, checksum) == 4);
static_assert(offsetof(ThunkData16, entries) == 8);
static_assert(offsetof(ThunkData16, dispatch) == 16);
static_assert(sizeof(ThunkData16) == 24);

// What a caller of a library that failed to load sees (ERROR_DLL_INIT_FAILED): the exports
// of an unconnected thunk return 0 and leave this as the thread's last error.
inline constexpr std::int32_t kErrorDllInitFailed = 1114;

} // namespace norvi::thunk
