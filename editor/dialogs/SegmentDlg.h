// Creates, changes or deletes a named segment. The dialog fills a segment record that the
// caller hands to the engine.
//
//     CSegmentDlg dialog(modules, CSegmentDlg::kNew or kEdit, mainWindow);
//     dialog.SetRange(total, start, end);                     // ms
//     dialog.SetSegment(segmentInfo, &record, existing, number, version);
//     if (dialog.exec() == QDialog::Accepted)
//         dialog.GetDelete() ? remove existing : add or modify with record;
//
// segmentInfo may be null (no engine): OK then closes without checks.
#pragma once

#include "DialogSupport.h"
#include "OperateInfo.h"
#include "engine/ISegmentInfo.h"

#include <QDialog>
#include <QPointer>
#include <cstdint>

class QLineEdit;

namespace norvi::editor {

class CSegmentDlg : public CTemplateDialog {
    Q_OBJECT
public:
    static constexpr std::uint32_t kTemplate = 1612;
    enum Mode { kNew = 1, kEdit = 2 };
    enum Control {
        kStartPlaceholder = 2192,
        kEndPlaceholder = 2194,
        kLengthPlaceholder = 2196,
        kName = 2198,
        kNumber = 2200,
        kDelete = 2189,
        kOk = 1,
        kCancel = 2,
    };

    CSegmentDlg(const os::ResourceModules& modules, int mode, QWidget* parent = nullptr,
                MessageSink messages = {});

    void SetRange(std::uint32_t total, std::uint32_t start, std::uint32_t end);
    // record is filled on OK; existing is the segment being edited (or null).
    void SetSegment(ISegmentInfo* segments, SegmentRecord* record, SegmentRecord* existing,
                    int number, std::uint32_t version);

    int GetDelete() const { return delete_; }
    std::uint32_t GetStart() const { return start_; }
    std::uint32_t GetEnd() const { return end_; }

    void InitDialog();
    // True when the dialog closed, false when a check kept it open.
    bool OnOK();
    void OnDelete();

    CEditorTimeCtrl* StartField() const { return info_.StartField(); }
    CEditorTimeCtrl* EndField() const { return info_.EndField(); }
    CEditorTimeCtrl* LengthField() const { return length_; }
    QLineEdit* NameBox() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool Overlaps(std::uint32_t start, std::uint32_t end) const;
    void Message(std::uint32_t id, const QString& text);

    MessageSink messages_;
    int mode_;
    COperateInfo info_;
    QPointer<CEditorTimeCtrl> length_;
    std::uint32_t total_ = 0;
    std::uint32_t start_ = 0;
    std::uint32_t end_ = 0;
    ISegmentInfo* segments_ = nullptr;
    SegmentRecord* record_ = nullptr;
    SegmentRecord* existing_ = nullptr;
    int number_ = 0;
    std::uint32_t version_ = 0;
    int delete_ = 0;
    bool initialised_ = false;
};

} // namespace norvi::editor
