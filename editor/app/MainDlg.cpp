/*
 * Builds the editor's main window from resources and keeps its controls in step with the engine
 * and the open recording. Toolbars, menus, shortcuts, buttons and the timeline all send their ids
 * to Command, while notifications arrive through the notify target in Message. Button and menu
 * states are computed from one snapshot, enablingInput, and then applied to the controls. The
 * constructor makes only the timeline; Create builds the rest in an order its steps depend on, and
 * Shutdown takes the engine and its helpers down again in a fixed order.
 */
#include "MainDlg.h"

#include "ButtonST.h"
#include "ContainerWnd.h"
#include "CopyInfo.h"
#include "PlayWnd.h"
#include "PlayerTimeCtrl.h"
#include "QtPrompts.h"
#include "ToolBarCtrl.h"
#include "ToolBarWnd.h"
#include "export/ExportPlugin.h"
#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "qtbridge/DialogTemplate.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QShortcut>
#include <QSlider>
#include <QVBoxLayout>
#include <QVariant>
namespace norvi::editor {

namespace {

constexpr std::uint32_t kTemplateMain = 127;
constexpr std::uint32_t kAccelerators = 128;
constexpr std::uint32_t kIconMain = 128;
constexpr std::uint32_t kMenuMain = 2102;
constexpr std::uint32_t kEditToolbar = 129;
constexpr std::uint32_t kTransportToolbar = 203;
constexpr std::uint32_t kTextTitle = 15002;
constexpr std::uint32_t kTextAudioTip = 57690;
constexpr std::uint32_t kTextVideoTip = 57691;
constexpr std::uint32_t kTextMuteTip = 57689;
constexpr char16_t kHelpDocument[] = u"norvihelp.html";

} // namespace

// The engine binding reads the member programFolder_, because the parameter has already been moved
// from. Members are initialised in the order of their declaration, so programFolder_ must be
// declared before engine_, and ownPrompts_ before prompts_.
CMainDlg::CMainDlg(const os::ResourceModules& resources, std::u16string programFolder,
                   QWidget* parent)
    : QDialog(parent), resources_(resources), programFolder_(std::move(programFolder)),
      engine_(programFolder_), ownPrompts_(std::make_unique<CQtPrompts>()),
      prompts_(ownPrompts_.get()) {
    setAcceptDrops(true);
    // The timeline is made here and not in Create, so Shutdown can reset it even when Create was
    // not called or failed early.
    timeline_ = new CEditorMediaCtrl(resources_, this);
    timeline_->hide();
    connect(timeline_, &CEditorMediaCtrl::command, this, [this](int id, quintptr param) {
        // A record pointer from the timeline is checked against the engine's before use.
        Command(id, reinterpret_cast<void*>(param));
    });
}

CMainDlg::~CMainDlg() {
    Shutdown();
    // The application object may already be gone when the window is destroyed late.
    if (qApp)
        qApp->removeEventFilter(this);
}

// Returns false only when the main template cannot be applied; a missing icon, menu or accelerator
// table leaves the window usable without it. The path is just stored at first, because opening a
// recording needs the controls built below.
bool CMainDlg::Create(std::u16string commandLinePath) {
    state_.currentPath = std::move(commandLinePath);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    client_ = new QWidget(this);
    if (!qt::applyTemplate(resources_, kTemplateMain, client_))
        return false;
    // The template's controls sit where LayOut puts them.
    if (client_->layout())
        delete client_->layout();
    outer->addWidget(client_, 1);
    setWindowTitle(qt::text(resources_, kTextTitle));

    notify_ = std::make_unique<qt::WindowTarget>(
        [this](std::uint32_t m, std::uintptr_t w, std::intptr_t l) { return Message(m, w, l); });
    // Components that get this window's handle (the export's dialogs) find the widget by it.
    setProperty(exporter::kWindowHandleProperty,
                QVariant::fromValue<qulonglong>(notify_->handle()));

    // The preview player's owner: a hidden child that is never shown.
    container_ = new CContainerWnd(client_);

    editBar_ = new CToolBarCtrl(client_, true);
    editBar_->load(resources_, kEditToolbar);
    connect(editBar_, &CToolBarCtrl::command, this, [this](int id) { Command(id); });
    transportBar_ = new CToolBarWnd(client_);
    transportBar_->load(resources_, kTransportToolbar);
    connect(transportBar_, &CToolBarWnd::command, this, [this](int id) { Command(id); });
    updateToolbars();

    time_ = new CPlayerTimeCtrl(client_, QString::fromLatin1(kEditorWindowName));
    time_->setObjectName(QString::fromLatin1(kEditorWindowName));
    time_->resize(200, 20);
    time_->show();

    timeline_->setParent(client_);
    // Changing a widget's parent hides it in Qt, so it has to be shown again.
    timeline_->show();
    timeline_->Attach(this);

    preview_ = new CPlayWnd(client_);
    preview_->setGeometry(0, 0, 1024, 768);

    buildMenu();
    outer->setMenuBar(menuBar_);

    attachButtons();

    if (const os::ResourceData icon = resources_.find(os::ResourceType::Icon, kIconMain)) {
        QPixmap pixmap;
        if (pixmap.loadFromData(icon.data, static_cast<uint>(icon.size), "ICO"))
            setWindowIcon(QIcon(pixmap));
    }

    buildShortcuts();
    // The filters go in only after the controls exist: a resize leads to LayOut, which uses the
    // toolbars, time display, timeline and preview without checking them. The application-wide
    // filter is what lets eventFilter see keys meant for child widgets.
    qApp->installEventFilter(this);
    client_->installEventFilter(this);

    state_.helpPresent = os::fileExists(programFolder_ + u"/" + kHelpDocument);
    openMixer();

    // Other editors find this one by its published channel.
    peers_ = os::EditorPeers::publish(
        notify_->handle(), [this](const os::CopyData& data) { return receiveCopyData(data); });

    // The work area's size at its top-left corner, before the window is maximised.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(screen->availableGeometry());

    if (!state_.currentPath.empty())
        OpenRecording(state_.currentPath);
    // The starting size for LayOut's comparison, which decides between growing and shrinking.
    lastLayoutSize_ = client_->size();
    // Needs peers_, published above, to tell whether another editor may still own the slot.
    cleanUpCopySlot();
    return true;
}

void CMainDlg::attachButtons() {
    volumeSlider_ = qt::control<QSlider>(client_, 1003);
    struct ButtonLook {
        CButtonST** target;
        int id;
        std::uint32_t checked, unchecked, tip;
        QColor transparent;
    };
    const ButtonLook looks[] = {
        {&video_, cmd::kVideo, 211, 212, kTextVideoTip, QColor(212, 208, 200)},
        {&audio_, cmd::kAudio, 214, 213, kTextAudioTip, QColor(212, 208, 200)},
        {&mute_, cmd::kMute, 217, 8110, kTextMuteTip, QColor(214, 211, 206)},
    };
    for (const ButtonLook& look : looks) {
        // A button the template lacks is skipped and its member is not set, which is why the
        // members are tested before use elsewhere.
        auto* button = qt::control<QAbstractButton>(client_, look.id);
        if (!button)
            continue;
        CButtonST* st = CButtonST::attach(button);
        st->setBitmaps(resources_, look.checked, look.transparent, look.unchecked,
                       look.transparent);
        st->setTooltipText(qt::text(resources_, look.tip));
        st->setCheck(false);
        *look.target = st;
        // Copied because the lambda outlives the local table that look refers to.
        const int id = look.id;
        connect(button, &QAbstractButton::clicked, this, [this, id] { Command(id); });
    }
}

void CMainDlg::buildMenu() {
    menuBar_ = new QMenuBar(this);
    const os::ResourceData data = resources_.find(os::ResourceType::Menu, kMenuMain);
    const auto items = data ? os::decodeMenu(data.bytes()) : std::nullopt;
    if (!items)
        return;
    // A std::function, so that the lambda can call itself for nested popups. It captures by
    // reference, which holds because it is used only during this call.
    std::function<void(QMenu*, const std::vector<os::MenuItem>&)> fill =
        [&](QMenu* menu, const std::vector<os::MenuItem>& list) {
            for (const os::MenuItem& item : list) {
                const QString label = QString::fromStdU16String(item.text);
                if (item.kind == os::MenuItem::Kind::Separator) {
                    menu->addSeparator();
                } else if (item.kind == os::MenuItem::Kind::Popup) {
                    fill(menu->addMenu(label), item.items);
                } else {
                    // The menu shows the key after the tab as text only: the accelerator
                    // table binds it, and a key bound twice is ambiguous and does nothing.
                    QAction* action = menu->addAction(label);
                    const int id = static_cast<int>(item.command);
                    // One command may sit in several menus, so each id keeps a list of actions and
                    // state changes go to the whole list.
                    menuActions_[id].push_back(action);
                    connect(action, &QAction::triggered, this, [this, id] { Command(id); });
                }
            }
        };
    // Counts popups only, so that it matches the index in menus_: a top-level entry of another
    // kind is skipped without using up a position.
    int position = 0;
    for (const os::MenuItem& top : *items) {
        if (top.kind != os::MenuItem::Kind::Popup)
            continue;
        QMenu* menu = menuBar_->addMenu(QString::fromStdU16String(top.text));
        fill(menu, top.items);
        connect(menu, &QMenu::aboutToShow, this, [this, position] { updateMenu(position); });
        menus_.push_back(menu);
        ++position;
    }
    // Gives the items their first states; later each menu is brought up to date just before it
    // shows.
    for (int i = 0; i < int(menus_.size()); ++i)
        updateMenu(i);
}

void CMainDlg::buildShortcuts() {
    const os::ResourceData data = resources_.find(os::ResourceType::Accelerator, kAccelerators);
    const auto table = data ? os::decodeAccelerators(data.bytes()) : std::nullopt;
    if (!table)
        return;
    for (const os::Accelerator& a : *table) {
        auto* shortcut = new QShortcut(QKeySequence(QString::fromStdString(a.sequence())), this);
        shortcut->setContext(Qt::WindowShortcut);
        const int id = static_cast<int>(a.command);
        connect(shortcut, &QShortcut::activated, this, [this, id] { Command(id); });
    }
}

// The copy slot as the editors running before this one left it: taken when one of them
// still runs, else deleted with its file.
void CMainDlg::cleanUpCopySlot() {
    const std::u16string document = CopyInfoPath();
    if (document.empty())
        return;
    CopyInfo info;
    const CopyInfoRead read = ReadCopyInfoFile(document, info);
    // No field read and no file on disk: there is nothing to take over or delete.
    if (read.fields == 0 && !os::fileExists(document))
        return;
    // Another editor is running: the slot may be its own, and it is on offer to this window
    // too. Without the channel the others cannot be seen, and the slot stays.
    if (!peers_ || !peers_->otherEditors().empty()) {
        slot_.info = info;
        updateToolbars();
        return;
    }
    os::deleteFile(document);
    // The name comes out of the slot document, so the file is deleted only when IsSlotFilePath
    // accepts it; any other file it might name is left alone.
    if (!info.fileName.empty() && IsSlotFilePath(info.fileName))
        os::deleteFile(info.fileName);
}

void CMainDlg::LayOut(bool shorter) {
    if (!client_)
        return;
    const QSize size = client_->size();
    // An empty client area is not laid out, and the last size is kept for the next comparison.
    if (size.width() == 0 || size.height() == 0)
        return;
    const bool bigger =
        size.height() > lastLayoutSize_.height() || size.width() > lastLayoutSize_.width();
    const bool smaller =
        size.height() < lastLayoutSize_.height() || size.width() < lastLayoutSize_.width();
    // When one side grows and the other shrinks, the parameter decides: going from 800x600 to
    // 900x500 counts as growing by default and as shrinking with shorter set. An unchanged size
    // gives the same two answers.
    const bool growing = shorter ? !smaller : bigger;
    lastLayoutSize_ = size;

    MainLayoutInput in;
    in.client = QRect(QPoint(0, 0), size);
    in.toolbarHeight = editBar_->height();
    in.timeDisplay = time_->size();
    in.timelineScrolls = timeline_->ContentWidth() > size.width() - 28;
    layout_ = ComputeMainLayout(in);

    editBar_->setGeometry(layout_.editToolbar);
    time_->setGeometry(layout_.timeDisplay);
    // The direction only changes which of the two moves first: the timeline when growing, the
    // preview when shrinking. Both end at the same rectangles.
    if (growing) {
        timeline_->setGeometry(layout_.timeline);
        preview_->setGeometry(layout_.preview);
    } else {
        preview_->setGeometry(layout_.preview);
        timeline_->setGeometry(layout_.timeline);
    }
    QWidget* muteButton = mute_ ? mute_->button() : nullptr;
    const std::pair<QWidget*, QRect> row[] = {{muteButton, layout_.muteButton},
                                              {volumeSlider_, layout_.volumeSlider},
                                              {transportBar_, layout_.transportToolbar}};
    // The row is placed even while it is hidden, so it is already in position when a later layout
    // shows it.
    for (auto [widget, rect] : row) {
        if (!widget)
            continue;
        widget->setGeometry(rect);
        widget->setVisible(layout_.rowShown);
    }
    if (audio_)
        audio_->button()->setGeometry(layout_.audioButton);
    if (video_)
        video_->button()->setGeometry(layout_.videoButton);
    if (state_.playing && state_.totalLength >= 100 && Player())
        Player()->RefreshView();
}

// Returns false in each case, so events are only observed here and still reach their receivers;
// the result of preTranslateKey is not used to stop a key.
bool CMainDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == client_ && event->type() == QEvent::Resize) {
        LayOut();
        return false;
    }
    if (event->type() == QEvent::KeyPress) {
        // Once per key: at its first receiver, not again while it travels up to the parents.
        QWidget* focus = QApplication::focusWidget();
        // With the focus outside this window the dialog itself is the expected receiver, so keys
        // typed into another window's widgets do not move the timeline.
        QWidget* first = focus && isAncestorOf(focus) ? focus : this;
        if (watched == first)
            preTranslateKey(static_cast<QKeyEvent*>(event)->key());
    }
    return false;
}

