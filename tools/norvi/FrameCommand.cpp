// norvi frame: the screen image at a time, found by seeking to the key chunk at or before
// it and decoding forward, as the player does.
#include "FrameCommand.h"

#include "EditFile.h"
#include "PngWriter.h"
#include "Survey.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/TempFiles.h"
#include "screencodec/ScreenCodec.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace norvi::tool {

namespace {

// Milliseconds, or h:mm:ss.t / m:ss.t / s.t.
bool parseTime(const std::string& text, std::uint64_t* ms) {
    unsigned h = 0, m = 0;
    double s = 0;
    char extra = 0;
    // The trailing %c catches leftover text: it would raise the count to 4, so exactly 3 means the
    // whole string was used. "1:02:03.5" gives (3600 + 120) * 1000 + 3500 = 3723500 ms.
    if (std::sscanf(text.c_str(), "%u:%u:%lf%c", &h, &m, &s, &extra) == 3 && m < 60 && s < 60) {
        *ms = (std::uint64_t{h} * 3600 + m * 60) * 1000 + static_cast<std::uint64_t>(s * 1000);
        return true;
    }
    // Reads the text afresh, so what the first attempt left in m does not matter. "2:05.5" gives
    // 120000 + 5500 = 125500 ms.
    if (std::sscanf(text.c_str(), "%u:%lf%c", &m, &s, &extra) == 2 && s < 60 && s >= 0) {
        *ms = std::uint64_t{m} * 60000 + static_cast<std::uint64_t>(s * 1000);
        return true;
    }
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // A bare number is milliseconds, so "1500" is one and a half seconds. The minus test is needed
    // because strtoull accepts a sign and wraps the value to a huge one.
    if (end != text.c_str() && *end == '\0' && text[0] != '-') {
        *ms = v;
        return true;
    }
    return false;
}

} // namespace

int runFrame(const std::vector<std::string>& args, std::string* usageError) {
    if (args.size() != 3) {
        *usageError = "expects FILE TIME OUT.png";
        return 2;
    }
    const std::string& file = args[0];
    const std::string& out = args[2];
    std::uint64_t time = 0;
    if (!parseTime(args[1], &time)) {
        *usageError = "TIME must be milliseconds or h:mm:ss.t";
        return 2;
    }
    const auto fail = [](const std::string& name, const std::string& reason) {
        std::fprintf(stderr, "norvi: %s: %s\n", name.c_str(), reason.c_str());
        return 1;
    };
    const std::u16string path = os::fromNative(file);
    const std::u16string outPath = os::fromNative(out);
    Layout layout;
    std::string damage;
    const std::string problem = checkStructure(path, &layout, &damage);
    if (!problem.empty()) {
        return fail(file, problem);
    }
    if (os::sameFile(path, outPath)) {
        return fail(out, "is the input file; choose another output file");
    }
    // The editable copy takes a damaged file as far as it holds: said once, then read.
    if (!damage.empty()) {
        std::fprintf(stderr, "norvi: %s: %s\n", file.c_str(), damage.c_str());
    }
    CEditFile edit;
    // The layout found by checkStructure() decides how the file is opened: a distribution file
    // through Open(), any other through OpenWorking().
    const std::int32_t opened =
        layout == Layout::Distribution ? edit.Open(path.c_str()) : edit.OpenWorking(path.c_str());
    if (!opened) {
        return fail(file, "cannot be read as a recording");
    }
    // A time equal to the duration is allowed and gives the last screen.
    if (time > edit.TotalDuration()) {
        return fail(file, "lasts " + std::to_string(edit.TotalDuration()) + " ms; " +
                              std::to_string(time) + " ms is past its end");
    }

    std::size_t rejected = 0;
    const screen::ScreenDecoder screen = screenAt(edit, time, &rejected);
    // A reference into the decoder, which therefore has to live until the picture is written.
    const screen::Image& image = screen.image();
    if (image.width == 0) {
        return fail(file, "holds no screen image at " + std::to_string(time) + " ms");
    }
    // Damaged records only cause a warning; the picture is still written from those that decoded.
    if (rejected != 0) {
        std::fprintf(stderr, "norvi: %s: %zu damaged screen records skipped\n", file.c_str(),
                     rejected);
    }
    const std::string written = writePng(image, outPath);
    return written.empty() ? 0 : fail(out, written);
}

// Adds to *rejected without clearing it, so the caller sets it to 0 first.
screen::ScreenDecoder screenAt(CEditFile& edit, std::uint64_t time, std::size_t* rejected) {
    // Every record up to and including the time is on the screen at that time.
    screen::ScreenDecoder decoder;
    std::uint64_t position = edit.SeekImage(static_cast<std::uint32_t>(time));
    for (;;) {
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0, delay = 0;
        std::int32_t chunkEnd = 0;
        // Each delay counts from the record before. From position 1000 with delays 200 and 300 and
        // a time of 1300, the record at 1200 is applied and the one at 1500 ends the loop. A
        // negative result from ReadNext() ends it too, keeping what was decoded so far.
        if (edit.ReadNext(kScreenStream, &data, &length, &delay, &chunkEnd) < 0 ||
            position + delay > time) {
            break;
        }
        // Advanced even for a record without data, since its delay still moves the ones after it.
        position += delay;
        if (data != nullptr && length != 0) {
            // The reset comes before apply(), so the record is drawn on a cleared decoder and not
            // over the earlier picture.
            if (edit.IsScreenReset()) {
                decoder.reset();
            }
            *rejected += decoder.apply(data, length) ? 0 : 1;
        }
    }
    return decoder;
}

std::string writePng(const screen::Image& image, const std::u16string& outPath) {
    // Cleared so that an error left by earlier calls is not reported as the reason here.
    errno = 0;
    // Made in OUT's own folder, so the final replace does not have to cross file systems.
    const std::u16string temp = os::makeUniqueFile(u"~U", os::folderOf(outPath));
    os::FileHandle handle =
        temp.empty() ? os::kInvalidFile
                     : os::openFile(temp, {.access = os::Access::ReadWrite,
                                           .share = os::ShareNone,
                                           .disposition = os::Disposition::CreateAlways});
    // The picture goes to the file as it is made, strip by strip.
    std::uint64_t offset = 0;
    const auto toFile = [&](const os::WritePiece* pieces, std::size_t count) {
        std::size_t length = 0;
        for (std::size_t i = 0; i < count; ++i) {
            length += pieces[i].length;
        }
        std::size_t written = 0;
        // A short write counts as failure. offset moves only after a complete one, so the strips
        // follow each other without gaps.
        if (!os::writeGather(handle, offset, pieces, count, &written) || written != length) {
            return false;
        }
        offset += length;
        return true;
    };
    const bool ok = handle != os::kInvalidFile && encodePng(image, toFile);
    // Saved before closeFile() can change errno. EINVAL stands in when encoding failed without
    // setting it, so the message never reports error 0.
    const int code = errno != 0 ? errno : EINVAL;
    os::closeFile(handle);
    // The tests run in order and stop at the first failure, so outPath is replaced only by a
    // complete file that already has its permissions.
    if (!ok || !os::adoptPermissions(temp, outPath) || !os::replaceFile(temp, outPath)) {
        // If the picture was made, the failure came from the permissions or the replace, and errno
        // is theirs. It is read before deleteFile() can change it.
        const int reason = ok ? errno : code;
        if (!temp.empty()) {
            os::deleteFile(temp);
        }
        return std::string("cannot be written: ") + std::strerror(reason);
    }
    return {};
}

} // namespace norvi::tool
