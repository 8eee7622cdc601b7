/*
 * Drives a read-only time display, an editable time field with optional spin arrows, and a holder
 * for a start and end time, then checks their text, values, caret and pixels. The helpers send
 * made-up key and mouse events straight to a widget, so a test can read the outcome on the next
 * line; only the focus-loss notice has to wait for the event loop. Caret positions run from 0 to
 * 10 over a text such as "01:02:03.4": hours take 0 to 2, minutes 3 to 5, seconds 6 to 8 and
 * tenths 9 to 10. CaretX turns a position into a pixel, which keeps the mouse tests independent of
 * the font. The display counts in milliseconds, the editable field in hundredths of a second.
 */
#include "EditorTimeCtrl.h"
#include "OperateInfo.h"
#include "PlayerTimeCtrl.h"
#include "UpDownCtrl.h"
#include "testsupport/QtTestApp.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

using norvi::editor::CEditorTimeCtrl;
using norvi::editor::COperateInfo;
using norvi::editor::CPlayerTimeCtrl;
using norvi::editor::CUpDownCtrl;

namespace {

// Qt needs its application object before the first widget is constructed, so the fixture calls
// this ahead of each test body.
QApplication& app() {
    return norvi::test::qtTestApp("editorcontrols_tests");
}

// Waits with Qt running, so that timers such as the caret blink can fire meanwhile; a plain sleep
// would hold them back.
void waitMs(int ms) {
    norvi::test::runQtFor(ms);
}

// sendEvent delivers before it returns and goes to w itself, so the widget needs neither focus nor
// a visible window. Only the press is sent, without a release.
void key(QWidget* w, int code, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
    QApplication::sendEvent(w, &press);
}

// Takes '0' to '9' only: Qt's digit key codes are consecutive, so '5' becomes Key_0 + 5 with the
// text "5".
void typeDigit(QWidget* w, char digit) {
    key(w, Qt::Key_0 + (digit - '0'), QString(QLatin1Char(digit)));
}

// Aims at half the widget's height, as only x matters to the time field. The buttons argument is
// what is still held after the event, so a release has to pass Qt::NoButton; a move names no
// button of its own because none changed.
void mouse(QWidget* w, QEvent::Type type, int x, Qt::MouseButtons buttons = Qt::LeftButton) {
    const QPointF local(x, w->height() / 2);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, w->mapToGlobal(local), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

void press(CEditorTimeCtrl& field, int x) {
    mouse(&field, QEvent::MouseButtonPress, x);
}

// Selects from position a to position b by dragging (b within a's part).
void drag(CEditorTimeCtrl& field, int a, int b) {
    // With a equal to b this is a plain click that leaves no selection, which lets the digit table
    // use one path for both kinds of case. With b less than a the caret ends up left of the
    // anchor.
    press(field, field.CaretX(a));
    mouse(&field, QEvent::MouseMove, field.CaretX(b));
    mouse(&field, QEvent::MouseButtonRelease, field.CaretX(b), Qt::NoButton);
}

// Pixels of a widget as it appears on screen.
QImage shot(QWidget& w) {
    // RGB32 gives pixels a fixed layout with an alpha of 0xFF; the comparisons that use plain
    // 24-bit colours therefore mask with 0xFFFFFF.
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Counts exact matches, so the blended pixels at the rim of a smoothed glyph are left out. A null
// area means the whole image; another area must lie inside the image. The loops include right()
// and bottom() because QRect returns the last pixel there, not one past it.
int countColour(const QImage& image, QRgb colour, QRect area = {}) {
    if (area.isNull()) {
        area = image.rect();
    }
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            n += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF) ? 1 : 0;
        }
    }
    return n;
}

class TimeCtrlTest : public ::testing::Test {
protected:
    void SetUp() override { app(); }
};

// --- Position display ------------------------------------------------------------------

