// norvi edit: the operations of the editor, in order, through the engine library.
#include "EditCommand.h"

#include "EngineLibrary.h"
#include "ProgressBar.h"
#include "ScratchFiles.h"
#include "Survey.h"
#include "TimeArgument.h"
#include "platform/ByteOrder.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/TempFiles.h"
#include "speechcodec/LoadAudio.h"
#include "speechcodec/Wave.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>

namespace norvi::tool {

namespace {

enum class Op {
    Delete,
    RemoveScreen,
    RemoveAudio,
    Insert,
    InsertScreen,
    InsertAudio,
    Copy,
    Cut,
    Paste,
    Dub,
    Segment,
    Marker,
    Undo
};

struct OptionName {
    const char* name;
    Op op;
    const char* form; // what the value looks like, for usage errors
};

constexpr OptionName kOptions[] = {
    {"--delete", Op::Delete, "A-B"},
    {"--remove-screen", Op::RemoveScreen, "A-B[:here|:end]"},
    {"--remove-audio", Op::RemoveAudio, "A-B[:here|:end]"},
    {"--insert", Op::Insert, "POS:FILE"},
    {"--insert-screen", Op::InsertScreen, "POS:FILE"},
    {"--insert-audio", Op::InsertAudio, "POS:FILE"},
    {"--copy", Op::Copy, "A-B[:audio|:screen]"},
    {"--cut", Op::Cut, "A-B[:audio|:screen]"},
    {"--paste", Op::Paste, "POS[:keep]"},
    {"--dub", Op::Dub, "A-B:AUDIO"},
    {"--segment", Op::Segment, "A-B:NAME"},
    {"--marker", Op::Marker, "T:TEXT"},
    {"--undo", Op::Undo, nullptr},
};

// Names and marker texts are stored with a one-byte length.
constexpr std::size_t kMaxNameBytes = 255;
// Speech is dubbed in whole packets of ten 30 ms frames.
constexpr std::uint32_t kPacketMs = 300;
constexpr std::uint32_t kBytesPerMs = 8; // 8 kHz, one byte per µ-law sample

struct Operation {
    Op op = Op::Undo;
    std::string label;       // the option and its value as given
    std::uint32_t a = 0;     // range start, position or marker time
    std::uint32_t b = 0;     // range end
    bool atCut = true;       // remove: the still period or silence goes where the cut was
    bool keepLength = false; // paste
    bool audio = true;       // copy, cut
    bool screen = true;      // copy, cut
    std::string text;        // file, segment name or marker text
};

// Empty string, or what is wrong with the value.
std::string parseValue(const OptionName& option, std::string_view value, Operation* o) {
    if (option.form == nullptr) {
        return {};
    }
    const std::string wanted = std::string(option.name) + " needs " + option.form +
                               " (times in milliseconds or h:mm:ss.t, A before B)";
    std::string_view rest;
    switch (option.op) {
    case Op::Delete:
        return parseRange(value, &o->a, &o->b, &rest) && rest.empty() ? "" : wanted;
    case Op::RemoveScreen:
    case Op::RemoveAudio:
        if (!parseRange(value, &o->a, &o->b, &rest) ||
            (!rest.empty() && rest != "here" && rest != "end")) {
            return wanted;
        }
        o->atCut = rest != "end";
        return {};
    case Op::Copy:
    case Op::Cut:
        if (!parseRange(value, &o->a, &o->b, &rest) ||
            (!rest.empty() && rest != "audio" && rest != "screen")) {
            return wanted;
        }
        o->audio = rest != "screen";
        o->screen = rest != "audio";
        return {};
    case Op::Insert:
    case Op::InsertScreen:
    case Op::InsertAudio:
        if (!splitTime(value, &o->a, &rest)) {
            return wanted;
        }
        o->text = rest;
        return {};
    case Op::Paste:
        if (parseTime(value, &o->a)) {
            return {};
        }
        if (!splitTime(value, &o->a, &rest) || rest != "keep") {
            return wanted;
        }
        o->keepLength = true;
        return {};
    case Op::Dub:
    case Op::Segment:
        if (!parseRange(value, &o->a, &o->b, &rest) || rest.empty()) {
            return wanted;
        }
        o->text = rest;
        break;
    case Op::Marker:
        if (!splitTime(value, &o->a, &rest)) {
            return wanted;
        }
        o->text = rest;
        break;
    case Op::Undo:
        break;
    }
    if (option.op != Op::Dub && o->text.size() > kMaxNameBytes) {
        return std::string(option.name) + ": the text has " + std::to_string(o->text.size()) +
               " bytes; at most " + std::to_string(kMaxNameBytes) + " fit";
    }
    return {};
}

struct EditArguments {
    std::string in;
    std::string out;
    std::vector<Operation> operations;
};

std::string parseArguments(const std::vector<std::string>& args, EditArguments* parsed) {
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            files.push_back(arg);
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const auto option = std::find_if(std::begin(kOptions), std::end(kOptions),
                                         [&name](const OptionName& o) { return name == o.name; });
        if (option == std::end(kOptions)) {
            return "unknown option " + name;
        }
        Operation o;
        o.op = option->op;
        std::string value;
        if (option->form == nullptr) {
            if (equals != std::string::npos) {
                return name + " takes no value";
            }
            o.label = name;
        } else {
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                return name + " needs " + option->form;
            }
            o.label = name + " " + value;
        }
        if (std::string problem = parseValue(*option, value, &o); !problem.empty()) {
            return problem;
        }
        parsed->operations.push_back(std::move(o));
    }
    if (files.size() != 2) {
        return "expects IN and OUT";
    }
    parsed->in = files[0];
    parsed->out = files[1];
    return {};
}

