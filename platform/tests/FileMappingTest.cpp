/*
 * Checks FileMapping and MappedView against real files whose bytes the fixture also keeps in
 * memory. makeFile() writes the pattern and leaves the handle open, a mapping is created over that
 * handle, and views taken from the mapping are compared with content. The tests cover refused
 * sizes and ranges, offsets off a page boundary, the NORVI_NO_MMAP switch, and views that are
 * moved or used after the handle has been closed.
 */
#include "platform/FileMapping.h"

#include "ScopedEnv.h"
#include "TempDir.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace norvi::os {
namespace {

class FileMappingTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    // Runs after each test, so a test that closes the handle itself must reset it to kInvalidFile,
    // which closeFile() has to accept.
    void TearDown() override { closeFile(handle); }

    // Opens a file of `size` bytes of a position-dependent pattern.
    void makeFile(std::size_t size) {
        content.resize(size);
        for (std::size_t i = 0; i < size; ++i) {
            // i * 7 alone repeats after 256 bytes and would look the same on each page. The i /
            // 251 term breaks that: with 4096-byte pages, byte 0 is 0 and byte 4096 is 16, so a
            // view one page off is noticed.
            content[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        }
        handle =
            openFile(dir.wide("m.bin"), {Access::ReadWrite, ShareNone, Disposition::CreateAlways});
        ASSERT_NE(handle, kInvalidFile);
        std::size_t done = 0;
        ASSERT_TRUE(writeAt(handle, 0, content.data(), content.size(), &done));
    }

    test::TempDir dir;
    FileHandle handle = kInvalidFile;
    std::vector<std::uint8_t> content;
};

TEST_F(FileMappingTest, CreationFailures) {
    EXPECT_FALSE(FileMapping::create(kInvalidFile, 10));
    makeFile(0);
    EXPECT_FALSE(FileMapping::create(handle, 0)); // empty file
    EXPECT_FALSE(FileMapping::create(handle, 1));
    // makeFile() overwrites the handle, so the old one is closed first.
    closeFile(handle);
    makeFile(100);
    EXPECT_FALSE(FileMapping::create(handle, 0));   // empty request
    EXPECT_FALSE(FileMapping::create(handle, 101)); // larger than the file
    const FileMapping mapping = FileMapping::create(handle, 100);
    ASSERT_TRUE(mapping);
    EXPECT_EQ(mapping.size(), 100u);
    EXPECT_FALSE(FileMapping().view(0, 1));
}

TEST_F(FileMappingTest, ViewAtAnUnalignedOffset) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    makeFile(3 * page + 123);
    const FileMapping mapping = FileMapping::create(handle, content.size());
    ASSERT_TRUE(mapping);

    // mmap() takes only page-aligned offsets, so the view has to map from the page start and step
    // 17 bytes in. With 4096-byte pages the range runs from 4113 up to 8509 and touches two pages.
    const std::size_t offset = page + 17;
    const std::size_t length = page + 300; // crosses a page boundary
    const MappedView view = mapping.view(offset, length);
    ASSERT_TRUE(view);
    ASSERT_EQ(view.size(), length);
    EXPECT_TRUE(std::equal(view.data(), view.data() + length, content.begin() + offset));

    // The last byte of the mapping.
    const MappedView tail = mapping.view(content.size() - 1, 1);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail.data()[0], content.back());
}

TEST_F(FileMappingTest, ViewsStayInsideTheMapping) {
    makeFile(8192);
    const FileMapping mapping = FileMapping::create(handle, 100); // file is longer
    ASSERT_TRUE(mapping);
    EXPECT_TRUE(mapping.view(0, 100));
    EXPECT_TRUE(mapping.view(99, 1));
    // 50 + 51 is 101, one byte past the mapping, although the file itself has 8192.
    EXPECT_FALSE(mapping.view(50, 51));
    EXPECT_FALSE(mapping.view(100, 1));
    EXPECT_FALSE(mapping.view(10, 0));
    // The sum wraps round to 1, which a plain comparison with the size of 100 would let through.
    EXPECT_FALSE(mapping.view(~std::uint64_t(0), 2)); // offset + length wraps
}

TEST_F(FileMappingTest, NoMmapRefusesViews) {
    makeFile(4096);
    const FileMapping mapping = FileMapping::create(handle, content.size());
    ASSERT_TRUE(mapping);
    {
        // The mapping was made before the variable was set, so the switch has to be looked up when
        // the view is taken.
        test::ScopedEnv noMmap("NORVI_NO_MMAP", "1");
        EXPECT_FALSE(mappingAllowed());
        EXPECT_FALSE(mapping.view(0, 10));
    }
    {
        test::ScopedEnv otherValue("NORVI_NO_MMAP", "0");
        EXPECT_TRUE(mappingAllowed());
    }
    test::ScopedEnv unset("NORVI_NO_MMAP", nullptr);
    EXPECT_TRUE(mappingAllowed());
    EXPECT_TRUE(mapping.view(0, 10));
}

TEST_F(FileMappingTest, ViewsMoveAndOutliveTheHandle) {
    makeFile(5000);
    const FileMapping mapping = FileMapping::create(handle, content.size());
    MappedView first = mapping.view(4000, 1000);
    ASSERT_TRUE(first);
    const std::uint8_t* data = first.data();

    MappedView second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.data(), data);

    MappedView third = mapping.view(0, 10);
    // The target already holds a view of its own, which the assignment must replace with the moved
    // one.
    third = std::move(second);
    EXPECT_FALSE(second);
    ASSERT_TRUE(third);
    EXPECT_EQ(third.data(), data);

    closeFile(handle); // a mapped view keeps its pages
    handle = kInvalidFile;
    // The view starts at 4000, so its index 999 is byte 4999, the last of the file.
    EXPECT_EQ(third.data()[999], content[4999]);

    third.reset();
    EXPECT_FALSE(third);
    EXPECT_EQ(third.data(), nullptr);
    EXPECT_EQ(third.size(), 0u);
}

} // namespace
} // namespace norvi::os
