#include "platform/Window.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace norvi::os {

namespace {

struct ThreadQueue;

// A waiting send. Shared between the sender and the target's queue, so that a sender
// that gave up (timeout) or a window destroyed meanwhile leaves nothing dangling.
struct SendItem {
    WindowHandle window;
    std::uint32_t message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    std::shared_ptr<ThreadQueue> sender;
    // Guarded by sender->mutex. A sender that timed out no longer reads them; a late run
    // still writes them here, where nothing dangles.
    bool done = false;
    std::intptr_t result = 0;
};

struct Post {
    WindowHandle window;
    std::uint32_t message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    // A timer's tick: cleared when the tick runs or is dropped, so that ticks do not pile up.
    std::shared_ptr<std::atomic<bool>> tickQueued;
};

// The messages waiting for one thread. Only that thread waits on the condition variable.
struct ThreadQueue {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::shared_ptr<SendItem>> sends;
    std::deque<Post> posts;

    // Held while the wakeup runs, so that once setQueueWakeup() has replaced it the old
    // function is neither running nor called again. Recursive: a wakeup may post.
    std::recursive_mutex wakeupMutex;
    std::function<void()> wakeup;
};

struct Window {
    WindowHandle handle = 0;
    std::thread::id owner;
    std::shared_ptr<ThreadQueue> queue;

    // Guarded by the table's mutex. Procedures are shared so that a call in progress keeps
    // its function alive when the window is destroyed under it.
    bool alive = true;
    std::shared_ptr<const WindowProc> procedure;
    std::shared_ptr<const std::function<void()>> invalidate;
    Size size;
    WindowHandle parent = 0;
    std::map<std::string, std::uintptr_t, std::less<>> properties;

    // The surface, guarded by surfaceLock; held from getWindowDC() to releaseWindowDC().
    std::recursive_mutex surfaceLock;
    std::shared_ptr<Bitmap> surface;
    std::unique_ptr<DeviceContext> context;
    int holds = 0;
};

// One getWindowDC() not yet released. It keeps the window and the bitmap alive, so a
// holder whose window is destroyed or resized meanwhile still draws into valid memory.
struct Hold {
    DeviceContext* context;
    WindowHandle handle;
    std::thread::id thread;
    std::shared_ptr<Window> window;
    std::shared_ptr<Bitmap> bitmap;
};

// Lock order: table mutex before any queue mutex; a surface lock before the table mutex
// or the holds mutex. No procedure, wakeup or invalidate function runs under any of them.
struct Table {
    std::mutex mutex;
    std::unordered_map<WindowHandle, std::shared_ptr<Window>> windows;
    WindowHandle next = 1;
    WindowHandle focus = 0;
    std::map<std::string, std::uint32_t, std::less<>> registeredMessages;

    std::mutex holdsMutex;
    std::vector<Hold> holds;
};

// Never destroyed: threads may still post while static objects are torn down at exit.
Table& table() {
    static Table* t = new Table;
    return *t;
}

void complete(const std::shared_ptr<SendItem>& item, std::intptr_t result) {
    {
        std::lock_guard lock(item->sender->mutex);
        if (item->done) {
            return;
        }
        item->done = true;
        item->result = result;
    }
    item->sender->arrived.notify_all();
}

void destroyOwned(WindowHandle handle, bool checkOwner);

// Per-thread state. At thread exit the thread's windows go, so that a sender waiting on
// one of them is released instead of waiting for a pump that will never run again.
struct ThreadState {
    std::shared_ptr<ThreadQueue> queue = std::make_shared<ThreadQueue>();

    ~ThreadState() {
        std::vector<WindowHandle> owned;
        {
            Table& t = table();
            std::lock_guard lock(t.mutex);
            for (const auto& [handle, window] : t.windows) {
                if (window->owner == std::this_thread::get_id()) {
                    owned.push_back(handle);
                }
            }
        }
        for (WindowHandle handle : owned) {
            destroyOwned(handle, false);
        }
        std::deque<std::shared_ptr<SendItem>> sends;
        {
            std::lock_guard lock(queue->mutex);
            sends.swap(queue->sends);
            for (const Post& p : queue->posts) {
                if (p.tickQueued) {
                    p.tickQueued->store(false);
                }
            }
            queue->posts.clear();
        }
        for (const auto& item : sends) {
            complete(item, 0);
        }
        std::lock_guard lock(queue->wakeupMutex);
        queue->wakeup = nullptr;
    }
};

std::shared_ptr<ThreadQueue>& ownQueue() {
    thread_local ThreadState state;
    return state.queue;
}

void wake(ThreadQueue& queue) {
    queue.arrived.notify_all();
    std::lock_guard lock(queue.wakeupMutex);
    if (queue.wakeup) {
        queue.wakeup();
    }
}

std::shared_ptr<Window> find(WindowHandle handle) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.windows.find(handle);
    return it == t.windows.end() ? nullptr : it->second;
}

