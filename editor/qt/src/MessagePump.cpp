// The UI thread's platform queue, pumped from the Qt event loop.
#include "qtbridge/WindowTarget.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QtGlobal>
#include <atomic>
#include <exception>

namespace norvi::qt {
namespace {

// Lives on the UI thread as a child of the application; removing the wakeup in its
// destructor guarantees that no other thread still queues a call on it.
class MessagePump : public QObject {
public:
    explicit MessagePump(QObject* parent) : QObject(parent) {
        os::setQueueWakeup([this] { schedule(); });
        // Something may have been queued before the wakeup existed.
        schedule();
    }
    ~MessagePump() override { os::setQueueWakeup({}); }

private:
    // Any thread. One queued call at a time is enough: it runs everything pending, and
    // the flag is cleared before it starts, so anything queued meanwhile schedules another.
    void schedule() {
        if (!scheduled_.exchange(true)) {
            QMetaObject::invokeMethod(
                this, [this] { pump(); }, Qt::QueuedConnection);
        }
    }
    void pump() {
        scheduled_.store(false);
        // An exception must not unwind through Qt's event loop; what is left runs next time.
        try {
            os::processMessages();
        } catch (const std::exception& e) {
            qWarning("message handler failed: %s", e.what());
            schedule();
        } catch (...) {
            qWarning("message handler failed");
            schedule();
        }
    }

    std::atomic<bool> scheduled_{false};
};

thread_local MessagePump* installedPump = nullptr;

} // namespace

void installMessagePump() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || installedPump != nullptr || QThread::currentThread() != app->thread()) {
        return;
    }
    installedPump = new MessagePump(app);
    QObject::connect(installedPump, &QObject::destroyed, [] { installedPump = nullptr; });
}

} // namespace norvi::qt