TEST_F(TimeCtrlTest, PlayerTimeShowsPositionSlashTotalAndReadsBackWholeTenths) {
    // Times are in milliseconds and tenths are cut off, not rounded: 3723456 is 3600000 + 120000 +
    // 3000 + 456, shown as 01:02:03.4 and read back as 3723400.
    struct Case {
        std::uint32_t pos;
        std::uint32_t total;
        const char* text;
        std::uint32_t readBack;
    };
    // The last row, 359999999, is the largest value that still fits two digits for the hours.
    const Case cases[] = {
        {3723456, 7200000, "01:02:03.4/02:00:00.0", 3723400},
        {0, 0, "00:00:00.0/00:00:00.0", 0},
        {99, 100, "00:00:00.0/00:00:00.1", 0},
        {59999, 60000, "00:00:59.9/00:01:00.0", 59900},
        {3599999, 3600000, "00:59:59.9/01:00:00.0", 3599900},
        {359999999, 359999999, "99:59:59.9/99:59:59.9", 359999900},
    };
    CPlayerTimeCtrl display;
    for (const Case& c : cases) {
        // The position goes in before its total, so in the fourth case 59999 is set while the
        // total is still 100. It must still read back as 59900, which means the position is not
        // capped at the total.
        display.SetPos(c.pos);
        display.SetTotal(c.total);
        EXPECT_EQ(display.Text().toStdString(), c.text) << c.pos;
        EXPECT_EQ(display.GetPos(), c.readBack) << c.pos;
    }
    display.Reset();
    EXPECT_EQ(display.Text().toStdString(), "00:00:00.0/00:00:00.0");
}

TEST_F(TimeCtrlTest, PlayerTimeCarriesTheWindowTextAndSizesToItsText) {
    QWidget main;
    CPlayerTimeCtrl display(&main, QStringLiteral("NRV_EDITOR_WINDOWNAME764532"));
    EXPECT_TRUE(display.IsInitialised());
    EXPECT_EQ(display.windowTitle(), QStringLiteral("NRV_EDITOR_WINDOWNAME764532"));
    // This size is there to be replaced, so the checks below see the work of SizeToText and not a
    // size left from construction.
    display.resize(200, 20);
    display.SizeToText();
    const QFontMetrics metrics(display.font());
    EXPECT_EQ(display.width(), metrics.horizontalAdvance(display.Text()) + 4);
    EXPECT_EQ(display.height(), metrics.height() + 2);
}

TEST_F(TimeCtrlTest, PlayerTimeDrawsGreenRightAlignedTextOnBlack) {
    CPlayerTimeCtrl display;
    display.resize(400, 24);
    display.SetPos(3723456);
    const QImage image = shot(display);
    const QRgb green = qRgb(0, 255, 0);
    // Black background with pure green glyphs, and nothing in another colour at the edges.
    EXPECT_EQ(image.pixel(0, 0) & 0xFFFFFF, 0u);
    EXPECT_EQ(image.pixel(399, 23) & 0xFFFFFF, 0u);
    ASSERT_GT(countColour(image, green), 0);
    // Right-aligned: the text fills the right part; the left half of a wide field is empty.
    const int textWidth = QFontMetrics(display.font()).horizontalAdvance(display.Text());
    // Stops 2 pixels short of where right-aligned text can begin. With a text 130 pixels wide it
    // covers x from 0 to 267, and the next check covers the last 32 columns, 368 to 399.
    EXPECT_EQ(countColour(image, green, QRect(0, 0, 400 - textWidth - 2, 24)), 0);
    EXPECT_GT(countColour(image, green, QRect(400 - textWidth / 4, 0, textWidth / 4, 24)), 0);
    // A new position repaints at once.
    display.SetPos(0);
    EXPECT_NE(shot(display), image);
}

// --- Editable time field: value and text --------------------------------------------------

TEST_F(TimeCtrlTest, EditorTimeSplitsHundredthsAndReadsBackWholeTenths) {
    // Values are in hundredths here: 372345 is 360000 + 2 * 6000 + 3 * 100 + 45, shown as
    // 01:02:03.4. The last digit is dropped, so it reads back as 372340.
    struct Case {
        std::uint32_t value;
        const char* text;
        std::uint32_t readBack;
    };
    const Case cases[] = {
        {372345, "01:02:03.4", 372340}, {0, "00:00:00.0", 0},
        {9, "00:00:00.0", 0},           {10, "00:00:00.1", 10},
        {599990, "01:39:59.9", 599990}, {6000, "00:01:00.0", 6000},
        {359999, "00:59:59.9", 359990}, {21599990, "59:59:59.9", 21599990},
    };
    CEditorTimeCtrl field;
    for (const Case& c : cases) {
        field.SetValue(c.value);
        EXPECT_EQ(field.Text().toStdString(), c.text) << c.value;
        EXPECT_EQ(field.GetValue(), c.readBack) << c.value;
    }
}

