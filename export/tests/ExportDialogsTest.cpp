// The export's settings and progress dialogs over the real resource library and media
// runtime, driven on the offscreen platform.
#include "AtWmvInfoDlg.h"
#include "EDConvert.h"
#include "PluginTestSupport.h"
#include "ProgressDlg.h"
#include "QtSupport.h"
#include "platform/Path.h"
#include "platform/UserStore.h"
#include "qtbridge/DialogTemplate.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <gtest/gtest.h>

namespace {

using namespace norvi::exporter;
using norvi::exporter::test::app;
using norvi::exporter::test::built;
namespace os = norvi::os;

// The modules are loaded on the first call and kept until the program ends, because the dialogs of
// every test take them by reference. The second module is left empty.
const os::ResourceModules& resources() {
    static const os::ResourceModules modules(os::Module::load(os::fromNative(built("norvires.so"))),
                                             os::Module());
    return modules;
}

struct Message {
    std::uint32_t id = 0;
    QString text;
};

// A profile over the runtime as preparation leaves it, with the instance's settings.
struct Prepared {
    // The order matters. The first format report gives the instance its size and default settings,
    // SetSettings then connects the profile to that instance, and BuildInitial comes last. A test
    // passes another runtime path to get a profile without codecs.
    explicit Prepared(const std::string& runtime = built("wmvcore.so"))
        : instance(u"/nonexistent"), profile(os::fromNative(runtime)) {
        // The Qt application has to exist before a dialog is built, and the test classes build
        // theirs right after this constructor.
        app();
        instance.OnVideoFormat(320, 200, 24, 0, 0, 0);
        profile.SetSettings(&instance, 320, 200);
        profile.BuildInitial();
    }
    // Declared before the profile, which is given a pointer to it, so the profile is destroyed
    // first.
    CEDConvert instance;
    CWMVProfile profile;
};

// Gives "(unset)" when GetString returns 0, so a key that was never written fails a comparison
// with a readable text. The overload further down that takes a widget sends a key press instead.
std::u16string key(IWMVSettingSink& s, std::int32_t k) {
    char16_t buffer[260] = {};
    return s.GetString(k, buffer, 260) ? std::u16string(buffer) : u"(unset)";
}

class SettingsDialog : public ::testing::Test {
protected:
    // The callback collects the dialog's messages instead of showing them, so OnOK returns to the
    // test without a message box waiting for an answer.
    SettingsDialog()
        : dialog(&prepared.profile, resources(), nullptr,
                 [this](std::uint32_t id, const QString& text) {
                     messages.push_back({id, text});
                 }) {
        dialog.SetOwner(&prepared.instance);
    }
    // The dialog points into prepared and its callback writes to messages, so both are declared
    // before it and outlive it.
    Prepared prepared;
    std::vector<Message> messages;
    CAtWmvInfoDlg dialog;
};

// Expects a user store without confirmed choices, since a new dialog would offer those before the
// defaults.
TEST_F(SettingsDialog, StartsWithTheRuntimesCodecsAndTheDefaults) {
    ASSERT_TRUE(dialog.isComplete());
    ASSERT_TRUE(dialog.InitDialog());
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(dialog.AudioCodecs()->currentText(), "Windows Media Audio 9.2");
    EXPECT_FALSE(dialog.AudioFormats()->isEnabled());
    EXPECT_EQ(dialog.AudioFormats()->currentIndex(), 0);
    EXPECT_EQ(dialog.AudioFormats()->currentText(), "32 kbps, 22 kHz, mono CBR");
    EXPECT_EQ(dialog.AudioFormats()->count(), 7);
    ASSERT_EQ(dialog.VideoCodecs()->count(), 2);
    EXPECT_EQ(dialog.VideoCodecs()->currentText(), "Windows Media Video 9 Screen");
    EXPECT_EQ(dialog.BitRate()->currentText(), "1000");
    EXPECT_EQ(dialog.BitRate()->count(), 6);
    EXPECT_EQ(dialog.KeyInterval()->minimum(), 2);
    EXPECT_EQ(dialog.KeyInterval()->maximum(), 8);
    EXPECT_EQ(dialog.KeyInterval()->value(), 4);
    EXPECT_EQ(dialog.KeyInterval()->singleStep(), 2);
    // Labels 2310, 2311 and 2312 show the same numbers as the track bar's minimum, maximum and
    // value checked above. The first element spells out the pair type, which the braced ones after
    // it take over.
    for (const auto& [id, text] : {std::pair{2310, "2"}, {2311, "8"}, {2312, "4"}, {2264, "6"}}) {
        auto* label = norvi::qt::control<QLabel>(&dialog, id);
        ASSERT_NE(label, nullptr) << id;
        EXPECT_EQ(label->text(), text) << id;
    }
}

// Writing the keys and reporting a change are separate results of OnOK: all five keys are stored
// even though Changed() stays false.
TEST_F(SettingsDialog, OkWithoutChangesWritesTheKeysAndReportsNoChange) {
    ASSERT_TRUE(dialog.InitDialog());
    ASSERT_TRUE(dialog.OnOK());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.Changed());
    EXPECT_EQ(key(prepared.instance, kKeyVideoCodec), u"Windows Media Video 9 Screen");
    EXPECT_EQ(key(prepared.instance, kKeyAudioCodec), u"Windows Media Audio 9.2");
    EXPECT_EQ(key(prepared.instance, kKeyAudioFormat), u"32 kbps, 22 kHz, mono CBR");
    EXPECT_EQ(prepared.instance.GetInt(kKeyBitRate), 1000);
    EXPECT_EQ(prepared.instance.GetInt(kKeyKeyInterval), 4);
    // The initial profile stays as built: 2 seconds per key frame.
    ASSERT_NE(prepared.profile.stream(1), nullptr);
    // The stored interval is 4 while the stream still has 2, so confirming the dialog does not
    // touch the profile by itself. Only ApplySettings carries the settings over, as the track bar
    // test below shows.
    EXPECT_EQ(prepared.profile.stream(1)->secondsPerKeyFrame, 2u);
}

