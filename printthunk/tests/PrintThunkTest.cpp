// The print-capture thunk as a program loads it: from a folder with or without its companion,
// with a companion it must refuse, and the three calls with their result widths.
#include "platform/LastError.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "printthunk/ThunkData.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempDir.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace norvi::test {
namespace {

using namespace norvi::thunk;
namespace fs = std::filesystem;
using CallFn = std::uint32_t (*)();

std::string built(const std::string& name) {
    return os::toNative(os::programFolder()) + "/../bin/" + name;
}

std::string lines(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What goes beside the thunk in its folder under the name norviprint16.so.
enum class Companion { None, Matching, WrongChecksum, WithoutRecord, NotALibrary };

class PrintThunk : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old != nullptr) {
            oldRuntime_ = old;
        }
        // The companion's log goes to the user's runtime folder: one of this test's own.
        fs::create_directory(dir_.path("run"));
        ::chmod(dir_.path("run").c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", dir_.path("run").c_str(), 1);
        log_ = dir_.path("run/norvi/norviprint16.log");
    }
    void TearDown() override {
        thunk_.reset();
        if (oldRuntime_.empty()) {
            ::unsetenv("XDG_RUNTIME_DIR");
        } else {
            ::setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
        }
    }

    // Copies of the libraries (links would load the build's own files again), so that each
    // folder is a program folder of its own.
    void load(Companion companion) {
        const std::string folder = dir_.path("program");
        fs::create_directory(folder);
        fs::copy_file(built("norviprint32.so"), folder + "/norviprint32.so");
        const std::string beside = folder + "/norviprint16.so";
        switch (companion) {
        case Companion::None:
            break;
        case Companion::Matching:
            fs::copy_file(built("norviprint16.so"), beside);
            break;
        case Companion::WrongChecksum:
            fs::copy_file(std::string(NORVI_PRINT16_WRONGSUM_DIR) + "/norviprint16.so", beside);
            break;
        case Companion::WithoutRecord:
            fs::copy_file(built("norviprint32.so"), beside);
            break;
        case Companion::NotALibrary:
            writeFileBytes(beside, std::vector<std::uint8_t>(4096, 0x5A));
            break;
        }
        ::testing::internal::CaptureStderr();
        thunk_ = os::Module::load(os::fromNative(folder + "/norviprint32.so"));
        loadMessage_ = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(thunk_) << os::lastModuleError();
        record_ = static_cast<const ThunkData32*>(thunk_.symbol("thk_ThunkData32"));
        ASSERT_NE(record_, nullptr);
        start_ = thunk_.function<CallFn>("StartPrintCap");
        stop_ = thunk_.function<CallFn>("StopPrintCap");
        endMenu_ = thunk_.function<CallFn>("EndMenu32");
        ASSERT_TRUE(start_ && stop_ && endMenu_);
    }

    TempDir dir_;
    std::string oldRuntime_;
    std::string log_;
    os::Module thunk_;
    const ThunkData32* record_ = nullptr;
    std::string loadMessage_;
    CallFn start_ = nullptr;
    CallFn stop_ = nullptr;
    CallFn endMenu_ = nullptr;
};

TEST_F(PrintThunk, ConnectsToTheCompanionBesideIt) {
    load(Companion::Matching);
    EXPECT_EQ(loadMessage_, "");
    EXPECT_EQ(std::string(record_->signature, 4), "LS01");
    EXPECT_EQ(std::string(record_->signature2, 4), "LB01");
    EXPECT_EQ(record_->checksum, kThunkChecksum);
    EXPECT_EQ(record_->slot, 1u);
    EXPECT_EQ(record_->reason, 1u);
    EXPECT_EQ(record_->entries, 1u);

    // The record points at the companion of its own folder, and holds its dispatch entry.
    os::Module companion = os::Module::load(os::fromNative(dir_.path("program/norviprint16.so")));
    ASSERT_TRUE(companion);
    const auto* peer = static_cast<const ThunkData16*>(companion.symbol("thk_ThunkData16"));
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(record_->peerRecord, peer);
    ThunkDispatchFn entry = nullptr;
    std::memcpy(&entry, record_->entry, sizeof entry);
    EXPECT_EQ(entry, peer->dispatch);
    for (std::size_t i = sizeof entry; i < kEntryAreaSize; ++i) {
        EXPECT_EQ(record_->entry[i], kUnconnectedFill) << i;
    }
}

