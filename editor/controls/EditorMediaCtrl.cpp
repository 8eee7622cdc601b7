/*
 * Shows a recording as a scrollable timeline and turns mouse work on it into a selection, a
 * position and changes to segments and markers. The timer asks the owner's player for thumbnails
 * and volume levels and caches them; DrawPicture renders them into picture_, and paintEvent lays
 * ruler, icons, selection and position marker over a copy. Refresh(true) rebuilds the picture,
 * Refresh(false) just the overlay. Times are in milliseconds, and scroll_, the time at the left
 * edge, moves in whole steps of kStep. A press fills press_, moves read it and the release acts on
 * it; edits go to the owner, other actions out through the command signal.
 */
#include "EditorMediaCtrl.h"

#include "ResourceImage.h"
#include "recording/SegmentBlock.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>
#include <QScreen>
#include <QScrollBar>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>

namespace norvi::editor {

namespace {

constexpr std::uint32_t kIconStart = 204;
constexpr std::uint32_t kIconEnd = 206;
constexpr std::uint32_t kIconMarker = 208;
constexpr std::uint32_t kPositionMarker = 220;
constexpr std::uint32_t kTextCaption = 15002;
constexpr std::uint32_t kTextPause = 15019;
constexpr std::uint32_t kTextResume = 15020;
constexpr std::uint32_t kTextSegmentStart = 15046;
constexpr std::uint32_t kTextMarker = 15047;
constexpr std::uint32_t kTextSegment = 15048;
constexpr std::uint32_t kTextSegmentEnd = 15049;
constexpr std::uint32_t kTextMoveStart = 15066;
constexpr std::uint32_t kTextMoveEnd = 15117;
constexpr int kMarkerWidth = 11;
constexpr int kIconSize = 16;
const QColor kVideoColour(0, 128, 128);
const QColor kLineColour(128, 128, 128);
const QColor kEndColour(0, 0, 255);
// Milliseconds covered by one pixel column, and so by one volume level.
constexpr std::uint32_t kLevelMs = CEditorMediaCtrl::kStep / CEditorMediaCtrl::kCell;

// Fills "%d" and "%s" of a resource text in order; "%%" is a percent sign.
QString formatText(const QString& format, const std::vector<QString>& args) {
    QString out;
    // Index of the next unused argument; "%d" and "%s" both take from it, so "%d: %s" with 3 and
    // Intro gives "3: Intro".
    std::size_t next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == u'%' && i + 1 < format.size()) {
            const QChar k = format[i + 1];
            if (k == u'%') {
                out += u'%';
                ++i;
                continue;
            }
            if (k == u'd' || k == u's') {
                // A placeholder without an argument left is removed from the text. Other letters
                // after a percent sign are copied unchanged, sign included.
                if (next < args.size())
                    out += args[next++];
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// hh:mm:ss built digit by digit.
QString timeLabel(std::uint32_t t) {
    // 3723000 ms gives 01:02:03: 3723000 / 3600000 is 1 hour, / 60000 is 62, whose last digit is
    // 2, and / 1000 is 3723, whose last digit is 3. The tens of minutes and seconds wrap at 6.
    // Hours keep two digits, so 100 hours reads 00.
    const char text[] = {char('0' + t / 36000000 % 10), char('0' + t / 3600000 % 10), ':',
                         char('0' + t / 600000 % 6),    char('0' + t / 60000 % 10),   ':',
                         char('0' + t / 10000 % 6),     char('0' + t / 1000 % 10),    0};
    return QString::fromLatin1(text);
}

// 1-based number of a record in a sorted list; 0 when missing.
int numberIn(SegmentRecord* const* list, std::int32_t count, const SegmentRecord* record) {
    // Records are compared by address, so the caller must pass a pointer taken from the same list,
    // not a copy.
    for (std::int32_t i = 0; list && i < count; ++i)
        if (list[i] == record)
            return i + 1;
    return 0;
}

} // namespace

// A command without an entry counts as disabled.
bool CEditorMediaCtrl::MenuStates::enabled(int id) const {
    for (const auto& [command, on] : items)
        if (command == id)
            return on;
    return false;
}

CEditorMediaCtrl::CEditorMediaCtrl(const os::ResourceModules& resources, QWidget* parent)
    : QWidget(parent), resources_(resources) {
    // Without tracking, Qt sends moves just while a button is held, and hovering could not update
    // the ruler's tooltip.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    startIcon_ = resourceBitmap(resources_, kIconStart);
    endIcon_ = resourceBitmap(resources_, kIconEnd);
    markerIcon_ = resourceBitmap(resources_, kIconMarker);
    positionMarker_ = resourceBitmap(resources_, kPositionMarker);
    scrollBar_ = new QScrollBar(Qt::Horizontal, this);
    scrollBar_->hide();
    connect(scrollBar_, &QScrollBar::valueChanged, this, &CEditorMediaCtrl::OnScrollBar);
    // Dialog and menu sit behind these two callables, so FinishDrag and OpenMenu deal with nothing
    // but the answer.
    question_ = [this](const QString& text, const QString& caption) {
        return QMessageBox::question(this, caption, text, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    tracker_ = [](QMenu& menu, QPoint global) {
        QAction* action = menu.exec(global);
        // 0 stands for a menu closed without a choice; OpenMenu then runs no command.
        return action ? action->data().toInt() : 0;
    };
}

CEditorMediaCtrl::~CEditorMediaCtrl() {
    Reset();
}

QSize CEditorMediaCtrl::sizeHint() const {
    return QSize(ContentWidth(), kHeight + ScrollBarAllowance(width()));
}

void CEditorMediaCtrl::Attach(ITimelineOwner* owner) {
    // Reset comes first because it stops the timer and drops what was cached from the previous
    // owner. The timer runs even for a null owner, but its ticks then do nothing.
    Reset();
    owner_ = owner;
    timer_.start(kTimerMs, this);
}

void CEditorMediaCtrl::Reset() {
    // These point at records held elsewhere, so they are dropped before another recording can be
    // shown.
    contextTarget_ = nullptr;
    contextAtEnd_ = false;
    drag_ = DragMode::None;
    dragItem_ = nullptr;
    press_ = Press{};
    timer_.stop();
    // The length has to be zero before UpdateScrollRange below, which hides the bar on that basis.
    total_ = scroll_ = selStart_ = selEnd_ = position_ = 0;
    levels_ = {};
    levelStart_ = levelCount_ = 0;
    // Thumbnails are keyed by time alone; kept entries would appear in the next recording at the
    // same times.
    thumbnails_.clear();
    UpdateScrollRange();
    Refresh(true);
}

// ---- geometry ------------------------------------------------------------------------

int CEditorMediaCtrl::ContentWidthFor(std::uint32_t total) {
    // Counts the started cells plus one spare after the end: a length of 2.5 steps gives 2 + 1 + 1
    // = 4 cells, exactly 2 steps gives 3.
    const std::uint32_t cells = total / kStep + 1 + (total % kStep != 0 ? 1 : 0);
    return int(kCell * cells) + kLeft;
}

bool CEditorMediaCtrl::ScrollBarShown() const {
    return ContentWidth() > width();
}

std::uint32_t CEditorMediaCtrl::TimeAt(int x) const {
    // Places left of kLeft count as kLeft, and the clamp comes before the cast so that no negative
    // number turns into a huge unsigned one. The right side is not limited: the result can exceed
    // total_, and callers have to check or clamp it.
    return std::uint32_t(std::max(x, kLeft) - kLeft) * kStep / kCell + scroll_;
}

int CEditorMediaCtrl::XOf(std::uint32_t time) const {
    // Inverse of TimeAt, in signed arithmetic because a time before scroll_ must land left of
    // kLeft. A time two steps after scroll_ gives kLeft + 2 * kCell.
    return int((std::int64_t(time) - std::int64_t(scroll_)) * kCell / std::int64_t(kStep)) + kLeft;
}

std::uint32_t CEditorMediaCtrl::VisibleTime() const {
    return std::uint32_t(std::max(width() - kLeft, 0)) * kStep / kCell;
}

int CEditorMediaCtrl::ClientHeight() const {
    return std::min(height(), kHeight);
}

int CEditorMediaCtrl::ContentEndX() const {
    return XOf(total_) + 1;
}

bool CEditorMediaCtrl::AnyChannel() const {
    return VideoOn() || AudioOn();
}

void CEditorMediaCtrl::UpdateScrollRange() {
    const bool shown = total_ > 0 && ContentWidth() > width();
    // The bar works in pixels. A new range can force its value to change, and without the block
    // OnScrollBar would overwrite scroll_ in the middle of an update.
    const QSignalBlocker block(scrollBar_);
    scrollBar_->setRange(0, shown ? ContentWidth() - width() : 0);
    scrollBar_->setPageStep(std::max(width(), 1));
    scrollBar_->setSingleStep(kCell / 8);
    scrollBar_->setGeometry(0, kHeight, width(), kScrollBarHeight);
    scrollBar_->setVisible(shown);
}

void CEditorMediaCtrl::ApplyScroll(std::uint32_t scroll) {
    scroll_ = scroll;
    const QSignalBlocker block(scrollBar_);
    // Converts whole steps back to bar pixels, with the signal blocked so that the view is not
    // scrolled and redrawn twice. The scroll itself is not limited here; callers pass a suitable
    // multiple of kStep.
    scrollBar_->setValue(int(scroll_ / kStep * kCell) + kLeft);
    Refresh(true);
}

std::uint32_t CEditorMediaCtrl::ScrollFor(std::uint32_t t) const {
    const std::uint32_t visible = VisibleTime();
    // Puts the cell holding t at the left edge, unless that would leave empty space after the end.
    std::uint32_t scroll = kStep * (t / kStep);
    if (total_ < scroll + visible && visible < total_) {
        scroll = kStep * ((total_ - visible) / kStep);
        // Rounding down can cut off the end, so one step is added when t stays in view. With 5.5
        // steps visible, a length of 12.3 and t at 10.2, the start goes from 10 to 6 and then to
        // 7, showing 7 to 12.5.
        if (t >= scroll + kStep)
            scroll += kStep;
    }
    return scroll;
}

void CEditorMediaCtrl::SetTotal(std::uint32_t total) {
    // Changes the length and the bar but not the picture, which needs a following Refresh(true) or
    // ApplyScroll.
    total_ = total;
    UpdateScrollRange();
}

void CEditorMediaCtrl::resizeEvent(QResizeEvent*) {
    if (total_ == 0) {
        UpdateScrollRange();
        Refresh(true);
        return;
    }
    // The new range goes in first because the bar may clamp its value to it; scroll_ is then read
    // back from the clamped value.
    UpdateScrollRange();
    if (ScrollBarShown())
        scroll_ = std::uint32_t(scrollBar_->value()) / kCell * kStep;
    else
        scroll_ = 0;
    SetTotal(total_);
    ApplyScroll(scroll_);
}

void CEditorMediaCtrl::OnScrollBar(int value) {
    // Rounds down to a whole cell: a value of 2.7 cells scrolls to 2 * kStep. Thumbnails are
    // looked up at scroll_ plus whole steps, so a start between cells would miss the cached ones.
    scroll_ = std::uint32_t(std::max(value, 0)) / kCell * kStep;
    Refresh(true);
}

// Wheel scrolling moves the scroll bar, and the view follows it as it follows the bar.
void CEditorMediaCtrl::wheelEvent(QWheelEvent* event) {
    if (scrollBar_->isVisible())
        QCoreApplication::sendEvent(scrollBar_, event);
}

// ---- position and selection ------------------------------------------------------------

void CEditorMediaCtrl::SetSelection(std::uint32_t start, std::uint32_t end) {
    selStart_ = start;
    selEnd_ = end;
    Refresh(false);
}

void CEditorMediaCtrl::ClearSelectionNotify() {
    if (HasSelection())
        SetSelection(0, 0);
    // Sent even when there was no selection to clear.
    emit command(kCmdRefreshButtons, 0);
}

void CEditorMediaCtrl::SetPosition(std::uint32_t t) {
    position_ = t;
    // A position outside the view scrolls to it; one inside needs just the overlay redrawn.
    if (t < scroll_ || t > scroll_ + VisibleTime())
        ApplyScroll(ScrollFor(t));
    else
        Refresh(false);
}

void CEditorMediaCtrl::FollowPosition(std::uint32_t t) {
    // Small forward steps are skipped to save repaints: from 5000, a call with 5060 does nothing
    // and one with 5100 moves the marker. Backward moves pass at once.
    if (t >= position_ && t - position_ < 100)
        return;
    const std::uint32_t visible = VisibleTime();
    if (t > scroll_) {
        position_ = t;
        // The view turns over when the position is less than one step past the right edge. If it
        // is further off, the view stays where it is and just the marker's time changes.
        if (t >= scroll_ + visible && t < scroll_ + visible + kStep)
            ApplyScroll(ScrollFor(t));
        else
            Refresh(false);
        return;
    }
    position_ = t;
    // Going backwards, the view follows by one cell, again when the position is close to its edge.
    if (scroll_ - t <= kStep && scroll_ >= kStep)
        ApplyScroll(scroll_ - kStep);
    else
        Refresh(false);
}

void CEditorMediaCtrl::ScrollTo(std::uint32_t time) {
    ApplyScroll(ScrollFor(time));
}

void CEditorMediaCtrl::SnapToSelection() {
    if (!HasSelection()) {
        ClearSelection();
        return;
    }
    position_ = selStart_;
    std::uint32_t scroll = scroll_;
    // Steps left until the start of the selection is in view. The second test keeps the unsigned
    // value from wrapping below zero; a start right of the view does not scroll.
    while (selStart_ < scroll && scroll >= kStep)
        scroll -= kStep;
    if (scroll != scroll_)
        ApplyScroll(scroll);
    else
        Refresh(false);
}

// ---- drawing -----------------------------------------------------------------------------

void CEditorMediaCtrl::Refresh(bool full) {
    if (full)
        DrawPicture();
    update();
}

void CEditorMediaCtrl::DrawPicture() {
    int screenWidth = width();
    if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
        screenWidth = std::max(screenWidth, s->size().width());
    // The buffer is as wide as the screen, so resizing the control within it reuses the same
    // image.
    if (picture_.width() != screenWidth)
        picture_ = QImage(screenWidth, kPictureHeight, QImage::Format_RGB32);
    QPainter p(&picture_);
    const int right = width();
    const int bottom = ClientHeight();
    // A new QImage has undefined pixels, so the whole buffer is filled before anything else is
    // drawn.
    p.fillRect(picture_.rect(), Qt::white);
    p.fillRect(QRect(QPoint(kLeft, kRulerBottom), QPoint(right - 1, kVideoBottom - 1)),
               kVideoColour);
    p.fillRect(QRect(QPoint(0, kVideoBottom), QPoint(right - 1, bottom - 1)), Qt::white);
    p.setPen(kLineColour);
    p.drawLine(kLeft, kVideoBottom, kLeft, bottom);
    DrawThumbnails(p);
    DrawLevels(p);
    if (total_ > 0 && total_ >= scroll_) {
        const int x = XOf(total_) + 1;
        if (x < right)
            p.fillRect(QRect(x, kTickTop, 2, bottom - kTickTop), kEndColour);
    }
}

void CEditorMediaCtrl::DrawThumbnails(QPainter& p) const {
    const int right = width();
    p.setPen(kLineColour);
    for (int i = 0; kLeft + i * kCell < right; ++i) {
        const int x = kLeft + i * kCell;
        // A cell whose image has not arrived, or is stored as empty, keeps the plain video colour.
        const auto found = thumbnails_.find(scroll_ + std::uint32_t(i) * kStep);
        if (found != thumbnails_.end() && !found->second.isNull())
            p.drawImage(QPoint(x, kRulerBottom), found->second);
        p.drawLine(x, kRulerBottom, x, kVideoBottom - 1);
    }
    p.drawLine(kLeft, kRulerBottom, right, kRulerBottom);
    p.drawLine(kLeft, kVideoBottom - 1, right, kVideoBottom - 1);
}

int CEditorMediaCtrl::LevelAmplitude(std::uint16_t v) {
    // Three height bands plus a small ripple from the remainder: 2000 gives 0 + 5, 3000 gives 10 +
    // 4 = 14, 5000 gives 15 + 2 = 17. Values from 32768 up turn negative in the cast, so their
    // remainder lowers the height: 65535 gives 15 - 1 = 14.
    const int base = v >= 5000 ? 15 : v < 3000 ? 0 : 10;
    return base + std::int16_t(v) % 7;
}

void CEditorMediaCtrl::DrawLevels(QPainter& p) const {
    if (levelCount_ == 0)
        return;
    p.fillRect(QRect(kLeft, kLevelAxis - 1, width() - kLeft, 2), kLineColour);
    std::uint32_t end = scroll_ + VisibleTime();
    // Rounds the length down to a whole level, as TimerTick does when it asks for them; otherwise
    // the last, partial column would make the cache look too short.
    const std::uint32_t last = total_ / kLevelMs * kLevelMs;
    if (last < end)
        end = last;
    // The cached levels must span the entire visible part, or the indexes below would run outside
    // them. Until the timer has fetched them, just the axis line shows.
    if (levelStart_ > scroll_ || levelStart_ + levelCount_ * kLevelMs < end || end <= scroll_)
        return;
    const std::uint32_t first = (scroll_ - levelStart_) / kLevelMs;
    const int columns = int((end - scroll_) / kLevelMs);
    // One closed outline: left to right along the lower edge, then right to left along the upper
    // one, mirrored about the axis.
    QPolygon polygon;
    for (int m = 0; m < columns; ++m)
        polygon << QPoint(m + kLeft, kLevelAxis + LevelAmplitude(levels_[first + m]));
    for (int m = columns - 1; m >= 0; --m)
        polygon << QPoint(m + kLeft, kLevelAxis - LevelAmplitude(levels_[first + m]));
    p.setPen(Qt::black);
    p.setBrush(Qt::black);
    p.drawPolygon(polygon);
    p.setBrush(Qt::NoBrush);
}

void CEditorMediaCtrl::DrawRuler(QPainter& p) const {
    const int right = width();
    p.fillRect(QRect(0, 0, kLeft, ClientHeight()), Qt::white);
    p.fillRect(QRect(kLeft, 0, right - kLeft, kRulerBottom), Qt::white);
    p.setPen(Qt::black);
    p.drawRect(QRect(QPoint(kLeft, 0), QPoint(right - 1, kRulerBottom - 1)));
    p.drawRect(QRect(QPoint(kLeft, kTickTop), QPoint(right - 1, kRulerBottom - 1)));
    // Icons go in before the ticks and times, so the full-height cell lines and the labels stay
    // visible over them.
    DrawIcons(p);
    p.setPen(Qt::black);
    const int contentEnd = ContentWidth() - int(scroll_ / kStep) * kCell;
    const QFontMetrics metrics(font());
    // Ten ticks to a cell; each tenth one runs the full height and carries the time of its cell.
    // Labels stop at the end of the content, while the ticks continue to the edge.
    for (int k = 0, x = kLeft; x < right; ++k, x += kCell / 10) {
        if (k % 10 != 0) {
            p.drawLine(x, kTickTop, x, kRulerBottom - 1);
            continue;
        }
        p.drawLine(x, 0, x, kRulerBottom - 1);
        if (total_ > 0 && x < contentEnd) {
            const QRect box(QPoint(x + 2, 0), QPoint(right - 1, kTickTop - 1));
            p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                       metrics.elidedText(timeLabel(TimeAt(x)), Qt::ElideRight, box.width()));
        }
    }
}

void CEditorMediaCtrl::DrawIcons(QPainter& p) const {
    ISegmentInfo* info = Segments();
    if (!info)
        return;
    const int right = width();
    // Returns false to stop the caller's loop once an icon lies right of the view, which relies on
    // lists sorted by time. Items left of the view are skipped and the loop goes on.
    auto draw = [&](const QImage& icon, std::uint32_t t) {
        // Past the length lies only what a damaged file's list names beyond its streams.
        if (t < scroll_ || t > total_)
            return true;
        // Shifted left by kLeft, so an item exactly at scroll_ starts at x 0, inside the margin.
        const int x = XOf(t) - kLeft;
        if (x >= right)
            return false;
        p.drawImage(QRect(x, kIconTop, kIconSize, kIconSize), icon);
        return true;
    };
    auto shown = [&](const SegmentRecord* r, bool end) {
        // A dragged edge is drawn where a release would put it; the record itself is not touched
        // until then.
        if (r == dragItem_ && drag_ == (end ? DragMode::SegmentEnd : DragMode::SegmentStart))
            return DraggedTime();
        return end ? r->end : r->start;
    };
    std::int32_t count = 0;
    SegmentRecord* const* list = info->GetSegments(&count);
    // Starts and ends take separate passes, because each must stop at its own first edge beyond
    // the view.
    for (std::int32_t i = 0; list && i < count; ++i)
        if (!draw(startIcon_, shown(list[i], false)))
            break;
    for (std::int32_t i = 0; list && i < count; ++i)
        if (!draw(endIcon_, shown(list[i], true)))
            break;
    list = info->GetMarkers(&count);
    for (std::int32_t i = 0; list && i < count; ++i) {
        const std::uint32_t t =
            list[i] == dragItem_ && drag_ == DragMode::Marker ? DraggedTime() : list[i]->start;
        if (!draw(markerIcon_, t))
            break;
    }
}

void CEditorMediaCtrl::paintEvent(QPaintEvent*) {
    if (picture_.isNull() || picture_.width() < width())
        DrawPicture();
    // The overlays go onto a copy, so moving the marker or selection never spoils the cached
    // picture.
    QImage frame = picture_.copy(0, 0, width(), kPictureHeight);
    {
        QPainter p(&frame);
        DrawRuler(p);
        if (total_ > 0) {
            if (HasSelection() && selEnd_ > scroll_ && AnyChannel()) {
                const int x1 = selStart_ < scroll_ ? kLeft : XOf(selStart_);
                const int x2 = std::min(XOf(selEnd_), width());
                // The inverted band covers the rows that are on: 36 to 156 for both, 36 to 96 for
                // video alone, 96 to 156 for audio alone.
                const int top = VideoOn() ? 36 : 96;
                const int bottom = AudioOn() ? 156 : 96;
                p.setCompositionMode(QPainter::RasterOp_NotDestination);
                p.fillRect(QRect(x1, top, x2 - x1, bottom - top), Qt::black);
                // Back to normal drawing, or the position marker below would be inverted as well.
                p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            }
            const int px = XOf(position_) - kLeft + 3;
            if (position_ >= scroll_ && px < width() && !positionMarker_.isNull())
                p.drawImage(QRect(px, kRulerBottom, kMarkerWidth, ClientHeight() - kRulerBottom),
                            positionMarker_);
        }
    }
    QPainter out(this);
    out.drawImage(QPoint(0, 0), frame, QRect(0, 0, width(), ClientHeight()));
}

// ---- timer -------------------------------------------------------------------------------

void CEditorMediaCtrl::timerEvent(QTimerEvent* event) {
    if (event->timerId() == timer_.timerId())
        TimerTick();
}

void CEditorMediaCtrl::TimerTick() {
    IPlayer* player = owner_ ? owner_->Player() : nullptr;
    if (total_ < kMinTotal || !player)
        return;
    bool stored = false;
    for (int i = 0; i < kThumbnailCells; ++i) {
        const std::uint32_t t = scroll_ + std::uint32_t(i) * kStep;
        if (t >= total_)
            break;
        if (thumbnails_.count(t))
            continue;
        std::uint32_t length = 0;
        const std::uint8_t* bytes = player->GetThumbnail(t, &length);
        // Nothing is stored when the player has no image yet, so the next tick asks again.
        if (!bytes || length == 0)
            continue;
        // A damaged image is kept as empty so that it is not asked for again.
        thumbnails_[t] = QImage::fromData(bytes, int(length), "BMP");
        stored = true;
    }
    // End of the levels to ask for: the last thumbnail cell, or the last whole level when the
    // recording ends sooner.
    std::uint32_t f = scroll_ + kThumbnailCells * kStep;
    if (total_ < f)
        f = total_ / kLevelMs * kLevelMs;
    const bool covered =
        levelCount_ > 0 && levelStart_ <= scroll_ && levelStart_ + levelCount_ * kLevelMs >= f;
    if (!covered) {
        std::uint32_t count = 0;
        const std::uint16_t* levels = player->GetVolumeLevels(scroll_, f, &count);
        // More levels than the buffer holds are refused. Accepted ones are copied, so that drawing
        // does not depend on the player's memory.
        if (levels && count <= kMaxLevels) {
            if (levels_.empty())
                levels_.resize(kMaxLevels);
            std::copy(levels, levels + count, levels_.begin());
            levelStart_ = scroll_;
            levelCount_ = count;
        }
    }
    if (!covered || stored)
        Refresh(true);
}

// ---- mouse -------------------------------------------------------------------------------

CEditorMediaCtrl::Found CEditorMediaCtrl::FindItem(std::uint32_t t) const {
    // Looks for what lies within the tolerance around t, markers before segments. For a tolerance
    // of 300 and t at 200 the window is 0 to 500, as its lower end stops at zero instead of
    // wrapping.
    Found found;
    ISegmentInfo* info = Segments();
    if (!info)
        return found;
    const std::uint32_t d = MarkerTolerance();
    const std::uint32_t u = t > d ? t - d : 0;
    if (SegmentRecord* marker = info->FindMarkerIn(u, t + d)) {
        found.item = marker;
        found.mode = DragMode::Marker;
        return found;
    }
    SegmentRecord* segment = info->FindSegmentAt(u);
    if (!segment)
        segment = info->FindSegmentWithin(u, t + d);
    if (!segment)
        segment = info->FindSegmentAt(t + d);
    if (!segment)
        return found;
    found.item = segment;
    // The end is tested after the start, so it wins when both edges of a short segment lie in the
    // window. With neither edge there the mode stays None: the segment is found but cannot be
    // dragged.
    if (segment->start >= u && segment->start < t + d)
        found.mode = DragMode::SegmentStart;
    if (segment->end >= u && segment->end < t + d)
        found.mode = DragMode::SegmentEnd;
    found.atEnd = t + d >= segment->end;
    return found;
}

void CEditorMediaCtrl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !AnyChannel())
        return;
    const int x = event->position().toPoint().x();
    const int y = event->position().toPoint().y();
    if (y >= kAudioBottom)
        return;
    const std::uint32_t t = TimeAt(x);
    press_ = Press{};
    drag_ = DragMode::None;
    dragItem_ = nullptr;
    // Past the end a press just clears the selection; press_ stays inactive, so the following
    // moves and release are ignored.
    if (t > total_) {
        ClearSelectionNotify();
        return;
    }
    press_.active = true;
    press_.time = t;
    press_.x = x;
    press_.wasPlaying = owner_->Playing();
    press_.inside = HasSelection() && selStart_ <= t && t <= selEnd_;
    const int px = XOf(position_) - kLeft;
    // px + 3 to px + 13 are the 11 pixels where paintEvent draws the position marker, and the
    // ruler above it is excluded.
    if (position_ >= scroll_ && x >= px + 3 && x <= px + 13 && y >= kRulerBottom) {
        press_.grab = true;
    } else if (y < kRulerBottom) {
        press_.ruler = true;
        // A ruler press clears the selection at once, so it must not count as a press inside it.
        press_.inside = false;
        ClearSelectionNotify();
        if (y >= kIconTop && y < kIconBottom) {
            const Found found = FindItem(t);
            if (found.item && found.mode != DragMode::None) {
                drag_ = found.mode;
                dragItem_ = found.item;
                // Equal times mean no movement yet; the release calls FinishDrag only once they
                // differ.
                dragPress_ = dragCurrent_ = t;
            }
        }
        return;
    }
    if (!press_.inside)
        ClearSelectionNotify();
}

void CEditorMediaCtrl::mouseMoveEvent(QMouseEvent* event) {
    if (!press_.active || !(event->buttons() & Qt::LeftButton)) {
        if (!(event->buttons() & Qt::LeftButton))
            RelayTooltip(event->position().toPoint());
        return;
    }
    int x = event->position().toPoint().x();
    // Stays set when the cursor returns to its starting place, so a drag there and back is not
    // taken for a click.
    if (x != press_.x)
        press_.moved = true;
    if (press_.inside)
        return;
    // Dragging past either edge pages the view by one cell; forward only while the end
    // of the recording lies right of the view, so that it never scrolls into emptiness.
    if (x < 0 && scroll_ >= kStep)
        ApplyScroll(scroll_ - kStep);
    else if (x >= width() && ContentEndX() > width())
        ApplyScroll(scroll_ + kStep);
    // The inner maximum keeps the upper limit from falling below the lower one, which std::clamp
    // does not allow, when the end of the recording is scrolled off to the left.
    x = std::clamp(x, kLeft, std::max(kLeft, ContentEndX()));
    // Read after any paging above, so the time belongs to the view as it is now.
    const std::uint32_t t = TimeAt(x);
    if (press_.grab) {
        // Playback is stopped once, at the first move of the marker, and not by the press alone.
        if (press_.wasPlaying && !press_.stopSent) {
            press_.stopSent = true;
            emit command(kCmdStop, 0);
        }
        position_ = std::min(t, total_);
        Refresh(false);
    } else if (press_.ruler) {
        if (drag_ != DragMode::None) {
            dragCurrent_ = t;
            Refresh(false);
        }
    } else {
        // The content end lies one pixel past the recording; the selection stops at its end.
        const std::uint32_t u = std::min(t, total_);
        // Ordering the two times allows dragging leftwards: a press at 8000 moved to 5000 selects
        // 5000 to 8000.
        SetSelection(std::min(press_.time, u), std::max(press_.time, u));
        emit command(kCmdRefreshButtons, 0);
    }
}

// Works out where the dragged item would land, without changing it. DrawIcons and FinishDrag both
// use it, so the stored time matches the icon shown. Signed 64-bit sums let a drag go below zero
// before the limits apply.
std::uint32_t CEditorMediaCtrl::DraggedTime() const {
    if (!dragItem_)
        return 0;
    const std::int64_t delta = std::int64_t(dragCurrent_) - std::int64_t(dragPress_);
    const SegmentRecord& r = *dragItem_;
    ISegmentInfo* info = Segments();
    // The distance moved is added to the item's own time, not the cursor's: pressed at 12000 and
    // now at 15000, a marker at 12100 goes to 15100, or to the length if that is less.
    if (drag_ == DragMode::Marker)
        return std::uint32_t(std::clamp<std::int64_t>(r.start + delta, 0, total_));
    if (drag_ == DragMode::SegmentStart) {
        std::uint32_t start = std::uint32_t(std::max<std::int64_t>(r.start + delta, 0));
        std::int32_t index = -1;
        const std::int32_t prev = info ? info->PrevSegmentEdge(r.start, 1, &index) : 0;
        // A start may not pass the edge found before it; a negative index means there is none, and
        // the returned edge is then not used.
        if (index >= 0 && start < std::uint32_t(prev))
            start = std::uint32_t(prev);
        // Keeps at least kMinSegment before the end. The test before the subtraction prevents an
        // unsigned wrap for a segment ending near zero.
        if (r.end < start + kMinSegment)
            start = r.end >= kMinSegment + 1 ? r.end - kMinSegment : 0;
        return start;
    }
    if (drag_ == DragMode::SegmentEnd) {
        std::uint32_t end = std::uint32_t(std::max<std::int64_t>(r.end + delta, 0));
        std::int32_t index = -1;
        const std::int32_t next = info ? info->NextSegmentEdge(r.end, 0, &index) : -1;
        if (index >= 0 && end > std::uint32_t(next))
            end = std::uint32_t(next);
        // The minimum length comes after the neighbour's limit, and the recording's length after
        // both, so the result never lies beyond the end.
        end = std::max(end, r.start + kMinSegment);
        return std::min(end, total_);
    }
    return 0;
}

void CEditorMediaCtrl::FinishDrag() {
    SegmentRecord* item = dragItem_;
    const std::int64_t delta = std::int64_t(dragCurrent_) - std::int64_t(dragPress_);
    const QString name = SegmentName(*item);
    const QString caption = Text(kTextCaption);
    // Changes go into a copy; the owner gets the record and its new values together and carries
    // out the edit.
    SegmentRecord values = *item;
    // Taken before a question can open, so nothing that happens to the drag state meanwhile alters
    // the result.
    const std::uint32_t time = DraggedTime();
    if (drag_ == DragMode::Marker) {
        values.start = time;
        owner_->ModifyMarker(item, &values, 1);
    } else if (drag_ == DragMode::SegmentStart) {
        if (!question_(formatText(Text(kTextMoveStart), {name}), caption))
            return;
        values.start = time;
        owner_->ModifySegment(item, &values, 1);
    } else if (drag_ == DragMode::SegmentEnd) {
        ISegmentInfo* info = Segments();
        std::int32_t index = -1;
        const std::int32_t next = info ? info->NextSegmentEdge(item->end, 0, &index) : -1;
        // No question is asked when the end cannot move that way: inwards at the minimum length,
        // outwards when it already touches the next edge or lies less than one level from the
        // recording's end.
        if (delta < 0 && item->end == item->start + kMinSegment)
            return;
        if (delta > 0 && ((index >= 0 && item->end == std::uint32_t(next)) ||
                          std::int64_t(item->end) + kLevelMs > total_))
            return;
        if (!question_(formatText(Text(kTextMoveEnd), {name}), caption))
            return;
        values.end = time;
        owner_->ModifySegment(item, &values, 1);
    }
}

void CEditorMediaCtrl::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::RightButton) {
        if (total_ < kMinTotal || !owner_)
            return;
        const int y = point.y();
        const bool inContent = point.x() < ContentEndX();
        const bool video = y >= kRulerBottom && y < kVideoBottom && VideoOn();
        const bool audio = y >= kVideoBottom && y < kAudioBottom && AudioOn();
        if ((video || audio) && inContent) {
            OpenMenu(kMenuRows, event->globalPosition().toPoint());
        } else if (y < kRulerBottom) {
            const Found found = FindItem(TimeAt(point.x()));
            if (found.item && AnyChannel()) {
                // Marks the menu as busy while it is open; no icon is drawn as dragged in this
                // mode.
                drag_ = DragMode::Context;
                contextTarget_ = found.item;
                contextAtEnd_ = found.mode != DragMode::Marker && found.atEnd;
                OpenMenu(kMenuItem, event->globalPosition().toPoint());
                drag_ = DragMode::None;
            }
        }
        return;
    }
    if (event->button() != Qt::LeftButton || !press_.active)
        return;
    // The state is copied and cleared before acting, because a question or a command can run other
    // code, which must not find this press still active.
    const Press press = press_;
    press_ = Press{};
    const int x = point.x();
    if (press.inside) {
        // A plain click inside the selection clears it; a drag that began there leaves it alone.
        if (!press.moved && x > kLeft)
            ClearSelectionNotify();
        return;
    }
    if (press.grab) {
        // Clicking the marker during playback without moving it changes nothing.
        if (press.wasPlaying && !press.moved)
            return;
        ClearSelection();
        emit command(kCmdShowPosition, 0);
        return;
    }
    if (press.ruler) {
        if (drag_ != DragMode::None && dragItem_) {
            if (dragCurrent_ != dragPress_)
                FinishDrag();
        } else if (ISegmentInfo* info = Segments()) {
            if (SegmentRecord* s = info->FindSegmentAt(TimeAt(std::min(x, ContentEndX()))))
                SetSelection(s->start, s->end);
        }
        // Cleared after FinishDrag, which still reads it. The refresh then draws the icon at its
        // recorded time again if the move was refused.
        drag_ = DragMode::None;
        dragItem_ = nullptr;
        emit command(kCmdRefreshButtons, 0);
        Refresh(false);
        return;
    }
    if (!press.moved && !HasSelection()) {
        // A click on free space selects the cell under it: with scroll_ at 0, the third cell gives
        // 2 * kStep to 3 * kStep, cut at the length in the last cell.
        const std::uint32_t c = scroll_ + kStep * std::uint32_t(std::max(x - kLeft, 0) / kCell);
        if (c < total_) {
            SetSelection(c, std::min(c + kStep, total_));
            emit command(kCmdRefreshButtons, 0);
        }
    }
}

void CEditorMediaCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !AnyChannel())
        return;
    // Qt sends another release after the double click; with press_ empty it does nothing.
    press_ = Press{};
    if (owner_->Playing())
        emit command(kCmdStop, 0);
    const std::uint32_t t = TimeAt(event->position().toPoint().x());
    if (t > total_)
        return;
    // The first click of the pair may have selected a cell, so the selection goes before the new
    // position is announced.
    selStart_ = selEnd_ = 0;
    position_ = t;
    Refresh(false);
    emit command(kCmdShowPosition, 0);
}

// ---- menus and commands ------------------------------------------------------------------

QString CEditorMediaCtrl::Text(std::uint32_t id) const {
    return resourceText(resources_, id);
}

void CEditorMediaCtrl::OpenMenu(std::uint32_t id, QPoint global) {
    const os::ResourceData data = resources_.find(os::ResourceType::Menu, id);
    const auto items = data ? os::decodeMenu(data.bytes()) : std::nullopt;
    if (!items)
        return;
    // The first popup of the resource supplies the items; popups nested inside it are left out.
    auto popup = std::find_if(items->begin(), items->end(), [](const os::MenuItem& item) {
        return item.kind == os::MenuItem::Kind::Popup;
    });
    if (popup == items->end())
        return;
    QMenu menu(this);
    for (const os::MenuItem& item : popup->items) {
        if (item.kind == os::MenuItem::Kind::Separator) {
            menu.addSeparator();
        } else if (item.kind == os::MenuItem::Kind::Command &&
                   std::find(leftOut_.begin(), leftOut_.end(), int(item.command)) ==
                       leftOut_.end()) {
            const QString label = QString::fromStdU16String(item.text);
            const int tab = label.indexOf(u'\t');
            // Cuts the shortcut text behind the tab, so "Copy\tCtrl+C" becomes "Copy".
            QAction* action = menu.addAction(tab < 0 ? label : label.left(tab));
            action->setData(int(item.command));
        }
    }
    if (id == kMenuRows)
        UpdateMenu(&menu);
    activateWindow();
    const int picked = tracker_(menu, global);
    // Has to run before the target is cleared below, because Edit, Delete and Show position read
    // it.
    if (picked != 0)
        HandleCommand(picked);
    // A later Show position from the owner must not jump to this menu's item.
    contextTarget_ = nullptr;
    contextAtEnd_ = false;
}

