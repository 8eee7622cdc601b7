/*
 * Keeps the registered streams in one process-wide table keyed by number and implements the
 * exported calls on it. Each call that reaches the table holds its single mutex until it returns,
 * so a stream cannot be erased while another thread copies from it. Blocks are copied in on a post
 * and out on a get, so no caller's memory is kept. No call waits for data or room: an empty or
 * full queue is reported at once, and trying again is up to the caller.
 */
#include "streamhost/StreamApi.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace norvi::stream;

struct Stream {
    std::string name;
    std::deque<std::vector<unsigned char>> blocks;
    // Never set back to false: an aborted stream keeps its number and name until it is
    // unregistered.
    bool aborted = false;
};

struct Streams {
    std::mutex mutex;
    std::map<std::int32_t, Stream> byNumber; // guarded by mutex
    // Goes up with each registration and is not wound back by an unregister, so an old number does
    // not lead to a newer stream.
    std::int32_t next = 1;                   // guarded by mutex
};

Streams& streams() {
    static Streams s;
    return s;
}

} // namespace

extern "C" {

std::int32_t VsnRegisterStreamSap(const char* name) {
    if (name == nullptr) {
        return 0;
    }
    // Looks at no more than 256 bytes, enough to tell a name of exactly 255 from one that is too
    // long without searching for its end.
    const std::size_t length = ::strnlen(name, kMaxStreamName + 1);
    if (length == 0 || length > kMaxStreamName) {
        return 0;
    }
    try {
        Streams& s = streams();
        std::lock_guard lock(s.mutex);
        const std::string wanted(name, length);
        if (std::any_of(s.byNumber.begin(), s.byNumber.end(),
                        [&](const auto& entry) { return entry.second.name == wanted; }) ||
            s.next <= 0) {
            return 0;
        }
        const std::int32_t number = s.next++;
        s.byNumber[number].name = wanted;
        return number;
    } catch (...) {
        return 0;
    }
}

std::int32_t VsnUnregisterStreamSap(std::int32_t sap) {
    Streams& s = streams();
    std::lock_guard lock(s.mutex);
    return s.byNumber.erase(sap) > 0 ? 1 : 0;
}

std::int32_t VsnGetStream(std::int32_t sap, void* buffer, std::uint32_t capacity,
                          std::uint32_t* length) {
    if (length == nullptr) {
        return -1;
    }
    Streams& s = streams();
    std::lock_guard lock(s.mutex);
    const auto it = s.byNumber.find(sap);
    if (it == s.byNumber.end() || it->second.aborted) {
        return -1;
    }
    auto& blocks = it->second.blocks;
    if (blocks.empty()) {
        *length = 0;
        return 0;
    }
    const std::vector<unsigned char>& block = blocks.front();
    *length = static_cast<std::uint32_t>(block.size());
    // Without a buffer the block is still removed below; the caller learns only its length.
    if (buffer != nullptr) {
        std::memcpy(buffer, block.data(), std::min<std::size_t>(capacity, block.size()));
    }
    blocks.pop_front();
    return 1;
}

std::int32_t VsnPostStream(std::int32_t sap, const void* data, std::uint32_t length) {
    // Null data is fine with length 0 and queues an empty block. A get then returns 1 with length
    // 0, unlike the 0 it returns when nothing waits.
    if ((data == nullptr && length > 0) || length > kMaxStreamBlock) {
        return 0;
    }
    try {
        Streams& s = streams();
        std::lock_guard lock(s.mutex);
        const auto it = s.byNumber.find(sap);
        if (it == s.byNumber.end() || it->second.aborted ||
            it->second.blocks.size() >= kMaxStreamBlocks) {
            return 0;
        }
        const auto* bytes = static_cast<const unsigned char*>(data);
        // The copy allocates and may throw; the queue is then unchanged and the catch below
        // reports 0, so no exception crosses the C interface.
        it->second.blocks.emplace_back(bytes, bytes + length);
        return 1;
    } catch (...) {
        return 0;
    }
}

std::int32_t VsnAbortStream(std::int32_t sap) {
    Streams& s = streams();
    std::lock_guard lock(s.mutex);
    const auto it = s.byNumber.find(sap);
    if (it == s.byNumber.end()) {
        return 0;
    }
    // The entry itself stays in the table, which is how later gets and posts find the mark.
    // Aborting again returns 1 as well.
    it->second.blocks.clear();
    it->second.aborted = true;
    return 1;
}
}

// The exports keep the types their callers look them up with.
static_assert(std::is_same_v<decltype(&VsnGetStream), VsnGetStreamFn>);
