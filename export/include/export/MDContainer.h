// The converter library "norvimedia" bound for one export: the library, its media control
// and the converter the control hands out.
//
// Contract: Load() binds the library by full path and asks it for a control; Converter()
// then asks the control for the converter (object kind 4). Release() frees the control with
// the library's MDDeleteInstance and unloads the library; the destructor does the same.
// Single-threaded.
#pragma once

#include "export/MediaConverter.h"
#include "platform/Module.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace norvi::exporter {

class CMDContainer {
public:
    enum class LoadResult {
        Loaded,
        NoLibrary,  // the library cannot be loaded, or lacks one of its two exports
        NoInstance, // MDNewInstance gave no control
    };

    CMDContainer() = default;
    ~CMDContainer() { Release(); }
    CMDContainer(const CMDContainer&) = delete;
    CMDContainer& operator=(const CMDContainer&) = delete;

    LoadResult Load(std::u16string_view libraryPath, void* hostWindow);
    // The control's converter, or null.
    IMDConverter* Converter() const;
    IMDControl* Control() const { return control_; }
    void Release();
    // Why the last Load failed, in a few words.
    const std::string& problem() const { return problem_; }

private:
    os::Module library_;
    MDNewInstanceFn newInstance_ = nullptr;
    MDDeleteInstanceFn deleteInstance_ = nullptr;
    IMDControl* control_ = nullptr;
    std::string problem_;
};

} // namespace norvi::exporter
