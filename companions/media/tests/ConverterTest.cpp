// The converter library as the export drives it: the media control, set-up with its format
// report, the profile document beside the output, the run with progress, cancel, and the
// file it writes, opened again with libavformat.
#include "export/MediaConverter.h"
#include "export/WMVProfile.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "testsupport/FileBytes.h"
#include "testsupport/FileSizeLimit.h"
#include "testsupport/MediaFiles.h"
#include "testsupport/RunProgram.h"
#include "testsupport/TempDir.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace norvi::exporter;
using norvi::test::TempDir;

// Both paths come from macros that the build supplies. They are widened to UTF-16 here because
// Module::load and CWMVProfile are given them in that form.
const std::u16string kMedia = norvi::os::fromNative(NORVI_MEDIA);
const std::u16string kRuntime = norvi::os::fromNative(NORVI_RUNTIME);

// Keeps what the converter reports so that a test can look at it after the call has returned. The
// sink must outlive the run that reports to it, so the tests hold it in the same scope as the
// converter.
struct Reports : IMediaSink {
    std::vector<std::int32_t> results;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> progress;
    std::int32_t width = 0, height = 0;
    int videoReports = 0;
    // Lets a test act from inside a run. It may stay empty: OnProgress checks it first, since
    // calling an empty std::function throws.
    std::function<void(std::uint32_t)> onProgress;

    void SetResult(std::int32_t code) override { results.push_back(code); }
    std::int32_t Reserved1(std::int32_t) override { return 0; }
    std::int32_t Reserved2(std::int32_t) override { return 0; }
    // The report is stored before the hook runs, so progress.back() is already the report that set
    // off the hook.
    void OnProgress(std::uint32_t elapsed, std::uint32_t percent) override {
        progress.emplace_back(elapsed, percent);
        if (onProgress) {
            onProgress(percent);
        }
    }
    // Only the last size is kept, while the counter tells one report from none or several.
    void OnVideoFormat(std::int32_t w, std::int32_t h, std::int32_t, std::int32_t, std::int32_t,
                       std::int32_t) override {
        width = w;
        height = h;
        ++videoReports;
    }
    void OnAudioFormat(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                       std::int32_t) override {}
};

// The library, a control and its converter, as the export binds them.
class Converter {
public:
    // Each step needs the one before it: library, both functions, control, converter. A failure at
    // any step leaves converter_ null, which operator bool shows. The control is made only when
    // the function to delete it was found too.
    Converter() : library_(norvi::os::Module::load(kMedia)) {
        newInstance_ = library_.function<MDNewInstanceFn>("MDNewInstance");
        deleteInstance_ = library_.function<MDDeleteInstanceFn>("MDDeleteInstance");
        if (newInstance_ != nullptr && deleteInstance_ != nullptr) {
            const MDRect rect{0, 0, 0, 0};
            control_ = newInstance_(nullptr, &rect);
        }
        void* object = nullptr;
        // The object arrives as an untyped pointer, so the cast holds only for the object number
        // asked for here. Zero means success.
        if (control_ != nullptr && control_->GetObject(kConverterObject, &object) == 0) {
            converter_ = static_cast<IMDConverter*>(object);
        }
    }
    // Only the control is deleted, as the converter was obtained from it and not created here. The
    // body runs before the members go, so library_ is still loaded when deleteInstance_ is called.
    ~Converter() {
        if (control_ != nullptr) {
            deleteInstance_(control_);
        }
    }
    IMDControl* control() const { return control_; }
    IMDConverter* operator->() const { return converter_; }
    // Initialises the converter with reports as its sink and sets it up from input to output
    // (mode 1); the set-up's result.
    int SetUpFor(IMediaSink* reports, const std::string& input, const std::u16string& output) {
        // The input goes straight to SetUp here, while the layout test hands it over through
        // SetInput and gives SetUp a null input. The UTF-16 temporary lives until SetUp returns.
        converter_->Initialise(nullptr, reports);
        return converter_->SetUp(reports, norvi::os::fromNative(input).c_str(), output.c_str(), 1);
    }
    explicit operator bool() const { return converter_ != nullptr; }

private:
    // Declared first and so destroyed last: the function pointers and the control's code belong to
    // this library.
    norvi::os::Module library_;
    MDNewInstanceFn newInstance_ = nullptr;
    MDDeleteInstanceFn deleteInstance_ = nullptr;
    IMDControl* control_ = nullptr;
    IMDConverter* converter_ = nullptr;
};

