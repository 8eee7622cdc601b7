// Deleting a time range from the screen stream or the audio stream. Both are made of the
// logged primitives, so that one UndoGroup takes the whole deletion back.
#include "EditFile.h"

#include <algorithm>
#include <limits>

namespace norvi {

namespace {

// A screen stream shorter than this is no screen at all.
constexpr std::uint64_t kMinScreen = 100;
constexpr std::uint32_t kMaxDelay = std::numeric_limits<std::uint16_t>::max();

} // namespace

std::int32_t CEditFile::DeleteAudio(std::uint32_t start, std::uint32_t end, std::uint32_t g) {
    if (start >= end) {
        return 1;
    }
    // A range past the end keeps its length and ends at the end of the audio; one longer
    // than the audio starts at 0 rather than wrapping below it.
    const std::uint64_t length = StreamDuration(kAudioStream);
    std::uint64_t from = start;
    std::uint64_t to = end;
    if (to >= length) {
        from = to - from > length ? 0 : from - (to - length);
        to = length;
    }
    if (from >= to) {
        return 1;
    }

    // Cut at record boundaries: a record that straddles an end is split there, which pads
    // the cut with 10 ms of silence on either side.
    for (const std::uint64_t at : {from, to}) {
        const StreamLocus locus = Locate(kAudioStream, at);
        if (!locus.empty && !locus.atEnd && at > locus.start) {
            g = SplitAudio(locus.chunk, locus.record, static_cast<std::uint32_t>(at - locus.start),
                           g);
        }
    }
    const StreamLocus first = Locate(kAudioStream, from);
    const StreamLocus last = Locate(kAudioStream, to);
    const std::uint32_t cs = first.chunk;
    const std::uint32_t rs = first.record;
    const std::uint32_t ce = last.chunk;
    // At the end of the stream the last record is part of the range.
    const std::uint32_t re = last.atEnd ? last.record + 1 : last.record;

    const auto take = [&](std::uint32_t c, std::uint32_t r, std::uint32_t count) {
        if (count != 0 && !TakeRefs(kAudioStream, c, r, count, g).empty()) {
            g = 0;
        }
    };
    if (cs == ce) {
        if (re > rs) {
            take(cs, rs, re - rs);
        }
        MarkSplice(from, g);
        return 1;
    }
    take(ce, 0, re);
    if (rs > 0) {
        take(cs, rs, std::numeric_limits<std::uint32_t>::max());
    }
    const std::uint32_t between = rs > 0 ? cs + 1 : cs;
    if (ce > between) {
        TakeChunks(kAudioStream, between, ce - between, g);
        g = 0;
    }
    MarkSplice(from, g);
    return 1;
}

std::int32_t CEditFile::DeleteScreen(std::uint32_t start, std::uint32_t end, std::uint32_t g) {
    if (start >= end) {
        return 0;
    }
    const std::uint64_t length = StreamDuration(kScreenStream);
    // Nothing of the stream lies in the range: the record that ends the stream is not in
    // it and must not be taken.
    if (start >= length) {
        return 0;
    }
    const auto changed = [&](bool did) {
        if (did) {
            g = 0;
        }
    };
    const auto take = [&](std::uint32_t c, std::uint32_t r, std::uint32_t count) {
        changed(count != 0 && !TakeRefs(kScreenStream, c, r, count, g).empty());
    };
    const auto recordCount = [&](std::uint32_t c) -> std::uint32_t {
        Expand(kScreenStream, c);
        const rec::RecordList* list = screen_.chunks[c].records.get();
        return list ? static_cast<std::uint32_t>(list->size()) : 0;
    };
    const auto delayOf = [&](std::uint32_t c, std::uint32_t r) -> std::uint32_t {
        return (*screen_.chunks[c].records)[r].delay;
    };

    const StreamLocus a = Locate(kScreenStream, start);
    const std::uint32_t cA = a.chunk;
    const std::uint32_t rA = a.record;
    const std::uint64_t d = a.start;

    if (end < length) {
        const StreamLocus b = Locate(kScreenStream, end);
        const std::uint32_t cB = b.chunk;
        const std::uint32_t rB = b.record;
        const std::uint64_t v = b.start;
        if (cA == cB && rA == rB) {
            changed(SetDelay(kScreenStream, cA, rA,
                             static_cast<std::uint16_t>(delayOf(cA, rA) - (end - start)), g));
        } else {
            // The record at the end takes over what is left of its own span after end and
            // of the start record's span before start; the start record's update is then
            // applied without taking time.
            const std::uint64_t rest = (v + delayOf(cB, rB) - end) + (start - d);
            changed(SetDelay(kScreenStream, cB, rB,
                             static_cast<std::uint16_t>(std::min<std::uint64_t>(rest, kMaxDelay)),
                             g));
            if (rest > kMaxDelay) {
                // Two long still periods can leave more than one delay holds; the excess
                // becomes a still period right before that record.
                rec::RecordRef still;
                still.delay = static_cast<std::uint16_t>(rest - kMaxDelay);
                PutRefs(kScreenStream, cB, rB, {still}, /*after=*/false, g);
                g = 0;
            }
            changed(SetDelay(kScreenStream, cA, rA, 0, g));
            if (cA < cB) {
                const std::uint32_t h = KeyChunkAtOrBefore(cA);
                const std::uint32_t k = KeyChunkAtOrBefore(cB);
                const std::uint32_t countA = recordCount(cA);
                if (countA >= rA + 2) {
                    // A key chunk before the end rebuilds the image, so the rest of the
                    // start chunk can go; without one its updates are still needed.
                    if (h == k) {
                        g = ZeroDelays(kScreenStream, cA, rA, countA - rA, g);
                    } else {
                        take(cA, rA, countA - rA);
                    }
                }
                for (std::uint32_t c = std::max(k, cA + 1); c < cB; ++c) {
                    g = ZeroDelays(kScreenStream, c, 0, recordCount(c), g);
                }
                g = ZeroDelays(kScreenStream, cB, 0, rB, g);
                if (k > cA + 1) {
                    TakeChunks(kScreenStream, cA + 1, k - cA - 1, g);
                    g = 0;
                }
            } else {
                g = ZeroDelays(kScreenStream, cA, rA + 1, rB - rA - 1, g);
            }
        }
    } else {
        // The stream ends where the record that covered start began.
        take(cA, rA, std::numeric_limits<std::uint32_t>::max());
        const auto count = static_cast<std::uint32_t>(screen_.chunks.size());
        if (count > cA + 1) {
            TakeChunks(kScreenStream, cA + 1, count - cA - 1, g);
            g = 0;
        }
    }

    if (StreamDuration(kScreenStream) < kMinScreen) {
        for (std::uint32_t c = 0; c < screen_.chunks.size(); ++c) {
            take(c, 0, recordCount(c));
        }
    }
    return 1;
}

} // namespace norvi
