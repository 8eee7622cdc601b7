// The message boxes of the main window: errors carry the warning icon, questions the
// question icon.
#include "QtPrompts.h"

#include "AppFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

using namespace norvi::editor;
using Buttons = IPrompts::Buttons;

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
            if (!box) {
                QTimer::singleShot(10, answer);
                return;
            }
            shown = box->icon();
            text = box->text();
            box->button(c.press)->click();
        };
        QTimer::singleShot(0, answer);
        CQtPrompts prompts;
        EXPECT_EQ(prompts.Ask(nullptr, QStringLiteral("It went wrong."), QStringLiteral("Title"),
                              c.buttons),
                  c.answer);
        EXPECT_EQ(shown, c.icon);
        EXPECT_EQ(text, QStringLiteral("It went wrong."));
    }
}

} // namespace