// The procedure to call for a message to handle, or null when it is no longer a window.
std::shared_ptr<const WindowProc> procedureOf(WindowHandle handle) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.windows.find(handle);
    return it == t.windows.end() ? nullptr : it->second->procedure;
}

std::intptr_t call(const std::shared_ptr<const WindowProc>& procedure, std::uint32_t message,
                   std::uintptr_t wParam, std::intptr_t lParam) {
    if (!procedure || !*procedure) {
        return 0;
    }
    return (*procedure)(message, wParam, lParam);
}

void runSend(const std::shared_ptr<SendItem>& item) {
    // Release the sender with 0 even when the procedure throws.
    struct Release {
        const std::shared_ptr<SendItem>& item;
        std::intptr_t result = 0;
        ~Release() { complete(item, result); }
    } release{item};
    release.result = call(procedureOf(item->window), item->message, item->wParam, item->lParam);
}

void destroyOwned(WindowHandle handle, bool checkOwner) {
    std::shared_ptr<Window> window;
    std::vector<std::shared_ptr<SendItem>> released;
    {
        Table& t = table();
        std::lock_guard lock(t.mutex);
        const auto it = t.windows.find(handle);
        if (it == t.windows.end() ||
            (checkOwner && it->second->owner != std::this_thread::get_id())) {
            return;
        }
        window = it->second;
        t.windows.erase(it);
        window->alive = false;
        window->procedure = nullptr;
        window->invalidate = nullptr;
        window->properties.clear();
        for (auto& [other, entry] : t.windows) {
            if (entry->parent == handle) {
                entry->parent = 0;
            }
        }
        if (t.focus == handle) {
            t.focus = 0;
        }
        std::lock_guard queueLock(window->queue->mutex);
        auto& posts = window->queue->posts;
        std::erase_if(posts, [&](const Post& p) {
            if (p.window == handle && p.tickQueued) {
                p.tickQueued->store(false);
            }
            return p.window == handle;
        });
        auto& sends = window->queue->sends;
        for (auto s = sends.begin(); s != sends.end();) {
            if ((*s)->window == handle) {
                released.push_back(*s);
                s = sends.erase(s);
            } else {
                ++s;
            }
        }
    }
    for (const auto& item : released) {
        complete(item, 0);
    }
}

// Queues a send for another thread's window and waits for it, running sends addressed
// to this thread meanwhile. False when the deadline passed first.
bool sendAndWait(WindowHandle handle, std::uint32_t message, std::uintptr_t wParam,
                 std::intptr_t lParam, const std::chrono::steady_clock::time_point* deadline,
                 std::intptr_t* result) {
    const std::shared_ptr<ThreadQueue>& me = ownQueue();
    auto item = std::make_shared<SendItem>(SendItem{handle, message, wParam, lParam, me});
    std::shared_ptr<ThreadQueue> target;
    {
        Table& t = table();
        std::lock_guard lock(t.mutex);
        const auto it = t.windows.find(handle);
        if (it == t.windows.end()) {
            return false;
        }
        target = it->second->queue;
        // Queued under the table lock so that a destroy cannot slip in between.
        std::lock_guard queueLock(target->mutex);
        target->sends.push_back(item);
    }
    wake(*target);

    std::unique_lock lock(me->mutex);
    while (!item->done) {
        if (!me->sends.empty()) {
            auto incoming = std::move(me->sends.front());
            me->sends.pop_front();
            lock.unlock();
            runSend(incoming);
            lock.lock();
            continue;
        }
        if (deadline == nullptr) {
            me->arrived.wait(lock);
        } else if (me->arrived.wait_until(lock, *deadline) == std::cv_status::timeout &&
                   !item->done && me->sends.empty()) {
            return false; // the item may still run; its result then goes nowhere
        }
    }
    *result = item->result;
    return true;
}

} // namespace

