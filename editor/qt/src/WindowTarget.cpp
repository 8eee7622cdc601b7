/*
 * Ties a platform window's life to one object, which creates and destroys it.
 */
#include "qtbridge/WindowTarget.h"

namespace norvi::qt {

WindowTarget::WindowTarget(Handler handler) : handle_(os::createWindow(std::move(handler))) {}

WindowTarget::~WindowTarget() {
    if (handle_ != 0) {
        os::destroyWindow(handle_);
    }
}

} // namespace norvi::qt
