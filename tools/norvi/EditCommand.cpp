// norvi edit: the operations of the editor, in order, through the engine library.
#include "EditCommand.h"

#include "EngineLibrary.h"
#include "ProgressBar.h"
#include "ScratchFiles.h"
#include "Survey.h"
#include "TimeArgument.h"
#include "norvitools/AudioDubbing.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/TempFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>

namespace norvi::tool {

namespace {

// Operations that share a handler, such as the three insertions or copy and cut, are told apart
// inside it by this value.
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
    // Null marks an option that takes no value; parseArguments and parseValue both rely on that.
    const char* form; // what the value looks like, for usage errors
};

// parseArguments looks options up here by their exact name. A new operation needs an entry here, a
// case in parseValue and one in EditRun::perform.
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

// One step of the edit, filled by parseValue and carried out by EditRun. Which fields count
// depends on op; the others keep their defaults, so a position operation leaves b at 0.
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
    // Built up front because nearly every case below can answer with it.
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
        // No suffix means the same as ":here"; only ":end" changes the flag.
        o->atCut = rest != "end";
        return {};
    case Op::Copy:
    case Op::Cut:
        if (!parseRange(value, &o->a, &o->b, &rest) ||
            (!rest.empty() && rest != "audio" && rest != "screen")) {
            return wanted;
        }
        // Each suffix switches the other channel off, and no suffix leaves both on. So at least
        // one channel is chosen in every case, which paste() relies on to tell whether anything
        // was copied.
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
        // Returns here rather than breaking, because the text is a file path and the length limit
        // below is for stored names.
        return {};
    case Op::Paste:
        // The whole value is tried as a time first, since a time such as 0:01:30 has colons of its
        // own. Only when that fails is a suffix split off, as in 5000:keep.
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
        // An empty rest is refused: a dub needs its audio file and a segment its name.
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
    // Dub comes through here too, but its text is a path and is exempt. For the others the limit
    // protects mark(), which stores the length in one byte: 256 would be kept as 0.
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

// Collects the operations in the order given, which is the order they are performed in. The two
// file names may stand anywhere between the options; the first is the input. Empty string, or the
// usage error.
std::string parseArguments(const std::vector<std::string>& args, EditArguments* parsed) {
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Only a double dash starts an option, so an argument like "-x" counts as a file name.
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            files.push_back(arg);
            continue;
        }
        const std::size_t equals = arg.find('=');
        // Cut at the first equals sign, so a value may contain more of them. Without one, the
        // position is npos and the name is the whole argument.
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
                // The next argument is taken as the value whatever it looks like, even if it
                // begins with two dashes, and the loop skips it.
                value = args[++i];
            } else {
                return name + " needs " + option->form;
            }
            o.label = name + " " + value;
        }
        // Values are checked while parsing, so a mistake in the last option is reported before any
        // file is opened or changed.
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

// Performs operations one after another on a single open recording. It remembers between calls
// which channels were last copied, so one object must serve the whole run. The editor is borrowed
// and has to outlive it.
class EditRun {
public:
    explicit EditRun(IEditor* editor) : editor_(editor) {}

    // Empty string, or why the operation failed.
    std::string perform(const Operation& o) {
        // Positions are checked against the recording as it is now, not as it was opened: after a
        // deletion of 2000 ms from 10000 ms, a later operation may start only inside the remaining
        // 8000 ms.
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
    // The engine call comes as a function so that it is made only when the check found no problem.
    // Its result counts as success when it is not zero.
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
        // In a recording of 10000 ms a range may start at 9999 but not at 10000.
        return start < editor_->GetDuration() ? std::string()
                                              : "the range starts at or after " + endText();
    }

    std::string atOrBeforeEnd(std::uint32_t time) {
        // Unlike the start of a range, a position equal to the duration is accepted, so that
        // something can be inserted or pasted at the very end.
        return time <= editor_->GetDuration() ? std::string() : "lies after " + endText();
    }

