// norvi export: a recording to a Windows Media file, through the encoding profile and the
// converter library exactly as the export plug-in drives them, without its dialogs.
#include "ExportCommand.h"

#include "ProgressBar.h"
#include "Survey.h"
#include "export/MDContainer.h"
#include "export/MediaConverter.h"
#include "export/WMVProfile.h"
#include "platform/File.h"
#include "platform/Module.h"
#include "platform/Path.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <thread>

namespace norvi::tool {

namespace {

using namespace norvi::exporter;
using wm::MediaType;

// Both minimums are above zero, which lets 0 in Options mean that the option was not given.
constexpr std::int32_t kMinBitRate = 250;
constexpr std::int32_t kMaxBitRate = 10000;
constexpr std::int32_t kMinKeyInterval = 1;
constexpr std::int32_t kMaxKeyInterval = 60;

// Returns the exit status for a failure, so a caller can report and leave in one statement.
int fail(const std::string& file, const std::string& reason) {
    std::fprintf(stderr, "norvi: %s: %s\n", file.c_str(), reason.c_str());
    return 1;
}

// The converter's problems name their file already.
int failLine(const std::string& problem) {
    std::fprintf(stderr, "norvi: %s\n", problem.c_str());
    return 1;
}

std::u16string beside(const char16_t* dllName) {
    return os::programFolder() + u"/" + os::libraryFileName(dllName);
}

struct Codec {
    std::u16string name;
    std::vector<std::u16string> formats; // constant bit rate, one pass
};

// Filled by catalogue() and used twice: exportHelp() prints it and runExport() checks the codec
// and format options against it, so the names in the help are the ones the command accepts.
struct Catalogue {
    std::vector<Codec> audio;
    std::vector<Codec> video;
};

// The codecs and formats the runtime offers, as the profile sees them.
Catalogue catalogue(CWMVProfile& profile) {
    Catalogue c;
    // Null when the runtime gives no codec information. The result is then two empty lists, which
    // exportHelp() reports as a runtime that cannot be loaded.
    wm::IWMCodecInfo3* info = profile.GetCodecInfo();
    if (info == nullptr) {
        return c;
    }
    for (const MediaType type : {MediaType::Audio, MediaType::Video}) {
        // Starts at 0 so that a failed count call leaves nothing to loop over.
        std::uint32_t count = 0;
        info->GetCodecInfoCount(type, &count);
        for (std::uint32_t i = 0; i < count; ++i) {
            Codec codec;
            std::uint32_t length = 0;
            // Names are read in two calls: a null buffer asks for the length, then the second call
            // fills a string of that size. A codec whose length cannot be read is left out of the
            // list.
            if (wm::failed(info->GetCodecName(type, i, nullptr, &length))) {
                continue;
            }
            codec.name.resize(length);
            info->GetCodecName(type, i, codec.name.data(), &length);
            // Cuts the string at its first zero character. Without this a terminator counted in
            // length would stay inside the string, and the comparison with a name from the command
            // line would fail.
            codec.name.resize(std::char_traits<char16_t>::length(codec.name.c_str()));
            const std::uint32_t formats = profile.CountFormats(type, i, false, 1);
            for (std::uint32_t f = 0; f < formats; ++f) {
                if (wm::failed(info->GetCodecFormatDesc(type, i, f, nullptr, nullptr, &length))) {
                    continue;
                }
                std::u16string desc(length, u'\0');
                info->GetCodecFormatDesc(type, i, f, nullptr, desc.data(), &length);
                desc.resize(std::char_traits<char16_t>::length(desc.c_str()));
                // One leading space is dropped, so that the description can be typed as it is
                // listed: " 64 kbps" becomes "64 kbps". A description that is only a space is
                // kept.
                if (desc.size() > 1 && desc[0] == u' ') {
                    desc.erase(0, 1);
                }
                codec.formats.push_back(desc);
            }
            (type == MediaType::Audio ? c.audio : c.video).push_back(std::move(codec));
        }
    }
    // Balances GetCodecInfo(). The lists hold their own copies of the strings, so they outlive the
    // interface.
    info->Release();
    return c;
}

// What the converter reports, kept as the export instance keeps it.
class Reports : public IMediaSink {
public:
    // Keeps references only, so settings and bar must outlive this object; runExport() declares
    // both before it.
    Reports(CExportSettings& settings, ProgressBar& bar) : settings_(settings), bar_(bar) {}
    void SetResult(std::int32_t) override {}
    std::int32_t Reserved1(std::int32_t) override { return 0; }
    std::int32_t Reserved2(std::int32_t) override { return 0; }
    void OnProgress(std::uint32_t, std::uint32_t percent) override { bar_.update(percent, 100); }
    void OnVideoFormat(std::int32_t width, std::int32_t height, std::int32_t, std::int32_t,
                       std::int32_t, std::int32_t) override {
        // The size stored here is what runExport() reads back as kKeyWidth and kKeyHeight when it
        // hands the settings to the profile.
        settings_.ApplyVideoFormat(width, height);
    }
    void OnAudioFormat(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                       std::int32_t) override {}

private:
    CExportSettings& settings_;
    ProgressBar& bar_;
};

// Ctrl+C (and SIGTERM) cancels the running conversion: a thread waits for the signal,
// which the other threads block, and asks the converter to stop.
class CancelOnSignal {
public:
    explicit CancelOnSignal(IMDConverter* converter) {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        // Blocked before the thread starts, because a new thread inherits the mask of its creator.
        // The waiter and the threads this one starts later then leave both signals pending for
        // sigwait() instead of ending the process. The old mask is kept for the destructor.
        pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
        waiter_ = std::thread([this, converter] {
            int signal = 0;
            sigwait(&signals_, &signal);
            // The destructor wakes this thread with a signal too. done_ tells the two apart: when
            // set, the wake-up only ends the thread and Cancel() is not called.
            if (!done_) {
                // Set before Cancel(), so that once Run() returns because of the cancel,
                // cancelled() already answers true.
                cancelled_ = true;
                converter->Cancel();
            }
        });
    }
    ~CancelOnSignal() {
        // The order matters: done_ first, so the SIGTERM sent next is not taken for a user's
        // cancel, then the join, so the thread no longer uses the converter or these members when
        // they go away.
        done_ = true;
        pthread_kill(waiter_.native_handle(), SIGTERM);
        waiter_.join();
        // A signal that came after the run is dropped with the mask restored below.
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    bool cancelled() const { return cancelled_; }

private:
    sigset_t signals_{};
    sigset_t previous_{};
    std::atomic<bool> done_{false};
    std::atomic<bool> cancelled_{false};
    std::thread waiter_;
};

struct Options {
    std::string in, out;
    // The three names point into the strings of args, which stay alive and unchanged for the whole
    // of runExport(). Null means the option was not given.
    const char* videoCodec = nullptr;
    const char* audioCodec = nullptr;
    const char* audioFormat = nullptr;
    std::int32_t bitRate = 0;
    std::int32_t keyInterval = 0;
};

bool parseNumber(const std::string& text, std::int32_t min, std::int32_t max, std::int32_t* value) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The whole text has to be a number in range: "" stops at its start, "500k" stops at the k,
    // and a value too large for long is clamped by strtol and so exceeds max. *value is untouched
    // on failure.
    if (end == text.c_str() || *end != '\0' || v < min || v > max) {
        return false;
    }
    *value = static_cast<std::int32_t>(v);
    return true;
}

} // namespace

std::string exportHelp() {
    std::string text =
        "usage: norvi export IN OUT [--video-codec NAME] [--audio-codec NAME]\n"
        "                   [--audio-format DESC] [--bitrate KBPS] [--key-interval S]\n"
        "\n"
        "Writes the recording IN as OUT through the encoding profile OUT.prx (written beside\n"
        "OUT, removed afterwards) and the converter library. OUT's extension picks the file:\n"
        ".wmv or .asf with the profile's Windows Media codecs, .mp4 with H.264 and AAC, .webm\n"
        "with VP9 and Opus, all at the profile's bit rates and key-frame interval.\n"
        "Without options: the screen video codec at 1000 kbit/s with a key frame every 2 s,\n"
        "the first audio format. --bitrate is " +
        std::to_string(kMinBitRate) + " to " + std::to_string(kMaxBitRate) +
        " kbit/s. Any option makes the key-frame\n"
        "interval 4 s unless --key-interval (" +
        std::to_string(kMinKeyInterval) + " to " + std::to_string(kMaxKeyInterval) +
        " s) says otherwise.\nCtrl+C cancels and leaves no output.\n";
    // The lists are read from the runtime on each call, so the help shows what this machine
    // offers. Without a runtime the usage text is still returned, followed by a line saying why
    // there are no lists.
    CWMVProfile profile(beside(u"wmvcore.dll"));
    const Catalogue c = catalogue(profile);
    if (c.audio.empty() && c.video.empty()) {
        return text + "\nThe media runtime (wmvcore) cannot be loaded: no codecs to list.\n";
    }
    text += "\nvideo codecs (--video-codec, exact name):\n";
    for (const Codec& codec : c.video) {
        text += "  " + os::toNative(codec.name) + "\n";
    }
    text += "\naudio codecs (--audio-codec) and their formats (--audio-format):\n";
    for (const Codec& codec : c.audio) {
        text += "  " + os::toNative(codec.name) + "\n";
        for (const std::u16string& f : codec.formats) {
            text += "      " + os::toNative(f) + "\n";
        }
    }
    return text;
}

int runExport(const std::vector<std::string>& args, std::string* usageError) {
    Options o;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool takesValue = a == "--video-codec" || a == "--audio-codec" ||
                                a == "--audio-format" || a == "--bitrate" || a == "--key-interval";
        // Tested once here, so that each ++i below is sure to find an argument. The value is taken
        // as it stands, even when it begins with a dash.
        if (takesValue && i + 1 == args.size()) {
            *usageError = a + " needs a value";
            return 2;
        }
        if (a == "--video-codec") {
            o.videoCodec = args[++i].c_str();
        } else if (a == "--audio-codec") {
            o.audioCodec = args[++i].c_str();
        } else if (a == "--audio-format") {
            o.audioFormat = args[++i].c_str();
        } else if (a == "--bitrate") {
            if (!parseNumber(args[++i], kMinBitRate, kMaxBitRate, &o.bitRate)) {
                *usageError = "--bitrate must be " + std::to_string(kMinBitRate) + " to " +
                              std::to_string(kMaxBitRate) + " (kbit/s)";
                return 2;
            }
        } else if (a == "--key-interval") {
            if (!parseNumber(args[++i], kMinKeyInterval, kMaxKeyInterval, &o.keyInterval)) {
                *usageError = "--key-interval must be " + std::to_string(kMinKeyInterval) + " to " +
                              std::to_string(kMaxKeyInterval) + " (seconds)";
                return 2;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            *usageError = "unknown option " + a;
            return 2;
        } else {
            // A lone "-" also lands here as a file name, since the option test above needs more
            // than one character.
            files.push_back(a);
        }
    }
    if (files.size() != 2) {
        *usageError = "expects IN and OUT";
        return 2;
    }
    o.in = files[0];
    o.out = files[1];
    const std::u16string inPath = os::fromNative(o.in);
    const std::u16string outPath = os::fromNative(o.out);
    // The string comparison catches the same name given twice even if no such file exists;
    // sameFile() catches two spellings of one file.
    if (o.in == o.out || os::sameFile(inPath, outPath)) {
        return fail(o.out, "is the input file; choose another output file");
    }
    // A damaged recording is exported as far as it holds, as the other commands read it:
    // said once. What cannot be read at all the converter names.
    {
        Layout layout;
        std::string damage;
        // An empty result with damage text means readable but damaged, which earns a warning and
        // no exit. A non-empty result is passed over here and left to the converter to report.
        if (checkStructure(inPath, &layout, &damage).empty() && !damage.empty()) {
            std::fprintf(stderr, "norvi: %s: %s\n", o.in.c_str(), damage.c_str());
        }
    }

    // The profile and its runtime first: a codec or format the runtime lacks is a usage
    // error, named before anything is written.
    CExportSettings settings;
    CWMVProfile profile(beside(u"wmvcore.dll"));
    if (!profile.runtimeLoaded()) {
        return fail(os::toNative(beside(u"wmvcore.dll")),
                    "the media runtime cannot be loaded: " + os::lastModuleError());
    }
    const Catalogue c = catalogue(profile);
    const Codec* audioCodec = nullptr;
    for (const Codec& codec : c.audio) {
        // With --audio-codec the name must match exactly. Without it, the first codec that
        // isAudioFamily() accepts is taken, and the null test keeps later ones from replacing it.
        // audioCodec points into c, which must stay unchanged while it is used.
        if (o.audioCodec != nullptr ? codec.name == os::fromNative(o.audioCodec)
                                    : isAudioFamily(codec.name) && audioCodec == nullptr) {
            audioCodec = &codec;
        }
    }
    if (o.audioCodec != nullptr && audioCodec == nullptr) {
        *usageError = std::string("--audio-codec \"") + o.audioCodec +
                      "\" is not one the media runtime offers (see norvi export --help)";
        return 2;
    }
    if (o.videoCodec != nullptr) {
        bool known = false;
        for (const Codec& codec : c.video) {
            known = known || codec.name == os::fromNative(o.videoCodec);
        }
        if (!known) {
            *usageError = std::string("--video-codec \"") + o.videoCodec +
                          "\" is not one the media runtime offers (see norvi export --help)";
            return 2;
        }
    }
    if (o.audioFormat != nullptr) {
        bool known = false;
        // The formats are those of the codec chosen above, named or default. Without any codec the
        // list is empty, so every --audio-format is refused. Unlike codec names, formats are
        // compared without regard to case.
        for (const std::u16string& f :
             audioCodec ? audioCodec->formats : std::vector<std::u16string>{}) {
            known = known || equalsIgnoringCase(f, os::fromNative(o.audioFormat));
        }
        if (!known) {
            *usageError = std::string("--audio-format \"") + o.audioFormat +
                          "\" is not a format of the audio codec (see norvi export --help)";
            return 2;
        }
    }

    // Declared before cancel, so it is destroyed after it: the waiting thread has been joined by
    // the time the library that owns the converter goes.
    CMDContainer media;
    IMDConverter* converter = nullptr;
    if (media.Load(beside(u"norvimedia.dll"), nullptr) != CMDContainer::LoadResult::Loaded) {
        return fail(o.out, media.problem());
    }
    if (converter = media.Converter(); converter == nullptr) {
        return fail(o.out, "the converter library gave no converter");
    }
    // Starts before the set-up, so a Ctrl+C during the steps below is remembered in cancelled()
    // and Run() is then skipped.
    CancelOnSignal cancel(converter);
    ProgressBar bar("exporting");
    Reports reports(settings, bar);
    if (converter->Initialise(nullptr, &reports) != 0) {
        return fail(o.out, "the converter refused to start");
    }
    converter->SetInput(inPath.c_str());
    settings.SetString(kKeyOutputPath, outPath.c_str());
    const std::u16string profilePath = profilePathFor(outPath);
    settings.SetString(kKeyProfilePath, profilePath.c_str());
    // A file already at the profile's path would be taken as the profile and then deleted
    // with it; it is not ours to delete.
    if (const os::FileHandle existing = os::openFile(profilePath, {});
        existing != os::kInvalidFile) {
        os::closeFile(existing);
        return fail(os::toNative(profilePath),
                    "exists; it would be used as the profile and deleted afterwards: move it "
                    "away first");
    }
    // Left until the options and the profile path have been checked, so a mistyped option creates
    // no folders.
    createFolderChain(os::folderOf(outPath));
    if (converter->SetUp(&reports, inPath.c_str(), outPath.c_str(), 1) != 0) {
        return failLine(converter->GetProblem());
    }

    // Comes after SetUp() so that a video size reported through Reports by then is in the
    // settings. The profile gets a pointer to settings, which is declared before it and therefore
    // outlives it.
    profile.SetSettings(&settings, settings.GetInt(kKeyWidth), settings.GetInt(kKeyHeight));
    profile.BuildInitial();
    const bool changed =
        o.videoCodec || o.audioCodec || o.audioFormat || o.bitRate || o.keyInterval;
    if (changed) {
        // As the settings dialog confirms: every key written, the profile rebuilt.
        settings.SetString(kKeyVideoCodec,
                           o.videoCodec ? os::fromNative(o.videoCodec).c_str() : u"default");
        // Writes the codec found above even when only another option was given. With --bitrate
        // 2000 alone, this key gets the first audio family codec, and "default" is used only if
        // there is none.
        settings.SetString(kKeyAudioCodec, audioCodec ? audioCodec->name.c_str() : u"default");
        settings.SetString(kKeyAudioFormat,
                           o.audioFormat ? os::fromNative(o.audioFormat).c_str() : u"default");
        // A 0 is not written, so the settings keep their own value for an option that was left
        // out. The same goes for the key interval.
        if (o.bitRate != 0) {
            settings.SetInt(kKeyBitRate, o.bitRate);
        }
        if (o.keyInterval != 0) {
            settings.SetInt(kKeyKeyInterval, o.keyInterval);
        }
        // Marked before ApplySettings(), once all keys are written, so the rebuild sees the
        // complete set.
        settings.SetProfileChanged(1);
        profile.ApplySettings();
    }
    // A usable profile has one stream for audio and one for video; with fewer, the export stops
    // before a profile file is written.
    if (profile.GetStreams().size() < 2) {
        return fail(o.out, "the media runtime offers no usable audio and video codec");
    }
    profile.SaveToFile();
    const auto removeProfile = [&profilePath] { os::deleteFile(profilePath); };
    // SaveToFile() gives no result that is used here, so opening the file is the test that it was
    // written.
    if (const os::FileHandle written = os::openFile(profilePath, {}); written == os::kInvalidFile) {
        return fail(os::toNative(profilePath), "the encoding profile cannot be written");
    } else {
        os::closeFile(written);
    }

    // The converter writes beside OUT and renames only a whole file, so a cancelled run
    // has nothing under OUT's name to delete (a file that was there before stays).
    const std::int32_t result = cancel.cancelled() ? kCancelled : converter->Run(0);
    bar.finish();
    // Runs before the result is judged, so success, failure and cancel all remove the profile.
    removeProfile();
    // Tested before result, so a cancelled run gets the cancel message instead of the converter's
    // problem text.
    if (cancel.cancelled()) {
        return fail(o.out, "cancelled; nothing was written");
    }
    if (result != kConverted) {
        return failLine(converter->GetProblem());
    }
    return 0;
}

} // namespace norvi::tool
