// Writes the seed corpus of the fuzz targets, made with the test fixtures and the screen
// encoder: make_fuzz_corpus DIR  ->  DIR/old_play_file, DIR/play_file, DIR/segment_block,
// DIR/screen_decoder, DIR/copy_info, DIR/audio_loading, DIR/export_profile,
// DIR/stream_reader
#include "CopyInfo.h"
#include "XmlDoc.h"
#include "export/WMVProfile.h"
#include "platform/Path.h"
#include "screencodec/ScreenCodec.h"
#include "testsupport/Bytes.h"
#include "testsupport/FileBytes.h"
#include "testsupport/MuLawWave.h"
#include "testsupport/RecordingBuilder.h"
#include "testsupport/RecordingGenerator.h"
#include "testsupport/Signal.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace norvi::test;

// Builds small seed inputs and writes them as numbered files, one directory for each fuzz target.
// Recording plans are shaped by variants, cut by trim and turned into bytes by buildRecording;
// screen frames go through a ScreenEncoder into the entry list its target reads. The other seeds
// are assembled in main, except the profile documents, which CWMVProfile writes itself. Pictures
// and noise come from fixed seeds, so they repeat from run to run. An exception anywhere ends the
// run with status 1, leaving the files written so far.
RecordingOptions small(std::uint32_t seed) {
    RecordingOptions o;
    o.durationMs = 1500;
    o.screenIntervalMs = 250;
    o.chunkSpanMs = 500;
    o.keyEvery = 2;
    o.largeRecordBytes = 0;
    o.width = 64;
    o.height = 48;
    o.seed = seed;
    return o;
}

// Shrinks screen payloads so that seeds stay small and mutations reach the structure.
void trim(RecordingPlan& plan) {
    for (Chunk& c : plan.chunks) {
        for (Record& r : c.records) {
            // Only screen payloads are cut; other records and shorter payloads stay whole. The
            // targets that read these files touch payload bytes without decoding them, so an
            // incomplete picture does no harm.
            if (r.type == kScreenRecord && r.payload.size() > 24) {
                r.payload.resize(24);
            }
        }
    }
}

// Returns seven plans. The order of the first three matters, as later ones are copied from out[0],
// the plain plan, and out[1], the one with segments and markers.
std::vector<RecordingPlan> variants(Layout layout) {
    std::vector<RecordingPlan> out;
    RecordingOptions plain = small(1);
    RecordingOptions named = small(2);
    named.segments = {{100, 900, "Intro"}, {1000, 1400, "Main part"}};
    named.markers = {{500, "note"}};
    RecordingOptions late = small(3);
    // Audio begins after the first 500 ms chunk span, so the recording opens with screen records
    // alone.
    late.audioStartMs = 700;
    for (const RecordingOptions& o : {plain, named, late}) {
        out.push_back(layout == Layout::Distribution ? describeDistributionRecording(o)
                                                     : describeWorkingRecording(o));
        trim(out.back());
    }
    // Damaged and unusual shapes.
    RecordingPlan truncated = out[0];
    // The plan is a copy, so out[0] stays undamaged for the next variant.
    truncated.damage.truncateTo = 1200;
    out.push_back(truncated);
    RecordingPlan extraChunks = out[0];
    // 1500 ms in spans of 500 ms make about three chunks, so a count of 50 promises far more than
    // the file holds.
    extraChunks.damage.chunkCount = 50;
    out.push_back(extraChunks);
    RecordingPlan areas = out[1];
    areas.area1Length = 7;
    areas.area2Length = 3;
    out.push_back(areas);
    // Written out by hand as a single chunk; its payloads are tiny, so it skips trim.
    RecordingPlan extended;
    extended.layout = layout;
    extended.chunks.push_back(keyChunk(
        {Record::screen(40, {1, 2, 3}), Record::extended(70000, 16), Record::screen(10, {4})}));
    // The working layout gets an ordinary record in place of the extended one, the middle of the
    // three. Its value of 60000 still fits in 16 bits, whose limit is 65535, while 70000 does not.
    if (layout == Layout::Working) {
        extended.chunks.back().records[1] = Record::screen(60000);
    }
    out.push_back(extended);
    return out;
}

void writeAll(const std::filesystem::path& dir, const std::vector<RecordingPlan>& plans) {
    std::filesystem::create_directories(dir);
    int n = 0;
    for (const RecordingPlan& plan : plans) {
        const BuiltRecording built = buildRecording(plan);
        // Numbering starts at 0 on each call, so every set of plans needs a directory of its own.
        writeFileBytes((dir / ("seed" + std::to_string(n++) + ".nrf")).string(), built.bytes);
    }
}

