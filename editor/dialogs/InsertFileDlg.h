// Insert file: asks for the insertion point, then for the recording to insert.
//
//     CInsertFileDlg dialog(modules, mainWindow);
//     dialog.SetPosition(total, insertionPoint); // ms
//     if (dialog.exec() == QDialog::Accepted)
//         use dialog.GetPosition(), dialog.GetPath();
#pragma once

#include "DialogSupport.h"

#include <QDialog>
#include <QPointer>
#include <cstdint>
#include <functional>

namespace norvi::editor {

class CInsertFileDlg : public CTemplateDialog {
    Q_OBJECT
public:
    static constexpr std::uint32_t kTemplate = 207;
    static constexpr int kMaxPathChars = 1024;
    enum Control { kPositionPlaceholder = 1010, kOk = 1, kCancel = 2 };

    // Shows the Open dialog with the filter; the chosen path, or empty when cancelled.
    using FileChooser = std::function<QString(QWidget* parent, const QString& filter)>;

    // An empty chooser means the common Open dialog.
    explicit CInsertFileDlg(const os::ResourceModules& modules, QWidget* parent = nullptr,
                            MessageSink messages = {}, FileChooser chooser = {});

    void SetPosition(std::uint32_t total, std::uint32_t position);
    std::uint32_t GetPosition() const { return position_; }
    QString GetPath() const { return path_; }

    void InitDialog();
    // True when the dialog closed, false when it stays open.
    bool OnOK();

    CEditorTimeCtrl* PositionField() const { return field_; }
    // Text 15073 + " (*.nrf)" and its pattern.
    QString Filter() const;

    static QString openRecordingDialog(QWidget* parent, const QString& filter);

protected:
    void showEvent(QShowEvent* event) override;

private:
    MessageSink messages_;
    FileChooser chooser_;
    QPointer<CEditorTimeCtrl> field_;
    std::uint32_t total_ = 0;
    std::uint32_t position_ = 0;
    QString path_;
    bool initialised_ = false;
};

} // namespace norvi::editor
