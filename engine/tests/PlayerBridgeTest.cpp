// The preview bridge against the real player host: norvicut loaded from the program's
// folder loads norvihost beside it, which runs the player. A recording whose pictures name
// their own time shows through the thumbnails which stretch of it the player has read.
#include "engine/IEditor.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "platform/Window.h"
#include "player/NqtCommands.h"
#include "testsupport/RecordingGenerator.h"
#include "testsupport/RunProgram.h"
#include "testsupport/TempDir.h"
#include "testsupport/TimedRecording.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace norvi;
namespace t = norvi::test;
namespace fs = std::filesystem;

constexpr std::uint32_t kThumbnailBytes = 14454;
constexpr std::uint32_t kSlot = 10000; // the player's thumbnail interval
constexpr std::uint32_t kFrameMs = 500;

// Temporary files of this process in a folder of their own, so that what the engine and
// the player leave behind can be seen; audio through a device that needs no sound card.
class BridgeEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/norvi-bridge-XXXXXX";
        if (const char* folder = mkdtemp(pattern)) {
            folder_ = folder;
            setenv("TMPDIR", folder, 1);
        }
        setenv("NORVI_AUDIO", "null", 1);
    }
    void TearDown() override {
        if (!folder_.empty()) {
            std::error_code ignored;
            fs::remove_all(folder_, ignored);
        }
    }
    static const std::string& folder() { return folder_; }

private:
    static inline std::string folder_;
};

[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new BridgeEnvironment);

// Loaded once and never unloaded: the audio library that the player loads is kept as
// well, because the system sound libraries it brings in allocate when they load and,
// unloaded before the leak check at exit, their blocks would be reported as leaks.
struct EngineLibrary {
    os::Module module;
    os::Module audio;
    ATNewInstanceFn create = nullptr;
    ATDeleteInstanceFn destroy = nullptr;
};

EngineLibrary& engineLibrary() {
    static EngineLibrary& library = *[] {
        const std::u16string folder = os::programFolder() + u"/";
        auto* l = new EngineLibrary;
        l->module = os::Module::load(folder + os::libraryFileName(u"norvicut"));
        l->audio = os::Module::load(folder + os::libraryFileName(u"norviaudio"));
        l->create = l->module.function<ATNewInstanceFn>("ATNewInstance");
        l->destroy = l->module.function<ATDeleteInstanceFn>("ATDeleteInstance");
        return l;
    }();
    return library;
}

bool hostBesideProgram() {
    return fs::exists(os::toNative(os::programFolder() + u"/" + os::libraryFileName(u"norvihost")));
}

std::size_t threadCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) {
        ++n;
    }
    return n;
}

// Files the engine or the player made in the temporary folder and still hold.
std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(BridgeEnvironment::folder())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("~U")) {
            names.push_back(name);
        }
    }
    return names;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The frame that a thumbnail shows, read from its centre pixel (bottom-up BGR rows).
std::optional<std::uint32_t> frameOf(const std::uint8_t* bitmapFile) {
    const std::uint8_t* pixel = bitmapFile + 54 + 30 * 240 + 40 * 3;
    return t::timedFrame({pixel[2], pixel[1], pixel[0]});
}

t::BuiltRecording timedRecording(std::uint32_t durationMs) {
    t::TimedRecordingOptions o;
    o.layout = t::Layout::Distribution;
    o.durationMs = durationMs;
    o.frameMs = kFrameMs;
    o.bursts = {};
    return t::makeTimedRecording(o);
}

class PlayerBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineLibrary& library = engineLibrary();
        ASSERT_TRUE(library.create != nullptr && library.destroy != nullptr)
            << "norvicut not loaded: " << os::lastModuleError();
        // The host is built beside the engine: its absence is a broken build, not a reason
        // to skip.
        ASSERT_TRUE(hostBesideProgram()) << "no player host beside the program";
        editor_ = library.create();
        ASSERT_NE(editor_, nullptr);
        player_ = editor_->GetPlayer();
    }

    void TearDown() override {
        if (editor_ != nullptr) {
            engineLibrary().destroy();
        }
    }

    std::u16string write(const std::string& name, const t::BuiltRecording& recording) {
        recording.writeTo(dir_.path(name));
        return dir_.wpath(name);
    }

    const std::uint8_t* thumbnail(std::uint32_t time) {
        std::uint32_t length = 0;
        const std::uint8_t* data = player_->GetThumbnail(time, &length);
        if (data != nullptr) {
            EXPECT_EQ(length, kThumbnailBytes);
        }
        return data;
    }

    // Waits until the idle scan has a thumbnail for every slot up to `last`.
    bool thumbnailsUpTo(std::uint32_t last) {
        return waitFor(
            [&] {
                for (std::uint32_t slot = 0; slot <= last; slot += kSlot) {
                    if (thumbnail(slot) == nullptr) {
                        return false;
                    }
                }
                return true;
            },
            20000);
    }

    // The original time that the thumbnail of slot shows, within a frame or two: the
    // builder paints the picture a little after the slot's start.
    void expectShows(std::uint32_t slot, std::uint32_t originalTime) {
        const std::uint8_t* data = thumbnail(slot);
        ASSERT_NE(data, nullptr) << "slot " << slot;
        const std::optional<std::uint32_t> frame = frameOf(data);
        ASSERT_TRUE(frame.has_value()) << "slot " << slot << " shows no frame of the recording";
        EXPECT_GE(*frame * kFrameMs + kFrameMs, originalTime) << "slot " << slot;
        EXPECT_LE(*frame * kFrameMs, originalTime + 1500) << "slot " << slot;
    }

    t::TempDir dir_;
    IEditor* editor_ = nullptr;
    IPlayer* player_ = nullptr;
};

// ---- Before any recording ----

TEST(PlayerBridgeIdle, NoPreviewBeforeARecordingIsAttached) {
    EngineLibrary& library = engineLibrary();
    ASSERT_NE(library.create, nullptr) << os::lastModuleError();
    IEditor* editor = library.create();
    ASSERT_NE(editor, nullptr);
    IPlayer* player = editor->GetPlayer();
    ASSERT_NE(player, nullptr);
    std::uint32_t length = 123;
    EXPECT_EQ(player->GetThumbnail(0, &length), nullptr);
    EXPECT_EQ(player->GetVolumeLevels(0, 1000, &length), nullptr);
    std::uint32_t a = 0, b = 0, c = 0;
    EXPECT_EQ(player->ConvertToPcm(0, nullptr, 0, &a, &b, &c), nullptr);
    EXPECT_EQ(player->PlayRange(0, 0, 1, 1, 1), 0u);
    EXPECT_EQ(player->RefreshView(), 0u);
    // Edits without a recording act on empty streams; the host stays unloaded.
    EXPECT_EQ(editor->DeleteRange(0, 1000), 0);
    EXPECT_EQ(editor->Undo(), 0u);
    EXPECT_EQ(player->GetThumbnail(0, &length), nullptr);
    library.destroy();
}

// ---- Loading the host ----

