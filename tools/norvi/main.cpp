// norvi: inspect, dump and convert recordings from the command line.
#include "EditFile.h"
#include "ExportCommand.h"
#include "FrameCommand.h"
#include "MediaCommands.h"
#include "PlayCommand.h"
#include "ProgressBar.h"
#include "SegmentProcess.h"
#include "Survey.h"
#include "ThumbnailCommand.h"
#include "norvi/Version.h"
#include "platform/File.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "platform/TempFiles.h"
#include "recording/Conversion.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <vector>

namespace {

using namespace norvi;
using namespace norvi::tool;

// Goes to stdout when help is asked for and to stderr after bad arguments. The media library
// receives it as a parameter, so the text is kept in one place.
constexpr const char* kUsage =
    "usage: norvi <command> [arguments]\n"
    "\n"
    "commands:\n"
    "  info FILE [--json]                        layout, durations, chunks, segments, markers\n"
    "  dump FILE                                 a line per chunk and per record\n"
    "  convert IN OUT --to working|distribution  copy a recording into the other layout\n"
    "  audio FILE OUT.wav                        the speech as an 8 kHz 16-bit wave file\n"
    "  frame FILE TIME OUT.png                   the screen image at TIME (ms or h:mm:ss.t)\n"
    "  thumbnail FILE OUT.png [--size N]         the screen at the first segment's start, or\n"
    "                                            at a tenth of the duration, fitted into N x N\n"
    "                                            pixels (256), for file managers\n"
    "  make OUT.nrf [options]                    a synthetic recording of desktop work:\n"
    "      --duration SECONDS (60) --size WxH (1280x800) --key-interval SECONDS (10)\n"
    "      --speech FILE | --tone | --silence --segments N --markers N --seed N\n"
    "  import VIDEO [--audio AUDIO] OUT.nrf      a screen capture video as a recording\n"
    "  record OUT.nrf [options]                  the X11 screen and the microphone; Ctrl+C\n"
    "      ends it: --duration SECONDS --region WxH+X+Y | --window ID --rate N (10)\n"
    "      --key-interval SECONDS (default: a key chunk once the screen changed by twice\n"
    "      the last key's picture, 10 s to 5 min apart) --no-audio --audio-device NAME\n"
    "      --no-pointer; keys on a terminal: p or space pauses and resumes, m sets a\n"
    "      marker, q ends it\n"
    "  edit IN OUT [operations]                  edits in order, then saves to OUT (not IN);\n"
    "      times in ms or h:mm:ss.t:  --delete A-B  --remove-screen A-B[:here|:end]\n"
    "      --remove-audio A-B[:here|:end]  --insert POS:FILE  --insert-screen POS:FILE\n"
    "      --insert-audio POS:FILE  --copy A-B[:audio|:screen]  --cut A-B[:audio|:screen]\n"
    "      --paste POS[:keep]  --dub A-B:AUDIO  --segment A-B:NAME  --marker T:TEXT  --undo\n"
    "  export IN OUT.wmv|.asf|.mp4|.webm [options]  the recording as a video file through\n"
    "      the encoding profile and the converter: --video-codec NAME --audio-codec NAME\n"
    "      --audio-format DESC --bitrate KBPS --key-interval S (norvi export --help)\n"
    "  narrate IN OUT A-B --input AUDIO          narration over A-B through the player,\n"
    "                                            with AUDIO as the microphone\n"
    "  play FILE [--from MS] [--to MS] [--frames DIR --every MS] [--audio-out OUT.wav]\n"
    "                                            plays through the player host as the editor's\n"
    "                                            preview does, printing \"position MS\" per "
    "report\n"
    "                                            and \"stopped STOP KEEP\" at the end; saves the\n"
    "                                            picture as DIR/frame-MS.bmp every MS, the sound\n"
    "                                            heard as OUT.wav (else the sound device)\n"
    "  thumbnails FILE OUTDIR                    the player's timeline thumbnails, one per 10 s,\n"
    "                                            as OUTDIR/thumb-MS.bmp (80 x 60 bitmap files)\n"
    "  levels FILE                               the player's speech level envelope: a line\n"
    "                                            \"MS LEVEL\" per 125 ms\n"
    "  help                                      this text\n"
    "  --version                                 the version\n";

// Returns the exit status 1 so that a command can report and leave in one statement. Status 1
// means the work failed; usageError gives 2 for arguments that make no sense.
int fail(const std::string& file, const std::string& reason) {
    std::fprintf(stderr, "norvi: %s: %s\n", file.c_str(), reason.c_str());
    return 1;
}

// Damage the readers read past: one line, and the command goes on.
void warn(const std::string& file, const std::string& warning) {
    if (!warning.empty()) {
        std::fprintf(stderr, "norvi: %s: %s\n", file.c_str(), warning.c_str());
    }
}

// Opens the finished file again by its path just to flush it, and reports a failed open like a
// failed flush. Sharing both ways keeps the open from shutting out other users of the file.
bool syncToDisk(const std::u16string& path) {
    const os::FileHandle file = os::openFile(path, {.access = os::Access::Read,
                                                    .share = os::ShareRead | os::ShareWrite,
                                                    .disposition = os::Disposition::OpenExisting});
    if (file == os::kInvalidFile) {
        return false;
    }
    const bool synced = os::syncFile(file);
    os::closeFile(file);
    return synced;
}

// The message comes before the usage text, and the result is the exit status for bad arguments.
// Commands that live elsewhere hand back a problem string instead, which their callers here pass
// on to this function.
int usageError(const std::string& message) {
    std::fprintf(stderr, "norvi: %s\n%s", message.c_str(), kUsage);
    return 2;
}

int cmdInfo(const std::vector<std::string>& args) {
    std::string file;
    bool json = false;
    for (const std::string& a : args) {
        if (a == "--json") {
            json = true;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            // A lone "-" is not an option and falls through to be taken as the file name.
            return usageError("info: unknown option " + a);
        } else if (file.empty()) {
            file = a;
        } else {
            return usageError("info: one FILE only");
        }
    }
    if (file.empty()) {
        return usageError("info: FILE is missing");
    }
    const std::u16string path = os::fromNative(file);
    Layout layout;
    std::string damage;
    // Passing &damage selects the tolerant check: a recording that is cut short is accepted and
    // described in damage. Without it the same file would be refused.
    std::string problem = checkStructure(path, &layout, &damage);
    RecordingInfo info;
    if (problem.empty()) {
        problem = readInfo(path, layout, &info);
    }
    if (!problem.empty()) {
        return fail(file, problem);
    }
    // Goes to stderr, so the output of --json on stdout stays one parseable object even for a
    // damaged file. It waits until readInfo has succeeded, so a refused file gives one message,
    // not two.
    warn(file, damage);
    std::cout << (json ? infoJson(info) + "\n" : infoText(file, info));
    return 0;
}

int cmdDump(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        return usageError("dump: expects one FILE");
    }
    const std::u16string path = os::fromNative(args[0]);
    Layout layout;
    std::string damage;
    std::string problem = checkStructure(path, &layout, &damage);
    if (!problem.empty()) {
        return fail(args[0], problem);
    }
    warn(args[0], damage);
    // Lines are written as the file is read, so output may already be there when a reason comes
    // back; the exit status tells whether the dump is complete.
    problem = dumpRecording(path, layout, std::cout);
    // Pushes the lines out before fail writes to the unbuffered stderr, so that on a terminal the
    // reason follows the last record.
    std::cout.flush();
    return problem.empty() ? 0 : fail(args[0], problem);
}

