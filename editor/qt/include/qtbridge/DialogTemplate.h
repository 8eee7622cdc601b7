// Dialog templates of a resource library (".ui" documents) built into widgets, and their
// controls found by number.
#pragma once

#include "platform/Resources.h"

#include <QString>
#include <QWidget>
#include <memory>

namespace norvi::qt {

// The dynamic property that carries a control's number in a template.
inline constexpr char kControlIdProperty[] = "norviId";

// Builds template id of modules into parent (its layout and children become parent's);
// false when the resource is missing or does not load (*error says why).
bool applyTemplate(const os::ResourceModules& modules, std::uint32_t id, QWidget* parent,
                   QString* error = nullptr);

// The child control with that number, or null.
QWidget* control(const QWidget* dialog, int id);
template <typename T> T* control(const QWidget* dialog, int id) {
    return qobject_cast<T*>(control(dialog, id));
}

// Texts and pictures of the resource modules as Qt values.
QString text(const os::ResourceModules& modules, std::uint32_t id);

} // namespace norvi::qt
