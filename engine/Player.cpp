/*
 * Passes preview requests to the host library, most of them as a command number with up to four
 * values through SendCommand. Attach loads the host when none is loaded; loading also fetches the
 * media interface, which serves thumbnails, volume levels and PCM conversion directly. The window
 * setters store their values for later use: the owner window is read when the host loads and the
 * view at each Attach, so both should be set before Attach.
 */
#include "Player.h"

#include "platform/Clock.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "player/NqtCommands.h"

namespace norvi {

namespace {

constexpr std::uint32_t kIdleScanPauseMs = 30;
// What the engine asks of the host once it is loaded.
constexpr std::int32_t kPlaybackFlagEngine = 16;

// Commands carry 32-bit values.
std::uintptr_t value(std::int32_t v) {
    // Goes through 32 bits so that a negative number is not sign-extended: -1 is sent as
    // 0xFFFFFFFF, also where uintptr_t has 64 bits.
    return static_cast<std::uint32_t>(v);
}

} // namespace

CPlayer::CPlayer() = default;

CPlayer::~CPlayer() {
    // callPlayer_ and media_ both point into the host, so neither may be used once the container
    // is gone.
    callPlayer_ = nullptr;
    container_.reset();
    media_ = nullptr;
}

bool CPlayer::loadHost() {
    if (!container_) {
        container_ = std::make_unique<CComponentContainer>();
    }
    // Pointers from an earlier load are dropped; SendCommand looks its entry point up again in the
    // new library.
    callPlayer_ = nullptr;
    media_ = nullptr;
    // The host sits beside the program, never found through a search path.
    const std::u16string path = os::programFolder() + u"/" + os::libraryFileName(u"norvihost");
    // The owner window takes precedence, and the view window stands in when no owner was set.
    const std::uintptr_t context = ownerWindow_ != 0 ? ownerWindow_ : viewWindow_;
    if (path.size() >= os::kMaxPath || !container_->Load(path, context)) {
        container_->Unload();
        return false;
    }
    // This export is optional: a host without it is still used.
    if (const auto playback =
            reinterpret_cast<HostPlaybackFn>(container_->Symbol("ApNorviPlayback"))) {
        playback(container_->Instance(), kPlaybackFlagEngine, nullptr);
    }
    // The window may have been set while no host was loaded, when the command went nowhere, so it
    // is sent again here.
    SendCommand(nqt::NQTCMD_SET_NOTIFY_WINDOW, notifyWindow_);
    media_ = reinterpret_cast<nqt::INrvRPMedia*>(SendCommand(nqt::NQTCMD_GET_MEDIA));
    return true;
}

std::uintptr_t CPlayer::SendCommand(std::uint32_t command, std::uintptr_t a1, std::uintptr_t a2,
                                    std::uintptr_t a3, std::uintptr_t a4) {
    if (!container_ || !container_->IsLoaded()) {
        return 0;
    }
    // Looked up on the first command after a load and kept. While the symbol is missing, each
    // command answers 0.
    if (callPlayer_ == nullptr) {
        callPlayer_ =
            reinterpret_cast<HostCallPlayerFn>(container_->Symbol("ApNQTCallNorviPlayer"));
        if (callPlayer_ == nullptr) {
            return 0;
        }
    }
    std::uintptr_t result = 0;
    callPlayer_(container_->Instance(), command, a1, a2, a3, a4, &result);
    return result;
}

void CPlayer::Attach(IReadFile* reader) {
    // A failed load needs no handling here, as the two commands below then do nothing. The next
    // Attach tries again.
    if (!HostLoaded()) {
        loadHost();
    }
    SendCommand(nqt::NQTCMD_SET_VIEW, viewWindow_, viewContext_);
    SendCommand(nqt::NQTCMD_ATTACH, reinterpret_cast<std::uintptr_t>(reader));
}

void CPlayer::Detach() {
    SendCommand(nqt::NQTCMD_DETACH);
}

void CPlayer::SetIdleScan(bool on) {
    SendCommand(nqt::NQTCMD_SET_IDLE_SCAN, on ? 1 : 0);
    // The wait applies to switching on as well as off, and also without a host, so one ScanPause
    // in the editor costs at least 60 ms.
    os::sleepMs(kIdleScanPauseMs);
}

void CPlayer::TrimThumbnails(std::uint32_t time) {
    SendCommand(nqt::NQTCMD_TRIM_THUMBNAILS, time);
}

void CPlayer::ClearThumbnails(std::uint32_t time) {
    SendCommand(nqt::NQTCMD_CLEAR_THUMBNAILS, time);
}

void CPlayer::InsertLevels(std::uint32_t time) {
    SendCommand(nqt::NQTCMD_INSERT_LEVELS, time);
}

void CPlayer::DeleteLevels(std::uint32_t time) {
    SendCommand(nqt::NQTCMD_DELETE_LEVELS, time);
}

void CPlayer::DubStart(std::uintptr_t owner, const char16_t* path) {
    // Only the address of path is passed on, so the string must stay alive for as long as the host
    // reads it.
    SendCommand(nqt::NQTCMD_DUB_START, owner, reinterpret_cast<std::uintptr_t>(path));
}

void CPlayer::DubPause() {
    SendCommand(nqt::NQTCMD_DUB_PAUSE);
}

void CPlayer::DubResume() {
    SendCommand(nqt::NQTCMD_DUB_RESUME);
}

void CPlayer::DubStop() {
    SendCommand(nqt::NQTCMD_DUB_STOP);
}

void CPlayer::SetNotifyWindow(std::uintptr_t window) {
    notifyWindow_ = window;
    // A loaded host learns of a new window at once; otherwise when it is loaded.
    SendCommand(nqt::NQTCMD_SET_NOTIFY_WINDOW, window);
}

void CPlayer::SetOwnerWindow(std::uintptr_t window) {
    ownerWindow_ = window;
}

void CPlayer::SetView(std::uintptr_t window, std::uintptr_t context) {
    viewWindow_ = window;
    viewContext_ = context;
}

std::uintptr_t CPlayer::PlayRange(std::uint32_t from, std::uint32_t to, std::int32_t screen,
                                  std::int32_t audio, std::int32_t notify) {
    // The notify and stream settings go out before the play command, and only the answer to that
    // last command is returned.
    SendCommand(nqt::NQTCMD_SET_NOTIFY, value(notify));
    SendCommand(nqt::NQTCMD_SET_STREAMS, value(screen), value(audio));
    return SendCommand(nqt::NQTCMD_PLAY, from, to);
}

std::uintptr_t CPlayer::PausePlayback() {
    return SendCommand(nqt::NQTCMD_PAUSE);
}

std::uintptr_t CPlayer::StopPlayback(std::int32_t notify, std::int32_t idleScan) {
    return SendCommand(nqt::NQTCMD_STOP, value(notify), value(idleScan));
}

std::uintptr_t CPlayer::Spare() {
    return SendCommand(nqt::NQTCMD_SPARE);
}

std::uintptr_t CPlayer::StepPlayback(std::uint32_t step, std::int32_t screen, std::int32_t audio) {
    SendCommand(nqt::NQTCMD_SET_STREAMS, value(screen), value(audio));
    return SendCommand(nqt::NQTCMD_STEP, step);
}

std::uintptr_t CPlayer::ResumePlayback() {
    return SendCommand(nqt::NQTCMD_RESUME);
}

std::uintptr_t CPlayer::RefreshView() {
    return SendCommand(nqt::NQTCMD_QUERY_SETTLED);
}

std::uintptr_t CPlayer::SwitchStreams(std::int32_t screen, std::int32_t audio) {
    return SendCommand(nqt::NQTCMD_SWITCH_STREAMS, value(screen), value(audio));
}

const std::uint8_t* CPlayer::GetThumbnail(std::uint32_t time, std::uint32_t* length) {
    std::uint32_t ignored = 0;
    if (media_ == nullptr || !HostLoaded()) {
        return nullptr;
    }
    // A caller that passes no length still gets its data; the length then goes into a local that
    // is thrown away.
    return media_->GetThumbnail(time, length != nullptr ? length : &ignored);
}

const std::uint16_t* CPlayer::GetVolumeLevels(std::uint32_t from, std::uint32_t to,
                                              std::uint32_t* length) {
    std::uint32_t ignored = 0;
    if (media_ == nullptr || !HostLoaded()) {
        return nullptr;
    }
    return media_->GetVolumeLevels(from, to, length != nullptr ? length : &ignored);
}

void* CPlayer::ConvertToPcm(std::uintptr_t kind, const void* data, std::uintptr_t length,
                            std::uint32_t* ioLength, std::uint32_t* ioValue,
                            std::uint32_t* ioRate) {
    if (media_ == nullptr || !HostLoaded()) {
        return nullptr;
    }
    // Unlike the two methods above, this one passes the caller's pointers on unchanged, null
    // included.
    return media_->ConvertToPcm(kind, data, length, ioLength, ioValue, ioRate);
}

} // namespace norvi
