// The range handed to an edit dialog: total, start and end in milliseconds, and the
// dialog's start and end fields (time fields with spins, created over its placeholders).
#pragma once

#include "EditorTimeCtrl.h"

#include <QPointer>
#include <cstdint>

namespace norvi::editor {

class COperateInfo {
public:
    COperateInfo() = default;

    void SetTotal(std::uint32_t ms) { total_ = ms; }
    // Capped at the total when the total is known (non-zero).
    void SetStart(std::uint32_t ms) { start_ = Capped(ms); }
    void SetEnd(std::uint32_t ms) { end_ = Capped(ms); }
    std::uint32_t GetTotal() const { return total_; }
    std::uint32_t GetStart() const { return start_; }
    std::uint32_t GetEnd() const { return end_; }

    // Creates both fields with spins as children of dialog (which owns them); once only.
    void CreateFields(QWidget* dialog);
    CEditorTimeCtrl* StartField() const { return startField_; }
    CEditorTimeCtrl* EndField() const { return endField_; }

private:
    std::uint32_t Capped(std::uint32_t ms) const {
        return total_ != 0 && total_ < ms ? total_ : ms;
    }

    std::uint32_t total_ = 0;
    std::uint32_t start_ = 0;
    std::uint32_t end_ = 0;
    QPointer<CEditorTimeCtrl> startField_;
    QPointer<CEditorTimeCtrl> endField_;
};

} // namespace norvi::editor
