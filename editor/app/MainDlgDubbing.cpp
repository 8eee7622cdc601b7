// Audio dubbing: the stretch and source chosen in the dubbing dialog, a sound file dubbed at
// once or a narration recorded through the narration panel.
#include "AudioDubbingDlg.h"
#include "DubPanelDlg.h"
#include "MainDlg.h"
#include "norvitools/AudioDubbing.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "qtbridge/DialogTemplate.h"

namespace norvi::editor {

namespace {

// Sound files are read and converted by the commands library, which brings FFmpeg: it is
// loaded on the first dubbing from a file and kept.
tool::DubFromAudioFn dubFromAudio(std::u16string_view programFolder) {
    static os::Module library;
    if (!library) {
        library = os::Module::load(std::u16string(programFolder) + u"/" +
                                   os::libraryFileName(u"norvicommands"));
    }
    return library ? library.function<tool::DubFromAudioFn>(tool::kDubFromAudioExport) : nullptr;
}

} // namespace

void CMainDlg::dubbingCommand() {
    IEditor* editor = Editor();
    // The item is disabled then; its key does nothing either.
    if (!editor || !state_.fileOpen || !state_.audioOn || state_.totalLength < 100)
        return;
    stopPreview(0);
    const auto messages = [this](std::uint32_t, std::uint32_t caption, const QString& text) {
        prompts_->Ask(this, text, qt::text(resources_, caption), IPrompts::Buttons::Ok);
    };
    const auto chooser = [this](QWidget*, const QString& filter) {
        const std::optional<std::u16string> chosen =
            prompts_->ChooseFile(this, IPrompts::FileKind::Sound, filter);
        return chosen ? QString::fromStdU16String(*chosen) : QString();
    };
    CAudioDubbingDlg dialog(resources_, this, messages, chooser);
    const std::u16string folder = programFolder_;
    dialog.SetWaveDubber([editor, folder](std::uint32_t start, std::uint32_t end,
                                          const QString& path, QString* reason) {
        const tool::DubFromAudioFn dub = dubFromAudio(folder);
        if (dub == nullptr) {
            *reason = QString::fromStdString(os::lastModuleError());
            return tool::kDubSourceUnusable;
        }
        char why[1024] = {};
        const std::int32_t result =
            dub(editor, start, end, path.toUtf8().constData(), why, sizeof why);
        *reason = QString::fromUtf8(why);
        return result;
    });
    dialog.SetTimes(editor->GetDuration(), insertionPoint(),
                    timeline_->HasSelection() ? timeline_->SelectionEnd() : 0);
    if (prompts_->RunDialog(dialog) != QDialog::Accepted)
        return;
    if (dialog.GetMode() == CAudioDubbingDlg::kWaveFile) {
        refreshAfterEdit();
        return;
    }
    // A narration: the panel is modal over this window, which takes no commands meanwhile.
    const std::uint32_t start = dialog.GetStart();
    const std::uint32_t end = dialog.GetEnd();
    timeline_->SetSelection(start, end);
    state_.playing = true;
    state_.narrationActive = true;
    CDubPanelDlg panel(resources_, CDubPanelDlg::engineCalls(editor), start, end, this,
                       [this](std::uint32_t, std::uint32_t caption, const QString& text) {
                           prompts_->Ask(nullptr, text, qt::text(resources_, caption),
                                         IPrompts::Buttons::Ok);
                       });
    if (prompts_->RunDialog(panel) == QDialog::Accepted)
        editor->FinishNarration(start, end);
    state_.playing = false;
    state_.narrationActive = false;
    refreshAfterEdit();
}

} // namespace norvi::editor
