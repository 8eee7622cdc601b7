// The editing engine library, loaded from the program's folder as the editor loads it, and
// the steps that every command working through it shares.
#pragma once

#include "engine/IEditor.h"
#include "platform/Module.h"

#include <cstdint>
#include <string>

namespace norvi::tool {

class EngineLibrary {
public:
    EngineLibrary() = default;
    EngineLibrary(const EngineLibrary&) = delete;
    EngineLibrary& operator=(const EngineLibrary&) = delete;
    // Destroys the engine (and with it its preview player and temporary files) before the
    // library is unloaded.
    ~EngineLibrary();

    // Loads the library beside the running program and creates the engine. Empty string
    // on success, else why not.
    std::string load();
    IEditor* editor() const { return editor_; }

    // OpenRecording; empty string or why the file cannot be edited.
    std::string openRecording(const std::u16string& path);
    // SaveRecording under a new name; empty string or why it failed.
    std::string saveRecording(const std::u16string& path);

    // The engine's last error (GetEditError) in words; empty for 0.
    static std::string errorText(std::int32_t code);

    // A command-line path as the engine takes it: UTF-16 of at most 259 characters. Empty
    // string on success, else why not; a longer path is refused, never cut.
    static std::string enginePath(const std::string& file, std::u16string* path);

    // Checks that IN and OUT are paths the engine takes, that IN can be read and that OUT
    // is another file in a folder that can be written, before any work starts, and gives
    // both as the engine takes them. Empty string, else the reason, with *culprit set to
    // the file it concerns.
    static std::string checkInOut(const std::string& in, const std::string& out,
                                  std::string* culprit, std::u16string* inPath,
                                  std::u16string* outPath);

private:
    os::Module module_;
    ATDeleteInstanceFn deleteInstance_ = nullptr;
    IEditor* editor_ = nullptr;
};

} // namespace norvi::tool
