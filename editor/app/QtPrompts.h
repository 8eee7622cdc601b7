// The prompts as Qt message boxes and file dialogs.
#pragma once

#include "Prompts.h"

namespace norvi::editor {

// Keeps no state between calls: the message box and file choosers are built anew each time, while
// RunDialog runs a dialog that the caller owns. Each call blocks until the dialog closes.
class CQtPrompts : public IPrompts {
public:
    Answer Ask(QWidget* owner, const QString& text, const QString& caption,
               Buttons buttons) override;
    std::optional<std::u16string> ChooseFile(QWidget* owner, FileKind kind,
                                             const QString& filter) override;
    std::optional<SaveFileChoice> ChooseSaveFile(QWidget* owner,
                                                 const SaveFileRequest& request) override;
    int RunDialog(QDialog& dialog) override;
};

} // namespace norvi::editor
