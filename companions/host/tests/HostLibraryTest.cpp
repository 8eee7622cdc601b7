// The host's exports as the engine's preview bridge and the control panel call them.
#include "PlaybackSession.h"
#include "platform/Path.h"
#include "player/NqtCommands.h"
#include "testsupport/TempDir.h"
#include "testsupport/TimedRecording.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

namespace norvi::test {
namespace {

using namespace norvi::nqt;

// The host library is expected in the folder of the test program, under the platform's own file
// name for libraries.
std::string hostPath() {
    return os::toNative(os::programFolder() + u"/" + os::libraryFileName(u"norvihost"));
}

class HostLibrary : public ::testing::Test {
protected:
    // The variable is set before the library is loaded, so that it is in place whenever the loaded
    // code reads it. A failed load is a fatal failure, after which the test body is not run.
    void SetUp() override {
        ::setenv("NORVI_AUDIO", "null", 1);
        module_ = os::Module::load(os::fromNative(hostPath()));
        ASSERT_TRUE(module_) << os::lastModuleError();
    }
    // The environment belongs to the whole process, so the setting would otherwise reach tests
    // that run later.
    void TearDown() override { ::unsetenv("NORVI_AUDIO"); }
    template <typename F> F fn(const char* name) {
        const F f = module_.function<F>(name);
        // EXPECT rather than ASSERT, because the ASSERT macros can only be used in functions that
        // return void.
        EXPECT_NE(f, nullptr) << name;
        return f;
    }

