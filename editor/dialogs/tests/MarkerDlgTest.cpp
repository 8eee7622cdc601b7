// The marker dialog: its defaults, the time and name checks, and how the name is stored.
#include "MarkerDlg.h"

#include "DialogsTestSupport.h"
#include "SegmentName.h"
#include "SegmentProcess.h"
#include "qtbridge/DialogTemplate.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

namespace norvi::editor {
namespace {

using test::faceModules;
using test::makeRecord;
using test::MessageLog;

constexpr std::uint32_t kTotal = 60000;
// One above the 2305 that the tests below use for a name stored as 8-bit text.
constexpr std::uint32_t kVersion = 2306;

// Gives the dialog a real CSegmentProcess holding two markers and one segment, so the name checks
// run against stored records. The tests read the outcome from record_, which the dialog fills when
// OK succeeds.
class MarkerDlgTest : public testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        SegmentRecord first = makeRecord(5000, 0, QStringLiteral("First"), kVersion, kMarker);
        SegmentRecord second = makeRecord(9000, 0, QStringLiteral("Second"), kVersion, kMarker);
        // A segment of the same name is no marker.
        SegmentRecord segment = makeRecord(1000, 2000, QStringLiteral("Shared"), kVersion);
        markers_.AddMarker(&first, 0);
        markers_.AddMarker(&second, 0);
        markers_.AddSegment(&segment, 0);
        std::int32_t count = 0;
        // Taken from the engine's own list, not from the local record, which is gone once SetUp
        // returns. The count of two also confirms that the segment isn't listed among the markers.
        first_ = markers_.GetMarkers(&count)[0];
        ASSERT_EQ(count, 2);
    }

    // A null existing record means a new marker; otherwise record_ starts as a copy of the one
    // being edited. The dialog is given the address of record_, so that has to outlive it, and
    // opening another dialog overwrites the previous result.
    std::unique_ptr<CMarkerDlg> open(std::uint32_t time, SegmentRecord* existing, int number,
                                     std::uint32_t version = kVersion) {
        record_ = existing ? *existing : SegmentRecord{};
        record_.start = time;
        auto dialog = std::make_unique<CMarkerDlg>(faceModules(), nullptr, log_.sink());
        dialog->SetMarker(&markers_, kTotal, time, &record_, existing, number, version);
        dialog->show();
        return dialog;
    }

    CSegmentProcess markers_;
    SegmentRecord* first_ = nullptr;
    SegmentRecord record_;
    MessageLog log_;
};

TEST_F(MarkerDlgTest, NewMarkerShowsTimeNumberAndDefaultName) {
    auto dialog = open(12345, nullptr, 3);
    QString error;
    EXPECT_TRUE(dialog->isComplete(&error)) << error.toStdString();
    // Shown in whole tenths: 12345 ms becomes 1230 hundredths. The odd 45 ms don't come back on
    // OK, which is why the stored start below is 12300.
    EXPECT_EQ(dialog->TimeField()->GetValue(), 1230u);
    EXPECT_EQ(dialog->TimeField()->pos(), qt::control(dialog.get(), 2219)->pos());
    EXPECT_TRUE(qt::control(dialog.get(), 2219)->isHidden());
    EXPECT_EQ(dialog->NameBox()->text(), qt::text(faceModules(), 15011) + QStringLiteral(" 3"));
    EXPECT_EQ(dialog->NameBox()->maxLength(), 127);
    EXPECT_EQ(qt::control<QLabel>(dialog.get(), 2223)->text(), QStringLiteral("3"));
    // Control 2215 deletes the marker, which makes no sense before the marker exists.
    EXPECT_TRUE(qt::control(dialog.get(), 2215)->isHidden());
    EXPECT_NE(dialog->windowTitle(), qt::text(faceModules(), 57686));

    ASSERT_TRUE(dialog->OnOK());
    EXPECT_EQ(record_.start, 12300u);
    EXPECT_EQ(record_.end, 0u);
    EXPECT_EQ(segmentNameText(record_), qt::text(faceModules(), 15011) + QStringLiteral(" 3"));
}

TEST_F(MarkerDlgTest, EditingShowsTheMarkerTitleNameAndDelete) {
    auto dialog = open(first_->start, first_, 1);
    EXPECT_EQ(dialog->windowTitle(), qt::text(faceModules(), 57686));
    EXPECT_EQ(dialog->NameBox()->text(), QStringLiteral("First"));
    EXPECT_FALSE(qt::control(dialog.get(), 2215)->isHidden());
    qt::control<QPushButton>(dialog.get(), 2215)->click();
    // Deleting closes with the same result as OK, so a caller has to look at GetDelete to tell the
    // two apart.
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->GetDelete(), 1);
}