std::uint8_t muLaw(std::int16_t sample) {
    constexpr int kBias = 0x84;
    constexpr int kClip = 32635;
    int v = sample;
    const int sign = v < 0 ? 0x80 : 0;
    v = std::min(sign != 0 ? -v : v, kClip) + kBias;
    int exponent = 7;
    for (int mask = 0x4000; (v & mask) == 0 && exponent > 0; mask >>= 1) {
        --exponent;
    }
    const int mantissa = (v >> (exponent + 3)) & 0x0F;
    return static_cast<std::uint8_t>(~(sign | (exponent << 4) | mantissa));
}

using byteorder::getU16;
using byteorder::getU32;

// A µ-law wave of the form dubbing reads directly: the format chunk first and the sample
// data right after it, with sizes that agree, so that the data length the engine derives
// from the sizes is the real one.
struct MuLawWave {
    std::uint64_t dataOffset = 0;
    std::uint32_t dataBytes = 0;
};

bool readMuLawWave(const std::u16string& path, MuLawWave* wave) {
    const os::FileHandle file = os::openFile(path, {});
    if (file == os::kInvalidFile) {
        return false;
    }
    std::uint8_t head[20];
    std::size_t done = 0;
    bool ok = os::readAt(file, 0, head, sizeof head, &done) && done == sizeof head &&
              std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0 &&
              std::memcmp(head + 12, "fmt ", 4) == 0;
    const std::uint32_t riffSize = ok ? getU32(head + 4) : 0;
    const std::uint32_t formatSize = ok ? getU32(head + 16) : 0;
    ok = ok && riffSize > 12 && formatSize >= 16 && formatSize <= 64 && formatSize % 2 == 0;
    std::uint8_t format[64 + 8];
    ok = ok && os::readAt(file, 20, format, formatSize + 8, &done) && done == formatSize + 8;
    const std::int64_t size = os::fileSize(file);
    os::closeFile(file);
    if (!ok || getU16(format) != 7 || getU16(format + 2) != 1 || getU32(format + 4) != 8000 ||
        getU16(format + 14) != 8) {
        return false;
    }
    const std::uint8_t* data = format + formatSize;
    wave->dataOffset = 28 + formatSize;
    wave->dataBytes = getU32(data + 4);
    return std::memcmp(data, "data", 4) == 0 && wave->dataBytes > 0 &&
           riffSize - formatSize - 20 == wave->dataBytes &&
           wave->dataOffset + wave->dataBytes <= static_cast<std::uint64_t>(size);
}