// A synthetic recording of the norvi tool, in the working layout when asked.
std::string makeRecording(const TempDir& dir, const std::string& name, int seconds,
                          bool working = false) {
    // The distribution file is made in either case, as the working one is converted from it. With
    // working set the folder therefore holds both, such as talk.nrf and talk-working.nrf, and a
    // check for stray files has to allow for the two.
    const std::string distribution = dir.path(name + ".nrf");
    const auto made = norvi::test::runProgram(
        norvi::test::buildProgram("norvi"),
        {"make", distribution, "--duration", std::to_string(seconds), "--size", "320x200"},
        dir.dir());
    // ASSERT_ macros need a function that returns void, so a failure is only recorded here and the
    // path is returned all the same.
    EXPECT_EQ(made.status, 0) << made.err;
    if (!working) {
        return distribution;
    }
    const std::string path = dir.path(name + "-working.nrf");
    const auto converted =
        norvi::test::runProgram(norvi::test::buildProgram("norvi"),
                                {"convert", distribution, path, "--to", "working"}, dir.dir());
    EXPECT_EQ(converted.status, 0) << converted.err;
    return path;
}

// Writes the profile for output as the export does after the converter's set-up.
void writeProfile(const std::u16string& output, std::int32_t width, std::int32_t height,
                  std::int32_t kbps = 1000) {
    // Needs the frame size, so the layout test calls it after SetUp has reported one; other tests
    // know the size they asked for, 320x200. The document goes to profilePathFor(output), which
    // for out.wmv is the out.prx the tests expect in the folder.
    CExportSettings settings;
    settings.SetString(kKeyOutputPath, output.c_str());
    settings.SetString(kKeyProfilePath, profilePathFor(output).c_str());
    settings.SetInt(kKeyWidth, width);
    settings.SetInt(kKeyHeight, height);
    settings.SetInt(kKeyBitRate, kbps);
    settings.SetInt(kKeyKeyInterval, 4);
    settings.SetString(kKeyVideoCodec, u"default");
    settings.SetString(kKeyAudioCodec, u"default");
    settings.SetString(kKeyAudioFormat, u"default");
    CWMVProfile profile(kRuntime);
    profile.SetSettings(&settings, width, height);
    profile.BuildInitial();
    profile.ApplySettings();
    profile.SaveToFile();
}

// Names in the folder that are not in keep.
std::vector<std::string> strayFiles(const TempDir& dir, std::vector<std::string> keep) {
    // Looks at the folder itself and not into subfolders. Names are returned instead of a count so
    // that a failed comparison prints them. A name in keep that does not exist goes unnoticed, so
    // listing a file there does not prove it was written.
    std::vector<std::string> stray;
    for (const auto& entry : std::filesystem::directory_iterator(dir.dir())) {
        const std::string name = entry.path().filename().string();
        if (std::find(keep.begin(), keep.end(), name) == keep.end()) {
            stray.push_back(name);
        }
    }
    return stray;
}

// The parameter is makeRecording's working flag: true for the working layout, false for the
// distribution layout.
class ConvertLayout : public ::testing::TestWithParam<bool> {};

TEST_P(ConvertLayout, WritesTheRecordingAsWmv) {
    TempDir dir;
    const std::string input = makeRecording(dir, "talk", 6, GetParam());
    const std::u16string output = dir.wpath("out.wmv");
    Converter converter;
    ASSERT_TRUE(converter);
    Reports reports;
    ASSERT_EQ(converter->Initialise(nullptr, &reports), 0);
    // The input is set on its own here, so the null input given to SetUp must fall back to it.
    converter->SetInput(norvi::os::fromNative(input).c_str());
    ASSERT_EQ(converter->SetUp(&reports, nullptr, output.c_str(), 1), 0) << converter->GetProblem();
    // The count is taken before Run: the export needs the size between the two calls to write the
    // profile.
    EXPECT_EQ(reports.videoReports, 1) << "reported before set-up returned";
    EXPECT_EQ(reports.width, 320);
    EXPECT_EQ(reports.height, 200);
    writeProfile(output, reports.width, reports.height);

    ASSERT_EQ(converter->Run(0), kConverted) << converter->GetProblem();
    ASSERT_FALSE(reports.progress.empty());
    EXPECT_EQ(reports.progress.back().second, 100u);
    // Strictly rising percentages mean that no value is reported twice, so a run that ends at 100
    // makes at most 101 reports, 0 to 100.
    for (std::size_t i = 1; i < reports.progress.size(); ++i) {
        EXPECT_GT(reports.progress[i].second, reports.progress[i - 1].second);
        EXPECT_GE(reports.progress[i].second, 1u);
    }
    const norvi::test::MediaFileInfo f = norvi::test::probeMediaFile(dir.path("out.wmv"));
    EXPECT_EQ(f.format, "asf");
    EXPECT_EQ(f.videoCodec, "wmv2");
    EXPECT_EQ(f.audioCodec, "wmav2");
    EXPECT_EQ(f.width, 320);
    EXPECT_EQ(f.height, 200);
    // Encoded frames and audio blocks need not end exactly at six seconds; 5.75 to 6.25 passes.
    EXPECT_NEAR(f.duration, 6.0, 0.25);
    // In the distribution case the input is talk.nrf itself and is listed twice, which does no
    // harm; in the working case the two names differ.
    EXPECT_EQ(strayFiles(dir, {std::filesystem::path(input).filename().string(), "talk.nrf",
                               "out.wmv", "out.prx"}),
              std::vector<std::string>{});
}