void CEditorMediaCtrl::HandleCommand(int id) {
    switch (id) {
    case kCmdSelectAll:
        SetSelection(0, total_);
        emit command(kCmdRefreshButtons, 0);
        return;
    case kCmdEdit:
    case kCmdDelete:
        // The record travels as a number holding its address, 0 when no item was targeted.
        emit command(id, quintptr(contextTarget_));
        return;
    case kCmdShowPosition:
        if (contextTarget_) {
            const SegmentRecord& r = *contextTarget_;
            position_ = (r.kind == kMarker || !contextAtEnd_) ? r.start : r.end;
            const std::uint32_t start = selStart_;
            const std::uint32_t end = selEnd_;
            // The selection is empty while the command goes out and is restored afterwards, so
            // directly connected receivers see the position alone. A selection they set themselves
            // would be overwritten.
            selStart_ = selEnd_ = 0;
            emit command(kCmdShowPosition, 0);
            selStart_ = start;
            selEnd_ = end;
            Refresh(false);
            return;
        }
        break;
    default:
        break;
    }
    emit command(id, 0);
}

CEditorMediaCtrl::MenuStates CEditorMediaCtrl::MenuItemStates() const {
    MenuStates states;
    const bool paused = owner_ && owner_->Paused();
    states.pauseText = paused ? kTextResume : kTextPause;
    const bool open = total_ >= kMinTotal;
    const bool playing = owner_ && owner_->Playing();
    const bool channel = AnyChannel();
    const bool selection = HasSelection();
    ISegmentInfo* info = Segments();
    // Both stay at -1, disabling the two segment jumps, unless something is playing.
    std::int32_t prev = -1;
    std::int32_t next = -1;
    if (open && playing && info) {
        info->PrevSegmentEdge(position_ + 1, 0, &prev);
        info->NextSegmentEdge(position_, 1, &next);
    }
    // Without a long enough recording everything added here is off, whatever its own condition
    // says.
    auto add = [&](int id, bool on) { states.items.emplace_back(id, open && on); };
    add(2141, !playing);
    for (int id : {2142, 32796, 32773, 32777})
        add(id, playing);
    add(32775, playing && prev >= 0);
    add(32776, playing && next >= 0);
    add(kCmdShowPosition, selection && selStart_ != position_);
    for (int id : {2131, 2121, 32792, 2124})
        add(id, channel);
    add(2154, AudioOn());
    for (int id : {2118, 2117, 2120})
        add(id, selection && channel);
    add(2156, position_ < scroll_ || position_ > scroll_ + VisibleTime());
    add(2144, position_ != 0 || scroll_ != 0);
    add(2145, position_ < total_);
    // Added directly, since pasting depends on the owner alone and not on an open recording.
    states.items.emplace_back(2119, owner_ && owner_->CanPaste());
    return states;
}

