// The About dialog: the program's title, version and description beside its icon, and three
// links opened in the user's default browser.
#pragma once

#include "platform/Resources.h"

#include <QDialog>
#include <QIcon>
#include <QString>
#include <array>
#include <functional>

class QLabel;

namespace norvi::editor {

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr std::uint32_t kTemplate = 1621;
    static constexpr std::array<int, 3> kLinkIds{6666, 6667, 6668};

    // Opens a link's target; true when a browser was started.
    using UrlOpener = std::function<bool(const QString& url)>;

    // An empty opener means the desktop's default browser.
    explicit CAboutDlg(const os::ResourceModules& modules, QWidget* parent = nullptr,
                       UrlOpener opener = {});

    // False when the template did not load (*error says why); the dialog then holds only
    // what the code adds.
    bool isComplete(QString* error = nullptr) const;

    // The painted lines: title with the major version, version line, description.
    QString titleLine() const { return title_; }
    QString versionLine() const { return version_; }
    QString descriptionLine() const { return description_; }
    // The link control with that number and its target.
    QLabel* link(int id) const;
    QString linkTarget(int id) const;

    // The program's full and major version numbers.
    static QString fullVersion();
    static int majorVersion();

    // The desktop's default browser; false when none could be started.
    static bool openInBrowser(const QString& url);

signals:
    // A link was clicked: its target and whether a browser started.
    void linkOpened(const QString& url, bool started);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void placeControls();

    UrlOpener opener_;
    QString templateError_;
    QIcon icon_;
    QString title_;
    QString version_;
    QString description_;
    std::array<QLabel*, 3> links_{};
    std::array<QString, 3> targets_;
    QWidget* ok_ = nullptr;
};

} // namespace norvi::editor