// One entry for the bit rate field, set as edit text without key events. TypedCase covers the way
// through the keyboard.
struct BitRateCase {
    const char* typed;
    bool accepted;
    std::int32_t stored; // when accepted
};

class BitRateField : public SettingsDialog, public ::testing::WithParamInterface<BitRateCase> {};

// The limits 250 and 10000 are both inside the range, so the table tries each of them and its
// neighbour outside: 249 and 10001 are refused.
TEST_P(BitRateField, OnlyTheRangeIsAccepted) {
    const BitRateCase c = GetParam();
    ASSERT_TRUE(dialog.InitDialog());
    // The dialog has to be visible first, or the check that it stays open after a refusal would
    // say nothing.
    dialog.show();
    dialog.BitRate()->setEditText(QString::fromLatin1(c.typed));
    EXPECT_EQ(dialog.OnOK(), c.accepted);
    if (c.accepted) {
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(prepared.instance.GetInt(kKeyBitRate), c.stored);
        // Changed() compares with the default of 1000 kbit/s, so a stored 250 counts as a change.
        EXPECT_EQ(dialog.Changed(), c.stored != 1000);
        return;
    }
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].id, 15181u);
    // Both limits must be filled into the message. A remaining "%d" would mean that the resource
    // text was shown without its numbers.
    EXPECT_TRUE(messages[0].text.contains("250")) << messages[0].text.toStdString();
    EXPECT_TRUE(messages[0].text.contains("10000")) << messages[0].text.toStdString();
    EXPECT_FALSE(messages[0].text.contains("%d"));
    EXPECT_TRUE(dialog.isVisible()) << "the dialog stays open";
    // The refused text is selected as a whole, so the next key the user types replaces it.
    EXPECT_EQ(dialog.BitRate()->lineEdit()->selectedText(), QString::fromLatin1(c.typed));
}

