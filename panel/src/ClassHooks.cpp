#include "ClassHooks.h"

#include <algorithm>

namespace norvi::panel {

ClassHooks& ClassHooks::hooks() {
    // Never destroyed: the library's unload removes the hooks explicitly, and a hook object
    // torn down at exit must not race with other threads still calling the table.
    static ClassHooks* hooks = new ClassHooks;
    return *hooks;
}

ClassHooks::ClassHooks()
    : registerHook_(os::windowClassFunctions().registerClassEx),
      getInfoHook_(os::windowClassFunctions().getClassInfoEx) {
    getInfoHook_.Prepare(&hookedGetClassInfoEx);
    registerHook_.Prepare(&hookedRegisterClassEx);
}

void ClassHooks::install() {
    getInfoHook_.Install();
    registerHook_.Install();
}

int ClassHooks::remove() {
    registerHook_.Uninstall();
    std::vector<std::pair<std::u16string, std::uintptr_t>> classes;
    {
        std::lock_guard lock(recordLock_);
        classes.swap(recorded_);
    }
    int unregistered = 0;
    for (const auto& [name, instance] : classes) {
        unregistered += os::unregisterClass(name.c_str(), instance) != 0 ? 1 : 0;
    }
    getInfoHook_.Uninstall();
    return unregistered;
}

bool ClassHooks::installed() const {
    return registerHook_.installed() || getInfoHook_.installed();
}

std::vector<std::pair<std::u16string, std::uintptr_t>> ClassHooks::recorded() const {
    std::lock_guard lock(recordLock_);
    return recorded_;
}

// Both replacements hold the record lock across the real call, so that a registration and a
// query of the same class on two threads never interleave: a query can then never take a
// class that is being registered under the hooks for a stale one.
std::uint16_t ClassHooks::hookedRegisterClassEx(const os::WindowClassDescription* description) {
    ClassHooks& self = hooks();
    std::lock_guard lock(self.recordLock_);
    if (description != nullptr && description->className != nullptr) {
        auto key = std::make_pair(std::u16string(description->className), description->instance);
        if (std::find(self.recorded_.begin(), self.recorded_.end(), key) == self.recorded_.end()) {
            self.recorded_.push_back(std::move(key));
        }
    }
    return self.registerHook_.Original()(description);
}

int ClassHooks::hookedGetClassInfoEx(std::uintptr_t instance, const char16_t* className,
                                     os::WindowClassDescription* out) {
    ClassHooks& self = hooks();
    std::lock_guard lock(self.recordLock_);
    const bool isRecorded =
        className != nullptr &&
        std::find(self.recorded_.begin(), self.recorded_.end(),
                  std::make_pair(std::u16string(className), instance)) != self.recorded_.end();
    int result = self.getInfoHook_.Original()(instance, className, out);
    if (result != 0 && !isRecorded && instance != 0 &&
        os::unregisterClass(className, instance) != 0) {
        result = 0;
    }
    return result;
}

} // namespace norvi::panel