// Returns true when the key led to a command. The arrow keys do nothing at the end they point to,
// while Home and End send their commands at any position.
bool CMainDlg::preTranslateKey(int key) {
    const std::uint32_t position = timeline_->Position();
    const std::uint32_t total = timeline_->Total();
    switch (key) {
    case Qt::Key_Left:
        if (position == 0)
            return false;
        // Comparing first keeps the unsigned subtraction from wrapping: with a step of 500,
        // position 300 goes to 0 and position 1200 to 700.
        timeline_->SetPosition(position > timeline_->Step() ? position - timeline_->Step() : 0);
        Command(cmd::kShowPosition);
        return true;
    case Qt::Key_Right:
        if (position >= total)
            return false;
        // The check above ensures position is below total, so the difference cannot wrap. With
        // total 10000 and a step of 500, position 9800 has 200 left and goes to 10000.
        timeline_->SetPosition(total - position > timeline_->Step() ? position + timeline_->Step()
                                                                    : total);
        Command(cmd::kShowPosition);
        return true;
    case Qt::Key_Home:
        Command(cmd::kGoStart);
        return true;
    case Qt::Key_End:
        Command(cmd::kGoEnd);
        return true;
    default:
        return false;
    }
}

// Receives what is sent to the notify target. The player can be null here, so it is tested before
// each refresh, and the result is 0 for every message.
std::intptr_t CMainDlg::Message(std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam) {
    IPlayer* player = Player();
    switch (message) {
    case kMsgRefresh:
        if (player) {
            os::sleepMs(20);
            player->RefreshView();
        }
        break;
    case kMsgRunEnded:
        state_.playing = false;
        state_.paused = false;
        // Only a run that ends with both parameters zero goes back to the start; otherwise the
        // time display and timeline keep their place.
        if (wParam == 0 && lParam == 0) {
            showTime(0);
            timeline_->SetPosition(0);
        }
        if (player) {
            os::sleepMs(20);
            player->RefreshView();
        }
        updateToolbars();
        break;
    case os::kMmMixmControlChange:
        mixerChanged(wParam, static_cast<std::uint32_t>(lParam));
        break;
    case kMsgPosition: {
        // A position that arrives after playback has ended is dropped, so it cannot move the
        // display away from where the end left it.
        if (!state_.playing)
            break;
        const auto position = static_cast<std::uint32_t>(wParam);
        const std::uint32_t shown = time_->GetPos();
        // Subtracts the smaller from the larger, as the unsigned values would wrap the other way
        // round.
        const std::uint32_t distance = position > shown ? position - shown : shown - position;
        // Jumps of 5000 ms or more are ignored unless narration is active: with 12000 shown, 12040
        // is followed but 90000 is not.
        if (distance < 5000 || state_.narrationActive) {
            showTime(position);
            timeline_->FollowPosition(position);
            updateSegmentButtons();
        }
        break;
    }
    default:
        break;
    }
    return 0;
}