// The companion answers 0xC0DE0002, 0xC0DE0001 and 0x4E500000: the two 16-bit results lose
// the high word the companion leaves, EndMenu32 keeps all 32 bits. Each call reaches the
// companion with its own index, which its log shows.
TEST_F(PrintThunk, CallsCarryTheirIndexAndResultWidth) {
    load(Companion::Matching);
    os::setLastError(0);
    EXPECT_EQ(start_(), 0x0002u);
    EXPECT_EQ(stop_(), 0x0001u);
    EXPECT_EQ(endMenu_(), 0x4E500000u);
    EXPECT_EQ(os::lastError(), 0);

    const std::string text = lines(log_);
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> calls;
    while (std::getline(in, line)) {
        calls.push_back(line.substr(line.find(" pid ")));
    }
    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(calls, (std::vector<std::string>{
                         " pid " + pid + " StartPrintCap index 2 answer 0xC0DE0002",
                         " pid " + pid + " StopPrintCap index 1 answer 0xC0DE0001",
                         " pid " + pid + " EndMenu32 index 0 answer 0x4E500000",
                     }));
    struct stat st {};
    ASSERT_EQ(::stat(log_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the log is the user's alone";
}

TEST_F(PrintThunk, TheLogIsNeverWrittenThroughALink) {
    fs::create_directories(dir_.path("run/norvi"));
    ::chmod(dir_.path("run/norvi").c_str(), 0700);
    const std::string target = dir_.path("elsewhere.txt");
    writeFileBytes(target, std::vector<std::uint8_t>{'k', 'e', 'e', 'p'});
    fs::create_symlink(target, log_);
    load(Companion::Matching);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(start_(), 0x0002u) << "the call is answered without its log line";
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("norviprint16.log"), std::string::npos) << said;
    EXPECT_EQ(lines(target), "keep");
}

struct RefusedCase {
    const char* name;
    Companion companion;
    const char* reason; // in the line the thunk writes when it is loaded
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedCompanion : public PrintThunk, public ::testing::WithParamInterface<RefusedCase> {};

// Without a usable companion the library still loads (it cannot refuse its own load), says
// why on standard error, keeps its record unconnected, and every export answers 0 with the
// last error of a library that failed to initialise, reaching no companion.
TEST_P(RefusedCompanion, LeavesTheThunkUnconnected) {
    load(GetParam().companion);
    EXPECT_NE(loadMessage_.find("not connected"), std::string::npos) << loadMessage_;
    EXPECT_NE(loadMessage_.find(GetParam().reason), std::string::npos) << loadMessage_;
    EXPECT_EQ(record_->slot, 0u);
    EXPECT_EQ(record_->entries, 0u);
    EXPECT_EQ(record_->peerRecord, nullptr);
    for (std::size_t i = 0; i < kEntryAreaSize; ++i) {
        EXPECT_EQ(record_->entry[i], kUnconnectedFill) << i;
    }
    for (CallFn call : {start_, stop_, endMenu_}) {
        os::setLastError(0);
        EXPECT_EQ(call(), 0u);
        EXPECT_EQ(os::lastError(), kErrorDllInitFailed);
    }
    EXPECT_FALSE(fs::exists(log_)) << "no companion was reached";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedCompanion,
    ::testing::Values(RefusedCase{"Missing", Companion::None, "cannot load"},
                      RefusedCase{"WrongChecksum", Companion::WrongChecksum, "checksum 4E503137"},
                      RefusedCase{"WithoutRecord", Companion::WithoutRecord, "no thk_ThunkData16"},
                      RefusedCase{"NotALibrary", Companion::NotALibrary, "cannot load"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace norvi::test