TEST_F(MarkerDlgTest, Checks) {
    struct Case {
        const char* label;
        bool editFirst;
        std::uint32_t time; // ms typed into the field
        QString name;
        std::uint32_t message; // 0: accepted
    };
    // The total length is still a valid time. Names must be unique among markers, yet a segment
    // may share one, and an edited marker may keep its own. The last two rows compare with a
    // marker stored under version 2305: the plain spelling must match across storage formats, and
    // "o" followed by U+0308 must match the single character U+00F6.
    const Case cases[] = {
        {"at the end", false, kTotal, QStringLiteral("Last"), 0},
        {"one tenth past the end", false, kTotal + 100, QStringLiteral("Last"), 15087},
        {"empty name", false, 1000, QString(), 15070},
        {"new with another marker's name", false, 1000, QStringLiteral("Second"), 15052},
        {"new with a segment's name", false, 1000, QStringLiteral("Shared"), 0},
        {"keeps its own name", true, 6000, QStringLiteral("First"), 0},
        {"renamed to another marker's name", true, 6000, QStringLiteral("Second"), 15052},
        {"a name stored as 8-bit text", false, 1000, QStringLiteral("Gr\u00f6\u00dfe"), 15052},
        {"the same name decomposed", false, 1000, QStringLiteral("Gro\u0308\u00dfe"), 15052},
    };
    // Added before the loop so that the last two rows have something to collide with.
    SegmentRecord narrow = makeRecord(20000, 0, QStringLiteral("Gr\u00f6\u00dfe"), 2305, kMarker);
    markers_.AddMarker(&narrow, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        log_.messages.clear();
        // The opening time hardly matters, because the field and the name are both overwritten
        // before OK.
        auto dialog = open(c.editFirst ? first_->start : 3000, c.editFirst ? first_ : nullptr, 3);
        dialog->TimeField()->SetValue(c.time / 10);
        dialog->NameBox()->setText(c.name);
        EXPECT_EQ(dialog->OnOK(), c.message == 0);
        if (c.message == 0) {
            EXPECT_TRUE(log_.messages.empty());
            // Exact equality works because the accepted times are whole tenths of a second and
            // lose nothing in the field.
            EXPECT_EQ(record_.start, c.time);
            EXPECT_EQ(segmentNameText(record_), c.name);
            continue;
        }
        EXPECT_TRUE(dialog->isVisible());
        // Exactly one message is expected, and the check is fatal because the first entry is read
        // below.
        ASSERT_EQ(log_.ids(), std::vector<std::uint32_t>{c.message});
        // A time past the end is pulled back to the total after the message: 6010 typed becomes
        // 6000.
        if (c.message == 15087) {
            EXPECT_EQ(dialog->TimeField()->GetValue(), kTotal / 10);
        }
        // The message quotes the name as typed, so the decomposed row expects its decomposed
        // spelling here.
        if (c.message == 15052) {
            EXPECT_EQ(log_.messages[0].text,
                      QStringLiteral("There is already a marker named \"%1\".").arg(c.name));
        }
    }
}

// 127 characters at two bytes each make 254. The same length is expected under both versions, so
// it doesn't drop to one byte per character for 2305.
TEST_F(MarkerDlgTest, LongestNameIsStoredWith254Bytes) {
    for (std::uint32_t version : {2305u, 2306u}) {
        SCOPED_TRACE(version);
        auto dialog = open(1000, nullptr, 3, version);
        // The box takes 127 characters, no more.
        dialog->NameBox()->setText(QString(130, QLatin1Char('m')));
        ASSERT_TRUE(dialog->OnOK());
        EXPECT_EQ(record_.nameLength, 254);
        EXPECT_EQ(segmentNameText(record_), QString(127, QLatin1Char('m')));
    }
}

// With no engine there is nothing to check against. The time, 65000 of 60000 ms, would otherwise
// be refused, yet OK closes silently and leaves the record without a name.
TEST_F(MarkerDlgTest, WithoutEngineOkClosesUnchecked) {
    SegmentRecord record;
    CMarkerDlg dialog(faceModules(), nullptr, log_.sink());
    dialog.SetMarker(nullptr, kTotal, kTotal + 5000, &record, nullptr, 1, kVersion);
    dialog.show();
    EXPECT_TRUE(dialog.OnOK());
    EXPECT_TRUE(log_.messages.empty());
    EXPECT_EQ(record.nameLength, 0);
}

} // namespace
} // namespace norvi::editor