std::string fileNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Dubbing writes its dubbed-audio file beside the wave, named after it with ".nra": a
// wave goes there directly only when that cannot replace a file of the user's and the
// folder takes new files.
bool dubsInPlace(const std::string& file) {
    const std::string name = fileNameOf(file);
    if (name.size() < 5 || (name.compare(name.size() - 4, 4, ".wav") != 0 &&
                            name.compare(name.size() - 4, 4, ".WAV") != 0)) {
        return false;
    }
    const std::string dubbed = file.substr(0, file.size() - 3) + "nra";
    const std::string folder = os::toNative(os::folderOf(os::fromNative(file)));
    return !os::fileExists(os::fromNative(dubbed)) && ::access(folder.c_str(), W_OK) == 0;
}

// Writes samples as an 8 kHz µ-law mono wave at a new "~U" name in the temporary folder.
// Empty string or why not.
std::string writeDubbingWave(const std::vector<std::uint8_t>& samples, ScratchFiles* scratch,
                             std::u16string* path) {
    *path = scratch->create(u".wav");
    if (path->empty()) {
        return std::string("cannot create a temporary file: ") + std::strerror(errno);
    }
    // Dubbing writes its dubbed-audio file beside the wave.
    const std::u16string dubbed = path->substr(0, path->size() - 3) + u"nra";
    if (os::fileExists(dubbed)) {
        return "cannot create a temporary file: " + os::toNative(dubbed) + " exists";
    }
    scratch->add(dubbed);
    const auto count = static_cast<std::uint32_t>(samples.size());
    const auto head = speech::waveHeader(8000, 1, count, speech::WaveFormat::MuLaw8);
    std::vector<std::uint8_t> bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), samples.begin(), samples.end());
    os::OpenOptions options;
    options.access = os::Access::ReadWrite;
    const os::FileHandle file = os::openFile(*path, options);
    std::size_t done = 0;
    const bool ok = file != os::kInvalidFile &&
                    os::writeAt(file, 0, bytes.data(), bytes.size(), &done) && done == bytes.size();
    const int error = errno;
    os::closeFile(file);
    return ok ? std::string()
              : std::string("cannot write a temporary file: ") + std::strerror(error);
}

class EditRun {
public:
    explicit EditRun(IEditor* editor) : editor_(editor) {}

    // Empty string, or why the operation failed.
    std::string perform(const Operation& o) {
        switch (o.op) {
        case Op::Delete:
            return checked(startsInside(o.a), [&] { return editor_->DeleteRange(o.a, o.b); });
        case Op::RemoveScreen:
            return checked(startsInside(o.a),
                           [&] { return editor_->RemoveScreen(o.a, o.b, o.atCut ? 1 : 0); });
        case Op::RemoveAudio:
            return checked(startsInside(o.a),
                           [&] { return editor_->RemoveAudio(o.a, o.b, o.atCut ? 1 : 0); });
        case Op::Insert:
        case Op::InsertScreen:
        case Op::InsertAudio:
            return insert(o);
        case Op::Copy:
        case Op::Cut:
            return copy(o);
        case Op::Paste:
            return paste(o);
        case Op::Dub:
            return dub(o);
        case Op::Segment:
        case Op::Marker:
            return mark(o);
        case Op::Undo:
            return editor_->Undo() != 0 ? std::string() : std::string("there is nothing to undo");
        }
        return {};
    }

private:
    template <typename F> std::string checked(const std::string& problem, F call) {
        if (!problem.empty()) {
            return problem;
        }
        return call() != 0 ? std::string() : std::string("the engine refused the operation");
    }

    std::string endText() {
        return "the end of the recording (" + std::to_string(editor_->GetDuration()) + " ms)";
    }

    // Ranges reaching past the end are cut there, as the engine does; a range that starts
    // at or after it has nothing to work on.
    std::string startsInside(std::uint32_t start) {
        return start < editor_->GetDuration() ? std::string()
                                              : "the range starts at or after " + endText();
    }

    std::string atOrBeforeEnd(std::uint32_t time) {
        return time <= editor_->GetDuration() ? std::string() : "lies after " + endText();
    }

