/*
 * Redraws one line on stderr by returning to its start, skips updates that leave the permille
 * unchanged, and goes silent after finish, which the destructor also calls.
 */
#include "ProgressBar.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace norvi::tool {

namespace {
constexpr int kWidth = 40;
}

ProgressBar::ProgressBar(std::string label)
    : label_(std::move(label)), active_(::isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() {
    finish();
}

void ProgressBar::update(std::uint64_t done, std::uint64_t total) {
    if (!active_ || finished_) {
        return;
    }
    // Clamping done to total keeps permille within 0 to 1000, so the padding below is never
    // negative: 1 of 3 gives 333, 13 cells and 33%. A zero total counts as complete.
    const int permille =
        total == 0 ? 1000 : static_cast<int>(std::min<std::uint64_t>(done, total) * 1000 / total);
    if (permille == lastPermille_) {
        return;
    }
    lastPermille_ = permille;
    const int filled = permille * kWidth / 1000;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kWidth - filled), '.');
    std::fprintf(stderr, "\r%s [%s] %3d%%", label_.c_str(), bar.c_str(), permille / 10);
    std::fflush(stderr);
}

void ProgressBar::finish() {
    if (!active_ || finished_) {
        return;
    }
    finished_ = true;
    if (lastPermille_ >= 0) {
        std::fputc('\n', stderr);
    }
}

} // namespace norvi::tool
