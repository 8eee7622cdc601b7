// Toolbars filled from the real resource library and from small fixtures.
#include "ResourceImage.h"
#include "ToolBarCtrl.h"
#include "ToolBarWnd.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "tests/ControlsTestApp.h"

#include <QApplication>
#include <QHelpEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

namespace norvi::editor {
namespace {

// The check is an EXPECT because an ASSERT returns without a value and so compiles only in
// functions returning void. After a failed load the function therefore still hands on a module,
// one that tests false.
os::ResourceModules loadModules(const std::u16string& path) {
    os::Module module = os::Module::load(path);
    EXPECT_TRUE(module) << os::lastModuleError();
    return os::ResourceModules(std::move(module), os::Module());
}

os::ResourceModules faceModules() {
    const char* bin = std::getenv("NORVI_BIN_DIR");
    EXPECT_NE(bin, nullptr) << "NORVI_BIN_DIR is not set";
    // The missing variable was reported above without stopping, and building a std::string from a
    // null pointer is undefined, so an empty prefix stands in and the load fails on
    // "/norviface.so" instead.
    return loadModules(os::fromNative(std::string(bin ? bin : "") + "/norviface.so"));
}

os::ResourceModules fixtureModules() {
    return loadModules(os::programFolder() + u"/toolbarfixture.so");
}

constexpr QRgb kStripBackground = qRgb(0xC0, 0xC0, 0xC0);

// Each button's icon must be its slice of the strip with the light grey made transparent.
void expectImagesCutFromStrip(const CToolBarCtrl& bar, const QImage& strip) {
    // The image size is worked back from the button size, so the comparison follows whatever size
    // the toolbar resource gives.
    const QSize image = bar.buttonSize() - CToolBarCtrl::kButtonPadding;
    // Counts buttons, not items, because separators have no picture in the strip. With the
    // commands 2110, 2112, 0, 2117 the last one is item 3 but takes image 2, which starts at x =
    // 32 for images 16 wide.
    int index = 0;
    for (int i = 0; i < bar.itemCount(); ++i) {
        const int command = bar.itemCommand(i);
        if (command == 0)
            continue;
        SCOPED_TRACE(testing::Message() << "button " << command);
        const QImage icon = bar.button(command)->icon().pixmap(image).toImage().convertToFormat(
            QImage::Format_ARGB32);
        // Comes before the pixel loops because reading outside an image gives no usable colour. An
        // ASSERT here leaves only this helper; the calling test goes on.
        ASSERT_EQ(icon.size(), image);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb want = strip.pixel(index * image.width() + x, y);
                const QRgb got = icon.pixel(x, y);
                // The mask drops the alpha byte, so only red, green and blue decide. Any pixel of
                // this grey must come out transparent, inside a picture as well as around it.
                if ((want & RGB_MASK) == (kStripBackground & RGB_MASK)) {
                    ASSERT_EQ(qAlpha(got), 0) << x << "," << y;
                } else {
                    // Setting the top byte makes the expected pixel opaque, so this checks both
                    // the colour and that the icon does not let it fade.
                    ASSERT_EQ(got, want | 0xFF000000u) << x << "," << y;
                }
            }
        }
        ++index;
    }
}

class ToolBarTest : public testing::Test {
protected:
    // Qt widgets need a QApplication to exist before they are constructed, and each test builds
    // one in its body.
    void SetUp() override { ensureTestApplication(); }
};

struct ResourceToolbarCase {
    std::uint32_t id;
    std::vector<int> commands; // 0 for a separator
};