void CMainDlg::showTime(std::uint32_t ms) {
    time_->SetPos(ms);
}

std::uint32_t CMainDlg::DisplayedTime() const {
    return time_ ? time_->GetPos() : 0;
}

void CMainDlg::clearPreviewPicture() {
    preview_->SetPreviewPos(0);
    preview_->ClearPicture();
}

void CMainDlg::setChannelChecks() {
    if (audio_)
        audio_->setCheck(state_.audioOn);
    if (video_)
        video_->setCheck(state_.videoOn);
}

// Collects everything the state computations need in one place, so that toolbars and menus follow
// the same facts. The engine is asked only while a file is open; otherwise the modified and
// segment fields keep their defaults.
EnablingInput CMainDlg::enablingInput() const {
    EnablingInput in;
    in.fileOpen = state_.fileOpen;
    in.playing = state_.playing;
    in.paused = state_.paused;
    in.writable = state_.writable;
    in.selection = timeline_->HasSelection();
    in.videoOn = state_.videoOn;
    in.audioOn = state_.audioOn;
    in.total = timeline_->Total();
    in.position = timeline_->Position();
    in.canPaste = pasteEnabled();
    if (IEditor* editor = Editor(); editor && state_.fileOpen) {
        in.modified = editor->IsModified() != 0;
        if (ISegmentInfo* info = editor->GetSegmentInfo()) {
            std::int32_t count = 0;
            SegmentRecord* const* segments = info->GetSegments(&count);
            // Guards the reads below: with a count of 0 the last index would be -1.
            if (segments && count > 0) {
                in.segments = count;
                in.firstSegmentEnd = segments[0]->end;
                in.lastSegmentStart = segments[count - 1]->start;
            }
        }
    }
    return in;
}

