// Exports of the player host library norvihost, as its callers look them up by name.
// Instances are plain values handed back by the factory; every later call passes one.
#pragma once

#include "platform/Window.h"

#include <cstdint>

namespace norvi::host {

using Instance = std::uintptr_t; // 0 is none

// window: the caller's window (the owner or view window); it becomes the view of an
// item played with ApNQTAutoPlay.
using ATNewInstanceFn = Instance (*)(os::WindowHandle window);
using PDNewInstanceFn = Instance (*)(os::WindowHandle window, std::uintptr_t reserved);
using ATDeleteInstanceFn = void (*)(Instance instance);
// Forwards to the player's command entry; *result receives its answer. 1 when forwarded,
// 0 for an unknown instance (then *result is not touched).
using ApNQTCallNorviPlayerFn = std::int32_t (*)(Instance instance, std::uint32_t command,
                                                std::uintptr_t a1, std::uintptr_t a2,
                                                std::uintptr_t a3, std::uintptr_t a4,
                                                std::uintptr_t* result);
// flag 16 with no item: the editor's engine announces itself. flag 0: item is the path of
// a recording for ApNQTAutoPlay; flag 1: item is a URL. 1 when taken, else 0.
using ApNorviPlaybackFn = std::int32_t (*)(Instance instance, std::int32_t flag,
                                           const char16_t* item);
// Opens the item handed over by ApNorviPlayback and, when play is non-zero, plays it.
using ApNQTAutoPlayFn = std::int32_t (*)(Instance instance, std::int32_t play);
// The stream host of an embedding control panel: its window and its table of stream
// functions are kept (never called) until ApVsnExitInstance forgets them. The caller's
// window buffer stays the caller's: it is neither read nor written. 1 when something was
// kept or forgotten, else 0.
using ApVsnInitInstanceFn = std::int32_t (*)(Instance instance, os::WindowHandle window,
                                             const void* streamTable);
using ApVsnExitInstanceFn = std::int32_t (*)(Instance instance, const void* windowBuffer);

// Flags of ApNorviPlayback.
enum PlaybackFlag : std::int32_t { kItemPath = 0, kItemUrl = 1, kEngineCaller = 16 };

} // namespace norvi::host