    // Checks the position, the path and the file's structure in that order, and asks the engine
    // only when all three hold. Problems with the file carry its name in front, since the option's
    // label alone may not make clear which part was wrong.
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
        // The engine's own reason is preferred; the general wording is used when it has no text
        // for the error.
        const std::string reason = EngineLibrary::errorText(editor_->GetEditError());
        return o.text + ": " + (reason.empty() ? "cannot be inserted" : reason);
    }

    // Serves copy and cut, which differ only in the engine call. On success the chosen channels
    // are kept for the pastes that follow.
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
        // Registered right after it is made, so that the returns below need no clean-up of their
        // own.
        scratch.add(file);
        const std::int32_t audio = o.audio ? 1 : 0;
        const std::int32_t screen = o.screen ? 1 : 0;
        const std::int32_t done = o.op == Op::Copy
                                      ? editor_->CopyToFile(o.a, o.b, audio, screen, file.c_str())
                                      : editor_->CutToFile(o.a, o.b, audio, screen, file.c_str());
        if (done == 0) {
            return "the engine refused the operation";
        }
        // Set only after the engine accepted the operation, so these always describe a copy or cut
        // that took place.
        clipAudio_ = audio;
        clipScreen_ = screen;
        // The engine can accept a range that has nothing in the chosen channels. That is reported
        // here and not at a later paste. A cut has already changed the open recording by then, but
        // runEdit stops at the first problem and does not save it.
        if (editor_->HasClipboard(audio, screen) == 0) {
            return "the range holds nothing to copy";
        }
        return {};
    }

    std::string paste(const Operation& o) {
        if (std::string problem = atOrBeforeEnd(o.a); !problem.empty()) {
            return problem;
        }
        // Both are 0 only until the first copy or cut succeeds, because each of those chooses at
        // least one channel.
        if (clipAudio_ == 0 && clipScreen_ == 0) {
            return "nothing was copied or cut before it";
        }
        // Asks for the same channels that were copied. The paste is not attempted when the
        // clipboard lacks them.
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
        std::int32_t result = 0;
        // The end is cut to the recording before dubFromAudio tests the minimum length, so a range
        // that starts just before the end can be refused as too short. The result code is not
        // needed, as the returned text already tells success from failure.
        return dubFromAudio(editor_, o.a, std::min(o.b, editor_->GetDuration()), o.text, &result);
    }

    std::string mark(const Operation& o) {
        SegmentRecord record;
        record.start = o.a;
        if (o.op == Op::Segment) {
            record.end = o.b;
            // Testing the end covers the start as well, because the option's form asks for A
            // before B. A marker has no end, so its own time is tested instead.
            if (std::string problem = atOrBeforeEnd(o.b); !problem.empty()) {
                return "the segment " + problem;
            }
        } else if (std::string problem = atOrBeforeEnd(o.a); !problem.empty()) {
            return "the marker " + problem;
        }
        // Copies the bytes without a terminator; nameLength says where the text stops. The size is
        // at most 255, which parseValue has made sure of.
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

// Returns the exit status for a failed run, so callers can report and return in one statement.
int fail(const std::string& subject, const std::string& reason) {
    std::fprintf(stderr, "norvi: edit: %s: %s\n", subject.c_str(), reason.c_str());
    return 1;
}

} // namespace

// Runs the command from arguments to saved file and returns the exit status: 0 when saved, 1 for a
// failure already printed, 2 when usageError says what is wrong with the arguments. The edits are
// made on the open recording, and the output is saved only after all of them succeeded.
int runEdit(const std::vector<std::string>& args, std::string* usageError) {
    EditArguments parsed;
    *usageError = parseArguments(args, &parsed);
    if (!usageError->empty()) {
        return 2;
    }
    std::string culprit;
    std::u16string inPath, outPath;
    if (std::string problem =
            EngineLibrary::checkInOut(parsed.in, parsed.out, &culprit, &inPath, &outPath);
        !problem.empty()) {
        // The check covers both paths, so culprit tells which of them the message is about.
        return fail(culprit, problem);
    }
    // Nothing is played: the preview that the engine attaches gets the silent device.
    ::setenv("NORVI_AUDIO", "null", 1);
    // Declared before the EditRun that borrows its editor, so it is destroyed after it.
    EngineLibrary engine;
    if (std::string problem = engine.load(); !problem.empty()) {
        std::fprintf(stderr, "norvi: edit: %s\n", problem.c_str());
        return 1;
    }
    if (std::string problem = engine.openRecording(inPath); !problem.empty()) {
        return fail(parsed.in, problem);
    }
    ProgressBar bar("editing");
    // Saving counts as one step more: with three operations the bar stands at 3 of 4 while the
    // file is written.
    const std::size_t steps = parsed.operations.size() + 1;
    EditRun run(engine.editor());
    for (std::size_t i = 0; i < parsed.operations.size(); ++i) {
        bar.update(i, steps);
        const Operation& o = parsed.operations[i];
        if (std::string problem = run.perform(o); !problem.empty()) {
            // The bar is ended first so that the message does not run into it. The label then
            // shows which option failed, value included, as the same option may be given several
            // times.
            bar.finish();
            return fail(o.label, problem);
        }
    }
    bar.update(parsed.operations.size(), steps);
    const std::string problem = engine.saveRecording(outPath);
    bar.update(steps, steps);
    bar.finish();
    // The result of saving is held back until the bar is finished, for the same reason as above.
    return problem.empty() ? 0 : fail(parsed.out, problem);
}

} // namespace norvi::tool
