#pragma once

// A small HTTP server on 127.0.0.1 for tests of downloads: it serves byte strings under
// paths, at once, slowly in pieces, or cut short after announcing their whole length, and
// answers 404 to anything else. Each connection runs on a thread of its own.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace norvi::test {

class LocalHttpServer {
public:
    struct Resource {
        std::vector<std::uint8_t> bytes;
        std::size_t piece = 0;                 // bytes per send; 0: all at once
        std::chrono::milliseconds every{0};    // pause after each piece
        std::optional<std::size_t> cutAfter{}; // close after this many body bytes
    };

    LocalHttpServer(); // throws std::runtime_error when it cannot listen
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    void serve(const std::string& path, Resource resource);
    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path) const; // http://127.0.0.1:PORT + path

    // When the last body byte of a response for path was sent (or the cut made).
    std::optional<std::chrono::steady_clock::time_point> finished(const std::string& path) const;
    int requests(const std::string& path) const;

    // A port of 127.0.0.1 on which nothing listens (it was bound and let go).
    static std::uint16_t closedPort();

private:
    void acceptLoop();
    void answer(int fd);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::map<std::string, Resource> resources_;                             // guarded by mutex_
    std::map<std::string, std::chrono::steady_clock::time_point> finished_; // guarded by mutex_
    std::map<std::string, int> requests_;                                   // guarded by mutex_
    std::vector<std::thread> connections_;                                  // guarded by mutex_
};

} // namespace norvi::test