// Screen seeds: entries of a control byte (bit 0: clear first), a 24-bit length and a payload.
struct ScreenSeed {
    std::vector<std::uint8_t> bytes;
    // One encoded frame may span several payloads, so clear is dropped after the first entry;
    // clearing again between them would discard the part of the frame already applied.
    void add(const std::vector<std::vector<std::uint8_t>>& payloads, bool clear = false) {
        for (const auto& p : payloads) {
            bytes.push_back(clear ? 1 : 0);
            clear = false;
            // Writes the length low byte first: 300 bytes, 0x12C, become 2C 01 00. Sizes of 2^24
            // or more would not fit.
            for (int shift = 0; shift < 24; shift += 8) {
                bytes.push_back(static_cast<std::uint8_t>(p.size() >> shift));
            }
            bytes.insert(bytes.end(), p.begin(), p.end());
        }
    }
};

// Draws a light window with dark dots on a flat background. Strict comparisons keep the window off
// the quarter lines: at 32 by 24 it covers columns 9 to 23 and rows 7 to 17. Unsigned arithmetic
// wraps, so equal arguments give equal pictures.
norvi::screen::Image screenFrame(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    norvi::screen::Image image(w, h);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = image.row(y) + std::size_t{x} * 3;
            // Flat background with a window and a few text-like dots.
            const bool window = x > w / 4 && x < w * 3 / 4 && y > h / 4 && y < h * 3 / 4;
            // Advances for every pixel, inside the window or not, so the dot pattern depends on
            // the image width as well as the seed.
            state = state * 1103515245u + 12345u;
            // The top four bits are all zero for about one value in sixteen.
            const bool dot = window && (state >> 28) == 0;
            p[0] = dot ? 20 : window ? 240 : 128;
            p[1] = dot ? 20 : window ? 240 : 128;
            p[2] = dot ? 20 : window ? 240 : 0;
        }
    }
    return image;
}

void paint(norvi::screen::Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t w,
           std::uint32_t h, std::uint8_t value) {
    // Stops at the right and bottom edges, so a box may reach beyond the image.
    for (std::uint32_t row = y; row < y + h && row < image.height; ++row) {
        for (std::uint32_t col = x; col < x + w && col < image.width; ++col) {
            std::uint8_t* p = image.row(row) + std::size_t{col} * 3;
            p[0] = value;
            // The products wrap at 256, which gives the channels different values: 90 yields 90,
            // 14 and 118. A value of 0 stays 0 in all three.
            p[1] = static_cast<std::uint8_t>(value * 3);
            p[2] = static_cast<std::uint8_t>(value * 7);
        }
    }
}

void noise(norvi::screen::Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t w,
           std::uint32_t h, std::uint32_t seed) {
    std::uint32_t state = seed * 2654435761u + 7;
    // Has no clipping, unlike paint, so callers must keep the rectangle inside the image.
    for (std::uint32_t row = y; row < y + h; ++row) {
        // Counts bytes and not pixels, so each channel gets its own random value: x 10 and w 70
        // run from byte 30 to 239.
        for (std::uint32_t col = x * 3; col < (x + w) * 3; ++col) {
            state = state * 1103515245u + 12345u;
            image.row(row)[col] = static_cast<std::uint8_t>(state >> 24);
        }
    }
}

