// The library's exports and its load and unload steps. Containers and components handed
// out are kept in lists of the live ones; a value given back is used only when it is on
// its list.
#include "ClassHooks.h"
#include "ComponentContainer.h"
#include "ComponentWnd.h"
#include "HandleText.h"
#include "PanelModule.h"
#include "panel/PanelApi.h"
#include "platform/Module.h"
#include "platform/Path.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <type_traits>

namespace norvi::panel {
namespace {

// The live containers and components. All exports run on the host's window thread; the
// lock only keeps the lists sound if a host calls from elsewhere by mistake.
struct Live {
    std::mutex mutex;
    std::set<CComponentContainer*> containers;
    std::map<std::uintptr_t, std::unique_ptr<CATCTLSHARE>> components;
};

Live& live() {
    static Live* l = new Live; // outlives every static that might still ask
    return *l;
}

CComponentContainer* containerFromText(const char16_t* text) {
    auto* container = reinterpret_cast<CComponentContainer*>(parseHandleText(text));
    Live& l = live();
    std::lock_guard lock(l.mutex);
    return l.containers.contains(container) ? container : nullptr;
}

CATCTLSHARE* liveComponent(std::uintptr_t value) {
    Live& l = live();
    std::lock_guard lock(l.mutex);
    const auto it = l.components.find(value);
    return it == l.components.end() ? nullptr : it->second.get();
}

int typeFromText(const char16_t* text) {
    // "0" when null; as _wtoi reads it otherwise.
    return static_cast<int>(parseHandleText(text != nullptr ? text : u"0"));
}

// Loading and unloading of the library.
__attribute__((constructor)) void libraryLoaded() {
    ClassHooks::hooks().install();
}

__attribute__((destructor)) void libraryUnloaded() {
    ClassHooks::hooks().remove();
}

} // namespace
} // namespace norvi::panel

using namespace norvi;
using namespace norvi::panel;

extern "C" {

std::uintptr_t ATNewInstance(os::WindowHandle parent) {
    try {
        std::unique_ptr<CATCTLSHARE> component = CATCTLSHARE::create(parent);
        if (!component) {
            return 0;
        }
        const auto value = reinterpret_cast<std::uintptr_t>(component.get());
        Live& l = live();
        std::lock_guard lock(l.mutex);
        l.components.emplace(value, std::move(component));
        return value;
    } catch (...) {
        return 0;
    }
}

std::int32_t ATDeleteInstance(std::uintptr_t component) {
    try {
        std::unique_ptr<CATCTLSHARE> owned;
        {
            Live& l = live();
            std::lock_guard lock(l.mutex);
            if (const auto it = l.components.find(component); it != l.components.end()) {
                owned = std::move(it->second);
                l.components.erase(it);
            }
        }
        owned.reset(); // its windows go with it
    } catch (...) {
    }
    return ClassHooks::hooks().remove();
}

void* InitControl(const char16_t* windowText) {
    try {
        const auto window = static_cast<os::WindowHandle>(parseHandleText(windowText));
        auto container = std::make_unique<CComponentContainer>();
        {
            Live& l = live();
            std::lock_guard lock(l.mutex);
            l.containers.insert(container.get());
        }
        // The library loads itself again as the component, from its own folder.
        if (container->Load(window, installPath(os::libraryFileName(u"norvipanel"))) != 0) {
            os::postMessage(window, kWmSize, kSizeRestored, 0);
        }
        return container.release();
    } catch (...) {
        return nullptr;
    }
}

void ExitControl(const char16_t* containerText) {
    CComponentContainer* container = containerFromText(containerText);
    if (container == nullptr) {
        return;
    }
    {
        Live& l = live();
        std::lock_guard lock(l.mutex);
        l.containers.erase(container);
    }
    try {
        container->Unload();
    } catch (...) {
    }
    delete container;
}

void Norvi_SetControlType2(std::uintptr_t component, const char16_t* type, const char16_t* item) {
    try {
        if (CATCTLSHARE* target = liveComponent(component)) {
            target->SetControlType(typeFromText(type), item);
        }
    } catch (...) {
    }
}

void Norvi_SetControlType(const char16_t* containerText, const char16_t* type,
                          const char16_t* item) {
    if (CComponentContainer* container = containerFromText(containerText)) {
        Norvi_SetControlType2(container->instance(), type, item);
    }
}

void Norvi_SetControlParams2(std::uintptr_t component, const char16_t* first,
                             const char16_t* second, std::uintptr_t, std::uintptr_t) {
    try {
        if (CATCTLSHARE* target = liveComponent(component)) {
            target->SetControlParams(first, second);
        }
    } catch (...) {
    }
}

std::int32_t Norvi_SetControlParams(const char16_t* containerText, const char16_t* first,
                                    const char16_t* second, std::uintptr_t, std::uintptr_t) {
    try {
        CComponentContainer* container = containerFromText(containerText);
        CATCTLSHARE* target = container ? liveComponent(container->instance()) : nullptr;
        return target ? target->SetControlParams(first, second) : 0;
    } catch (...) {
        return 0;
    }
}

} // extern "C"

// The exports keep the types their callers look them up with.
static_assert(std::is_same_v<decltype(&InitControl), InitControlFn>);
static_assert(std::is_same_v<decltype(&ExitControl), ExitControlFn>);
static_assert(std::is_same_v<decltype(&ATNewInstance), panel::ATNewInstanceFn>);
static_assert(std::is_same_v<decltype(&ATDeleteInstance), panel::ATDeleteInstanceFn>);
static_assert(std::is_same_v<decltype(&Norvi_SetControlType), Norvi_SetControlTypeFn>);
static_assert(std::is_same_v<decltype(&Norvi_SetControlType2), Norvi_SetControlType2Fn>);
static_assert(std::is_same_v<decltype(&Norvi_SetControlParams), Norvi_SetControlParamsFn>);
static_assert(std::is_same_v<decltype(&Norvi_SetControlParams2), Norvi_SetControlParams2Fn>);