// Enabling sets the enabled bit and clears pressed; disabling clears enabled only.
static void applyState(CToolBarCtrl* bar, int id, const ButtonState& s) {
    int state = bar->getState(id);
    // A negative state skips the button, which lets updateToolbars offer each id to both bars.
    if (state < 0)
        return;
    if (s.enabled) {
        state = (state | CToolBarCtrl::kStateEnabled) & ~CToolBarCtrl::kStatePressed;
        if (s.pressed)
            state |= CToolBarCtrl::kStatePressed;
    } else {
        state &= ~CToolBarCtrl::kStateEnabled;
    }
    bar->setState(id, state);
}

void CMainDlg::updateToolbars() {
    // Create can reach this before both bars exist; there is nothing to update until then.
    if (!editBar_ || !transportBar_)
        return;
    for (auto [id, s] : ComputeToolbarStates(enablingInput())) {
        applyState(editBar_, id, s);
        applyState(transportBar_->toolBar(), id, s);
    }
    updateSegmentButtons();
}

// Kept apart from updateToolbars because position messages during playback need only these buttons
// refreshed.
void CMainDlg::updateSegmentButtons() {
    if (!transportBar_)
        return;
    for (const auto& [id, s] : ComputeSegmentButtonStates(enablingInput()))
        applyState(transportBar_->toolBar(), id, s);
}

