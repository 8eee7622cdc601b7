// A runtime whose codec table and failing operations the test sets before use.
#include "wmruntime/CodecTable.h"

#include <mutex>

namespace {
std::mutex lock;
norvi::wm::RuntimeConfig config{norvi::wm::standardCodecs(), {}};
} // namespace

extern "C" __attribute__((visibility("default"))) norvi::wm::HResult
WMCreateProfileManager(norvi::wm::IWMProfileManager** manager) {
    const std::lock_guard<std::mutex> guard(lock);
    return norvi::wm::createProfileManager(config, manager);
}

// Replaces the table and the failing operations (copied).
extern "C" __attribute__((visibility("default"))) void
WMTestConfigure(const norvi::wm::RuntimeConfig* next) {
    const std::lock_guard<std::mutex> guard(lock);
    config = *next;
}