// A number at the start is enough: "2000 kbit/s" is stored as 2000. "letters" holds no number and
// is refused with the same message as a rate out of range.
INSTANTIATE_TEST_SUITE_P(
    Table, BitRateField,
    ::testing::Values(BitRateCase{"100", false, 0}, BitRateCase{"249", false, 0},
                      BitRateCase{"250", true, 250}, BitRateCase{"10000", true, 10000},
                      BitRateCase{"10001", false, 0}, BitRateCase{"letters", false, 0},
                      BitRateCase{"2000 kbit/s", true, 2000}));

// Keys as the user types them into the focused widget.
void typeInto(QWidget* target, const QString& text) {
    // sendEvent delivers each event directly, so the text is complete when the loop ends. The
    // character code doubles as the key code, which holds for digits: '5' is 0x35, the same as
    // Qt::Key_5.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, c.unicode(), Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, c.unicode(), Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(target, &release);
    }
}

// Text typed key by key, and the key with its modifiers that ends the entry.
struct TypedCase {
    const char* typed;
    int key;
    Qt::KeyboardModifiers modifiers;
    bool accepted;
    std::int32_t stored; // when accepted
};

class TypedBitRate : public SettingsDialog, public ::testing::WithParamInterface<TypedCase> {};

// Nothing calls OnOK here. The key press alone has to reach the OK button, so this covers the path
// from the edit field through the dialog's key handling.
TEST_P(TypedBitRate, StaysAsTypedAndReturnPressesOk) {
    const TypedCase c = GetParam();
    ASSERT_TRUE(dialog.InitDialog());
    dialog.show();
    QLineEdit* edit = dialog.BitRate()->lineEdit();
    ASSERT_NE(edit, nullptr);
    // Completion follows the focused box only, as for the user.
    dialog.activateWindow();
    edit->setFocus();
    // Activation and focus arrive through the event loop, so the test waits for them instead of
    // checking at once.
    ASSERT_TRUE(norvi::exporter::test::runUntil([&] { return edit->hasFocus(); }));
    // Without the selection the typed digits would join the 1000 already in the field.
    edit->selectAll();
    typeInto(edit, QString::fromLatin1(c.typed));
    // "100" is the beginning of "1000". If the box completed it, a rate that must be refused would
    // turn into one that is accepted.
    EXPECT_EQ(dialog.BitRate()->currentText(), QString::fromLatin1(c.typed)) << "not completed";
    QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
    QCoreApplication::sendEvent(edit, &press);
    // An editable QComboBox adds the entered text to its list on Return unless its insert policy
    // is changed, so the count must still be the 6 from the start.
    EXPECT_EQ(dialog.BitRate()->count(), 6) << "typed rates are not added to the list";
    if (c.accepted) {
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(prepared.instance.GetInt(kKeyBitRate), c.stored);
        return;
    }
    // A Return handled by both the edit field and the default button would confirm twice and leave
    // two messages.
    ASSERT_EQ(messages.size(), 1u) << "OK was pressed once";
    EXPECT_EQ(messages[0].id, 15181u);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(edit->selectedText(), QString::fromLatin1(c.typed));
}

// Qt reports the main Return key and the keypad's Enter as different keys, the latter with
// KeypadModifier, so both are tried with a refused and an accepted rate.
INSTANTIATE_TEST_SUITE_P(
    Table, TypedBitRate,
    ::testing::Values(TypedCase{"100", Qt::Key_Return, Qt::NoModifier, false, 0},
                      TypedCase{"25", Qt::Key_Return, Qt::NoModifier, false, 0},
                      TypedCase{"200", Qt::Key_Enter, Qt::KeypadModifier, false, 0},
                      TypedCase{"500", Qt::Key_Return, Qt::NoModifier, true, 500},
                      TypedCase{"750", Qt::Key_Enter, Qt::KeypadModifier, true, 750}));

