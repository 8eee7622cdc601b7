// The About dialog: its lines, layout, links and how a link reaches the browser.
#include "AboutDlg.h"

#include "ResourceImage.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "tests/ControlsTestApp.h"
#include "testsupport/TempDir.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace norvi::editor {
namespace {

// Loads the real resource library from the folder in NORVI_BIN_DIR, with an empty module as the
// fallback, so a text or icon must come from that library itself. The EXPECT checks report a
// failed load but do not stop the test.
os::ResourceModules faceModules() {
    const char* bin = std::getenv("NORVI_BIN_DIR");
    EXPECT_NE(bin, nullptr) << "NORVI_BIN_DIR is not set";
    os::Module module =
        os::Module::load(os::fromNative(std::string(bin ? bin : "") + "/norviface.so"));
    EXPECT_TRUE(module) << os::lastModuleError();
    return os::ResourceModules(std::move(module), os::Module());
}

// id is the number under which the dialog finds the link's label widget; label and target are the
// resource texts for its caption and its address.
struct LinkCase {
    int id;
    std::uint32_t label;
    std::uint32_t target;
};
constexpr LinkCase kLinks[] = {{6666, 17567, 17568}, {6667, 57699, 57701}, {6668, 57700, 57702}};

// The test framework builds a new fixture for each test, so each one loads its own modules. That
// happens before SetUp runs, while the dialogs are created in the test bodies, when the
// application object already exists.
class AboutDlgTest : public testing::Test {
protected:
    void SetUp() override { ensureTestApplication(); }
    os::ResourceModules modules_ = faceModules();
};

TEST_F(AboutDlgTest, LinesCarryTitleAndVersions) {
    CAboutDlg dialog(modules_);
    QString error;
    EXPECT_TRUE(dialog.isComplete(&error)) << error.toStdString();
    EXPECT_FALSE(dialog.windowTitle().isEmpty());
    const QString full = CAboutDlg::fullVersion();
    // Exactly four numeric parts are required, which the split below relies on when it reads
    // parts[1].
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$")).match(full).hasMatch())
        << full.toStdString();
    EXPECT_TRUE(full.startsWith(QString::number(CAboutDlg::majorVersion()) + QLatin1Char('.')));
    // The title names the major version; before version 1 that would be a bare "0", and the
    // minor version goes with it.
    const QStringList parts = full.split(QLatin1Char('.'));
    const QString shown = CAboutDlg::majorVersion() > 0 ? parts[0] : parts[0] + '.' + parts[1];
    EXPECT_EQ(dialog.titleLine(), QStringLiteral("Norvi Studio ") + shown);
    EXPECT_FALSE(dialog.titleLine().endsWith(QStringLiteral(" 0")));
    EXPECT_EQ(dialog.versionLine(), QStringLiteral("Version ") + full);
    EXPECT_EQ(dialog.descriptionLine(), resourceText(modules_, 15092));
    EXPECT_FALSE(dialog.windowIcon().isNull()) << "icon 128";
    EXPECT_EQ(dialog.font().pixelSize(), 11);
}

TEST_F(AboutDlgTest, LayoutOfTheBoxItsLinksAndOk) {
    CAboutDlg dialog(modules_);
    EXPECT_GE(dialog.width(), 300);
    EXPECT_LE(dialog.width(), 600);
    EXPECT_EQ(dialog.height(), 180);
    const QRect screen = QApplication::primaryScreen()->geometry();
    // One pixel of tolerance covers the rounding of QRect::center() for even sizes.
    EXPECT_LE(std::abs(dialog.geometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(dialog.geometry().center().y() - screen.center().y()), 1);

    // Holds the right edge of the previous link, so that each link must start at or beyond it.
    int right = 0;
    for (const LinkCase& c : kLinks) {
        SCOPED_TRACE(c.id);
        QLabel* link = dialog.link(c.id);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->property("norviId").toInt(), c.id);
        EXPECT_TRUE(link->text().contains(resourceText(modules_, c.label).toHtmlEscaped()));
        EXPECT_EQ(dialog.linkTarget(c.id), resourceText(modules_, c.target));
        EXPECT_FALSE(link->autoFillBackground());
        EXPECT_EQ(link->font().pixelSize(), 11);
        // One row below the description, left to right, inside the box.
        EXPECT_GT(link->y(), 56);
        // The first link serves as the reference for the row's y.
        EXPECT_EQ(link->y(), dialog.link(6666)->y());
        EXPECT_GE(link->x(), right);
        right = link->geometry().right();
        EXPECT_LT(right, dialog.width());
    }
    auto* ok = dialog.findChild<QPushButton*>();
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->property("norviId").toInt(), 1);
    // QRect::right() is the last pixel inside the button, hence the - 1: in a box 300 wide a right
    // edge at 289 leaves a margin of exactly 10.
    EXPECT_EQ(dialog.width() - ok->geometry().right() - 1, 10);
    EXPECT_EQ(dialog.height() - ok->geometry().bottom() - 1, 10);
    EXPECT_GT(ok->y(), dialog.link(6666)->geometry().bottom());
}

