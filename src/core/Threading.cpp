/*
 * Posts callables to the QCoreApplication's thread through Qt's queued invocation; the delayed
 * variant first hops to that thread and starts a single-shot timer there.
 */
#include "core/Threading.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <cmath>

namespace talvex {

void runOnMain(std::function<void()> f) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !f) return;
    QMetaObject::invokeMethod(app, std::move(f), Qt::QueuedConnection);
}

void runOnMainAfter(double seconds, std::function<void()> f) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !f) return;
    // Delays are rounded to whole milliseconds, so 0.0015 s gives 2 ms because lround rounds
    // halves away from zero; zero or negative seconds give a 0 ms timer.
    const int ms = seconds <= 0 ? 0 : static_cast<int>(std::lround(seconds * 1000.0));
    // The single-shot timer must be created on the main thread to fire there.
    runOnMain([ms, f = std::move(f)]() mutable {
        QTimer::singleShot(ms, QCoreApplication::instance(), std::move(f));
    });
}

bool isMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace talvex