WindowHandle createWindow(WindowProc procedure) {
    auto window = std::make_shared<Window>();
    window->owner = std::this_thread::get_id();
    window->queue = ownQueue();
    window->procedure = std::make_shared<const WindowProc>(std::move(procedure));
    Table& t = table();
    std::lock_guard lock(t.mutex);
    window->handle = t.next++;
    t.windows.emplace(window->handle, window);
    return window->handle;
}

bool destroyWindow(WindowHandle window) {
    const auto entry = find(window);
    if (!entry || entry->owner != std::this_thread::get_id()) {
        return false; // another thread's window is not ours to destroy
    }
    destroyOwned(window, true);
    return true;
}

bool isWindow(WindowHandle window) {
    return window != 0 && find(window) != nullptr;
}

namespace {

bool post(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
          std::shared_ptr<std::atomic<bool>> tickQueued) {
    std::shared_ptr<ThreadQueue> target;
    {
        Table& t = table();
        std::lock_guard lock(t.mutex);
        const auto it = t.windows.find(window);
        if (it == t.windows.end()) {
            return false;
        }
        target = it->second->queue;
        std::lock_guard queueLock(target->mutex);
        target->posts.push_back({window, message, wParam, lParam, std::move(tickQueued)});
    }
    wake(*target);
    return true;
}

} // namespace

bool postMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                 std::intptr_t lParam) {
    return post(window, message, wParam, lParam, nullptr);
}

namespace {

bool send(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
          const std::chrono::steady_clock::time_point* deadline, std::intptr_t* result) {
    const auto entry = find(window);
    if (!entry) {
        return false;
    }
    if (entry->owner == std::this_thread::get_id()) {
        *result = call(procedureOf(window), message, wParam, lParam);
        return true;
    }
    return sendAndWait(window, message, wParam, lParam, deadline, result);
}

} // namespace

std::intptr_t sendMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                          std::intptr_t lParam) {
    std::intptr_t result = 0;
    send(window, message, wParam, lParam, nullptr, &result);
    return result;
}

bool sendMessageTimeout(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                        std::intptr_t lParam, std::uint32_t timeoutMs, std::intptr_t* result) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::intptr_t value = 0;
    const bool ok = send(window, message, wParam, lParam, &deadline, &value);
    if (result != nullptr) {
        *result = ok ? value : 0;
    }
    return ok;
}

int processMessages() {
    const std::shared_ptr<ThreadQueue>& me = ownQueue();
    int ran = 0;
    // Posts queued while we run wait for the next call, so a procedure that posts to
    // itself cannot keep us here for ever.
    std::size_t postsLeft;
    {
        std::lock_guard lock(me->mutex);
        postsLeft = me->posts.size();
    }
    for (;;) {
        std::unique_lock lock(me->mutex);
        if (!me->sends.empty()) {
            auto item = std::move(me->sends.front());
            me->sends.pop_front();
            lock.unlock();
            ++ran;
            runSend(item);
            continue;
        }
        if (postsLeft == 0 || me->posts.empty()) {
            break;
        }
        const Post next = me->posts.front();
        me->posts.pop_front();
        --postsLeft;
        lock.unlock();
        ++ran;
        if (next.tickQueued) {
            next.tickQueued->store(false);
        }
        call(procedureOf(next.window), next.message, next.wParam, next.lParam);
    }
    return ran;
}

int waitMessages(std::uint32_t timeoutMs) {
    const std::shared_ptr<ThreadQueue>& me = ownQueue();
    {
        std::unique_lock lock(me->mutex);
        me->arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return !me->sends.empty() || !me->posts.empty(); });
    }
    return processMessages();
}

void setQueueWakeup(std::function<void()> wakeup) {
    const std::shared_ptr<ThreadQueue>& me = ownQueue();
    std::lock_guard lock(me->wakeupMutex);
    me->wakeup = std::move(wakeup);
}

