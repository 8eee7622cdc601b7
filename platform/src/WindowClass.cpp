/*
 * Keeps a process-wide registry of window classes, keyed by class name together with instance. The
 * three platform functions run under one mutex and report failure as 0, and the public functions
 * reach them through a table of replaceable entries read on each call. A lookup hands out a
 * pointer to text the registry owns, so entries are retired on unregistering instead of freed.
 */
#include "platform/WindowClass.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace norvi::os {
namespace {

struct Registered {
    std::u16string name; // owns the text that getClassInfoEx hands out
    WindowClassDescription description;
    std::uint16_t atom = 0;
};

struct Classes {
    std::mutex mutex;
    std::map<std::pair<std::u16string, std::uintptr_t>, std::unique_ptr<Registered>> byKey;
    std::uint16_t nextAtom = 0xC000;
};

// Never destroyed: libraries may unregister their classes while statics are torn down.
Classes& classes() {
    static Classes* c = new Classes;
    return *c;
}

bool usable(const char16_t* name) {
    return name != nullptr && name[0] != 0;
}

std::uint16_t platformRegisterClassEx(const WindowClassDescription* description) {
    if (description == nullptr || !usable(description->className)) {
        return 0;
    }
    Classes& c = classes();
    std::lock_guard lock(c.mutex);
    auto key = std::make_pair(std::u16string(description->className), description->instance);
    // The same name under another instance is a different key, so only an exact repeat of both is
    // refused.
    if (c.byKey.contains(key)) {
        return 0;
    }
    auto entry = std::make_unique<Registered>();
    entry->name = key.first;
    entry->description = *description;
    // Points the stored description at the entry's own copy, as the caller's buffer may be gone
    // after the call. The entry lives on the heap and never moves, so the pointer stays good when
    // the map's unique_ptr changes hands.
    entry->description.className = entry->name.c_str();
    entry->atom = c.nextAtom++;
    // Atoms run from 0xC000 to 0xFFFF; the increment after 0xFFFF wraps to 0, which means failure
    // to callers, so counting restarts.
    if (c.nextAtom == 0) {
        c.nextAtom = 0xC000;
    }
    const std::uint16_t atom = entry->atom;
    c.byKey.emplace(std::move(key), std::move(entry));
    return atom;
}

int platformGetClassInfoEx(std::uintptr_t instance, const char16_t* className,
                           WindowClassDescription* out) {
    if (!usable(className) || out == nullptr) {
        return 0;
    }
    Classes& c = classes();
    std::lock_guard lock(c.mutex);
    const auto it = c.byKey.find({std::u16string(className), instance});
    if (it == c.byKey.end()) {
        return 0;
    }
    *out = it->second->description;
    return 1;
}

int platformUnregisterClass(const char16_t* className, std::uintptr_t instance) {
    if (!usable(className)) {
        return 0;
    }
    Classes& c = classes();
    std::lock_guard lock(c.mutex);
    // The name stays allocated: a description handed out earlier may still point at it.
    const auto it = c.byKey.find({std::u16string(className), instance});
    if (it == c.byKey.end()) {
        return 0;
    }
    // Created and extended only while the registry mutex is held. Moving the unique_ptr out leaves
    // the entry, and thus its name, at the same address.
    static auto* retired = new std::vector<std::unique_ptr<Registered>>;
    retired->push_back(std::move(it->second));
    c.byKey.erase(it);
    return 1;
}

} // namespace

WindowClassFunctions& windowClassFunctions() {
    static WindowClassFunctions* table = new WindowClassFunctions{
        platformRegisterClassEx, platformGetClassInfoEx, platformUnregisterClass};
    return *table;
}

std::uint16_t registerClassEx(const WindowClassDescription* description) {
    return windowClassFunctions().registerClassEx.load()(description);
}

int getClassInfoEx(std::uintptr_t instance, const char16_t* className,
                   WindowClassDescription* out) {
    return windowClassFunctions().getClassInfoEx.load()(instance, className, out);
}

int unregisterClass(const char16_t* className, std::uintptr_t instance) {
    return windowClassFunctions().unregisterClass.load()(className, instance);
}

} // namespace norvi::os
