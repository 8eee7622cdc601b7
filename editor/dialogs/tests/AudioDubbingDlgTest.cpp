// Audio dubbing: the stretch fields, the source choice that decides OK, and every refusal
// and result of OK.
#include "AudioDubbingDlg.h"

#include "DialogsTestSupport.h"
#include "qtbridge/DialogTemplate.h"
#include "testsupport/TempDir.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <fstream>
#include <gtest/gtest.h>

namespace norvi::editor {
namespace {

using test::faceModules;

constexpr std::uint32_t kTotal = 3720000; // 1 h 2 min

// One call of the message sink: the ids of the text and the caption, and the text as displayed.
struct Shown {
    std::uint32_t text;
    std::uint32_t caption;
    QString shown;
};

// Runs the dialog with a fake message sink, file chooser and dubber. Each fake records what it is
// given in a vector, and the last two answer with values preset by the test. The fakes capture the
// fixture, so a dialog must not outlive it.
class AudioDubbingDlgTest : public testing::Test {
protected:
    // The application has to exist before any widget is made. The files need no real sound, since
    // the fake dubber never opens them; the upper-case extension matters to the test of the path's
    // letter case.
    void SetUp() override {
        test::ensureApplication();
        wave_ = dir_.path("Speech.WAV");
        std::ofstream(wave_) << "RIFF";
        text_ = dir_.path("notes.txt");
        std::ofstream(text_) << "text";
    }

    // The fakes read chosen_, result_ and reason_ when they are called, so a test may still change
    // these after the dialog is open.
    std::unique_ptr<CAudioDubbingDlg> open(std::uint32_t start, std::uint32_t end) {
        auto dialog = std::make_unique<CAudioDubbingDlg>(
            faceModules(), nullptr,
            [this](std::uint32_t text, std::uint32_t caption, const QString& shown) {
                shown_.push_back({text, caption, shown});
            },
            [this](QWidget*, const QString& filter) {
                filters_.push_back(filter);
                return chosen_;
            });
        dialog->SetWaveDubber(
            [this](std::uint32_t start, std::uint32_t end, const QString& path, QString* reason) {
                calls_.push_back({start, end, path});
                *reason = reason_;
                return result_;
            });
        dialog->SetTimes(kTotal, start, end);
        dialog->show();
        return dialog;
    }
    static QWidget* ok(CAudioDubbingDlg* d) { return qt::control(d, 1); }
    static QLineEdit* path(CAudioDubbingDlg* d) {
        return qt::control<QLineEdit>(d, CAudioDubbingDlg::kPath);
    }
    // click() also emits clicked(), as a user's click does; setChecked() would emit only
    // toggled().
    void chooseWave(CAudioDubbingDlg* d) {
        qt::control<QRadioButton>(d, CAudioDubbingDlg::kWaveRadio)->click();
    }

