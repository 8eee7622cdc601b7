// The library's two exports: the process-wide engine object.
#include "Editor.h"
#include "platform/ExportGuard.h"

#include <new>

namespace {

norvi::CEditor* g_editor = nullptr;

} // namespace

extern "C" {

__attribute__((visibility("default"))) norvi::IEditor* ATNewInstance() {
    // Later calls get the object made by the first. A failed creation leaves the pointer null, so
    // the next call tries again.
    if (g_editor == nullptr) {
        g_editor = norvi::os::exportGuard<norvi::CEditor*>(
            nullptr, [] { return new (std::nothrow) norvi::CEditor(); });
    }
    return g_editor;
}

__attribute__((visibility("default"))) void ATDeleteInstance() {
    norvi::CEditor* editor = g_editor;
    // Cleared before the delete, so a later ATNewInstance builds a new object.
    g_editor = nullptr;
    norvi::os::exportGuard([editor] { delete editor; });
}

} // extern "C"