// The generator turns the flag into a readable suffix, so false runs as
// WritesTheRecordingAsWmv/distribution.
INSTANTIATE_TEST_SUITE_P(Layouts, ConvertLayout, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "working" : "distribution"; });

TEST(Converter, ControlHandsOutOnlyTheConverter) {
    Converter converter;
    ASSERT_TRUE(converter);
    // Starts as null so that the check below also shows that a refused request hands out no
    // pointer.
    void* object = nullptr;
    EXPECT_NE(converter.control()->GetObject(3, &object), 0);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(converter->Run(0), kNotSetUp);
}

TEST(Converter, BadInputIsRefusedAtSetUp) {
    TempDir dir;
    const std::string good = makeRecording(dir, "talk", 2);
    const std::vector<std::uint8_t> bytes = norvi::test::readFileBytes(good);
    // Keeps only the first 30 bytes of a real recording, so the file starts correctly and then
    // breaks off. The foreign file is longer but has nothing of a recording in it.
    const std::vector<std::uint8_t> truncated(bytes.begin(), bytes.begin() + 30);
    const std::vector<std::uint8_t> foreign(4096, static_cast<std::uint8_t>('x'));
    norvi::test::writeFileBytes(dir.path("truncated.nrf"), truncated);
    norvi::test::writeFileBytes(dir.path("foreign.nrf"), foreign);
    for (const char* name : {"missing.nrf", "truncated.nrf", "foreign.nrf"}) {
        // A new converter for each name, so that no result or problem text carries over from the
        // previous file.
        Converter converter;
        Reports reports;
        converter->Initialise(nullptr, &reports);
        const std::u16string output = dir.wpath("out.wmv");
        EXPECT_EQ(converter->SetUp(&reports, dir.wpath(name).c_str(), output.c_str(), 1),
                  kInputFailed)
            << name;
        EXPECT_NE(std::string(converter->GetProblem()).find(name), std::string::npos)
            << converter->GetProblem();
        EXPECT_EQ(reports.videoReports, 0);
        // A refused set-up must leave the converter as if none had been tried.
        EXPECT_EQ(converter->Run(0), kNotSetUp);
    }
}

TEST(Converter, WithoutAProfileNothingIsWritten) {
    TempDir dir;
    const std::string input = makeRecording(dir, "talk", 2);
    const std::u16string output = dir.wpath("out.wmv");
    Converter converter;
    Reports reports;
    ASSERT_EQ(converter.SetUpFor(&reports, input, output), 0);
    // The set-up succeeds without a profile, as the export writes it only afterwards; its absence
    // shows in Run, both as the return value and as the last result sent to the sink.
    EXPECT_EQ(converter->Run(0), kProfileFailed);
    EXPECT_EQ(reports.results.back(), kProfileFailed);
    // A profile that is no document is refused as well.
    const std::vector<std::uint8_t> notADocument = {'<', 0, 'p', 0};
    norvi::test::writeFileBytes(dir.path("out.prx"), notADocument);
    // Run is repeated without another SetUp: a run that failed over its profile keeps the set-up,
    // else this would give kNotSetUp.
    EXPECT_EQ(converter->Run(0), kProfileFailed);
    EXPECT_EQ(strayFiles(dir, {"talk.nrf", "out.prx"}), std::vector<std::string>{});
}

TEST(Converter, OtherOutputTypesAreRefused) {
    TempDir dir;
    const std::string input = makeRecording(dir, "talk", 2);
    const std::u16string output = dir.wpath("out.mkv");
    // A valid profile is in place so that the run fails over the output type and not over a
    // missing profile.
    writeProfile(output, 320, 200);
    Converter converter;
    Reports reports;
    ASSERT_EQ(converter.SetUpFor(&reports, input, output), 0);
    EXPECT_EQ(converter->Run(0), kOutputFailed);
    EXPECT_FALSE(std::filesystem::exists(dir.path("out.mkv")));
}

