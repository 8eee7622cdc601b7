// File information: the lines' texts, the size taken from the file, and the layout.
#include "EditorFileInfo.h"

#include "DialogsTestSupport.h"
#include "platform/File.h"
#include "qtbridge/DialogTemplate.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace norvi::editor {
namespace {

using test::faceModules;

// GoogleTest builds a new fixture object for each test, so the temporary directory is fresh every
// time and is removed with its files when the test ends. Files made in one test can't be seen by
// the next.
class EditorFileInfoTest : public testing::Test {
protected:
    // The application object has to exist before a test builds a dialog, because Qt can't create
    // widgets without one. The fatal assertion on the directory keeps the test body from running
    // if there is nowhere to put files.
    void SetUp() override {
        test::ensureApplication();
        ASSERT_TRUE(dir_.isValid());
    }

    // Sets the length with resize() and writes no content, since these tests look at the size
    // alone. The QFile closes when it goes out of scope, so no handle from here is open once the
    // path is returned. Reusing a name replaces the earlier file, because WriteOnly truncates it
    // first.
    QString makeFile(const QString& name, qint64 size) {
        const QString path = dir_.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(size));
        return path;
    }

    QTemporaryDir dir_;
};

TEST_F(EditorFileInfoTest, VersionWordToText) {
    struct Case {
        std::uint32_t version;
        const char* text;
    };
    // High bytes 6 to 9 select 2.2, 2.5, 2.6 and 2.7, and under 9 the low byte refines the result:
    // 1 gives 2.8, 2 gives 2.9, 3 and 0x0F give 3.0. A low byte of 0x10 is back at 2.7, so this is
    // not a plain "3 or more" rule. High bytes outside that range, such as 5, 0 and 0x0A, read as
    // 2.1.
    const Case cases[] = {{0x0600, "2.2"}, {0x0700, "2.5"}, {0x0800, "2.6"}, {0x0900, "2.7"},
                          {0x0901, "2.8"}, {0x0902, "2.9"}, {0x0903, "3.0"}, {0x090F, "3.0"},
                          {0x0910, "2.7"}, {0x0500, "2.1"}, {0x0000, "2.1"}, {0x0A01, "2.1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(CEditorFileInfo::versionText(c.version), QString::fromLatin1(c.text));
        // The same word goes through a dialog as well, so the static conversion and the line built
        // from SetVersion can't drift apart.
        CEditorFileInfo dialog(faceModules());
        dialog.SetVersion(c.version);
        EXPECT_EQ(dialog.VersionText(), QString::fromLatin1(c.text));
    }
}

TEST_F(EditorFileInfoTest, LengthLine) {
    struct Case {
        std::uint32_t ms;
        const char* text;
    };
    // Fractions of a second are dropped, not rounded: 59999 ms stays at 59 sec. Minutes don't roll
    // over into hours, so 3601500 ms reads as 60 minutes 1 sec. Both 0 and 1 take the singular
    // "minute".
    const Case cases[] = {{125000, "2 minutes 5 sec."},
                          {60000, "1 minute 0 sec."},
                          {59999, "0 minute 59 sec."},
                          {3600000 + 1500, "60 minutes 1 sec."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        CEditorFileInfo dialog(faceModules());
        dialog.SetLength(c.ms);
        EXPECT_EQ(dialog.LengthText(), QString::fromLatin1(c.text));
    }
}

TEST_F(EditorFileInfoTest, SizeLineFromTheFile) {
    struct Case {
        const char* label;
        qint64 size; // -1: no such file
        const char* text;
    };
    // One MB is 1048576 bytes here, and the decimal is cut, not rounded: 1048575 bytes is 0.9999
    // of that and shows as 0.9. An empty file gives the same "Unknown" as a missing one.
    const Case cases[] = {
        {"one and a half MiB", 1572864, "1.5 MB (1,572,864 bytes)"},
        {"under a thousand", 999, "0.0 MB (999 bytes)"},
        {"thousands", 1000, "0.0 MB (1,000 bytes)"},
        {"one byte under a MiB", 1048575, "0.9 MB (1,048,575 bytes)"},
        {"empty file", 0, "Unknown"},
        {"missing file", -1, "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString path = c.size < 0 ? dir_.filePath(QStringLiteral("missing.nrf"))
                                        : makeFile(QStringLiteral("f.nrf"), c.size);
        CEditorFileInfo dialog(faceModules());
        dialog.SetPath(path);
        EXPECT_EQ(dialog.SizeLabel(), QStringLiteral("Size:"));
        EXPECT_EQ(dialog.SizeText(), QString::fromLatin1(c.text));
        // Guards against a wrong test file, and shows that SetPath left the length on disk alone.
        // The empty and missing rows have no such length to compare.
        if (c.size > 0) {
            EXPECT_EQ(QFileInfo(path).size(), c.size);
        }
    }
}

TEST_F(EditorFileInfoTest, SizeOfTheFileTheEditorKeepsLocked) {
    const QString path = makeFile(QStringLiteral("open.nrf"), 2048);
    // The editor holds its open recording the way its file lock does.
    const os::FileHandle lock =
        os::openFile(path.toStdU16String(), {os::Access::Read, os::ShareRead});
    // Without a valid handle the dialog would be measuring an unlocked file, and the test could
    // pass without proving anything.
    ASSERT_NE(lock, os::kInvalidFile);
    CEditorFileInfo dialog(faceModules());
    // Runs while the other handle is still open and shares reading only, so whatever the dialog
    // does with the path here has to get along with that.
    dialog.SetPath(path);
    os::closeFile(lock);
    // Comparing with a filled optional also fails when no size was found, since an empty optional
    // never equals 2048.
    EXPECT_EQ(dialog.FileSize(), std::optional<std::uint64_t>(2048));
}

TEST_F(EditorFileInfoTest, LargeSizesKeepTheirDigits) {
    struct Case {
        std::uint64_t size;
        const char* bytes;
        const char* megabytes;
    };
    // The last two sizes go past the signed and the unsigned 32-bit range, so a narrower type
    // anywhere in the conversion would change the digits. 5368709120 / 1048576 is exactly 5120,
    // and 1234567 bytes is 1.177 MB, cut to 1.1. The trailing space belongs to the returned text.
    const Case cases[] = {{1234567, "1,234,567", "1.1 "},
                          {3000000000ull, "3,000,000,000", "2861.0 "},
                          {5368709120ull, "5,368,709,120", "5120.0 "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(CEditorFileInfo::groupedBytes(c.size), QString::fromLatin1(c.bytes));
        EXPECT_EQ(CEditorFileInfo::megabytes(c.size), QString::fromLatin1(c.megabytes));
    }
}

TEST_F(EditorFileInfoTest, LayoutAndControls) {
    const QString path = makeFile(QStringLiteral("talk.nrf"), 4096);
    CEditorFileInfo dialog(faceModules());
    QString error;
    EXPECT_TRUE(dialog.isComplete(&error)) << error.toStdString();
    dialog.SetLength(125000);
    dialog.SetDisplayName(QStringLiteral("talk"));
    dialog.SetDisplayName(QString()); // ignored
    dialog.SetPath(path);
    dialog.show();

    // "Location:" is shorter than 14 characters.
    EXPECT_EQ(dialog.size(), QSize(324, 225));
    // The OK button is centred: (324 - 78) / 2 = 123.
    EXPECT_EQ(qt::control(&dialog, 1)->geometry(), QRect(123, 186, 78, 22));
    auto* name = qt::control<QLabel>(&dialog, 2410);
    ASSERT_NE(name, nullptr);
    // The name starts at 50 and ends 10 pixels before the right edge of the 324 pixel dialog. Its
    // text, checked next, also shows that the null name set above did not replace "talk".
    EXPECT_EQ(name->geometry(), QRect(50, 24, 324 - 10 - 50, 32));
    EXPECT_EQ(name->text(), QStringLiteral("talk"));
    EXPECT_EQ(name->font().pixelSize(), 13);
    auto* pathLabel = qt::control<QLabel>(&dialog, 2409);
    ASSERT_NE(pathLabel, nullptr);
    EXPECT_EQ(pathLabel->text(), path);
    // The column depends on how wide the labels turn out in the current font, so only its lower
    // bound is fixed. The path's rectangle is worked out from the actual column: at 99 it would be
    // 324 - 12 - 99 = 213 wide.
    EXPECT_GE(dialog.ValueColumn(), 99);
    EXPECT_EQ(pathLabel->geometry(),
              QRect(dialog.ValueColumn(), 71, 324 - 12 - dialog.ValueColumn(), 16));
    // Painting the lines.
    EXPECT_FALSE(dialog.grab().isNull());

    qt::control<QPushButton>(&dialog, 1)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// Every label fits left of the value column, the longest ("Format version:") included.
TEST_F(EditorFileInfoTest, ValuesStartRightOfEveryLabel) {
    CEditorFileInfo dialog(faceModules());
    dialog.show();
    // Labels are measured at 13 pixels, the size the layout test finds on the name label.
    // Measuring at another size would make the comparison below meaningless.
    QFont font = dialog.font();
    font.setPixelSize(13);
    const QFontMetrics metrics(font);
    for (const QString& label : {dialog.PathLabel(), qt::text(faceModules(), 17569),
                                 dialog.SizeLabel(), qt::text(faceModules(), 17559)}) {
        SCOPED_TRACE(label.toStdString());
        // An empty label has no width and would pass the next check whatever the column was.
        ASSERT_FALSE(label.isEmpty());
        // The column has to lie at least 20 pixels beyond the label's text width, so a label 90
        // pixels wide needs a column of 110 or more.
        EXPECT_GE(dialog.ValueColumn() - 16, metrics.horizontalAdvance(label) + 4);
    }
}

TEST_F(EditorFileInfoTest, ClosingEndsWithOk) {
    CEditorFileInfo dialog(faceModules());
    dialog.show();
    // QDialog normally treats closing the window as a rejection. This dialog has nothing to
    // cancel, so closing has to count as OK.
    dialog.close();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

} // namespace
} // namespace norvi::editor
