/*
 * Creates whichever of the two time fields does not exist yet, so repeated calls add none.
 */
#include "OperateInfo.h"

namespace norvi::editor {

void COperateInfo::CreateFields(QWidget* dialog) {
    if (startField_ == nullptr) {
        startField_ = new CEditorTimeCtrl(dialog, true);
    }
    if (endField_ == nullptr) {
        endField_ = new CEditorTimeCtrl(dialog, true);
    }
}

} // namespace norvi::editor
