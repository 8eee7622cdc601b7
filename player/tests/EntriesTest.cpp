// The exports, the operations tables and the command dispatcher.
#include "NqtRecorder.h"
#include "PlayerFixture.h"
#include "platform/Module.h"
#include "platform/NamedMutex.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace norvi::nqt::test {
namespace {

using EntriesTest = PlayerFixture;

// Expects exactly one image reset and the three options in this order after initialisation, so an
// added, dropped or reordered host call fails here.
TEST_F(EntriesTest, InitialisationCallsTheHostAndFillsTheTable) {
    EXPECT_EQ(host_->resets, 1);
    const std::vector<std::pair<int, int>> init = {{39, 1}, {40, 0}, {145, 3}};
    EXPECT_EQ(host_->options(), init);
    EXPECT_EQ(ops_.entry[kPlayerObject], handle_);
    for (int i = 1; i < 14; ++i) {
        EXPECT_NE(ops_.entry[i], nullptr) << "entry " << i;
    }
    // The host table is the player's own copy: the host's may change.
    table_.entry[kHostResetImage] = nullptr;
    // The reset entry in the test's table is null by now, so the count can go from 1 to 2 only if
    // the player calls through the copy it took at initialisation.
    Cmd(NQTCMD_PLAY, 0, 0);
    EXPECT_EQ(host_->resets, 2);
}

// The command returns the handle's own address as an integer, and the cast back uses it directly
// as the media interface, so the two pointers must stay equal.
TEST_F(EntriesTest, GetMediaIsThePlayerItself) {
    EXPECT_EQ(Cmd(NQTCMD_GET_MEDIA), reinterpret_cast<std::uintptr_t>(handle_));
    auto* media = reinterpret_cast<INrvRPMedia*>(Cmd(NQTCMD_GET_MEDIA));
    std::uint32_t size = 0;
    EXPECT_EQ(media->GetThumbnail(0, &size), nullptr); // nothing attached yet
}

// State is read after attaching and compared again after the loop, because attaching itself may
// touch the host. The checks therefore measure just what the unhandled codes change.
TEST_F(EntriesTest, UnhandledCodesDoNothing) {
    AttachRecording({});
    const bool idle = player_->idleScan();
    const int resets = host_->resets;
    const int gets = host_->withPair + host_->withoutPair;
    for (const std::uint32_t code : {0x300Bu, 0x300Du, 0x300Eu, 0x2FFFu, 0x301Au, 0u}) {
        EXPECT_EQ(Cmd(code, 1, 2, 3, 4), 0u) << std::hex << code;
    }
    EXPECT_EQ(player_->idleScan(), idle);
    EXPECT_FALSE(player_->playing());
    EXPECT_FALSE(player_->notifyEnabled());
    EXPECT_EQ(player_->reader(), reader_.get());
    EXPECT_EQ(host_->resets, resets);
    EXPECT_EQ(host_->withPair + host_->withoutPair, gets);
}

// Each table slot is an untyped pointer, so the cast must match the signature the player stored
// there. A changed signature has to be changed here too, as the compiler cannot notice the
// difference.
TEST_F(EntriesTest, PlainEntriesAnswerAsSpecified) {
    void* p = ops_.entry[kPlayerObject];
    auto exists = reinterpret_cast<PlayerExistsFn>(ops_.entry[kPlayerExists]);
    EXPECT_EQ(exists(p), 1);
    EXPECT_EQ(exists(nullptr), 0);
    auto command = reinterpret_cast<PlayerCommandFn>(ops_.entry[kPlayerCommand]);
    // With a live player this command returns the handle, so 0 shows that a null player is turned
    // away before the command is carried out.
    EXPECT_EQ(command(nullptr, NQTCMD_GET_MEDIA, 0, 0, 0, 0), 0u);
    EXPECT_EQ(command(nullptr, NQTCMD_QUERY_SETTLED, 0, 0, 0, 0), 0u);
    EXPECT_EQ(reinterpret_cast<PlayerOneValueResultFn>(ops_.entry[3])(p, 7), 0);
    EXPECT_EQ(reinterpret_cast<PlayerOneValueResultFn>(ops_.entry[12])(p, 7), 1);
    EXPECT_EQ(reinterpret_cast<PlayerOneValueResultFn>(ops_.entry[13])(p, 7), 1);
    // These entries return nothing, so the test can check no more than that the calls come back
    // and, at the end, that none of them started playback.
    for (int i : {4, 5, 7}) {
        reinterpret_cast<PlayerOneValueFn>(ops_.entry[i])(p, 7);
    }
    reinterpret_cast<PlayerTwoValuesFn>(ops_.entry[6])(p, 7, 8);
    reinterpret_cast<PlayerThreeValuesFn>(ops_.entry[8])(p, 7, 8, 9);
    reinterpret_cast<PlayerThreeValuesFn>(ops_.entry[9])(p, 7, 8, 9);
    EXPECT_FALSE(player_->playing());
}

// The cases fit a kind held in the low four bits of the flags: 0x10 gives 0 and 0x1F gives 15,
// which open, while 1 gives 1 and 0x12 gives 2, which do not.
TEST_F(EntriesTest, PrepareAndOpenOpensOnlyForKindsZeroAndFifteen) {
    const auto built = buildPlayerRecording({.screenRecords = 12});
    built.writeTo(dir_.path("own.nrf"));
    const std::u16string path = dir_.wpath("own.nrf");
    auto open = reinterpret_cast<PlayerOpenFn>(ops_.entry[2]);
    struct Case {
        std::uint32_t flags;
        bool opens;
    };
    for (const Case c :
         {Case{1, false}, Case{0x12, false}, Case{0x10, true}, Case{0x1F, true}, Case{0, true}}) {
        // Detaching first keeps a reader opened by an earlier case from passing as this one's. The
        // option count is taken afterwards, so that it covers the open call alone.
        Cmd(NQTCMD_DETACH);
        const std::size_t options = host_->options().size();
        open(handle_, c.flags, path.c_str());
        // Prepared in every case: 39 and 40, then the initialisation's three options.
        EXPECT_EQ(host_->options().size(), options + 5) << c.flags;
        EXPECT_EQ(player_->reader() != nullptr, c.opens) << c.flags;
        if (c.opens) {
            EXPECT_TRUE(player_->ownsReader());
            // A screen record lasts 100 ms in these recordings, so 12 records make 1200 ms.
            EXPECT_EQ(player_->duration(), 1200u);
        }
    }
    open(handle_, 0, nullptr); // prepares only
    open(nullptr, 0, path.c_str());
}

// Both readers are live at once here. The lengths tell them apart: 5 records give 500 ms for the
// host's reader, 8 give 800 ms for the player's own.
TEST_F(EntriesTest, AnOwnReaderReplacesAHostReaderInsteadOfTakingItOver) {
    rec::CPlayFile& hostReader = AttachRecording({.screenRecords = 5});
    const auto other = buildPlayerRecording({.screenRecords = 8});
    other.writeTo(dir_.path("other.nrf"));
    auto open = reinterpret_cast<PlayerOpenFn>(ops_.entry[2]);
    open(handle_, 0, dir_.wpath("other.nrf").c_str());
    EXPECT_NE(player_->reader(), &hostReader);
    EXPECT_EQ(player_->duration(), 800u);
    // The host's reader still reads its own file.
    EXPECT_EQ(hostReader.GetLength(), 500u);
    // Asking for the length might be answered from memory, so a record is read as well to show
    // that the host's reader can still get at its data.
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0, delay = 0;
    std::int32_t end = 0;
    EXPECT_GE(hostReader.ReadNext(kScreenStream, &data, &length, &delay, &end), 0);
}

TEST_F(EntriesTest, ReleasingAReaderClosesOnlyAnOwnOne) {
    // Our own reader holds its file unshared; detaching closes it.
    const auto built = buildPlayerRecording({});
    built.writeTo(dir_.path("own.nrf"));
    const std::u16string own = dir_.wpath("own.nrf");
    reinterpret_cast<PlayerOpenFn>(ops_.entry[2])(handle_, 0, own.c_str());
    // An unshared open is refused while another handle has the file open, which makes it a probe
    // for whether a reader still holds its file.
    const os::OpenOptions unshared{.access = os::Access::Read, .share = os::ShareNone};
    EXPECT_EQ(os::openFile(own, unshared), os::kInvalidFile);
    Cmd(NQTCMD_DETACH);
    const os::FileHandle h = os::openFile(own, unshared);
    EXPECT_NE(h, os::kInvalidFile);
    os::closeFile(h);

    // A host's reader is only forgotten.
    rec::CPlayFile& hostReader = AttachRecording({.screenRecords = 3});
    Cmd(NQTCMD_DETACH);
    EXPECT_EQ(player_->reader(), nullptr);
    EXPECT_EQ(hostReader.GetLength(), 300u);
    EXPECT_EQ(os::openFile(dir_.wpath("rec.nrf"), unshared), os::kInvalidFile);
}

TEST_F(EntriesTest, CacheCommandsNeedAReaderWhereTheyUseIt) {
    // Builds four thumbnails, at 0, 10000, 20000 and 30000, directly in the store, so that there
    // is something to lose if a command acts without a reader.
    CSnapshot& thumbs = player_->thumbnails();
    thumbs.Reset();
    thumbs.SetDuration(100000);
    os::Bitmap picture(80, 60);
    for (std::uint32_t k = 0; k <= 30000; k += 10000) {
        thumbs.AddThumbnail(nullptr, &picture, k, k);
    }
    // No reader: the thumbnail commands leave the store alone.
    Cmd(NQTCMD_TRIM_THUMBNAILS, 10000, 0, 0, 0);
    Cmd(NQTCMD_CLEAR_THUMBNAILS);
    EXPECT_EQ(thumbs.keys().size(), 4u);
    // The level commands work without one.
    player_->volume().AddSilence(0, 1000);
    // A level stands for 125 ms: deleting 250 ms takes two of the eight, leaving 750. Copying the
    // span from 0 to 500 to the front adds four, giving 1250, and the empty span after that clears
    // the whole envelope.
    Cmd(NQTCMD_DELETE_LEVELS, 0, 250);
    EXPECT_EQ(player_->volume().covered(), 750u);
    Cmd(NQTCMD_INSERT_LEVELS, 0, 0, 0, 500);
    EXPECT_EQ(player_->volume().covered(), 1250u);
    Cmd(NQTCMD_INSERT_LEVELS, 0, 0, 0, 0);
    EXPECT_EQ(player_->volume().covered(), 0u);

    // With a reader (attaching starts a new store).
    AttachRecording({.screenRecords = 3});
    // The idle scan has to be off, or it could add thumbnails of its own between the steps and
    // upset the exact key lists below.
    Cmd(NQTCMD_SET_IDLE_SCAN, 0);
    // The attached recording is just 300 ms long, so the store gets a longer duration again to go
    // with keys up to 30000.
    thumbs.SetDuration(100000);
    for (std::uint32_t k = 0; k <= 30000; k += 10000) {
        thumbs.AddThumbnail(nullptr, &picture, k, k);
    }
    // b and d give the amount d - b: minus one interval.
    Cmd(NQTCMD_TRIM_THUMBNAILS, 10000, 20000, 0, 10000);
    // The amount is 10000 - 20000 = -10000, so four keys become three and stay 10000 apart without
    // a gap.
    EXPECT_EQ(thumbs.keys(), (std::vector<std::uint32_t>{0, 10000, 20000}));
    Cmd(NQTCMD_TRIM_THUMBNAILS, 10000); // the engine's form: drop from the time on
    EXPECT_EQ(thumbs.keys(), (std::vector<std::uint32_t>{0}));
    Cmd(NQTCMD_CLEAR_THUMBNAILS, 0);
    EXPECT_TRUE(thumbs.keys().empty());
    // The longer duration was given to the thumbnail store alone; the player still reports 3
    // records of 100 ms.
    EXPECT_EQ(player_->duration(), 300u);
}

TEST(Exports, KillAndNullArgumentsAreHarmless) {
    NQTKillPlayer(nullptr);
    NqtPlayerOps ops{};
    // A refused initialisation must also leave the caller's table as it was, here still all null.
    EXPECT_EQ(NQTInitPlayer(nullptr, &ops), nullptr); // the host table is required
    EXPECT_EQ(ops.entry[kPlayerObject], nullptr);
    TestHost host;
    NqtHostTable table = host.table();
    void* player = NQTInitPlayer(&table, nullptr); // no table to fill
    ASSERT_NE(player, nullptr);
    NQTKillPlayer(player);
}

TEST(Exports, TheLibraryExportsTheFourEntries) {
    // The environment variable names the folder of the built library; without it the library is
    // looked for beside the test program.
    const char* bin = std::getenv("NORVI_BIN_DIR");
    const std::u16string folder = bin != nullptr ? os::fromNative(bin) : os::programFolder();
    os::Module lib = os::Module::load(folder + u"/norviplay.so");
    ASSERT_TRUE(lib) << os::lastModuleError();
    for (const char* name :
         {"NQTInitPlayer", "NQTKillPlayer", "NQTInitRecorder", "NQTKillRecorder"}) {
        EXPECT_NE(lib.symbol(name), nullptr) << name;
    }
    // Nothing of the inside shows.
    EXPECT_EQ(lib.symbol("_ZN5norvi3nqt10cutPacketsEPKhjj"), nullptr);
}

class RecorderTest : public ::testing::Test {
protected:
    // The mutex is machine-wide: test programs running side by side each get a runtime
    // folder of their own, so that only this test's recorders meet.
    void SetUp() override {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) {
            savedRuntime_ = old;
        }
        setenv("XDG_RUNTIME_DIR", runtime_.dir().c_str(), 1);
    }
    void TearDown() override {
        // The recorder goes first, while the private runtime folder is still set. One left alive
        // would keep the mutex and could make later recorders in this process fail.
        if (recorder_ != nullptr) {
            NQTKillRecorder(recorder_);
        }
        // An empty saved value stands for a variable that was not set, so it is removed instead of
        // being set to an empty string.
        if (savedRuntime_.empty()) {
            unsetenv("XDG_RUNTIME_DIR");
        } else {
            setenv("XDG_RUNTIME_DIR", savedRuntime_.c_str(), 1);
        }
    }
    norvi::test::TempDir runtime_;
    std::string savedRuntime_;
    void* recorder_ = nullptr;
};

