/*
 * Finds the plug-in's folder from the address of one of its own functions and loads the resource
 * library beside it, each once, on first use.
 */
#include "ExportModule.h"

#include "platform/Module.h"

namespace norvi::exporter {

const std::u16string& pluginFolder() {
    static const std::u16string folder =
        os::moduleFolderOf(reinterpret_cast<const void*>(&pluginFolder));
    return folder;
}

const os::ResourceModules& pluginResources() {
    static const os::ResourceModules modules(
        os::Module::load(pluginFolder() + u"/" + os::libraryFileName(u"norvires.dll")),
        os::Module());
    return modules;
}

} // namespace norvi::exporter