// Follows one value all the way: the track bar goes to 6, OnOK stores 6 under the interval key,
// and ApplySettings replaces the 2 seconds of the initial profile with 6.
TEST_F(SettingsDialog, AMovedTrackBarIsAChangeTheProfileFollows) {
    ASSERT_TRUE(dialog.InitDialog());
    dialog.KeyInterval()->setValue(6);
    ASSERT_TRUE(dialog.OnOK());
    EXPECT_TRUE(dialog.Changed());
    EXPECT_EQ(prepared.instance.GetInt(kKeyKeyInterval), 6);
    prepared.profile.ApplySettings();
    ASSERT_NE(prepared.profile.stream(1), nullptr);
    EXPECT_EQ(prepared.profile.stream(1)->secondsPerKeyFrame, 6u);
}

// OnRestore works on the controls alone here, without an OnOK before or after it. The audio format
// is not moved, so its check shows that restoring leaves the default in place.
TEST_F(SettingsDialog, RestorePutsTheInitialChoicesBack) {
    ASSERT_TRUE(dialog.InitDialog());
    dialog.VideoCodecs()->setCurrentIndex(dialog.VideoCodecs()->findText("Windows Media Video 9"));
    dialog.BitRate()->setCurrentIndex(dialog.BitRate()->findText("5000"));
    dialog.KeyInterval()->setValue(8);
    dialog.OnRestore();
    EXPECT_EQ(dialog.VideoCodecs()->currentText(), "Windows Media Video 9 Screen");
    EXPECT_EQ(dialog.BitRate()->currentText(), "1000");
    EXPECT_EQ(dialog.KeyInterval()->value(), 4);
    EXPECT_EQ(dialog.AudioFormats()->currentText(), "32 kbps, 22 kHz, mono CBR");
}

// The choices a dialog shows right after its start.
struct Shown {
    // shown() and kDefaults fill the members by position, so a change of their order has to be
    // made there too. The two codec and format texts and the bit rate are all strings, and the
    // compiler would not notice a swap.
    QString audioFormat, videoCodec, bitRate;
    int interval;
    // Lets one EXPECT_EQ compare all four choices.
    bool operator==(const Shown&) const = default;
};

// The audio codec is not part of the result; a test that depends on it checks AudioCodecs()
// itself.
Shown shown(const CAtWmvInfoDlg& d) {
    return {d.AudioFormats()->currentText(), d.VideoCodecs()->currentText(),
            d.BitRate()->currentText(), d.KeyInterval()->value()};
}

// Must agree with the values the first test of this class expects right after InitDialog.
const Shown kDefaults{"32 kbps, 22 kHz, mono CBR", "Windows Media Video 9 Screen", "1000", 4};

// A second export's dialog, after the first one ended.
struct NextDialog : Prepared {
    // Prepared is the base, so the profile is complete before the dialog gets it. Instance and
    // profile are new as well, which leaves the user store as the way for earlier choices to
    // arrive. Messages are dropped.
    NextDialog() : dialog(&profile, resources(), nullptr, [](std::uint32_t, const QString&) {}) {
        dialog.SetOwner(&instance);
    }
    CAtWmvInfoDlg dialog;
};

