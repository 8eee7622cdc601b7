/*
 * Runs the modal dialog in which the user picks audio codec, audio format, video codec, bit rate
 * and key-frame interval. The constructor builds the controls from a template, InitDialog fills
 * them from the profile's streams and the runtime's codec list, and only then does DoModal start
 * the event loop; a failure in either step ends as a cancel. The defaults are recorded before the
 * choices of the last confirmed dialog are laid over them, so restoring and change detection both
 * refer to the defaults. OK passes the choices to the settings owner and then remembers them for
 * the next dialog.
 */
#include "AtWmvInfoDlg.h"

#include "QtSupport.h"
#include "Trace.h"
#include "platform/UserStore.h"
#include "qtbridge/DialogTemplate.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <optional>

namespace norvi::exporter {

namespace {

constexpr std::uint32_t kRangeText = 15181;
constexpr std::uint32_t kCaption = 15182;
constexpr std::uint32_t kNoCodecText = 15217;
// Matches the 255 characters that a string setting can hold.
constexpr int kReadChars = 255;
constexpr int kInitialChars = 128;

// The last confirmed choices, offered by the next dialog.
constexpr char kStoreKey[] = "Software\\Norvi\\Export";
constexpr char kStoreAudioCodec[] = "AudioCodec";
constexpr char kStoreAudioFormat[] = "AudioFormat";
constexpr char kStoreVideoCodec[] = "VideoCodec";
constexpr char kStoreBitRate[] = "BitRate";
constexpr char kStoreKeyInterval[] = "KeyInterval";
constexpr std::size_t kStoredChars = 255;

// Gives an empty string both for a missing entry and for an empty one; callers take either as
// nothing remembered.
QString storedText(const char* name) {
    const std::optional<std::u16string> text = os::readUserText(kStoreKey, name, kStoredChars);
    return text ? QString::fromStdU16String(*text) : QString();
}

// The audio codecs the dialog offers; others the runtime lists are left out. ACELP.net is offered
// but is not one of the family that isAudioFamily accepts, so it becomes the default only when no
// family member is present.
const char16_t* const kAudioNames[] = {u"ACELP.net", u"Windows Media Audio 9",
                                       u"Windows Media Audio 9.1", u"Windows Media Audio 9.2"};
const char16_t* const kVideoNames[] = {u"Windows Media Video 9", u"Windows Media Video 9 Screen"};
constexpr char16_t kScreenCodec[] = u"Windows Media Video 9 Screen";

QString comboText(const QComboBox* box, int chars) {
    return box != nullptr ? box->currentText().left(chars) : QString();
}

// Leaves the current selection alone when the text is not in the list, so callers can pass
// remembered or preferred names without checking them first.
void selectText(QComboBox* box, const QString& text) {
    if (box == nullptr) {
        return;
    }
    const int index = box->findText(text, Qt::MatchExactly);
    if (index >= 0) {
        box->setCurrentIndex(index);
    }
}

} // namespace

// Reads a number the way atoi does: blanks and tabs, one optional sign, then digits up to the
// first other character. "1500 kbps" gives 1500, while "abc" and an empty text give 0.
std::int32_t leadingNumber(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    long long value = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
        // Clamping at each digit keeps long input from overflowing or wrapping in the final cast.
        // "4294968296" stops at 2147483647, where a plain cast to 32 bits would give 1000.
        value = std::min<long long>(value * 10 + (text[i].unicode() - u'0'), INT32_MAX);
        ++i;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

// Without a complete template no button is connected, and DoModal then returns kCancel without
// showing anything.
CAtWmvInfoDlg::CAtWmvInfoDlg(CWMVProfile* profile, const os::ResourceModules& modules,
                             QWidget* parent, MessageSink messages)
    : QDialog(parent), profile_(profile), modules_(modules), messages_(std::move(messages)) {
    complete_ = qt::applyTemplate(modules_, kTemplate, this);
    if (!complete_) {
        return;
    }
    if (auto* ok = qt::control<QAbstractButton>(this, kOk)) {
        connect(ok, &QAbstractButton::clicked, this, [this] { OnOK(); });
    }
    if (auto* cancel = qt::control<QAbstractButton>(this, kCancel)) {
        connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    }
    if (auto* restore = qt::control<QAbstractButton>(this, kRestore)) {
        connect(restore, &QAbstractButton::clicked, this, [this] { OnRestore(); });
    }
    if (QComboBox* audio = AudioCodecs()) {
        // The activated signal comes from the user's choice, not from setCurrentIndex, so code
        // that changes the codec itself has to call FillFormats as well.
        connect(audio, &QComboBox::activated, this, [this] { OnAudioCodecSelected(); });
    }
}

// Gives back the one reference each stream copy was created with and the reference that
// GetCodecInfo handed over.
CAtWmvInfoDlg::~CAtWmvInfoDlg() {
    for (CStream* s : streams_) {
        s->Release();
    }
    if (info_ != nullptr) {
        info_->Release();
    }
}

QComboBox* CAtWmvInfoDlg::AudioCodecs() const {
    return qt::control<QComboBox>(this, kAudioCodecs);
}
QComboBox* CAtWmvInfoDlg::AudioFormats() const {
    return qt::control<QComboBox>(this, kAudioFormats);
}
QComboBox* CAtWmvInfoDlg::VideoCodecs() const {
    return qt::control<QComboBox>(this, kVideoCodecs);
}
QComboBox* CAtWmvInfoDlg::BitRate() const {
    return qt::control<QComboBox>(this, kBitRate);
}
QSlider* CAtWmvInfoDlg::KeyInterval() const {
    return qt::control<QSlider>(this, kKeyInterval);
}

// InitDialog runs before exec, so when no usable codec is found the user sees the message but not
// the dialog.
int CAtWmvInfoDlg::DoModal() {
    if (!complete_ || profile_ == nullptr || !InitDialog()) {
        return kCancel;
    }
    return exec() == QDialog::Accepted ? kOk : kCancel;
}

// A message sink, when given, replaces the message box entirely. During InitDialog the dialog is
// not visible yet, so the box is then attached to the parent widget.
void CAtWmvInfoDlg::Message(std::uint32_t id, const QString& text) {
    if (messages_) {
        messages_(id, text);
        return;
    }
    QMessageBox::warning(isVisible() ? this : parentWidget(), qt::text(modules_, kCaption), text,
                         QMessageBox::Ok);
}

// Since this happens before exec, reject alone would not stop the dialog from opening;
// endedAtStart_ makes any later InitDialog return false too.
void CAtWmvInfoDlg::EndWithNoCodec() {
    Message(kNoCodecText, qt::text(modules_, kNoCodecText));
    endedAtStart_ = true;
    reject();
}

// Asks twice, first with a null buffer for the length and then for the text. Any failure gives an
// empty name, which matches none of the known codecs, so the codec is skipped.
std::u16string CAtWmvInfoDlg::CodecName(wm::MediaType type, std::uint32_t codec) {
    std::uint32_t length = 0;
    if (info_ == nullptr || wm::failed(info_->GetCodecName(type, codec, nullptr, &length)) ||
        length == 0) {
        return {};
    }
    std::u16string name(length, u'\0');
    if (wm::failed(info_->GetCodecName(type, codec, name.data(), &length))) {
        return {};
    }
    // Cuts at the first null character; a terminator left inside the string would make comparisons
    // with the known names fail.
    name.resize(std::char_traits<char16_t>::length(name.c_str()));
    return name;
}

bool CAtWmvInfoDlg::InitDialog() {
    // A repeated call must not fill the controls again: it would overwrite the user's choices, add
    // the stream copies a second time and lose the earlier codec info reference.
    if (initialised_) {
        return !endedAtStart_;
    }
    initialised_ = true;
    // Centred over the owner.
    if (QWidget* owner = parentWidget()) {
        // Half the difference in size is added to the owner's corner: an owner window at x 100 and
        // 1000 wide puts a dialog 400 wide at x 400.
        const QWidget* window = owner->window();
        const QPoint at = window->mapToGlobal(QPoint(0, 0));
        move(at.x() + (window->width() - width()) / 2, at.y() + (window->height() - height()) / 2);
    }
    if (QComboBox* formats = AudioFormats()) {
        // Disabling stops the user from changing the format, but code can still fill the box and
        // select in it, and OK still reads its text.
        formats->setEnabled(false);
    }
    if (QComboBox* rate = BitRate()) {
        rate->clear();
        // Must come before the completer and event filter calls below, because the box has a line
        // edit only once it is editable.
        rate->setEditable(true);
        for (const char* item : {"250", "500", "1000", "2000", "5000", "10000"}) {
            rate->addItem(QString::fromLatin1(item));
        }
        rate->setCurrentIndex(rate->findText(QStringLiteral("1000")));
        // Typed text stays as typed: inline completion would turn "100" into "1000", and
        // inserting would add every typed rate to the list.
        rate->setCompleter(nullptr);
        rate->setInsertPolicy(QComboBox::NoInsert);
        if (QLineEdit* edit = rate->lineEdit()) {
            edit->installEventFilter(this);
        }
    }
    if (QSlider* slider = KeyInterval()) {
        slider->setRange(2, 8);
        slider->setValue(4);
        slider->setSingleStep(2);
        slider->setPageStep(2);
    }
    const std::pair<int, const char*> labels[] = {
        {kLabel2, "2"}, {kLabel8, "8"}, {kLabel4, "4"}, {kLabel6, "6"}};
    for (const auto& [id, text] : labels) {
        if (auto* label = qt::control<QLabel>(this, id)) {
            label->setText(QString::fromLatin1(text));
        }
    }

    // Fetched before any ShowStream call, because listing codecs and formats goes through info_
    // without a null check.
    info_ = profile_->GetCodecInfo();
    if (info_ == nullptr) {
        EndWithNoCodec();
        return false;
    }
    for (CProfileObject* entry : profile_->GetStreams()) {
        if (entry->Kind() == 1) {
            // The dialog keeps its own copies, each starting with one reference that the
            // destructor releases.
            auto* copy = new CStream();
            copy->CopyFrom(*static_cast<const CStream*>(entry));
            streams_.push_back(copy);
        }
    }
    const auto& entries = profile_->GetStreams();
    if (entries.empty()) {
        EndWithNoCodec();
        return false;
    }
    bool noVideo = false;
    bool noAudio = false;
    // Position 0 is the audio stream, 1 the video stream; a missing video stream counts
    // as one that cannot be shown, since OK would confirm a profile without video.
    bool audio = false;
    if (!ShowStream(entries[0], &audio)) {
        noAudio = true;
    }
    if (entries.size() >= 2) {
        if (!ShowStream(entries[1], &audio)) {
            noVideo = true;
        }
    } else {
        noVideo = true;
    }
    trace("OnInitDialog: bNoV=%d, bNoA=%d", noVideo ? 1 : 0, noAudio ? 1 : 0);
    // Either missing kind ends the dialog; there is no export with audio alone or video alone from
    // here.
    if (noVideo || noAudio) {
        EndWithNoCodec();
        return false;
    }
    // Recorded before ShowRemembered runs. OnRestore therefore returns to the profile's defaults
    // rather than to the remembered choices, and OnOK counts a remembered choice that differs from
    // a default as a change.
    initialAudio_ = comboText(AudioCodecs(), kInitialChars);
    initialFormat_ = comboText(AudioFormats(), kInitialChars);
    initialVideo_ = comboText(VideoCodecs(), kInitialChars);
    if (QSlider* slider = KeyInterval()) {
        slider->setValue(4);
    }
    ShowRemembered();
    return true;
}

void CAtWmvInfoDlg::ShowRemembered() {
    // Only what the lists still offer is taken; anything else keeps the default.
    QComboBox* audio = AudioCodecs();
    const QString audioCodec = storedText(kStoreAudioCodec);
    if (audio != nullptr && !audioCodec.isEmpty() &&
        audio->findText(audioCodec, Qt::MatchExactly) >= 0) {
        selectText(audio, audioCodec);
        // Needed before the remembered format is looked up, since the format list belongs to the
        // selected codec and is rebuilt here.
        FillFormats(audio->currentData().toUInt());
    }
    const QString format = storedText(kStoreAudioFormat);
    if (!format.isEmpty()) {
        selectText(AudioFormats(), format);
    }
    const QString video = storedText(kStoreVideoCodec);
    if (!video.isEmpty()) {
        selectText(VideoCodecs(), video);
    }
    const std::optional<std::uint32_t> rate = os::readUserNumber(kStoreKey, kStoreBitRate);
    // The remembered rate need not be one of the listed ones; it goes in as edit text, provided it
    // lies within the limits that OnOK enforces.
    if (QComboBox* box = BitRate(); box != nullptr && rate &&
                                    *rate >= static_cast<std::uint32_t>(kMinBitRate) &&
                                    *rate <= static_cast<std::uint32_t>(kMaxBitRate)) {
        box->setEditText(QString::number(*rate));
    }
    const std::optional<std::uint32_t> interval = os::readUserNumber(kStoreKey, kStoreKeyInterval);
    // QSlider would clamp an outside value itself, turning a stored 20 into 8. Checking first
    // keeps the default of 4 instead.
    if (QSlider* slider = KeyInterval();
        slider != nullptr && interval &&
        *interval >= static_cast<std::uint32_t>(slider->minimum()) &&
        *interval <= static_cast<std::uint32_t>(slider->maximum())) {
        slider->setValue(static_cast<int>(*interval));
    }
}

// Called from OnOK after the rate has passed its range check, so a refused rate is not stored.
void CAtWmvInfoDlg::Remember(const QString& audio, const QString& format, const QString& video,
                             std::int32_t rate, std::int32_t interval) {
    // Not being able to remember is no reason to refuse the settings.
    os::writeUserText(kStoreKey, kStoreAudioCodec, audio.toStdU16String());
    os::writeUserText(kStoreKey, kStoreAudioFormat, format.toStdU16String());
    os::writeUserText(kStoreKey, kStoreVideoCodec, video.toStdU16String());
    os::writeUserNumber(kStoreKey, kStoreBitRate, static_cast<std::uint32_t>(rate));
    os::writeUserNumber(kStoreKey, kStoreKeyInterval, static_cast<std::uint32_t>(interval));
}

bool CAtWmvInfoDlg::eventFilter(QObject* watched, QEvent* event) {
    // The editable box keeps Return to itself; in a dialog it presses the default button.
    const QComboBox* rate = BitRate();
    // The filter sits on the line edit because that is the widget which receives the keys typed
    // into the box.
    if (event->type() == QEvent::KeyPress && rate != nullptr && watched == rate->lineEdit()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the numeric keypad arrives with KeypadModifier set, so it has to count as
        // unmodified.
        const bool plain =
            key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier;
        if (plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            QAbstractButton* button = nullptr;
            for (QPushButton* b : findChildren<QPushButton*>()) {
                if (b->isDefault() && b->isVisible() && b->isEnabled()) {
                    button = b;
                }
            }
            if (button == nullptr) {
                // Falls back on OK when no visible, enabled push button is marked as default.
                button = qt::control<QAbstractButton>(this, kOk);
            }
            if (button != nullptr && button->isEnabled()) {
                button->click();
            }
            // Swallows the key even when no button could be pressed, so the line edit does not
            // handle it as well.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Kind() equal to 1 is what makes the cast to CStream valid. A stream that is neither audio nor
// video counts as one that cannot be shown.
bool CAtWmvInfoDlg::ShowStream(const CProfileObject* entry, bool* audio) {
    if (entry == nullptr || entry->Kind() != 1) {
        return false;
    }
    const auto& stream = *static_cast<const CStream*>(entry);
    switch (stream.type) {
    case StreamType::Audio:
        *audio = true;
        return ShowAudioStream(stream);
    case StreamType::Video:
        return ShowVideoStream(stream);
    default:
        return false;
    }
}

bool CAtWmvInfoDlg::ShowAudioStream(const CStream& stream) {
    QComboBox* list = AudioCodecs();
    if (list == nullptr) {
        return false;
    }
    list->clear();
    std::uint32_t count = 0;
    info_->GetCodecInfoCount(wm::MediaType::Audio, &count);
    int added = 0;
    QString lastFamily;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::u16string name = CodecName(wm::MediaType::Audio, i);
        bool wanted = false;
        for (const char16_t* known : kAudioNames) {
            wanted = wanted || equalsIgnoringCase(name, known);
        }
        if (!wanted) {
            continue;
        }
        // The codec's runtime index travels as item data, because filtering shifts positions: if
        // codec 0 is skipped, codec 1 sits at position 0. FillFormats needs the runtime index.
        list->addItem(QString::fromStdU16String(name), QVariant::fromValue(i));
        ++added;
        if (isAudioFamily(name)) {
            // Overwritten by each later match, so the last family member in the runtime's order
            // becomes the default selection.
            lastFamily = QString::fromStdU16String(name);
        }
    }
    trace("ShowAudioStream: nCount=%d", added);
    if (added == 0) {
        return false;
    }
    // UINT32_MAX is not usable as an index, so the formats of codec 0 are listed instead.
    FillFormats(stream.codecIndex == UINT32_MAX ? 0 : stream.codecIndex);
    const int index = lastFamily.isEmpty() ? 0 : list->findText(lastFamily, Qt::MatchExactly);
    list->setCurrentIndex(index >= 0 ? index : 0);
    return true;
}

// Rebuilds the list for a runtime codec index, not a list position, counting formats without
// variable bit rate and with one pass. The first format ends up selected, so a caller that wants
// another must select it afterwards.
void CAtWmvInfoDlg::FillFormats(std::uint32_t codec) {
    QComboBox* formats = AudioFormats();
    if (formats == nullptr) {
        return;
    }
    formats->clear();
    const std::uint32_t count = profile_->CountFormats(wm::MediaType::Audio, codec, false, 1);
    for (std::uint32_t f = 0; f < count; ++f) {
        std::uint32_t length = 0;
        if (wm::failed(info_->GetCodecFormatDesc(wm::MediaType::Audio, codec, f, nullptr, nullptr,
                                                 &length))) {
            // A skipped format shifts the positions after it, so a list position is not a format
            // index; OnOK passes on the description text.
            continue;
        }
        std::u16string desc(length, u'\0');
        info_->GetCodecFormatDesc(wm::MediaType::Audio, codec, f, nullptr, desc.data(), &length);
        desc.resize(std::char_traits<char16_t>::length(desc.c_str()));
        formats->addItem(QString::fromStdU16String(desc));
    }
    formats->setCurrentIndex(formats->count() > 0 ? 0 : -1);
}

// Offers the known video codecs and fails when the runtime has none of them, which ends InitDialog
// with the no-codec message.
bool CAtWmvInfoDlg::ShowVideoStream(const CStream& stream) {
    QComboBox* list = VideoCodecs();
    if (list == nullptr) {
        return false;
    }
    list->clear();
    std::uint32_t count = 0;
    info_->GetCodecInfoCount(wm::MediaType::Video, &count);
    int added = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::u16string name = CodecName(wm::MediaType::Video, i);
        bool wanted = false;
        for (const char16_t* known : kVideoNames) {
            wanted = wanted || equalsIgnoringCase(name, known);
        }
        if (!wanted) {
            continue;
        }
        list->addItem(QString::fromStdU16String(name), QVariant::fromValue(i));
        ++added;
        trace("ShowVideoStream: nCount=%d", added);
    }
    if (added == 0) {
        return false;
    }
    if (QComboBox* rate = BitRate()) {
        // The stream holds bits per second and the box shows kilobits: 1000000 becomes "1000".
        // Integer division drops any remainder. This replaces the preset chosen earlier in
        // InitDialog.
        rate->setEditText(QString::number(stream.peakBitRate / 1000));
    }
    // Prefers the screen codec; when it is not offered, the selection stays as it is.
    selectText(list, QString::fromStdU16String(kScreenCodec));
    return true;
}

void CAtWmvInfoDlg::OnAudioCodecSelected() {
    QComboBox* list = AudioCodecs();
    if (list == nullptr || list->currentIndex() < 0) {
        return;
    }
    FillFormats(list->currentData().toUInt());
}

// The codec goes first, because FillFormats rebuilds the format list and would undo a format
// selected before it.
void CAtWmvInfoDlg::OnRestore() {
    QComboBox* audio = AudioCodecs();
    if (audio != nullptr && audio->findText(initialAudio_, Qt::MatchExactly) >= 0) {
        selectText(audio, initialAudio_);
        FillFormats(audio->currentData().toUInt());
    }
    selectText(AudioFormats(), initialFormat_);
    selectText(VideoCodecs(), initialVideo_);
    if (QComboBox* rate = BitRate()) {
        const int index = rate->findText(QString::number(initialBitRate_), Qt::MatchExactly);
        if (index >= 0) {
            rate->setCurrentIndex(index);
        }
    }
    if (QSlider* slider = KeyInterval()) {
        slider->setValue(initialInterval_);
    }
}

// Returns false and leaves the dialog open when the rate is out of range. Without an owner there
// is nowhere to put the settings, so the dialog just closes as accepted.
bool CAtWmvInfoDlg::OnOK() {
    if (owner_ == nullptr) {
        accept();
        return true;
    }
    const QString video = comboText(VideoCodecs(), kReadChars);
    owner_->SetString(kKeyVideoCodec, video.toStdU16String().c_str());
    changed_ = changed_ || video != initialVideo_;

    // Text that does not start with a number reads as 0 and has to pass the same range check as a
    // typed rate.
    const std::int32_t rate = leadingNumber(comboText(BitRate(), kReadChars));
    if (rate < kMinBitRate || rate > kMaxBitRate) {
        Message(kRangeText,
                fillNumbers(qt::text(modules_, kRangeText), {kMinBitRate, kMaxBitRate}));
        if (QComboBox* box = BitRate()) {
            box->setFocus();
            if (QLineEdit* edit = box->lineEdit()) {
                // With the refused text selected, the next typing replaces it.
                edit->selectAll();
            }
        }
        return false;
    }
    owner_->SetInt(kKeyBitRate, rate);
    changed_ = changed_ || rate != 1000;
    // 4 seconds is the default that InitDialog gives the slider, so a template without one yields
    // the same value and does not count as a change.
    const std::int32_t interval = KeyInterval() != nullptr ? KeyInterval()->value() : 4;
    owner_->SetInt(kKeyKeyInterval, interval);
    changed_ = changed_ || interval != 4;

    const QString audio = comboText(AudioCodecs(), kReadChars);
    owner_->SetString(kKeyAudioCodec, audio.toStdU16String().c_str());
    changed_ = changed_ || audio != initialAudio_;
    const QString format = comboText(AudioFormats(), kReadChars);
    owner_->SetString(kKeyAudioFormat, format.toStdU16String().c_str());
    changed_ = changed_ || format != initialFormat_;
    // Remembering comes after all settings have been handed over, and its result does not affect
    // the confirmation.
    Remember(audio, format, video, rate, interval);
    accept();
    return true;
}

} // namespace norvi::exporter
