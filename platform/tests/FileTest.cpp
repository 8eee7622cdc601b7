/*
 * Exercises file opening under sharing rules, positioned and gathered I/O, space reservation, the
 * temporary attribute and operations on names, using real files in a temporary folder. makeFile()
 * and readAll() go through the same open, read and write calls that are under test, and they close
 * their handles so that no lock of theirs disturbs the opens that follow. A refused open gives
 * kInvalidFile and leaves the reason in errno. Sharing is checked twice, between handles of this
 * process and against a helper process run through Child.
 */
#include "platform/File.h"

#include "Child.h"
#include "TempDir.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace norvi::os {
namespace {

class FileTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
    // folder.
    void SetUp() override { ASSERT_TRUE(dir.ok()); }

    // Creates `name` with `content` and returns its path.
    std::u16string makeFile(std::string_view name, const std::string& content) {
        const std::u16string path = dir.wide(name);
        // ShareNone means this fails if the test still holds the file open. CreateAlways lets a
        // test reuse a name and start from empty content.
        const FileHandle h =
            openFile(path, {Access::ReadWrite, ShareNone, Disposition::CreateAlways, false});
        EXPECT_NE(h, kInvalidFile);
        std::size_t done = 0;
        EXPECT_TRUE(writeAt(h, 0, content.data(), content.size(), &done));
        closeFile(h);
        return path;
    }

    std::string readAll(const std::u16string& path) {
        // Sharing both ways lets this open succeed beside other handles that share reading.
        const FileHandle h = openFile(path, {Access::Read, ShareRead | ShareWrite});
        EXPECT_NE(h, kInvalidFile);
        std::string content(static_cast<std::size_t>(fileSize(h)), '\0');
        std::size_t done = 0;
        EXPECT_TRUE(readAt(h, 0, content.data(), content.size(), &done));
        // Cut to what was really read, so a short read shows up as a difference in the caller's
        // comparison.
        content.resize(done);
        closeFile(h);
        return content;
    }

    test::TempDir dir;
};

TEST_F(FileTest, SharingModes) {
    // The first handle always reads. The second opens only if the first shares the access it asks
    // for and it shares reading in return. So ReadWrite with ShareRead fails against a first
    // handle that shares reading alone, but succeeds once the first shares writing too.
    const struct {
        unsigned first;
        Access secondAccess;
        unsigned second;
        bool secondOpens;
    } table[] = {
        {ShareNone, Access::Read, ShareRead, false},
        {ShareNone, Access::Read, ShareNone, false},
        {ShareNone, Access::ReadWrite, ShareRead | ShareWrite, false},
        {ShareRead, Access::Read, ShareNone, false},
        {ShareRead, Access::Read, ShareRead, true},
        {ShareRead, Access::ReadWrite, ShareWrite, false},
        {ShareRead, Access::ReadWrite, ShareRead, false},
        {ShareRead, Access::Read, ShareRead | ShareWrite, true},
        {ShareRead | ShareWrite, Access::ReadWrite, ShareRead | ShareWrite, true},
        {ShareRead | ShareWrite, Access::ReadWrite, ShareRead, true},
        {ShareRead | ShareWrite, Access::Read, ShareWrite, false},
    };
    const std::u16string path = makeFile("shared.bin", "data");
    for (const auto& row : table) {
        SCOPED_TRACE(testing::Message() << "first " << row.first << ", second " << row.second);
        const FileHandle first = openFile(path, {Access::Read, row.first});
        ASSERT_NE(first, kInvalidFile);
        // Cleared so that an EBUSY left by an earlier row cannot satisfy the check below.
        errno = 0;
        const FileHandle second = openFile(path, {row.secondAccess, row.second});
        EXPECT_EQ(second != kInvalidFile, row.secondOpens);
        if (second == kInvalidFile) {
            EXPECT_EQ(errno, EBUSY);
        }
        // May be kInvalidFile here, which closeFile() has to tolerate. Both handles must go before
        // the next row, or their locks would decide its outcome.
        closeFile(second);
        closeFile(first);
    }
}

