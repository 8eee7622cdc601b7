// Audio dubbing from the main window on the real engine: sound files of other formats,
// the stretch the dialog offers, the refusals that leave the recording as it was, undo in
// one step, and a narration cancelled in the panel.
#include "AudioDubbingDlg.h"
#include "DubPanelDlg.h"
#include "EditorWindowTest.h"
#include "qtbridge/DialogTemplate.h"
#include "speechcodec/Wave.h"
#include "testsupport/FileBytes.h"
#include "testsupport/MediaFiles.h"
#include "testsupport/MuLawWave.h"
#include "testsupport/RunProgram.h"
#include "testsupport/ToneAnalysis.h"

#include <QLineEdit>
#include <QRadioButton>
#include <algorithm>
#include <filesystem>
#include <span>

namespace {

using namespace norvi;
using namespace norvi::editor;
using namespace norvi::editor::test;
namespace t = norvi::test;
namespace fs = std::filesystem;

int result(bool ok) {
    return ok ? QDialog::Accepted : QDialog::Rejected;
}

class DubbingCommand : public EditorWindowTest {
protected:
    IEditor* editor() const { return window_->Editor(); }

    // The dialog's script: the sound file source with path, then OK.
    void chooseFile(const std::string& path, std::vector<std::uint32_t>* offered = nullptr) {
        prompts_.dialogs.push_back([path, offered](QDialog& d) {
            auto& dialog = dynamic_cast<CAudioDubbingDlg&>(d);
            dialog.InitDialog();
            if (offered != nullptr)
                *offered = {dialog.StartField()->GetValue() * 10,
                            dialog.EndField()->GetValue() * 10};
            qt::control<QRadioButton>(&dialog, CAudioDubbingDlg::kWaveRadio)->click();
            qt::control<QLineEdit>(&dialog, CAudioDubbingDlg::kPath)
                ->setText(QString::fromStdString(path));
            return result(dialog.OnOK());
        });
    }

    // The speech of the recording as it is now, through a saved copy and norvi audio.
    std::vector<std::int16_t> speech(const std::string& name) {
        const std::string saved = folder_->path(name + ".nrf");
        EXPECT_EQ(editor()->SaveRecording(t::utf8ToUtf16(saved).c_str(), 0), 1);
        const std::string wave = folder_->path(name + ".wav");
        const t::ProgramRun run =
            t::runProgram(t::buildProgram("norvi"), {"audio", saved, wave}, folder_->dir());
        EXPECT_EQ(run.status, 0) << run.err;
        speech::Wave read;
        EXPECT_EQ(speech::readWave(wave, &read), "");
        return read.samples;
    }

    static double toneShare(const std::vector<std::int16_t>& pcm, std::uint32_t from,
                            std::uint32_t to) {
        return t::powerShareAt(
            std::span<const std::int16_t>(pcm.data() + from * 8, std::size_t(to - from) * 8), 1000);
    }

    // The speech levels the player offers the timeline for [from, to), once they are all
    // there; empty when they are not within the deadline.
    std::vector<std::uint16_t> levels(std::uint32_t from, std::uint32_t to) {
        std::vector<std::uint16_t> out;
        pumpUntil(
            [&] {
                std::uint32_t count = 0;
                const std::uint16_t* got = window_->Player()->GetVolumeLevels(from, to, &count);
                if (got == nullptr || count < (to - from) / 125)
                    return false;
                out.assign(got, got + count);
                return true;
            },
            10000);
        return out;
    }

