// Remove frames: layout by channel choice, millisecond precision of unchanged fields, and
// the checks that keep the dialog open.
#include "RemoveFrameDlg.h"

#include "DialogsTestSupport.h"
#include "qtbridge/DialogTemplate.h"

#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <gtest/gtest.h>

namespace norvi::editor {
namespace {

using test::faceModules;
using test::MessageLog;

// The dialog takes start and end in milliseconds but edits them in hundredths of a second, shown
// in whole tenths. Its second constructor argument decides whether the channel choice is offered.
// Refusals arrive in log_ instead of a message box.
class RemoveFrameDlgTest : public testing::Test {
protected:
    void SetUp() override { test::ensureApplication(); }
    MessageLog log_;
};

TEST_F(RemoveFrameDlgTest, TemplateLoads) {
    CRemoveFrameDlg dialog(faceModules(), true);
    QString error;
    EXPECT_TRUE(dialog.isComplete(&error)) << error.toStdString();
    for (int id : {1003, 1004, 1005, 1006, 1007, 1008, 1009, 1, 2})
        EXPECT_NE(qt::control(&dialog, id), nullptr) << id;
}

TEST_F(RemoveFrameDlgTest, LayoutFollowsChannelChoice) {
    CRemoveFrameDlg single(faceModules(), true, nullptr, log_.sink());
    CRemoveFrameDlg both(faceModules(), false, nullptr, log_.sink());
    // Read before InitDialog, which rearranges the controls; afterwards the template's own sizes
    // could no longer be told from the result.
    const int choiceWidth = qt::control(&single, 1007)->width();
    const QSize holder = qt::control(&single, 1006)->size();
    single.SetRange(30000, 1000, 2000);
    both.SetRange(30000, 1000, 2000);
    // Lays out the dialog without showing it, so the geometry can be checked with no window on
    // screen.
    single.InitDialog();
    both.InitDialog();

    // As wide as the template's choice, or wider where a choice's text needs it.
    const int needed = std::max(qt::control(&single, 1007)->sizeHint().width(),
                                qt::control(&single, 1008)->sizeHint().width());
    // If the choices need 200 pixels and the template gives 180, the dialog is 200 + 12 + 44 = 256
    // wide. The choices are then 256 - 32 = 224 wide, enough for their text.
    const int right = std::max(choiceWidth, needed + 12) + 44;
    EXPECT_EQ(single.width(), right);
    for (int id : {1007, 1008})
        EXPECT_GE(qt::control(&single, id)->width(), qt::control(&single, id)->sizeHint().width())
            << "choice " << id << " is cut off";
    EXPECT_EQ(qt::control(&single, 1005)->pos(), QPoint(20, 10));
    // The field's right edge stays 28 pixels inside the dialog, however wide the choices make it.
    EXPECT_EQ(qt::control(&single, 1006)->geometry(),
              QRect(right - holder.width() - 28, 10, holder.width(), holder.height()));
    // The second row begins 10 pixels below the first, which starts at 10 and is as tall as the
    // placeholder.
    EXPECT_EQ(qt::control(&single, 1003)->geometry().topLeft(), QPoint(20, holder.height() + 20));
    EXPECT_EQ(qt::control(&single, 1003)->width(), qt::control(&single, 1005)->width() + 20);
    // The time fields sit where their placeholders were; the placeholders are hidden.
    EXPECT_EQ(single.StartField()->pos(), qt::control(&single, 1006)->pos());
    EXPECT_EQ(single.EndField()->pos(), qt::control(&single, 1004)->pos());
    EXPECT_TRUE(qt::control(&single, 1006)->isHidden());
    EXPECT_TRUE(qt::control(&single, 1004)->isHidden());

    // First free position below the two rows. With placeholders 20 pixels tall, the rows start at
    // 10 and 40 and y is 70. The group with the choices starts here, or the buttons do when there
    // is no choice.
    const int y = 2 * holder.height() + 30;
    EXPECT_EQ(qt::control(&single, 1009)->geometry(), QRect(10, y, right - 20, 90));
    EXPECT_EQ(qt::control(&single, 1007)->geometry(), QRect(20, y + 20, right - 32, 25));
    EXPECT_EQ(qt::control(&single, 1008)->geometry(), QRect(20, y + 50, right - 32, 25));
    EXPECT_TRUE(qt::control<QRadioButton>(&single, 1007)->isChecked());
    EXPECT_EQ(qt::control(&single, 1)->geometry(), QRect(20, y + 100, 80, 20));
    EXPECT_EQ(qt::control(&single, 2)->geometry(), QRect(right - 100, y + 100, 80, 20));
    EXPECT_EQ(single.height(), y + 156);

    for (int id : {1007, 1008, 1009}) {
        EXPECT_FALSE(qt::control(&single, id)->isHidden()) << id;
        EXPECT_TRUE(qt::control(&both, id)->isHidden()) << id;
    }
    // Without the choices the buttons move up by the 100 pixels the group would have taken, and
    // the dialog gets shorter by the same amount.
    EXPECT_EQ(qt::control(&both, 1)->geometry(), QRect(20, y, 80, 20));
    EXPECT_EQ(both.height(), single.height() - 100);
}

// A field can't show single milliseconds, so reading it back blindly would shift a selection
// nobody touched. 12345 ms shows as 1230, yet an unchanged field must still return 12345, not
// 12300. Once changed, the field's value counts: 1240 gives 12400. The two fields are independent,
// so editing one doesn't round the other.
TEST_F(RemoveFrameDlgTest, FieldsKeepSelectionPrecisionUntilChanged) {
    struct Case {
        const char* label;
        std::uint32_t start, end;
        int startField, endField; // hundredths typed by the user, -1 unchanged
        std::uint32_t wantStart, wantEnd;
    };
    const Case cases[] = {
        {"unchanged", 12345, 20099, -1, -1, 12345, 20099},
        {"start one tenth later", 12345, 20099, 1240, -1, 12400, 20099},
        {"end one tenth earlier", 12345, 20099, -1, 1990, 12345, 19900},
        {"start one tenth earlier", 12345, 20099, 1220, -1, 12200, 20099},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CRemoveFrameDlg dialog(faceModules(), false, nullptr, log_.sink());
        dialog.SetRange(30000, c.start, c.end);
        dialog.InitDialog();
        // Integer division cuts to tenths: 12345 / 10 = 1234, then 123, then 1230.
        EXPECT_EQ(dialog.StartField()->GetValue(), c.start / 10 / 10 * 10);
        if (c.startField >= 0)
            dialog.StartField()->SetValue(static_cast<std::uint32_t>(c.startField));
        if (c.endField >= 0)
            dialog.EndField()->SetValue(static_cast<std::uint32_t>(c.endField));
        EXPECT_TRUE(dialog.OnOK());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.GetStart(), c.wantStart);
        EXPECT_EQ(dialog.GetEnd(), c.wantEnd);
    }
    // The log is never cleared in this test, so one check covers all the rows.
    EXPECT_TRUE(log_.messages.empty());
}

TEST_F(RemoveFrameDlgTest, ChecksKeepTheDialogOpen) {
    struct Case {
        const char* label;
        std::uint32_t start, end;
        std::uint32_t endField; // hundredths
        std::uint32_t message;
        std::uint32_t endFieldAfter;
    };
    // The end must lie strictly after the start, so 500 hundredths against a start of 5000 ms is
    // refused just like 400. Those two values stay as typed, while 3010, past the 30000 ms total,
    // is reset to 3000.
    const Case cases[] = {
        {"start equals end", 5000, 6000, 500, 15055, 500},
        {"start after end", 5000, 6000, 400, 15055, 400},
        {"end past the total", 5000, 6000, 3010, 15086, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A separate log for each row, because exactly one message is expected per refusal.
        MessageLog log;
        CRemoveFrameDlg dialog(faceModules(), false, nullptr, log.sink());
        dialog.SetRange(30000, c.start, c.end);
        dialog.show();
        dialog.EndField()->SetValue(c.endField);
        EXPECT_FALSE(dialog.OnOK());
        EXPECT_TRUE(dialog.isVisible());
        ASSERT_EQ(log.ids(), std::vector<std::uint32_t>{c.message});
        EXPECT_EQ(log.messages[0].text, qt::text(faceModules(), c.message));
        EXPECT_EQ(dialog.EndField()->GetValue(), c.endFieldAfter);
    }
}

// The selection ends at 45000 ms in a recording of 30000. The cap must reach the result as well as
// the field: an untouched field normally hands back its original milliseconds, which here would be
// 45000.
TEST_F(RemoveFrameDlgTest, EndPastTotalIsCappedAtStartAndGapChoiceIsRead) {
    struct Case {
        int checked;
        int gap;
    };
    // Choice 1007, the one preselected by the layout, reports a gap at the cut as 1, and 1008
    // reports 0.
    for (const Case c : {Case{1007, 1}, Case{1008, 0}}) {
        SCOPED_TRACE(c.checked);
        CRemoveFrameDlg dialog(faceModules(), true, nullptr, log_.sink());
        dialog.SetRange(30000, 1000, 45000);
        dialog.show();
        EXPECT_EQ(dialog.EndField()->GetValue(), 3000u);
        qt::control<QRadioButton>(&dialog, c.checked)->setChecked(true);
        // The template's OK button runs the checks.
        qt::control<QPushButton>(&dialog, 1)->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.GetEnd(), 30000u);
        EXPECT_EQ(dialog.GetGapAtCut(), c.gap);
    }
    EXPECT_TRUE(log_.messages.empty());
}

TEST_F(RemoveFrameDlgTest, CancelRejects) {
    CRemoveFrameDlg dialog(faceModules(), false, nullptr, log_.sink());
    dialog.SetRange(30000, 1000, 2000);
    dialog.show();
    qt::control<QPushButton>(&dialog, 2)->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // This is the check that shows the button worked, since a new QDialog already has Rejected as
    // its result.
    EXPECT_FALSE(dialog.isVisible());
}

} // namespace
} // namespace norvi::editor