// Two editors open one recording: the first keeps it with reading shared only, so the second
// cannot get it writable, while reading it stays possible; the death of the holder frees it.
TEST_F(FileTest, AReaderOfAFileBeingWrittenKeepsFurtherWritersOut) {
    const std::u16string path = makeFile("growing.bin", "chunk");
    const FileHandle writer = openFile(path, {Access::ReadWrite, ShareRead | ShareWrite});
    ASSERT_NE(writer, kInvalidFile);
    // Opens although a writer is present and this handle does not share writing: the restriction
    // counts for later opens, not for the writer already there.
    const FileHandle reader = openFile(path, {Access::Read, ShareRead});
    ASSERT_NE(reader, kInvalidFile);
    // The writer shares both ways, so it is the reader's ShareRead that turns this one down.
    EXPECT_EQ(openFile(path, {Access::ReadWrite, ShareRead | ShareWrite}), kInvalidFile);
    // Asking for the file alone fails while anyone else has it open.
    EXPECT_EQ(openFile(path, {Access::Read, ShareNone}), kInvalidFile);
    closeFile(reader);
    closeFile(writer);
}

TEST_F(FileTest, SharingHoldsBetweenProcesses) {
    const std::u16string path = makeFile("two.nrf", "recording");
    // The last two arguments are the access and the sharing bits, so the helper reads and lets
    // others only read.
    test::Child holder({NORVI_PLATFORM_HELPER, "open", toNative(path), "read", "1"});
    ASSERT_TRUE(holder.started());
    // Waiting for this line makes sure the helper holds the file before the opens below are tried.
    ASSERT_EQ(holder.readLine(), "open");

    errno = 0;
    EXPECT_EQ(openFile(path, {Access::ReadWrite, ShareRead}), kInvalidFile);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(openFile(path, {Access::Read, ShareNone}), kInvalidFile);
    const FileHandle reader = openFile(path, {Access::Read, ShareRead | ShareWrite});
    EXPECT_NE(reader, kInvalidFile);
    closeFile(reader);

    // The helper gets no chance to close the file, so the lock has to vanish with its process. The
    // writable open that follows has no retry and relies on that having happened.
    holder.kill();
    const FileHandle writer = openFile(path, {Access::ReadWrite, ShareRead});
    ASSERT_NE(writer, kInvalidFile);

    // And the other way round: our writable open keeps a second process from writing.
    const struct {
        const char* access;
        const char* share;
        const char* answer;
    } table[] = {
        {"write", "1", "busy"},
        {"read", "0", "busy"},
        {"read", "1", "open"}, // keeps later writers out only
        {"read", "3", "open"},
    };
    // The writer held here shares reading only. Asking to write is therefore busy, and so is
    // reading with sharing 0, which wants the file alone.
    for (const auto& row : table) {
        SCOPED_TRACE(testing::Message() << row.access << " sharing " << row.share);
        test::Child second({NORVI_PLATFORM_HELPER, "open", toNative(path), row.access, row.share});
        EXPECT_EQ(second.readLine(), row.answer);
        // The helper ends with 0 for a busy answer as well, so the outcome is told by the line it
        // prints and not by its exit code.
        EXPECT_EQ(second.finish(), 0);
    }
    closeFile(writer);
}

TEST_F(FileTest, CloseReleasesTheLock) {
    const std::u16string path = makeFile("lock.bin", "x");
    const FileHandle first = openFile(path, {Access::Read, ShareNone});
    ASSERT_NE(first, kInvalidFile);
    // Both handles belong to this process, so the lock has to work between two opens of one
    // process. POSIX record locks taken with fcntl() would not conflict here.
    EXPECT_EQ(openFile(path, {Access::Read, ShareNone}), kInvalidFile);
    closeFile(first);
    const FileHandle again = openFile(path, {Access::Read, ShareNone});
    EXPECT_NE(again, kInvalidFile);
    closeFile(again);
}

TEST_F(FileTest, CreateAlwaysOnALockedFileFailsAndKeepsTheContent) {
    const std::u16string path = makeFile("keep.bin", "keep me");
    const FileHandle holder = openFile(path, {Access::Read, ShareNone});
    ASSERT_NE(holder, kInvalidFile);
    // The file may be emptied only once the lock is won. Truncating as part of the open itself
    // would wipe the content before the refusal.
    EXPECT_EQ(
        openFile(path, {Access::ReadWrite, ShareRead | ShareWrite, Disposition::CreateAlways}),
        kInvalidFile);
    // Measured through the handle that is still open: "keep me" is 7 bytes, so nothing was cut.
    EXPECT_EQ(fileSize(holder), 7);
    closeFile(holder);
    EXPECT_EQ(readAll(path), "keep me");
}

