/*
 * Exposes players and recorders as plain handles with tables of function pointers. A player
 * command comes in through a table slot, passes os::exportGuard and is turned back into an object
 * by playerOf before it reaches the player's method; other slots hold stubs with fixed answers.
 * Players are not limited in number here, whereas recorderLock and liveRecorder, both under
 * recorderGuard, allow a single recorder.
 */
#include "NqtExports.h"

#include "NqtPlayer.h"
#include "NqtRecorder.h"
#include "RecorderLock.h"
#include "platform/ExportGuard.h"

#include <memory>
#include <mutex>
#include <new>

using namespace norvi;
using namespace norvi::nqt;

namespace {

// The player handed out is its INrvRPMedia pointer, the first base.
CNqtPlayer* playerOf(void* handle) {
    // These casts undo the one in NQTInitPlayer step by step; casting void* straight to CNqtPlayer
    // would skip any offset between the object and this base.
    return handle != nullptr ? static_cast<CNqtPlayer*>(static_cast<INrvRPMedia*>(handle))
                             : nullptr;
}

void setExcluded(void* player, os::WindowHandle window) {
    os::exportGuard([&] {
        if (CNqtPlayer* p = playerOf(player)) {
            p->SetExcludedWindow(window);
        }
    });
}
void prepareAndOpen(void* player, std::uint32_t flags, const char16_t* path) {
    os::exportGuard([&] {
        if (CNqtPlayer* p = playerOf(player)) {
            p->PrepareAndOpen(flags, path);
        }
    });
}
std::int32_t oneValueZero(void*, std::uintptr_t) {
    return 0;
}
void oneValue(void*, std::uintptr_t) {}
void twoValues(void*, std::uintptr_t, std::uintptr_t) {}
void threeValues(void*, std::uintptr_t, std::uintptr_t, std::uintptr_t) {}
std::int32_t exists(void* player) {
    return player != nullptr ? 1 : 0;
}
std::uintptr_t command(void* player, std::uint32_t code, std::uintptr_t a, std::uintptr_t b,
                       std::uintptr_t c, std::uintptr_t d) {
    return os::exportGuard(std::uintptr_t{0}, [&] {
        CNqtPlayer* p = playerOf(player);
        return p != nullptr ? p->Command(code, a, b, c, d) : std::uintptr_t{0};
    });
}
std::int32_t oneValueOne(void*, std::uintptr_t) {
    return 1;
}

// The signature is lost here, so whoever calls a slot must cast back to the exact function type
// stored in it.
template <typename F> void* entry(F f) {
    return reinterpret_cast<void*>(f);
}

void fillPlayerOps(void* player, NqtPlayerOps* ops) {
    ops->entry[kPlayerObject] = player;
    ops->entry[1] = entry(&setExcluded);
    ops->entry[2] = entry(&prepareAndOpen);
    ops->entry[3] = entry(&oneValueZero);
    ops->entry[4] = entry(&oneValue);
    ops->entry[5] = entry(&oneValue);
    ops->entry[6] = entry(&twoValues);
    ops->entry[7] = entry(&oneValue);
    ops->entry[8] = entry(&threeValues);
    ops->entry[9] = entry(&threeValues);
    ops->entry[kPlayerExists] = entry(&exists);
    ops->entry[kPlayerCommand] = entry(&command);
    ops->entry[12] = entry(&oneValueOne);
    ops->entry[13] = entry(&oneValueOne);
}

constexpr const char* kRecorderMutexName = "NorviOnDemandAuthorClass";

// One recorder per machine; in this process it is the one below.
std::mutex recorderGuard;
std::unique_ptr<CRecorderLock> recorderLock;
CNqtRecorder* liveRecorder = nullptr;

} // namespace

void* NQTInitPlayer(NqtHostTable* host, NqtPlayerOps* ops) {
    void* handle = os::exportGuard<void*>(nullptr, [&]() -> void* {
        std::unique_ptr<CNqtPlayer> player(host != nullptr ? new CNqtPlayer(*host) : nullptr);
        if (!player) {
            return nullptr;
        }
        // The unique_ptr still owns the player during Init, so an exception there deletes it
        // instead of leaking it.
        player->Init();
        return static_cast<INrvRPMedia*>(player.release());
    });
    if (ops != nullptr) {
        // Filled even when no player was made: the object slot is then null, and the functions in
        // the table accept a null player.
        fillPlayerOps(handle, ops);
    }
    return handle;
}

void NQTKillPlayer(void* player) {
    os::exportGuard([&] {
        CNqtPlayer* p = playerOf(player);
        if (p == nullptr) {
            return;
        }
        p->ReleaseAudio();
        delete p;
    });
}

void* NQTInitRecorder(std::uintptr_t, NqtRecorderOps* ops) {
    return os::exportGuard<void*>(nullptr, [&]() -> void* {
        std::lock_guard guard(recorderGuard);
        if (recorderLock) {
            return nullptr;
        }
        auto lock = std::make_unique<CRecorderLock>(kRecorderMutexName);
        if (!lock->TryTake()) {
            return nullptr;
        }
        // The recorder is built before the globals are set. If its constructor throws, the local
        // lock is destroyed with it and a later call can try again.
        auto recorder = std::make_unique<CNqtRecorder>();
        recorderLock = std::move(lock);
        liveRecorder = recorder.release();
        if (ops != nullptr) {
            CNqtRecorder::FillOps(liveRecorder, ops);
        }
        return liveRecorder;
    });
}

void NQTKillRecorder(void* recorder) {
    os::exportGuard([&] {
        std::lock_guard guard(recorderGuard);
        // Only the recorder we handed out, and only once.
        if (recorder == nullptr || recorder != liveRecorder) {
            return;
        }
        // The lock goes last, so no other process can start a recorder while this one is still
        // being destroyed. recorderGuard is held meanwhile, so the destructor must not call the
        // recorder exports.
        delete liveRecorder;
        liveRecorder = nullptr;
        recorderLock.reset();
    });
}