void CMainDlg::updateMenu(int position) {
    for (const auto& [id, enabled] :
         ComputeMenuStates(position, enablingInput(), state_.helpPresent))
        for (QAction* action : menuActions_[id])
            action->setEnabled(enabled);
    // Runs after the general states so that the timeline's own answers win for the menus at
    // positions 1 to 3.
    if (position >= 1 && position <= 3) {
        // The timeline owns these items wherever they sit in the menus.
        const CEditorMediaCtrl::MenuStates timeline = timeline_->MenuItemStates();
        for (const auto& [id, enabled] : timeline.items)
            for (QAction* action : menuActions_[id])
                action->setEnabled(enabled);
        const QString pause = qt::text(resources_, timeline.pauseText);
        // An empty text, as when the string is not found, leaves the old label.
        if (!pause.isEmpty())
            for (QAction* action : menuActions_[cmd::kPause])
                action->setText(pause);
    }
}

ButtonState CMainDlg::ToolbarButton(int id) const {
    int state = editBar_->getState(id);
    if (state < 0)
        state = transportBar_->getState(id);
    if (state < 0)
        return {};
    return {(state & CToolBarCtrl::kStateEnabled) != 0, (state & CToolBarCtrl::kStatePressed) != 0};
}

bool CMainDlg::MenuItemPresent(int id) const {
    const auto it = menuActions_.find(id);
    // An entry alone proves nothing: updateMenu looks ids up with the index operator, which adds
    // an empty list for an id without actions.
    return it != menuActions_.end() && !it->second.empty();
}