TEST_F(SettingsDialog, TheNextDialogOffersTheLastConfirmedChoicesAndRestoreTheDefaults) {
    ASSERT_TRUE(dialog.InitDialog());
    ASSERT_EQ(shown(dialog), kDefaults);
    // Another entry than the default 0. Its text is read back below, so the test does not depend
    // on what the runtime calls it.
    dialog.AudioFormats()->setCurrentIndex(2);
    const Shown chosen{dialog.AudioFormats()->currentText(), "Windows Media Video 9", "750", 6};
    dialog.VideoCodecs()->setCurrentIndex(dialog.VideoCodecs()->findText(chosen.videoCodec));
    dialog.BitRate()->setEditText(chosen.bitRate);
    dialog.KeyInterval()->setValue(chosen.interval);
    ASSERT_TRUE(dialog.OnOK());

    NextDialog next;
    ASSERT_TRUE(next.dialog.InitDialog());
    EXPECT_EQ(shown(next.dialog), chosen);
    // Confirmed as offered, the profile is built from them, not from the defaults.
    ASSERT_TRUE(next.dialog.OnOK());
    // True although nobody touched a control in this dialog: a change is measured against the
    // defaults, not against what the dialog offered at its start.
    EXPECT_TRUE(next.dialog.Changed());
    EXPECT_EQ(next.instance.GetInt(kKeyBitRate), 750);
    EXPECT_EQ(next.instance.GetInt(kKeyKeyInterval), 6);
    EXPECT_EQ(key(next.instance, kKeyVideoCodec), u"Windows Media Video 9");
    EXPECT_EQ(key(next.instance, kKeyAudioFormat), chosen.audioFormat.toStdU16String());

    // The second dialog confirmed the same choices again, so this one starts from them as well,
    // and OnRestore has to go past the stored choices to the defaults.
    NextDialog restored;
    ASSERT_TRUE(restored.dialog.InitDialog());
    restored.dialog.OnRestore();
    EXPECT_EQ(shown(restored.dialog), kDefaults);
}

// The interval of 8 is valid on its own, but the bit rate of 100 makes OnOK refuse. Nothing may be
// stored then, not even the valid part.
TEST_F(SettingsDialog, ChoicesThatWereNotConfirmedAreNotRemembered) {
    ASSERT_TRUE(dialog.InitDialog());
    dialog.show();
    dialog.KeyInterval()->setValue(8);
    dialog.BitRate()->setEditText("100");
    EXPECT_FALSE(dialog.OnOK()) << "refused";
    dialog.reject();
    NextDialog next;
    ASSERT_TRUE(next.dialog.InitDialog());
    EXPECT_EQ(shown(next.dialog), kDefaults);
}

// One value placed in the user store by hand. isText decides whether value or number is written,
// and with it the type the entry has in the store.
struct StoredCase {
    const char* name;
    const char* value; // text values
    std::uint32_t number;
    bool isText;
};

class RememberedValue : public SettingsDialog, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(RememberedValue, ThatTheDialogCannotOfferLeavesTheDefault) {
    const StoredCase c = GetParam();
    const char* const storeKey = "Software\\Norvi\\Export";
    if (c.isText) {
        const std::u16string text = QString::fromLatin1(c.value).toStdU16String();
        ASSERT_TRUE(os::writeUserText(storeKey, c.name, text));
    } else {
        ASSERT_TRUE(os::writeUserNumber(storeKey, c.name, c.number));
    }
    // The entry is already in the store when InitDialog sets up the choices. One unusable entry
    // must not disturb the other controls, so all of them are compared.
    ASSERT_TRUE(dialog.InitDialog());
    EXPECT_EQ(shown(dialog), kDefaults);
    EXPECT_EQ(dialog.AudioCodecs()->currentText(), "Windows Media Audio 9.2");
}

// Covers names that are not in the lists, numbers outside 250 to 10000 and 2 to 8, and a wrong
// type: "2000" would be a valid rate but is stored as text. 4000000000 does not fit a signed
// 32-bit number and would turn into -294967296 there.
INSTANTIATE_TEST_SUITE_P(
    Table, RememberedValue,
    ::testing::Values(StoredCase{"AudioCodec", "No Such Codec", 0, true},
                      StoredCase{"AudioFormat", "3 kbps, 1 kHz, mono CBR", 0, true},
                      StoredCase{"VideoCodec", "", 0, true},
                      StoredCase{"VideoCodec", "Windows Media Video 7", 0, true},
                      StoredCase{"BitRate", nullptr, 100, false},
                      StoredCase{"BitRate", nullptr, 4000000000u, false},
                      StoredCase{"BitRate", "2000", 0, true},
                      StoredCase{"KeyInterval", nullptr, 0, false},
                      StoredCase{"KeyInterval", nullptr, 9, false}));

