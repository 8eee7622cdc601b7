/*
 * Gathers a few facts about one recording and lays them out as rows of label and value. The
 * setters store what they are given, and setting the path also opens the file briefly to learn its
 * size. Layout runs once, at the first show or paint, and copies the display name and path into
 * their labels then, so both must be set before the dialog appears. Length, size and version are
 * turned into text again at each paint. One function computes the value column for the path label
 * and the painted rows alike, which keeps them aligned.
 */
#include "EditorFileInfo.h"

#include "DialogSupport.h"
#include "ResourceImage.h"
#include "platform/File.h"
#include "qtbridge/DialogTemplate.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <algorithm>

namespace norvi::editor {

namespace {

constexpr std::uint32_t kPathLabel = 17556;
constexpr std::uint32_t kLengthLabel = 17569;
constexpr std::uint32_t kMinutes = 17572;
constexpr std::uint32_t kMinute = 17573;
constexpr std::uint32_t kSeconds = 17574;
// One resource text serves both columns: the part before its first percent sign is the label, the
// rest is the pattern for the value.
constexpr std::uint32_t kSizeLine = 17558;
constexpr std::uint32_t kSizeUnknown = 17560;
constexpr std::uint32_t kVersionLabel = 17559;

constexpr int kFontPixels = 13;
// Between the widest label and the values.
constexpr int kLabelGap = 8;
constexpr int kLabelLeft = 16;
constexpr int kPathTop = 71;
constexpr int kPathBottom = 87;
constexpr int kLineGap = 8;
constexpr int kLineHeight = 22;

} // namespace

CEditorFileInfo::CEditorFileInfo(const os::ResourceModules& modules, QWidget* parent)
    : CTemplateDialog(modules, kTemplate, parent) {
    icon_ = resourceIcon(modules, kIcon);
    connectButtons([this] { accept(); });
}

// Escape and the close button arrive here, so exec() reports Accepted however the dialog ends.
void CEditorFileInfo::reject() {
    accept();
}

QString CEditorFileInfo::Text(std::uint32_t id) const {
    return qt::text(modules_, id);
}

void CEditorFileInfo::SetVersion(std::uint32_t version) {
    versionText_ = versionText(version);
}

// An empty name keeps the one set before; a longer one is cut to its first 260 characters.
void CEditorFileInfo::SetDisplayName(const QString& name) {
    if (!name.isEmpty())
        displayName_ = name.left(kMaxChars);
}

void CEditorFileInfo::SetPath(const QString& path) {
    // Shown and opened in full: a shortened path would name another file.
    path_ = path;
    // Cleared before the open, so a path that cannot be opened does not keep the size of the one
    // set before it.
    size_.reset();
    // Sharing read and write lets the open succeed while another handle is still writing the
    // recording.
    const os::FileHandle file =
        os::openFile(path.toStdU16String(), {os::Access::Read, os::ShareRead | os::ShareWrite});
    if (file == os::kInvalidFile)
        return;
    const std::int64_t size = os::fileSize(file);
    os::closeFile(file);
    // Zero and negative results both leave the size unset, and SizeText then shows the text for an
    // unknown size.
    if (size > 0)
        size_ = static_cast<std::uint64_t>(size);
}

// The second byte picks the release and, for 9 alone, the low four bits refine it: 0x0902 gives
// 2.9, and 0x0905 gives 3.0. A second byte outside 6 to 9 gives 2.1, which is also the text before
// SetVersion is called, as the member starts from version 0.
QString CEditorFileInfo::versionText(std::uint32_t version) {
    switch ((version >> 8) & 0xFF) {
    case 6:
        return QStringLiteral("2.2");
    case 7:
        return QStringLiteral("2.5");
    case 8:
        return QStringLiteral("2.6");
    case 9:
        switch (version & 0xF) {
        case 0:
            return QStringLiteral("2.7");
        case 1:
            return QStringLiteral("2.8");
        case 2:
            return QStringLiteral("2.9");
        default:
            return QStringLiteral("3.0");
        }
    default:
        return QStringLiteral("2.1");
    }
}

QString CEditorFileInfo::megabytes(std::uint64_t size) {
    // 104857 is a tenth of a MiB rounded down. For 1572864 bytes the quotient is 1 and the rest
    // 524288, which gives 5 tenths and the text "1.5 ". A rest of 1048570 or more would give 10
    // tenths without the limit.
    constexpr std::uint64_t kMiB = 1048576;
    // One decimal: at most 9, also for the last few bytes below the next MiB.
    const std::uint64_t tenth = std::min<std::uint64_t>((size % kMiB) / 104857, 9);
    return QStringLiteral("%1.%2 ").arg(size / kMiB).arg(tenth);
}

QString CEditorFileInfo::groupedBytes(std::uint64_t size) {
    QString digits = QString::number(size);
    // Working from the right keeps the positions still to come valid after each insertion: 1234567
    // becomes 1234,567 and then 1,234,567. Stopping at 0 avoids a leading comma on numbers such as
    // 123.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return digits;
}

QString CEditorFileInfo::LengthText() const {
    const std::uint32_t minutes = length_ / 60000;
    // The minutes are filled in before the seconds text is appended, so that the second fillFirst
    // meets the placeholder of the seconds. 125000 ms gives 2 and 5; 0 and 1 minute both take the
    // singular text.
    QString text = fillFirst(Text(minutes > 1 ? kMinutes : kMinute), QString::number(minutes));
    text += Text(kSeconds);
    return fillFirst(text, QString::number((length_ % 60000) / 1000));
}

QString CEditorFileInfo::SizeLabel() const {
    const QString line = Text(kSizeLine);
    const qsizetype at = line.indexOf(QLatin1Char('%'));
    return at < 0 ? line : line.left(at);
}

QString CEditorFileInfo::SizeText() const {
    if (!size_)
        return Text(kSizeUnknown);
    const QString line = Text(kSizeLine);
    const qsizetype at = line.indexOf(QLatin1Char('%'));
    // Without a percent sign SizeLabel returns the whole line, so there is nothing left to show as
    // a value.
    if (at < 0)
        return {};
    // The inner call takes the first placeholder for the megabytes, which leaves the next one for
    // the byte count.
    return fillFirst(fillFirst(line.mid(at), megabytes(*size_)), groupedBytes(*size_));
}

QString CEditorFileInfo::PathLabel() const {
    return Text(kPathLabel);
}

// Can be called before layout has run; it then builds the same 13 pixel font that InitDialog will
// store, so the result does not depend on the order.
int CEditorFileInfo::ValueColumn() const {
    QFont font = font_;
    if (!initialised_) {
        font = this->font();
        font.setPixelSize(kFontPixels);
    }
    // An estimate from the character count, not a measured width. An estimate of 90 puts the
    // column at 106; one of 100 makes 116, which is over 110, so the column jumps to 250.
    const int labelWidth =
        static_cast<int>(PathLabel().size()) * QFontMetrics(font).averageCharWidth();
    int column = std::max(kLabelLeft + labelWidth, 99);
    if (labelWidth + kLabelLeft > 110)
        column = std::max(250, kLabelLeft + labelWidth);
    // The path label alone sets the column, but the other labels are painted left of it
    // too: none may run under its value.
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const QString& label : {PathLabel(), Text(kLengthLabel), SizeLabel(), Text(kVersionLabel)})
        widest = std::max(widest, metrics.horizontalAdvance(label));
    return std::max(column, kLabelLeft + widest + kLabelGap);
}

