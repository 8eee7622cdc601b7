// The editing engine library, bound on the first open and kept until exit.
#pragma once

#include "engine/IEditor.h"
#include "platform/Module.h"

#include <cstdint>
#include <string>

namespace norvi::editor {

class CEngineBinding {
public:
    // The windows handed to the preview player once the engine exists.
    struct Windows {
        std::uintptr_t view = 0;
        std::uintptr_t viewContext = 0;
        std::uintptr_t owner = 0;
        std::uintptr_t notify = 0;
    };

    explicit CEngineBinding(std::u16string folder);
    ~CEngineBinding();
    CEngineBinding(const CEngineBinding&) = delete;
    CEngineBinding& operator=(const CEngineBinding&) = delete;

    // Loads the library from the folder and creates the engine once; true when an
    // engine object exists afterwards.
    bool Bind(const Windows& windows);
    // Destroys the engine and frees the library; nothing when already released.
    void Release();

    IEditor* Editor() const { return editor_; }
    IPlayer* Player() const { return player_; }

private:
    std::u16string folder_;
    os::Module module_;
    IEditor* editor_ = nullptr;
    IPlayer* player_ = nullptr;
    ATDeleteInstanceFn deleter_ = nullptr;
};

} // namespace norvi::editor
