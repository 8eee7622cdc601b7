// norvi thumbnail: the screen at the first segment's start, or at a tenth of the duration
// when there are no segments, scaled down to fit a square of N pixels.
#include "ThumbnailCommand.h"

#include "EditFile.h"
#include "FrameCommand.h"
#include "Survey.h"
#include "platform/Path.h"
#include "platform/Raster.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace norvi::tool {

namespace {

// Larger pictures than this are never asked for by file managers.
constexpr unsigned long kMaxSize = 4096;

int fail(const std::string& name, const std::string& reason) {
    std::fprintf(stderr, "norvi: %s: %s\n", name.c_str(), reason.c_str());
    return 1;
}

// Fits image into size x size keeping its aspect, by the area-averaging scaler; a picture
// that fits already keeps its size.
screen::Image fitInto(const screen::Image& image, unsigned long size) {
    const int width = static_cast<int>(image.width);
    const int height = static_cast<int>(image.height);
    const unsigned long longer = std::max(image.width, image.height);
    if (longer <= size) {
        return image;
    }
    const int toWidth = std::max(1, static_cast<int>((image.width * size + longer / 2) / longer));
    const int toHeight = std::max(1, static_cast<int>((image.height * size + longer / 2) / longer));
    // The scaler reads the image where it is, as a top-down picture, when its rows need no
    // padding to whole 32-bit words (as on almost every screen); otherwise from a padded copy.
    os::BitmapInfoHeader info;
    info.width = width;
    info.height = -height;
    info.bitCount = 24;
    const std::size_t rowBytes = std::size_t(width) * 3;
    const std::size_t stride = (rowBytes + 3) / 4 * 4;
    std::vector<std::uint8_t> padded;
    const std::uint8_t* bits = image.pixels.data();
    if (stride != rowBytes) {
        padded.resize(stride * std::size_t(height));
        for (int y = 0; y < height; ++y) {
            std::memcpy(padded.data() + stride * std::size_t(y),
                        image.row(static_cast<std::uint32_t>(y)), rowBytes);
        }
        bits = padded.data();
    }
    os::Bitmap to(toWidth, toHeight, 24);
    os::DeviceContext target;
    target.select(&to);
    if (os::stretchDIBits(target, {0, 0, toWidth, toHeight}, {0, 0, width, height}, bits, info) !=
        height) {
        return {};
    }
    screen::Image out(static_cast<std::uint32_t>(toWidth), static_cast<std::uint32_t>(toHeight));
    for (int y = 0; y < toHeight; ++y) {
        std::memcpy(out.row(static_cast<std::uint32_t>(y)), to.row(y), std::size_t(toWidth) * 3);
    }
    return out;
}

} // namespace

int runThumbnail(const std::vector<std::string>& args, std::string* usageError) {
    std::vector<std::string> files;
    std::string sizeText;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--size") {
            if (i + 1 == args.size()) {
                *usageError = "--size needs a number of pixels";
                return 2;
            }
            sizeText = args[++i];
        } else if (!args[i].empty() && args[i][0] == '-' && args[i] != "-") {
            *usageError = "unknown option " + args[i];
            return 2;
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.size() != 2) {
        *usageError = "expects IN and OUT.png";
        return 2;
    }
    unsigned long size = 256;
    if (!sizeText.empty()) {
        char* end = nullptr;
        size = std::strtoul(sizeText.c_str(), &end, 10);
        if (sizeText[0] == '-' || *end != '\0' || size == 0 || size > kMaxSize) {
            *usageError = "--size must be 1 to " + std::to_string(kMaxSize) + " pixels";
            return 2;
        }
    }
    const std::string& file = files[0];
    const std::string& out = files[1];
    const std::u16string path = os::fromNative(file);
    const std::u16string outPath = os::fromNative(out);
    Layout layout;
    std::string damage;
    std::string problem = checkStructure(path, &layout, &damage);
    RecordingInfo info;
    if (problem.empty()) {
        problem = readInfo(path, layout, &info);
    }
    if (!problem.empty()) {
        return fail(file, problem);
    }
    if (os::sameFile(path, outPath)) {
        return fail(out, "is the input file; choose another output file");
    }
    CEditFile edit;
    const std::int32_t opened =
        layout == Layout::Distribution ? edit.Open(path.c_str()) : edit.OpenWorking(path.c_str());
    if (!opened) {
        return fail(file, "cannot be read as a recording");
    }
    const std::uint64_t duration = edit.TotalDuration();
    const std::uint64_t time =
        std::min(info.segments.empty() ? duration / 10 : info.segments.front().startMs, duration);
    std::size_t rejected = 0;
    const screen::ScreenDecoder screen = screenAt(edit, time, &rejected);
    const screen::Image& image = screen.image();
    if (image.width == 0) {
        return fail(file, "holds no screen image at " + std::to_string(time) + " ms");
    }
    problem = writePng(fitInto(image, size), outPath);
    return problem.empty() ? 0 : fail(out, problem);
}

} // namespace norvi::tool