void CEditorFileInfo::showEvent(QShowEvent* event) {
    InitDialog();
    QDialog::showEvent(event);
}

void CEditorFileInfo::InitDialog() {
    if (initialised_)
        return;
    // Set before the work starts, because ValueColumn below reads it to choose font_, which is
    // assigned next.
    initialised_ = true;
    font_ = font();
    font_.setPixelSize(kFontPixels);
    setWindowIcon(QIcon());

    // A path label of 14 characters or more gets the wider dialog, since a long label also pushes
    // the value column to the right.
    const int width = PathLabel().size() < 14 ? 324 : 484;
    setFixedSize(width, 225);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width / 2, 225 / 2));
    if (QWidget* ok = qt::control(this, kOk)) {
        ok->setGeometry((width - 78) / 2, 186, 78, 22);
        ok->setFont(font_);
    }
    iconLabel_ = new QLabel(this);
    iconLabel_->setGeometry(13, 13, 32, 32);
    iconLabel_->setPixmap(icon_.pixmap(32, 32));
    iconLabel_->show();
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(10, 58, width - 20, 2);
    line->show();

    if (auto* name = qt::control<QLabel>(this, kDisplayName)) {
        name->setGeometry(50, 24, width - 10 - 50, 56 - 24);
        name->setFont(font_);
        name->setText(displayName_);
    }
    if (auto* path = qt::control<QLabel>(this, kPath)) {
        const int column = ValueColumn();
        path->setGeometry(column, kPathTop, width - 12 - column, kPathBottom - kPathTop);
        path->setFont(font_);
        path->setText(path_);
    }
}

void CEditorFileInfo::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    // A paint that comes without a show event still needs font_ and the placed controls; after the
    // first call this returns at once.
    InitDialog();
    QPainter painter(this);
    painter.setFont(font_);
    painter.setPen(palette().color(QPalette::WindowText));
    const int column = ValueColumn();
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    painter.drawText(QRect(kLabelLeft, kPathTop, column - kLabelLeft, kPathBottom - kPathTop),
                     flags, PathLabel());
    const QString lines[][2] = {{Text(kLengthLabel), LengthText()},
                                {SizeLabel(), SizeText()},
                                {Text(kVersionLabel), versionText_}};
    // The three rows start at 95, 125 and 155 and the last ends at 177, above the OK button at
    // 186. Another row would need a taller dialog and a lower button.
    int top = kPathBottom + kLineGap;
    for (const auto& line : lines) {
        painter.drawText(QRect(kLabelLeft, top, column - kLabelLeft, kLineHeight), flags, line[0]);
        painter.drawText(QRect(column, top, width() - 12 - column, kLineHeight), flags, line[1]);
        top += kLineHeight + kLineGap;
    }
}

} // namespace norvi::editor
