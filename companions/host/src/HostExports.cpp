// The library's exports. Instance values are numbers from a counter, looked up among the
// live instances: a stale or foreign value finds nothing and the call does nothing.
#include "HostInstance.h"
#include "UrlFetch.h"
#include "host/HostApi.h"
#include "platform/ExportGuard.h"
#include "platform/Module.h"

#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace norvi::host {
namespace {

// Owns the live instances and gives out their numbers. mutex_ guards the map and the counter only;
// calls into an instance run without it, so a long call on one does not hold up lookups of others.
class Registry {
public:
    Instance add(std::shared_ptr<HostInstance> instance) {
        std::lock_guard lock(mutex_);
        const Instance value = next_++;
        live_.emplace(value, std::move(instance));
        return value;
    }
    // Returns a shared owner rather than a bare pointer, so an instance removed by another thread
    // lives on until the caller lets go. Null when the value names none.
    std::shared_ptr<HostInstance> find(Instance value) {
        std::lock_guard lock(mutex_);
        const auto it = live_.find(value);
        return it != live_.end() ? it->second : nullptr;
    }
    std::shared_ptr<HostInstance> remove(Instance value) {
        std::lock_guard lock(mutex_);
        const auto it = live_.find(value);
        if (it == live_.end()) {
            return nullptr;
        }
        // Moved out so that the caller drops it after mutex_ is released; the instance's
        // destructor then never runs under the registry's lock.
        std::shared_ptr<HostInstance> instance = std::move(it->second);
        live_.erase(it);
        return instance;
    }
    // Players left running when the library goes would call into unloaded code.
    ~Registry() {
        // Swapped out under the lock and destroyed after it, for the same reason as in remove.
        std::map<Instance, std::shared_ptr<HostInstance>> left;
        {
            std::lock_guard lock(mutex_);
            left.swap(live_);
        }
        // Cleared by hand, since left would otherwise live to the end of the destructor and its
        // instances would go after releaseUrlFetching.
        left.clear();
        releaseUrlFetching(); // no download runs any more
    }

private:
    std::mutex mutex_;
    std::map<Instance, std::shared_ptr<HostInstance>> live_;
    // Counts up by one for each instance, 0x4E480001 and then 0x4E480002, so a deleted instance's
    // number does not pass to the next one.
    Instance next_ = 0x4E480001; // never 0, and unlike small numbers callers pass by mistake
};

// Built on first use, which the language makes safe when several threads arrive together, and
// destroyed with the library's other statics.
Registry& registry() {
    static Registry instances;
    return instances;
}

// Does nothing when called; newInstance needs only its address, as a place inside this library
// from which to find the folder.
void marker() {}

// Creates an instance on the player library that lies in the same folder as this one. Returns 0,
// the value for none, when the folder is not found or create gives nothing; only a complete
// instance enters the registry.
Instance newInstance(os::WindowHandle window) {
    const std::u16string folder = os::moduleFolderOf(reinterpret_cast<const void*>(&marker));
    if (folder.empty()) {
        return 0;
    }
    std::string error;
    std::unique_ptr<HostInstance> instance =
        HostInstance::create(folder + u"/" + os::libraryFileName(u"norviplay"), window, &error);
    if (!instance) {
        return 0;
    }
    return registry().add(std::move(instance));
}

// A call on a live instance; fallback for a value that names none.
template <typename R, typename Call> R onInstance(Instance value, R fallback, Call&& call) {
    return os::exportGuard(fallback, [&]() -> R {
        // Holds the instance for the whole call. If ATDeleteInstance runs meanwhile, the last
        // owner to let go destroys it, which may be this thread.
        const std::shared_ptr<HostInstance> found = registry().find(value);
        return found ? std::forward<Call>(call)(*found) : fallback;
    });
}

} // namespace
} // namespace norvi::host

using namespace norvi;
using norvi::host::Instance;
using norvi::host::registry;

extern "C" {

Instance ATNewInstance(os::WindowHandle window) {
    return os::exportGuard(Instance{0}, [&] { return host::newInstance(window); });
}

Instance PDNewInstance(os::WindowHandle window, std::uintptr_t /*reserved*/) {
    return os::exportGuard(Instance{0}, [&] { return host::newInstance(window); });
}

void ATDeleteInstance(Instance instance) {
    // The removed owner is a temporary that ends with this statement. An unknown value, or one
    // deleted before, yields null and nothing happens.
    os::exportGuard([&] { registry().remove(instance); });
}

std::int32_t ApNQTCallNorviPlayer(Instance instance, std::uint32_t command, std::uintptr_t a1,
                                  std::uintptr_t a2, std::uintptr_t a3, std::uintptr_t a4,
                                  std::uintptr_t* result) {
    return host::onInstance(instance, std::int32_t{0}, [&](host::HostInstance& found) {
        const std::uintptr_t answer = found.command(command, a1, a2, a3, a4);
        // A caller may pass null when it does not need the answer; the command has still run and
        // the return is 1.
        if (result != nullptr) {
            *result = answer;
        }
        return std::int32_t{1};
    });
}

std::int32_t ApNorviPlayback(Instance instance, std::int32_t flag, const char16_t* item) {
    return host::onInstance(instance, std::int32_t{0},
                            [&](host::HostInstance& found) { return found.playback(flag, item); });
}

std::int32_t ApNQTAutoPlay(Instance instance, std::int32_t play) {
    return host::onInstance(instance, std::int32_t{0},
                            [&](host::HostInstance& found) { return found.autoPlay(play); });
}

std::int32_t ApVsnInitInstance(Instance instance, os::WindowHandle window,
                               const void* streamTable) {
    return host::onInstance(instance, std::int32_t{0}, [&](host::HostInstance& found) {
        return found.streamHostInit(window, streamTable);
    });
}

std::int32_t ApVsnExitInstance(Instance instance, const void* /*windowBuffer*/) {
    return host::onInstance(instance, std::int32_t{0},
                            [&](host::HostInstance& found) { return found.streamHostExit(); });
}

} // extern "C"

// The exports keep the types their callers look them up with.
static_assert(std::is_same_v<decltype(&ATNewInstance), host::ATNewInstanceFn>);
// Callers cast the address they look up by name, which no compiler checks; a signature changed
// without its alias in HostApi.h stops the build here.
static_assert(std::is_same_v<decltype(&PDNewInstance), host::PDNewInstanceFn>);
static_assert(std::is_same_v<decltype(&ATDeleteInstance), host::ATDeleteInstanceFn>);
static_assert(std::is_same_v<decltype(&ApNQTCallNorviPlayer), host::ApNQTCallNorviPlayerFn>);
static_assert(std::is_same_v<decltype(&ApNorviPlayback), host::ApNorviPlaybackFn>);
static_assert(std::is_same_v<decltype(&ApNQTAutoPlay), host::ApNQTAutoPlayFn>);
static_assert(std::is_same_v<decltype(&ApVsnInitInstance), host::ApVsnInitInstanceFn>);
static_assert(std::is_same_v<decltype(&ApVsnExitInstance), host::ApVsnExitInstanceFn>);
