/*
 * Runs the small always-on-top panel that records a narration over a stretch of time, with
 * transport buttons, a level meter, a volume slider and a time line. Button commands pass through
 * OnCommand() to the Narration callbacks, while reports from the engine and the mixer come back
 * through Message(), which updates the state that paintEvent() draws. started_ and paused_ decide
 * which commands count and where the panel sits. The slider works on the recording device named in
 * the user's settings, which are read again at each move. The panel ends either in finished(),
 * with a result, or in the cancel command, without one.
 */
#include "DubPanelDlg.h"

#include "AtSliderCtrl.h"
#include "engine/IEditor.h"
#include "NrvToolBarEx.h"
#include "ResourceImage.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "platform/UserStore.h"
#include "player/AudioApi.h"
#include "qtbridge/DialogTemplate.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace norvi::editor {
namespace {

constexpr std::uint32_t kTitle = 15166;
constexpr std::uint32_t kWindowIcon = 2299;
constexpr std::uint32_t kVolumeIcon = 2300;
constexpr std::uint32_t kTipRecord = 15141;
constexpr std::uint32_t kTipResume = 15142;
constexpr std::uint32_t kTipPause = 15143;
constexpr std::uint32_t kTipStop = 15144;
constexpr std::uint32_t kFinished = 15147;
constexpr std::uint32_t kFinishedCaption = 15073;
constexpr std::uint32_t kTransportNormal = 8128;
constexpr std::uint32_t kTransportHot = 8127;
constexpr std::uint32_t kTransportPressed = 8125;
constexpr std::uint32_t kTransportChecked = 8126;
constexpr std::uint32_t kTransportDisabled = 8129;
constexpr std::uint32_t kSwitchNormal = 8132;
constexpr std::uint32_t kSwitchHot = 8131;
constexpr std::uint32_t kSwitchChecked = 8134;
constexpr std::uint32_t kSliderThumb = 8135;
constexpr std::uint32_t kSliderBackground = 8130;
// Both paintEvent() and the slider's own background use this offset, so that the picture runs on
// unbroken under the slider.
constexpr QPoint kSliderBackgroundAt(0, 25);
constexpr int kTransportImage = 18;
constexpr std::size_t kMaxStoredChars = 260;
const QColor kMagenta(255, 0, 255);
const QColor kBackground(0xE7, 0xE7, 0xE7);
// Used for lit meter bars and for the elapsed part of the time line; kDark is a meter bar that is
// not lit.
const QColor kBright(0x00, 0xFF, 0x00);
const QColor kDark(0x00, 0x82, 0x00);
const QColor kText(0x00, 0x80, 0x00);

// Gives a null pixmap when the icon is missing or cannot be read, which callers test with
// isNull(). Only the width is compared with size, so icons are expected to be square.
QPixmap iconPixmap(const os::ResourceModules& modules, std::uint32_t id, int size) {
    const os::ResourceData data = modules.find(os::ResourceType::Icon, id);
    QPixmap pixmap;
    if (!data || !pixmap.loadFromData(data.data, static_cast<uint>(data.size), "ICO")) {
        return {};
    }
    return pixmap.width() == size ? pixmap : pixmap.scaled(size, size);
}

// Reads a stored volume and forces it into 0 to 100: " 40 " gives 40 and "150" gives 100. Text
// that is no whole number counts as not stored, so the caller keeps the value it has.
std::optional<int> storedPercent(const char* name) {
    const auto text = os::readUserText(CDubPanelDlg::kDeviceKey, name, kMaxStoredChars);
    if (!text) {
        return std::nullopt;
    }
    bool ok = false;
    const int value = QString::fromStdU16String(*text).trimmed().toInt(&ok);
    return ok ? std::optional<int>(std::clamp(value, 0, 100)) : std::nullopt;
}

} // namespace

