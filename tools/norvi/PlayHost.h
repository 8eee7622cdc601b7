// The player host loaded as the editor's engine loads it: by full path from the program's
// folder, with one instance that takes numbered player commands.
#pragma once

#include "host/HostApi.h"
#include "platform/Module.h"
#include "platform/Window.h"
#include "player/INrvRPMedia.h"

#include <cstdint>
#include <string>

namespace norvi::tool {

class PlayHost {
public:
    PlayHost() = default;
    ~PlayHost();
    PlayHost(const PlayHost&) = delete;
    PlayHost& operator=(const PlayHost&) = delete;

    // Loads the host from the program's folder and makes an instance for window, then
    // announces the caller as the engine does. Empty string, or why the host is unusable.
    std::string open(os::WindowHandle window);
    // One player command; its result.
    std::uintptr_t send(std::uint32_t command, std::uintptr_t a1 = 0, std::uintptr_t a2 = 0,
                        std::uintptr_t a3 = 0, std::uintptr_t a4 = 0);
    nqt::INrvRPMedia* media();
    // Ends the instance (the player and its threads) now.
    void close();

private:
    os::Module module_;
    host::Instance instance_ = 0;
    host::ATDeleteInstanceFn delete_ = nullptr;
    host::ApNQTCallNorviPlayerFn call_ = nullptr;
};

} // namespace norvi::tool
