/*
 * Ties the converter to the Qt program that hosts it. QtEventDispatch puts a hook into the
 * converter's busy point that runs the hook found there and then the thread's Qt events; its
 * destructor puts the old hook back, so nested instances must end in reverse order. Without a
 * widget application on this thread, the hook stays as it was and ownerWidget gives null.
 */
#include "QtSupport.h"

#include "export/ExportPlugin.h"

#include <QApplication>
#include <QThread>
#include <QVariant>

namespace norvi::exporter {

bool haveWidgetApplication() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    return app != nullptr && QThread::currentThread() == app->thread();
}

QWidget* ownerWidget(os::WindowHandle window) {
    if (!haveWidgetApplication()) {
        return nullptr;
    }
    if (window != 0) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            const QVariant value = widget->property(kWindowHandleProperty);
            if (value.isValid() && value.toULongLong() == window) {
                return widget;
            }
        }
    }
    return QApplication::activeWindow();
}

QtEventDispatch::QtEventDispatch() : previous_(os::setBusyHook({})) {
    if (!haveWidgetApplication()) {
        os::setBusyHook(previous_);
        return;
    }
    // Captures a copy of the old hook, not this, so the hook does not depend on the object's
    // address.
    os::setBusyHook([previous = previous_] {
        if (previous) {
            previous();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    });
}

QtEventDispatch::~QtEventDispatch() {
    os::setBusyHook(previous_);
}

QString fillNumbers(const QString& format, std::initializer_list<long long> numbers) {
    QString out;
    auto next = numbers.begin();
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c != u'%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        if (format[i + 1] == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        qsizetype length = 0;
        if (format[i + 1] == u'd') {
            length = 1;
        } else if (format[i + 1] == u'l' && i + 2 < format.size() && format[i + 2] == u'd') {
            length = 2;
        }
        // With no number left the "%" is copied and the letters follow as plain text; so "%d of
        // %d" with only 3 gives "3 of %d".
        if (length == 0 || next == numbers.end()) {
            out += c;
            continue;
        }
        out += QString::number(*next++);
        i += length;
    }
    return out;
}

} // namespace norvi::exporter
