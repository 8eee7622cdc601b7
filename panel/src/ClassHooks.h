// The window-class hooks of the control panel library.
//
// While the library is loaded, it watches the platform's RegisterClassEx and
// GetClassInfoEx by swapping their entries in the platform's table of window-class
// functions (os::windowClassFunctions()); the entry it replaced is kept and does the real
// work. Every class registered while the hooks are in place is recorded with its module
// instance. A query with a non-null module instance for a class that exists but was not
// recorded unregisters that class and answers "no such class", so that the caller
// registers it afresh (a class left by an earlier load of a library would point at code
// that is gone). Removing the hooks unregisters every recorded class.
//
// Everything here is safe to call from any thread; the replacements may run on any
// thread that uses the platform's class functions.
#pragma once

#include "platform/WindowClass.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace norvi::panel {

// One swapped entry of the platform's table.
template <typename Function> class CApiHook {
public:
    explicit CApiHook(std::atomic<Function>& target) : target_(target) {}
    ~CApiHook() { Uninstall(); }
    CApiHook(const CApiHook&) = delete;
    CApiHook& operator=(const CApiHook&) = delete;

    // Keeps replacement for Install. Only once.
    bool Prepare(Function replacement) {
        std::lock_guard lock(lock_);
        if (prepared_ || replacement == nullptr) {
            return false;
        }
        replacement_ = replacement;
        prepared_ = true;
        return true;
    }
    // Puts the replacement into the table, keeping the entry it replaces for Original().
    bool Install() {
        std::lock_guard lock(lock_);
        if (!prepared_ || installed_) {
            return false;
        }
        // The original is published before the replacement can be reached.
        Function current = target_.load();
        original_.store(current);
        while (!target_.compare_exchange_weak(current, replacement_)) {
            original_.store(current);
        }
        installed_ = true;
        return true;
    }
    // Puts the kept entry back, unless someone else has swapped the entry since (then the
    // hook stays installed and false is returned).
    bool Uninstall() {
        std::lock_guard lock(lock_);
        if (!installed_) {
            return false;
        }
        Function ours = replacement_;
        if (!target_.compare_exchange_strong(ours, original_.load())) {
            return false;
        }
        installed_ = false;
        return true;
    }
    bool installed() const {
        std::lock_guard lock(lock_);
        return installed_;
    }
    // The entry the replacement stands in front of; what a replacement calls.
    Function Original() const { return original_.load(); }

private:
    std::atomic<Function>& target_;
    mutable std::mutex lock_;
    Function replacement_ = nullptr;
    std::atomic<Function> original_{nullptr};
    bool prepared_ = false;
    bool installed_ = false;
};

class ClassHooks {
public:
    // The library's hooks on the process's table.
    static ClassHooks& hooks();

    // Prepares and installs both hooks (GetClassInfoEx first). Installing again after a
    // removal is allowed.
    void install();
    // Uninstalls the RegisterClassEx hook, unregisters every recorded class, uninstalls the
    // GetClassInfoEx hook. Returns how many classes were unregistered.
    int remove();

    bool installed() const;
    std::vector<std::pair<std::u16string, std::uintptr_t>> recorded() const;

private:
    ClassHooks();
    static std::uint16_t hookedRegisterClassEx(const os::WindowClassDescription* description);
    static int hookedGetClassInfoEx(std::uintptr_t instance, const char16_t* className,
                                    os::WindowClassDescription* out);

    CApiHook<os::RegisterClassExFunction> registerHook_;
    CApiHook<os::GetClassInfoExFunction> getInfoHook_;
    // The recorded classes, guarded by recordLock_ (the RegisterClassEx hook's lock).
    mutable std::mutex recordLock_;
    std::vector<std::pair<std::u16string, std::uintptr_t>> recorded_;
};

} // namespace norvi::panel
