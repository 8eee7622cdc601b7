// Creates, renames, moves or deletes a marker. The dialog fills a segment record that the
// caller hands to the engine.
//
//     CMarkerDlg dialog(modules, mainWindow);
//     dialog.SetMarker(segmentInfo, total, time, &record, existing, number, version);
//     if (dialog.exec() == QDialog::Accepted)
//         dialog.GetDelete() ? remove existing : add or modify with record;
//
// segmentInfo may be null (no engine): OK then closes without checks.
#pragma once

#include "DialogSupport.h"
#include "engine/ISegmentInfo.h"

#include <QDialog>
#include <QPointer>
#include <cstdint>

class QLineEdit;

namespace norvi::editor {

class CMarkerDlg : public CTemplateDialog {
    Q_OBJECT
public:
    static constexpr std::uint32_t kTemplate = 1614;
    enum Control {
        kTimePlaceholder = 2219,
        kNumber = 2223,
        kName = 2224,
        kDelete = 2215,
        kOk = 1,
        kCancel = 2,
    };

    explicit CMarkerDlg(const os::ResourceModules& modules, QWidget* parent = nullptr,
                        MessageSink messages = {});

    // total and time in ms; record is filled on OK; existing is the marker being edited.
    void SetMarker(ISegmentInfo* segments, std::uint32_t total, std::uint32_t time,
                   SegmentRecord* record, SegmentRecord* existing, int number,
                   std::uint32_t version);

    int GetDelete() const { return delete_; }
    std::uint32_t GetTime() const { return time_; }

    void InitDialog();
    // True when the dialog closed, false when a check kept it open.
    bool OnOK();
    void OnDelete();

    CEditorTimeCtrl* TimeField() const { return field_; }
    QLineEdit* NameBox() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Message(std::uint32_t id, const QString& text);

    MessageSink messages_;
    QPointer<CEditorTimeCtrl> field_;
    ISegmentInfo* segments_ = nullptr;
    std::uint32_t total_ = 0;
    std::uint32_t time_ = 0;
    SegmentRecord* record_ = nullptr;
    SegmentRecord* existing_ = nullptr;
    int number_ = 0;
    std::uint32_t version_ = 0;
    int delete_ = 0;
    bool initialised_ = false;
};

} // namespace norvi::editor