TEST(Converter, CancelInsideTheRunLeavesNoOutput) {
    TempDir dir;
    const std::string input = makeRecording(dir, "talk", 20);
    const std::u16string output = dir.wpath("out.wmv");
    Converter converter;
    Reports reports;
    ASSERT_EQ(converter.SetUpFor(&reports, input, output), 0);
    writeProfile(output, 320, 200);
    // The hook captures this plain pointer by value; it stays valid because converter outlives the
    // run.
    IMDConverter* c = &*converter.operator->();
    reports.onProgress = [c](std::uint32_t percent) {
        if (percent >= 30) {
            c->Cancel(); // as the progress window's Cancel does, from inside the run
        }
    };
    EXPECT_EQ(converter->Run(0), kCancelled);
    ASSERT_FALSE(reports.progress.empty());
    // The hook cancels at the first report of 30 or more, which leaves the run less than ten
    // points, about two of the twenty seconds, to stop in.
    EXPECT_LT(reports.progress.back().second, 40u) << "the run stopped soon after the cancel";
    EXPECT_EQ(strayFiles(dir, {"talk.nrf", "out.prx"}), std::vector<std::string>{});
}

TEST(Converter, FullDiskFailsCleanly) {
    TempDir dir;
    const std::string input = makeRecording(dir, "talk", 10);
    const std::u16string output = dir.wpath("out.wmv");
    // Recording and profile are written before the limit starts, so that only the converter's own
    // output can run into it.
    writeProfile(output, 320, 200);
    Converter converter;
    Reports reports;
    ASSERT_EQ(converter.SetUpFor(&reports, input, output), 0);
    {
        // 64 KiB is 524288 bits, about half a second at the profile's 1000 kbps, so a ten-second
        // recording is meant to hit the limit during the run.
        norvi::test::FileSizeLimit limit(64 * 1024);
        ASSERT_TRUE(limit.active());
        EXPECT_EQ(converter->Run(0), kOutputFailed);
    }
    EXPECT_NE(std::string(converter->GetProblem()).find("out.wmv"), std::string::npos)
        << converter->GetProblem();
    EXPECT_EQ(strayFiles(dir, {"talk.nrf", "out.prx"}), std::vector<std::string>{});
}

// Keeps a folder from being written, also by root (who ignores its mode bits): the
// immutable attribute, where the file system has it, else the mode.
class LockedFolder {
public:
    explicit LockedFolder(const std::string& path) : path_(path) {
        // Mode bits do not stop root, and setting the immutable attribute needs a privilege that
        // other users normally lack, so each gets the means that works for it.
        if (::geteuid() == 0) {
            setImmutable(true);
        } else {
            ::chmod(path_.c_str(), 0555);
        }
    }
    ~LockedFolder() {
        // The attribute goes first, because an immutable folder refuses chmod. Until both are
        // undone nothing in the folder can be deleted, which would hinder removing the temporary
        // folder.
        setImmutable(false);
        ::chmod(path_.c_str(), 0755);
    }
    // A copy's destructor would unlock the folder while the first object still counts on it.
    LockedFolder(const LockedFolder&) = delete;
    LockedFolder& operator=(const LockedFolder&) = delete;
    bool locked() const { return !writable(); }

private:
    // Tries to create a file instead of reading the mode or attribute, since either may have no
    // effect for this user or file system. The probe file is removed again.
    bool writable() const {
        const std::string probe = path_ + "/probe";
        const int fd = ::open(probe.c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0) {
            return false;
        }
        ::close(fd);
        ::unlink(probe.c_str());
        return true;
    }
    void setImmutable(bool on) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) {
            return;
        }
        int flags = 0;
        // The flags are read first and only one bit is changed, so other attributes survive.
        // Errors are not reported here; the test learns of them through locked().
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        ::close(fd);
    }
    std::string path_;
};

TEST(Converter, UnwritableFolderFailsCleanly) {
    TempDir dir;
    const std::string input = makeRecording(dir, "talk", 2);
    std::filesystem::create_directory(dir.path("locked"));
    const std::u16string output = dir.wpath("locked/out.wmv");
    // Has to come before the lock, as the profile lies in the same folder; the run can still read
    // it there.
    writeProfile(output, 320, 200);
    Converter converter;
    Reports reports;
    ASSERT_EQ(converter.SetUpFor(&reports, input, output), 0);
    {
        LockedFolder lock(dir.path("locked"));
        ASSERT_TRUE(lock.locked()) << "the test cannot keep the folder from being written";
        EXPECT_EQ(converter->Run(0), kOutputFailed);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path("locked/out.wmv")));
}

} // namespace
