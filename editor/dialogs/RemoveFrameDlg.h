// Remove frames: asks for the range to remove and, when only one channel is selected,
// where the gap goes.
//
//     CRemoveFrameDlg dialog(modules, singleChannel, mainWindow);
//     dialog.SetRange(total, selectionStart, selectionEnd); // ms
//     if (dialog.exec() == QDialog::Accepted)
//         use dialog.GetStart(), dialog.GetEnd(), dialog.GetGapAtCut();
#pragma once

#include "DialogSupport.h"
#include "OperateInfo.h"

#include <QDialog>
#include <cstdint>

namespace norvi::editor {

class CRemoveFrameDlg : public CTemplateDialog {
    Q_OBJECT
public:
    static constexpr std::uint32_t kTemplate = 205;
    enum Control {
        kStartLabel = 1005,
        kStartPlaceholder = 1006,
        kEndLabel = 1003,
        kEndPlaceholder = 1004,
        kGapGroup = 1009,
        kGapAtCut = 1007,
        kGapAtEnd = 1008,
        kOk = 1,
        kCancel = 2,
    };

    CRemoveFrameDlg(const os::ResourceModules& modules, bool singleChannel,
                    QWidget* parent = nullptr, MessageSink messages = {});

    // Total, start and end in ms; call before the dialog is shown.
    void SetRange(std::uint32_t total, std::uint32_t start, std::uint32_t end);

    // Results after OK (ms; 1 when the gap stays at the cut).
    std::uint32_t GetStart() const { return start_; }
    std::uint32_t GetEnd() const { return end_; }
    int GetGapAtCut() const { return gapAtCut_; }

    // Lays the dialog out and creates its fields; done once, when first shown.
    void InitDialog();
    // The OK button: true when the dialog closed, false when a check kept it open.
    bool OnOK();

    CEditorTimeCtrl* StartField() const { return info_.StartField(); }
    CEditorTimeCtrl* EndField() const { return info_.EndField(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    MessageSink messages_;
    COperateInfo info_;
    std::uint32_t total_ = 0;
    std::uint32_t start_ = 0;
    std::uint32_t end_ = 0;
    bool singleChannel_ = false;
    int gapAtCut_ = 0;
    bool initialised_ = false;
};

} // namespace norvi::editor
