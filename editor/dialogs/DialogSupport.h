// What the edit dialogs share: their template and buttons, their messages, time fields over
// placeholders and centring over the owner.
#pragma once

#include "EditorTimeCtrl.h"
#include "platform/Resources.h"

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>

namespace norvi::editor {

// Shows one validation message (its caption is text 15002, with an OK button). Tests pass
// their own to record the message instead of opening a box.
using MessageSink = std::function<void(std::uint32_t textId, const QString& text)>;

inline constexpr std::uint32_t kMessageCaption = 15002;

// Builds template id into dialog; false with *error set when it is missing or bad.
bool loadDialogTemplate(const os::ResourceModules& modules, std::uint32_t id, QDialog* dialog,
                        QString* error);

// A dialog built from its template.
class CTemplateDialog : public QDialog {
public:
    // False with *error set when the template was missing or bad.
    bool isComplete(QString* error = nullptr) const;

protected:
    CTemplateDialog(const os::ResourceModules& modules, std::uint32_t templateId, QWidget* parent);
    // The template's OK button (1) runs onOk, Cancel (2) rejects, and the button deleteId,
    // when there is one, runs onDelete.
    void connectButtons(const std::function<void()>& onOk, int deleteId = 0,
                        const std::function<void()>& onDelete = {});

    const os::ResourceModules& modules_;

private:
    QString templateError_;
};

// A message box with caption 15002 and OK over dialog, unless sink takes it.
void showDialogMessage(const os::ResourceModules& modules, QDialog* dialog, const MessageSink& sink,
                       std::uint32_t textId, const QString& text);

// Places field where placeholder id lies (dialog coordinates), with the placeholder's font,
// sized to its text, showing hundredths; the placeholder is hidden. A missing placeholder
// leaves the field where it is.
void placeTimeField(QDialog* dialog, int placeholderId, CEditorTimeCtrl* field,
                    std::uint32_t hundredths);

// Centres dialog over its parent window, or over the screen without one.
void centreDialog(QDialog* dialog);

// printf-style fill of the first "%s" or "%d" of format.
QString fillFirst(const QString& format, const QString& value);

} // namespace norvi::editor
