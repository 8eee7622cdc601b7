#include "testsupport/LocalHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace norvi::test {

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Asks the system which port it gave the socket; after a bind to port 0 this is the only way to
// learn it.
std::uint16_t boundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// send() may take only part of the data, so the rest is offered again until all is gone or an
// error occurs.
bool sendAll(int fd, const void* data, std::size_t length) {
    const auto* bytes = static_cast<const char*>(data);
    while (length > 0) {
        // Without MSG_NOSIGNAL a client that hangs up early would raise SIGPIPE, which by default
        // ends the whole process.
        const ssize_t n = ::send(fd, bytes, length, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

LocalHttpServer::LocalHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(0);
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0) {
        if (listener_ >= 0) {
            ::close(listener_);
        }
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    // The port must be known before the thread starts and before url() is called.
    port_ = boundPort(listener_);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

LocalHttpServer::~LocalHttpServer() {
    stopping_ = true;
    // Once the acceptor is gone, no new thread can join the list that is emptied next.
    acceptor_.join();
    std::vector<std::thread> connections;
    {
        // The threads are moved out under the lock but joined without it: answer() takes the same
        // mutex, so joining with it held could deadlock.
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (std::thread& t : connections) {
        t.join();
    }
    ::close(listener_);
}

void LocalHttpServer::serve(const std::string& path, Resource resource) {
    std::lock_guard lock(mutex_);
    resources_[path] = std::move(resource);
}

std::string LocalHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Holds the time when the last completed answer for the path ended its body; a 404 or a failed
// send sets none.
std::optional<std::chrono::steady_clock::time_point>
LocalHttpServer::finished(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = finished_.find(path);
    return it != finished_.end() ? std::optional(it->second) : std::nullopt;
}

// Counts requests for unknown paths too, since answer() counts before it looks the resource up.
int LocalHttpServer::requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = requests_.find(path);
    return it != requests_.end() ? it->second : 0;
}

// Lets the system choose a free port and closes the socket without ever listening, so a connection
// to it should be refused.
std::uint16_t LocalHttpServer::closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(0);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const std::uint16_t port = boundPort(fd);
    ::close(fd);
    return port;
}

void LocalHttpServer::acceptLoop() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        // Zero is the timeout and a negative value an error; both lead back to the stopping_ test.
        if (::poll(&p, 1, 50) <= 0) {
            continue;
        }
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, fd] {
            answer(fd);
            ::close(fd);
        });
    }
}

void LocalHttpServer::answer(int fd) {
    std::string request;
    char buffer[1024];
    // Reads up to the blank line that ends the headers. The size limit stops a client that never
    // sends one from growing the buffer without end.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
        pollfd p{fd, POLLIN, 0};
        if (stopping_ || ::poll(&p, 1, 50) < 0) {
            return;
        }
        // No event means the 50 ms ran out; recv() would block here and miss stopping_.
        if (p.revents == 0) {
            continue;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return;
        }
        request.append(buffer, static_cast<std::size_t>(n));
    }
    // "GET /path HTTP/1.1"
    const std::size_t start = request.find(' ');
    // If there was no first space, start + 1 wraps to 0; the test below then yields an empty path.
    const std::size_t end = request.find(' ', start + 1);
    const std::string path = start == std::string::npos || end == std::string::npos
                                 ? std::string()
                                 : request.substr(start + 1, end - start - 1);
    Resource resource;
    bool found = false;
    {
        std::lock_guard lock(mutex_);
        ++requests_[path];
        const auto it = resources_.find(path);
        if (it != resources_.end()) {
            // Copied so that the slow sending below runs without the lock and a later serve()
            // cannot change the body midway.
            resource = it->second;
            found = true;
        }
    }
    if (!found) {
        const std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n"
                                  "Connection: close\r\n\r\nnot found";
        sendAll(fd, reply.data(), reply.size());
        return;
    }
    // The length given is that of the full body even when cutAfter is smaller, so the client sees
    // the connection close too early.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                             "Content-Length: " +
                             std::to_string(resource.bytes.size()) +
                             "\r\nConnection: close\r\n\r\n";
    if (!sendAll(fd, head.data(), head.size())) {
        return;
    }
    const std::size_t total =
        std::min(resource.bytes.size(), resource.cutAfter.value_or(resource.bytes.size()));
    // A piece of 0 means everything in one go. With 10 bytes and a piece of 4, the loop sends 4, 4
    // and 2 and pauses twice.
    const std::size_t piece = resource.piece == 0 ? total : resource.piece;
    for (std::size_t at = 0; at < total && !stopping_;) {
        const std::size_t n = std::min(piece, total - at);
        if (!sendAll(fd, resource.bytes.data() + at, n)) {
            return;
        }
        at += n;
        if (at < total && resource.every.count() > 0) {
            std::this_thread::sleep_for(resource.every); // the pace of a slow link
        }
    }
    std::lock_guard lock(mutex_);
    finished_[path] = std::chrono::steady_clock::now();
}

} // namespace norvi::test