    norvi::test::TempDir dir_;
    std::string wave_;
    std::string text_;
    std::vector<Shown> shown_;
    std::vector<QString> filters_;
    QString chosen_;
    std::int32_t result_ = 0;
    QString reason_;
    struct Call {
        std::uint32_t start, end;
        QString path;
    };
    std::vector<Call> calls_;
};

TEST_F(AudioDubbingDlgTest, FieldsSitOnTheirPlaceholders) {
    auto dialog = open(10000, 20000);
    QString error;
    ASSERT_TRUE(dialog->isComplete(&error)) << error.toStdString();
    // The dialog takes ms and its fields hundredths of a second, so 10000 becomes 1000.
    EXPECT_EQ(dialog->StartField()->GetValue(), 1000u);
    EXPECT_EQ(dialog->EndField()->GetValue(), 2000u);
    EXPECT_TRUE(dialog->EndField()->isEnabled());
    EXPECT_TRUE(qt::control<QCheckBox>(dialog.get(), CAudioDubbingDlg::kEndCheck)->isChecked());
    EXPECT_EQ(dialog->StartField()->pos(), qt::control(dialog.get(), 2274)->pos());
    // The template's placeholders stay in the dialog, hidden, with the real fields laid over them.
    for (int id : {2274, 2275, 2276, 2277}) {
        EXPECT_TRUE(qt::control(dialog.get(), id)->isHidden()) << id;
    }
    EXPECT_TRUE(qt::control<QRadioButton>(dialog.get(), 2289)->isChecked());
    EXPECT_FALSE(qt::control(dialog.get(), 2291)->isEnabled());
    EXPECT_FALSE(path(dialog.get())->isEnabled());
    EXPECT_TRUE(ok(dialog.get())->isEnabled());
}

TEST_F(AudioDubbingDlgTest, EndZeroDubsToTheEnd) {
    auto dialog = open(10000, 0);
    EXPECT_FALSE(dialog->EndField()->isEnabled());
    // With no end given the field shows the recording's total, 372000 hundredths, but cannot be
    // edited.
    EXPECT_EQ(dialog->EndField()->GetValue(), kTotal / 10);
    EXPECT_FALSE(qt::control<QCheckBox>(dialog.get(), CAudioDubbingDlg::kEndCheck)->isChecked());
    ASSERT_TRUE(dialog->OnOK());
    EXPECT_EQ(dialog->GetMode(), CAudioDubbingDlg::kNarration);
    EXPECT_EQ(dialog->GetStart(), 10000u);
    EXPECT_EQ(dialog->GetEnd(), kTotal);
    // An end beyond the recording is taken as its end.
    auto beyond = open(0, kTotal + 5000);
    // 3725000 ms is cut back to 3720000, so the field shows 372000.
    EXPECT_EQ(beyond->EndField()->GetValue(), kTotal / 10);
}

TEST_F(AudioDubbingDlgTest, EndCheckBoxSetsTheEndField) {
    auto dialog = open(10000, 0);
    auto* check = qt::control<QCheckBox>(dialog.get(), CAudioDubbingDlg::kEndCheck);
    QTest::mouseClick(check, Qt::LeftButton);
    EXPECT_TRUE(dialog->EndField()->isEnabled());
    // Start and end are now equal, which OK refuses until one of them is changed.
    EXPECT_EQ(dialog->EndField()->GetValue(), 1000u); // the start field's value
    QTest::mouseClick(check, Qt::LeftButton);
    EXPECT_FALSE(dialog->EndField()->isEnabled());
    EXPECT_EQ(dialog->EndField()->GetValue(), kTotal / 10);
}

TEST_F(AudioDubbingDlgTest, WaveModeNeedsAPathForOk) {
    auto dialog = open(10000, 20000);
    chooseWave(dialog.get());
    // The mode follows the radio button at once, without waiting for OK.
    EXPECT_EQ(dialog->GetMode(), CAudioDubbingDlg::kWaveFile);
    EXPECT_TRUE(path(dialog.get())->isEnabled());
    EXPECT_FALSE(ok(dialog.get())->isEnabled());
    // A hand-typed path enables OK, clearing it disables it again.
    QTest::keyClicks(path(dialog.get()), "a.wav");
    // No such file was made: the button looks at whether there is a path, and the file itself is
    // checked on OK.
    EXPECT_TRUE(ok(dialog.get())->isEnabled());
    path(dialog.get())->clear();
    EXPECT_FALSE(ok(dialog.get())->isEnabled());
    // Browse puts the chosen path in the field.
    chosen_ = QString::fromStdString(wave_);
    QTest::mouseClick(qt::control<QAbstractButton>(dialog.get(), 2291), Qt::LeftButton);
    // Stops the test here if the chooser was not called, since the loop below reads the first
    // entry.
    ASSERT_EQ(filters_.size(), 1u);
    for (const char* pattern : {"*.wav", "*.mp3", "*.ogg", "*.flac", "*.m4a"})
        EXPECT_TRUE(filters_[0].contains(pattern)) << pattern;
    EXPECT_EQ(path(dialog.get())->text(), chosen_);
    EXPECT_TRUE(ok(dialog.get())->isEnabled());
    // Back to narration: OK without a path.
    ASSERT_EQ(dialog->GetMode(), CAudioDubbingDlg::kWaveFile);
    qt::control<QRadioButton>(dialog.get(), 2289)->click();
    EXPECT_EQ(dialog->GetMode(), CAudioDubbingDlg::kNarration);
    EXPECT_FALSE(path(dialog.get())->isEnabled());
    EXPECT_TRUE(ok(dialog.get())->isEnabled());
}

// Each case expects one message and a dialog that stays open. A result of 0 marks a refusal that
// comes before the dubber is called; any other value is what the fake dubber returns.
TEST_F(AudioDubbingDlgTest, OkRefusals) {
    struct Case {
        const char* label;
        std::uint32_t start, end;
        bool wave;
        std::string file;
        std::int32_t result;
        std::uint32_t text, caption;
    };
    const std::string missing = dir_.path("absent.wav");
    // StartAfterEnd has a usable file and still makes no call, so the range is checked before
    // dubbing. The folder exists, yet gets the same text as a missing file.
    const Case cases[] = {
        {"StartEqualsEnd", 15000, 15000, false, "", 0, 15146, 15073},
        {"StartAfterEnd", 16000, 15000, true, wave_, 0, 15146, 15073},
        {"MissingFile", 10000, 20000, true, missing, 0, 15212, 15180},
        // Any name is offered to the dubbing; what is not sound comes back refused.
        {"NotSound", 10000, 20000, true, text_, 2105, 15174, 15180},
        {"FolderNamedWave", 10000, 20000, true, dir_.dir(), 0, 15212, 15180},
        {"EngineFails", 10000, 20000, true, wave_, -1, 15181, 15180},
        {"EngineBadFormat", 10000, 20000, true, wave_, 2105, 15174, 15180},
        {"EngineCannotPrepare", 10000, 20000, true, wave_, 1, 15169, 15180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // All cases share the fixture's vectors, so what the previous one left would spoil the
        // counts below.
        shown_.clear();
        calls_.clear();
        result_ = c.result;
        auto dialog = open(c.start, c.end);
        if (c.wave) {
            chooseWave(dialog.get());
            path(dialog.get())->setText(QString::fromStdString(c.file));
        }
        EXPECT_FALSE(dialog->OnOK());
        EXPECT_TRUE(dialog->isVisible());
        // Exactly one entry shows that OK stops at the first refusal.
        ASSERT_EQ(shown_.size(), 1u);
        EXPECT_EQ(shown_[0].text, c.text);
        EXPECT_EQ(shown_[0].caption, c.caption);
        EXPECT_EQ(calls_.size(), c.result != 0 ? 1u : 0u);
    }
    // The dubbing's reason follows the text.
    shown_.clear();
    result_ = 2105;
    reason_ = QStringLiteral("notes.txt: not a media file");
    auto notSound = open(10000, 20000);
    chooseWave(notSound.get());
    path(notSound.get())->setText(QString::fromStdString(text_));
    EXPECT_FALSE(notSound->OnOK());
    ASSERT_EQ(shown_.size(), 1u);
    // The text from the resources comes first and the dubber's own reason last; what joins them is
    // left open.
    EXPECT_TRUE(shown_[0].shown.startsWith(qt::text(faceModules(), 15174)));
    EXPECT_TRUE(shown_[0].shown.endsWith(reason_));
    // An end past the recording typed into the field.
    auto dialog = open(10000, 20000);
    // 372010 hundredths are 3720100 ms, 100 ms past the total. The start is still before the end
    // and the mode is narration, so neither the order check nor the dubber comes into play.
    dialog->EndField()->SetValue(kTotal / 10 + 10);
    EXPECT_FALSE(dialog->OnOK());
    // shown_ still holds the message from the dialog before, so the newest entry is read.
    EXPECT_EQ(shown_.back().text, 15214u);
}

TEST_F(AudioDubbingDlgTest, WaveFileIsDubbedAsTyped) {
    auto dialog = open(10000, 20000);
    chooseWave(dialog.get());
    path(dialog.get())->setText(QString::fromStdString(wave_));
    // result_ is still 0, which the dialog takes as success, so it closes.
    ASSERT_TRUE(dialog->OnOK());
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_EQ(calls_.size(), 1u);
    // The times went from ms to hundredths in the fields and back: 10000 to 1000 to 10000.
    EXPECT_EQ(calls_[0].start, 10000u);
    EXPECT_EQ(calls_[0].end, 20000u);
    // The name keeps its letter case: another case would be another file here.
    EXPECT_EQ(calls_[0].path, QString::fromStdString(wave_));
    EXPECT_TRUE(shown_.empty());
}

// 1 and 2100 share a text. The values -1 and 7 stand for results without a text of their own,
// which get the same one as 2104.
TEST_F(AudioDubbingDlgTest, ResultTexts) {
    const std::pair<std::int32_t, std::uint32_t> table[] = {
        {1, 15169},    {2100, 15169}, {2101, 15170}, {2102, 15178}, {2103, 15182}, {2104, 15181},
        {2105, 15174}, {2106, 15175}, {2107, 15176}, {2108, 15177}, {-1, 15181},   {7, 15181}};
    for (const auto& [result, text] : table) {
        EXPECT_EQ(CAudioDubbingDlg::ResultText(result), text) << result;
    }
}

TEST_F(AudioDubbingDlgTest, WithoutEngineOkDoesNothing) {
    auto dialog = std::make_unique<CAudioDubbingDlg>(
        faceModules(), nullptr, [this](std::uint32_t text, std::uint32_t caption, const QString&) {
            shown_.push_back({text, caption, {}});
        });
    // Equal times would bring up message 15146 if the range were checked. The silence shows that
    // without a dubber OK gives up before that check.
    dialog->SetTimes(kTotal, 15000, 15000);
    dialog->show();
    EXPECT_FALSE(dialog->OnOK());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(shown_.empty());
}

} // namespace
} // namespace norvi::editor