bool setWindowSurface(WindowHandle window, int width, int height) {
    const auto entry = find(window);
    if (!entry || width < 0 || height < 0) {
        return false;
    }
    std::shared_ptr<Bitmap> surface;
    if (width > 0 && height > 0) {
        try {
            surface = std::make_shared<Bitmap>(width, height, 32);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    // Waits for a holder on another thread; a holder on this thread keeps drawing into the
    // bitmap it got, which its hold keeps alive.
    std::lock_guard surfaceLock(entry->surfaceLock);
    entry->surface = std::move(surface);
    Table& t = table();
    std::lock_guard lock(t.mutex);
    entry->size = entry->surface ? Size{width, height} : Size{};
    return true;
}

Size clientSize(WindowHandle window) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.windows.find(window);
    return it == t.windows.end() ? Size{} : it->second->size;
}

void setWindowInvalidate(WindowHandle window, std::function<void()> invalidate) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.windows.find(window);
    if (it != t.windows.end()) {
        it->second->invalidate =
            invalidate ? std::make_shared<const std::function<void()>>(std::move(invalidate))
                       : nullptr;
    }
}

DeviceContext* getWindowDC(WindowHandle window) {
    const auto entry = find(window);
    if (!entry) {
        return nullptr;
    }
    std::unique_lock surfaceLock(entry->surfaceLock);
    std::shared_ptr<Bitmap> bitmap = entry->surface;
    if (!bitmap || !isWindow(window)) {
        return nullptr;
    }
    if (entry->holds == 0) {
        entry->context = std::make_unique<DeviceContext>(); // each GetDC starts fresh
    }
    DeviceContext* context = entry->context.get();
    context->select(bitmap.get());
    bitmap->mutex().lock();
    ++entry->holds;
    {
        Table& t = table();
        std::lock_guard lock(t.holdsMutex);
        t.holds.push_back({context, window, std::this_thread::get_id(), entry, bitmap});
    }
    surfaceLock.release(); // stays locked until releaseWindowDC()
    return context;
}

void releaseWindowDC(WindowHandle window, DeviceContext* context) {
    Hold hold{};
    {
        Table& t = table();
        std::lock_guard lock(t.holdsMutex);
        // The latest hold of this context by this thread: the locks are this thread's.
        for (auto it = t.holds.rbegin(); it != t.holds.rend(); ++it) {
            if (it->context == context && it->handle == window &&
                it->thread == std::this_thread::get_id()) {
                hold = std::move(*it);
                t.holds.erase(std::next(it).base());
                break;
            }
        }
    }
    if (!hold.window) {
        return;
    }
    --hold.window->holds;
    hold.bitmap->mutex().unlock();
    hold.window->surfaceLock.unlock();

    std::shared_ptr<const std::function<void()>> invalidate;
    {
        Table& t = table();
        std::lock_guard lock(t.mutex);
        if (hold.window->alive) {
            invalidate = hold.window->invalidate;
        }
    }
    if (invalidate && *invalidate) {
        (*invalidate)();
    }
}

bool withWindowSurface(WindowHandle window, const std::function<void(const Bitmap&)>& f) {
    const auto entry = find(window);
    if (!entry) {
        return false;
    }
    std::lock_guard surfaceLock(entry->surfaceLock);
    const std::shared_ptr<Bitmap> bitmap = entry->surface;
    if (!bitmap) {
        return false;
    }
    std::lock_guard pixels(bitmap->mutex());
    f(*bitmap);
    return true;
}

bool setWindowParent(WindowHandle window, WindowHandle parent) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.windows.find(window);
    if (it == t.windows.end() || (parent != 0 && !t.windows.contains(parent))) {
        return false;
    }
    for (WindowHandle above = parent; above != 0;) {
        if (above == window) {
            return false; // would make a cycle
        }
        const auto up = t.windows.find(above);
        above = up == t.windows.end() ? 0 : up->second->parent;
    }
    it->second->parent = parent;
    return true;
}

WindowHandle windowParent(WindowHandle window) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.windows.find(window);
    return it == t.windows.end() ? 0 : it->second->parent;
}

WindowHandle topLevelWindow(WindowHandle window) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.windows.find(window);
    if (it == t.windows.end()) {
        return 0;
    }
    while (it->second->parent != 0) {
        const auto up = t.windows.find(it->second->parent);
        if (up == t.windows.end()) {
            break;
        }
        it = up;
    }
    return it->first;
}

bool setWindowProperty(WindowHandle window, std::string_view name, std::uintptr_t value) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.windows.find(window);
    if (it == t.windows.end()) {
        return false;
    }
    it->second->properties.insert_or_assign(std::string(name), value);
    return true;
}

std::uintptr_t windowProperty(WindowHandle window, std::string_view name) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.windows.find(window);
    if (it == t.windows.end()) {
        return 0;
    }
    const auto property = it->second->properties.find(name);
    return property == it->second->properties.end() ? 0 : property->second;
}

