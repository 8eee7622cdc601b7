// Replacing the speech of a stretch with a wave file or a recorded narration.
#pragma once

#include <cstdint>
#include <string>

namespace norvi {

// What dubbing needs of the engine that owns it.
class DubTarget {
public:
    // Deletes [start, end) of the audio stream as a new undo group and inserts the audio of
    // the working-layout file at path in its place; the result of the deletion.
    virtual std::int32_t ReplaceAudioRange(std::uint32_t start, std::uint32_t end,
                                           const char16_t* path) = 0;
    // A file deleted when the recording is closed.
    virtual void AddTemporaryName(const std::u16string& path) = 0;
    virtual void SetEditError(std::int32_t code) = 0;

protected:
    ~DubTarget() = default;
};

class CDubAudio {
public:
    explicit CDubAudio(DubTarget* engine) : engine_(engine) {}
    virtual ~CDubAudio() = default;
    CDubAudio(const CDubAudio&) = delete;
    CDubAudio& operator=(const CDubAudio&) = delete;

    // 0 on success, -1 on failure.
    std::int32_t DubFromWave(std::uint32_t start, std::uint32_t end, const char16_t* wavePath);
    // 1 when the audio of [start, end) was replaced by the dubbed-audio file, else 0.
    std::int32_t ReplaceAudio(std::uint32_t start, std::uint32_t end, const char16_t* dubbedPath);
    // Ms of audio written into a new working-layout file at target (0 on failure).
    std::uint32_t DubbedToWorking(const char16_t* dubbedPath, const char16_t* target,
                                  std::uint32_t maximum);

private:
    DubTarget* engine_;
};

} // namespace norvi
