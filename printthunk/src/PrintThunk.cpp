// norviprint32: three exports that hand their function index to the print-capture
// companion norviprint16.so. The library connects to the companion when it is loaded; it has
// no other logic.
#include "platform/LastError.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "printthunk/ThunkData.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

using namespace norvi;
using namespace norvi::thunk;

extern "C" {
// Constant-initialised: it holds its unconnected state before any code of the library runs.
ThunkData32 thk_ThunkData32 = {
    {'L', 'S', '0', '1'},
    kThunkChecksum,
    0,
    {'L', 'B', '0', '1'},
    0,
    0,
    nullptr,
    {kUnconnectedFill, kUnconnectedFill, kUnconnectedFill, kUnconnectedFill, kUnconnectedFill,
     kUnconnectedFill, kUnconnectedFill, kUnconnectedFill, kUnconnectedFill, kUnconnectedFill,
     kUnconnectedFill, kUnconnectedFill, kUnconnectedFill, kUnconnectedFill, kUnconnectedFill,
     kUnconnectedFill},
};
}

namespace {

constexpr std::uint32_t kReasonLoad = 1;

// The companion stays loaded while it is connected: its entry lives in it.
class Connection {
public:
    Connection() {
        const std::string error = connect();
        if (!error.empty()) {
            // The library loads regardless (a load cannot be refused from here); the exports
            // then answer as an unloadable library would, and this says why.
            std::fprintf(stderr, "norviprint32: the print-capture thunk is not connected: %s\n",
                         error.c_str());
        }
    }
    ~Connection() { disconnect(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

private:
    std::string connect() {
        const std::u16string folder = os::moduleFolderOf(&thk_ThunkData32);
        if (folder.empty()) {
            return "the folder of norviprint32 is unknown";
        }
        const std::u16string path = folder + u"/" + os::libraryFileName(u"NORVIPRINT16.DLL");
        os::Module companion = os::Module::load(path);
        if (!companion) {
            return "cannot load " + os::toNative(path) + ": " + os::lastModuleError();
        }
        const auto* peer = static_cast<const ThunkData16*>(companion.symbol("thk_ThunkData16"));
        if (peer == nullptr) {
            return os::toNative(path) + " has no thk_ThunkData16";
        }
        if (std::memcmp(peer->signature, thk_ThunkData32.signature, 4) != 0) {
            return os::toNative(path) + ": thk_ThunkData16 is no thunk record";
        }
        if (peer->checksum != thk_ThunkData32.checksum) {
            char text[96];
            std::snprintf(text, sizeof text, ": checksum %08X, expected %08X", peer->checksum,
                          thk_ThunkData32.checksum);
            return os::toNative(path) + text;
        }
        if (peer->entries != 1 || peer->dispatch == nullptr) {
            return os::toNative(path) + ": thk_ThunkData16 has no single dispatch entry";
        }
        const ThunkDispatchFn dispatch = peer->dispatch;
        std::memcpy(thk_ThunkData32.entry, &dispatch, sizeof dispatch);
        thk_ThunkData32.reason = kReasonLoad;
        thk_ThunkData32.entries = 1;
        thk_ThunkData32.peerRecord = peer;
        thk_ThunkData32.slot = 1;
        companion_ = std::move(companion);
        return {};
    }

    void disconnect() {
        thk_ThunkData32.slot = 0;
        thk_ThunkData32.reason = 0;
        thk_ThunkData32.entries = 0;
        thk_ThunkData32.peerRecord = nullptr;
        std::memset(thk_ThunkData32.entry, kUnconnectedFill, kEntryAreaSize);
        companion_.reset();
    }

    os::Module companion_;
};

Connection connection;

// Hands index to the companion; 0 with the last error of a library that failed to load when
// the thunk is not connected.
std::uint32_t cross(std::uint32_t index) {
    if (thk_ThunkData32.slot != 1) {
        os::setLastError(kErrorDllInitFailed);
        return 0;
    }
    ThunkDispatchFn dispatch = nullptr;
    std::memcpy(&dispatch, thk_ThunkData32.entry, sizeof dispatch);
    return dispatch(index);
}

} // namespace

extern "C" {

// The companion answers in 16 bits; whatever it leaves above them is not the answer.
std::uint32_t StartPrintCap() {
    return cross(kStartPrintCap) & 0xFFFFu;
}

std::uint32_t StopPrintCap() {
    return cross(kStopPrintCap) & 0xFFFFu;
}

// A 32-bit answer, passed on whole.
std::uint32_t EndMenu32() {
    return cross(kEndMenu32);
}

} // extern "C"

static_assert(std::is_standard_layout_v<ThunkData32>);