// DoModal has to return by itself, since nothing in the test would answer an open dialog. The user
// gets a message as the reason, and the caller sees the same result as for Cancel.
TEST(SettingsDialogWithoutCodecs, SaysSoAndEndsWithCancel) {
    Prepared prepared(built("no-such-runtime.so"));
    std::vector<Message> messages;
    CAtWmvInfoDlg dialog(&prepared.profile, resources(), nullptr,
                         [&](std::uint32_t id, const QString& text) {
                             messages.push_back({id, text});
                         });
    dialog.SetOwner(&prepared.instance);
    EXPECT_EQ(dialog.DoModal(), CAtWmvInfoDlg::kCancel);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].id, 15217u);
    EXPECT_FALSE(messages[0].text.isEmpty());
}

// An empty set of modules has no dialog template. isComplete() tells that before the start, and
// DoModal gives kCancel instead of showing a window without controls.
TEST(SettingsDialogWithoutTemplate, CannotStart) {
    Prepared prepared;
    const os::ResourceModules none;
    CAtWmvInfoDlg dialog(&prepared.profile, none, nullptr);
    EXPECT_FALSE(dialog.isComplete());
    EXPECT_EQ(dialog.DoModal(), CAtWmvInfoDlg::kCancel);
}

// Progress ---------------------------------------------------------------------------------

struct TimeCase {
    // Elapsed seconds and the percentage done at that moment.
    std::uint32_t elapsed, percent;
    // The resource text chosen for the estimate, 0 when there is none.
    std::uint32_t text;
    std::vector<std::uint32_t> numbers;
    const char* shown;
};

class RemainingTimeText : public ::testing::TestWithParam<TimeCase> {};

TEST_P(RemainingTimeText, FollowsHoursMinutesAndSeconds) {
    const TimeCase c = GetParam();
    const RemainingTime t = remainingTime(c.elapsed, c.percent);
    EXPECT_EQ(t.textId, c.text);
    // The count is checked first, so the loop reads no more numbers than were filled in.
    ASSERT_EQ(static_cast<std::size_t>(t.count), c.numbers.size());
    for (std::size_t i = 0; i < c.numbers.size(); ++i) {
        EXPECT_EQ(t.numbers[i], c.numbers[i]) << i;
    }
    // The calculation above needs no application, but the dialog does. It gets the same input,
    // which checks the choice of text and the finished sentence together.
    app();
    CProgressDlg dialog(resources());
    ASSERT_TRUE(dialog.Create(nullptr));
    dialog.OnProgress(c.elapsed, c.percent);
    EXPECT_EQ(dialog.RemainingText().toStdString(), c.shown);
}

// At 50 percent the time left equals the time elapsed, so 7500 gives 2 hours 5 minutes. Each
// combination of singular and plural has a text of its own, and 0 takes the singular: 3600 gives
// "1 hour 0 minute". From one hour on the text shows no seconds.
INSTANTIATE_TEST_SUITE_P(
    Table, RemainingTimeText,
    ::testing::Values(TimeCase{90, 50, 15189, {1, 30}, "About 1 minute 30 seconds left"},
                      TimeCase{600, 100, 15192, {0}, "About 0 second left"},
                      TimeCase{7500, 50, 15183, {2, 5}, "About 2 hours 5 minutes left"},
                      TimeCase{7260, 50, 15184, {2, 1}, "About 2 hours 1 minute left"},
                      TimeCase{3900, 50, 15185, {1, 5}, "About 1 hour 5 minutes left"},
                      TimeCase{3600, 50, 15186, {1, 0}, "About 1 hour 0 minute left"},
                      TimeCase{150, 50, 15187, {2, 30}, "About 2 minutes 30 seconds left"},
                      TimeCase{121, 50, 15188, {2, 1}, "About 2 minutes 1 second left"},
                      TimeCase{60, 50, 15190, {1, 0}, "About 1 minute 0 second left"},
                      TimeCase{9, 50, 15191, {9}, "About 9 seconds left"},
                      TimeCase{1, 50, 15192, {1}, "About 1 second left"},
                      // No progress yet: nothing to estimate from.
                      TimeCase{5, 0, 0, {}, ""}));

