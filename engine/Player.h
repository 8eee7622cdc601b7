// The preview bridge: drives the player in the player host library with numbered commands.
#pragma once

#include "ComponentContainer.h"
#include "engine/IPlayer.h"
#include "engine/IReadFile.h"
#include "player/INrvRPMedia.h"

#include <cstdint>
#include <memory>
#include <string>

namespace norvi {

// Exports of the player host beside the ones every companion has. The command's answer
// goes to *result, which the caller presets to 0.
using HostCallPlayerFn = std::int32_t (*)(std::uintptr_t instance, std::uint32_t command,
                                          std::uintptr_t a1, std::uintptr_t a2, std::uintptr_t a3,
                                          std::uintptr_t a4, std::uintptr_t* result);
using HostPlaybackFn = std::int32_t (*)(std::uintptr_t instance, std::int32_t flag,
                                        const char16_t* item);

// Without a host every command answers 0 and the media operations null: the editor goes
// on without a preview.
class CPlayer : public IPlayer {
public:
    CPlayer();
    CPlayer(const CPlayer&) = delete;
    CPlayer& operator=(const CPlayer&) = delete;

    // IPlayer
    void SetNotifyWindow(std::uintptr_t window) override;
    void SetOwnerWindow(std::uintptr_t window) override;
    void SetView(std::uintptr_t window, std::uintptr_t context) override;
    std::uintptr_t PlayRange(std::uint32_t from, std::uint32_t to, std::int32_t screen,
                             std::int32_t audio, std::int32_t notify) override;
    std::uintptr_t PausePlayback() override;
    std::uintptr_t StopPlayback(std::int32_t notify, std::int32_t idleScan) override;
    std::uintptr_t Spare() override;
    std::uintptr_t StepPlayback(std::uint32_t step, std::int32_t screen,
                                std::int32_t audio) override;
    std::uintptr_t ResumePlayback() override;
    std::uintptr_t RefreshView() override;
    std::uintptr_t SwitchStreams(std::int32_t screen, std::int32_t audio) override;
    const std::uint8_t* GetThumbnail(std::uint32_t time, std::uint32_t* length) override;
    const std::uint16_t* GetVolumeLevels(std::uint32_t from, std::uint32_t to,
                                         std::uint32_t* length) override;
    void* ConvertToPcm(std::uintptr_t kind, const void* data, std::uintptr_t length,
                       std::uint32_t* ioLength, std::uint32_t* ioValue,
                       std::uint32_t* ioRate) override;

    // Deleting destructor after the fourteen slots; deletes the host instance.
    virtual ~CPlayer();

    // The engine's own commands.
    std::uintptr_t SendCommand(std::uint32_t command, std::uintptr_t a1 = 0, std::uintptr_t a2 = 0,
                               std::uintptr_t a3 = 0, std::uintptr_t a4 = 0);
    // Loads the host on first use, then hands the player the view and the reader.
    void Attach(IReadFile* reader);
    void Detach();
    // Switches the player's background reading of the streams, then gives it 30 ms to
    // notice before the streams change.
    void SetIdleScan(bool on);
    // Cache commands after an edit at time.
    void TrimThumbnails(std::uint32_t time);
    void ClearThumbnails(std::uint32_t time);
    void InsertLevels(std::uint32_t time);
    void DeleteLevels(std::uint32_t time);
    // Narration: the player records into path while the range plays.
    void DubStart(std::uintptr_t owner, const char16_t* path);
    void DubPause();
    void DubResume();
    void DubStop();

    bool HostLoaded() const { return container_ && container_->IsLoaded(); }

private:
    bool loadHost();

    std::uintptr_t notifyWindow_ = 0;
    std::uintptr_t ownerWindow_ = 0;
    std::uintptr_t viewWindow_ = 0;
    std::uintptr_t viewContext_ = 0;
    std::unique_ptr<CComponentContainer> container_;
    HostCallPlayerFn callPlayer_ = nullptr;
    nqt::INrvRPMedia* media_ = nullptr; // the host's
};

} // namespace norvi
