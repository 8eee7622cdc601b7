// The main window's copy slot: cut and copy into a slot file that every running editor
// learns of, and paste from the engine's clipboard or from a private copy of the slot.
#include "MainDlg.h"
#include "WaitCursor.h"
#include "platform/File.h"
#include "platform/TempFiles.h"

#include <cstring>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace norvi::editor {

namespace {

constexpr char16_t kSlotPrefix[] = u"~U";
// A hanging editor delays the sender at most this long.
constexpr std::uint32_t kCopyDataTimeoutMs = 1000;
// The engine takes paths of at most this many characters with the terminator.
constexpr std::size_t kEnginePathCapacity = 260;

// A new "~U" file in the temporary folder whose path the engine can take; empty when
// there is none.
std::u16string newSlotFile() {
    std::u16string path = os::makeUniqueFile(kSlotPrefix);
    if (path.size() >= kEnginePathCapacity) {
        os::deleteFile(path);
        path.clear();
    }
    return path;
}

} // namespace

bool CMainDlg::pasteEnabled() const {
    return (state_.audioOn && slot_.info.audio != 0) || (state_.videoOn && slot_.info.video != 0);
}

void CMainDlg::cutOrCopy(bool cut) {
    IEditor* editor = Editor();
    if (!editor || !state_.fileOpen)
        return;
    stopPreview(0);
    {
        CWaitCursor wait;
        // The slot may name another editor's file: only a slot file is deleted on its word.
        if (!slot_.info.fileName.empty() && IsSlotFilePath(slot_.info.fileName))
            os::deleteFile(slot_.info.fileName);
        slot_.info.fileName = newSlotFile();
        // Without a file to hold it a cut would lose the range.
        if (!slot_.info.fileName.empty()) {
            const std::uint32_t start = timeline_->SelectionStart();
            const std::uint32_t end = timeline_->SelectionEnd();
            const char16_t* path = slot_.info.fileName.c_str();
            if (cut)
                editor->CutToFile(start, end, state_.audioOn, state_.videoOn, path);
            else
                editor->CopyToFile(start, end, state_.audioOn, state_.videoOn, path);
        }
        state_.cutFlag = cut;
        publishSlot();
    }
    if (cut)
        refreshAfterEdit();
    else
        updateToolbars();
}

void CMainDlg::publishSlot() {
    slot_.info.audio = state_.audioOn ? 1 : 0;
    slot_.info.video = state_.videoOn ? 1 : 0;
    slot_.info.windowHandle = static_cast<std::uint32_t>(NotifyHandle());
    slot_.info.processId = static_cast<std::uint32_t>(::getpid());
    slot_.sourceOpenCount = state_.openCount;
    std::u16string text;
    if (const std::u16string document = CopyInfoPath(); !document.empty()) {
        WriteCopyInfo(slot_.info, document, &text);
    } else {
        CXmlDoc doc;
        BuildCopyInfo(doc, slot_.info);
        text = doc.Text();
    }
    if (!peers_ || text.empty())
        return;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size() * sizeof(char16_t));
    for (const os::EditorPeer& peer : peers_->otherEditors())
        peers_->sendCopyData(peer, 0, bytes, kCopyDataTimeoutMs);
}

std::intptr_t CMainDlg::receiveCopyData(const os::CopyData& data) {
    std::u16string text(data.bytes.size() / sizeof(char16_t), u'\0');
    std::memcpy(text.data(), data.bytes.data(), text.size() * sizeof(char16_t));
    // The open count stays: it is only meaningful to the window that filled the slot.
    ReadCopyInfoText(text, slot_.info);
    updateToolbars();
    return 1;
}

void CMainDlg::paste() {
    IEditor* editor = Editor();
    if (!editor || !state_.fileOpen)
        return;
    stopPreview(0);
    CWaitCursor wait;
    const std::uint32_t at =
        timeline_->HasSelection() ? timeline_->SelectionStart() : timeline_->Position();
    if (pasteEnabled()) {
        const bool ownClipboard =
            slot_.info.windowHandle == static_cast<std::uint32_t>(NotifyHandle()) &&
            slot_.info.processId == static_cast<std::uint32_t>(::getpid()) &&
            slot_.sourceOpenCount == state_.openCount;
        if (ownClipboard) {
            editor->Paste(at, state_.audioOn, state_.videoOn, state_.cutFlag, nullptr);
        } else {
            // The filling editor may replace its slot file at any time: paste from a copy.
            const std::u16string copy = newSlotFile();
            std::error_code error;
            if (!copy.empty() && !slot_.info.fileName.empty() &&
                std::filesystem::copy_file(
                    std::filesystem::path(slot_.info.fileName), std::filesystem::path(copy),
                    std::filesystem::copy_options::overwrite_existing, error)) {
                PasteSource source;
                source.hasAudio = slot_.info.audio;
                source.hasScreen = slot_.info.video;
                std::copy(copy.begin(), copy.end(), source.path);
                editor->Paste(at, state_.audioOn, state_.videoOn, state_.cutFlag, &source);
            } else if (!copy.empty()) {
                os::deleteFile(copy);
            }
        }
    }
    state_.cutFlag = false;
    refreshAfterEdit();
}

} // namespace norvi::editor