// Wraps the engine's narration calls so that the panel itself needs no engine. The lambdas hold
// the bare pointer, so the engine has to outlive the returned Narration. Without an engine all
// four stay empty, which is why the panel tests each one before calling it.
CDubPanelDlg::Narration CDubPanelDlg::engineCalls(IEditor* engine) {
    Narration n;
    if (engine == nullptr) {
        return n;
    }
    n.start = [engine](os::WindowHandle panel, std::uint32_t start, std::uint32_t end) {
        engine->StartNarration(panel, start, end);
    };
    n.pause = [engine] { engine->PauseNarration(); };
    n.resume = [engine] { engine->ResumeNarration(); };
    n.stop = [engine] { engine->StopNarration(); };
    return n;
}

// Asks the audio library for one name after another until it returns something other than 0, with
// 256 as the upper bound against a library that never ends the list. A name's place in the result
// is its device index, so no entry may be dropped or sorted. Without the library's function the
// list is empty.
std::vector<std::u16string> CDubPanelDlg::audioLibraryDevices(bool input) {
    std::vector<std::u16string> names;
    const os::Module library =
        os::Module::load(os::programFolder() + u"/" + os::libraryFileName(u"NORVIAUDIO"));
    const auto name = library.function<audio::ATGetDeviceNameFn>(audio::kATGetDeviceName);
    if (name == nullptr) {
        return names;
    }
    char text[512];
    for (std::uint32_t i = 0; i < 256 && name(input ? 1 : 0, i, text, sizeof text) == 0; ++i) {
        // The text is converted into a string of its own, because the buffer is reused for the
        // next name and the library is only held within this function.
        names.push_back(os::fromNative(text));
    }
    return names;
}

// start and end are in ms, length_ in hundredths of a second. Each time is cut to hundredths
// before the subtraction: 1005 to 2000 ms gives 200 - 100 = 100. The subtraction is unsigned, so
// end must not lie before start. A length of 0 leaves the time line undrawn.
CDubPanelDlg::CDubPanelDlg(const os::ResourceModules& modules, Narration narration,
                           std::uint32_t start, std::uint32_t end, QWidget* parent,
                           Messages messages, DeviceNames devices)
    : CTemplateDialog(modules, kTemplate, parent), narration_(std::move(narration)),
      messages_(std::move(messages)), devices_(std::move(devices)), start_(start), end_(end),
      length_(end / 10 - start / 10) {
    // chooseDevices() calls devices_ without a test, so it must be filled before initPanel() runs.
    if (!devices_) {
        devices_ = &CDubPanelDlg::audioLibraryDevices;
    }
    // Set up before initPanel(), because that opens the mixer, whose change reports arrive through
    // Message().
    target_ = std::make_unique<qt::WindowTarget>(
        [this](std::uint32_t m, std::uintptr_t w, std::intptr_t l) { return Message(m, w, l); });
    initPanel();
}

CDubPanelDlg::~CDubPanelDlg() {
    // No report may reach a panel that is gone.
    target_.reset();
    mixer_.Close();
}

// These rectangles are given by two corner points, both of which belong to the rectangle: x from
// 11 to 24 is 14 pixels wide, not 13.
QRect CDubPanelDlg::TransportRect() {
    return QRect(QPoint(4, 3), QPoint(kWidth - 1, 25));
}
QRect CDubPanelDlg::MeterSwitchRect() {
    return QRect(QPoint(11, 32), QPoint(24, 47));
}
// 11 pixels wide; paintEvent() takes one pixel off each side as a black border, which leaves bars
// 9 pixels wide.
QRect CDubPanelDlg::MeterRect() {
    return QRect(QPoint(kWidth - 22, 34), QPoint(kWidth - 12, kHeight - 27));
}
QRect CDubPanelDlg::SliderRect() {
    return QRect(QPoint(27, 47), QPoint(kWidth - 29, 74));
}
// Exactly 16 by 16, the size at which initPanel() loads the volume icon.
QRect CDubPanelDlg::IconRect() {
    return QRect(QPoint(12, 56), QPoint(27, 71));
}
QRect CDubPanelDlg::TimeLineRect() {
    return QRect(QPoint(6, kHeight - 17), QPoint(kWidth - 5, kHeight - 4));
}

