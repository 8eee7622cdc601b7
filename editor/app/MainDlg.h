// The editor's main window: toolbars, time display, preview, speaker controls, channel
// buttons and timeline, with the commands of the menu bar, shortcuts and toolbars. The
// timeline reads the engine and the channel and playback state through ITimelineOwner.
#pragma once

#include "ButtonStates.h"
#include "CopyInfo.h"
#include "EditorMediaCtrl.h"
#include "EngineBinding.h"
#include "FileLock.h"
#include "MainLayout.h"
#include "Prompts.h"
#include "platform/EditorPeers.h"
#include "platform/Mixer.h"
#include "platform/Process.h"
#include "platform/Resources.h"
#include "qtbridge/WindowTarget.h"

#include <QDialog>
#include <QSize>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QAction;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QMenu;
class QMenuBar;
class QSlider;

namespace norvi::editor {

class CButtonST;
class CContainerWnd;
class CPlayWnd;
class CPlayerTimeCtrl;
class CToolBarCtrl;
class CToolBarWnd;

// The text of the time display child by which editor main windows are recognised.
inline constexpr char kEditorWindowName[] = "NRV_EDITOR_WINDOWNAME764532";

// Private messages of the preview player.
inline constexpr std::uint32_t kMsgRefresh = 4026;
inline constexpr std::uint32_t kMsgRunEnded = 4027;
inline constexpr std::uint32_t kMsgPosition = 4029;

class CMainDlg : public QDialog, public ITimelineOwner {
    Q_OBJECT
public:
    // The engine's error codes that have a message.
    static constexpr std::int32_t kOpenErrorNotRecording = 1;
    static constexpr std::int32_t kOpenErrorCannotOpen = 2;
    static constexpr std::int32_t kOpenErrorTooNew = 4;

    struct State {
        bool fileOpen = false;
        bool playing = false;
        bool paused = false;
        bool videoOn = false;
        bool audioOn = false;
        bool narrationActive = false;
        bool writable = true;
        // The open file is damaged: it is saved under a new name only.
        bool damaged = false;
        bool helpPresent = false;
        std::uint32_t lastAudioToggle = 0;
        std::uint32_t totalLength = 0;
        std::u16string currentPath;
        std::u16string displayName;
        // Incremented after every successful open.
        std::int32_t openCount = 0;
        // The last copy-slot operation here was a cut not pasted yet.
        bool cutFlag = false;
    };

    // What the last cut or copy in any editor put on offer.
    struct CopySlot {
        CopyInfo info;
        // This window's open counter when it filled the slot; kept only by that window.
        std::int32_t sourceOpenCount = 0;
    };

    // programFolder holds the engine library and the help document.
    CMainDlg(const os::ResourceModules& resources, std::u16string programFolder,
             QWidget* parent = nullptr);
    ~CMainDlg() override;

    // Builds the window from its template and initialises it; false when the template is
    // missing (the window cannot exist then).
    bool Create(std::u16string commandLinePath = {});