void CEditorMediaCtrl::UpdateMenu(QMenu* menu) const {
    if (!menu)
        return;
    const MenuStates states = MenuItemStates();
    for (QAction* action : menu->actions()) {
        bool ok = false;
        const int id = action->data().toInt(&ok);
        // Separators carry no number and are skipped; commands without an entry keep the state
        // they have.
        if (!ok || id == 0)
            continue;
        for (const auto& [command, on] : states.items)
            if (command == id)
                action->setEnabled(on);
        if (id == 2142) {
            const QString text = Text(states.pauseText);
            // An absent text leaves the label from the menu resource in place.
            if (!text.isEmpty()) {
                const int tab = text.indexOf(u'\t');
                action->setText(tab < 0 ? text : text.left(tab));
            }
        }
    }
}

// ---- tooltip and names ---------------------------------------------------------------------

QString CEditorMediaCtrl::TooltipAt(QPoint point) const {
    ISegmentInfo* info = Segments();
    const std::uint32_t t = TimeAt(point.x());
    const std::uint32_t d = MarkerTolerance();
    if (!info || point.y() > kRulerBottom || t > total_ + d)
        return {};
    const std::uint32_t u = t > d ? t - d : 0;
    // The window's right end stops at the length, although the cursor may be up to one tolerance
    // beyond it.
    const std::uint32_t e = std::min(t + d, total_);
    std::int32_t count = 0;
    if (SegmentRecord* marker = info->FindMarkerIn(u, e)) {
        SegmentRecord* const* list = info->GetMarkers(&count);
        return formatText(Text(kTextMarker),
                          {QString::number(numberIn(list, count, marker)), SegmentName(*marker)});
    }
    // The exact time is tried before the edges of the window, so the segment under the cursor
    // beats a close neighbour.
    SegmentRecord* s = info->FindSegmentAt(t);
    if (!s)
        s = info->FindSegmentAt(u);
    if (!s)
        s = info->FindSegmentWithin(u, e);
    if (!s)
        s = info->FindSegmentAt(e);
    if (!s)
        return {};
    // The end is checked first, so a segment with both edges in the window gets the text for its
    // end.
    const std::uint32_t id = (s->end >= u && s->end <= e)       ? kTextSegmentEnd
                             : (s->start >= u && s->start <= e) ? kTextSegmentStart
                                                                : kTextSegment;
    SegmentRecord* const* list = info->GetSegments(&count);
    return formatText(Text(id), {QString::number(numberIn(list, count, s)), SegmentName(*s)});
}

// Hovering shows the ruler's tip, never a fixed text of the control.
bool CEditorMediaCtrl::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        RelayTooltip(static_cast<QHelpEvent*>(event)->pos());
        return true;
    }
    return QWidget::event(event);
}

void CEditorMediaCtrl::RelayTooltip(QPoint point) {
    const QString text = TooltipAt(point);
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(mapToGlobal(point), text, this);
}

QString CEditorMediaCtrl::SegmentName(const SegmentRecord& record) {
    // The stored length is capped at the size of the name field, so a larger value cannot make the
    // read run past it.
    const std::size_t length = std::min<std::size_t>(record.nameLength, sizeof(record.name));
    return QString::fromStdString(rec::nameText({record.name, length}));
}

} // namespace norvi::editor