TEST_F(TimeCtrlTest, EditorTimeGeometryFollowsTheFont) {
    CEditorTimeCtrl plain;
    const QFontMetrics metrics(plain.font());
    // A digit cell is half the width of "00" plus 2 pixels, in whole pixels. If "00" is 14 wide
    // and the colon 3, a digit step is 8 and a separator step 4.
    const int half = (metrics.horizontalAdvance(QStringLiteral("00")) + 2) / 2;
    const int separator = metrics.horizontalAdvance(QLatin1Char(':')) + 1;
    // One step per character of "00:00:00.0": seven digits and three separators. The point before
    // the tenths uses the colon's width. With steps of 8 and 4 the text is 7 * 8 + 3 * 4 = 68
    // wide, so the field is 76, or 92 with the spin.
    const std::vector<int> steps = {half,      half, separator, half,      half,
                                    separator, half, half,      separator, half};
    for (int p = 1; p < 11; ++p) {
        EXPECT_EQ(plain.CaretX(p) - plain.CaretX(p - 1), steps[std::size_t(p - 1)]) << p;
    }
    const int textWidth = plain.CaretX(10) - plain.CaretX(0);
    EXPECT_EQ(plain.width(), textWidth + 8);
    EXPECT_GE(plain.height(), 22);

    CEditorTimeCtrl spun(nullptr, true);
    ASSERT_NE(spun.Spin(), nullptr);
    EXPECT_EQ(spun.width(), textWidth + 8 + 16);
    // right() is the last column inside the rectangle, so width() - 2 leaves one column free at
    // the right for the field's edge line.
    EXPECT_EQ(spun.Spin()->geometry().right(), spun.width() - 2);
    // The spin follows the right edge with its own width.
    spun.show();
    // Qt holds back the resize event of a hidden widget until it is shown, so the field has to be
    // visible for the spin to move at once.
    spun.resize(200, 30);
    EXPECT_EQ(spun.Spin()->geometry().right(), 200 - 2);
    EXPECT_EQ(spun.Spin()->width(), 16);
    spun.ShowSpin(false);
    // Takes back the resize to 200 as well, and no longer reserves the spin's 16 pixels once it is
    // hidden.
    spun.SizeToContent();
    EXPECT_EQ(spun.width(), textWidth + 8);

    // A larger font widens every step.
    QFont big = plain.font();
    // pointSize() is -1 for a font sized in pixels, so this relies on the default font having a
    // point size.
    big.setPointSize(big.pointSize() * 3);
    plain.SetTimeFont(big);
    EXPECT_GT(plain.CaretX(10) - plain.CaretX(0), textWidth);
}

// --- Keys ---------------------------------------------------------------------------------

TEST_F(TimeCtrlTest, ArrowKeysMoveTheCaretAndRollPartsOver) {
    struct Case {
        const char* name;
        std::uint32_t value;
        int rights; // Right presses from position 0 first
        int lefts;  // then Left presses
        int upDown; // then +1 per Up, -1 per Down
        const char* text;
        int caret;
        int anchor;
    };
    // Up and Down change the part the caret is in and then select it whole, anchor at its start
    // and caret at its end. A part rolls over without carrying: minutes 59 go to 00 and the hours
    // stay. A part's end position still belongs to it, so repeated presses stay in the same part:
    // 58 seconds and three Ups give 59, 00, 01.
    const Case cases[] = {
        {"left stops at 0", 0, 0, 3, 0, "00:00:00.0", 0, 0},
        {"right stops at 10", 0, 14, 0, 0, "00:00:00.0", 10, 10},
        {"right then left", 0, 5, 2, 0, "00:00:00.0", 3, 3},
        {"up on hours 59 gives 00", 59 * 360000, 0, 0, 1, "00:00:00.0", 2, 0},
        {"down on hours 0 gives 59", 0, 1, 0, -1, "59:00:00.0", 2, 0},
        {"up on minutes", 6000 * 7, 4, 0, 1, "00:08:00.0", 5, 3},
        {"up on minutes 59 keeps hours", 6000 * 59, 3, 0, 1, "00:00:00.0", 5, 3},
        {"down on seconds 0 gives 59", 0, 8, 0, -1, "00:00:59.0", 8, 6},
        {"down on tenths 0 gives 9", 0, 9, 0, -1, "00:00:00.9", 10, 9},
        {"up on tenths 9 gives 0", 90, 10, 0, 1, "00:00:00.0", 10, 9},
        {"three ups on seconds", 100 * 58, 7, 0, 3, "00:00:01.0", 8, 6},
    };
    for (const Case& c : cases) {
        CEditorTimeCtrl field;
        field.SetValue(c.value);
        for (int i = 0; i < c.rights; ++i) {
            key(&field, Qt::Key_Right);
        }
        for (int i = 0; i < c.lefts; ++i) {
            key(&field, Qt::Key_Left);
        }
        // The sign of upDown picks the key and its size the number of presses; 0 sends neither.
        for (int i = 0; i < std::abs(c.upDown); ++i) {
            key(&field, c.upDown > 0 ? Qt::Key_Up : Qt::Key_Down);
        }
        EXPECT_EQ(field.Text().toStdString(), c.text) << c.name;
        EXPECT_EQ(field.Caret(), c.caret) << c.name;
        EXPECT_EQ(field.Anchor(), c.anchor) << c.name;
    }
}

