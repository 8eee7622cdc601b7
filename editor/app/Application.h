// The editor's process from entry to exit.
#pragma once

namespace norvi::editor {

// Loads the resource library, runs the main window and returns the loop's exit code, or
// 0 when the main window could not be created.
int RunApplication(int argc, char** argv);

} // namespace norvi::editor
