// The segment dialog: its fields and defaults, and the checks against the segment list.
#include "SegmentDlg.h"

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

// In milliseconds, like each start and end below: the recordings here are 60 s long.
constexpr std::uint32_t kTotal = 60000;
// The first version whose names are stored as UTF-16; NameIsStoredByVersion and NameChecks also
// use 2305, the last with 8-bit names.
constexpr std::uint32_t kVersion = 2306;

// Each test starts from a list of two segments, Alpha at 15000 to 20000 and Beta at 30000 to
// 40000. The cases pick their ranges and names against these, so changing either segment changes
// which cases collide.
class SegmentDlgTest : public testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        SegmentRecord alpha = makeRecord(15000, 20000, QStringLiteral("Alpha"), kVersion);
        SegmentRecord beta = makeRecord(30000, 40000, QStringLiteral("Beta"), kVersion);
        segments_.AddSegment(&alpha, 0);
        segments_.AddSegment(&beta, 0);
        std::int32_t count = 0;
        SegmentRecord* const* list = segments_.GetSegments(&count);
        // A fatal failure here ends SetUp and keeps the test body from running, so alpha_ is never
        // used unset.
        ASSERT_EQ(count, 2);
        // Taken from the list because the local records end with SetUp. The dialog needs the
        // list's own entry to leave it out when it compares an edited segment with the others.
        alpha_ = list[0];
    }

    // A dialog over the list: new when existing is null, else editing it with a copy.
    std::unique_ptr<CSegmentDlg> open(std::uint32_t start, std::uint32_t end,
                                      SegmentRecord* existing) {
        // An edit works on this copy while the list entry is passed separately as existing. Each
        // call overwrites the record, so check the result of one dialog before opening the next.
        record_ = existing ? *existing : SegmentRecord{};
        if (!existing) {
            record_.start = start;
            record_.end = end;
        }
        auto dialog = std::make_unique<CSegmentDlg>(
            faceModules(), existing ? CSegmentDlg::kEdit : CSegmentDlg::kNew, nullptr, log_.sink());
        dialog->SetRange(kTotal, start, end);
        // The fourth argument is the segment's number as displayed: 3 for a new one after the two
        // in the list. It appears in label 2200 and in the default name.
        dialog->SetSegment(&segments_, &record_, existing, existing ? 2 : 3, kVersion);
        dialog->show();
        return dialog;
    }

    CSegmentProcess segments_;
    // NameChecks adds two more segments after this was taken and goes on using it, so the entry
    // has to keep its address when the list grows.
    SegmentRecord* alpha_ = nullptr;
    // The dialog writes its result here through a pointer, so the record must outlive it; the
    // dialogs are locals of the test bodies.
    SegmentRecord record_;
    MessageLog log_;
};

TEST_F(SegmentDlgTest, NewSegmentShowsRangeLengthAndDefaultName) {
    auto dialog = open(10000, 15000, nullptr);
    QString error;
    EXPECT_TRUE(dialog->isComplete(&error)) << error.toStdString();
    // The fields count hundredths of a second: 10000 ms reads as 1000.
    EXPECT_EQ(dialog->StartField()->GetValue(), 1000u);
    EXPECT_EQ(dialog->EndField()->GetValue(), 1500u);
    EXPECT_EQ(dialog->LengthField()->Text(), QStringLiteral("00:00:05.0"));
    EXPECT_FALSE(dialog->LengthField()->isEnabled());
    EXPECT_EQ(dialog->LengthField()->Spin(), nullptr);
    for (int id : {2192, 2194, 2196})
        EXPECT_TRUE(qt::control(dialog.get(), id)->isHidden()) << id;
    EXPECT_EQ(dialog->NameBox()->text(), qt::text(faceModules(), 15011) + QStringLiteral(" 3"));
    // 127 characters at two bytes each give the 254 bytes of the longest stored name.
    EXPECT_EQ(dialog->NameBox()->maxLength(), 127);
    EXPECT_EQ(qt::control<QLabel>(dialog.get(), 2200)->text(), QStringLiteral("3"));
    // Control 2189 is the delete button, which makes no sense for a segment that is not in the
    // list yet.
    EXPECT_TRUE(qt::control(dialog.get(), 2189)->isHidden());
    EXPECT_NE(dialog->windowTitle(), qt::text(faceModules(), 57685));
}