TEST_F(RecorderTest, OneRecorderAtATime) {
    NqtRecorderOps ops{};
    recorder_ = NQTInitRecorder(0, &ops);
    ASSERT_NE(recorder_, nullptr);
    EXPECT_EQ(ops.entry[0], recorder_);
    NqtRecorderOps second{};
    // The marker value shows that a refused call writes nothing into the caller's table, not even
    // a null.
    second.entry[0] = reinterpret_cast<void*>(0x55);
    EXPECT_EQ(NQTInitRecorder(0, &second), nullptr);
    EXPECT_EQ(second.entry[0], reinterpret_cast<void*>(0x55)); // untouched
    // Also from another thread of this process.
    void* fromThread = reinterpret_cast<void*>(1);
    // Starting from a non-null value proves that the thread really stored the null it got back.
    std::thread([&] { fromThread = NQTInitRecorder(0, nullptr); }).join();
    EXPECT_EQ(fromThread, nullptr);

    NQTKillRecorder(recorder_);
    NQTKillRecorder(recorder_); // the second kill finds nothing to do
    recorder_ = NQTInitRecorder(0, nullptr);
    EXPECT_NE(recorder_, nullptr);
    NQTKillRecorder(nullptr);
}

// The thread that created the recorder has already ended when the kill comes, so the release must
// not depend on running on the thread that took the mutex. The second initialisation succeeds only
// if it was released.
TEST_F(RecorderTest, KilledOnAnotherThreadReleasesTheMutex) {
    std::thread([&] { recorder_ = NQTInitRecorder(0, nullptr); }).join();
    ASSERT_NE(recorder_, nullptr);
    NQTKillRecorder(recorder_);
    recorder_ = NQTInitRecorder(0, nullptr);
    EXPECT_NE(recorder_, nullptr);
}

