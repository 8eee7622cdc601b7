// The timeline: a time ruler with segment and marker icons, a row of screen thumbnails and
// an audio level strip on a fixed scale of 80 pixels per 10-second cell. It holds the
// editor's position and selection and sends the commands the user gives it to its owner.
#pragma once

#include "TimelineOwner.h"
#include "platform/Resources.h"

#include <QBasicTimer>
#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class QMenu;
class QScrollBar;

namespace norvi::editor {

class CEditorMediaCtrl : public QWidget {
    Q_OBJECT
public:
    // Commands and resources.
    static constexpr int kCmdRefreshButtons = 2295;
    static constexpr int kCmdShowPosition = 2140;
    static constexpr int kCmdStop = 32796;
    static constexpr int kCmdSelectAll = 2121;
    static constexpr int kCmdEdit = 2126;
    static constexpr int kCmdDelete = 2157;
    static constexpr int kTimerId = 1001;
    static constexpr int kTimerMs = 100;
    static constexpr std::uint32_t kMenuItem = 2106;
    static constexpr std::uint32_t kMenuRows = 2108;

    // Geometry.
    static constexpr std::uint32_t kStep = 10000;
    static constexpr int kCell = 80;
    static constexpr int kLeft = 8;
    static constexpr int kRulerBottom = 36;
    static constexpr int kTickTop = 26;
    static constexpr int kIconTop = 18;
    static constexpr int kIconBottom = 34;
    static constexpr int kVideoBottom = 98;
    static constexpr int kAudioBottom = 158;
    static constexpr int kLevelAxis = 128;
    static constexpr int kHeight = 158;
    static constexpr int kScrollBarHeight = 18;
    static constexpr int kPictureHeight = 176;
    static constexpr std::uint32_t kMaxLevels = 2400;
    static constexpr int kThumbnailCells = 30;
    static constexpr std::uint32_t kMinSegment = 10;
    static constexpr std::uint32_t kMinTotal = 100;

    enum class DragMode { None = 0, SegmentStart = 3, SegmentEnd = 4, Marker = 5, Context = 6 };

    // The state of the items the timeline owns in a menu: (command, enabled) pairs and
    // the text of the pause item.
    struct MenuStates {
        std::vector<std::pair<int, bool>> items;
        std::uint32_t pauseText = 0;
        bool enabled(int id) const;
    };

    // The resource modules (bitmaps, menus, texts) must outlive the control.
    explicit CEditorMediaCtrl(const os::ResourceModules& resources, QWidget* parent = nullptr);
    ~CEditorMediaCtrl() override;

    // Reset, remember the owner and start the 100 ms timer.
    void Attach(ITimelineOwner* owner);
    // Forget everything the open recording left behind and stop the timer.
    void Reset();

    void SetTotal(std::uint32_t total);
    std::uint32_t Total() const { return total_; }
    std::uint32_t Step() const { return kStep; }
    std::uint32_t Position() const { return position_; }
    std::uint32_t Scroll() const { return scroll_; }
    std::uint32_t SelectionStart() const { return selStart_; }
    std::uint32_t SelectionEnd() const { return selEnd_; }
    bool HasSelection() const { return selStart_ < selEnd_; }

    void SetSelection(std::uint32_t start, std::uint32_t end);
    void ClearSelection() { SetSelection(0, 0); }
    void SelectAll() { SetSelection(0, total_); }
    // Scrolls the cell of time to the left edge, keeping the end of the recording in view.
    void ScrollTo(std::uint32_t time);
    // Position = time, scrolled into view.
    void SetPosition(std::uint32_t time);
    // Position update while playing.
    void FollowPosition(std::uint32_t time);
    // The selection start becomes the position; without a selection the selection is
    // cleared.
    void SnapToSelection();
    std::uint32_t MarkerTolerance() const { return kStep / 10; }

    static int ContentWidthFor(std::uint32_t total);
    int ContentWidth() const { return ContentWidthFor(total_); }
    int ScrollBarAllowance(int width) const {
        return ContentWidth() > width ? kScrollBarHeight : 0;
    }
    bool ScrollBarShown() const;
    // Time under x, and x of a time (may lie outside the view).
    std::uint32_t TimeAt(int x) const;
    int XOf(std::uint32_t time) const;
    // Milliseconds that fit right of the margin.
    std::uint32_t VisibleTime() const;

