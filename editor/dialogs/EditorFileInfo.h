// File information: the open recording's display name, path, length, file size and
// format version, painted by the dialog itself.
//
//     CEditorFileInfo dialog(modules, mainWindow);
//     dialog.SetLength(total);          // ms
//     dialog.SetVersion(version);       // only with an engine
//     dialog.SetDisplayName(name);      // ignored when empty
//     dialog.SetPath(path);             // also takes the file's size
//     dialog.exec();
#pragma once

#include "DialogSupport.h"
#include "platform/Resources.h"

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QString>
#include <cstdint>
#include <optional>

class QLabel;

namespace norvi::editor {

class CEditorFileInfo : public CTemplateDialog {
    Q_OBJECT
public:
    static constexpr std::uint32_t kTemplate = 1673;
    static constexpr std::uint32_t kIcon = 1753;
    // Longest display name shown.
    static constexpr int kMaxChars = 260;
    enum Control { kDisplayName = 2410, kPath = 2409, kOk = 1 };

    explicit CEditorFileInfo(const os::ResourceModules& modules, QWidget* parent = nullptr);

    void SetLength(std::uint32_t ms) { length_ = ms; }
    void SetVersion(std::uint32_t version);
    void SetDisplayName(const QString& name);
    // Opens the file for reading (sharing read and write) for its size; a file that does
    // not open, or is empty, leaves the size not available.
    void SetPath(const QString& path);

    // The lines' texts.
    QString LengthText() const;
    QString SizeLabel() const;
    QString SizeText() const;
    QString VersionText() const { return versionText_; }
    QString PathLabel() const;
    std::optional<std::uint64_t> FileSize() const { return size_; }
    // Left edge of the value column.
    int ValueColumn() const;

    static QString versionText(std::uint32_t version);
    // "%d.%d " megabytes and the byte count with thousands separators.
    static QString megabytes(std::uint64_t size);
    static QString groupedBytes(std::uint64_t size);

    // Closing the dialog ends it with OK too.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void InitDialog();
    QString Text(std::uint32_t id) const;

    std::uint32_t length_ = 0;
    std::optional<std::uint64_t> size_;
    QString path_;
    QString displayName_;
    QString versionText_ = versionText(0);
    QFont font_;
    QIcon icon_;
    QLabel* iconLabel_ = nullptr;
    bool initialised_ = false;
};

} // namespace norvi::editor
