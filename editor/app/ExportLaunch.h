// Runs one export through the export plug-in "norviexport": loads it, hands it the
// recording, the output file and the main window, lets it prepare (its settings dialog)
// and run (its progress window), and unloads it again.
//
// Contract: the plug-in is loaded for this one call and always unloaded before it
// returns; no instance outlives it. The main window is disabled only while the plug-in
// runs, so that the dialogs the plug-in shows while preparing stay usable. Runs on the
// user-interface thread and blocks while the plug-in runs (the plug-in keeps the user
// interface alive meanwhile).
#pragma once

#include "export/ExportPlugin.h"
#include "platform/Window.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace norvi::editor {

// Messages of the launch (caption text 15180, OK only).
inline constexpr std::uint32_t kTextExportCaption = 15180;
inline constexpr std::uint32_t kTextExportFailed = 15211;
inline constexpr std::uint32_t kTextExportNoInput = 15212;
inline constexpr std::uint32_t kTextExportNotStarted = 15213;
// A path longer than the plug-in keeps, with the limit and the path.
inline constexpr std::uint32_t kTextExportPathTooLong = 15237;

// Longest paths the plug-in takes whole, in UTF-16 characters.
inline constexpr std::size_t kMaxExportInput = 255;
inline constexpr std::size_t kMaxExportOutput = 259;

class IExportLaunchHost {
public:
    virtual ~IExportLaunchHost() = default;
    // Shows text textId; the arguments replace its "%d" and "%s" in order.
    virtual void ExportMessage(std::uint32_t textId, std::u16string_view argument = {},
                               std::size_t number = 0) = 0;
    virtual void EnableMainWindow(bool enable) = 0;
};

// 0: exported, or the recording does not exist (after its message); 1: nothing exported
// (a path missing or too long, the user declined, the plug-in could not be loaded or
// prepared); any other value: the plug-in's failed run, after the failure message.
std::int32_t LaunchExport(std::u16string_view pluginPath, const std::u16string& input,
                          const std::u16string& output, os::WindowHandle mainWindow,
                          IExportLaunchHost& host);

} // namespace norvi::editor