TEST_F(TimeCtrlTest, DigitsFollowTheTensUnitsAndSelectionRules) {
    struct Case {
        const char* name;
        int from; // caret, or selection start
        int to;   // selection end (== from: no selection)
        char digit;
        const char* text; // from 12:34:56.7
        int caret;
    };
    // A tens digit above 5 is refused unless the whole part is selected. Then it becomes the units
    // with a leading zero and the caret returns to the start: 7 over minutes 34 gives 07 at
    // position 3. A digit up to 5 replaces just the tens, so 4 gives 44 at position 4. Positions
    // 2, 5 and 8, right after a part, and the end refuse digits when nothing is selected.
    const Case cases[] = {
        {"hours tens", 0, 0, '5', "52:34:56.7", 1},
        {"hours tens above 5 refused", 0, 0, '6', "12:34:56.7", 0},
        {"hours units", 1, 1, '9', "19:34:56.7", 2},
        {"after hours refused", 2, 2, '1', "12:34:56.7", 2},
        {"minutes tens 7 refused", 3, 3, '7', "12:34:56.7", 3},
        {"minutes tens 0", 3, 3, '0', "12:04:56.7", 4},
        {"minutes units", 4, 4, '0', "12:30:56.7", 5},
        {"after minutes refused", 5, 5, '3', "12:34:56.7", 5},
        {"seconds tens", 6, 6, '1', "12:34:16.7", 7},
        {"seconds units", 7, 7, '2', "12:34:52.7", 8},
        {"after seconds refused", 8, 8, '2', "12:34:56.7", 8},
        {"tenths", 9, 9, '3', "12:34:56.3", 10},
        {"end refused", 10, 10, '3', "12:34:56.7", 10},
        {"whole minutes selected, 7", 3, 5, '7', "12:07:56.7", 3},
        {"whole minutes selected, 4", 3, 5, '4', "12:44:56.7", 4},
        {"minutes tens selected only, 7", 3, 4, '7', "12:34:56.7", 4},
        {"minutes units selected", 4, 5, '9', "12:39:56.7", 5},
        {"whole hours selected, 9", 0, 2, '9', "09:34:56.7", 0},
        {"whole seconds selected, 8", 6, 8, '8', "12:34:08.7", 6},
        {"tenths selected", 9, 10, '1', "12:34:56.1", 10},
        {"selection dragged leftwards", 5, 3, '7', "12:07:56.7", 3},
    };
    for (const Case& c : cases) {
        CEditorTimeCtrl field;
        // Gives 12:34:56.7, where no two digits are alike, so a digit written to the wrong place
        // shows in the text.
        field.SetValue(12 * 360000 + 34 * 6000 + 56 * 100 + 70);
        drag(field, c.from, c.to);
        // Makes sure the drag produced the intended selection, so a failure further down points to
        // the digit handling.
        ASSERT_EQ(field.Caret(), c.to) << c.name;
        ASSERT_EQ(field.Anchor(), c.from) << c.name;
        typeDigit(&field, c.digit);
        EXPECT_EQ(field.Text().toStdString(), c.text) << c.name;
        EXPECT_EQ(field.Caret(), c.caret) << c.name;
        // An accepted digit must drop the selection. Rows whose expected text is the starting text
        // are the refused ones, and for those a selection may remain.
        EXPECT_FALSE(field.HasSelection() && std::string(c.text) != "12:34:56.7") << c.name;
    }
}

