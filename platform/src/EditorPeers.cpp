#include "platform/EditorPeers.h"

#include "platform/TempFiles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace norvi::os {
namespace {

constexpr std::uint32_t kMagic = 0x4E525643; // "NRVC"
constexpr std::uint32_t kReplyMagic = 0x4E525652;
constexpr std::uint32_t kVersion = 1;
// How long the receiving side waits for a connection's message.
constexpr int kReceiveTimeoutMs = 5000;
// Runs the socket exchange of a send on a helper thread's window.
constexpr std::uint32_t kExchangeMessage = kWmUser + 1;

struct Header {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint64_t number;
    std::uint64_t senderWindow;
    std::uint32_t senderPid;
    std::uint32_t length;
};

struct Reply {
    std::uint32_t magic;
    std::uint32_t handled;
    std::int64_t result;
};

// A message on its way to the receiver; handled tells a run receiver from a window that
// went away first.
struct Delivery {
    CopyData data;
    bool handled = false;
};

void setError(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
}

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, remainingMs(deadline));
        if (n > 0) {
            return (p.revents & (events | POLLHUP | POLLERR)) != 0;
        }
        if (n == 0 || errno != EINTR) {
            return false;
        }
    }
}

bool sendAll(int fd, const void* data, std::size_t size, Clock::time_point deadline) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            size -= std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, deadline)) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

bool receiveAll(int fd, void* data, std::size_t size, Clock::time_point deadline) {
    auto* p = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::recv(fd, p, size, MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            size -= std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLIN, deadline)) {
                return false;
            }
        } else {
            return false; // closed, or an error
        }
    }
    return true;
}

// The peer's process when it runs as our user; 0 otherwise.
int sameUserPid(int fd) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || cred.uid != ::getuid()) {
        return 0;
    }
    return cred.pid > 0 ? cred.pid : 0;
}

bool makeAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// "editor-<pid>-<window>.sock", digits only.
bool parseName(const std::string& name, int& pid, WindowHandle& window) {
    static constexpr char prefix[] = "editor-";
    static constexpr char suffix[] = ".sock";
    if (name.size() < sizeof prefix + sizeof suffix ||
        name.compare(0, sizeof prefix - 1, prefix) != 0 ||
        name.compare(name.size() - (sizeof suffix - 1), sizeof suffix - 1, suffix) != 0) {
        return false;
    }
    const std::string middle =
        name.substr(sizeof prefix - 1, name.size() - (sizeof prefix - 1) - (sizeof suffix - 1));
    const std::size_t dash = middle.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == middle.size() || dash > 9 ||
        middle.size() - dash - 1 > 19) {
        return false;
    }
    for (std::size_t i = 0; i < middle.size(); ++i) {
        if (i != dash && (middle[i] < '0' || middle[i] > '9')) {
            return false;
        }
    }
    pid = std::stoi(middle.substr(0, dash));
    window = std::stoull(middle.substr(dash + 1));
    return pid > 0;
}