TEST_F(FileTest, Dispositions) {
    const std::u16string path = makeFile("d.bin", "old content");

    const FileHandle truncated =
        openFile(path, {Access::ReadWrite, ShareNone, Disposition::CreateAlways});
    ASSERT_NE(truncated, kInvalidFile);
    EXPECT_EQ(fileSize(truncated), 0);
    closeFile(truncated);

    errno = 0;
    EXPECT_EQ(openFile(path, {Access::ReadWrite, ShareNone, Disposition::CreateNew}), kInvalidFile);
    EXPECT_EQ(errno, EEXIST);

    errno = 0;
    // The default options open existing files only and do not create the missing one.
    EXPECT_EQ(openFile(dir.wide("missing.bin"), {}), kInvalidFile);
    EXPECT_EQ(errno, ENOENT);

    const FileHandle created =
        openFile(dir.wide("new.bin"), {Access::ReadWrite, ShareNone, Disposition::CreateNew});
    EXPECT_NE(created, kInvalidFile);
    closeFile(created);
    EXPECT_TRUE(fileExists(dir.wide("new.bin")));

    // A read-only create still starts the file anew.
    makeFile("r.bin", "abc");
    // Emptying the file has to work even though the handle asked for no write access.
    const FileHandle readOnly =
        openFile(dir.wide("r.bin"), {Access::Read, ShareRead, Disposition::CreateAlways});
    ASSERT_NE(readOnly, kInvalidFile);
    EXPECT_EQ(fileSize(readOnly), 0);
    closeFile(readOnly);
}

TEST_F(FileTest, FoldersAndEmptyPathsDoNotOpen) {
    // POSIX open() accepts a folder when only reading is asked for, so in that case the refusal
    // needs a check of its own.
    EXPECT_EQ(openFile(fromNative(dir.path()), {}), kInvalidFile);
    const int error = errno;
    EXPECT_EQ(error, EISDIR);
    EXPECT_EQ(openFile(u"", {}), kInvalidFile);
}

TEST_F(FileTest, PositionedReadsAndWrites) {
    const FileHandle h =
        openFile(dir.wide("rw.bin"), {Access::ReadWrite, ShareNone, Disposition::CreateNew});
    ASSERT_NE(h, kInvalidFile);
    // Starts at a value no call here should report, so a count that was never written is noticed.
    std::size_t done = 99;
    ASSERT_TRUE(writeAt(h, 0, "hello", 5, &done));
    EXPECT_EQ(done, 5u);
    ASSERT_TRUE(writeAt(h, 10, "world", 5, &done)); // leaves a hole of zeros
    // The second write begins at 10 and adds 5 bytes, which makes 15 with bytes 5 to 9 never
    // written.
    EXPECT_EQ(fileSize(h), 15);

    char buffer[32] = {};
    ASSERT_TRUE(readAt(h, 0, buffer, 15, &done));
    EXPECT_EQ(done, 15u);
    // The explicit length is needed because the text contains zero bytes, at which a plain C
    // string would end.
    EXPECT_EQ(std::string(buffer, 15), std::string("hello\0\0\0\0\0world", 15));

    // A read that runs past the end returns what is there.
    ASSERT_TRUE(readAt(h, 12, buffer, sizeof buffer, &done));
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(std::string(buffer, 3), "rld");
    // Starting beyond the end is not an error: the call succeeds and reports 0 bytes.
    ASSERT_TRUE(readAt(h, 1000, buffer, sizeof buffer, &done));
    EXPECT_EQ(done, 0u);

    // A write past the end extends the file.
    const std::vector<char> block(70000, 'z');
    ASSERT_TRUE(writeAt(h, 1 << 20, block.data(), block.size(), &done));
    EXPECT_EQ(done, block.size());
    EXPECT_EQ(fileSize(h), (1 << 20) + 70000);
    // Ten bytes more than were written, so the read must stop at the end of the file and report
    // 70000.
    std::vector<char> back(block.size() + 10);
    ASSERT_TRUE(readAt(h, 1 << 20, back.data(), back.size(), &done));
    EXPECT_EQ(done, block.size());
    EXPECT_TRUE(std::equal(block.begin(), block.end(), back.begin()));

    EXPECT_TRUE(startWriteBack(h));
    EXPECT_TRUE(syncFile(h));
    closeFile(h);
}