TEST_F(TimeCtrlTest, TypingAWholeTimeLeftToRight) {
    CEditorTimeCtrl field;
    for (const char c : std::string("0123459")) {
        typeDigit(&field, c);
        // The caret skips no separator by itself: step over it as the user would.
        if (field.Caret() == 2 || field.Caret() == 5 || field.Caret() == 8) {
            // Position 2 refuses digits, so without this step the '2' that follows "01" would be
            // lost, and so on for the later parts.
            key(&field, Qt::Key_Right);
        }
    }
    EXPECT_EQ(field.Text().toStdString(), "01:23:45.9");
    EXPECT_EQ(field.GetValue(), 1u * 360000 + 23 * 6000 + 45 * 100 + 90);
}

TEST_F(TimeCtrlTest, OtherKeysAreLeftToTheDialog) {
    CEditorTimeCtrl field;
    for (const int code : {int(Qt::Key_Tab), int(Qt::Key_Return), int(Qt::Key_Escape)}) {
        // Built here and not with key(), because the accepted flag has to be read after delivery.
        // A key event starts out accepted, so the field must ignore it explicitly for a dialog to
        // get Tab, Return or Escape.
        QKeyEvent event(QEvent::KeyPress, code, Qt::NoModifier);
        QApplication::sendEvent(&field, &event);
        EXPECT_FALSE(event.isAccepted()) << code;
    }
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(&field, &letter);
    EXPECT_EQ(field.Text().toStdString(), "00:00:00.0");
}

// --- Mouse --------------------------------------------------------------------------------

TEST_F(TimeCtrlTest, MousePressGoesToTheNearestPositionAndDragsStayInThePart) {
    struct Case {
        const char* name;
        int pressAt; // caret position pressed on, -1: left edge, 11: right edge
        int offset;  // pixels added to the press
        int dragTo;  // position dragged to (-1: left edge, 11: far right, 99: no drag)
        int caret;
        int anchor;
    };
    // A drag is held within the part where the press landed. Pressing at 4 and dragging to the far
    // right stops at 5, the end of the minutes; pressing at 2 counts as the hours, so dragging on
    // to 7 leaves the caret at 2.
    const Case cases[] = {
        {"on a boundary", 4, 0, 99, 4, 4},
        {"just right of a boundary", 4, 1, 99, 4, 4},
        {"just left of a boundary", 6, -1, 99, 6, 6},
        {"left edge", -1, 0, 99, 0, 0},
        {"beyond the text", 11, 0, 99, 10, 10},
        {"drag within minutes", 3, 0, 5, 5, 3},
        {"drag past minutes stops at its end", 4, 0, 11, 5, 4},
        {"drag back past minutes stops at its start", 4, 0, -1, 3, 4},
        {"drag within tenths to the end", 9, 0, 11, 10, 9},
        {"drag from after hours stays in hours", 2, 0, 7, 2, 2},
        {"drag from after hours back", 2, 0, -1, 0, 2},
    };
    for (const Case& c : cases) {
        CEditorTimeCtrl field;
        // The extra 40 pixels leave room to the right of the last caret position, so a press there
        // is really beyond the text.
        field.resize(field.width() + 40, field.height());
        auto xOf = [&](int p) {
            if (p < 0) {
                return 0;
            }
            if (p > 10) {
                return field.width() - 1;
            }
            return field.CaretX(p);
        };
        // An offset of one pixel is far less than half a step, so the press must still snap to the
        // same position.
        press(field, xOf(c.pressAt) + c.offset);
        if (c.dragTo != 99) {
            mouse(&field, QEvent::MouseMove, xOf(c.dragTo));
            mouse(&field, QEvent::MouseButtonRelease, xOf(c.dragTo), Qt::NoButton);
        }
        EXPECT_EQ(field.Caret(), c.caret) << c.name;
        EXPECT_EQ(field.Anchor(), c.anchor) << c.name;
    }
}

