/*
 * Turns records into PCM through one mutex-guarded decoder, and accepts or rejects old-layout
 * records by how the decoder's packet and damage counts moved during the call.
 */
#include "Converter.h"

namespace norvi::audio {

std::unique_ptr<Converter> Converter::create() {
    std::unique_ptr<Converter> c(new Converter);
    if (!c->decoder_.ok()) {
        return nullptr;
    }
    return c;
}

speech::Pcm Converter::convert(Kind kind, std::span<const std::uint8_t> record) {
    std::lock_guard lock(mutex_);
    // A copy, so these counts stay put while decode() runs.
    const speech::DecodeStats before = decoder_.stats();
    speech::Pcm pcm = decoder_.decode(record);
    if (kind == Kind::OldRecord) {
        const speech::DecodeStats& after = decoder_.stats();
        if (after.packets == before.packets || after.damage() != before.damage()) {
            return {};
        }
    }
    return pcm;
}

} // namespace norvi::audio
