/*
 * Loads the player host library, creates one player instance in it and passes commands to that
 * instance. open must succeed before send or media has any effect; until then send returns 0 and
 * media returns null. The function pointers point into the loaded module, so they and the instance
 * are given up together in close, which open and the destructor also call.
 */
#include "PlayHost.h"

#include "platform/Path.h"
#include "player/NqtCommands.h"

namespace norvi::tool {

PlayHost::~PlayHost() {
    close();
}

std::string PlayHost::open(os::WindowHandle window) {
    close();
    const std::u16string path = os::programFolder() + u"/" + os::libraryFileName(u"norvihost");
    module_ = os::Module::load(path);
    if (!module_) {
        return "cannot load the player host " + os::toNative(path) + ": " + os::lastModuleError();
    }
    const auto create = module_.function<host::ATNewInstanceFn>("ATNewInstance");
    delete_ = module_.function<host::ATDeleteInstanceFn>("ATDeleteInstance");
    call_ = module_.function<host::ApNQTCallNorviPlayerFn>("ApNQTCallNorviPlayer");
    // All three functions are required, so a library lacking one is refused before an instance
    // exists.
    if (create == nullptr || delete_ == nullptr || call_ == nullptr) {
        module_.reset();
        return os::toNative(path) + " is not the player host";
    }
    instance_ = create(window);
    if (instance_ == 0) {
        module_.reset();
        return "the player host could not start its player (is norviplay.so beside it?)";
    }
    // Optional: a host without this function is used all the same.
    if (const auto announce = module_.function<host::ApNorviPlaybackFn>("ApNorviPlayback")) {
        announce(instance_, host::kEngineCaller, nullptr);
    }
    return {};
}

std::uintptr_t PlayHost::send(std::uint32_t command, std::uintptr_t a1, std::uintptr_t a2,
                              std::uintptr_t a3, std::uintptr_t a4) {
    std::uintptr_t result = 0;
    if (call_ != nullptr && instance_ != 0) {
        call_(instance_, command, a1, a2, a3, a4, &result);
    }
    return result;
}

nqt::INrvRPMedia* PlayHost::media() {
    return reinterpret_cast<nqt::INrvRPMedia*>(send(nqt::NQTCMD_GET_MEDIA));
}

void PlayHost::close() {
    // The instance goes first, while the code that deletes it is still loaded. Everything is then
    // cleared, so a second call does nothing.
    if (instance_ != 0 && delete_ != nullptr) {
        delete_(instance_);
    }
    instance_ = 0;
    delete_ = nullptr;
    call_ = nullptr;
    module_.reset();
}

} // namespace norvi::tool
