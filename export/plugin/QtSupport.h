// The plug-in's ties to the Qt program that hosts it.
#pragma once

#include "platform/Window.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <initializer_list>

namespace norvi::exporter {

// True when the program runs a Qt widget application on the calling thread.
bool haveWidgetApplication();

// The top-level widget that carries window in its kWindowHandleProperty, else the active
// window; null without either.
QWidget* ownerWidget(os::WindowHandle window);

// While it lives, the converter's dispatching between steps also processes the calling
// thread's Qt events, so that the progress window repaints and takes its Cancel.
class QtEventDispatch {
public:
    QtEventDispatch();
    ~QtEventDispatch();
    QtEventDispatch(const QtEventDispatch&) = delete;
    QtEventDispatch& operator=(const QtEventDispatch&) = delete;

private:
    std::function<void()> previous_;
};

// printf-style fill of a resource text: each "%d" or "%ld" takes the next number, "%%"
// gives "%"; anything else is copied as it is (a text is never used as a format string).
QString fillNumbers(const QString& format, std::initializer_list<long long> numbers);

} // namespace norvi::exporter