// Each encoder compares a frame with the one it encoded before, so payloads have to be added in
// the order they were made. A decoder given them in another order would apply updates to the wrong
// picture.
std::vector<std::vector<std::uint8_t>> screenSeeds() {
    using norvi::screen::ScreenEncoder;
    std::vector<std::vector<std::uint8_t>> seeds;
    {
        // A key and a few updates: a typed character, a moved box, a second one elsewhere.
        ScreenEncoder encoder(32, 24);
        norvi::screen::Image frame = screenFrame(32, 24, 1);
        ScreenSeed seed;
        seed.add(encoder.encode(frame, true), true);
        paint(frame, 10, 10, 3, 5, 20);
        seed.add(encoder.encode(frame, false));
        paint(frame, 2, 2, 6, 4, 90);
        paint(frame, 20, 18, 6, 4, 91);
        seed.add(encoder.encode(frame, false));
        seeds.push_back(seed.bytes);
    }
    {
        // Noise that does not compress: a key split over several payloads, then a full
        // change split too.
        ScreenEncoder encoder(48, 40);
        // Set before the first encode so that it governs both frames, each 48 * 40 * 3 = 5760
        // bytes of noise.
        encoder.setPayloadLimit(0);
        norvi::screen::Image frame = screenFrame(48, 40, 2);
        ScreenSeed seed;
        noise(frame, 0, 0, 48, 40, 1);
        seed.add(encoder.encode(frame, true), true);
        // A different seed redraws the whole area, leaving little for an update to reuse.
        noise(frame, 0, 0, 48, 40, 2);
        seed.add(encoder.encode(frame, false));
        seeds.push_back(seed.bytes);
    }
    {
        // A detailed box dragged over a flat screen: an update with a move.
        ScreenEncoder encoder(128, 64);
        norvi::screen::Image frame(128, 64);
        noise(frame, 10, 8, 70, 40, 3);
        ScreenSeed seed;
        seed.add(encoder.encode(frame, true), true);
        // The old and new places overlap, so the box is copied from an untouched picture after its
        // old place has been wiped.
        const norvi::screen::Image before = frame;
        paint(frame, 10, 8, 70, 40, 0);
        for (std::uint32_t y = 0; y < 40; ++y) {
            // Moves the box 6 pixels right and 4 down, from (10, 8) to (16, 12). It ends before
            // column 86 and row 52, well inside the 128 by 64 frame.
            std::copy_n(before.row(8 + y) + 10 * 3, 70 * 3, frame.row(12 + y) + 16 * 3);
        }
        seed.add(encoder.encode(frame, false));
        seeds.push_back(seed.bytes);
    }
    {
        // A size change at a new key, an update, a clear and a lone update.
        ScreenEncoder small(8, 6);
        ScreenEncoder wide(40, 3);
        norvi::screen::Image frame = screenFrame(40, 3, 4);
        ScreenSeed seed;
        seed.add(small.encode(screenFrame(8, 6, 5), true), true);
        seed.add(wide.encode(frame, true), true);
        // Changes only the last pixel of the 40 by 3 frame, to reach the corner of the picture.
        paint(frame, 39, 2, 1, 1, 7);
        const auto update = wide.encode(frame, false);
        seed.add(update);
        // The same update again, now after a clear, so the decoder receives it with no picture to
        // apply it to.
        seed.add(update, true);
        seeds.push_back(seed.bytes);
    }
    {
        // One key alone.
        ScreenEncoder encoder(16, 16);
        ScreenSeed seed;
        // Needs no clear flag, as the target starts each input with a fresh decoder.
        seed.add(encoder.encode(screenFrame(16, 16, 6), true));
        seeds.push_back(seed.bytes);
    }
    return seeds;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_corpus DIR\n");
        return 2;
    }
    try {
        const std::filesystem::path root(argv[1]);
        writeAll(root / "old_play_file", variants(Layout::Distribution));
        // Shares the distribution layout with old_play_file, since both targets read that form.
        writeAll(root / "stream_reader", variants(Layout::Distribution));
        writeAll(root / "play_file", variants(Layout::Working));

        const std::filesystem::path blocks = root / "segment_block";
        std::filesystem::create_directories(blocks);
        // The sets cover no segments, one, an empty name between two others, and a name of 255
        // characters, the largest length one byte can hold. Paired with two marker sets they give
        // eight seeds.
        const std::vector<std::vector<Segment>> segmentSets = {
            {},
            {{1000, 5000, "Intro"}},
            {{0, 10, "a"}, {20, 30, ""}, {40, 50, "c"}},
            {{100, 200, std::string(255, 'x')}}};
        const std::vector<std::vector<Marker>> markerSets = {{}, {{3000, "note"}, {4000, "x"}}};
        int n = 0;
        for (const auto& segments : segmentSets) {
            for (const auto& markers : markerSets) {
                std::vector<std::uint8_t> bytes;
                // These six bytes are what the target takes off the front before parsing: the
                // segment count plus one in four bytes, then the marker count in two. Three
                // segments and two markers give 04 00 00 00 02 00.
                appendLe32(bytes, static_cast<std::uint32_t>(segments.size() + 1));
                appendLe16(bytes, static_cast<std::uint16_t>(markers.size()));
                const std::vector<std::uint8_t> block = buildSegmentBlock(segments, markers, 64);
                bytes.insert(bytes.end(), block.begin(), block.end());
                writeFileBytes((blocks / ("seed" + std::to_string(n++))).string(), bytes);
            }
        }

        const std::filesystem::path screens = root / "screen_decoder";
        std::filesystem::create_directories(screens);
        n = 0;
        for (const auto& seed : screenSeeds()) {
            writeFileBytes((screens / ("seed" + std::to_string(n++))).string(), seed);
        }

        // Copy-info documents as the UTF-16 text one editor sends another.
        const std::filesystem::path copies = root / "copy_info";
        std::filesystem::create_directories(copies);
        n = 0;
        // The second path mixes accented and East Asian letters with &, < and >, which XML must
        // escape; the last entry keeps every field at its default.
        for (const norvi::editor::CopyInfo& info :
             {norvi::editor::CopyInfo{u"/tmp/~U1a2b.tmp", 4242, 7, 1, 1},
              norvi::editor::CopyInfo{u"/tmp/Pr\u00e4sentation \u6771\u4eac & <x>.tmp", 1, 2, 0, 1},
              norvi::editor::CopyInfo{}}) {
            norvi::editor::CXmlDoc doc;
            norvi::editor::BuildCopyInfo(doc, info);
            std::vector<std::uint8_t> bytes;
            for (const char16_t c : doc.Text()) {
                appendLe16(bytes, c);
            }
            writeFileBytes((copies / ("seed" + std::to_string(n++))).string(), bytes);
        }

        // Audio files a user hands over: waves of every layout the reader takes, a few it
        // refuses, and an .au file.
        const std::filesystem::path audio = root / "audio_loading";
        std::filesystem::create_directories(audio);
        n = 0;
        const auto speech = signalSamples(Signal::speech(1, 8000), 0, 800);
        std::vector<std::uint8_t> stereo;
        for (const std::int16_t s : speech) {
            appendLe16(stereo, static_cast<std::uint16_t>(s));
            // The right channel is the left one inverted. The negation is done in int, so -32768
            // becomes 32768 without overflow and is stored as 0x8000.
            appendLe16(stereo, static_cast<std::uint16_t>(-s));
        }
        // Besides ordinary mono, mu-law and stereo files, the set holds sample rates of 1 and
        // 687000000, for the limits on the input rate, and a 32-bit floating-point wave.
        std::vector<std::vector<std::uint8_t>> audioSeeds = {
            pcm16WaveBytes(speech),
            muLawWaveBytes(speech),
            waveFileBytes({1, 2, 44100, 16, 16}, stereo),
            waveFileBytes({1, 1, 1, 16, 16}, std::vector<std::uint8_t>(64, 0x40)),
            waveFileBytes({1, 1, 687000000, 16, 16}, std::vector<std::uint8_t>(64, 0x40)),
            waveFileBytes({3, 1, 8000, 32, 18}, std::vector<std::uint8_t>(64, 0)),
        };
        // An .au header is the magic followed by big-endian words: data offset 24, data size 1600,
        // encoding 3 for 16-bit linear, rate 16000 and one channel. The 1600 bytes are the 800
        // samples added below, so both numbers have to change together.
        std::vector<std::uint8_t> au = {'.', 's', 'n', 'd'};
        for (const std::uint32_t v : {24u, 1600u, 3u, 16000u, 1u}) {
            for (int shift = 24; shift >= 0; shift -= 8) {
                au.push_back(static_cast<std::uint8_t>(v >> shift));
            }
        }
        for (std::size_t i = 0; i < 800; ++i) {
            // High byte first, the reverse of a wave file. The cast to unsigned before the shift
            // gives a negative sample its plain upper byte.
            au.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(speech[i]) >> 8));
            au.push_back(static_cast<std::uint8_t>(speech[i]));
        }
        audioSeeds.push_back(au);
        for (const auto& bytes : audioSeeds) {
            writeFileBytes((audio / ("seed" + std::to_string(n++))).string(), bytes);
        }

        // Profile documents as the export writes them beside its output.
        const std::filesystem::path profiles = root / "export_profile";
        std::filesystem::create_directories(profiles);
        n = 0;
        for (const char16_t* video : {u"Windows Media Video 9 Screen", u"Windows Media Video 9"}) {
            const std::string path = (profiles / ("seed" + std::to_string(n++))).string();
            norvi::exporter::CExportSettings settings;
            settings.SetString(norvi::exporter::kKeyProfilePath,
                               norvi::os::fromNative(path).c_str());
            settings.SetString(norvi::exporter::kKeyVideoCodec, video);
            settings.SetString(norvi::exporter::kKeyAudioCodec, u"default");
            settings.SetString(norvi::exporter::kKeyAudioFormat, u"default");
            settings.SetInt(norvi::exporter::kKeyBitRate, 1000);
            settings.SetInt(norvi::exporter::kKeyKeyInterval, 4);
            settings.SetInt(norvi::exporter::kKeyWidth, 64);
            settings.SetInt(norvi::exporter::kKeyHeight, 48);
            norvi::exporter::CWMVProfile profile(norvi::os::fromNative(NORVI_RUNTIME));
            profile.SetSettings(&settings, 64, 48);
            // Builds both streams from the settings by itself, so BuildInitial is not needed
            // before it.
            profile.ApplySettings();
            profile.SaveToFile();
            // The call above hands back no result, so the presence of the file is what shows
            // success; the exception turns its absence into exit status 1.
            if (!std::filesystem::exists(path)) {
                throw std::runtime_error("no profile document from " NORVI_RUNTIME);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_fuzz_corpus: %s\n", e.what());
        return 1;
    }
    return 0;
}