    std::vector<std::string> folderFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_->dir()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// A µ-law wave (dubbed where it lies), an MP3 and a FLAC file at other rates: each replaces
// the selection's speech with its sound; the length stays, the file is left as it was, and
// one undo takes the dubbing back.
TEST_F(DubbingCommand, SoundFilesOfOtherFormatsReplaceTheSelection) {
    openNew();
    const std::vector<std::int16_t> original = speech("original");
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> write;
    };
    const Case cases[] = {
        {"tone.wav",
         [](const std::string& p) {
             t::writeFileBytes(p, t::muLawWaveBytes(t::tone(1000, 8000, 8000 * 8)));
             return true;
         }},
        {"tone.mp3",
         [](const std::string& p) {
             return t::writeAudioFile(p, "libmp3lame", 22050,
                                      t::tone(1000, 8000, 22050 * 8, 22050));
         }},
        {"tone.flac",
         [](const std::string& p) {
             return t::writeAudioFile(p, "flac", 44100, t::tone(1000, 8000, 44100 * 8, 44100));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = folder_->path(c.name);
        ASSERT_TRUE(c.write(source));
        const std::vector<std::uint8_t> sourceBytes = t::readFileBytes(source);
        const std::vector<std::string> filesBefore = folderFiles();
        const std::vector<std::uint16_t> levelsBefore = levels(5000, 10000);
        ASSERT_FALSE(levelsBefore.empty());
        window_->Timeline().SetSelection(5000, 10000);
        std::vector<std::uint32_t> offered;
        chooseFile(source, &offered);
        window_->Command(cmd::kDubbing);
        EXPECT_EQ(offered, (std::vector<std::uint32_t>{5000, 10000}));
        EXPECT_TRUE(prompts_.asked.empty()) << prompts_.asked[0].text.toStdString();
        EXPECT_TRUE(editor()->IsModified());
        EXPECT_EQ(state().totalLength, editor()->GetDuration());
        // The timeline's speech levels are the tone's now: even, where the speech's varied.
        EXPECT_TRUE(pumpUntil(
            [&] {
                const std::vector<std::uint16_t> now = levels(5500, 9500);
                return !now.empty() && std::all_of(now.begin(), now.end(), [](std::uint16_t l) {
                    return l > 2500 && l < 8000;
                });
            },
            10000));
        EXPECT_NE(levels(5000, 10000), levelsBefore);
        // The file is read only, and nothing is left beside it.
        EXPECT_EQ(t::readFileBytes(source), sourceBytes);
        EXPECT_EQ(folderFiles(), filesBefore);

        const std::vector<std::int16_t> dubbed = speech("dubbed");
        ASSERT_EQ(dubbed.size(), original.size());
        EXPECT_GT(toneShare(dubbed, 5300, 9600), 0.8);
        EXPECT_LT(toneShare(original, 5300, 9600), 0.2);
        // Before the stretch the speech is the original's to the sample.
        for (std::size_t i = 0; i < 4800 * 8; ++i)
            ASSERT_EQ(dubbed[i], original[i]) << i;

        window_->Command(cmd::kUndo);
        EXPECT_FALSE(editor()->IsModified());
        EXPECT_EQ(speech("undone"), original);
        for (const char* name : {"dubbed.nrf", "dubbed.wav", "undone.nrf", "undone.wav"})
            fs::remove(folder_->path(name));
    }
}

// Without a selection the dialog offers the position to the end, which OK dubs.
TEST_F(DubbingCommand, WithoutASelectionTheStretchRunsToTheEnd) {
    openNew();
    const std::string source = folder_->path("tone.wav");
    t::writeFileBytes(source, t::pcm16WaveBytes(t::tone(1000, 8000, 8000 * 30)));
    window_->Timeline().ClearSelection();
    window_->Timeline().SetPosition(15000);
    std::vector<std::uint32_t> offered;
    chooseFile(source, &offered);
    window_->Command(cmd::kDubbing);
    EXPECT_EQ(offered, (std::vector<std::uint32_t>{15000, state().totalLength}));
    EXPECT_TRUE(editor()->IsModified());
    const std::vector<std::int16_t> dubbed = speech("dubbed");
    EXPECT_GT(toneShare(dubbed, 15300, state().totalLength - 300), 0.8);
}

// Every refusal is one message; the recording stays as it was and the dialog open.
TEST_F(DubbingCommand, RefusalsLeaveTheRecordingAlone) {
    openNew();
    const std::string text = folder_->path("notes.wav");
    t::writeFileBytes(text, std::vector<std::uint8_t>{'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't'});
    struct Case {
        const char* label;
        std::uint32_t start, end;
        std::string file; // empty: narration
        std::uint32_t text;
    };
    const Case cases[] = {
        {"start equals end", 15000, 15000, "", 15146},
        {"missing file", 5000, 10000, folder_->path("absent.mp3"), 15212},
        {"text named .wav", 5000, 10000, text, 15174},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        prompts_.asked.clear();
        window_->Timeline().SetSelection(c.start, c.end);
        bool stayed = false;
        prompts_.dialogs.push_back([&](QDialog& d) {
            auto& dialog = dynamic_cast<CAudioDubbingDlg&>(d);
            dialog.InitDialog();
            // The timeline keeps no empty selection: the stretch is typed.
            dialog.StartField()->SetValue(c.start / 10);
            dialog.EndField()->SetValue(c.end / 10);
            if (!c.file.empty()) {
                qt::control<QRadioButton>(&dialog, CAudioDubbingDlg::kWaveRadio)->click();
                qt::control<QLineEdit>(&dialog, CAudioDubbingDlg::kPath)
                    ->setText(QString::fromStdString(c.file));
            }
            stayed = !dialog.OnOK();
            return QDialog::Rejected;
        });
        window_->Command(cmd::kDubbing);
        EXPECT_TRUE(stayed);
        ASSERT_EQ(prompts_.asked.size(), 1u);
        EXPECT_TRUE(prompts_.asked[0].text.startsWith(qt::text(*resources_, c.text)))
            << prompts_.asked[0].text.toStdString();
        EXPECT_FALSE(editor()->IsModified());
    }
    // The text file's message says what is wrong with it.
    EXPECT_TRUE(prompts_.asked[0].text.contains(QStringLiteral("notes.wav")));
}

// A narration started and cancelled in the panel puts nothing into the recording, and the
// main window is itself again.
TEST_F(DubbingCommand, CancelledNarrationLeavesTheRecording) {
    openNew();
    window_->Timeline().SetSelection(5000, 10000);
    prompts_.dialogs.push_back([](QDialog& d) {
        auto& dialog = dynamic_cast<CAudioDubbingDlg&>(d);
        dialog.InitDialog();
        return result(dialog.OnOK());
    });
    bool narrating = false;
    prompts_.dialogs.push_back([&](QDialog& d) {
        auto& panel = dynamic_cast<CDubPanelDlg&>(d);
        panel.show();
        narrating = window_->GetState().narrationActive && window_->GetState().playing;
        panel.OnCommand(CDubPanelDlg::kRecord);
        EXPECT_TRUE(panel.Started());
        // The recorder reports what it recorded.
        EXPECT_TRUE(pumpUntil([&] { return panel.Elapsed() > 0; }, 5000));
        panel.OnCommand(CDubPanelDlg::kCancel);
        return panel.result();
    });
    window_->Command(cmd::kDubbing);
    EXPECT_TRUE(narrating);
    EXPECT_FALSE(state().narrationActive);
    EXPECT_FALSE(state().playing);
    EXPECT_FALSE(editor()->IsModified());
    EXPECT_TRUE(prompts_.asked.empty());
}

} // namespace