TEST_F(RecorderTest, RefusedWhileSomeoneElseHoldsTheMutex) {
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread other([&] {
        os::NamedMutex m("NorviOnDemandAuthorClass");
        m.lock();
        // Set after the lock is taken, so the main thread cannot try its recorder before the mutex
        // is really held.
        held = true;
        while (!release) {
            std::this_thread::yield();
        }
        m.unlock();
    });
    while (!held) {
        std::this_thread::yield();
    }
    // The mutex is let go only after this call returns, so an initialisation that waited for it
    // instead of giving up would hang the test.
    EXPECT_EQ(NQTInitRecorder(0, nullptr), nullptr);
    release = true;
    other.join();
    recorder_ = NQTInitRecorder(0, nullptr);
    EXPECT_NE(recorder_, nullptr);
}

TEST_F(RecorderTest, EntriesAnswerWithTheirResults) {
    NqtRecorderOps ops{};
    recorder_ = NQTInitRecorder(0, &ops);
    ASSERT_NE(recorder_, nullptr);
    // Each pass calls entries 1 to 19, first with the live recorder and then with null, so every
    // entry must cope with a null object.
    for (void* r : {recorder_, static_cast<void*>(nullptr)}) {
        const bool live = r != nullptr;
        EXPECT_EQ(reinterpret_cast<RecorderTwoValuesResultFn>(ops.entry[1])(r, 1, 2), 0);
        for (int i : {2, 6, 12, 14}) {
            reinterpret_cast<RecorderOneValueFn>(ops.entry[i])(r, 1);
        }
        for (int i : {3, 4, 5, 16}) {
            reinterpret_cast<RecorderNoValueFn>(ops.entry[i])(r);
        }
        for (int i : {7, 9, 11}) {
            EXPECT_EQ(reinterpret_cast<RecorderOneValueResultFn>(ops.entry[i])(r, 0), 0) << i;
        }
        for (int i : {10, 15, 17}) {
            EXPECT_EQ(reinterpret_cast<RecorderNoValueResultFn>(ops.entry[i])(r), 0) << i;
        }
        // Entry 8 depends on both the object and the value: 1 for a live recorder with 0, and 0
        // for the value 5 or a null recorder.
        auto entry8 = reinterpret_cast<RecorderOneValueResultFn>(ops.entry[8]);
        EXPECT_EQ(entry8(r, 0), live ? 1 : 0);
        EXPECT_EQ(entry8(r, 5), 0);
        // These two answer the other way round from entry 8: 0 for a live recorder and 1 for null.
        for (int i : {13, 19}) {
            EXPECT_EQ(reinterpret_cast<RecorderOneValueResultFn>(ops.entry[i])(r, 0), live ? 0 : 1)
                << i;
        }
        EXPECT_EQ(reinterpret_cast<RecorderFiveValuesResultFn>(ops.entry[18])(r, 1, 2, 3, 4, 5), 0);
    }
}

} // namespace
} // namespace norvi::nqt::test
