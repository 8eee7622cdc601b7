// A virtual X server of the test's own: the display number is the one the server picked,
// so that tests running side by side never share a screen.
#pragma once

#include "testsupport/ChildProcess.h"

#include <string>

namespace norvi::session {

class XvfbServer {
public:
    XvfbServer() = default;
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    ~XvfbServer() { stop(); }

    // Starts the server with one screen of size ("1280x1024x24") and waits until it reports
    // its display; false with *error when it cannot. extraArgs go to the server too
    // ("-extension", "DAMAGE" turns an extension off).
    bool start(const std::string& screen, const std::vector<std::string>& environment,
               const std::string& logPath, Clock::time_point deadline, std::string* error,
               const std::vector<std::string>& extraArgs = {});
    void stop();

    // ":N"
    const std::string& display() const { return display_; }

private:
    ChildProcess server_;
    std::string display_;
};

} // namespace norvi::session