    std::string insert(const Operation& o) {
        if (std::string problem = atOrBeforeEnd(o.a); !problem.empty()) {
            return problem;
        }
        std::u16string path;
        if (std::string problem = EngineLibrary::enginePath(o.text, &path); !problem.empty()) {
            return o.text + ": " + problem;
        }
        // The engine says only that an insertion failed; the tool's own reading says why.
        Layout layout = Layout::Distribution;
        if (std::string problem = checkStructure(path, &layout); !problem.empty()) {
            return o.text + ": " + problem;
        }
        if (layout != Layout::Distribution) {
            return o.text + ": is in the working layout; only recordings of the distribution "
                            "layout can be inserted";
        }
        const std::int32_t done =
            o.op == Op::Insert         ? editor_->InsertRecording(o.a, path.c_str(), 1)
            : o.op == Op::InsertScreen ? editor_->InsertScreenFrom(o.a, path.c_str(), 1, 1)
                                       : editor_->InsertAudioFrom(o.a, path.c_str(), 1, 1);
        if (done != 0) {
            return {};
        }
        const std::string reason = EngineLibrary::errorText(editor_->GetEditError());
        return o.text + ": " + (reason.empty() ? "cannot be inserted" : reason);
    }

    std::string copy(const Operation& o) {
        if (std::string problem = startsInside(o.a); !problem.empty()) {
            return problem;
        }
        // The engine writes its clipboard to a file as well; only its own copy is pasted.
        ScratchFiles scratch;
        const std::u16string file = os::makeUniqueFile(u"~U");
        if (file.empty()) {
            return std::string("cannot create a temporary file: ") + std::strerror(errno);
        }
        scratch.add(file);
        const std::int32_t audio = o.audio ? 1 : 0;
        const std::int32_t screen = o.screen ? 1 : 0;
        const std::int32_t done = o.op == Op::Copy
                                      ? editor_->CopyToFile(o.a, o.b, audio, screen, file.c_str())
                                      : editor_->CutToFile(o.a, o.b, audio, screen, file.c_str());
        if (done == 0) {
            return "the engine refused the operation";
        }
        clipAudio_ = audio;
        clipScreen_ = screen;
        if (editor_->HasClipboard(audio, screen) == 0) {
            return "the range holds nothing to copy";
        }
        return {};
    }

    std::string paste(const Operation& o) {
        if (std::string problem = atOrBeforeEnd(o.a); !problem.empty()) {
            return problem;
        }
        if (clipAudio_ == 0 && clipScreen_ == 0) {
            return "nothing was copied or cut before it";
        }
        if (editor_->HasClipboard(clipAudio_, clipScreen_) == 0 ||
            editor_->Paste(o.a, clipAudio_, clipScreen_, o.keepLength ? 1 : 0, nullptr) == 0) {
            return "there is nothing to paste";
        }
        return {};
    }

    std::string dub(const Operation& o) {
        if (std::string problem = startsInside(o.a); !problem.empty()) {
            return problem;
        }
        const std::uint32_t end = std::min(o.b, editor_->GetDuration());
        if (end - o.a < kPacketMs) {
            return "the range is shorter than one audio packet (" + std::to_string(kPacketMs) +
                   " ms)";
        }
        const std::size_t wantedBytes = static_cast<std::size_t>(end - o.a) * kBytesPerMs;
        const std::u16string given = os::fromNative(o.text);
        ScratchFiles scratch;
        std::u16string wave;
        MuLawWave muLawWave;
        std::vector<std::uint8_t> samples;
        if (readMuLawWave(given, &muLawWave)) {
            if (muLawWave.dataBytes < kPacketMs * kBytesPerMs) {
                return o.text + ": holds less than " + std::to_string(kPacketMs) + " ms of sound";
            }
            if (dubsInPlace(o.text)) {
                wave = given;
            } else {
                samples.resize(std::min<std::size_t>(muLawWave.dataBytes, wantedBytes));
                const os::FileHandle file = os::openFile(given, {});
                std::size_t done = 0;
                const bool ok =
                    file != os::kInvalidFile &&
                    os::readAt(file, muLawWave.dataOffset, samples.data(), samples.size(), &done) &&
                    done == samples.size();
                os::closeFile(file);
                if (!ok) {
                    return o.text + ": cannot be read";
                }
            }
        } else {
            speech::Pcm pcm;
            if (const std::string problem = speech::loadAudio(o.text, &pcm, wantedBytes);
                !problem.empty()) {
                return o.text + ": " + problem;
            }
            if (pcm.size() < kPacketMs * kBytesPerMs) {
                return o.text + ": holds less than " + std::to_string(kPacketMs) + " ms of sound";
            }
            samples.reserve(pcm.size());
            for (const std::int16_t s : pcm) {
                samples.push_back(muLaw(s));
            }
        }
        if (wave.empty()) {
            if (const std::string problem = writeDubbingWave(samples, &scratch, &wave);
                !problem.empty()) {
                return problem;
            }
        }
        if (wave.size() + 1 > os::kMaxPath) {
            return o.text + ": the path is longer than " + std::to_string(os::kMaxPath - 1) +
                   " characters";
        }
        if (editor_->DubFromWave(o.a, end, wave.c_str()) == 0) {
            return {};
        }
        const std::string reason = EngineLibrary::errorText(editor_->GetEditError());
        return reason.empty() ? o.text + ": cannot be dubbed" : reason;
    }