std::uintptr_t removeWindowProperty(WindowHandle window, std::string_view name) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.windows.find(window);
    if (it == t.windows.end()) {
        return 0;
    }
    const auto property = it->second->properties.find(name);
    if (property == it->second->properties.end()) {
        return 0;
    }
    const std::uintptr_t value = property->second;
    it->second->properties.erase(property);
    return value;
}

std::uint32_t registerWindowMessage(std::string_view name) {
    constexpr std::uint32_t kFirst = 0xC000;
    constexpr std::uint32_t kLast = 0xFFFF;
    if (name.empty()) {
        return 0;
    }
    Table& t = table();
    std::lock_guard lock(t.mutex);
    if (const auto it = t.registeredMessages.find(name); it != t.registeredMessages.end()) {
        return it->second;
    }
    const std::uint32_t number = kFirst + std::uint32_t(t.registeredMessages.size());
    if (number > kLast) {
        return 0;
    }
    t.registeredMessages.emplace(std::string(name), number);
    return number;
}

namespace {

// The process's timers, ticked by one thread that starts with the first timer and runs
// until the process ends.
class Timers {
public:
    std::uintptr_t set(WindowHandle window, std::uintptr_t id, std::uint32_t periodMs) {
        if (id == 0 || !isWindow(window)) {
            return 0;
        }
        const auto period = std::chrono::milliseconds(std::max<std::uint32_t>(periodMs, 10));
        {
            std::lock_guard lock(mutex_);
            Timer& timer = timers_[{window, id}];
            timer.period = period;
            timer.due = std::chrono::steady_clock::now() + period;
            if (!timer.queued) {
                timer.queued = std::make_shared<std::atomic<bool>>(false);
            }
            if (!started_) {
                started_ = true;
                std::thread([this] { run(); }).detach();
            }
        }
        changed_.notify_all();
        return id;
    }

    bool kill(WindowHandle window, std::uintptr_t id) {
        std::lock_guard lock(mutex_);
        return timers_.erase({window, id}) > 0;
    }

private:
    struct Timer {
        std::chrono::milliseconds period{};
        std::chrono::steady_clock::time_point due;
        std::shared_ptr<std::atomic<bool>> queued;
    };
    using Key = std::pair<WindowHandle, std::uintptr_t>;

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            auto next = std::chrono::steady_clock::time_point::max();
            const auto now = std::chrono::steady_clock::now();
            std::vector<std::pair<Key, std::shared_ptr<std::atomic<bool>>>> due;
            for (auto& [key, timer] : timers_) {
                if (timer.due <= now) {
                    due.emplace_back(key, timer.queued);
                    timer.due = now + timer.period;
                }
                next = std::min(next, timer.due);
            }
            if (!due.empty()) {
                // Posted under our lock, so that once killTimer() has returned no tick of
                // that timer is posted any more. Posting never waits for our lock.
                for (const auto& [key, queued] : due) {
                    if (queued->exchange(true)) {
                        continue; // the last tick still waits
                    }
                    if (!post(key.first, kWmTimer, key.second, 0, queued)) {
                        queued->store(false);
                        timers_.erase(key);
                    }
                }
                continue;
            }
            if (timers_.empty()) {
                changed_.wait(lock);
            } else {
                changed_.wait_until(lock, next);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<Key, Timer> timers_;
    bool started_ = false;
};

// Never destroyed: its thread runs until the process ends.
Timers& timers() {
    static Timers* t = new Timers;
    return *t;
}

} // namespace

std::uintptr_t setTimer(WindowHandle window, std::uintptr_t id, std::uint32_t periodMs) {
    return timers().set(window, id, periodMs);
}

bool killTimer(WindowHandle window, std::uintptr_t id) {
    return timers().kill(window, id);
}

WindowHandle setFocus(WindowHandle window) {
    WindowHandle previous;
    {
        Table& t = table();
        std::lock_guard lock(t.mutex);
        if (window != 0 && !t.windows.contains(window)) {
            return 0;
        }
        previous = t.focus;
        t.focus = window;
    }
    if (previous != window) {
        if (previous != 0) {
            sendMessage(previous, kWmKillFocus, window, 0);
        }
        if (window != 0) {
            sendMessage(window, kWmSetFocus, previous, 0);
        }
    }
    return previous;
}

WindowHandle focusWindow() {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    return t.focus;
}

} // namespace norvi::os
