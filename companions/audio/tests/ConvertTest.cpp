// Speech of audio records to PCM (the player's level envelope and speech export).

#include "AudioFixtures.h"
#include "AudioLibrary.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace norvi::audio::test {
namespace {

struct Converted {
    std::unique_ptr<std::int16_t, void (*)(void*)> pcm{nullptr, nullptr};
    std::uint32_t length = 0xDEAD; // preset as the caller's value, to see it kept
    std::uint32_t value = 8000;
    std::uint32_t rate = 0;

    speech::Pcm samples() const {
        return pcm ? speech::Pcm(pcm.get(), pcm.get() + length / 2) : speech::Pcm{};
    }
};

class AudioConvertTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(lib.initConvert(&converter), kAudioOk); }
    void TearDown() override {
        if (converter != 0) {
            EXPECT_EQ(lib.releaseConvert(converter), kAudioOk);
        }
    }
    Converted convert(std::uintptr_t kind, const Record& r, std::uintptr_t with) const {
        Converted c;
        void* pcm = lib.toPcm(with, kind, r.empty() ? nullptr : r.data(), r.size(), &c.length,
                              &c.value, &c.rate);
        c.pcm = {static_cast<std::int16_t*>(pcm), lib.releaseMem};
        return c;
    }
    Converted convert(std::uintptr_t kind, const Record& r) const {
        return convert(kind, r, converter);
    }

    const AudioLibrary& lib = audioLibrary();
    std::uintptr_t converter = 0;
};

TEST_F(AudioConvertTest, AnAudioRecordGivesAllItsSamplesAsTheDecoderDecodesThem) {
    const Record record = speechRecord(0, 7); // 2100 ms, as the engine writes records
    const Converted c = convert(2, record);
    ASSERT_TRUE(c.pcm);
    EXPECT_EQ(c.length, 7u * 10 * 240 * 2);
    EXPECT_EQ(c.rate, 8000u);
    EXPECT_EQ(c.value, 2100u); // the duration
    EXPECT_EQ(c.samples(), decodeRecord(record));
}

TEST_F(AudioConvertTest, TheConverterKeepsItsDecoderStateFromRecordToRecord) {
    const std::vector<Record> records = {speechRecord(0, 2), speechRecord(20, 2)};
    const speech::Pcm expected = decodeRecords(records);
    speech::Pcm got = convert(2, records[0]).samples();
    const speech::Pcm second = convert(2, records[1]).samples();
    got.insert(got.end(), second.begin(), second.end());
    EXPECT_EQ(got, expected);
    // The state matters: the second record alone decodes differently.
    EXPECT_NE(decodeRecord(records[1]), second);
    // Converter 0 decodes each record on its own.
    EXPECT_EQ(convert(2, records[1], 0).samples(), decodeRecord(records[1]));
}

Record damagedInTheMiddle() {
    // Three packets; the second keeps its head but its first frame item is broken.
    Record r = speechRecord(0, 3);
    const std::size_t second = r[2] | r[3] << 8; // size of the first packet
    r[second + 10 + 20] = 7;                     // first item's head word
    return r;
}

struct KindCase {
    const char* name;
    std::uintptr_t kind;
    Record (*record)();
    std::size_t samples; // 0: nothing comes back and the length is kept
};

class AudioConvertKinds : public AudioConvertTest,
                          public ::testing::WithParamInterface<KindCase> {};

TEST_P(AudioConvertKinds, GiveSamplesOrNothing) {
    const KindCase& k = GetParam();
    const Converted c = convert(k.kind, k.record());
    if (k.samples == 0) {
        EXPECT_FALSE(c.pcm);
        EXPECT_EQ(c.length, 0xDEADu) << "a failed conversion leaves the caller's length";
    } else {
        ASSERT_TRUE(c.pcm);
        EXPECT_EQ(c.samples().size(), k.samples);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Records, AudioConvertKinds,
    ::testing::Values(KindCase{"ChainAsNewRecord", 2, [] { return speechRecord(0, 2); }, 4800},
                      KindCase{"ChainAsOldRecord", 1, [] { return speechRecord(0, 2); }, 4800},
                      KindCase{"OldRecordThatIsNoChain", 1, [] { return Record(500, 0x42); }, 0},
                      KindCase{"OldRecordWithDamage", 1, damagedInTheMiddle, 0},
                      // Damage in a chain is silence of its length: the time of what follows holds.
                      KindCase{"ChainWithDamage", 2, damagedInTheMiddle, 7200},
                      KindCase{"ChainWithATrailingTail", 2,
                               [] {
                                   Record r = speechRecord(0, 1);
                                   r.insert(r.end(), {0xCD, 0xAB, 1, 2, 3});
                                   return r;
                               },
                               2400},
                      KindCase{"NoChain", 2, [] { return Record(500, 0x42); }, 0},
                      KindCase{"UnknownKind", 3, [] { return speechRecord(0, 1); }, 0},
                      KindCase{"Empty", 2, [] { return Record{}; }, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioConvertTest, DamagedPacketBecomesSilenceInItsPlace) {
    const Record r = damagedInTheMiddle();
    const speech::Pcm pcm = convert(2, r).samples();
    ASSERT_EQ(pcm.size(), 7200u);
    EXPECT_TRUE(allSilent(std::span(pcm).subspan(2400, 2400)));
    EXPECT_FALSE(allSilent(std::span(pcm).subspan(4800)));
}

TEST_F(AudioConvertTest, HandlesAreLookedUpNotTrusted) {
    const Record r = speechRecord(0, 1);
    EXPECT_FALSE(convert(2, r, converter + 1000).pcm);
    std::uint32_t rate = 0;
    EXPECT_EQ(lib.toPcm(converter, 2, r.data(), r.size(), nullptr, nullptr, &rate), nullptr);

    ASSERT_EQ(lib.releaseConvert(converter), kAudioOk);
    EXPECT_EQ(lib.releaseConvert(converter), kAudioBadHandle);
    EXPECT_FALSE(convert(2, r).pcm) << "a released converter is gone";
    converter = 0;
    EXPECT_EQ(lib.initConvert(nullptr), kAudioBadArgument);
    lib.releaseMem(nullptr);
}

} // namespace
} // namespace norvi::audio::test
