/*
 * Builds and paints a fixed-size about dialog from resources: a Qt form, an icon, texts and three
 * links. The constructor takes over the form's controls, finds those it needs by their number and
 * creates the missing ones, so it ends with an OK control and three labels whether or not the form
 * loaded. Only then can placeControls measure, fix the size and position everything. Title,
 * version and description are not widgets: paintEvent draws them from strings the constructor
 * kept, with the same layout constants.
 */
#include "AboutDlg.h"

#include "ResourceImage.h"
#include "platform/Process.h"

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QUiLoader>

namespace norvi::editor {

namespace {

constexpr std::uint32_t kIcon = 128;
constexpr std::uint32_t kTitleText = 15002;
constexpr std::uint32_t kDescriptionText = 15092;
constexpr std::uint32_t kVersionText = 15095;
// Entry i here, in kLinkTargets and in kLinkIds belongs to the same link, so the three must keep
// one order.
constexpr std::array<std::uint32_t, 3> kLinkLabels{17567, 57699, 57700};
constexpr std::array<std::uint32_t, 3> kLinkTargets{17568, 57701, 57702};

constexpr int kMargin = 14;
constexpr int kIconSize = 32;
// 14 + 32 + 14 = 60: the text column starts one margin right of the icon.
constexpr int kTextLeft = kMargin + kIconSize + kMargin;
constexpr int kTitleTop = 14;
constexpr int kVersionTop = 36;
constexpr int kDescriptionTop = 56;
constexpr int kLinkGap = 16;
constexpr int kMinWidth = 300;
constexpr int kMaxWidth = 600;
constexpr int kHeight = 180;
constexpr int kTallHeight = 192;
constexpr int kOkMargin = 10;

// A control's number from its template property.
int controlId(const QWidget* widget) {
    bool ok = false;
    const int id = widget->property("norviId").toInt(&ok);
    // A property that is absent or not a number gives 0.
    return ok ? id : 0;
}

// The template's controls become the dialog's own; its size and title too.
bool loadTemplate(const os::ResourceModules& modules, QDialog* dialog, QString* error) {
    const os::ResourceData data =
        modules.resourceModule() ? os::findResource(modules.resourceModule(),
                                                    os::ResourceType::Dialog, CAboutDlg::kTemplate)
                                 : os::ResourceData{};
    if (!data) {
        *error = QStringLiteral("dialog template %1 is missing").arg(CAboutDlg::kTemplate);
        return false;
    }
    QByteArray bytes(reinterpret_cast<const char*>(data.data), static_cast<qsizetype>(data.size));
    // The buffer reads from bytes without copying, so bytes must outlive the load.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QUiLoader loader;
    QWidget* form = loader.load(&buffer, nullptr);
    if (!form) {
        *error = QStringLiteral("dialog template %1 does not load: %2")
                     .arg(CAboutDlg::kTemplate)
                     .arg(loader.errorString());
        return false;
    }
    dialog->setWindowTitle(form->windowTitle());
    dialog->resize(form->size());
    for (QWidget* child : form->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // setParent moves a widget to (0, 0), so its place in the form is saved first and restored
        // after.
        const QRect geometry = child->geometry();
        child->setParent(dialog);
        child->setGeometry(geometry);
    }
    // The children belong to the dialog by now; deleting the form earlier would delete them too.
    delete form;
    return true;
}

} // namespace

CAboutDlg::CAboutDlg(const os::ResourceModules& modules, QWidget* parent, UrlOpener opener)
    : QDialog(parent), opener_(std::move(opener)) {
    if (!opener_)
        opener_ = &CAboutDlg::openInBrowser;
    // A failure does not stop construction: the message stays in templateError_ for isComplete,
    // and the code below makes the controls itself.
    loadTemplate(modules, this, &templateError_);

    icon_ = resourceIcon(modules, kIcon);
    setWindowIcon(icon_);
    // Set before placeControls, which measures with this font; paintEvent draws with it as well.
    QFont font = QApplication::font();
    font.setPixelSize(11);
    font.setWeight(QFont::Normal);
    setFont(font);

    // Before version 1 the major version alone reads as "0": the minor one goes with it.
    const QStringList parts = fullVersion().split(QLatin1Char('.'));
    // "2.4.1" shows as "2" and "0.9.3" as "0.9"; a version without a dot has no second part to
    // read and shows the major number.
    const QString shown = majorVersion() > 0 || parts.size() < 2
                              ? QString::number(majorVersion())
                              : parts[0] + QLatin1Char('.') + parts[1];
    title_ = resourceText(modules, kTitleText) + QLatin1Char(' ') + shown;
    // The version line holds one "%s".
    version_ = resourceText(modules, kVersionText);
    // Only the first "%s" is replaced, as plain text; without one the line stays as it is.
    if (const qsizetype at = version_.indexOf(QLatin1String("%s")); at >= 0)
        version_.replace(at, 2, fullVersion());
    description_ = resourceText(modules, kDescriptionText);

    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        const int id = controlId(child);
        if (id == 1)
            ok_ = child;
        for (std::size_t i = 0; i < kLinkIds.size(); ++i) {
            if (id == kLinkIds[i])
                links_[i] = qobject_cast<QLabel*>(child);
        }
    }
    // placeControls uses ok_ without a null check, so one must exist from here on.
    if (!ok_) {
        auto* ok = new QPushButton(tr("OK"), this);
        ok->setDefault(true);
        ok_ = ok;
    }
    if (auto* ok = qobject_cast<QAbstractButton*>(ok_))
        connect(ok, &QAbstractButton::clicked, this, &QDialog::accept);