// Builds the controls once, from the constructor. The order matters at the end: openMixer()
// enables and sets the slider, so the slider has to exist by then, and placePanel() needs the
// fixed size.
void CDubPanelDlg::initPanel() {
    setWindowTitle(qt::text(modules_, kTitle));
    QIcon icon;
    for (int size : {16, 32}) {
        const QPixmap pixmap = iconPixmap(modules_, kWindowIcon, size);
        if (!pixmap.isNull()) {
            icon.addPixmap(pixmap);
        }
    }
    setWindowIcon(icon);
    icon_ = iconPixmap(modules_, kVolumeIcon, 16);
    // With CustomizeWindowHint only the named parts of the frame are asked for, so the title bar
    // gets no close button.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                   Qt::WindowStaysOnTopHint);
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(false);

    timeFont_ = QFont(QStringLiteral("Arial"));
    timeFont_.setPixelSize(14);
    timeFont_.setWeight(QFont::Normal);
    smallFont_ = QFont(QStringLiteral("Arial"));
    smallFont_.setPixelSize(12);
    smallFont_.setWeight(QFont::Normal);

    // The transport: record, pause, stop, each a picture with a 2-pixel frame.
    transport_ = new CNrvToolBarEx(this, true, true);
    transport_->setImageStrip(CNrvToolBarEx::Strip::Normal, modules_, kTransportNormal,
                              kTransportImage, kMagenta);
    transport_->setImageStrip(CNrvToolBarEx::Strip::Hot, modules_, kTransportHot, kTransportImage,
                              kMagenta);
    transport_->setImageStrip(CNrvToolBarEx::Strip::Pressed, modules_, kTransportPressed,
                              kTransportImage, kMagenta);
    transport_->setImageStrip(CNrvToolBarEx::Strip::Checked, modules_, kTransportChecked,
                              kTransportImage, kMagenta);
    transport_->setDisabledStrip(resourceBitmap(modules_, kTransportDisabled), kMagenta);
    transport_->setBackgroundColor(kBackground);
    transport_->addButton(0, kRecord);
    transport_->addButton(1, kPause, ToolBarExModel::kCheckStyle);
    transport_->addButton(2, kStop);
    // Asked for at the time of display rather than stored, since the pause button's tip changes
    // with paused_.
    transport_->setTipProvider([this](int command) { return tip(command); });
    transport_->setGeometry(TransportRect());
    connect(transport_, &CNrvToolBarEx::command, this, [this](int id, int) { OnCommand(id); });

    // The meter switch: its picture fills the switch's rectangle.
    meterSwitch_ = os::readUserNumber(kConfigKey, "IsRecordAudio").value_or(1) == 1 ? 1 : 2;
    meterBar_ = new CNrvToolBarEx(this, true, false);
    const QImage switchImage = resourceBitmap(modules_, kSwitchNormal);
    // The strip holds a single picture, so the image's whole width is the width of one button.
    meterBar_->setImageStrip(CNrvToolBarEx::Strip::Normal, switchImage, switchImage.width(),
                             kMagenta);
    meterBar_->setImageStrip(CNrvToolBarEx::Strip::Hot, modules_, kSwitchHot, switchImage.width(),
                             kMagenta);
    meterBar_->setImageStrip(CNrvToolBarEx::Strip::Checked, modules_, kSwitchChecked,
                             switchImage.width(), kMagenta);
    meterBar_->setBackgroundColor(kBackground);
    // The check mark shows the meter is on. With no IsRecordAudio stored the meter starts on, and
    // a stored number other than 1 turns it off.
    meterBar_->addButton(0, kMeterSwitch,
                         ToolBarExModel::kEnabled | ToolBarExModel::kCheckStyle |
                             (meterSwitch_ == 1 ? ToolBarExModel::kChecked : 0));
    meterBar_->setGeometry(MeterSwitchRect().adjusted(-2, -2, 2, 2));
    connect(meterBar_, &CNrvToolBarEx::command, this, [this](int id, int) { OnCommand(id); });

    // The volume slider over the picture of the panel's background.
    slider_ = new CAtSliderCtrl(this);
    slider_->setObjectName(QStringLiteral("volumeSlider"));
    slider_->setProperty(qt::kControlIdProperty, int(kSlider));
    slider_->setThumbBitmap(modules_, kSliderThumb);
    sliderBackground_ = resourceBitmap(modules_, kSliderBackground);
    slider_->setGeometry(SliderRect());
    // Moves the slider's rectangle from panel coordinates into those of the picture, which is
    // drawn at (0, 25): the slider's corner (27, 47) becomes (27, 22) in the picture.
    slider_->setBackgroundBitmap(
        sliderBackground_,
        SliderRect().translated(-kSliderBackgroundAt.x(), -kSliderBackgroundAt.y()));
    slider_->SetMin(0);
    slider_->SetMax(100);
    slider_->setFocusPolicy(Qt::StrongFocus);
    connect(slider_, &CAtSliderCtrl::hScroll, this,
            [this](int code, int position, CAtSliderCtrl*) { onSlider(code, position); });
    openMixer();
    placePanel();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        connect(screen, &QScreen::geometryChanged, this, [this] { placePanel(); });
    }
}