TEST_F(FileTest, GatherWriteLaysPiecesEndToEndAndReportsAShortWrite) {
    // More pieces than one system call takes, some of them empty.
    std::vector<std::string> parts;
    std::vector<WritePiece> pieces;
    std::string expected;
    // 2500 pieces exceed the 1024 that Linux takes in one call, so the write has to be split. Each
    // seventh piece is empty and the others have 1 to 300 bytes, so the pieces differ in length.
    for (int i = 0; i < 2500; ++i) {
        parts.push_back(std::string(static_cast<std::size_t>(i % 7 == 0 ? 0 : 1 + i % 300),
                                    static_cast<char>('a' + i % 26)));
    }
    // A separate loop, because parts must have stopped growing before pointers into it are kept.
    // Growth moves the strings, and short ones carry their bytes inside the string object.
    for (const std::string& part : parts) {
        pieces.push_back({part.data(), part.size()});
        expected += part;
    }
    const std::u16string path = dir.wide("gather.bin");
    const FileHandle h = openFile(path, {Access::ReadWrite, ShareNone, Disposition::CreateNew});
    ASSERT_NE(h, kInvalidFile);
    ASSERT_TRUE(writeAt(h, 0, "head", 4, nullptr));
    std::size_t done = 0;
    ASSERT_TRUE(writeGather(h, 4, pieces.data(), pieces.size(), &done));
    EXPECT_EQ(done, expected.size());
    // With no pieces the call succeeds and still sets the count, here from the full length back to
    // 0.
    EXPECT_TRUE(writeGather(h, 4, pieces.data(), 0, &done));
    EXPECT_EQ(done, 0u);
    closeFile(h);
    EXPECT_EQ(readAll(path), "head" + expected);

    // A full disk: the bytes that fit are written and counted, and the call fails.
    const FileHandle full =
        openFile(dir.wide("full.bin"), {Access::ReadWrite, ShareNone, Disposition::CreateNew});
    ASSERT_NE(full, kInvalidFile);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Going over the limit raises SIGXFSZ, which by default ends the process. Ignored, the write
    // fails with an error instead.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved;
    // Pieces 0 to 46 add up to 974 bytes, so the limit falls inside piece 47, after 26 of its 48
    // bytes. The count must include that part of a piece.
    lowered.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
    const bool written = writeGather(full, 0, pieces.data(), pieces.size(), &done);
    // The limit holds for the whole process, so it is put back before the results are checked.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    EXPECT_EQ(done, 1000u);
    EXPECT_EQ(fileSize(full), 1000);
    closeFile(full);
    EXPECT_FALSE(writeGather(kInvalidFile, 0, pieces.data(), pieces.size(), &done));
}

TEST_F(FileTest, ReservedSpaceKeepsTheLengthAndIsGivenBack) {
    const FileHandle h =
        openFile(dir.wide("reserve.bin"), {Access::ReadWrite, ShareNone, Disposition::CreateNew});
    ASSERT_NE(h, kInvalidFile);
    reserveSpace(h, 8 << 20); // a hint: file systems without it just say no
    // Reserved blocks lie beyond the end of the file and must not show in its length.
    EXPECT_EQ(fileSize(h), 0);
    const std::vector<char> block(1 << 20, 'r');
    ASSERT_TRUE(writeAt(h, 0, block.data(), block.size(), nullptr));
    EXPECT_EQ(fileSize(h), 1 << 20);
    ASSERT_TRUE(releaseReserve(h));
    EXPECT_EQ(fileSize(h), 1 << 20);
    struct stat st {};
    ASSERT_EQ(::fstat(h, &st), 0);
    // st_blocks counts units of 512 bytes. 1 MiB was written, and the extra 256 KiB leaves room
    // for the file system's own rounding, while the reserve of 8 MiB would be far above the bound
    // if it were kept.
    EXPECT_LE(static_cast<std::int64_t>(st.st_blocks) * 512, (1 << 20) + (256 << 10));
    closeFile(h);
    EXPECT_FALSE(releaseReserve(kInvalidFile));
}