    for (std::size_t i = 0; i < links_.size(); ++i) {
        // A reference, so that a label made here lands in links_ and is there for placeControls
        // and link().
        QLabel*& link = links_[i];
        if (!link) {
            link = new QLabel(this);
            link->setProperty("norviId", kLinkIds[i]);
        }
        targets_[i] = resourceText(modules, kLinkTargets[i]);
        link->setFont(font);
        link->setAutoFillBackground(false);
        link->setTextFormat(Qt::RichText);
        link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
        // If QLabel opened links itself it would not emit linkActivated, and opener_ would be
        // bypassed.
        link->setOpenExternalLinks(false);
        // The href is just the index; the handler below ignores it and takes the target by its
        // captured i. The label is escaped because the text is read as HTML.
        link->setText(
            QStringLiteral("<a href=\"%1\">%2</a>")
                .arg(QString::number(i), resourceText(modules, kLinkLabels[i]).toHtmlEscaped()));
        connect(link, &QLabel::linkActivated, this, [this, i] {
            const bool started = opener_(targets_[i]);
            // Emitted after a failed start too, with started telling which it was.
            emit linkOpened(targets_[i], started);
        });
    }
    placeControls();
}

bool CAboutDlg::isComplete(QString* error) const {
    // Success clears the caller's string, since templateError_ is then empty.
    if (error)
        *error = templateError_;
    return templateError_.isEmpty();
}

QLabel* CAboutDlg::link(int id) const {
    for (std::size_t i = 0; i < kLinkIds.size(); ++i) {
        if (kLinkIds[i] == id)
            return links_[i];
    }
    return nullptr;
}

QString CAboutDlg::linkTarget(int id) const {
    for (std::size_t i = 0; i < kLinkIds.size(); ++i) {
        if (kLinkIds[i] == id)
            return targets_[i];
    }
    return {};
}

QString CAboutDlg::fullVersion() {
    return QStringLiteral(NORVI_VERSION_TEXT);
}

int CAboutDlg::majorVersion() {
    return NORVI_VERSION_MAJOR;
}

bool CAboutDlg::openInBrowser(const QString& url) {
    // The browser runs on its own; the link reaches it as one argument.
    return static_cast<bool>(os::openUrl(url.toStdString()));
}

void CAboutDlg::placeControls() {
    const QFontMetrics metrics(font());
    int row = 0;
    for (QLabel* link : links_) {
        link->resize(link->sizeHint());
        // The gap goes only between links: widths 80, 90 and 100 give 80 + 16 + 90 + 16 + 100 =
        // 302.
        row += (row ? kLinkGap : 0) + link->width();
    }
    const int textWidth = std::max(metrics.horizontalAdvance(description_), row);
    const int needed = kTextLeft + textWidth + kMargin;
    int width = std::max(kMinWidth, needed);
    int height = kHeight;
    if (needed > kMaxWidth) {
        // The description wraps onto a second line.
        height = kTallHeight;
        // Halfway between the needed width and the maximum: a 626 pixel text needs 700, so the
        // dialog is 650 wide and leaves 576 for text. Two such lines hold 1152, always 526 more
        // than the text.
        width = (needed + kMaxWidth) / 2;
    }
    setFixedSize(width, height);

    // The tall height doubles as the sign that the description takes two lines, so kHeight and
    // kTallHeight must differ.
    const int descriptionLines = height == kTallHeight ? 2 : 1;
    int x = kTextLeft;
    const int y = kDescriptionTop + descriptionLines * metrics.lineSpacing() + kLinkGap;
    for (QLabel* link : links_) {
        link->move(x, y);
        x += link->width() + kLinkGap;
    }
    ok_->move(width - ok_->width() - kOkMargin, height - ok_->height() - kOkMargin);

    if (const QScreen* screen = QApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // Centred on the primary screen, not over the parent.
        move(area.center() - QPoint(width / 2, height / 2));
    }
}

void CAboutDlg::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter painter(this);
    if (!icon_.isNull())
        icon_.paint(&painter, QRect(kMargin, kMargin, kIconSize, kIconSize));
    // The text width is the dialog's width less 74, matching what placeControls added: a 474 wide
    // dialog leaves 400.
    const int right = width() - kMargin;
    QFont bold = font();
    bold.setWeight(QFont::Bold);
    painter.setFont(bold);
    painter.drawText(QRect(kTextLeft, kTitleTop, right - kTextLeft, 20),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, title_);
    painter.setFont(font());
    painter.drawText(QRect(kTextLeft, kVersionTop, right - kTextLeft, 20),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, version_);
    painter.drawText(QRect(kTextLeft, kDescriptionTop, right - kTextLeft, 40),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, description_);
}

} // namespace norvi::editor