TEST_F(ToolBarTest, FillsFromTheResourceLibrary) {
    const os::ResourceModules modules = faceModules();
    const std::vector<ResourceToolbarCase> cases = {
        {129, {2110, 2112, 0, 2117, 2118, 2119, 0, 2154, 2262}},
        {203, {2141, 2142, 32796, 32773, 32777, 32775, 32776}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "toolbar " << c.id);
        CToolBarCtrl bar(nullptr, true);
        QString error;
        ASSERT_TRUE(bar.load(modules, c.id, &error)) << error.toStdString();
        ASSERT_EQ(bar.itemCount(), static_cast<int>(c.commands.size()));
        EXPECT_EQ(bar.buttonSize(), QSize(16, 16) + CToolBarCtrl::kButtonPadding);
        // The left edge at which the next item must start. Items must touch without a gap or an
        // overlap, the first at 0, and the final value is the width the size hint must report.
        int x = 0;
        for (int i = 0; i < bar.itemCount(); ++i) {
            const int command = c.commands[static_cast<std::size_t>(i)];
            EXPECT_EQ(bar.itemCommand(i), command);
            const QRect rect = bar.itemRect(i);
            EXPECT_EQ(rect.left(), x) << "item " << i;
            // QRect::right() is the last column inside the rectangle, hence the + 1: an item 23
            // wide at 0 has right() 22 and the next one starts at 23.
            x = rect.right() + 1;
            if (command == 0) {
                EXPECT_EQ(rect.width(), CToolBarCtrl::kFlatSeparator);
                // A separator has neither button, state nor tooltip, so the checks below do not
                // apply to it.
                continue;
            }
            QToolButton* button = bar.button(command);
            // Has to stop the test, since the pointer is dereferenced right below.
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->geometry(), rect);
            EXPECT_EQ(bar.getState(command), CToolBarCtrl::kStateEnabled);
            // The tooltip is the text numbered like the command.
            EXPECT_EQ(button->toolTip(),
                      resourceText(modules, static_cast<std::uint32_t>(command)));
            EXPECT_FALSE(button->toolTip().isEmpty());
        }
        EXPECT_EQ(bar.sizeHint().width(), x);
        expectImagesCutFromStrip(bar, resourceBitmap(modules, c.id));
    }
}

