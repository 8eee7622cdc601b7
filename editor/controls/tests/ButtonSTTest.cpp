// Bitmap buttons: which picture shows, its transparent colour, the frame and the check
// state that only the owner sets.
#include "ButtonST.h"

#include "platform/Module.h"
#include "platform/Path.h"
#include "tests/ControlsTestApp.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

namespace norvi::editor {
namespace {

// No other colour in these tests equals this one, so a pixel that matches it can only be the
// button face showing through.
const QColor kFace(0x12, 0x34, 0x56);
const QColor kTransparent(0xD6, 0xD3, 0xCE);
// The two picture colours swap red and blue, so showing the wrong picture cannot pass unnoticed.
const QRgb kFirst = qRgb(0xC0, 0x10, 0x10);
const QRgb kSecond = qRgb(0x10, 0x10, 0xC0);

// 22x19 picture of one colour whose left half is the transparent colour.
QImage picture(QRgb colour) {
    // This format has no alpha channel, so transparency can only come from the colour handed to
    // setBitmaps.
    QImage image(22, 19, QImage::Format_RGB32);
    image.fill(colour);
    for (int y = 0; y < image.height(); ++y) {
        // Half of 22 is 11: columns 0..10 take the transparent colour and 11..21 keep the
        // picture's own.
        for (int x = 0; x < image.width() / 2; ++x)
            image.setPixel(x, y, kTransparent.rgb());
    }
    return image;
}

std::unique_ptr<QAbstractButton> makeButton(bool checkBox) {
    std::unique_ptr<QAbstractButton> button;
    if (checkBox)
        button = std::make_unique<QCheckBox>();
    else
        button = std::make_unique<QPushButton>();
    // Two pixels more than the picture on every side (22 + 4 by 19 + 4). A centred picture
    // therefore starts at (2, 2), the offset used in the pixel checks.
    button->resize(26, 23);
    QPalette palette = button->palette();
    // The five palette roles get five different colours, so one frame pixel tells which role drew
    // it.
    palette.setColor(QPalette::Button, kFace);
    palette.setColor(QPalette::Light, Qt::white);
    palette.setColor(QPalette::Midlight, QColor(0xE0, 0xE0, 0xE0));
    palette.setColor(QPalette::Dark, QColor(0x80, 0x80, 0x80));
    palette.setColor(QPalette::Shadow, Qt::black);
    button->setPalette(palette);
    return button;
}

// qRgb fills the alpha byte with 255. Masking it off here and in the expected values leaves only
// the colour to compare.
QRgb at(const QImage& shot, int x, int y) {
    return shot.pixel(x, y) & RGB_MASK;
}

class ButtonSTTest : public testing::Test {
protected:
    // Qt cannot create a widget before the application object exists, so this has to run before
    // any test body.
    void SetUp() override { ensureTestApplication(); }
};

TEST_F(ButtonSTTest, ShowsThePictureOfItsState) {
    const struct {
        const char* name;
        bool checkBox;
        bool checked;
        bool hover;
        bool second;
        QRgb shown;
    } cases[] = {
        {"checked box", true, true, false, true, kFirst},
        {"unchecked box", true, false, false, true, kSecond},
        {"unchecked box under the mouse", true, false, true, true, kSecond},
        {"push button", false, false, false, true, kSecond},
        {"push button under the mouse", false, false, true, true, kFirst},
        {"push button with one picture", false, false, false, false, kFirst},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto button = makeButton(c.checkBox);
        CButtonST* st = CButtonST::attach(button.get());
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(st->isCheckBox(), c.checkBox);
        ASSERT_TRUE(st->setBitmaps(picture(kFirst), kTransparent,
                                   c.second ? picture(kSecond) : QImage(), kTransparent));
        st->setCheck(c.checked);
        if (c.hover) {
            // The event goes straight to the button, so the outcome does not depend on where a
            // real pointer is.
            QEvent enter(QEvent::Enter);
            QApplication::sendEvent(button.get(), &enter);
        }
        const QImage shot = button->grab().toImage();
        // The pixel positions below assume one image pixel per widget pixel; on any other scale
        // the test stops here.
        ASSERT_EQ(shot.size(), QSize(26, 23));
        // The picture sits centred; its transparent half shows the button face.
        EXPECT_EQ(at(shot, 2 + 16, 2 + 9), c.shown & RGB_MASK);
        // Picture column 16 lies in the coloured half and column 3 in the transparent half; row 9
        // is the middle one.
        EXPECT_EQ(at(shot, 2 + 3, 2 + 9), kFace.rgb() & RGB_MASK);
        if (c.hover) {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(button.get(), &leave);
            const QImage after = button->grab().toImage();
            // Hovering only matters to a push button with two pictures: it shows the first under
            // the mouse and returns to the second after it leaves. A check box keeps the picture
            // of its check state throughout.
            EXPECT_EQ(at(after, 2 + 16, 2 + 9),
                      (c.checkBox ? c.shown : (c.second ? kSecond : kFirst)) & RGB_MASK);
        }
    }
}

TEST_F(ButtonSTTest, DrawsARaisedFrameOrAPressedOne) {
    auto button = makeButton(false);
    CButtonST* st = CButtonST::attach(button.get());
    ASSERT_TRUE(st->setBitmaps(picture(kFirst), kTransparent));
    // Raised means Light outside and Midlight inside at the top left, Shadow outside and Dark
    // inside at the bottom right. Pressed has Dark at both outer corners, and (1, 1) is already
    // face. The last pixel of a 26x23 button is (25, 22).
    const struct {
        bool down;
        QPoint point;
        QColor colour;
    } cases[] = {
        {false, {0, 0}, Qt::white},
        {false, {1, 1}, QColor(0xE0, 0xE0, 0xE0)},
        {false, {25, 22}, Qt::black},
        {false, {24, 21}, QColor(0x80, 0x80, 0x80)},
        {false, {12, 0}, Qt::white},
        {false, {12, 22}, Qt::black},
        {true, {0, 0}, QColor(0x80, 0x80, 0x80)},
        {true, {25, 22}, QColor(0x80, 0x80, 0x80)},
        {true, {1, 1}, kFace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "down " << c.down << " at " << c.point.x() << "," << c.point.y());
        // setDown changes only the drawn state and emits no click.
        button->setDown(c.down);
        const QImage shot = button->grab().toImage();
        EXPECT_EQ(at(shot, c.point.x(), c.point.y()), c.colour.rgb() & RGB_MASK);
    }
}

TEST_F(ButtonSTTest, AClickReportsButLeavesTheCheckToTheOwner) {
    auto button = makeButton(true);
    CButtonST* st = CButtonST::attach(button.get());
    EXPECT_EQ(CButtonST::attach(button.get()), st) << "attached once";
    ASSERT_TRUE(st->setBitmaps(picture(kFirst), kTransparent, picture(kSecond), kTransparent));
    button->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(button.get()));
    QSignalSpy clicks(button.get(), &QAbstractButton::clicked);
    // Both start states are tried because a plain QCheckBox would toggle on each click. Here the
    // state set by setCheck must survive.
    for (const bool checked : {false, true}) {
        st->setCheck(checked);
        QTest::mouseClick(button.get(), Qt::LeftButton);
        // The spy is never emptied, so the count runs on: 1 after the first click, 2 after the
        // second.
        EXPECT_EQ(clicks.count(), checked ? 2 : 1);
        EXPECT_EQ(st->getCheck(), checked);
        // Index 0 is the first picture, shown when checked, and 1 the second.
        EXPECT_EQ(st->shownPicture(), checked ? 0 : 1);
    }
}

TEST_F(ButtonSTTest, KeepsTheTemplatesCheckAndDefault) {
    QCheckBox box;
    box.setChecked(true);
    EXPECT_TRUE(CButtonST::attach(&box)->getCheck());
    QPushButton push;
    push.setDefault(true);
    CButtonST* st = CButtonST::attach(&push);
    EXPECT_FALSE(st->isCheckBox());
    EXPECT_TRUE(st->isDefault());
    QPushButton checkable;
    // A checkable push button counts as a check box too, so the widget's class alone does not
    // decide the kind.
    checkable.setCheckable(true);
    EXPECT_TRUE(CButtonST::attach(&checkable)->isCheckBox());
    EXPECT_FALSE(st->setBitmaps(QImage(), kTransparent)) << "a first picture is required";
}

TEST_F(ButtonSTTest, BitmapsFromTheResourceLibrary) {
    const char* bin = std::getenv("NORVI_BIN_DIR");
    // An unset variable fails the test instead of skipping it, and it must stop here because a
    // std::string cannot be built from null.
    ASSERT_NE(bin, nullptr);
    os::ResourceModules modules(
        os::Module::load(os::fromNative(std::string(bin) + "/norviface.so")), os::Module());
    ASSERT_TRUE(modules.library()) << os::lastModuleError();
    const QColor channel(212, 208, 200);
    // One missing picture fails the whole call: 211 loads together with 212 but not with 4242.
    const struct {
        std::uint32_t first;
        std::uint32_t second;
        bool loads;
    } cases[] = {
        {211, 212, true}, {214, 213, true}, {217, 8110, true}, {211, 4242, false}, {4242, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << "/" << c.second);
        auto button = makeButton(true);
        button->resize(20, 60);
        CButtonST* st = CButtonST::attach(button.get());
        EXPECT_EQ(st->setBitmaps(modules, c.first, channel, c.second, channel), c.loads);
    }
    // The video button's picture: its #D4D0C8 border shows the face, its body does not.
    auto button = makeButton(true);
    button->resize(20, 60);
    CButtonST* st = CButtonST::attach(button.get());
    ASSERT_TRUE(st->setBitmaps(modules, 211, channel, 212, channel));
    // Checked selects the first picture, 211, whose pixels are read next.
    st->setCheck(true);
    const QImage shot = button->grab().toImage();
    EXPECT_EQ(at(shot, 2 + 0, 2 + 0), kFace.rgb() & RGB_MASK);
    EXPECT_EQ(at(shot, 2 + 2, 2 + 2), qRgb(0x00, 0x68, 0x68) & RGB_MASK);
}

} // namespace
} // namespace norvi::editor
