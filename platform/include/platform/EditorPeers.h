// Finding the other running editors and sending them data (enumerating editor main windows
// with FindWindowExW, SendMessageW with WM_COPYDATA).
//
// Each editor main window publishes one Unix socket in the per-user runtime folder, named
// "editor-<pid>-<window>.sock". Only processes of the same user are served, many at once:
// a client that connects and stays silent delays nobody else. A message
// carries a number (COPYDATASTRUCT's dwData) and up to kMaxCopyData bytes; the receiver
// handles it on the thread that published, and its answer goes back to the sender, which
// waits at most the time it gave. While it waits, the sending thread still runs waiting
// sends addressed to its own windows, so editors sending to each other do not deadlock.
#pragma once

#include "platform/Window.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace norvi::os {

// WM_COPYDATA; the number of the message the receiving window gets (lParam points at a
// CopyData while it runs).
inline constexpr std::uint32_t kWmCopyData = 0x004A;
// Larger messages are refused by both sides.
inline constexpr std::size_t kMaxCopyData = 1024 * 1024;

struct EditorPeer {
    int pid = 0;
    WindowHandle window = 0; // the peer's main window, valid in the peer's process only
    std::string socketPath;
};

struct CopyData {
    std::uintptr_t number = 0; // dwData
    std::span<const std::uint8_t> bytes;
    int senderPid = 0;
    WindowHandle senderWindow = 0;
};

class EditorPeers {
public:
    // Runs on the publishing thread; the answer goes back to the sender.
    using Receiver = std::function<std::intptr_t(const CopyData& data)>;

    // Publishes window (this editor's main window) and starts serving. Call on the thread
    // that pumps the window's messages. Null on failure, *error saying why.
    static std::unique_ptr<EditorPeers> publish(WindowHandle window, Receiver onReceive,
                                                std::string* error = nullptr);
    // Withdraws the socket; a sender waiting on this editor is answered with failure.
    ~EditorPeers();
    EditorPeers(const EditorPeers&) = delete;
    EditorPeers& operator=(const EditorPeers&) = delete;

    // The other editors that answer now, in no particular order. Sockets left behind by
    // editors that ended are removed.
    std::vector<EditorPeer> otherEditors() const;

    // SendMessageW(WM_COPYDATA) with a limit: true when the peer handled it within
    // timeoutMs, *result then holding its answer. False for more than kMaxCopyData bytes,
    // a peer that is gone, or one that did not answer in time.
    bool sendCopyData(const EditorPeer& peer, std::uintptr_t number,
                      std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs,
                      std::intptr_t* result = nullptr) const;

    const std::string& socketPath() const { return path_; }

private:
    struct Incoming;
    // Clients served at once; the oldest gives way to a new one beyond this.
    static constexpr std::size_t kMaxIncoming = 32;

    EditorPeers() = default;
    void serve();
    bool receive(Incoming& in);

    WindowHandle window_ = 0;
    WindowHandle inbox_ = 0; // ours, on the publishing thread: runs the receiver there
    std::string folder_;
    std::string path_;
    int listener_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::thread server_;
};

} // namespace norvi::os
