// The objects behind the handles the library hands out. A handle is only ever looked up
// here, never taken for an address, so a stale or foreign value finds nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace norvi::audio {

// Handle values are unique across all tables and never reused, so a closed handle stays
// invalid and a handle of one kind is unknown to the tables of the others.
inline std::uintptr_t newHandleValue() {
    static std::atomic<std::uintptr_t> next{1};
    return next.fetch_add(1);
}

template <typename T> class HandleTable {
public:
    std::uintptr_t add(std::shared_ptr<T> object) {
        const std::uintptr_t handle = newHandleValue();
        std::lock_guard lock(mutex_);
        objects_.emplace(handle, std::move(object));
        return handle;
    }
    std::shared_ptr<T> find(std::uintptr_t handle) const {
        std::lock_guard lock(mutex_);
        const auto it = objects_.find(handle);
        return it == objects_.end() ? nullptr : it->second;
    }
    std::shared_ptr<T> take(std::uintptr_t handle) {
        std::lock_guard lock(mutex_);
        const auto it = objects_.find(handle);
        if (it == objects_.end()) {
            return nullptr;
        }
        auto object = std::move(it->second);
        objects_.erase(it);
        return object;
    }
    // Ends every object still open, outside the table's lock (ending one may take time).
    void clear() {
        std::map<std::uintptr_t, std::shared_ptr<T>> objects;
        {
            std::lock_guard lock(mutex_);
            objects.swap(objects_);
        }
    }
    ~HandleTable() { clear(); }

private:
    mutable std::mutex mutex_;
    std::map<std::uintptr_t, std::shared_ptr<T>> objects_;
};

} // namespace norvi::audio