TEST_F(SegmentDlgTest, LengthIsInTenthsOfTheFieldsSeconds) {
    struct Case {
        std::uint32_t start, end;
        QString length;
    };
    // The expected texts fit ends cut to tenths before subtracting: 10099 and 14999 become 100 and
    // 149 tenths, so 4.9 s. 10050 and 15049 become 100 and 150, so 5.0 s although they lie only
    // 4999 ms apart. A start after the end shows zero instead of wrapping around as an unsigned
    // difference would.
    const Case cases[] = {
        {10000, 15000, QStringLiteral("00:00:05.0")},
        {10099, 14999, QStringLiteral("00:00:04.9")},
        {10050, 15049, QStringLiteral("00:00:05.0")},
        {20000, 10000, QStringLiteral("00:00:00.0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length.toStdString());
        auto dialog = open(c.start, c.end, nullptr);
        EXPECT_EQ(dialog->LengthField()->Text(), c.length);
    }
}

TEST_F(SegmentDlgTest, EditingShowsTheSegmentTitleAndDelete) {
    auto dialog = open(alpha_->start, alpha_->end, alpha_);
    EXPECT_EQ(dialog->windowTitle(), qt::text(faceModules(), 57685));
    EXPECT_FALSE(qt::control(dialog.get(), 2189)->isHidden());
    EXPECT_EQ(dialog->NameBox()->text(), QStringLiteral("Alpha"));
    // Deleting closes the dialog as accepted, just like OK, so a caller has to ask GetDelete() to
    // tell the two apart.
    qt::control<QPushButton>(dialog.get(), 2189)->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->GetDelete(), 1);
}

// Segments may touch but not overlap: ending at 15000, where Alpha starts, is accepted, while
// 15100 is refused. A range that holds Beta whole has neither end inside it and must still be
// caught. An edited segment is not compared with its own entry, so Alpha may grow to 14000 to
// 25000.
TEST_F(SegmentDlgTest, RangeChecks) {
    struct Case {
        const char* label;
        std::uint32_t start, end; // ms typed into the fields
        bool editAlpha;
        std::uint32_t message; // 0: accepted
    };
    const Case cases[] = {
        {"ends where another starts", 10000, 15000, false, 0},
        {"ends one tenth inside another", 10000, 15100, false, 15050},
        {"starts where another ends", 20000, 25000, false, 0},
        {"starts one tenth inside another", 19900, 25000, false, 15050},
        {"lies within another", 16000, 17000, false, 15050},
        {"holds another", 25000, 45000, false, 15050},
        {"start equals end", 5000, 5000, false, 15055},
        {"start after end", 6000, 5000, false, 15055},
        {"end past the total", 50000, 60100, false, 15086},
        {"end at the total", 50000, 60000, false, 0},
        {"edited segment grows over itself", 14000, 25000, true, 0},
        {"edited segment grows into another", 15000, 30100, true, 15050},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The log belongs to the fixture and would otherwise carry the previous case's message
        // into this one.
        log_.messages.clear();
        SegmentRecord* existing = c.editAlpha ? alpha_ : nullptr;
        auto dialog =
            open(existing ? existing->start : 1000, existing ? existing->end : 2000, existing);
        // Milliseconds to the fields' hundredths. The case values are whole tenths of a second, so
        // nothing is lost and record_ can be compared with them exactly.
        dialog->StartField()->SetValue(c.start / 10);
        dialog->EndField()->SetValue(c.end / 10);
        const bool closed = dialog->OnOK();
        if (c.message == 0) {
            EXPECT_TRUE(closed);
            EXPECT_TRUE(log_.messages.empty());
            EXPECT_EQ(record_.start, c.start);
            EXPECT_EQ(record_.end, c.end);
        } else {
            EXPECT_FALSE(closed);
            EXPECT_TRUE(dialog->isVisible());
            // Exactly one message: a range that fails must not be reported twice or by a second
            // check as well.
            ASSERT_EQ(log_.ids(), std::vector<std::uint32_t>{c.message});
        }
        if (c.message == 15086) {
            // Besides the message, the end field is set back to the last allowed value, 6000
            // hundredths.
            EXPECT_EQ(dialog->EndField()->GetValue(), kTotal / 10);
        }
    }
}

TEST_F(SegmentDlgTest, NameChecks) {
    struct Case {
        const char* label;
        bool editAlpha;
        QString name;
        std::uint32_t message;
    };
    const Case cases[] = {
        {"new with a free name", false, QStringLiteral("Gamma"), 0},
        {"new with another's name", false, QStringLiteral("Beta"), 15051},
        {"keeps its own name", true, QStringLiteral("Alpha"), 0},
        {"renamed to another's name", true, QStringLiteral("Beta"), 15051},
        {"empty name", false, QString(), 15071},
        {"new with a name stored as 8-bit text", false, QStringLiteral("Gr\u00f6\u00dfe"), 15051},
        {"the same name decomposed", false, QStringLiteral("Gro\u0308\u00dfe"), 15051},
        {"new with a UTF-16 name of an 8-bit file", false, QStringLiteral("Wide"), 15051},
    };
    // Names as files of both layouts carry them: 8-bit text before version 2306, UTF-16 from
    // then on, whatever the open recording's version.
    SegmentRecord narrow = makeRecord(100, 400, QStringLiteral("Gr\u00f6\u00dfe"), 2305);
    // Both extra segments end before 1000, clear of the 1000 to 2000 used for new ones, so that
    // only the name can cause a refusal.
    SegmentRecord wide = makeRecord(500, 900, QStringLiteral("Wide"), 2306);
    segments_.AddSegment(&narrow, 0);
    segments_.AddSegment(&wide, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        log_.messages.clear();
        SegmentRecord* existing = c.editAlpha ? alpha_ : nullptr;
        auto dialog =
            existing ? open(existing->start, existing->end, existing) : open(1000, 2000, nullptr);
        dialog->NameBox()->setText(c.name);
        EXPECT_EQ(dialog->OnOK(), c.message == 0);
        if (c.message == 0) {
            EXPECT_TRUE(log_.messages.empty());
            // Read back as text from the record the dialog filled, not from the name box.
            EXPECT_EQ(segmentNameText(record_), c.name);
        } else {
            ASSERT_EQ(log_.ids(), std::vector<std::uint32_t>{c.message});
        }
        if (c.message == 15051) {
            // The message quotes the name as typed: the decomposed spelling is matched against the
            // composed one but shown unchanged.
            EXPECT_EQ(log_.messages[0].text,
                      QStringLiteral("There is already a segment named \"%1\".").arg(c.name));
        }
    }
}

// The version given to SetSegment picks the layout. Both give length 10 for "Intro", two bytes for
// each of five characters; the 8-bit form fills the second half with zeros.
TEST_F(SegmentDlgTest, NameIsStoredByVersion) {
    for (std::uint32_t version : {2305u, 2306u}) {
        SCOPED_TRACE(version);
        SegmentRecord record;
        // Built here rather than with open(), which always passes kVersion.
        CSegmentDlg dialog(faceModules(), CSegmentDlg::kNew, nullptr, log_.sink());
        dialog.SetRange(kTotal, 1000, 2000);
        dialog.SetSegment(&segments_, &record, nullptr, 3, version);
        dialog.show();
        dialog.NameBox()->setText(QStringLiteral("Intro"));
        ASSERT_TRUE(dialog.OnOK());
        EXPECT_EQ(record.nameLength, 10);
        // The explicit size keeps the zero bytes, at which a plain C string would end.
        const QByteArray stored(record.name, 10);
        if (version < kUtf16NamesVersion) {
            EXPECT_EQ(stored, QByteArray("Intro\0\0\0\0\0", 10));
        } else {
            EXPECT_EQ(stored, QByteArray("I\0n\0t\0r\0o\0", 10));
        }
    }
}

// With no segment list, OK neither checks nor stores: the range runs backwards, which otherwise
// gives message 15055, yet the dialog closes and the record keeps its initial zeros.
TEST_F(SegmentDlgTest, WithoutEngineOkClosesUnchecked) {
    SegmentRecord record;
    CSegmentDlg dialog(faceModules(), CSegmentDlg::kNew, nullptr, log_.sink());
    dialog.SetRange(kTotal, 5000, 1000);
    dialog.SetSegment(nullptr, &record, nullptr, 1, kVersion);
    dialog.show();
    EXPECT_TRUE(dialog.OnOK());
    EXPECT_TRUE(log_.messages.empty());
    EXPECT_EQ(record.start, 0u);
    EXPECT_EQ(record.nameLength, 0);
}

} // namespace
} // namespace norvi::editor