// Centres the panel before recording and puts it in the bottom right corner once started_ is set.
// Runs again when the screen's geometry changes, so the panel cannot be left outside a screen that
// has shrunk.
void CDubPanelDlg::placePanel() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->geometry();
    // move() places the frame; before the first show the frame is the client.
    const QSize frame = frameGeometry().size().expandedTo(QSize(kWidth, kHeight));
    if (started_) {
        // QRect::right() is the last column inside, hence the + 1: on a screen 1920 wide at 0, a
        // frame of 200 goes to 1919 + 1 - 200 = 1720 and ends flush with the edge.
        move(area.right() + 1 - frame.width(), area.bottom() + 1 - frame.height());
    } else {
        move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
    }
}

// Reads the settings afresh and sets waveIn_ and waveOut_ as indexes into the current device
// lists. A stored volume counts only beside a stored device, and a missing or unreadable one
// leaves the previous value in place.
void CDubPanelDlg::chooseDevices() {
    inputNames_ = devices_(true);
    const auto storedInput = os::readUserText(kDeviceKey, "Record.Device", kMaxStoredChars);
    if (storedInput) {
        storedRecordVolume_ = storedPercent("Record.Volume").value_or(storedRecordVolume_);
    }
    waveIn_ = ChooseDevice(inputNames_, storedInput);
    const auto storedOutput = os::readUserText(kDeviceKey, "Playback.Device", kMaxStoredChars);
    if (storedOutput) {
        storedPlaybackVolume_ = storedPercent("Playback.Volume").value_or(storedPlaybackVolume_);
    }
    waveOut_ = ChooseDevice(devices_(false), storedOutput);
}

// Closes the mixer before anything else, so that no early return leaves an old device open. The
// slider is usable only when there is a mixer device, it opens and it has a recording level to
// set.
void CDubPanelDlg::openMixer() {
    mixer_.Close();
    if (os::Mixer::deviceCount() == 0) {
        slider_->setEnabled(false);
        return;
    }
    chooseDevices();
    // ChooseDevice() also gives 0 for an empty list, so the index has to be checked before it is
    // used.
    const std::u16string name = waveIn_ < inputNames_.size() ? inputNames_[waveIn_] : u"";
    if (mixer_.OpenRecordMixer(MixerDeviceFor(name), Handle()) == 0 || !mixer_.HasRecordLevel()) {
        slider_->setEnabled(false);
        return;
    }
    slider_->setEnabled(true);
    slider_->SetPos(mixer_.GetRecordLevel(storedRecordVolume_), true);
}

// Matches when the stored text begins with a listed name, ignoring case, so a name that the list
// cuts short still finds its device: stored "Microphone (USB Audio)" matches "microphone (usb".
// The reverse does not match. The first hit wins, and without one the result is device 0.
std::uint32_t CDubPanelDlg::ChooseDevice(const std::vector<std::u16string>& names,
                                         const std::optional<std::u16string>& stored) {
    if (!stored) {
        return 0;
    }
    const QString wanted = QString::fromStdU16String(*stored);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const QString name = QString::fromStdU16String(names[i]);
        // Every text begins with the empty one, so an unnamed device would otherwise match
        // whatever is stored.
        if (!name.isEmpty() && wanted.startsWith(name, Qt::CaseInsensitive)) {
            return static_cast<std::uint32_t>(i);
        }
    }
    return 0;
}

