// Exports of the stream library norvistream, which a stream host (a program that embeds
// the control panel) names in its window property "VsnRunningPath". The panel hands the
// five functions to the player host in a table of 21 slots.
//
// A stream access point ("sap") is a named, in-process queue of byte blocks: one side posts
// blocks, the other gets them in order. Aborting a stream drops what waits and makes every
// later get and post on it fail until it is unregistered. All functions are safe to call
// from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Registers a stream under name (not empty, at most kMaxStreamName bytes, unique among
// the registered ones). Returns its number (> 0), or 0 when refused.
std::int32_t VsnRegisterStreamSap(const char* name);
// 1 when the stream existed and is gone with what waited in it, else 0.
std::int32_t VsnUnregisterStreamSap(std::int32_t sap);
// Takes the oldest waiting block: copies at most capacity bytes of it into buffer and
// stores in *length the block's whole length. Returns 1 with a block (a block longer than
// capacity is cut and the rest dropped), 0 when none waits, -1 for an unknown or aborted
// stream or a null length.
std::int32_t VsnGetStream(std::int32_t sap, void* buffer, std::uint32_t capacity,
                          std::uint32_t* length);
// Queues a copy of length bytes (at most kMaxStreamBlock; at most kMaxStreamBlocks may
// wait). 1 when queued, 0 when refused.
std::int32_t VsnPostStream(std::int32_t sap, const void* data, std::uint32_t length);
// Drops what waits and marks the stream aborted. 1 when the stream exists, else 0.
std::int32_t VsnAbortStream(std::int32_t sap);
}

namespace norvi::stream {

inline constexpr std::size_t kMaxStreamName = 255;
inline constexpr std::uint32_t kMaxStreamBlock = 1u << 20;
inline constexpr std::size_t kMaxStreamBlocks = 1024;

using VsnRegisterStreamSapFn = decltype(&VsnRegisterStreamSap);
using VsnUnregisterStreamSapFn = decltype(&VsnUnregisterStreamSap);
using VsnGetStreamFn = decltype(&VsnGetStream);
using VsnPostStreamFn = decltype(&VsnPostStream);
using VsnAbortStreamFn = decltype(&VsnAbortStream);

} // namespace norvi::stream
