/*
 * Gives the edit dialogs their shared construction, messages and placement. A template that fails
 * to load is no exception: the constructor keeps the error text, and isComplete() judges by that
 * text alone, so it has to be asked before the controls are relied on. Messages go to the caller's
 * sink when there is one and open a modal box otherwise.
 */
#include "DialogSupport.h"

#include "qtbridge/DialogTemplate.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>

namespace norvi::editor {

bool loadDialogTemplate(const os::ResourceModules& modules, std::uint32_t id, QDialog* dialog,
                        QString* error) {
    return qt::applyTemplate(modules, id, dialog, error);
}

CTemplateDialog::CTemplateDialog(const os::ResourceModules& modules, std::uint32_t templateId,
                                 QWidget* parent)
    : QDialog(parent), modules_(modules) {
    loadDialogTemplate(modules, templateId, this, &templateError_);
}

bool CTemplateDialog::isComplete(QString* error) const {
    if (error)
        *error = templateError_;
    return templateError_.isEmpty();
}

void CTemplateDialog::connectButtons(const std::function<void()>& onOk, int deleteId,
                                     const std::function<void()>& onDelete) {
    // A template without one of these buttons is accepted; its connection is simply left out.
    if (auto* ok = qt::control<QAbstractButton>(this, 1))
        connect(ok, &QAbstractButton::clicked, this, onOk);
    if (auto* cancel = qt::control<QAbstractButton>(this, 2))
        connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    if (deleteId != 0 && onDelete)
        if (auto* remove = qt::control<QAbstractButton>(this, deleteId))
            connect(remove, &QAbstractButton::clicked, this, onDelete);
}

void showDialogMessage(const os::ResourceModules& modules, QDialog* dialog, const MessageSink& sink,
                       std::uint32_t textId, const QString& text) {
    if (sink) {
        sink(textId, text);
        return;
    }
    QMessageBox::warning(dialog, qt::text(modules, kMessageCaption), text, QMessageBox::Ok);
}

void placeTimeField(QDialog* dialog, int placeholderId, CEditorTimeCtrl* field,
                    std::uint32_t hundredths) {
    if (field == nullptr)
        return;
    field->SetValue(hundredths);
    QWidget* placeholder = qt::control(dialog, placeholderId);
    if (placeholder != nullptr) {
        // The font comes before SizeToContent(), which measures the text in it.
        field->SetTimeFont(placeholder->font());
        field->SizeToContent();
        // mapTo() also gets the position right for a placeholder nested in another widget. move()
        // counts from the field's parent, so the field has to be a direct child of dialog.
        const QPoint at = placeholder->mapTo(dialog, QPoint(0, 0));
        field->move(at);
        placeholder->hide();
    } else {
        field->SizeToContent();
    }
    field->show();
}

void centreDialog(QDialog* dialog) {
    QRect area;
    if (QWidget* owner = dialog->parentWidget()) {
        const QWidget* window = owner->window();
        area = QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    if (!area.isValid())
        return;
    // An owner of 800 by 600 at (100, 100) has its centre at (499, 399); a dialog of 300 by 200
    // goes to (349, 299).
    dialog->move(area.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
}

QString fillFirst(const QString& format, const QString& value) {
    static const QRegularExpression kSpec(QStringLiteral("%[sd]"));
    QString result = format;
    // One match only, and the inserted value is not searched again: "Item %d of %d" with "3" gives
    // "Item 3 of %d".
    const QRegularExpressionMatch match = kSpec.match(result);
    if (match.hasMatch())
        result.replace(match.capturedStart(), match.capturedLength(), value);
    return result;
}

} // namespace norvi::editor