int cmdConvert(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    std::string to;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--to") {
            if (i + 1 == args.size()) {
                return usageError("convert: --to needs working or distribution");
            }
            // The increment steps over the value, so it is not looked at again as a file or an
            // option. When --to is given more than once, the last one counts.
            to = args[++i];
        } else if (args[i].rfind("--to=", 0) == 0) {
            // Skips the five characters of "--to=". An empty value is caught below with the other
            // wrong ones.
            to = args[i].substr(5);
        } else if (!args[i].empty() && args[i][0] == '-') {
            // Unlike in info, a lone "-" is refused here too.
            return usageError("convert: unknown option " + args[i]);
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.size() != 2) {
        return usageError("convert: expects IN and OUT");
    }
    if (to != "working" && to != "distribution") {
        return usageError("convert: --to must be working or distribution");
    }
    const std::string& in = files[0];
    const std::string& out = files[1];
    const std::u16string inPath = os::fromNative(in);
    const std::u16string outPath = os::fromNative(out);
    Layout layout;
    std::string damage;
    const std::string problem = checkStructure(inPath, &layout, &damage);
    if (!problem.empty()) {
        return fail(in, problem);
    }
    // Two different spellings, such as a relative and an absolute path, can name one file, so
    // comparing the text is not enough. This has to come before anything is written to OUT.
    if (in == out || os::sameFile(inPath, outPath)) {
        return fail(out, "is the input file; choose another output file");
    }
    const Layout target = to == "working" ? Layout::Working : Layout::Distribution;
    // There is no plain copy: a recording already in the wanted layout is an error, and OUT is
    // left untouched.
    if (layout == target) {
        return fail(in, std::string("is already in the ") + layoutName(target) + " layout");
    }
    // Held back until the refusals above are past, so the warning appears only when the conversion
    // really starts.
    warn(in, damage);
    ProgressBar bar("converting");
    // Captures bar by reference, so bar must outlive whatever calls this. It is declared ahead of
    // edit, which is therefore destroyed first.
    const auto progress = [&bar](std::uint64_t done, std::uint64_t total) {
        bar.update(done, total);
    };
    if (target == Layout::Distribution) {
        // Opened for editing and saved: the save writes beside OUT and renames at the end.
        CSegmentProcess segments;
        // Declared after segments on purpose: locals are destroyed in reverse order, so the list
        // that edit is given by pointer is still there when edit goes.
        CEditFile edit;
        edit.SetSegmentList(&segments);
        edit.SetProgress(progress);
        const bool ok =
            edit.OpenWorking(inPath.c_str()) == 1 && edit.Save(outPath.c_str(), false) == 1;
        // Finished before any message, so that the reason does not run into the progress display.
        bar.finish();
        return ok ? 0 : fail(out, "cannot be written");
    }
    // Written beside OUT first, so that a failed conversion leaves no half file behind.
    const std::u16string temp = os::makeUniqueFile(u"~U", os::folderOf(outPath));
    // An empty name means no file was made, so there is nothing to delete on this way out.
    if (temp.empty()) {
        bar.finish();
        return fail(out, std::string("cannot be written: ") + std::strerror(errno));
    }
    // From here on the temporary file exists, and each way out must either rename it to OUT or
    // delete it. The steps below stop at the first failure, so OUT is replaced only after the
    // conversion, the flush and the permissions have all succeeded.
    const std::int32_t ok = rec::ConvertToWorking(inPath.c_str(), temp.c_str(), false, progress);
    bar.finish();
    // On disk before it takes OUT's name, as a save is: a crash after the rename must not
    // leave OUT empty or half written.
    if (!ok || !syncToDisk(temp) || !os::adoptPermissions(temp, outPath) ||
        !os::replaceFile(temp, outPath)) {
        // Saved first, because deleting the file may change errno and the message would then give
        // the wrong reason.
        const int error = errno;
        os::deleteFile(temp);
        return fail(out, std::string("cannot be written: ") + std::strerror(error));
    }
    return 0;
}

