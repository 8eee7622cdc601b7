/*
 * Binds the engine library to one editor instance and turns its numeric results into text. load()
 * has to succeed before openRecording() or saveRecording(), because both use editor_ without
 * testing it. The static helpers need no engine, so checkInOut() can reject bad paths before one
 * is created. Each step returns an empty string on success and the reason otherwise.
 */
#include "EngineLibrary.h"

#include "platform/File.h"
#include "platform/Path.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <unistd.h>

namespace norvi::tool {

EngineLibrary::~EngineLibrary() {
    // The instance goes first, while its code is still mapped: module_ is a member, so it is
    // destroyed only after this body ends.
    if (editor_ != nullptr && deleteInstance_ != nullptr) {
        deleteInstance_();
    }
    editor_ = nullptr;
}

std::string EngineLibrary::load() {
    const std::u16string path = os::programFolder() + u"/" + os::libraryFileName(u"norvicut");
    module_ = os::Module::load(path);
    if (!module_) {
        return "cannot load the editing engine " + os::toNative(path) + ": " +
               os::lastModuleError();
    }
    const auto newInstance = module_.function<ATNewInstanceFn>("ATNewInstance");
    deleteInstance_ = module_.function<ATDeleteInstanceFn>("ATDeleteInstance");
    if (newInstance == nullptr || deleteInstance_ == nullptr) {
        // editor_ is still null here, so the destructor won't call into the library just dropped.
        module_.reset();
        return "the editing engine " + os::toNative(path) +
               " lacks ATNewInstance or ATDeleteInstance";
    }
    editor_ = newInstance();
    if (editor_ == nullptr) {
        return "the editing engine could not be created";
    }
    return {};
}

std::string EngineLibrary::openRecording(const std::u16string& path) {
    if (editor_->OpenRecording(path.c_str(), 0) == 1) {
        return {};
    }
    const std::string reason = errorText(editor_->GetEditError());
    // A refused open can still leave error code 0, whose text is empty; returning that would read
    // as success.
    return reason.empty() ? "cannot be read as a recording" : reason;
}

std::string EngineLibrary::saveRecording(const std::u16string& path) {
    return editor_->SaveRecording(path.c_str(), 1) == 1 ? std::string()
                                                        : std::string("cannot be written");
}

std::string EngineLibrary::errorText(std::int32_t code) {
    switch (code) {
    case 0:
        return {};
    case 1:
        return "is not a recording";
    case 2:
        return "cannot be opened";
    case 3:
        return "the dubbed audio cannot be read";
    case 4:
        return "was made by a newer version of the recorder";
    default:
        return "engine error " + std::to_string(code);
    }
}

std::string EngineLibrary::enginePath(const std::string& file, std::u16string* path) {
    *path = os::fromNative(file);
    // The extra 1 is the terminating zero: 259 characters pass, 260 are refused.
    if (path->size() + 1 > os::kMaxPath) {
        return "the path is longer than " + std::to_string(os::kMaxPath - 1) + " characters";
    }
    return {};
}

std::string EngineLibrary::checkInOut(const std::string& in, const std::string& out,
                                      std::string* culprit, std::u16string* inPath,
                                      std::u16string* outPath) {
    // *culprit is set before each test, so an early return already names the right file.
    for (const auto& [file, path] : {std::pair{&in, inPath}, {&out, outPath}}) {
        *culprit = *file;
        if (std::string problem = enginePath(*file, path); !problem.empty()) {
            return problem;
        }
    }
    *culprit = in;
    const os::FileHandle file = os::openFile(*inPath, {});
    if (file == os::kInvalidFile) {
        return std::string("cannot be opened: ") + std::strerror(errno);
    }
    os::closeFile(file);
    *culprit = out;
    // Equal strings are caught even when sameFile() has no existing OUT to compare.
    if (in == out || os::sameFile(*inPath, *outPath)) {
        return "is the input file; choose another output file";
    }
    const std::string folder = os::toNative(os::folderOf(*outPath));
    // OUT may not exist yet, so its folder is tested.
    if (::access(folder.c_str(), W_OK) != 0) {
        return std::string("cannot be written: ") + std::strerror(errno);
    }
    return {};
}

} // namespace norvi::tool