bool CMainDlg::MenuItemEnabled(int id) {
    // Item states are otherwise refreshed only when a menu opens, so they are brought up to date
    // before being read.
    for (int i = 0; i < int(menus_.size()); ++i)
        updateMenu(i);
    auto it = menuActions_.find(id);
    return it != menuActions_.end() && !it->second.empty() && it->second.front()->isEnabled();
}

// Qt calls this for Escape. The base version is not called, so closing goes through the exit
// command, and nothing happens while input is disabled.
void CMainDlg::reject() {
    if (inputEnabled_)
        Command(cmd::kExit);
}

void CMainDlg::closeEvent(QCloseEvent* event) {
    // Not while an export runs from here.
    if (!inputEnabled_) {
        event->ignore();
        return;
    }
    // Cancel in the unsaved-changes question keeps the window.
    if (exitCommand())
        event->accept();
    else
        event->ignore();
}

void CMainDlg::Shutdown() {
    if (shutDown_)
        return;
    // Set before the teardown starts, so the destructor's call does nothing after an earlier
    // Shutdown.
    shutDown_ = true;
    // The timeline's timer reads the engine, which goes below.
    timeline_->Reset();
    endHelp();
    stopPreview(0);
    lock_.Release();
    // The player paints through the preview's context: the engine goes first.
    engine_.Release();
    mixer_.reset();
    // The channel was published with the handle of notify_, so it is withdrawn before that target
    // goes.
    peers_.reset();
    notify_.reset();
}

} // namespace norvi::editor