// Loads the media library from the program's own folder only when one of its commands is run, so
// the other commands start without it. The arguments and the problem string cross the boundary as
// C++ objects, so program and library must be built with matching compiler settings and standard
// library.
int runMediaCommand(const std::string& command, const std::vector<std::string>& args) {
    const std::u16string path = os::programFolder() + u"/" + os::libraryFileName(kMediaLibrary);
    // Kept loaded up to the exit (never unloaded): threads of its libraries may outlive the
    // command.
    alignas(os::Module) static unsigned char storage[sizeof(os::Module)];
    // Placement new into static storage means no destructor runs at exit, which is what keeps the
    // library loaded. It also means this function is meant to run once per process.
    const auto* library = new (storage) os::Module(os::Module::load(path));
    const auto run = library->function<MediaCommandFn>(kMediaCommandExport);
    // The single test for both steps: a library that did not load and one without the export end
    // in the same message, with the loader's own reason.
    if (run == nullptr) {
        std::fprintf(stderr, "norvi: cannot load %s: %s\n", os::toNative(path).c_str(),
                     os::lastModuleError().c_str());
        return 1;
    }
    std::string problem;
    // A non-empty problem means bad arguments and outranks rc, so the exit status is then 2.
    const int rc = run(command.c_str(), &args, kUsage, &problem);
    // Writes out what the command printed before a usage error can follow on stderr.
    std::fflush(stdout);
    return problem.empty() ? rc : usageError(command + ": " + problem);
}

} // namespace