TEST_F(PlayerBridgeTest, AttachingTwiceLoadsTheHostOnce) {
    const std::size_t idle = threadCount();
    ASSERT_EQ(editor_->OpenRecording(write("a.nrf", timedRecording(35000)).c_str(), 0), 1);
    ASSERT_TRUE(thumbnailsUpTo(30000)) << "the player built no thumbnails";
    const std::uint8_t* first = thumbnail(0);
    const std::size_t running = threadCount();
    EXPECT_GT(running, idle) << "the player runs no thread of its own";

    // A second recording attaches to the same player: same thumbnail store, no new threads.
    ASSERT_EQ(editor_->OpenRecording(write("b.nrf", timedRecording(25000)).c_str(), 0), 1);
    EXPECT_EQ(thumbnail(30000), nullptr) << "the store was not reset by the attach";
    ASSERT_TRUE(thumbnailsUpTo(20000));
    EXPECT_EQ(thumbnail(0), first);
    EXPECT_EQ(threadCount(), running);

    // Deleting the engine deletes the host's instance with its player.
    engineLibrary().destroy();
    editor_ = nullptr;
    EXPECT_TRUE(waitFor([&] { return threadCount() == idle; }, 5000))
        << threadCount() << " threads, " << idle << " before";
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

// ---- Cache commands after edits ----

TEST_F(PlayerBridgeTest, EditsTrimThePlayersThumbnailsAndTheIdleScanRebuildsThem) {
    // Not a whole number of slots: the last slot lies inside the recording.
    constexpr std::uint32_t kLength = 55000;
    ASSERT_EQ(editor_->OpenRecording(write("timed.nrf", timedRecording(kLength)).c_str(), 0), 1);
    ASSERT_TRUE(thumbnailsUpTo(50000));
    expectShows(20000, 20000);
    expectShows(50000, 50000);

    // Deleting clears every thumbnail; those rebuilt show the recording after the cut.
    ASSERT_EQ(editor_->DeleteRange(5000, 8000), 1);
    EXPECT_EQ(thumbnail(50000), nullptr) << "thumbnails after the cut survived the delete";
    ASSERT_TRUE(thumbnailsUpTo(50000));
    expectShows(20000, 23000);
    expectShows(50000, 53000);

    // Inserting keeps the slots before the insertion point and drops the rest.
    const std::vector<std::uint8_t> kept(thumbnail(kSlot), thumbnail(kSlot) + kThumbnailBytes);
    ASSERT_EQ(editor_->InsertRecording(20000, write("insert.nrf", timedRecording(3000)).c_str(), 1),
              1);
    const std::uint8_t* after = thumbnail(kSlot);
    ASSERT_NE(after, nullptr) << "a thumbnail before the insertion point was dropped";
    EXPECT_EQ(std::vector<std::uint8_t>(after, after + kThumbnailBytes), kept);
    EXPECT_EQ(thumbnail(40000), nullptr);
    EXPECT_EQ(thumbnail(50000), nullptr);
    ASSERT_TRUE(thumbnailsUpTo(50000));
    expectShows(30000, 30000);

    // Undo clears them again and the rebuilt ones show the state before the insertion.
    ASSERT_EQ(editor_->Undo(), 17u);
    EXPECT_EQ(thumbnail(50000), nullptr);
    ASSERT_TRUE(thumbnailsUpTo(50000));
    expectShows(30000, 33000);
}

// ---- Playback and narration through IPlayer ----

TEST_F(PlayerBridgeTest, PlaybackReportsToTheNotifyWindow) {
    std::vector<std::uint32_t> positions;
    bool stopped = false;
    const os::WindowHandle window =
        os::createWindow([&](std::uint32_t message, std::uintptr_t wParam, std::intptr_t) {
            if (message == nqt::NQTMSG_POSITION) {
                positions.push_back(static_cast<std::uint32_t>(wParam));
            } else if (message == nqt::NQTMSG_STOPPED) {
                stopped = true;
            }
            return std::intptr_t{0};
        });
    ASSERT_NE(window, 0u);
    player_->SetNotifyWindow(window);
    ASSERT_EQ(editor_->OpenRecording(write("timed.nrf", timedRecording(4000)).c_str(), 0), 1);

    player_->PlayRange(1000, 2000, 1, 1, 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!stopped && std::chrono::steady_clock::now() < until) {
        os::waitMessages(50);
    }
    EXPECT_TRUE(stopped) << "no stopped notification";
    ASSERT_FALSE(positions.empty()) << "no position reports";
    for (std::uint32_t p : positions) {
        EXPECT_GE(p, 1000u);
        EXPECT_LE(p, 2000u);
    }
    os::destroyWindow(window);
}

TEST_F(PlayerBridgeTest, NarrationReplacesTheAudioOfTheRangeAndItsFileGoesWithTheRecording) {
    ASSERT_EQ(editor_->OpenRecording(write("timed.nrf", timedRecording(6500)).c_str(), 0), 1);
    const std::uint32_t length = editor_->GetDuration();
    // The dubbing panel: the recorder reports to it how much it has written.
    std::uint32_t reports = 0;
    const os::WindowHandle panel =
        os::createWindow([&](std::uint32_t message, std::uintptr_t, std::intptr_t) {
            reports += message == nqt::NQTMSG_DUB_DATA ? 1 : 0;
            return std::intptr_t{0};
        });
    ASSERT_NE(panel, 0u);

    ASSERT_EQ(editor_->StartNarration(panel, 1000, 2500), 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1800);
    while (std::chrono::steady_clock::now() < until) {
        os::waitMessages(50);
    }
    EXPECT_GT(reports, 0u) << "the player recorded nothing";
    EXPECT_EQ(editor_->FinishNarration(1000, 2500), 1);
    os::processMessages();
    os::destroyWindow(panel);
    EXPECT_EQ(editor_->GetDuration(), length);
    EXPECT_EQ(editor_->Undo(), 1u);
    EXPECT_EQ(editor_->Undo(), 0u);

    // Nothing recorded: nothing replaced, and the idle scan runs again.
    EXPECT_EQ(editor_->FinishNarration(1000, 2500), 0);
    EXPECT_EQ(editor_->Undo(), 0u);
    ASSERT_TRUE(thumbnailsUpTo(0));

    ASSERT_EQ(editor_->CloseRecording(0), 1);
    engineLibrary().destroy();
    editor_ = nullptr;
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

// ---- Without the host ----

// Runs this program again from a folder that has everything of the bin folder but the
// host; there the test body below runs.
void runWithoutHost(const char* test) {
    t::TempDir dir;
    // The program is copied (its folder is where it finds norvicut); the rest is linked.
    const fs::path program = os::toNative(os::programPath());
    const std::string host = os::toNative(os::libraryFileName(u"norvihost"));
    fs::copy_file(program, fs::path(dir.dir()) / program.filename());
    for (const auto& entry : fs::directory_iterator(program.parent_path())) {
        const fs::path name = entry.path().filename();
        if (name != program.filename() && name != host) {
            fs::create_symlink(entry.path(), fs::path(dir.dir()) / name);
        }
    }
    const t::ProgramRun run = t::runProgram(dir.path(program.filename().string()),
                                            {std::string("--gtest_filter=") + test}, dir.dir());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("SKIPPED"), std::string::npos) << run.out;
}

TEST(PlayerBridgeWithoutHost, EditsWorkAndThePreviewAnswersNothing) {
    if (hostBesideProgram()) {
        runWithoutHost("PlayerBridgeWithoutHost.EditsWorkAndThePreviewAnswersNothing");
        return;
    }
    EngineLibrary& library = engineLibrary();
    ASSERT_NE(library.create, nullptr) << os::lastModuleError();
    IEditor* editor = library.create();
    ASSERT_NE(editor, nullptr);
    t::TempDir dir;
    t::RecordingOptions options;
    options.durationMs = 6000;
    options.largeRecordBytes = 0;
    t::makeDistributionRecording(options).writeTo(dir.path("a.nrf"));

    ASSERT_EQ(editor->OpenRecording(dir.wpath("a.nrf").c_str(), 0), 1);
    EXPECT_EQ(editor->DeleteRange(1000, 2000), 1);
    EXPECT_EQ(editor->GetDuration(), 5000u);
    EXPECT_EQ(editor->Undo(), 17u);
    EXPECT_EQ(editor->GetDuration(), 6000u);
    EXPECT_EQ(editor->SaveRecording(dir.wpath("b.nrf").c_str(), 1), 1);

    IPlayer* player = editor->GetPlayer();
    std::uint32_t length = 0;
    EXPECT_EQ(player->GetThumbnail(0, &length), nullptr);
    EXPECT_EQ(player->GetVolumeLevels(0, 6000, &length), nullptr);
    EXPECT_EQ(player->PlayRange(0, 0, 1, 1, 1), 0u);
    EXPECT_EQ(player->StepPlayback(100, 1, 1), 0u);
    EXPECT_EQ(player->RefreshView(), 0u);
    EXPECT_EQ(editor->StartNarration(0, 0, 1000), 1);
    EXPECT_EQ(editor->FinishNarration(0, 1000), 0);
    EXPECT_EQ(editor->CloseRecording(0), 1);
    library.destroy();
}

} // namespace