TEST_F(AboutDlgTest, PaintsIconAndTextsBesideIt) {
    CAboutDlg dialog(modules_);
    const QImage shot = dialog.grab().toImage();
    // A pixel near the top right corner, away from the icon and the texts, stands for the plain
    // background.
    const QRgb background = shot.pixel(dialog.width() - 2, 2);
    // Counts the pixels in the area that differ from the background. QRect's bottom and right are
    // inclusive, so the loops use <=.
    const auto inked = [&](QRect area) {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                count += shot.pixel(x, y) != background;
        return count;
    };
    // The areas follow the dialog's layout: a 32x32 icon at (14, 14) and text lines starting at x
    // 60. The thresholds ask for some ink, not for an exact shape, so they do not depend on how a
    // font draws its glyphs.
    EXPECT_GT(inked({14, 14, 32, 32}), 100) << "icon";
    EXPECT_GT(inked({60, 14, 120, 14}), 20) << "title line";
    EXPECT_GT(inked({60, 36, 120, 12}), 20) << "version line";
    EXPECT_GT(inked({60, 56, 120, 12}), 20) << "description";
    EXPECT_EQ(inked({60, 2, 120, 10}), 0) << "nothing above the title";
}

// The third constructor argument replaces the browser start with a function that records the
// address and reports success, so the whole click path runs without leaving the process.
TEST_F(AboutDlgTest, ClickingALinkOpensItsTarget) {
    QStringList opened;
    CAboutDlg dialog(modules_, nullptr, [&](const QString& url) {
        opened << url;
        return true;
    });
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QSignalSpy reports(&dialog, &CAboutDlg::linkOpened);
    for (const LinkCase& c : kLinks) {
        SCOPED_TRACE(c.id);
        QLabel* link = dialog.link(c.id);
        // The click goes to the middle of the label, so the link text has to cover that point.
        QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
        ASSERT_FALSE(opened.isEmpty());
        // takeLast empties the list again, so the check above proves that the next click opened
        // something itself.
        EXPECT_EQ(opened.takeLast(), resourceText(modules_, c.target));
    }
    EXPECT_EQ(reports.count(), 3);
    EXPECT_TRUE(dialog.isVisible()) << "a link leaves the box open";

    QTest::mouseClick(dialog.findChild<QPushButton*>(), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    // OK closes the box as accepted, not merely hidden.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(AboutDlgTest, WithoutTemplateOrWithALongDescription) {
    // The fixture library has no template and a description too long for 600 pixels.
    os::ResourceModules fixture(os::Module::load(os::programFolder() + u"/toolbarfixture.so"),
                                os::Module());
    ASSERT_TRUE(fixture.library()) << os::lastModuleError();
    CAboutDlg dialog(fixture);
    QString error;
    EXPECT_FALSE(dialog.isComplete(&error));
    // The error has to name the number of the template that was not found.
    EXPECT_TRUE(error.contains(QLatin1String("1621"))) << error.toStdString();
    // Without a template the height is 192, not the 180 of the complete dialog.
    EXPECT_EQ(dialog.height(), 192);
    // The description starts at x 60 and keeps 14 pixels free on its right.
    const int needed =
        60 + QFontMetrics(dialog.font()).horizontalAdvance(dialog.descriptionLine()) + 14;
    // Makes sure the fixture's text really is too wide; otherwise the width rule below would not
    // be exercised.
    ASSERT_GT(needed, 600);
    // Past 600 the box grows by only half of the excess: a need of 700 gives a width of 650.
    EXPECT_EQ(dialog.width(), (needed + 600) / 2);
    for (const LinkCase& c : kLinks)
        EXPECT_NE(dialog.link(c.id), nullptr);
    EXPECT_NE(dialog.findChild<QPushButton*>(), nullptr);

    // Its first link has a label but no target: no browser starts for it.
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QSignalSpy reports(&dialog, &CAboutDlg::linkOpened);
    QLabel* link = dialog.link(6666);
    QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
    // The signal is sent even when nothing was opened; its arguments are the address, here empty,
    // and whether the opening succeeded.
    ASSERT_EQ(reports.count(), 1);
    EXPECT_TRUE(reports.at(0).at(0).toString().isEmpty());
    EXPECT_FALSE(reports.at(0).at(1).toBool());
}

// Runs the dialog with its default opener and puts a small script in the browser's place through
// the BROWSER variable. The script records how many arguments it got and the first of them.
TEST_F(AboutDlgTest, DefaultBrowserGetsTheLinkAsOneArgument) {
    test::TempDir dir;
    const std::string script = dir.path("browser.sh");
    const std::string record = dir.path("argument");
    {
        std::ofstream out(script);
        out << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << record << "'\n";
    }
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    const char* old = std::getenv("BROWSER");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv changes
    // the variable.
    const std::string saved = old ? old : "";
    ::setenv("BROWSER", script.c_str(), 1);

    CAboutDlg dialog(modules_);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QSignalSpy reports(&dialog, &CAboutDlg::linkOpened);
    QLabel* link = dialog.link(6667);
    QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
    ASSERT_EQ(reports.count(), 1);
    EXPECT_TRUE(reports.at(0).at(1).toBool());
    QFile file(QString::fromStdString(record));
    // The script runs as a separate process, so its file may appear after the click returns; this
    // waits for it for up to 100 x 20 ms, or 2 seconds.
    for (int i = 0; i < 100 && !file.exists(); ++i)
        QTest::qWait(20);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The leading 1 is the argument count: an address split at a special character would give a
    // higher number.
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
              QStringLiteral("1|") + resourceText(modules_, 57701));

    // old now only tells whether the variable existed. If it did not, it is removed again, since
    // an empty value is not the same as an unset one.
    if (old)
        ::setenv("BROWSER", saved.c_str(), 1);
    else
        ::unsetenv("BROWSER");
}

} // namespace
} // namespace norvi::editor