TEST_F(FileTest, ReadOnlyHandleRefusesWritesAndBadHandlesFail) {
    const std::u16string path = makeFile("ro.bin", "abc");
    const FileHandle h = openFile(path, {Access::Read, ShareRead});
    ASSERT_NE(h, kInvalidFile);
    std::size_t done = 99;
    EXPECT_FALSE(writeAt(h, 0, "x", 1, &done));
    // A failed write must set the count to 0 and not leave the 99 from before.
    EXPECT_EQ(done, 0u);
    closeFile(h);
    EXPECT_EQ(readAll(path), "abc");

    char c;
    EXPECT_FALSE(readAt(kInvalidFile, 0, &c, 1, &done));
    EXPECT_FALSE(writeAt(kInvalidFile, 0, &c, 1, &done));
    // -1 keeps a failure apart from the 0 of an empty file.
    EXPECT_EQ(fileSize(kInvalidFile), -1);
    EXPECT_FALSE(syncFile(kInvalidFile));
    EXPECT_FALSE(startWriteBack(kInvalidFile));
}

TEST_F(FileTest, TemporaryAttribute) {
    const std::u16string path = dir.wide("t.bin");
    const FileHandle h =
        openFile(path, {Access::ReadWrite, ShareNone, Disposition::CreateNew, true});
    ASSERT_NE(h, kInvalidFile);
    closeFile(h);
    // Where the file system keeps no extended attributes the attribute reads as cleared.
    const bool kept = setTemporaryAttribute(makeFile("probe.bin", ""), true);
    EXPECT_EQ(hasTemporaryAttribute(path), kept);

    // Created anew without the flag: the attribute goes.
    const FileHandle again =
        openFile(path, {Access::ReadWrite, ShareNone, Disposition::CreateAlways, false});
    ASSERT_NE(again, kInvalidFile);
    closeFile(again);
    EXPECT_FALSE(hasTemporaryAttribute(path));

    // Opening an existing file leaves it alone.
    EXPECT_EQ(setTemporaryAttribute(path, true), kept);
    const FileHandle existing = openFile(path, {Access::Read, ShareRead});
    ASSERT_NE(existing, kInvalidFile);
    closeFile(existing);
    EXPECT_EQ(hasTemporaryAttribute(path), kept);

    // Clearing succeeds even where setting does not, since the attribute is then absent anyway.
    EXPECT_TRUE(setTemporaryAttribute(path, false));
    EXPECT_FALSE(hasTemporaryAttribute(path));
    EXPECT_TRUE(setTemporaryAttribute(path, false)); // clearing twice is fine
    EXPECT_FALSE(setTemporaryAttribute(dir.wide("missing.bin"), true));
    EXPECT_FALSE(setTemporaryAttribute(dir.wide("missing.bin"), false));
}

TEST_F(FileTest, NamesDeleteReplaceAndSameFile) {
    const std::u16string a = makeFile("a.bin", "A");
    const std::u16string b = makeFile("b.bin", "B");
    EXPECT_TRUE(fileExists(a));
    EXPECT_FALSE(sameFile(a, b));
    // The two paths differ as text but lead to the same file, so comparing the strings would not
    // be enough.
    EXPECT_TRUE(sameFile(a, fromNative(dir.path() + "/./a.bin")));
    EXPECT_FALSE(sameFile(a, dir.wide("missing.bin")));

    // The first path is moved over the second: its name disappears and the content that was in b
    // is gone.
    ASSERT_TRUE(replaceFile(a, b));
    EXPECT_FALSE(fileExists(a));
    EXPECT_EQ(readAll(b), "A");
    // The source no longer exists. The failed call must leave b in place, since the delete below
    // still expects it.
    EXPECT_FALSE(replaceFile(a, b));

    EXPECT_TRUE(deleteFile(b));
    EXPECT_FALSE(fileExists(b));
    EXPECT_FALSE(deleteFile(b));
}

TEST_F(FileTest, NonAsciiNames) {
    const std::u16string path = makeFile("\xE5\xBD\x95 \xC3\xBC \xF0\x9F\x98\x80.bin", "x");
    EXPECT_TRUE(fileExists(path));
    // The same name as UTF-16. The last character lies above U+FFFF, so it is the pair D83D DE00
    // here and the four bytes F0 9F 98 80 in the name above. Finding the file shows that both
    // spellings convert to one name.
    EXPECT_TRUE(fileExists(fromNative(dir.path()) + u"/\u5F55 \u00FC \U0001F600.bin"));
}

} // namespace
} // namespace norvi::os