// A connected socket to path, or -1; *refused when nobody listens there any more.
int connectTo(const std::string& path, Clock::time_point deadline, bool* refused) {
    *refused = false;
    sockaddr_un address;
    if (!makeAddress(path, address)) {
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN && remainingMs(deadline) > 0) {
            // The peer's backlog is full: it is alive but busy.
            ::usleep(2000);
            continue;
        }
        *refused = errno == ECONNREFUSED || errno == ENOENT;
        ::close(fd);
        return -1;
    }
    if (sameUserPid(fd) == 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::unique_ptr<EditorPeers> EditorPeers::publish(WindowHandle window, Receiver onReceive,
                                                  std::string* error) {
    if (!isWindow(window)) {
        setError(error, "no editor window to publish");
        return nullptr;
    }
    std::unique_ptr<EditorPeers> peers(new EditorPeers);
    peers->window_ = window;
    peers->folder_ = runtimeFolder();
    if (peers->folder_.empty()) {
        setError(error, "no private runtime folder");
        return nullptr;
    }
    peers->path_ = peers->folder_ + "/editor-" + std::to_string(::getpid()) + "-" +
                   std::to_string(window) + ".sock";
    // Bound under a name that nobody probes, and renamed once it listens: a socket that
    // refuses connections under the final name is always a stale one.
    const std::string preparing = peers->path_ + ".new";
    sockaddr_un address;
    if (!makeAddress(preparing, address)) {
        setError(error, peers->path_ + ": socket path too long");
        return nullptr;
    }
    peers->listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (peers->listener_ < 0) {
        setError(error, std::string("socket: ") + std::strerror(errno));
        return nullptr;
    }
    ::unlink(preparing.c_str());
    if (::bind(peers->listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0 ||
        ::chmod(preparing.c_str(), 0600) != 0 || ::listen(peers->listener_, 16) != 0 ||
        ::rename(preparing.c_str(), peers->path_.c_str()) != 0) {
        setError(error, peers->path_ + ": " + std::strerror(errno));
        ::unlink(preparing.c_str());
        ::close(peers->listener_);
        peers->listener_ = -1;
        return nullptr;
    }
    if (::pipe2(peers->wakePipe_, O_CLOEXEC) != 0) {
        setError(error, std::string("pipe: ") + std::strerror(errno));
        return nullptr;
    }
    peers->inbox_ =
        createWindow([receiver = std::move(onReceive)](std::uint32_t message, std::uintptr_t,
                                                       std::intptr_t lParam) -> std::intptr_t {
            if (message != kWmCopyData) {
                return 0;
            }
            auto& delivery = *reinterpret_cast<Delivery*>(lParam);
            delivery.handled = true;
            return receiver ? receiver(delivery.data) : 0;
        });
    peers->server_ = std::thread([p = peers.get()] { p->serve(); });
    return peers;
}

EditorPeers::~EditorPeers() {
    if (!path_.empty() && listener_ >= 0) {
        ::unlink(path_.c_str());
    }
    // Releases a server thread waiting for the receiver.
    if (inbox_ != 0) {
        destroyWindow(inbox_);
    }
    if (server_.joinable()) {
        const char stop = 1;
        while (::write(wakePipe_[1], &stop, 1) < 0 && errno == EINTR) {
        }
        server_.join();
    }
    for (int fd : {listener_, wakePipe_[0], wakePipe_[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// One client's message on its way in. Every connection is read as its bytes come, so a
// client that connects and says nothing holds up nobody but itself until its deadline.
struct EditorPeers::Incoming {
    int fd = -1;
    int senderPid = 0;
    Clock::time_point deadline;
    Header header{};
    std::size_t headerBytes = 0;
    std::vector<std::uint8_t> body;
    std::size_t bodyBytes = 0;
};

namespace {

enum class Progress { Waiting, Complete, Failed };

// Takes what has arrived without waiting.
Progress readSome(int fd, std::uint8_t* to, std::size_t size, std::size_t& have) {
    while (have < size) {
        const ssize_t n = ::recv(fd, to + have, size - have, MSG_DONTWAIT);
        if (n > 0) {
            have += std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return Progress::Waiting;
        } else {
            return Progress::Failed; // closed early (a peer checking that we answer), or an error
        }
    }
    return Progress::Complete;
}

} // namespace

void EditorPeers::serve() {
    std::vector<Incoming> incoming;
    const auto drop = [&](std::size_t i) {
        ::close(incoming[i].fd);
        incoming.erase(incoming.begin() + std::ptrdiff_t(i));
    };
    for (;;) {
        std::vector<pollfd> fds{{wakePipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        auto wake = Clock::time_point::max();
        for (const Incoming& in : incoming) {
            fds.push_back({in.fd, POLLIN, 0});
            wake = std::min(wake, in.deadline);
        }
        const int timeout = incoming.empty() ? -1 : remainingMs(wake) + 1;
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[0].revents != 0) {
            break;
        }
        // Walk back so that dropping one leaves the indices of those before it.
        for (std::size_t i = incoming.size(); i-- > 0;) {
            if (fds[2 + i].revents != 0) {
                if (!receive(incoming[i])) {
                    drop(i);
                    continue;
                }
            }
            if (incoming[i].fd >= 0 && Clock::now() >= incoming[i].deadline) {
                drop(i);
            }
        }
        for (std::size_t i = incoming.size(); i-- > 0;) {
            if (incoming[i].fd < 0) {
                incoming.erase(incoming.begin() + std::ptrdiff_t(i));
            }
        }
        if (fds[1].revents == 0) {
            continue;
        }
        for (;;) {
            const int connection =
                ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (connection < 0) {
                break; // none left waiting (or an error that the next round sees again)
            }
            const int pid = sameUserPid(connection);
            if (pid == 0) {
                ::close(connection);
                continue;
            }
            // Bounded: a flood of idle clients pushes out the oldest, never a newcomer.
            if (incoming.size() >= kMaxIncoming) {
                drop(0);
            }
            Incoming in;
            in.fd = connection;
            in.senderPid = pid;
            in.deadline = Clock::now() + std::chrono::milliseconds(kReceiveTimeoutMs);
            incoming.push_back(std::move(in));
        }
    }
    for (const Incoming& in : incoming) {
        ::close(in.fd);
    }
}

// Reads what has arrived; false when the connection is to be dropped. A complete message is
// delivered and answered, and the connection closed (fd set to -1).
bool EditorPeers::receive(Incoming& in) {
    if (in.headerBytes < sizeof in.header) {
        const Progress p = readSome(in.fd, reinterpret_cast<std::uint8_t*>(&in.header),
                                    sizeof in.header, in.headerBytes);
        if (p != Progress::Complete) {
            return p == Progress::Waiting;
        }
        if (in.header.magic != kMagic || in.header.version != kVersion ||
            in.header.length > kMaxCopyData) {
            return false;
        }
        in.body.resize(in.header.length);
    }
    const Progress p = readSome(in.fd, in.body.data(), in.body.size(), in.bodyBytes);
    if (p != Progress::Complete) {
        return p == Progress::Waiting;
    }
    Delivery delivery;
    CopyData& data = delivery.data;
    data.number = static_cast<std::uintptr_t>(in.header.number);
    data.bytes = in.body;
    // The kernel's word for the sender, not the header's.
    data.senderPid = in.senderPid;
    data.senderWindow = static_cast<WindowHandle>(in.header.senderWindow);
    // Runs the receiver on the publishing thread; ends early when the window goes.
    const std::intptr_t result = sendMessage(inbox_, kWmCopyData, data.senderWindow,
                                             reinterpret_cast<std::intptr_t>(&delivery));
    const Reply reply{kReplyMagic, delivery.handled ? 1u : 0u, static_cast<std::int64_t>(result)};
    // A fresh socket's buffer takes the small answer at once; a sender that let it fill up
    // is not waited for.
    ::send(in.fd, &reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(in.fd);
    in.fd = -1;
    return true;
}

std::vector<EditorPeer> EditorPeers::otherEditors() const {
    std::vector<EditorPeer> peers;
    DIR* dir = ::opendir(folder_.c_str());
    if (dir == nullptr) {
        return peers;
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        EditorPeer peer;
        if (!parseName(name, peer.pid, peer.window)) {
            continue;
        }
        peer.socketPath = folder_ + "/" + name;
        if (peer.socketPath == path_) {
            continue;
        }
        struct stat st {};
        if (::lstat(peer.socketPath.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) ||
            st.st_uid != ::getuid()) {
            continue;
        }
        bool refused = false;
        const int fd =
            connectTo(peer.socketPath, Clock::now() + std::chrono::milliseconds(200), &refused);
        if (fd >= 0) {
            ::close(fd);
            peers.push_back(std::move(peer));
        } else if (refused) {
            // Left behind by an editor that ended without withdrawing it.
            ::unlink(peer.socketPath.c_str());
        }
    }
    return peers;
}

bool EditorPeers::sendCopyData(const EditorPeer& peer, std::uintptr_t number,
                               std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs,
                               std::intptr_t* result) const {
    if (bytes.size() > kMaxCopyData) {
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const WindowHandle self = window_;
    auto exchange = [&]() -> bool {
        bool refused = false;
        const int fd = connectTo(peer.socketPath, deadline, &refused);
        if (fd < 0) {
            return false;
        }
        const Header header{
            kMagic, kVersion, number, self, std::uint32_t(::getpid()), std::uint32_t(bytes.size())};
        Reply reply{};
        const bool ok = sendAll(fd, &header, sizeof header, deadline) &&
                        sendAll(fd, bytes.data(), bytes.size(), deadline) &&
                        receiveAll(fd, &reply, sizeof reply, deadline) &&
                        reply.magic == kReplyMagic && reply.handled == 1;
        ::close(fd);
        if (ok && result != nullptr) {
            *result = static_cast<std::intptr_t>(reply.result);
        }
        return ok;
    };

    // The exchange runs on a helper thread's window while this thread waits in a send, so
    // that sends to this thread's own windows (a peer in this process answering through
    // our thread) still run meanwhile.
    std::promise<WindowHandle> ready;
    std::atomic<bool> finished{false};
    bool ok = false;
    std::thread helper([&] {
        const WindowHandle window =
            createWindow([&](std::uint32_t message, std::uintptr_t, std::intptr_t) {
                if (message == kExchangeMessage) {
                    ok = exchange();
                    finished = true;
                }
                return std::intptr_t{0};
            });
        ready.set_value(window);
        while (!finished) {
            waitMessages(50);
        }
        destroyWindow(window);
    });
    const WindowHandle helperWindow = ready.get_future().get();
    sendMessage(helperWindow, kExchangeMessage, 0, 0);
    // Returns once the exchange ran (or the window went without running it).
    finished = true;
    helper.join();
    return ok;
}

} // namespace norvi::os
