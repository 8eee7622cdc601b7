// Keys delivered as the window system delivers them, through the shortcut map, before and
// after a drop-down of the menu bar was opened and closed with Escape.
#include "EditorWindowTest.h"
#include "InsertFileDlg.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QWindow>
#include <map>

// What the window system integration calls for every key press before delivering it: the
// shortcut map's turn. Exported by Qt's GUI library for its test library.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k,
                                               Qt::KeyboardModifiers mods, const QString& text,
                                               bool autorep, ushort count);

namespace {

using namespace norvi;
using namespace norvi::editor;
using namespace norvi::editor::test;

// Counts the shortcut map's complaints about one key bound twice.
class AmbiguityCounter {
public:
    AmbiguityCounter() {
        count_ = 0;
        previous_ = qInstallMessageHandler(&AmbiguityCounter::handle);
    }
    ~AmbiguityCounter() { qInstallMessageHandler(previous_); }
    AmbiguityCounter(const AmbiguityCounter&) = delete;
    AmbiguityCounter& operator=(const AmbiguityCounter&) = delete;
    int count() const { return count_; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (text.contains(QStringLiteral("Ambiguous shortcut overload")))
            ++count_;
        else if (previous_)
            previous_(type, context, text);
    }
    static inline int count_ = 0;
    static inline QtMessageHandler previous_ = nullptr;
};

class Shortcuts : public EditorWindowTest {
protected:
    // A key press and release on the window that has the keyboard, through the shortcut map.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::activePopupWidget();
        if (!target)
            target = QApplication::focusWidget();
        if (!target)
            target = window_.get();
        QWindow* w = target->window()->windowHandle();
        ASSERT_NE(w, nullptr);
        if (!qt_sendShortcutOverrideEvent(w, 0, key, modifiers, QString(), false, 1)) {
            QKeyEvent down(QEvent::KeyPress, key, modifiers);
            QApplication::sendEvent(target, &down);
            QKeyEvent up(QEvent::KeyRelease, key, modifiers);
            QApplication::sendEvent(target, &up);
        }
        pumpFor(10);
    }
    void activate() {
        window_->activateWindow();
        ASSERT_TRUE(pumpUntil(
            [this] { return QGuiApplication::focusWindow() == window_->windowHandle(); }, 2000));
    }
    // Opens drop-down `index` of the menu bar and closes it with Escape.
    void openAndEscapeMenu(int index) {
        auto* bar = window_->findChild<QMenuBar*>();
        ASSERT_NE(bar, nullptr);
        const QList<QAction*> tops = bar->actions();
        ASSERT_GT(tops.size(), index);
        bar->setActiveAction(tops[index]);
        ASSERT_TRUE(pumpUntil([] { return QApplication::activePopupWidget() != nullptr; }, 2000));
        press(Qt::Key_Escape);
        ASSERT_TRUE(pumpUntil([] { return QApplication::activePopupWidget() == nullptr; }, 2000));
        // The window manager gives the keyboard back to the main window; the offscreen
        // platform leaves it with the closed drop-down.
        activate();
    }
    // F5 plays, Ctrl+A selects everything, Ctrl+Shift+I asks for a file to insert.
    void useTheKeys() {
        window_->Command(cmd::kStop);
        window_->Timeline().ClearSelection();
        press(Qt::Key_F5);
        EXPECT_TRUE(state().playing) << "F5";
        window_->Command(cmd::kStop);

        press(Qt::Key_A, Qt::ControlModifier);
        EXPECT_EQ(window_->Timeline().SelectionStart(), 0u) << "Ctrl+A";
        EXPECT_EQ(window_->Timeline().SelectionEnd(), state().totalLength) << "Ctrl+A";

        int dialogs = 0;
        prompts_.dialogs.push_back([&dialogs](QDialog& d) {
            if (dynamic_cast<CInsertFileDlg*>(&d))
                ++dialogs;
            return int(QDialog::Rejected);
        });
        press(Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(dialogs, 1) << "Ctrl+Shift+I";
        prompts_.dialogs.clear();
    }
};

TEST_F(Shortcuts, WorkAfterAMenuWasClosedWithEscape) {
    openNew();
    activate();
    AmbiguityCounter ambiguous;
    {
        SCOPED_TRACE("before any menu");
        useTheKeys();
    }
    for (int menu : {0, 1, 2}) {
        SCOPED_TRACE(menu);
        openAndEscapeMenu(menu);
        useTheKeys();
    }
    EXPECT_EQ(ambiguous.count(), 0);
}

// The keys stay on show in the menus, also after the Pause item changed its text; the items
// themselves bind none.
TEST_F(Shortcuts, MenuItemsShowTheirKeysWithoutBindingThem) {
    openNew();
    window_->MenuItemEnabled(cmd::kPause);
    std::map<QString, QString> keys;
    for (QMenu* menu : window_->findChild<QMenuBar*>()->findChildren<QMenu*>())
        for (QAction* action : menu->actions()) {
            EXPECT_TRUE(action->shortcut().isEmpty()) << action->text().toStdString();
            const qsizetype tab = action->text().indexOf(u'\t');
            if (tab >= 0)
                keys[action->text().left(tab)] = action->text().mid(tab + 1);
        }
    EXPECT_EQ(keys[QStringLiteral("&Play")], QStringLiteral("F5"));
    EXPECT_EQ(keys[QStringLiteral("&Pause")], QStringLiteral("F6"));
    EXPECT_EQ(keys[QStringLiteral("Select &All")], QStringLiteral("Ctrl+A"));
}

} // namespace