// The one list of commands sent to the media library. A command added there must be named here as
// well, or run ends it as unknown.
bool norvi::tool::isMediaCommand(const std::string& command) {
    return command == "audio" || command == "edit" || command == "narrate" || command == "make" ||
           command == "import" || command == "record";
}

namespace {

// Chooses the command by its name and returns the exit status. The order of the tests matters:
// export handles its own help before the general help test, and that test comes before any command
// reads its arguments.
int run(int argc, char** argv) {
    // No command at all is an error, so the usage goes to stderr with status 2; "norvi help"
    // prints the same text to stdout with 0.
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string command = argv[1];
    if (command == "--version") {
        std::printf("norvi %s\n", kVersion);
        return 0;
    }
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "export") {
        if (std::find(args.begin(), args.end(), "--help") != args.end() ||
            std::find(args.begin(), args.end(), "-h") != args.end()) {
            // export has options of its own to explain, so it prints a separate text; the general
            // test further down would show only the short usage.
            std::fputs(exportHelp().c_str(), stdout);
            return 0;
        }
        std::string problem;
        const int rc = runExport(args, &problem);
        return problem.empty() ? rc : usageError("export: " + problem);
    }
    // "norvi make --help" asks for the usage, not for a file named --help.
    if (std::find_if(args.begin(), args.end(), [](const std::string& a) {
            return a == "--help" || a == "-h";
        }) != args.end()) {
        // The command name has not been checked yet, so "norvi nosuch --help" also prints the
        // usage and ends with 0.
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "info") {
        return cmdInfo(args);
    }
    if (command == "dump") {
        return cmdDump(args);
    }
    if (command == "convert") {
        return cmdConvert(args);
    }
    // The pictures need neither the speech codec nor the video libraries: file managers call
    // the thumbnailer once per file, so it starts as quickly as info.
    if (command == "frame" || command == "thumbnail") {
        std::string problem;
        const int rc = command == "frame" ? runFrame(args, &problem) : runThumbnail(args, &problem);
        // runFrame and runThumbnail report failures themselves and return 1; only bad arguments
        // fill problem, and these get the command's name in front.
        return problem.empty() ? rc : usageError(command + ": " + problem);
    }
    if (isMediaCommand(command)) {
        return runMediaCommand(command, args);
    }
    if (command == "play" || command == "thumbnails" || command == "levels") {
        std::string problem;
        // The last branch needs no test of its own: the condition above lets only three names in,
        // so what is left is levels.
        const int rc = command == "play"         ? runPlay(args, &problem)
                       : command == "thumbnails" ? runThumbnails(args, &problem)
                                                 : runLevels(args, &problem);
        return problem.empty() ? rc : usageError(command + ": " + problem);
    }
    if (command == "help" || command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    return usageError("unknown command " + command);
}

} // namespace

int main(int argc, char** argv) {
    // Comes before run, so that it is in force for whatever file a command writes.
    norvi::os::failWritesPastFileSizeLimit();
    // Input that asks for more memory than there is ends as any other bad input does.
    try {
        // Unwinding to the handler destroys the command's locals first, so their destructors still
        // run. Only std::bad_alloc is caught; other exceptions are not turned into an exit status
        // here.
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("norvi: out of memory\n", stderr);
        return 1;
    }
}
