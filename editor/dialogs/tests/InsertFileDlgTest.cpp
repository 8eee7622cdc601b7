// Insert file: the insertion point check and the Open dialog that follows it.
#include "InsertFileDlg.h"

#include "DialogsTestSupport.h"
#include "qtbridge/DialogTemplate.h"

#include <QPushButton>
#include <gtest/gtest.h>

namespace norvi::editor {
namespace {

using test::faceModules;
using test::MessageLog;

// Milliseconds, like the positions given to the dialog; the position field itself counts in
// hundredths of a second.
constexpr std::uint32_t kTotal = 60000;

// Stands in for the user and the system: messages go to log_, and the Open dialog is replaced by a
// function that records its filter and answers with chosen_. The dialog's callback refers back to
// this fixture, so a dialog must not outlive it; the tests keep theirs in local variables.
class InsertFileDlgTest : public testing::Test {
protected:
    void SetUp() override { test::ensureApplication(); }

    // The callback reads chosen_ when it is called, not when the dialog is built, so a test may
    // set the answer at any time before OK. The position is set before the dialog is shown.
    std::unique_ptr<CInsertFileDlg> open(std::uint32_t position) {
        auto dialog = std::make_unique<CInsertFileDlg>(faceModules(), nullptr, log_.sink(),
                                                       [this](QWidget*, const QString& filter) {
                                                           filters_.push_back(filter);
                                                           return chosen_;
                                                       });
        dialog->SetPosition(kTotal, position);
        dialog->show();
        return dialog;
    }

    MessageLog log_;
    QString chosen_ = QStringLiteral("/recordings/other.nrf");
    std::vector<QString> filters_;
};

TEST_F(InsertFileDlgTest, PositionFieldSitsOnItsPlaceholder) {
    auto dialog = open(12345);
    QString error;
    EXPECT_TRUE(dialog->isComplete(&error)) << error.toStdString();
    // The field shows whole tenths of a second: 12345 ms is cut to 123 tenths, which is 1230
    // hundredths.
    EXPECT_EQ(dialog->PositionField()->GetValue(), 1230u);
    EXPECT_EQ(dialog->PositionField()->pos(), qt::control(dialog.get(), 1010)->pos());
    EXPECT_TRUE(qt::control(dialog.get(), 1010)->isHidden());
    EXPECT_NE(dialog->PositionField()->Spin(), nullptr);
}

TEST_F(InsertFileDlgTest, PositionCheck) {
    struct Case {
        const char* label;
        std::uint32_t position; // ms typed into the field
        bool accepted;
    };
    // The total length itself is a valid insertion point, meaning the end of the recording. The
    // refused row lies one field step further, 60100 ms.
    const Case cases[] = {
        {"at the start", 0, true},
        {"at the total length", kTotal, true},
        {"one tenth beyond", kTotal + 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        log_.messages.clear();
        filters_.clear();
        auto dialog = open(1000);
        // Converts milliseconds to the field's hundredths, so 60100 becomes 6010.
        dialog->PositionField()->SetValue(c.position / 10);
        // Clicking the template's button, instead of calling OnOK directly, also covers the
        // connection between the two.
        qt::control<QPushButton>(dialog.get(), 1)->click();
        EXPECT_EQ(dialog->result() == QDialog::Accepted, c.accepted);
        EXPECT_EQ(dialog->isVisible(), !c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(log_.messages.empty());
            EXPECT_EQ(dialog->GetPosition(), c.position);
            EXPECT_EQ(dialog->GetPath(), chosen_);
            // Exactly one request for a file, and a fatal check because the next line indexes the
            // list.
            ASSERT_EQ(filters_.size(), 1u);
            EXPECT_EQ(filters_[0], qt::text(faceModules(), 15073) + QStringLiteral(" (*.nrf)"));
        } else {
            EXPECT_EQ(log_.ids(), std::vector<std::uint32_t>{57683});
            // The Open dialog is not shown.
            EXPECT_TRUE(filters_.empty());
        }
    }
}

TEST_F(InsertFileDlgTest, CancelledOpenDialogKeepsItOpen) {
    // An empty path is how the Open dialog reports that it was cancelled.
    chosen_.clear();
    auto dialog = open(1000);
    EXPECT_FALSE(dialog->OnOK());
    EXPECT_TRUE(dialog->isVisible());
    // The Open dialog was reached once, so it was the missing path and not the position check that
    // kept this dialog open.
    EXPECT_EQ(filters_.size(), 1u);
    EXPECT_TRUE(dialog->GetPath().isEmpty());
}

TEST_F(InsertFileDlgTest, OverlongPathIsRefusedNotCut) {
    // The slash makes the path one character longer than kMaxPathChars, the shortest length that
    // has to be refused.
    chosen_ = QStringLiteral("/") + QString(CInsertFileDlg::kMaxPathChars, QLatin1Char('p'));
    auto dialog = open(1000);
    EXPECT_FALSE(dialog->OnOK());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(log_.messages.size(), 1u);
    // No shortened path may be left behind, since it would name a different file.
    EXPECT_TRUE(dialog->GetPath().isEmpty());
}

} // namespace
} // namespace norvi::editor
