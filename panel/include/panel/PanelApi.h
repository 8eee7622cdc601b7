// Exports of the control panel library norvipanel, as a scripting host looks them up by
// name, and the table of stream functions the panel hands to the player host.
//
// A scripting host passes window handles and the container value as signed decimal text
// (UTF-16). Every handle or value given to the library, as text or directly, is looked up
// among the windows, containers and components that exist; anything else is refused and
// the call does nothing.
//
// The library needs a Qt application on the calling thread, and the thread's platform
// message queue pumped (qt::installMessagePump() in a Qt program): the panel's timer, its
// messages and the player's picture arrive through it.
#pragma once

#include "platform/Window.h"

#include <cstddef>
#include <cstdint>

namespace norvi::panel {

// InitControl(window text): the container value, also when loading failed; null only
// when no container could be made.
using InitControlFn = void* (*)(const char16_t* windowText);
using ExitControlFn = void (*)(const char16_t* containerText);
// The component of a parent window, or null when parent is not a window or no window
// system runs.
using ATNewInstanceFn = std::uintptr_t (*)(os::WindowHandle parent);
// Destroys a component (0 is allowed), then removes the window-class hooks. Returns the
// number of recorded classes the removal unregistered.
using ATDeleteInstanceFn = std::int32_t (*)(std::uintptr_t component);
using Norvi_SetControlTypeFn = void (*)(const char16_t* containerText, const char16_t* type,
                                        const char16_t* item);
using Norvi_SetControlType2Fn = void (*)(std::uintptr_t component, const char16_t* type,
                                         const char16_t* item);
// 0 when both texts were taken whole; the result of the second text otherwise (see
// kParamCut, kParamMissing); 0 as well when the container has no component.
using Norvi_SetControlParamsFn = std::int32_t (*)(const char16_t* containerText,
                                                  const char16_t* first, const char16_t* second,
                                                  std::uintptr_t, std::uintptr_t);
using Norvi_SetControlParams2Fn = void (*)(std::uintptr_t component, const char16_t* first,
                                           const char16_t* second, std::uintptr_t, std::uintptr_t);

// Results of a parameter copy: the text was longer than kMaxParamChars and was cut, or it
// was null and the parameter is empty.
inline constexpr std::int32_t kParamCut = 80;
inline constexpr std::int32_t kParamMissing = 22;
inline constexpr std::size_t kMaxParamChars = 519;
inline constexpr std::size_t kMaxItemChars = 2599;

// Request types of Norvi_SetControlType: play the item, anything else starts the author
// program.
inline constexpr int kTypePlay = 1;

// WM_SIZE with SIZE_RESTORED, posted to the host's window once the component is loaded.
inline constexpr std::uint32_t kWmSize = 0x0005;
inline constexpr std::uintptr_t kSizeRestored = 0;

// The registered messages of the panel and its hosts.
inline constexpr char kNotifyHostMessage[] = "WM_AT_NOTIFY_MSG";
inline constexpr char kIdentifyMessage[] = "WM_AT_INDENTIFY_MSG";
inline constexpr char kIeNotifyMessage[] = "WM_IENOTIFY_NOTIFY";
// A stream host's window property: the address of the stream library's path (8-bit text).
inline constexpr char kStreamPathProperty[] = "VsnRunningPath";
// The author program's window class.
inline constexpr char kAuthorWindowClass[] = "NorviOnDemandAuthorClass";
// The player host command that carries the two parameter texts.
inline constexpr std::uint32_t kParamsCommand = 276;

// The stream functions handed to the player host: entry 0 empty, entries 1 to 5 the stream
// library's VsnRegisterStreamSap, VsnUnregisterStreamSap, VsnGetStream, VsnPostStream,
// VsnAbortStream, the rest empty.
struct StreamFunctionTable {
    void* entries[21];
};
static_assert(sizeof(StreamFunctionTable) == 21 * sizeof(void*));
inline constexpr const char* kStreamFunctionNames[5] = {"VsnRegisterStreamSap",
                                                        "VsnUnregisterStreamSap", "VsnGetStream",
                                                        "VsnPostStream", "VsnAbortStream"};

} // namespace norvi::panel
