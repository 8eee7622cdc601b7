// The main window's Export command: the unsaved-changes question, the output file and the
// launch of the export plug-in.
#include "ExportLaunch.h"
#include "MainDlg.h"
#include "platform/File.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "platform/UserStore.h"
#include "qtbridge/DialogTemplate.h"

#include <QDir>
#include <QMenuBar>
#include <QShortcut>
#include <array>

namespace norvi::editor {

namespace {

constexpr std::uint32_t kTextExportTitle = 15234;
constexpr char kExportStoreKey[] = "Software\\Norvi\\Export";
constexpr char kStoreFolder[] = "Folder";
constexpr char kStoreType[] = "Type";

// The output types in the file dialog's order: description text and extension.
struct ExportType {
    std::uint32_t text;
    const char16_t* extension;
};
constexpr std::array<ExportType, 3> kExportTypes{{
    {15231, u"wmv"},
    {15235, u"mp4"},
    {15236, u"webm"},
}};

QString fromUtf16(std::u16string_view s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

// The extension after the file name's last dot, in lower case; empty when there is none.
std::u16string extensionOf(const std::u16string& path) {
    const std::size_t slash = path.find_last_of(u'/');
    const std::size_t dot = path.find_last_of(u'.');
    if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash))
        return {};
    return fromUtf16(path.substr(dot + 1)).toLower().toStdU16String();
}

// The type an extension the converter writes stands for; -1 for others.
int typeOfExtension(const std::u16string& extension) {
    if (extension == u"asf")
        return 0;
    for (std::size_t i = 0; i < kExportTypes.size(); ++i)
        if (extension == kExportTypes[i].extension)
            return int(i);
    return -1;
}

// The main window as the launch's host: its messages and its input.
class LaunchHost : public IExportLaunchHost {
public:
    LaunchHost(CMainDlg& window, const os::ResourceModules& resources, IPrompts& prompts)
        : window_(window), resources_(resources), prompts_(prompts) {}

    void ExportMessage(std::uint32_t textId, std::u16string_view argument,
                       std::size_t number) override {
        QString text = qt::text(resources_, textId);
        // The failure text is optional.
        if (text.isEmpty())
            return;
        text.replace(QStringLiteral("%d"), QString::number(number));
        text.replace(QStringLiteral("%s"), fromUtf16(argument));
        prompts_.Ask(&window_, text, qt::text(resources_, kTextExportCaption),
                     IPrompts::Buttons::Ok);
    }
    void EnableMainWindow(bool enable) override { window_.SetInputEnabled(enable); }

private:
    CMainDlg& window_;
    const os::ResourceModules& resources_;
    IPrompts& prompts_;
};

} // namespace

std::u16string CMainDlg::ExportPluginPath() const {
    return programFolder_ + u"/" + os::libraryFileName(u"norviexport");
}

void CMainDlg::SetInputEnabled(bool enable) {
    // The export's own windows belong to this one: disabling it would disable them too.
    // Only what the user can reach here is disabled.
    inputEnabled_ = enable;
    if (client_)
        client_->setEnabled(enable);
    if (menuBar_)
        menuBar_->setEnabled(enable);
    for (QShortcut* shortcut : findChildren<QShortcut*>(Qt::FindDirectChildrenOnly))
        shortcut->setEnabled(enable);
}

std::optional<std::u16string> CMainDlg::chooseExportFile() {
    IPrompts::SaveFileRequest request;
    request.title = qt::text(resources_, kTextExportTitle);
    for (const ExportType& type : kExportTypes)
        request.types.emplace_back(qt::text(resources_, type.text),
                                   QString::fromUtf16(type.extension));
    // The folder and type of the last export, else the recording's folder and the first.
    const std::optional<std::uint32_t> lastType = os::readUserNumber(kExportStoreKey, kStoreType);
    if (lastType && *lastType < kExportTypes.size())
        request.type = int(*lastType);
    const std::optional<std::u16string> lastFolder =
        os::readUserText(kExportStoreKey, kStoreFolder);
    request.folder = lastFolder && QDir(fromUtf16(*lastFolder)).exists()
                         ? fromUtf16(*lastFolder)
                         : fromUtf16(os::folderOf(state_.currentPath));
    QString base = fromUtf16(state_.displayName);
    if (const qsizetype dot = base.lastIndexOf(QLatin1Char('.')); dot > 0)
        base.truncate(dot);
    request.name = base + QLatin1Char('.') +
                   QString::fromUtf16(kExportTypes[std::size_t(request.type)].extension);

    const std::optional<IPrompts::SaveFileChoice> choice = prompts_->ChooseSaveFile(this, request);
    if (!choice || choice->path.empty())
        return std::nullopt;
    std::u16string path = choice->path;
    const int chosenType =
        choice->type >= 0 && choice->type < int(kExportTypes.size()) ? choice->type : 0;
    // The extension decides what is written: one the export does not write (the
    // recording's own, say) gets the chosen type's after it instead of being written over.
    int type = typeOfExtension(extensionOf(path));
    if (type < 0) {
        type = chosenType;
        path += u".";
        path += kExportTypes[std::size_t(type)].extension;
    }
    os::writeUserNumber(kExportStoreKey, kStoreType, std::uint32_t(type));
    os::writeUserText(kExportStoreKey, kStoreFolder, os::folderOf(path));
    return path;
}

void CMainDlg::exportCommand() {
    IEditor* editor = Editor();
    if (!state_.fileOpen)
        return;
    stopPreview(0);
    // The export reads the recording's file: changes go into it first when the user wants
    // them, through Save As when it cannot be written over. Changes that were to be kept
    // but could not be saved end the command rather than export the file without them.
    if (editor && editor->IsModified()) {
        const IPrompts::Answer answer = askUnsaved(IPrompts::Buttons::YesNoCancel);
        if (answer == IPrompts::Answer::Cancel)
            return;
        if (answer == IPrompts::Answer::Yes) {
            if (!saveBeforeLeaving())
                return;
            // The saved recording stays open here: it is held again.
            if (!lock_.Held())
                lock_.Take(state_.currentPath);
            state_.writable = lock_.Writable();
            setTitle();
            updateToolbars();
        }
    }
    const std::optional<std::u16string> output = chooseExportFile();
    if (!output)
        return;
    LaunchHost host(*this, resources_, *prompts_);
    if (LaunchExport(ExportPluginPath(), state_.currentPath, *output, NotifyHandle(), host) == 0)
        show();
}

} // namespace norvi::editor
