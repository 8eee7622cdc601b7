// The message boxes of the main window: errors carry the warning icon, questions the
// question icon.
#include "QtPrompts.h"

#include "AppFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

using namespace norvi::editor;
using Buttons = IPrompts::Buttons;

// Ask() holds the test until its box is closed, so a timer callback plays the user: it notes the
// icon and text, then presses the button of the case. The expectations run after Ask() has
// returned.
TEST(QtPrompts, ErrorsWarnAndQuestionsAsk) {
    test::editorResources();
    const struct {
        Buttons buttons;
        QMessageBox::Icon icon;
        QMessageBox::StandardButton press;
        IPrompts::Answer answer;
    } cases[] = {
        {Buttons::Ok, QMessageBox::Warning, QMessageBox::Ok, IPrompts::Answer::Ok},
        {Buttons::YesNo, QMessageBox::Question, QMessageBox::No, IPrompts::Answer::No},
        {Buttons::YesNoCancel, QMessageBox::Question, QMessageBox::Cancel,
         IPrompts::Answer::Cancel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.buttons));
        QMessageBox::Icon shown = QMessageBox::NoIcon;
        QString text;
        // Answers the box once it is up.
        std::function<void()> answer = [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // The first call may come before the box is the active modal widget, so the callback
            // tries again every 10 ms until it is.
            if (!box) {
                QTimer::singleShot(10, answer);
                return;
            }
            shown = box->icon();
            text = box->text();
            // The click closes the box and lets Ask() return, so the icon and text have to be
            // copied before it.
            box->button(c.press)->click();
        };
        // Has to be queued before Ask(), because nothing after that call runs while the box is
        // open. The timer fires from the event loop of the box.
        QTimer::singleShot(0, answer);
        CQtPrompts prompts;
        EXPECT_EQ(prompts.Ask(nullptr, QStringLiteral("It went wrong."), QStringLiteral("Title"),
                              c.buttons),
                  c.answer);
        EXPECT_EQ(shown, c.icon);
        EXPECT_EQ(text, QStringLiteral("It went wrong."));
    }
}

// The save dialog with several types: it starts as asked, and a name typed without an
// extension gets the extension of the type chosen in the dialog.
TEST(QtPrompts, SaveDialogOffersItsTypes) {
    test::editorResources();
    const QString folder = QString::fromStdString(test::scratch().dir());
    IPrompts::SaveFileRequest request;
    request.title = QStringLiteral("Export");
    request.types = {{QStringLiteral("A (*.wmv)"), QStringLiteral("wmv")},
                     {QStringLiteral("B (*.mp4)"), QStringLiteral("mp4")},
                     {QStringLiteral("C (*.webm)"), QStringLiteral("webm")}};
    // Counts from zero into types, so 1 preselects the mp4 entry; the filter read from the open
    // dialog confirms it.
    request.type = 1;
    request.folder = folder;
    request.name = QStringLiteral("talk.mp4");

    // Filled while the dialog is open and compared after it has closed, when its widgets can no
    // longer be asked.
    QString title, filter, name, directory;
    std::function<void()> answer = [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            QTimer::singleShot(10, answer);
            return;
        }
        title = dialog->windowTitle();
        filter = dialog->selectedNameFilter();
        directory = dialog->directory().absolutePath();
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        // These are the object names inside Qt's own widget dialog. If either is not found, the
        // dialog is rejected so that the test ends instead of waiting for ever; name then stays
        // empty and its check fails.
        if (!edit || !types) {
            dialog->reject();
            return;
        }
        name = edit->text();
        // As a user's choice arrives.
        types->setCurrentIndex(2);
        // setCurrentIndex() does not emit the activated signals, which Qt keeps for choices made
        // by a user, so both are emitted by hand.
        emit types->activated(2);
        emit types->textActivated(types->itemText(2));
        edit->setText(QStringLiteral("clip"));
        // accept() is protected in QFileDialog, so it is called by name through the meta-object
        // system.
        QMetaObject::invokeMethod(dialog, "accept");
    };
    QTimer::singleShot(0, answer);
    CQtPrompts prompts;
    const std::optional<IPrompts::SaveFileChoice> choice = prompts.ChooseSaveFile(nullptr, request);
    EXPECT_EQ(title, QStringLiteral("Export"));
    EXPECT_EQ(filter, QStringLiteral("B (*.mp4)"));
    EXPECT_EQ(directory, folder);
    EXPECT_EQ(name, QStringLiteral("talk.mp4"));
    ASSERT_TRUE(choice);
    // The request started with mp4, so the .webm ending can only come from the type switched to in
    // the dialog.
    EXPECT_EQ(choice->path, (folder + QStringLiteral("/clip.webm")).toStdU16String());
    EXPECT_EQ(choice->type, 2);
}

} // namespace
