/*
 * Turns a dialog resource into live widgets inside a caller's widget. The form is first loaded as
 * a separate widget; its title, layout, remaining children and size are then handed to the parent,
 * and the emptied form is deleted. All checks come before the first change, so a failed call
 * leaves the parent as it was. Controls are found afterwards by the number stored in a dynamic
 * property.
 */
#include "qtbridge/DialogTemplate.h"

#include <QBuffer>
#include <QLayout>
#include <QUiLoader>
#include <QVariant>
#include <memory>

namespace norvi::qt {
namespace {

void setError(QString* error, const QString& text) {
    if (error != nullptr) {
        *error = text;
    }
}

} // namespace

bool applyTemplate(const os::ResourceModules& modules, std::uint32_t id, QWidget* parent,
                   QString* error) {
    if (parent == nullptr) {
        setError(error, QStringLiteral("no widget to build dialog template %1 into").arg(id));
        return false;
    }
    const os::ResourceData data = modules.find(os::ResourceType::Dialog, id);
    if (!data) {
        setError(error, QStringLiteral("dialog template %1 is missing").arg(id));
        return false;
    }
    QByteArray bytes(reinterpret_cast<const char*>(data.data), static_cast<qsizetype>(data.size));
    // The buffer reads from bytes without owning them, so bytes must outlive the load.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QUiLoader loader;
    std::unique_ptr<QWidget> form(loader.load(&buffer, nullptr));
    if (!form) {
        setError(error, QStringLiteral("dialog template %1 does not load: %2")
                            .arg(id)
                            .arg(loader.errorString()));
        return false;
    }
    // A widget keeps the layout it has, so a second one could not be installed. A form without a
    // layout is still accepted.
    if (form->layout() != nullptr && parent->layout() != nullptr) {
        setError(error,
                 QStringLiteral("dialog template %1: the widget already has a layout").arg(id));
        return false;
    }

    if (!form->windowTitle().isEmpty()) {
        parent->setWindowTitle(form->windowTitle());
    }
    const QSize size = form->size();
    // Moving the layout takes the widgets it manages along.
    if (QLayout* layout = form->layout()) {
        parent->setLayout(layout);
    }
    // Then everything placed by geometry, and the actions and groups of the form.
    const QObjectList children = form->children();
    // Walks a copy of the list, since each setParent() takes a child out of the form.
    for (QObject* child : children) {
        if (auto* widget = qobject_cast<QWidget*>(child)) {
            // setParent() hides a widget and moves it to the origin, so both states are saved
            // first and restored after.
            const bool hidden = widget->isHidden();
            const QRect geometry = widget->geometry();
            widget->setParent(parent);
            widget->setGeometry(geometry);
            widget->setHidden(hidden);
        } else {
            child->setParent(parent);
        }
    }
    parent->resize(size);
    return true;
}

QWidget* control(const QWidget* dialog, int id) {
    if (dialog == nullptr) {
        return nullptr;
    }
    for (QWidget* child : dialog->findChildren<QWidget*>()) {
        bool ok = false;
        const QVariant value = child->property(kControlIdProperty);
        // Text that is no number converts to 0; ok keeps it from matching id 0.
        if (value.isValid() && value.toInt(&ok) == id && ok) {
            return child;
        }
    }
    return nullptr;
}

QString text(const os::ResourceModules& modules, std::uint32_t id) {
    return QString::fromStdU16String(modules.text(id));
}

} // namespace norvi::qt
