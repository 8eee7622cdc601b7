#include "AudioPackets.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace norvi::nqt {
namespace {

// A packet head with its size and duration; the rest is filler that the walk never reads.
void appendPacket(std::vector<std::uint8_t>& out, std::uint16_t size, std::uint16_t ms,
                  std::uint16_t marker = 0xABCD) {
    const std::size_t at = out.size();
    out.resize(at + std::max<std::size_t>(size, 10), 0x5A);
    auto put = [&](std::size_t o, std::uint16_t v) {
        out[at + o] = static_cast<std::uint8_t>(v);
        out[at + o + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    put(0, marker);
    put(2, size);
    put(4, static_cast<std::uint16_t>(ms / 30));
    put(6, ms);
    put(8, 0);
}

// Three packets of 390 bytes and 300 ms each.
std::vector<std::uint8_t> threePackets() {
    std::vector<std::uint8_t> d;
    for (int i = 0; i < 3; ++i) {
        appendPacket(d, 390, 300);
    }
    return d;
}

struct CutCase {
    const char* name;
    std::uint32_t target;
    std::uint32_t offset;
    std::uint32_t skipped;
};

class CutPacketsTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutPacketsTest, SkipsWholePacketsTowardsTheTarget) {
    const auto data = threePackets();
    const CutCase& c = GetParam();
    const PacketCut cut =
        cutPackets(data.data(), static_cast<std::uint32_t>(data.size()), c.target);
    EXPECT_EQ(cut.offset, c.offset);
    EXPECT_EQ(cut.skippedMs, c.skipped);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, CutPacketsTest,
    ::testing::Values(
        // The first packet overshoots 0 by its whole duration: it is taken back.
        CutCase{"zero", 0, 0, 0},
        // Overshoot of at most half a packet keeps the packet skipped.
        CutCase{"halfKept", 150, 390, 300}, CutCase{"lessThanHalf", 151, 390, 300},
        CutCase{"moreThanHalf", 149, 0, 0}, CutCase{"exact", 300, 390, 300},
        CutCase{"second", 450, 780, 600}, CutCase{"secondBack", 420, 390, 300},
        // Past the chain: the walk stops when fewer than 11 bytes remain.
        CutCase{"beyond", 5000, 1170, 900}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CutPackets, StopsAtABadMarkerOrAnEmptyPacket) {
    std::vector<std::uint8_t> bad;
    appendPacket(bad, 390, 300);
    appendPacket(bad, 390, 300, 0x1234);
    appendPacket(bad, 390, 300);
    PacketCut cut = cutPackets(bad.data(), static_cast<std::uint32_t>(bad.size()), 900);
    EXPECT_EQ(cut.offset, 390u);
    EXPECT_EQ(cut.skippedMs, 300u);

    // A packet of size 0 would keep the walk in place for ever.
    std::vector<std::uint8_t> empty;
    appendPacket(empty, 390, 300);
    appendPacket(empty, 0, 300);
    appendPacket(empty, 390, 300);
    cut = cutPackets(empty.data(), static_cast<std::uint32_t>(empty.size()), 900);
    EXPECT_EQ(cut.offset, 390u);
    EXPECT_EQ(cut.skippedMs, 300u);
}

TEST(CutPackets, APacketLongerThanTheDataLeavesTheOffsetBeyondIt) {
    std::vector<std::uint8_t> d;
    appendPacket(d, 390, 300);
    appendPacket(d, 390, 300);
    d.resize(500); // the second packet claims 280 bytes more than there are
    const PacketCut cut = cutPackets(d.data(), 500, 600);
    EXPECT_GT(cut.offset, 500u); // the caller does not queue such a record
    EXPECT_EQ(cut.skippedMs, 600u);
}

TEST(CutPackets, NothingToWalk) {
    const auto data = threePackets();
    EXPECT_EQ(cutPackets(nullptr, 1170, 300).offset, 0u);
    EXPECT_EQ(cutPackets(data.data(), 10, 300).offset, 0u);
    EXPECT_EQ(cutPackets(data.data(), 10, 300).skippedMs, 0u);
}

TEST(ChainDuration, SumsPacketsUpToTheEndOrABadPacket) {
    const auto three = threePackets();
    struct Case {
        std::vector<std::uint8_t> data;
        std::uint32_t length;
        std::uint32_t ms;
    };
    std::vector<std::uint8_t> bad;
    appendPacket(bad, 390, 300);
    appendPacket(bad, 390, 300, 0xBEEF);
    std::vector<std::uint8_t> empty;
    appendPacket(empty, 390, 300);
    appendPacket(empty, 0, 240);
    appendPacket(empty, 390, 300);
    std::vector<std::uint8_t> mixed;
    appendPacket(mixed, 120, 90);
    appendPacket(mixed, 390, 300);
    const std::vector<Case> cases = {
        {three, 1170, 900},
        {three, 1000, 900}, // the last packet is cut short but its head is there
        {three, 785, 600},  // only 5 bytes of the third head: not a packet
        {three, 10, 0},
        {bad, 780, 300},
        {empty, 790, 540}, // the empty packet counts once, then the walk ends
        {mixed, 510, 390},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chainDuration(c.data.data(), c.length), c.ms) << "length " << c.length;
    }
    EXPECT_EQ(chainDuration(nullptr, 1170), 0u);
}

} // namespace
} // namespace norvi::nqt
