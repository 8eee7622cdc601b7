/*
 * Each request becomes a modal Qt dialog, and its outcome is translated back into the types of
 * IPrompts. The file choosers set filters, suffix and mode before exec(), which blocks until the
 * user is done, and read the selection only after acceptance. Their dialogs live on the stack, so
 * nothing outlives the call.
 */
#include "QtPrompts.h"

#include <QFileDialog>
#include <QMessageBox>

namespace norvi::editor {

IPrompts::Answer CQtPrompts::Ask(QWidget* owner, const QString& text, const QString& caption,
                                 Buttons buttons) {
    QMessageBox box(owner);
    box.setWindowTitle(caption);
    box.setText(text);
    switch (buttons) {
    case Buttons::Ok:
        // The window's messages with only OK report what went wrong.
        box.setIcon(QMessageBox::Warning);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case Buttons::YesNo:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    case Buttons::YesNoCancel:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    case QMessageBox::Ok:
        return Answer::Ok;
    default:
        // Closing the box answers Cancel, or No where there is no Cancel.
        return buttons == Buttons::YesNo ? Answer::No : Answer::Cancel;
    }
}

std::optional<std::u16string> CQtPrompts::ChooseFile(QWidget* owner, FileKind kind,
                                                     const QString& filter) {
    QFileDialog dialog(owner);
    if (kind == FileKind::Sound) {
        // A sound filter may hold several entries, so "A (*.wav);;B (*.mp3)" becomes two filters.
        // The other kinds pass a bare description and get their pattern appended below.
        dialog.setNameFilters(filter.split(QStringLiteral(";;")));
        dialog.setDefaultSuffix(QStringLiteral("wav"));
    } else {
        dialog.setNameFilter(filter + QStringLiteral(" (*.nrf)"));
        dialog.setDefaultSuffix(QStringLiteral("nrf"));
    }
    // Open and Sound accept only a file that exists. SaveAs also takes a new name, and Qt by
    // default asks before an existing file is overwritten.
    if (kind != FileKind::SaveAs) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
    }
    // The check for an empty list keeps front() below valid.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front().toStdU16String();
}

std::optional<IPrompts::SaveFileChoice> CQtPrompts::ChooseSaveFile(QWidget* owner,
                                                                   const SaveFileRequest& request) {
    QFileDialog dialog(owner, request.title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    QStringList filters;
    for (const auto& [description, suffix] : request.types)
        filters << description;
    dialog.setNameFilters(filters);
    // An index into filters also fits request.types, because the loop above filled it in the same
    // order. An unknown filter gives an empty suffix, and equal descriptions resolve to the first
    // of them.
    const auto suffixOf = [&](const QString& filter) {
        const qsizetype index = filters.indexOf(filter);
        return index < 0 ? QString() : request.types[std::size_t(index)].second;
    };
    // With a type out of range no filter is preselected, and no default suffix is set until the
    // user picks a filter.
    if (request.type >= 0 && request.type < filters.size()) {
        dialog.selectNameFilter(filters[request.type]);
        dialog.setDefaultSuffix(suffixOf(filters[request.type]));
    }
    // The proposed name follows the type chosen.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&](const QString& filter) { dialog.setDefaultSuffix(suffixOf(filter)); });
    if (!request.folder.isEmpty())
        dialog.setDirectory(request.folder);
    if (!request.name.isEmpty())
        dialog.selectFile(request.name);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    // The type is found again by its description; if that fails, the type proposed in the request
    // is returned.
    const qsizetype type = filters.indexOf(dialog.selectedNameFilter());
    return SaveFileChoice{dialog.selectedFiles().front().toStdU16String(),
                          type < 0 ? request.type : int(type)};
}

int CQtPrompts::RunDialog(QDialog& dialog) {
    return dialog.exec();
}

} // namespace norvi::editor