    std::string mark(const Operation& o) {
        SegmentRecord record;
        record.start = o.a;
        if (o.op == Op::Segment) {
            record.end = o.b;
            if (std::string problem = atOrBeforeEnd(o.b); !problem.empty()) {
                return "the segment " + problem;
            }
        } else if (std::string problem = atOrBeforeEnd(o.a); !problem.empty()) {
            return "the marker " + problem;
        }
        std::memcpy(record.name, o.text.data(), o.text.size());
        record.nameLength = static_cast<std::uint8_t>(o.text.size());
        record.kind = o.op == Op::Segment ? kSegment : kMarker;
        const std::int32_t done =
            o.op == Op::Segment ? editor_->AddSegment(&record, 1) : editor_->AddMarker(&record, 1);
        return done != 0 ? std::string() : std::string("the engine refused it");
    }

    IEditor* editor_;
    // Channels of the last copy or cut, which a paste takes back.
    std::int32_t clipAudio_ = 0;
    std::int32_t clipScreen_ = 0;
};

int fail(const std::string& subject, const std::string& reason) {
    std::fprintf(stderr, "norvi: edit: %s: %s\n", subject.c_str(), reason.c_str());
    return 1;
}

} // namespace

int runEdit(const std::vector<std::string>& args, std::string* usageError) {
    EditArguments parsed;
    *usageError = parseArguments(args, &parsed);
    if (!usageError->empty()) {
        return 2;
    }
    std::string culprit;
    if (std::string problem = EngineLibrary::checkInOut(parsed.in, parsed.out, &culprit);
        !problem.empty()) {
        return fail(culprit, problem);
    }
    std::u16string inPath, outPath;
    for (const auto& [file, path] : {std::pair{&parsed.in, &inPath}, {&parsed.out, &outPath}}) {
        if (std::string problem = EngineLibrary::enginePath(*file, path); !problem.empty()) {
            return fail(*file, problem);
        }
    }
    // Nothing is played: the preview that the engine attaches gets the silent device.
    ::setenv("NORVI_AUDIO", "null", 1);
    EngineLibrary engine;
    if (std::string problem = engine.load(); !problem.empty()) {
        std::fprintf(stderr, "norvi: edit: %s\n", problem.c_str());
        return 1;
    }
    if (std::string problem = engine.openRecording(inPath); !problem.empty()) {
        return fail(parsed.in, problem);
    }
    ProgressBar bar("editing");
    const std::size_t steps = parsed.operations.size() + 1;
    EditRun run(engine.editor());
    for (std::size_t i = 0; i < parsed.operations.size(); ++i) {
        bar.update(i, steps);
        const Operation& o = parsed.operations[i];
        if (std::string problem = run.perform(o); !problem.empty()) {
            bar.finish();
            return fail(o.label, problem);
        }
    }
    bar.update(parsed.operations.size(), steps);
    const std::string problem = engine.saveRecording(outPath);
    bar.update(steps, steps);
    bar.finish();
    return problem.empty() ? 0 : fail(parsed.out, problem);
}

} // namespace norvi::tool
