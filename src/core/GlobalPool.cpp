/*
 * Queues each non-empty task on one process-wide QThreadPool, built on the first call and never
 * freed, with at most max(4, idealThreadCount) threads.
 */
#include "core/GlobalPool.h"

#include <QRunnable>
#include <QThreadPool>

namespace talvex {

void globalAsync(std::function<void()> f) {
    if (!f) return;
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();  // lives for the whole process
        p->setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
        return p;
    }();
    pool->start(std::move(f));
}

}  // namespace talvex
