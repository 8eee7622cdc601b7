// The export plug-in "norviexport": seven flat exports around one instance, bound by the
// editor for one export at a time.
//
// Calling order: ATNewInstance(0) (null: out of memory); ATSetInPutFile, ATSetOutPutFile,
// ATSetParent, each once; ATPrepare(handle, 0). On 0 the host disables its window, calls
// AtRun (returns when the conversion ended or was cancelled; non-zero is a failed export)
// and ATDeleteInstance. On 2 (the user did not confirm) ATDeleteInstance without a
// message; on any other code the host reports a failure, then ATDeleteInstance. Every
// export takes a null handle and then returns 0 (ATDeleteInstance does nothing).
//
// The parent window is a platform window handle. The plug-in's dialogs are Qt widgets
// owned by the Qt top-level widget whose property kWindowHandleProperty holds that handle
// (as a qulonglong), or by the application's active window when none does.
#pragma once

#include <cstdint>

namespace norvi::exporter {

using ExportHandle = void*;

inline constexpr char kWindowHandleProperty[] = "norviWindow";

// Results of ATPrepare.
enum PrepareResult : std::int32_t {
    kPrepared = 0,
    kNotConfirmed = 2,      // settings dialog closed without OK, or it could not be shown
    kNoHostWindow = 11,     // the hidden host window cannot be created
    kNoMediaLibrary = 12,   // norvimedia cannot be loaded, or lacks its two exports
    kNoMediaInstance = 13,  // norvimedia gave no instance
    kNoConverter = 14,      // the instance gave no converter
    kConverterRefused = 15, // the converter refused initialisation
    kNoProfile = 16,        // the profile object cannot be created
    kFilesRefused = 17,     // the converter refused the input and output files
};

// AtRun when preparation never obtained a converter.
inline constexpr std::int32_t kRunWithoutConverter = -1;

using ATNewInstanceFn = ExportHandle (*)(std::int32_t unused);
using ATDeleteInstanceFn = void (*)(ExportHandle handle);
using ATSetInPutFileFn = std::int32_t (*)(ExportHandle handle, const char16_t* path);
using ATSetOutPutFileFn = std::int32_t (*)(ExportHandle handle, const char16_t* path);
using ATSetParentFn = std::int32_t (*)(ExportHandle handle, std::uintptr_t window);
using ATPrepareFn = std::int32_t (*)(ExportHandle handle, std::int32_t value);
using AtRunFn = std::int32_t (*)(ExportHandle handle);

} // namespace norvi::exporter
