/*
 * Checks the two paths, loads the export plug-in and drives one instance through creation, setup,
 * preparing, running and destruction. After a run the instance is destroyed before the library
 * goes, because its code lives there. The result of preparing picks the way out: run the export,
 * leave quietly when it was not confirmed, or report that it did not start.
 */
#include "ExportLaunch.h"

#include "platform/Module.h"
#include "platform/Path.h"

#include <sys/stat.h>

namespace norvi::editor {

namespace {

// Whatever stat finds that is not a directory passes; a path stat cannot examine counts as
// missing.
bool isRegularFile(const std::u16string& path) {
    struct stat st {};
    return ::stat(os::toNative(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

namespace ex = norvi::exporter;

struct Exports {
    ex::ATNewInstanceFn create = nullptr;
    ex::ATDeleteInstanceFn destroy = nullptr;
    ex::ATSetInPutFileFn setInput = nullptr;
    ex::ATSetOutPutFileFn setOutput = nullptr;
    ex::ATSetParentFn setParent = nullptr;
    ex::ATPrepareFn prepare = nullptr;
    ex::AtRunFn run = nullptr;

    explicit Exports(const os::Module& m)
        : create(m.function<ex::ATNewInstanceFn>("ATNewInstance")),
          destroy(m.function<ex::ATDeleteInstanceFn>("ATDeleteInstance")),
          setInput(m.function<ex::ATSetInPutFileFn>("ATSetInPutFile")),
          setOutput(m.function<ex::ATSetOutPutFileFn>("ATSetOutPutFile")),
          setParent(m.function<ex::ATSetParentFn>("ATSetParent")),
          prepare(m.function<ex::ATPrepareFn>("ATPrepare")), run(m.function<ex::AtRunFn>("AtRun")) {
    }

    // One missing function is enough to turn the plug-in down, so no instance is created that
    // could not be run or destroyed later.
    bool complete() const {
        return create && destroy && setInput && setOutput && setParent && prepare && run;
    }
};

} // namespace

std::int32_t LaunchExport(std::u16string_view pluginPath, const std::u16string& input,
                          const std::u16string& output, os::WindowHandle mainWindow,
                          IExportLaunchHost& host) {
    if (input.empty() || output.empty())
        return 1;
    if (!isRegularFile(input)) {
        host.ExportMessage(kTextExportNoInput);
        return 0;
    }
    // The plug-in would cut a longer path and write or read another file.
    if (input.size() > kMaxExportInput || output.size() > kMaxExportOutput) {
        // With both paths too long the input is the one reported: an input of 256 characters is
        // shown with its limit of 255.
        const bool in = input.size() > kMaxExportInput;
        host.ExportMessage(kTextExportPathTooLong, in ? input : output,
                           in ? kMaxExportInput : kMaxExportOutput);
        return 1;
    }

    os::Module plugin = os::Module::load(pluginPath);
    const Exports exports(plugin);
    ex::ExportHandle instance = nullptr;
    std::int32_t prepared = -1;
    if (plugin && exports.complete()) {
        instance = exports.create(0);
        if (instance) {
            exports.setInput(instance, input.c_str());
            exports.setOutput(instance, output.c_str());
            exports.setParent(instance, mainWindow);
            prepared = exports.prepare(instance, 0);
        }
    }
    if (prepared == ex::kPrepared) {
        host.EnableMainWindow(false);
        const std::int32_t result = exports.run(instance);
        // The result is kept across the teardown, and the main window is enabled again only after
        // the library is gone, ahead of the failure message.
        exports.destroy(instance);
        plugin.reset();
        host.EnableMainWindow(true);
        if (result != 0)
            host.ExportMessage(kTextExportFailed);
        return result;
    }
    if (prepared == ex::kNotConfirmed) {
        exports.destroy(instance);
        return 1;
    }
    host.ExportMessage(kTextExportNotStarted);
    if (exports.destroy)
        exports.destroy(instance);
    return 1;
}

} // namespace norvi::editor
