// The library's two exports: the process-wide engine object.
#include "Editor.h"

#include <new>

namespace {

norvi::CEditor* g_editor = nullptr;

} // namespace

extern "C" {

__attribute__((visibility("default"))) norvi::IEditor* ATNewInstance() {
    if (g_editor == nullptr) {
        try {
            g_editor = new (std::nothrow) norvi::CEditor();
        } catch (...) {
            g_editor = nullptr;
        }
    }
    return g_editor;
}

__attribute__((visibility("default"))) void ATDeleteInstance() {
    norvi::CEditor* editor = g_editor;
    g_editor = nullptr;
    delete editor;
}

} // extern "C"
