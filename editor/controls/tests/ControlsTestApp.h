// The one QApplication of the controls' test program, on the offscreen platform unless the
// environment names another.
#pragma once

#include "testsupport/QtTestApp.h"

namespace norvi::editor {

inline void ensureTestApplication() {
    norvi::test::qtTestApp("editorcontrols_tests");
}

} // namespace norvi::editor
