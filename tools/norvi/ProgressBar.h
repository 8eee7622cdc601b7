// A progress bar on standard error while it is a terminal; silent otherwise.
#pragma once

#include <cstdint>
#include <string>

namespace norvi::tool {

class ProgressBar {
public:
    explicit ProgressBar(std::string label);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void update(std::uint64_t done, std::uint64_t total);
    void finish();

private:
    std::string label_;
    bool active_;
    bool finished_ = false;
    int lastPermille_ = -1;
};

} // namespace norvi::tool