// Takes the card number from a name that ends in the ALSA manner: "USB Mic (hw:2,0)" has "(hw:" at
// 8 and the comma at 13, so one character from 12 is read and gives 2. Names without that part, or
// with something other than a number there, give 0.
std::uint32_t CDubPanelDlg::MixerDeviceFor(const std::u16string& name) {
    const QString text = QString::fromStdU16String(name);
    const int at = text.lastIndexOf(QStringLiteral("(hw:"));
    if (at < 0) {
        return 0;
    }
    bool ok = false;
    const int comma = text.indexOf(QLatin1Char(','), at);
    const int card = text.mid(at + 4, comma < 0 ? -1 : comma - at - 4).toInt(&ok);
    return ok && card >= 0 ? static_cast<std::uint32_t>(card) : 0;
}

// The two times come in different units and are both cut to tenths. 3725400 ms becomes 37254
// tenths: 1 hour, 62 % 60 = 2 minutes, 3725 % 60 = 5 seconds and 4 tenths, shown as 01:02:05.4.
QString CDubPanelDlg::TimeText(std::uint32_t elapsedMs, std::uint32_t lengthHundredths) {
    const std::uint32_t e = elapsedMs / 100;       // tenths
    const std::uint32_t l = lengthHundredths / 10; // tenths
    char text[64];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%01u / %02u:%02u:%02u.%01u", e / 36000,
                  e / 600 % 60, e / 10 % 60, e % 10, l / 36000, l / 600 % 60, l / 10 % 60, l % 10);
    return QString::fromLatin1(text);
}

// The elapsed share of width in pixels: 2500 ms of 1000 hundredths (10000 ms) over 200 pixels
// gives 50.
int CDubPanelDlg::BarWidth(std::uint32_t elapsedMs, std::uint32_t lengthHundredths, int width) {
    if (lengthHundredths == 0 || width <= 0) {
        return 0;
    }
    const std::uint64_t length = std::uint64_t{lengthHundredths} * 10;
    // The last 200 ms count as done, so the bar is full even if the final report falls a little
    // short; of 10000 ms, 9801 already fills it. The first test also keeps the unsigned
    // subtraction from wrapping when the elapsed time runs past the length.
    if (elapsedMs >= length || length - elapsedMs < 200) {
        return width;
    }
    return static_cast<int>(std::uint64_t{elapsedMs} * static_cast<std::uint64_t>(width) / length);
}

// One entry per bar, lowest first, true when lit. For a height of 60 and a level of 8000 the line
// lies at 60 * 10000 * 4 / 65535 = 36, so of 12 bars the 7 whose top is at 36 or below are lit.
// The added 2000 lifts quiet sound into view, and level 0 is tested apart so that silence lights
// nothing.
std::vector<bool> CDubPanelDlg::MeterBars(int height, std::uint32_t level) {
    std::vector<bool> bars;
    const std::int64_t line = std::int64_t{height} * (std::int64_t{level} + 2000) * 4 / 65535;
    for (int bottom = 0; bottom + 4 <= height; bottom += 5) {
        bars.push_back(level != 0 && bottom + 4 <= line);
    }
    return bars;
}

