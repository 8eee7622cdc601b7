#include "ExportLaunch.h"

#include "platform/Module.h"
#include "platform/Path.h"

#include <sys/stat.h>

namespace norvi::editor {

namespace {

bool isRegularFile(const std::u16string& path) {
    struct stat st {};
    return ::stat(os::toNative(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

struct Exports {
    ExportNewInstanceFn create = nullptr;
    ExportDeleteInstanceFn destroy = nullptr;
    ExportSetFileFn setInput = nullptr;
    ExportSetFileFn setOutput = nullptr;
    ExportSetParentFn setParent = nullptr;
    ExportPrepareFn prepare = nullptr;
    ExportRunFn run = nullptr;

    explicit Exports(const os::Module& m)
        : create(m.function<ExportNewInstanceFn>("ATNewInstance")),
          destroy(m.function<ExportDeleteInstanceFn>("ATDeleteInstance")),
          setInput(m.function<ExportSetFileFn>("ATSetInPutFile")),
          setOutput(m.function<ExportSetFileFn>("ATSetOutPutFile")),
          setParent(m.function<ExportSetParentFn>("ATSetParent")),
          prepare(m.function<ExportPrepareFn>("ATPrepare")), run(m.function<ExportRunFn>("AtRun")) {
    }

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
        const bool in = input.size() > kMaxExportInput;
        host.ExportMessage(kTextExportPathTooLong, in ? input : output,
                           in ? kMaxExportInput : kMaxExportOutput);
        return 1;
    }

    os::Module plugin = os::Module::load(pluginPath);
    const Exports exports(plugin);
    void* instance = nullptr;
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
    if (prepared == 0) {
        host.EnableMainWindow(false);
        const std::int32_t result = exports.run(instance);
        exports.destroy(instance);
        plugin.reset();
        host.EnableMainWindow(true);
        if (result != 0)
            host.ExportMessage(kTextExportFailed);
        return result;
    }
    if (prepared == kExportNotConfirmed) {
        exports.destroy(instance);
        return 1;
    }
    host.ExportMessage(kTextExportNotStarted);
    if (exports.destroy)
        exports.destroy(instance);
    return 1;
}

} // namespace norvi::editor