    // A full refresh redraws the picture of rows, thumbnails and levels; a light one only
    // the ruler, selection and position marker.
    void Refresh(bool full);
    // Commands from the timeline's menus or from the owner.
    void HandleCommand(int id);
    MenuStates MenuItemStates() const;
    // Enables the actions whose data holds a command the timeline owns.
    void UpdateMenu(QMenu* menu) const;
    // Tooltip text for a point of the control; empty when no item lies under it.
    QString TooltipAt(QPoint point) const;
    void RelayTooltip(QPoint point);

    // Amplitude of a level: the base for its loudness plus its signed value modulo 7.
    static int LevelAmplitude(std::uint16_t level);

    // Segment names are 8-bit; they look like UTF-16 when the recording stored them so.
    static QString SegmentName(const SegmentRecord& record);

    // The record under the last right click in the ruler, and whether it was at its end.
    SegmentRecord* ContextTarget() const { return contextTarget_; }
    bool ContextAtEnd() const { return contextAtEnd_; }
    DragMode Drag() const { return drag_; }

    std::size_t CachedThumbnails() const { return thumbnails_.size(); }
    std::uint32_t LevelStart() const { return levelStart_; }
    std::uint32_t LevelCount() const { return levelCount_; }
    // One timer step: fetch missing thumbnails and levels.
    void TimerTick();
    QScrollBar* ScrollBar() const { return scrollBar_; }

    // Yes/No questions before a segment edge moves: (text, caption) -> yes.
    using Question = std::function<bool(const QString&, const QString&)>;
    void SetQuestion(Question question) { question_ = std::move(question); }
    // Tracks a context menu at a global point; returns the command picked or 0.
    using MenuTracker = std::function<int(QMenu&, QPoint)>;
    void SetMenuTracker(MenuTracker tracker) { tracker_ = std::move(tracker); }
    // Commands the owner does not offer: their items are left out of the context menus.
    void LeaveOut(std::vector<int> commands) { leftOut_ = std::move(commands); }

    QSize sizeHint() const override;

signals:
    // A command to the owner with its parameter (0 unless it names the context target).
    void command(int id, quintptr param);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    struct Press {
        bool active = false;
        bool inside = false; // inside the selection
        bool grab = false;   // the position marker
        bool ruler = false;
        bool moved = false;
        bool wasPlaying = false;
        bool stopSent = false;
        std::uint32_t time = 0;
        int x = 0;
    };
    struct Found {
        SegmentRecord* item = nullptr;
        DragMode mode = DragMode::None;
        bool atEnd = false;
    };

    bool AnyChannel() const;
    bool VideoOn() const { return owner_ && owner_->VideoOn(); }
    bool AudioOn() const { return owner_ && owner_->AudioOn(); }
    ISegmentInfo* Segments() const { return owner_ ? owner_->SegmentInfo() : nullptr; }
    int ClientHeight() const;
    int ContentEndX() const;
    Found FindItem(std::uint32_t t) const;
    void ApplyScroll(std::uint32_t scroll);
    std::uint32_t ScrollFor(std::uint32_t time) const;
    void UpdateScrollRange();
    void ClearSelectionNotify();
    // Time of the dragged item limited as on release.
    std::uint32_t DraggedTime() const;
    void FinishDrag();
    void OpenMenu(std::uint32_t id, QPoint global);
    QString Text(std::uint32_t id) const;
    void DrawPicture();
    void DrawRuler(QPainter& p) const;
    void DrawIcons(QPainter& p) const;
    void DrawThumbnails(QPainter& p) const;
    void DrawLevels(QPainter& p) const;
    void OnScrollBar(int value);

    const os::ResourceModules& resources_;
    ITimelineOwner* owner_ = nullptr;
    QScrollBar* scrollBar_ = nullptr;
    QBasicTimer timer_;

    std::uint32_t scroll_ = 0;
    std::uint32_t total_ = 0;
    std::uint32_t selStart_ = 0;
    std::uint32_t selEnd_ = 0;
    std::uint32_t position_ = 0;

    std::map<std::uint32_t, QImage> thumbnails_;
    std::vector<std::uint16_t> levels_;
    std::uint32_t levelStart_ = 0;
    std::uint32_t levelCount_ = 0;

    Press press_;
    DragMode drag_ = DragMode::None;
    SegmentRecord* dragItem_ = nullptr;
    std::uint32_t dragPress_ = 0;
    std::uint32_t dragCurrent_ = 0;
    SegmentRecord* contextTarget_ = nullptr;
    bool contextAtEnd_ = false;

    QImage picture_;
    QImage startIcon_, endIcon_, markerIcon_, positionMarker_;
    Question question_;
    MenuTracker tracker_;
    std::vector<int> leftOut_;
};

} // namespace norvi::editor