void CDubPanelDlg::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kBackground);
    if (!sliderBackground_.isNull()) {
        p.drawImage(kSliderBackgroundAt, sliderBackground_);
    }
    if (!icon_.isNull()) {
        p.drawPixmap(IconRect().topLeft(), icon_);
    }
    // The level meter: 4-pixel bars with 1-pixel gaps from the bottom up.
    const QRect meter = MeterRect();
    p.fillRect(meter, Qt::black);
    const QRect inner = meter.adjusted(1, 1, -1, -1);
    const std::vector<bool> bars = MeterBars(inner.height(), level_);
    for (std::size_t i = 0; i < bars.size(); ++i) {
        // MeterBars() counts upwards from 0 while y grows downwards, so bar i ends i * 5 pixels
        // above the lowest row. bottom itself is part of the bar, hence bottom - 3 for 4 pixels.
        const int bottom = inner.bottom() - static_cast<int>(i) * 5;
        p.fillRect(QRect(QPoint(inner.left(), bottom - 3), QPoint(inner.right(), bottom)),
                   bars[i] ? kBright : kDark);
    }
    // The time line: the text, and the part of it over the elapsed share's bar in black.
    if (length_ != 0) {
        const QRect line = TimeLineRect();
        const QString text = TimeText(elapsed_, length_);
        const int bar = BarWidth(elapsed_, length_, line.width());
        p.setFont(timeFont_);
        p.setPen(kText);
        p.drawText(line, Qt::AlignCenter, text);
        if (bar > 0) {
            const QRect barRect(line.topLeft(), QSize(bar, line.height()));
            p.fillRect(barRect, kBright);
            p.save();
            // The same text is drawn a second time at the same place, clipped to the bar, so that
            // a character at the bar's edge changes colour part way through. restore() then lifts
            // the clip.
            p.setClipRect(barRect);
            p.setPen(Qt::black);
            p.drawText(line, Qt::AlignCenter, text);
            p.restore();
        }
    }
}

void CDubPanelDlg::closeEvent(QCloseEvent* event) {
    // The panel ends by its buttons only.
    event->ignore();
}

// QDialog calls this for the Escape key. Going through OnCommand() makes sure that a running
// narration is stopped first.
void CDubPanelDlg::reject() {
    OnCommand(kCancel);
}

QString CDubPanelDlg::tip(int command) const {
    switch (command) {
    case kRecord:
        return qt::text(modules_, kTipRecord);
    case kPause:
        return qt::text(modules_, paused_ ? kTipResume : kTipPause);
    case kStop:
        return qt::text(modules_, kTipStop);
    default:
        return {};
    }
}

void CDubPanelDlg::message(std::uint32_t textId, std::uint32_t captionId) {
    const QString text = qt::text(modules_, textId);
    if (messages_) {
        messages_(textId, captionId, text);
        return;
    }
    QMessageBox box(QMessageBox::Information, qt::text(modules_, captionId), text, QMessageBox::Ok);
    box.exec();
}

// The one entry for both toolbars and for reject(); ids it does not know are ignored.
void CDubPanelDlg::OnCommand(int id) {
    switch (id) {
    case kRecord:
        record();
        break;
    case kPause:
        togglePause();
        break;
    case kStop:
        stopNarration();
        break;
    case kMeterSwitch:
        meterSwitch_ = meterSwitch_ == 1 ? 2 : 1;
        meterBar_->checkButton(kMeterSwitch, meterSwitch_ == 1);
        if (meterSwitch_ == 2) {
            // Without this the meter would keep showing the last level, since data reports do not
            // touch it while the switch is off.
            level_ = 0;
            update(MeterRect());
        }
        break;
    case kCancel:
        // A narration that runs stops here: nothing may keep recording for a panel that is
        // gone, and the recording stays as it was.
        if (started_ && narration_.stop) {
            narration_.stop();
        }
        started_ = false;
        // Called by its qualified name, because the panel's own reject() leads back to this case
        // and would recurse without end.
        QDialog::reject();
        break;
    default:
        break;
    }
}

// Starts the narration once; a further call while started_ is set does nothing.
void CDubPanelDlg::record() {
    if (started_ || !transport_->isButtonEnabled(kRecord)) {
        return;
    }
    // started_ is set before placePanel(), which chooses the corner by it, and together with
    // elapsed_ before the start call, so that reports are counted from zero.
    started_ = true;
    elapsed_ = 0;
    placePanel();
    if (narration_.start) {
        narration_.start(Handle(), start_, end_);
    }
    transport_->enableButton(kRecord, false);
    transport_->enableButton(kPause, true);
    transport_->enableButton(kStop, true);
    update();
}

