// The library's two exports: a media control per caller, freed by the same library.
#include "Converter.h"

#include <new>

extern "C" __attribute__((visibility("default"))) norvi::exporter::IMDControl*
MDNewInstance(void* /*hostWindow*/, const norvi::exporter::MDRect* /*rect*/) {
    return new (std::nothrow) norvi::media::CMDControl();
}

extern "C" __attribute__((visibility("default"))) void
MDDeleteInstance(norvi::exporter::IMDControl* control) {
    // Only controls this library made reach here.
    delete static_cast<norvi::media::CMDControl*>(control);
}