    // Members go in reverse order, so the module is destroyed before the folder.
    TempDir dir_;
    os::Module module_;
};

TEST_F(HostLibrary, ExportsEveryEntryByName) {
    for (const char* name :
         {"ATNewInstance", "PDNewInstance", "ATDeleteInstance", "ApNQTCallNorviPlayer",
          "ApNorviPlayback", "ApNQTAutoPlay", "ApVsnInitInstance", "ApVsnExitInstance"}) {
        EXPECT_NE(module_.symbol(name), nullptr) << name;
    }
}

TEST_F(HostLibrary, InstancesAreDistinctAndOnlyLiveOnesAnswer) {
    const auto create = fn<host::ATNewInstanceFn>("ATNewInstance");
    const auto createPd = fn<host::PDNewInstanceFn>("PDNewInstance");
    const auto destroy = fn<host::ATDeleteInstanceFn>("ATDeleteInstance");
    const auto call = fn<host::ApNQTCallNorviPlayerFn>("ApNQTCallNorviPlayer");
    const auto playback = fn<host::ApNorviPlaybackFn>("ApNorviPlayback");
    const auto autoPlay = fn<host::ApNQTAutoPlayFn>("ApNQTAutoPlay");
    const auto vsnInit = fn<host::ApVsnInitInstanceFn>("ApVsnInitInstance");
    const auto vsnExit = fn<host::ApVsnExitInstanceFn>("ApVsnExitInstance");

    const host::Instance a = create(0);
    const host::Instance b = createPd(0, 0);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    std::uintptr_t mediaA = 0;
    std::uintptr_t mediaB = 0;
    EXPECT_EQ(call(a, NQTCMD_GET_MEDIA, 0, 0, 0, 0, &mediaA), 1);
    EXPECT_EQ(call(b, NQTCMD_GET_MEDIA, 0, 0, 0, 0, &mediaB), 1);
    EXPECT_NE(mediaA, 0u);
    EXPECT_NE(mediaB, 0u);
    EXPECT_NE(mediaA, mediaB) << "each instance has a player of its own";

    destroy(a);
    // A deleted, a foreign and a zero value find nothing; the result word stays untouched.
    for (const host::Instance gone : {a, b + 1000, host::Instance{0}, host::Instance{1}}) {
        SCOPED_TRACE(gone);
        // Preset to a value that no call here should write, so that an untouched word can be told
        // from one set to 0.
        std::uintptr_t result = 0xDEAD;
        EXPECT_EQ(call(gone, NQTCMD_GET_MEDIA, 0, 0, 0, 0, &result), 0);
        EXPECT_EQ(result, 0xDEADu);
        EXPECT_EQ(playback(gone, host::kEngineCaller, nullptr), 0);
        EXPECT_EQ(autoPlay(gone, 1), 0);
        EXPECT_EQ(vsnInit(gone, 5, nullptr), 0);
        EXPECT_EQ(vsnExit(gone, nullptr), 0);
        destroy(gone); // nothing happens
    }
    // The other instance must have come through the deletion and all the calls with dead values:
    // its player is still the one it had before.
    std::uintptr_t again = 0;
    EXPECT_EQ(call(b, NQTCMD_GET_MEDIA, 0, 0, 0, 0, &again), 1);
    EXPECT_EQ(again, mediaB);
    destroy(b);
}

TEST_F(HostLibrary, CommandsReachThePlayerUnchanged) {
    // The session makes its own instance, and send() hands back the result word of a command.
    PlaybackSession session(0, 0);
    ASSERT_EQ(session.error(), "");
    const std::uintptr_t media = session.send(NQTCMD_GET_MEDIA);
    EXPECT_NE(media, 0u);
    EXPECT_EQ(session.send(NQTCMD_GET_MEDIA), media);
    // Nothing pending: the player repaints and answers 1.
    EXPECT_EQ(session.send(NQTCMD_QUERY_SETTLED), 1u);
    // Codes the player ignores answer 0; the result word is written all the same. The
    // panel's 276 with its two texts is the host's own: it keeps them and answers 1.
    const char16_t first[] = u"first";
    const char16_t second[] = u"second";
    const auto call = session.host().function<host::ApNQTCallNorviPlayerFn>("ApNQTCallNorviPlayer");
    // Preset to 7, which is neither answer expected here, so both the 1 for code 276 and the 0 for
    // ignored codes prove that the word was written. The function's own return value is a separate
    // matter: it is 1 even for codes the player ignores.
    std::uintptr_t kept = 7;
    EXPECT_EQ(call(session.instance(), 276, reinterpret_cast<std::uintptr_t>(first),
                   reinterpret_cast<std::uintptr_t>(second), 0, 0, &kept),
              1);
    EXPECT_EQ(kept, 1u);
    for (const std::uint32_t code : {std::uint32_t{NQTCMD_SPARE}, 0x300Du, 0x301Au}) {
        SCOPED_TRACE(code);
        std::uintptr_t result = 7;
        EXPECT_EQ(call(session.instance(), code, reinterpret_cast<std::uintptr_t>(first),
                       reinterpret_cast<std::uintptr_t>(second), 0, 0, &result),
                  1);
        EXPECT_EQ(result, 0u);
    }
    // A null result pointer is allowed.
    EXPECT_EQ(call(session.instance(), NQTCMD_GET_MEDIA, 0, 0, 0, 0, nullptr), 1);
}

TEST_F(HostLibrary, PlaybackTakesAnnouncementsAndPathsAndRefusesTheRest) {
    const auto create = fn<host::ATNewInstanceFn>("ATNewInstance");
    const auto destroy = fn<host::ATDeleteInstanceFn>("ATDeleteInstance");
    const auto playback = fn<host::ApNorviPlaybackFn>("ApNorviPlayback");
    const auto autoPlay = fn<host::ApNQTAutoPlayFn>("ApNQTAutoPlay");
    // A path of exactly kMaxPath characters is already too long.
    const std::u16string tooLong(os::kMaxPath, u'a');
    struct Case {
        const char* name;
        std::int32_t flag;
        const char16_t* item;
        // The answer expected from handing the item over. It says that the item was accepted, not
        // that it can be played: "/some/recording.nrf" is taken although there is no such file.
        std::int32_t taken;
    };
    const Case cases[] = {
        {"engine", host::kEngineCaller, nullptr, 1},
        {"path", host::kItemPath, u"/some/recording.nrf", 1},
        {"short path", host::kItemPath, u"a.nr", 1},
        // A URL is taken and fetched on its own (nothing listens on port 1 here).
        {"url", host::kItemUrl, u"http://127.0.0.1:1/r.nrf", 1},
        {"URL in capitals", host::kItemUrl, u"HTTPS://127.0.0.1:1/r.nrf", 1},
        {"other scheme", host::kItemUrl, u"ftp://127.0.0.1:1/r.nrf", 0},
        {"no path", host::kItemPath, nullptr, 0},
        {"empty path", host::kItemPath, u"", 0},
        {"path too long", host::kItemPath, tooLong.c_str(), 0},
        {"unknown flag", 7, u"/some/recording.nrf", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new instance for each case, so that an item taken in one case cannot be what autoPlay
        // finds in the next.
        const host::Instance instance = create(0);
        ASSERT_NE(instance, 0u);
        EXPECT_EQ(playback(instance, c.flag, c.item), c.taken);
        // Nothing playable was handed over: the path named does not exist.
        EXPECT_EQ(autoPlay(instance, 1), 0);
        destroy(instance);
    }
}

TEST_F(HostLibrary, AutoPlayRefusesWhatIsNoRecording) {
    const auto playback = fn<host::ApNorviPlaybackFn>("ApNorviPlayback");
    const auto autoPlay = fn<host::ApNQTAutoPlayFn>("ApNQTAutoPlay");
    std::filesystem::create_directory(dir_.path("folder"));
    {
        std::FILE* f = std::fopen(dir_.path("garbage.nrf").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (int i = 0; i < 4000; ++i) {
            // 37 is odd, so the bytes run through all 256 values before they repeat: 0, 37, 74 and
            // so on, with i = 7 giving 259 & 0xFF = 3.
            std::fputc((i * 37) & 0xFF, f);
        }
        std::fclose(f);
        // Opening for writing and closing at once leaves a file of length 0.
        std::fclose(std::fopen(dir_.path("empty.nrf").c_str(), "wb"));
    }
    // One session serves all the names, so each item also has to take the place of the refused one
    // before it.
    PlaybackSession session(64, 48, PlaybackSession::Owner::View);
    ASSERT_EQ(session.error(), "");
    for (const char* name : {"missing.nrf", "folder", "garbage.nrf", "empty.nrf"}) {
        SCOPED_TRACE(name);
        const std::u16string path = dir_.wpath(name);
        // Handing over a path succeeds whatever it names; the file is judged only when autoPlay
        // tries to play it.
        EXPECT_EQ(playback(session.instance(), host::kItemPath, path.c_str()), 1);
        EXPECT_EQ(autoPlay(session.instance(), 1), 0);
    }
    // An item that was refused leaves none behind.
    EXPECT_EQ(playback(session.instance(), host::kItemUrl, u"ftp://example.invalid/"), 0);
    EXPECT_EQ(autoPlay(session.instance(), 1), 0);
}

class AutoPlay : public HostLibrary, public ::testing::WithParamInterface<Layout> {};

// The control panel's way: the instance is made for its player frame, the recording handed
// over by path and played by the host on its own, painting into that window.
TEST_P(AutoPlay, PlaysTheHandedOverRecordingInTheCallersWindow) {
    TimedRecordingOptions options;
    options.layout = GetParam();
    options.durationMs = 1500;
    const std::string file = dir_.path("timed.nrf");
    makeTimedRecording(options).writeTo(file);
    const auto original = std::filesystem::file_size(file);
    // The host's working copy of a distribution file goes to the temporary folder.
    struct TemporaryFolder {
        // The temporary folder is made the test's own, so that a working copy shows up in the
        // listings below, next to the recording.
        explicit TemporaryFolder(const std::string& dir) { ::setenv("TMPDIR", dir.c_str(), 1); }
        ~TemporaryFolder() { ::unsetenv("TMPDIR"); }
    };
    // Held in an optional so that it can be ended by hand before the last checks, while a failed
    // ASSERT that leaves the test early still restores the environment.
    std::optional<TemporaryFolder> temporaryFolder(std::in_place, dir_.dir());

    {
        // The session lives inside this block: made after TMPDIR is set, and gone before the
        // folder is listed for what was left behind.
        PlaybackSession session(options.width, options.height, PlaybackSession::Owner::View);
        ASSERT_EQ(session.error(), "");
        // Sent before playback starts, so that no position or stop notification is missed.
        session.send(NQTCMD_SET_NOTIFY_WINDOW, session.notifyWindow());
        const auto playback = session.host().function<host::ApNorviPlaybackFn>("ApNorviPlayback");
        const auto autoPlay = session.host().function<host::ApNQTAutoPlayFn>("ApNQTAutoPlay");
        const std::u16string path = dir_.wpath("timed.nrf");
        ASSERT_EQ(playback(session.instance(), host::kItemPath, path.c_str()), 1);
        ASSERT_EQ(autoPlay(session.instance(), 1), 1);
        // Waits at most 1500 + 5000 = 6500 ms, so playback that never stops fails the test instead
        // of hanging it.
        const auto stopped = session.waitStopped(options.durationMs + 5000);
        ASSERT_TRUE(stopped.has_value());
        EXPECT_EQ(stopped->lParam, 0);
        int onTime = 0;
        for (const Notification& p : session.positions()) {
            EXPECT_LE(p.wParam, options.durationMs);
            // A position counts as on time when the frame seen in the window belongs within 100 ms
            // of it. With 50 ms frames, frame 10 belongs at 500 ms and would fit positions from
            // 400 to 600. The signed 64-bit types let the difference go below zero instead of
            // wrapping round.
            if (p.shownFrame && std::abs(std::int64_t{*p.shownFrame} * options.frameMs -
                                         std::int64_t(p.wParam)) <= 100) {
                ++onTime;
            }
        }
        // Six good positions are enough; not every one has to match, so a few late paints do not
        // fail the test.
        EXPECT_GT(onTime, 5) << "the recording was not painted into the caller's window";
        // Looked for while the session still exists, because the working copy is removed together
        // with it.
        if (GetParam() == Layout::Distribution) {
            bool copied = false;
            for (const auto& entry : std::filesystem::directory_iterator(dir_.dir())) {
                copied = copied || entry.path().filename().string().starts_with("~U");
            }
            EXPECT_TRUE(copied) << "a distribution recording plays from a working copy";
        }
    }
    temporaryFolder.reset();
    // The working copy went with the instance; the recording itself is untouched.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.dir())) {
        left.push_back(entry.path().filename().string());
    }
    // The whole listing is compared, so any leftover fails the test, whatever its name and for
    // either layout.
    EXPECT_EQ(left, std::vector<std::string>{"timed.nrf"});
    EXPECT_EQ(std::filesystem::file_size(file), original);
}

// The last argument names the two runs, so that a failure is reported with the layout instead of a
// bare index.
INSTANTIATE_TEST_SUITE_P(Layouts, AutoPlay,
                         ::testing::Values(Layout::Working, Layout::Distribution),
                         [](const auto& info) {
                             return info.param == Layout::Working ? "Working" : "Distribution";
                         });

TEST_F(HostLibrary, StreamHostIsKeptUntilExit) {
    PlaybackSession session(0, 0);
    ASSERT_EQ(session.error(), "");
    const auto init = session.host().function<host::ApVsnInitInstanceFn>("ApVsnInitInstance");
    const auto exit = session.host().function<host::ApVsnExitInstanceFn>("ApVsnExitInstance");
    std::uint32_t table[21] = {};
    // Holds the window from the start, so the later comparison shows whether exit wrote to the
    // caller's buffer.
    os::WindowHandle buffer = session.notifyWindow();
    // exit answers 1 once for an init: 0 before there is one, 1 after it, and 0 again when nothing
    // is kept any more.
    EXPECT_EQ(exit(session.instance(), &buffer), 0); // nothing kept yet
    EXPECT_EQ(init(session.instance(), session.notifyWindow(), table), 1);
    EXPECT_EQ(exit(session.instance(), &buffer), 1);
    EXPECT_EQ(buffer, session.notifyWindow()); // the caller's buffer stays the caller's
    EXPECT_EQ(exit(session.instance(), &buffer), 0);
    // Playing goes on without a stream host.
    EXPECT_NE(session.send(NQTCMD_GET_MEDIA), 0u);
}

TEST_F(HostLibrary, WithoutThePlayerBesideItTheHostMakesNoInstance) {
    const std::string alone = dir_.path("norvihost.so");
    // The copy goes to a folder that holds no player. It is a file of its own, so it is loaded as
    // a second library next to the one from SetUp.
    std::filesystem::copy_file(hostPath(), alone);
    const os::Module lonely = os::Module::load(os::fromNative(alone));
    // Loading must still work without the player; the lack of it shows only when an instance is
    // asked for, as the answer 0.
    ASSERT_TRUE(lonely) << os::lastModuleError();
    const auto create = lonely.function<host::ATNewInstanceFn>("ATNewInstance");
    const auto call = lonely.function<host::ApNQTCallNorviPlayerFn>("ApNQTCallNorviPlayer");
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create(0), 0u);
    std::uintptr_t result = 3;
    // The 0 that create returned can be passed on without harm: the call answers 0 and leaves the
    // result word at 3.
    EXPECT_EQ(call(0, NQTCMD_GET_MEDIA, 0, 0, 0, 0, &result), 0);
    EXPECT_EQ(result, 3u);
}

} // namespace
} // namespace norvi::test