// Uses fixture toolbar 300, whose items are 2110, a separator and 2112, with a two-image strip. It
// runs once flat and once not, because the style changes the separator width and the raising of
// the buttons.
TEST_F(ToolBarTest, SeparatorsAndImagesOfASmallToolbar) {
    const os::ResourceModules modules = fixtureModules();
    const struct {
        bool flat;
        int separator;
    } cases[] = {{true, 6}, {false, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "flat " << c.flat);
        CToolBarCtrl bar(nullptr, c.flat);
        ASSERT_TRUE(bar.load(modules, 300));
        ASSERT_EQ(bar.itemCount(), 3);
        EXPECT_EQ(bar.itemCommand(1), 0);
        EXPECT_EQ(bar.itemRect(1).width(), c.separator);
        // The first button covers 0 to 22, so the second starts at 23 + 6 = 29 in the flat bar and
        // at 23 + 8 = 31 in the other.
        EXPECT_EQ(bar.itemRect(2).left(), 23 + c.separator);
        EXPECT_EQ(bar.button(2110)->autoRaise(), c.flat);
        EXPECT_EQ(bar.button(2112)->toolTip(), QStringLiteral("Save from the fixture"));
        // Images 0 (red) and 1 (blue) go to the two buttons; the grey corner shows through.
        const QImage open = bar.button(2110)->icon().pixmap(16, 16).toImage();
        const QImage save = bar.button(2112)->icon().pixmap(16, 16).toImage();
        // qRgb() sets alpha to 255, so equality also proves the pixel opaque. The point (5, 5)
        // lies well away from the grey corner at (0, 0).
        EXPECT_EQ(open.pixel(5, 5), qRgb(255, 0, 0));
        EXPECT_EQ(save.pixel(5, 5), qRgb(0, 0, 255));
        EXPECT_EQ(qAlpha(open.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(save.pixel(0, 0)), 0);
    }
}

// Each case first loads the good toolbar 300 and then a bad one into the same bar. The failed load
// must give its reason and leave the earlier items in place, so a load may not clear the bar
// before the new resource has been checked.
TEST_F(ToolBarTest, RefusesBadResourcesAndKeepsItsButtons) {
    const os::ResourceModules modules = fixtureModules();
    const struct {
        std::uint32_t id;
        const char* reason;
    } cases[] = {
        {999, "missing"},
        {301, "damaged"},
        {302, "fewer than 3 images"},
        {303, "missing or damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "toolbar " << c.id);
        CToolBarCtrl bar;
        ASSERT_TRUE(bar.load(modules, 300));
        QString error;
        EXPECT_FALSE(bar.load(modules, c.id, &error));
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
        EXPECT_EQ(bar.itemCount(), 3);
        EXPECT_NE(bar.button(2112), nullptr);
    }
}

TEST_F(ToolBarTest, StatesByCommand) {
    CToolBarCtrl bar;
    // The modules object is a temporary that ends with this statement, so the checks below work on
    // what the bar took over during the load.
    ASSERT_TRUE(bar.load(faceModules(), 203));
    QToolButton* pause = bar.button(2142);
    // The rows run in order on one button, and each state replaces the whole of the one before:
    // the third drops Enabled, the fourth drops Pressed. Pressed and Checked both show as a button
    // held down, yet getState() must return the exact bits that were set.
    const struct {
        int state;
        bool enabled;
        bool down;
    } cases[] = {
        {CToolBarCtrl::kStateEnabled, true, false},
        {CToolBarCtrl::kStateEnabled | CToolBarCtrl::kStatePressed, true, true},
        {CToolBarCtrl::kStatePressed, false, true},
        {0, false, false},
        {CToolBarCtrl::kStateEnabled | CToolBarCtrl::kStateChecked, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state);
        ASSERT_TRUE(bar.setState(2142, c.state));
        EXPECT_EQ(bar.getState(2142), c.state);
        EXPECT_EQ(pause->isEnabled(), c.enabled);
        EXPECT_EQ(pause->isChecked(), c.down);
        // The other buttons keep theirs.
        EXPECT_EQ(bar.getState(2141), CToolBarCtrl::kStateEnabled);
    }
    EXPECT_FALSE(bar.setState(4242, CToolBarCtrl::kStateEnabled));
    // The answer for an unknown command is -1 because 0 is already a real state, that of a
    // disabled button.
    EXPECT_EQ(bar.getState(4242), -1);
    EXPECT_EQ(bar.getState(0), -1) << "a separator has no state";
}

TEST_F(ToolBarTest, TooltipShowsOnEnabledAndDisabledButtons) {
    const os::ResourceModules modules = faceModules();
    CToolBarWnd host;
    ASSERT_TRUE(host.load(modules, 203));
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    for (const int state : {CToolBarCtrl::kStateEnabled, 0}) {
        SCOPED_TRACE(testing::Message() << "state " << state);
        ASSERT_TRUE(host.setState(2141, state));
        QToolTip::hideText();
        QToolButton* play = host.toolBar()->button(2141);
        const QPoint at = play->rect().center();
        // The help event is built and sent by hand, so the test need not move the mouse or wait
        // for the hover delay.
        QHelpEvent help(QEvent::ToolTip, at, play->mapToGlobal(at));
        QApplication::sendEvent(play, &help);
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(QToolTip::text(), resourceText(modules, 2141));
    }
    // The tooltip belongs to the whole application, so it is dismissed here rather than left for
    // the next test.
    QToolTip::hideText();
}

TEST_F(ToolBarTest, HiddenButtonLeavesTheRow) {
    CToolBarCtrl bar;
    ASSERT_TRUE(bar.load(faceModules(), 203));
    const int width = bar.sizeHint().width();
    // Items start at 0 and touch, so the left edge of item 1 is also the width that item 0 takes
    // up. Hiding item 0 must shorten the row by just that: if it is 23 wide, item 1 moves from 23
    // to 0.
    const int playLeft = bar.itemRect(1).left();
    ASSERT_TRUE(bar.setState(2141, CToolBarCtrl::kStateHidden));
    EXPECT_TRUE(bar.itemRect(0).isEmpty());
    EXPECT_EQ(bar.itemRect(1).left(), 0);
    EXPECT_EQ(bar.sizeHint().width(), width - playLeft);
    // The new state replaces the hidden one, which brings the button back and pushes the others to
    // their old places.
    ASSERT_TRUE(bar.setState(2141, CToolBarCtrl::kStateEnabled));
    EXPECT_EQ(bar.itemRect(1).left(), playLeft);
}

// A checkable Qt button flips its checked state when clicked. Here the click may only emit the
// command: 2142 is set pressed and must still be down afterwards, and the disabled 32796 must send
// nothing.
TEST_F(ToolBarTest, ClickSendsTheCommandAndLeavesTheState) {
    CToolBarWnd host;
    ASSERT_TRUE(host.load(faceModules(), 203));
    host.resize(164, 20);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    QSignalSpy commands(&host, &CToolBarWnd::command);

    const struct {
        int command;
        int state;
        bool sent;
    } cases[] = {
        {2141, CToolBarCtrl::kStateEnabled, true},
        {2142, CToolBarCtrl::kStateEnabled | CToolBarCtrl::kStatePressed, true},
        {32796, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "command " << c.command);
        ASSERT_TRUE(host.setState(c.command, c.state));
        commands.clear();
        QToolButton* button = host.toolBar()->button(c.command);
        QTest::mouseClick(button, Qt::LeftButton);
        // Must stop the test on a wrong count, because reading the first signal from an empty spy
        // would be out of range.
        ASSERT_EQ(commands.count(), c.sent ? 1 : 0);
        if (c.sent) {
            EXPECT_EQ(commands.at(0).at(0).toInt(), c.command);
        }
        // Only the owner changes what the button shows.
        EXPECT_EQ(host.getState(c.command), c.state);
        EXPECT_EQ(button->isChecked(), (c.state & CToolBarCtrl::kStatePressed) != 0);
    }
}

// The handler reloads the bar from inside the click of one of its buttons, so that button's own
// code is still running while its toolbar is replaced. Deleting the old buttons at once would pull
// the object from under that call.
TEST_F(ToolBarTest, AClickMayReloadTheToolbar) {
    const os::ResourceModules modules = faceModules();
    CToolBarCtrl bar;
    ASSERT_TRUE(bar.load(modules, 203));
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    int reloads = 0;
    QObject::connect(&bar, &CToolBarCtrl::command,
                     [&](int) { reloads += bar.load(modules, 129) ? 1 : 0; });
    QTest::mouseClick(bar.button(2141), Qt::LeftButton);
    // Objects released with deleteLater() go only when their event is handled, so it is delivered
    // here, before the buttons are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(bar.button(2141), nullptr);
    ASSERT_NE(bar.button(2110), nullptr);
    // Toolbar 129 has nine items, two of them separators. Old buttons still alive as children
    // would raise the count above 7.
    EXPECT_EQ(bar.findChildren<QToolButton*>().size(), 7); // toolbar 129's buttons
}

// The colour is set on the host alone, and the pixel is read from the toolbar inside it, so the
// test covers the way from one to the other. grab() renders the widget without the window being
// shown.
TEST_F(ToolBarTest, HostPaintsTheToolbarInTheButtonFace) {
    CToolBarWnd host;
    QPalette palette = host.palette();
    palette.setColor(QPalette::Button, QColor(0x12, 0x34, 0x56));
    host.setPalette(palette);
    ASSERT_TRUE(host.load(faceModules(), 203));
    EXPECT_EQ(host.sizeHint(), host.toolBar()->sizeHint());
    host.resize(host.sizeHint());
    const QImage shot = host.toolBar()->grab().toImage();
    // A separator-free strip: sample between the images, where no button draws a picture.
    EXPECT_EQ(shot.pixel(1, 1) & RGB_MASK, qRgb(0x12, 0x34, 0x56) & RGB_MASK);
}

} // namespace
} // namespace norvi::editor
