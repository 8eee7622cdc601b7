#include "ExportModule.h"

#include "platform/Module.h"

namespace norvi::exporter {

namespace {

// The plug-in's own text table.
constexpr std::uint32_t kOwnName = 100;

} // namespace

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

std::u16string pluginText(std::uint32_t id) {
    std::u16string text = pluginResources().text(id);
    if (text.empty() && id == kOwnName) {
        text = u"norviexport";
    }
    return text;
}

} // namespace norvi::exporter