    // WM_COMMAND. segment: the record a sender passes with 2126 and 2157.
    void Command(int id, void* segment = nullptr);
    // The platform messages of the window (the preview player's notifications).
    std::intptr_t Message(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    // Opens a recording: binds the engine on the first open. false when it could not;
    // the current recording then stays. saveCurrent: the engine saves the current one
    // first without asking.
    bool OpenRecording(const std::u16string& path, bool saveCurrent = false);
    // The questions, messages and file dialogs; the window's own Qt ones unless replaced.
    // Not owned.
    void SetPrompts(IPrompts* prompts) { prompts_ = prompts; }
    // Lays out the children for the current client size; shorter: after an edit that made
    // the recording shorter.
    void LayOut(bool shorter = false);
    // Shutdown steps; each is skipped when its resource is already gone.
    void Shutdown();
    // The export plug-in, from the program's folder.
    std::u16string ExportPluginPath() const;
    // Off while an export runs: the window's controls, menus and shortcuts take no input and
    // the window cannot be closed; windows it owns stay usable.
    void SetInputEnabled(bool enable);
    bool InputEnabled() const { return inputEnabled_; }

    const State& GetState() const { return state_; }
    CEditorMediaCtrl& Timeline() { return *timeline_; }
    IEditor* Editor() const { return engine_.Editor(); }
    IPlayer* Player() const { return engine_.Player(); }

    // ITimelineOwner.
    ISegmentInfo* SegmentInfo() override;
    IPlayer* Player() override { return engine_.Player(); }
    std::int32_t ModifySegment(SegmentRecord* segment, const SegmentRecord* values,
                               std::int32_t undoable) override;
    std::int32_t ModifyMarker(SegmentRecord* marker, const SegmentRecord* values,
                              std::int32_t undoable) override;
    bool VideoOn() const override { return state_.videoOn; }
    bool AudioOn() const override { return state_.audioOn; }
    bool Playing() const override { return state_.playing; }
    bool Paused() const override { return state_.paused; }
    bool CanPaste() const override { return state_.fileOpen && pasteEnabled(); }
    std::uintptr_t NotifyHandle() const { return notify_ ? notify_->handle() : 0; }
    const MainLayout& LastLayout() const { return layout_; }
    // Toolbar button states by command.
    ButtonState ToolbarButton(int id) const;
    // Whether the menu item is enabled after its drop-down opened.
    bool MenuItemEnabled(int id);
    bool MenuItemPresent(int id) const;
    QWidget* Client() const { return client_; }
    CPlayerTimeCtrl* TimeDisplay() const { return time_; }
    CPlayWnd* Preview() const { return preview_; }
    std::uint32_t DisplayedTime() const;
    QSlider* VolumeSlider() const { return volumeSlider_; }
    CButtonST* MuteButton() const { return mute_; }
    // The help viewer started by the Help command.
    os::Process& HelpProcess() { return help_; }
    const os::EditorPeers* Peers() const { return peers_.get(); }
    const CopySlot& Slot() const { return slot_; }
    const CFileLock& Lock() const { return lock_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void reject() override;

private:
    // Set-up.
    void buildMenu();
    void buildShortcuts();
    void attachButtons();
    void cleanUpCopySlot();

    // Speaker volume and mute, help and about.
    void openMixer();
    void showMuteState();
    void setVolumeFromSlider();
    void toggleMute();
    void mixerChanged(std::uintptr_t mixer, std::uint32_t control);
    void showHelp();
    void endHelp();
    void showAbout();

    // Playback and navigation.
    void stopPreview(int flag);
    void play();
    void pauseOrResume(bool automatic);
    void goToStart();
    void goToEnd();
    void showPosition();
    void backOrForward(bool forward);
    void segmentStep(bool next);
    void jumpTo(std::uint32_t time);
    void toggleAudio();
    void toggleVideo();
    void setChannelChecks();
    void showTime(std::uint32_t ms);
    void clearPreviewPicture();

    // File commands.
    // Binds the engine on first use; false when there is none.
    bool bindEngine();
    void openCommand();
    void saveCommand();
    // True when the recording was saved under the chosen name.
    bool saveAsCommand();
    // Saves the changed recording before it is closed or the editor ends: over its file, or
    // under a new name when it is read-only. False when it was not saved (the user
    // cancelled, or the failure was shown).
    bool saveBeforeLeaving();
    void closeCommand();
    // False when the exit was cancelled.
    bool exitCommand();
    void undoCommand();
    void exportCommand();
    // The output file of an export, with the folder and type remembered for the next one.
    std::optional<std::u16string> chooseExportFile();
    // The unsaved-changes question for the display name.
    IPrompts::Answer askUnsaved(IPrompts::Buttons buttons);
    void showMessage(std::uint32_t textId, std::uint32_t captionId, const QString& arg = {});
    void showOpenFailure(std::int32_t error, const std::u16string& path);
    // The picture at the start of the open recording, as a click there shows it.
    void showFirstPicture();
    static bool hasOpenFailureMessage(std::int32_t error);
    void setTitle();
    void refreshAfterEdit();
    void lightRefresh();

    // The commands with dialogs.
    void removeFramesCommand();
    void insertFileCommand();
    void newSegmentCommand();
    void editSegmentCommand(void* record);
    void deleteSegmentCommand(void* record);
    void markerCommand();
    void fileInfoCommand();
    void dubbingCommand();
    void segmentDialog(int mode, std::uint32_t start, std::uint32_t end);
    void markerDialog(std::uint32_t time);
    // The dialogs' check messages go through the prompts.
    std::function<void(std::uint32_t, const QString&)> dialogMessages();
    // Selection start when there is a selection, else the position.
    std::uint32_t insertionPoint() const;
    // record when it is one of the engine's segments or markers; null otherwise.
    SegmentRecord* knownRecord(void* record) const;

    // The copy slot.
    void cutOrCopy(bool cut);
    void paste();
    void publishSlot();
    std::intptr_t receiveCopyData(const os::CopyData& data);
    bool pasteEnabled() const;

    // Enabling.
    EnablingInput enablingInput() const;
    void updateToolbars();
    void updateSegmentButtons();
    void updateMenu(int position);

    // Key handling before dispatch: arrows, Home, End.
    bool preTranslateKey(int key);

    const os::ResourceModules& resources_;
    std::u16string programFolder_;
    CEngineBinding engine_;
    State state_;
    MainLayout layout_;
    QSize lastLayoutSize_;

    QMenuBar* menuBar_ = nullptr;
    std::vector<QMenu*> menus_;
    std::map<int, std::vector<QAction*>> menuActions_;
    QWidget* client_ = nullptr;
    CContainerWnd* container_ = nullptr;
    CToolBarCtrl* editBar_ = nullptr;
    CToolBarWnd* transportBar_ = nullptr;
    CPlayerTimeCtrl* time_ = nullptr;
    // Made with the window so that it exists even when Create fails.
    CEditorMediaCtrl* timeline_ = nullptr;
    CPlayWnd* preview_ = nullptr;
    CButtonST* audio_ = nullptr;
    CButtonST* video_ = nullptr;
    CButtonST* mute_ = nullptr;
    QSlider* volumeSlider_ = nullptr;
    std::unique_ptr<qt::WindowTarget> notify_;
    std::unique_ptr<os::EditorPeers> peers_;

    std::unique_ptr<os::Mixer> mixer_;
    std::int64_t muteControl_ = -1;
    std::int64_t volumeControl_ = -1;
    os::Process help_;
    bool shutDown_ = false;
    bool inputEnabled_ = true;

    std::unique_ptr<IPrompts> ownPrompts_;
    IPrompts* prompts_ = nullptr;
    CFileLock lock_;
    CopySlot slot_;
};

} // namespace norvi::editor