TEST(ProgressDialog, TheBarShowsThePercentage) {
    app();
    CProgressDlg dialog(resources());
    ASSERT_TRUE(dialog.Create(nullptr));
    ASSERT_NE(dialog.Bar(), nullptr);
    dialog.show();
    dialog.OnProgress(10, 50);
    EXPECT_EQ(dialog.Percent(), 50);
    const QImage image = dialog.Bar()->grab().toImage();
    // The sample points come from the size of the grabbed image, so they stay right when the
    // screen scales the window.
    const int y = image.height() / 2;
    // Blue up to the middle, not beyond (the label sits in the middle, so look aside).
    EXPECT_EQ(QColor(image.pixel(image.width() / 8, y)), QColor(0, 0, 150));
    // With the bar at 50 percent, the point at 7/8 (87.5 percent) lies beyond the filled part and
    // the one at 1/8 (12.5 percent) within it.
    EXPECT_NE(QColor(image.pixel(image.width() * 7 / 8, y)), QColor(0, 0, 150));
}

// A way for the user to cancel, applied to the open progress window.
struct CancelCase {
    const char* name;
    std::function<void(CProgressDlg&)> act;
};

class ProgressCancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(ProgressCancel, TakesTheWindowDownAndCallsTheProcedureOnce) {
    app();
    QWidget owner;
    owner.show();
    CProgressDlg dialog(resources());
    int calls = 0;
    // The cancel procedure is a plain function with one pointer argument, so its lambda cannot
    // capture anything and reaches the counter and the dialog through this pair.
    std::pair<int*, CProgressDlg*> state{&calls, &dialog};
    dialog.SetModeless(true);
    dialog.SetCancel(
        [](void* argument) {
            auto* s = static_cast<std::pair<int*, CProgressDlg*>*>(argument);
            // Each call adds 1, and another 1 if the window is already down. One call in the right
            // order gives 2, one that comes too early gives 1, and two in the right order give 4.
            ++*s->first;
            // The window is down before the procedure runs.
            if (!s->second->IsWindow() && !s->second->isVisible()) {
                ++*s->first;
            }
        },
        &state);
    ASSERT_TRUE(dialog.Create(&owner));
    dialog.show();
    // The host disables its window while the export runs; the progress window stays usable.
    owner.setEnabled(false);
    // Qt hands the disabled state of a widget down to its children but not to child windows, so
    // this fails if the progress window is ever created as a plain child of its owner.
    ASSERT_TRUE(dialog.CancelButton()->isEnabled());
    GetParam().act(dialog);
    EXPECT_EQ(calls, 2) << "called once, after the window went down";
    EXPECT_FALSE(dialog.IsWindow());
    EXPECT_FALSE(dialog.isVisible());
}

// Only the press is sent, so the window has to react to the key going down and not wait for its
// release.
void key(QWidget* target, int k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
}

