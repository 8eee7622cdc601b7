// The codecs of the library: what the converter really encodes each of them with is in
// this folder's README.
#include "wmruntime/CodecTable.h"

namespace norvi::wm {

const std::vector<CodecEntry>& standardCodecs() {
    static const std::vector<CodecEntry> codecs = {
        {.type = MediaType::Audio,
         .name = u"Windows Media Audio 9.2",
         .subtype = kAudioTagWma9,
         .knowsVbr = true,
         // Speech first: the recording's speech is 8 kHz, so the first format is plenty.
         .cbr = {{u"32 kbps, 22 kHz, mono CBR", 32000, 22050, 1},
                 {u"24 kbps, 16 kHz, mono CBR", 24000, 16000, 1},
                 {u"48 kbps, 32 kHz, mono CBR", 48000, 32000, 1},
                 {u"64 kbps, 44 kHz, stereo CBR", 64000, 44100, 2},
                 {u"96 kbps, 44 kHz, stereo CBR", 96000, 44100, 2},
                 {u"128 kbps, 44 kHz, stereo CBR", 128000, 44100, 2},
                 {u"160 kbps, 48 kHz, stereo CBR", 160000, 48000, 2}},
         .vbr1 = {},
         .vbr2 = {}},
        {.type = MediaType::Video,
         .name = u"Windows Media Video 9",
         .subtype = kVideoWmv9,
         .knowsVbr = true,
         .cbr = {{u"Windows Media Video 9, constant bit rate", 100000, 0, 0}},
         .vbr1 = {},
         .vbr2 = {}},
        {.type = MediaType::Video,
         .name = u"Windows Media Video 9 Screen",
         .subtype = kVideoWmv9Screen,
         .knowsVbr = true,
         .cbr = {{u"Windows Media Video 9 Screen, constant bit rate", 100000, 0, 0}},
         .vbr1 = {},
         .vbr2 = {}},
    };
    return codecs;
}

} // namespace norvi::wm