TEST_F(TimeCtrlTest, MouseMovesWithoutAButtonDoNotSelect) {
    CEditorTimeCtrl field;
    press(field, field.CaretX(3));
    mouse(&field, QEvent::MouseButtonRelease, field.CaretX(3), Qt::NoButton);
    // The earlier press and release leave the caret at 3; a move with no button held must not
    // extend that into a selection up to 5.
    mouse(&field, QEvent::MouseMove, field.CaretX(5), Qt::NoButton);
    EXPECT_EQ(field.Caret(), 3);
    EXPECT_FALSE(field.HasSelection());
}

// --- Spin ---------------------------------------------------------------------------------

TEST_F(TimeCtrlTest, SpinArrowsChangeThePartUnderTheCaretWithRollOver) {
    struct Case {
        const char* name;
        std::uint32_t value;
        int caret;
        bool upper;
        const char* text;
    };
    const Case cases[] = {
        {"upper arrow adds one minute", 6000 * 10, 4, true, "00:11:00.0"},
        {"lower arrow subtracts one minute", 6000 * 10, 4, false, "00:09:00.0"},
        {"minutes 59 roll to 00", 6000 * 59, 3, true, "00:00:00.0"},
        {"seconds 0 roll to 59", 0, 7, false, "00:00:59.0"},
        {"tenths 9 roll to 0", 90, 10, true, "00:00:00.0"},
        {"hours at position 2", 0, 2, true, "01:00:00.0"},
    };
    for (const Case& c : cases) {
        CEditorTimeCtrl field(nullptr, true);
        field.SetValue(c.value);
        // The spin has no position of its own: the press puts the caret into the part that the
        // arrows will change. Position 2 counts as hours and 10 as tenths.
        press(field, field.CaretX(c.caret));
        ASSERT_EQ(field.Caret(), c.caret);
        CUpDownCtrl* spin = field.Spin();
        // The arrows are told apart by height, so the events are built here: mouse() aims at the
        // middle. A y of 2 falls in the upper arrow and height() - 3 in the lower one.
        const QPointF at(spin->width() / 2, c.upper ? 2 : spin->height() - 3);
        QMouseEvent down(QEvent::MouseButtonPress, at, spin->mapToGlobal(at), Qt::LeftButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(spin, &down);
        QMouseEvent up(QEvent::MouseButtonRelease, at, spin->mapToGlobal(at), Qt::LeftButton,
                       Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(spin, &up);
        EXPECT_EQ(field.Text().toStdString(), c.text) << c.name;
    }
}

// --- Enabling -----------------------------------------------------------------------------

TEST_F(TimeCtrlTest, DisablingClearsTheValueAndIgnoresInput) {
    CEditorTimeCtrl field(nullptr, true);
    field.SetValue(372345);
    field.Enable(false);
    EXPECT_FALSE(field.IsEnabled());
    // Enable(false) wipes the value itself, not just its display, so 372345 is gone for good.
    EXPECT_EQ(field.GetValue(), 0u);
    EXPECT_EQ(field.cursor().shape(), Qt::ArrowCursor);
    EXPECT_FALSE(field.Spin()->isEnabled());
    key(&field, Qt::Key_Right);
    key(&field, Qt::Key_Up);
    typeDigit(&field, '3');
    EXPECT_EQ(field.Text().toStdString(), "00:00:00.0");
    EXPECT_EQ(field.Caret(), 0);

    // Disabled: button face background, no white.
    const QImage image = shot(field);
    const int textWidth = field.CaretX(10) - field.CaretX(0);
    // The rectangle keeps inside the edge lines, because the right and bottom ones are drawn in
    // the palette's Base colour, which may itself be white. It also ends before the spin.
    EXPECT_EQ(countColour(image, qRgb(255, 255, 255), QRect(1, 1, textWidth, field.height() - 3)),
              0);

    // Disabling the dialog for a while keeps a field's value.
    QWidget dialog;
    CEditorTimeCtrl inner(&dialog);
    inner.SetValue(372345);
    // This reaches the field through Qt's own enabled state and not through Enable(), so the value
    // must survive; 372340 is just 372345 with its last digit dropped.
    dialog.setEnabled(false);
    dialog.setEnabled(true);
    EXPECT_EQ(inner.GetValue(), 372340u);

    // A disabled field can still be given a value, and enabling keeps it.
    field.Enable(true);
    EXPECT_EQ(field.cursor().shape(), Qt::IBeamCursor);
    field.SetValue(100);
    EXPECT_EQ(field.Text().toStdString(), "00:00:01.0");
}

// --- Painting -----------------------------------------------------------------------------

TEST_F(TimeCtrlTest, PaintsWhiteFieldSelectionColourAndSunkenEdge) {
    CEditorTimeCtrl field;
    field.SetValue(372345);
    QImage image = shot(field);
    const int mid = field.height() / 2;
    EXPECT_EQ(image.pixel(field.CaretX(0) + 1, 2) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(countColour(image, qRgb(10, 36, 106)), 0);
    // The edge: shadow on the top and left, window colour on the bottom and right.
    const QPalette& pal = field.palette();
    // No mask is needed here, as both sides carry an alpha of 0xFF.
    EXPECT_EQ(image.pixel(0, mid), pal.color(QPalette::Dark).rgb());
    // mid serves as a column here; it only has to lie between the corners of the top edge.
    EXPECT_EQ(image.pixel(mid, 0), pal.color(QPalette::Dark).rgb());
    EXPECT_EQ(image.pixel(field.width() - 1, mid), pal.color(QPalette::Base).rgb());
    EXPECT_EQ(image.pixel(mid, field.height() - 1), pal.color(QPalette::Base).rgb());
    // Digits are drawn, in the window text colour.
    const QRect digits(field.CaretX(0), 1, field.CaretX(10) - field.CaretX(0), field.height() - 2);
    EXPECT_GT(countColour(image, pal.color(QPalette::WindowText).rgb(), digits), 0);

    // Up selects the whole part under the caret: the minutes cells are filled.
    press(field, field.CaretX(4));
    // From position 4 this selects the minutes, anchor 3 and caret 5, which is the span measured
    // below.
    key(&field, Qt::Key_Up);
    image = shot(field);
    const QRect minutes(field.CaretX(3), 1, field.CaretX(5) - field.CaretX(3), field.height() - 2);
    const QRect seconds(field.CaretX(6), 1, field.CaretX(8) - field.CaretX(6), field.height() - 2);
    // Digits cover part of the fill, so the check asks for more than four full rows of it and not
    // for every pixel. With a selection 16 pixels wide that is more than 64.
    EXPECT_GT(countColour(image, qRgb(10, 36, 106), minutes), minutes.width() * 4);
    EXPECT_EQ(countColour(image, qRgb(10, 36, 106), seconds), 0);
    EXPECT_GT(countColour(image, pal.color(QPalette::HighlightedText).rgb(), minutes), 0);
}

TEST_F(TimeCtrlTest, CaretBlinksWhileFocusedAndFocusLossNotifiesTheParent) {
    QWidget dialog;
    CEditorTimeCtrl first(&dialog, true);
    CEditorTimeCtrl second(&dialog);
    second.move(0, 40);
    first.SetNotifyId(1006);
    first.SetValue(372345);
    dialog.show();
    // Qt gives keyboard focus only inside the active window, so the hasFocus checks below depend
    // on this.
    QApplication::setActiveWindow(&dialog);
    std::vector<std::pair<unsigned, unsigned>> firstSpy;
    std::vector<std::pair<unsigned, unsigned>> secondSpy;
    QObject::connect(&first, &CEditorTimeCtrl::commandNotify,
                     [&](quint16 id, quint16 code) { firstSpy.emplace_back(id, code); });
    QObject::connect(&second, &CEditorTimeCtrl::commandNotify,
                     [&](quint16 id, quint16 code) { secondSpy.emplace_back(id, code); });

    // The press also has to give the field the focus, which starts the caret.
    drag(first, 3, 5);
    ASSERT_TRUE(first.hasFocus());
    ASSERT_TRUE(first.CaretShown());
    // The caret at position 5 is a black line clear of the digits; the timer turns it white.
    const int x = first.CaretX(5);
    const int mid = first.height() / 2;
    // Takes a new picture on each call, so it can be used before and after the blink.
    auto caretColour = [&] { return shot(first).pixel(x, mid) & 0xFFFFFF; };
    EXPECT_EQ(caretColour(), 0u);
    // The extra 150 ms give the timer some slack. The wait must end before a second blink, which
    // would show the caret again.
    waitMs(CEditorTimeCtrl::kCaretBlinkMs + 150);
    EXPECT_FALSE(first.CaretShown());
    EXPECT_EQ(caretColour(), 0xFFFFFFu) << "the caret is redrawn in white";

    second.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(second.hasFocus());
    // Losing the focus resets the field straight away: caret to 0, selection dropped, caret
    // hidden. Only the notice to the parent is put off.
    EXPECT_EQ(first.Caret(), 0);
    EXPECT_FALSE(first.HasSelection());
    EXPECT_FALSE(first.CaretShown());
    // Posted, not sent: the parent hears of it once the focus change is over.
    EXPECT_TRUE(firstSpy.empty());
    QCoreApplication::processEvents();
    ASSERT_EQ(firstSpy.size(), 1u);
    EXPECT_EQ(firstSpy[0].first, 1006u);
    EXPECT_EQ(firstSpy[0].second, 0x0200u);

    // Without an identifier nothing is sent.
    first.setFocus(Qt::TabFocusReason);
    // Gives a posted notice the chance to arrive, so an empty list really means that the second
    // field, which has no identifier, sent none.
    QCoreApplication::processEvents();
    EXPECT_TRUE(secondSpy.empty());
    // No caret drawn without the focus.
    second.setFocus(Qt::TabFocusReason);
    first.SetValue(0);
    EXPECT_EQ(shot(first).pixel(first.CaretX(0), mid) & 0xFFFFFF, 0xFFFFFFu);
}

// --- Operation range ----------------------------------------------------------------------

TEST_F(TimeCtrlTest, OperateInfoCapsStartAndEndAtANonZeroTotal) {
    struct Case {
        std::uint32_t total;
        std::uint32_t value;
        std::uint32_t stored;
    };
    // A total of 0 means no limit, so 8000 is kept there, while a total of 5000 cuts it to 5000.
    // The last row checks that the largest 32-bit value is compared as unsigned and comes down to
    // 1.
    const Case cases[] = {
        {5000, 8000, 5000}, {0, 8000, 8000}, {5000, 3000, 3000},
        {5000, 5000, 5000}, {5000, 0, 0},    {1, 0xFFFFFFFF, 1},
    };
    for (const Case& c : cases) {
        COperateInfo info;
        // The total has to be set first, since start and end are checked against it only when they
        // are stored.
        info.SetTotal(c.total);
        info.SetStart(c.value);
        info.SetEnd(c.value);
        EXPECT_EQ(info.GetStart(), c.stored) << c.total << " " << c.value;
        EXPECT_EQ(info.GetEnd(), c.stored) << c.total << " " << c.value;
        EXPECT_EQ(info.GetTotal(), c.total);
    }
    // The cap applies when storing: a later, smaller total does not change stored values.
    COperateInfo info;
    // No total has been set yet, so 8000 is stored uncut and stays above the 5000 that follows.
    info.SetStart(8000);
    info.SetTotal(5000);
    EXPECT_EQ(info.GetStart(), 8000u);
}

TEST_F(TimeCtrlTest, OperateInfoFieldsAreSpinFieldsOwnedByTheDialog) {
    COperateInfo info;
    EXPECT_EQ(info.StartField(), nullptr);
    {
        // The inner scope destroys the dialog, and with it its child fields, while info lives on.
        QWidget dialog;
        info.CreateFields(&dialog);
        CEditorTimeCtrl* start = info.StartField();
        CEditorTimeCtrl* end = info.EndField();
        ASSERT_NE(start, nullptr);
        ASSERT_NE(end, nullptr);
        EXPECT_NE(start, end);
        EXPECT_EQ(start->parentWidget(), &dialog);
        EXPECT_NE(start->Spin(), nullptr);
        EXPECT_NE(end->Spin(), nullptr);
        // A second call must keep the existing fields; new ones would lose what the user had
        // entered and leave the old pair in the dialog.
        info.CreateFields(&dialog);
        EXPECT_EQ(info.StartField(), start);
        start->SetValue(372345);
        EXPECT_EQ(start->Text().toStdString(), "01:02:03.4");
    }
    // Gone with the dialog.
    EXPECT_EQ(info.StartField(), nullptr);
    EXPECT_EQ(info.EndField(), nullptr);
}

} // namespace