// The keys go to the Cancel button, not to the window. "Twice" closes the window after the click
// has already taken it down, and the procedure must not run a second time.
INSTANTIATE_TEST_SUITE_P(
    Ways, ProgressCancel,
    ::testing::Values(
        CancelCase{
            "Button",
            [](CProgressDlg& d) { qobject_cast<QAbstractButton*>(d.CancelButton())->click(); }},
        CancelCase{"Escape", [](CProgressDlg& d) { key(d.CancelButton(), Qt::Key_Escape); }},
        CancelCase{"Enter", [](CProgressDlg& d) { key(d.CancelButton(), Qt::Key_Return); }},
        CancelCase{"C", [](CProgressDlg& d) { key(d.CancelButton(), Qt::Key_C); }},
        CancelCase{"Close", [](CProgressDlg& d) { d.close(); }},
        CancelCase{"Twice",
                   [](CProgressDlg& d) {
                       qobject_cast<QAbstractButton*>(d.CancelButton())->click();
                       d.close();
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// In the second text %ld takes the 7 and %% becomes a single %. %s does not ask for a number and
// stays, and so does %d, because no number is left for it. A % at the very end stays too.
TEST(ResourceTextFill, TakesNumbersOnlyWhereTheTextAsksForThem) {
    EXPECT_EQ(fillNumbers("From %d to %d kbit/s.", {250, 10000}), "From 250 to 10000 kbit/s.");
    EXPECT_EQ(fillNumbers("%ld%% %s %d", {7}), "7% %s %d");
    EXPECT_EQ(fillNumbers("trailing %", {1}), "trailing %");
}

// The instance's settings and format reports ------------------------------------------------

TEST(ExportInstance, ASecondFormatReportKeepsTheSizeButResetsTheInterval) {
    CEDConvert instance(u"/nonexistent");
    instance.OnVideoFormat(640, 480, 24, 0, 0, 0);
    EXPECT_EQ(instance.GetInt(kKeyWidth), 640);
    EXPECT_EQ(instance.GetInt(kKeyHeight), 480);
    EXPECT_EQ(instance.GetInt(kKeyBitRate), 1000);
    EXPECT_EQ(instance.GetInt(kKeyKeyInterval), 4);
    instance.SetInt(kKeyKeyInterval, 6);
    instance.SetInt(kKeyBitRate, 2000);
    // The second report brings another size, yet 640 x 480 stays. The interval falls back from 6
    // to 4, while the bit rate keeps its 2000. An interval therefore lasts only if it is set after
    // the last format report.
    instance.OnVideoFormat(320, 200, 24, 0, 0, 0);
    EXPECT_EQ(instance.GetInt(kKeyWidth), 640);
    EXPECT_EQ(instance.GetInt(kKeyHeight), 480);
    EXPECT_EQ(instance.GetInt(kKeyKeyInterval), 4);
    EXPECT_EQ(instance.GetInt(kKeyBitRate), 2000);
}

// GetString gives all of the text or nothing. The path has 19 characters, so a size of 19 leaves
// no room for the terminator and returns 0, and 20 is the smallest size that works.
TEST(ExportInstance, StringKeysFitTheCallersBuffer) {
    CEDConvert instance(u"/nonexistent");
    const std::u16string output = u"/tmp/clips/talk.wmv";
    instance.SetValue(1, output.c_str());
    char16_t exact[20];
    // A fill character that does not occur in the path shows whether a refused call wrote
    // anything.
    std::fill(std::begin(exact), std::end(exact), u'#');
    EXPECT_EQ(instance.GetString(kKeyOutputPath, exact, static_cast<int>(output.size())), 0);
    EXPECT_EQ(exact[0], u'#') << "left untouched";
    EXPECT_EQ(instance.GetString(kKeyOutputPath, exact, static_cast<int>(output.size() + 1)), 1);
    EXPECT_EQ(std::u16string(exact), output);
    EXPECT_EQ(instance.GetString(kKeyOutputPath, nullptr, 260), 0);
    EXPECT_EQ(instance.GetString(kKeyOutputPath, exact, 0), 0);
    EXPECT_EQ(instance.GetString(kKeyVideoSelector, exact, 260), 0) << "never set";
}

} // namespace