// Serves both the pause button and the pause report in Message(), so it sets the button's check
// mark itself. Stop is disabled for as long as the pause lasts, and the narration has to be
// resumed before it can be stopped with a result; cancelling works in either state.
void CDubPanelDlg::togglePause() {
    if (!started_) {
        return;
    }
    if (paused_) {
        if (narration_.resume) {
            narration_.resume();
        }
        transport_->checkButton(kPause, false);
        transport_->enableButton(kStop, true);
    } else {
        if (narration_.pause) {
            narration_.pause();
        }
        transport_->checkButton(kPause, true);
        transport_->enableButton(kStop, false);
    }
    paused_ = !paused_;
}

void CDubPanelDlg::stopNarration() {
    // The button's state is the guard here, so a stop command that arrives during a pause is
    // dropped.
    if (!transport_->isButtonEnabled(kStop)) {
        return;
    }
    if (narration_.stop) {
        narration_.stop();
    }
    finished();
}

// The report says that the narration has already ended, so unlike stopNarration() this does not
// call narration_.stop.
void CDubPanelDlg::endOfNarration() {
    finished();
}

void CDubPanelDlg::finished() {
    paused_ = false;
    result_ = true;
    // Kept before accept(), whose signals may run other code. The message follows accept() so that
    // the panel is hidden by the time the box opens; the panel object must therefore outlive that
    // call.
    const bool wasStarted = started_;
    accept();
    if (wasStarted) {
        message(kFinished, kFinishedCaption);
    }
}

// Handles dragging and the end of a move; other scroll codes are ignored. The settings are read
// again first, so a recording device chosen elsewhere in the meantime gets the new level, and the
// mixer is reopened only if the index changed or none is open.
void CDubPanelDlg::onSlider(int code, int position) {
    if (code != TB_THUMBPOSITION && code != TB_THUMBTRACK && code != TB_ENDTRACK) {
        return;
    }
    const int p = std::clamp(position, 0, 100);
    const std::uint32_t before = waveIn_;
    chooseDevices();
    if (waveIn_ != before || !mixer_.IsOpen()) {
        mixer_.Close();
        const std::u16string name = waveIn_ < inputNames_.size() ? inputNames_[waveIn_] : u"";
        mixer_.OpenRecordMixer(MixerDeviceFor(name), Handle());
    }
    mixer_.SetRecordLevel(p);
    os::writeUserText(kDeviceKey, "Record.Volume", QString::number(p).toStdU16String());
}

// Moves the slider when the recording level is changed outside the panel. Reports from a mixer
// other than the open one are dropped. With the slider at 50, a level of 49 is left alone and 47
// moves it.
void CDubPanelDlg::mixerChanged(std::uintptr_t mixer, std::uint32_t control) {
    if (!mixer_.IsOpen() || mixer != mixer_.Handle()) {
        return;
    }
    ++mixerReports_;
    const auto change = mixer_.ReadControlChange(control);
    if (!change) {
        return;
    }
    const auto level = CMixerControl::LevelFromChange(*change, mixer_.IsLinked());
    // The level read back from the two lines is truncated: the echo of the slider's own
    // setting lands a percent below it and must not walk the slider down.
    if (level && std::abs(*level - slider_->GetPos()) > 1) {
        slider_->SetPos(*level, true);
    }
}

// Receives the reports sent to the panel's window handle and returns 0 for every one, known or
// not.
std::intptr_t CDubPanelDlg::Message(std::uint32_t message, std::uintptr_t wParam,
                                    std::intptr_t lParam) {
    switch (message) {
    case kMsgDubData:
        if (meterSwitch_ == 1) {
            // wParam is the time in ms since the previous report, so it is added and not assigned;
            // lParam is the level that MeterBars() scales. Only the two areas that show these
            // values are repainted.
            elapsed_ += static_cast<std::uint32_t>(wParam);
            level_ = static_cast<std::uint32_t>(lParam);
            update(MeterRect());
            update(TimeLineRect());
        }
        break;
    case kMsgDubPause:
        togglePause();
        break;
    case kMsgDubStopped:
        endOfNarration();
        break;
    case os::kMmMixmControlChange:
        mixerChanged(wParam, static_cast<std::uint32_t>(lParam));
        break;
    default:
        break;
    }
    return 0;
}

} // namespace norvi::editor
