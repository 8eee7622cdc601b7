#include "HostInstance.h"

#include "host/HostApi.h"
#include "platform/ExportGuard.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/TempFiles.h"
#include "player/NqtCommands.h"
#include "recording/Conversion.h"
#include "recording/Format.h"
#include "recording/PlayFile.h"

#include <cstdio>
#include <type_traits>

namespace norvi::host {

namespace {

// Command 276 of the control panel: its two parameter texts (a1, a2), each at most 519
// characters there.
constexpr std::uint32_t kPanelParameters = 276;
constexpr std::size_t kPanelParameterMax = 519;

// The host services. The player passes entry 19 of the table, our HostImage, first.
// Nothing may throw back into the player.
void hostResetImage(void* context) {
    os::exportGuard([&] {
        if (context != nullptr) {
            static_cast<HostImage*>(context)->reset();
        }
    });
}

// Out of memory while decoding leaves the screen as it was; the next key rebuilds it.
void hostDecodeImage(void* context, const void* data, std::uint32_t length, std::int32_t present) {
    os::exportGuard([&] {
        if (context == nullptr) {
            return;
        }
        auto* image = static_cast<HostImage*>(context);
        if (data != nullptr && length != 0) {
            image->decode(static_cast<const std::uint8_t*>(data), length);
        }
        if (present != 0) {
            image->finish();
        }
    });
}

// With the pair {0x123, 0x345} the player presents or scales the image; without it, it
// may draw into it (it clears it to its background that way), so the next finish copies
// the whole screen again rather than only what changed.
void hostGetImage(void* context, os::DeviceContext** dc, os::Bitmap** bitmap,
                  const std::uint32_t* pair) {
    os::exportGuard([&] {
        auto* image = static_cast<HostImage*>(context);
        if (image != nullptr && pair == nullptr) {
            image->handedOutForDrawing();
        }
        if (dc != nullptr) {
            *dc = image != nullptr ? image->context() : nullptr;
        }
        if (bitmap != nullptr) {
            *bitmap = image != nullptr ? image->bitmap() : nullptr;
        }
    });
}

// Options are recorded for the host's own use; none of them changes how images decode.
void hostSetOption(void* context, std::int32_t option, std::int32_t value, std::int32_t,
                   std::int32_t, std::int32_t) {
    os::exportGuard([&] {
        if (context != nullptr) {
            static_cast<HostImage*>(context)->setOption(option, value);
        }
    });
}

static_assert(std::is_same_v<decltype(&hostResetImage), nqt::HostResetImageFn>);
static_assert(std::is_same_v<decltype(&hostDecodeImage), nqt::HostDecodeImageFn>);
static_assert(std::is_same_v<decltype(&hostGetImage), nqt::HostGetImageFn>);
static_assert(std::is_same_v<decltype(&hostSetOption), nqt::HostSetOptionFn>);

template <typename F> void* entryOf(F function) {
    return reinterpret_cast<void*>(function);
}

} // namespace

HostInstance::HostInstance(os::Module library, os::WindowHandle window)
    : library_(std::move(library)), window_(window) {}

std::unique_ptr<HostInstance> HostInstance::create(const std::u16string& playerPath,
                                                   os::WindowHandle window, std::string* error) {
    os::Module library = os::Module::load(playerPath);
    if (!library) {
        *error = "cannot load " + os::toNative(playerPath) + ": " + os::lastModuleError();
        return nullptr;
    }
    const auto init = library.function<nqt::NQTInitPlayerFn>("NQTInitPlayer");
    const auto kill = library.function<nqt::NQTKillPlayerFn>("NQTKillPlayer");
    if (init == nullptr || kill == nullptr) {
        *error = os::toNative(playerPath) + " is not the player plug-in";
        return nullptr;
    }
    std::unique_ptr<HostInstance> instance(new HostInstance(std::move(library), window));
    instance->kill_ = kill;
    nqt::NqtHostTable& table = instance->table_;
    table.entry[nqt::kHostResetImage] = entryOf(&hostResetImage);
    table.entry[nqt::kHostDecodeImage] = entryOf(&hostDecodeImage);
    table.entry[nqt::kHostGetImage] = entryOf(&hostGetImage);
    table.entry[nqt::kHostSetOption] = entryOf(&hostSetOption);
    table.entry[nqt::kHostContext] = &instance->image_;
    instance->player_ = init(&instance->table_, &instance->ops_);
    if (instance->player_ == nullptr || instance->ops_.entry[nqt::kPlayerCommand] == nullptr) {
        *error = "the player plug-in made no player";
        return nullptr;
    }
    return instance;
}

HostInstance::~HostInstance() {
    // A download ends first: the player's thread may be waiting in its reader for bytes.
    std::unique_ptr<UrlPlayback> url;
    {
        std::lock_guard lock(mutex_);
        url = std::move(url_);
    }
    if (url) {
        url->stop();
    }
    // The player calls our services until it is gone; the library goes last. The URL's reader
    // goes after the player that reads it.
    if (player_ != nullptr && kill_ != nullptr) {
        kill_(player_);
    }
    player_ = nullptr;
    url.reset();
    dropWorkingCopy();
}

std::uintptr_t HostInstance::command(std::uint32_t code, std::uintptr_t a1, std::uintptr_t a2,
                                     std::uintptr_t a3, std::uintptr_t a4) {
    const auto entry = reinterpret_cast<nqt::PlayerCommandFn>(ops_.entry[nqt::kPlayerCommand]);
    if (entry == nullptr) {
        return 0;
    }
    if (code == kPanelParameters) {
        storePanelParameters(a1, a2);
        return 1;
    }
    {
        std::lock_guard lock(mutex_);
        if (code == nqt::NQTCMD_SET_VIEW) {
            viewSet_ = true;
        }
        // No idle scan over a recording that is still arriving: it would read ahead of the
        // download and hold the player while it waits for it.
        if (url_ && url_->downloading()) {
            if (code == nqt::NQTCMD_STOP) {
                a2 = 0;
            } else if (code == nqt::NQTCMD_SET_IDLE_SCAN) {
                a1 = 0;
            }
        }
    }
    return entry(player_, code, a1, a2, a3, a4);
}

std::int32_t HostInstance::playback(std::int32_t flag, const char16_t* item) {
    if (flag == kItemUrl) {
        std::string url;
        std::string error;
        const std::size_t length = os::wideLength(item);
        switch (
            classifyItem(std::u16string_view(item != nullptr ? item : u"", length), &url, &error)) {
        case ItemKind::Path:
            // A file plays at once: the caller sends no auto-play after a URL.
            if (playback(kItemPath, item) == 0) {
                return 0;
            }
            return autoPlay(1);
        case ItemKind::Refused: {
            stopUrl();
            std::lock_guard lock(mutex_);
            item_.clear();
            std::fprintf(stderr, "norvihost: refused: %s\n", error.c_str());
            return 0;
        }
        case ItemKind::Http:
            break;
        }
        stopUrl();
        {
            std::lock_guard lock(mutex_);
            item_.clear();
        }
        auto playing =
            std::make_unique<UrlPlayback>(url, [this](StreamReader& reader) { startUrl(reader); });
        if (!playing->begin(&error)) {
            std::fprintf(stderr, "norvihost: cannot play %s: %s\n", shownUrl(url).c_str(),
                         error.c_str());
            return 0;
        }
        std::lock_guard lock(mutex_);
        url_ = std::move(playing);
        return 1;
    }
    if (flag == kItemPath) {
        stopUrl();
    }
    std::lock_guard lock(mutex_);
    switch (flag) {
    case kEngineCaller:
        engineCaller_ = true;
        return 1;
    case kItemPath: {
        // A path that does not fit is refused, never cut to another path.
        const std::size_t length = os::wideLength(item);
        if (length == 0 || length >= os::kMaxPath) {
            item_.clear();
            return 0;
        }
        item_.assign(item, length);
        return 1;
    }
    default:
        item_.clear();
        return 0;
    }
}

void HostInstance::startUrl(StreamReader& reader) {
    bool viewSet = false;
    {
        std::lock_guard lock(mutex_);
        viewSet = viewSet_;
    }
    if (const auto open = reinterpret_cast<nqt::PlayerOpenFn>(ops_.entry[2])) {
        open(player_, 0, nullptr); // prepares the player, opens nothing
    }
    if (!viewSet && window_ != 0) {
        command(nqt::NQTCMD_SET_VIEW, window_, 0, 0, 0);
    }
    // The reader hides its length until the idle scan that attaching switches on is off
    // again; then the player rereads it (clearing the thumbnails it has none of yet).
    reader.hideLength(true);
    command(nqt::NQTCMD_ATTACH, reinterpret_cast<std::uintptr_t>(&reader), 0, 0, 0);
    command(nqt::NQTCMD_SET_NOTIFY, 1, 0, 0, 0);
    reader.hideLength(false);
    command(nqt::NQTCMD_CLEAR_THUMBNAILS, 0, 0, 0, 0);
    command(nqt::NQTCMD_SET_STREAMS, 1, 1, 0, 0);
    command(nqt::NQTCMD_PLAY, 0, 0, 0, 0);
}

void HostInstance::stopUrl() {
    std::unique_ptr<UrlPlayback> url;
    {
        std::lock_guard lock(mutex_);
        url = std::move(url_);
    }
    if (!url) {
        return;
    }
    url->stop();
    if (url->started()) {
        command(nqt::NQTCMD_DETACH, 0, 0, 0, 0); // the player lets go of its reader
    }
}

void HostInstance::storePanelParameters(std::uintptr_t first, std::uintptr_t second) {
    // Texts of the panel's own buffers: read no further than those can hold.
    const auto text = [](std::uintptr_t address) {
        const auto* p = reinterpret_cast<const char16_t*>(address);
        std::u16string out;
        for (std::size_t i = 0; p != nullptr && i < kPanelParameterMax && p[i] != 0; ++i) {
            out.push_back(p[i]);
        }
        return out;
    };
    std::u16string a = text(first);
    std::u16string b = text(second);
    std::lock_guard lock(mutex_);
    panelFirst_ = std::move(a);
    panelSecond_ = std::move(b);
}

std::u16string HostInstance::playablePath(const std::u16string& item) {
    std::uint8_t header[rec::kFileHeaderSize] = {};
    std::size_t done = 0;
    const os::FileHandle file =
        os::openFile(item, {.access = os::Access::Read, .share = os::ShareRead | os::ShareWrite});
    if (file == os::kInvalidFile) {
        return {};
    }
    const bool read = os::readAt(file, 0, header, sizeof header, &done) && done == sizeof header;
    os::closeFile(file);
    if (!read) {
        return {};
    }
    if (rec::hasMagic(header)) {
        const std::u16string copy = os::makeUniqueFile(u"~U");
        if (copy.empty()) {
            return {};
        }
        if (!rec::ConvertToWorking(item.c_str(), copy.c_str(), /*dropLeadingSilence=*/false)) {
            os::deleteFile(copy);
            return {};
        }
        std::lock_guard lock(mutex_);
        if (!workingCopy_.empty()) {
            os::deleteFile(workingCopy_);
        }
        workingCopy_ = copy;
        return copy;
    }
    // Otherwise it must read as the working layout, which the player's own reader takes,
    // with something to play.
    rec::CPlayFile check;
    if (check.Open(item.c_str()) == 0 ||
        check.chunkCount(kScreenStream) + check.chunkCount(kAudioStream) == 0) {
        return {};
    }
    return item;
}

std::int32_t HostInstance::autoPlay(std::int32_t play) {
    stopUrl();
    std::u16string item;
    bool viewSet = false;
    {
        std::lock_guard lock(mutex_);
        item = item_;
        viewSet = viewSet_;
    }
    const auto open = reinterpret_cast<nqt::PlayerOpenFn>(ops_.entry[2]);
    if (item.empty() || open == nullptr) {
        return 0;
    }
    const std::u16string path = playablePath(item);
    if (path.empty()) {
        return 0;
    }
    if (!viewSet && window_ != 0) {
        command(nqt::NQTCMD_SET_VIEW, window_, 0, 0, 0);
    }
    open(player_, 0, path.c_str());
    if (play != 0) {
        // The streams are switched on first: a previous playback that ended cleared them.
        command(nqt::NQTCMD_SET_NOTIFY, 1, 0, 0, 0);
        command(nqt::NQTCMD_SET_STREAMS, 1, 1, 0, 0);
        command(nqt::NQTCMD_PLAY, 0, 0, 0, 0);
    }
    return 1;
}

std::int32_t HostInstance::streamHostInit(os::WindowHandle window, const void* table) {
    std::lock_guard lock(mutex_);
    streamWindow_ = window;
    streamTable_ = table;
    return window != 0 || table != nullptr ? 1 : 0;
}

std::int32_t HostInstance::streamHostExit() {
    std::lock_guard lock(mutex_);
    const bool kept = streamWindow_ != 0 || streamTable_ != nullptr;
    streamWindow_ = 0;
    streamTable_ = nullptr;
    return kept ? 1 : 0;
}

bool HostInstance::engineCaller() const {
    std::lock_guard lock(mutex_);
    return engineCaller_;
}

os::WindowHandle HostInstance::streamHostWindow() const {
    std::lock_guard lock(mutex_);
    return streamWindow_;
}

void HostInstance::dropWorkingCopy() {
    std::lock_guard lock(mutex_);
    if (!workingCopy_.empty()) {
        os::deleteFile(workingCopy_);
        workingCopy_.clear();
    }
}

} // namespace norvi::host
