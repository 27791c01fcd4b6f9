/*
 * Runs listener timers on the Qt main thread, with one single-shot QTimer per scheduled task kept
 * in a map under an increasing id. A task runs only while its id is still in the map, and both
 * firing and cancel remove the entry, so a stale or repeated cancel does nothing.
 */
#include "input/ListenerScheduler.h"

#include <QTimer>

#include <chrono>
#include <cmath>
#include <unordered_map>

namespace talvex {

namespace {

class MainThreadScheduler final : public ListenerScheduler {
public:
    ~MainThreadScheduler() override {
        for (auto& [id, timer] : timers_) delete timer;
    }

    double now() const override { return steadySeconds(); }

    TimerId schedule(double delaySeconds, std::function<void()> task) override {
        const TimerId id = ++lastId_;
        auto* timer = new QTimer();  // owned here; the map deletes it
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        // The timer is the connection's context object, so the connection ends when the timer is
        // deleted. The lambda erases its own entry before calling the task, so the task can
        // schedule or cancel other timers freely.
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, task = std::move(task)]() {
            auto it = timers_.find(id);
            if (it == timers_.end()) return;
            it->second->deleteLater();
            timers_.erase(it);
            task();
        });
        timers_.emplace(id, timer);
        // Rounded to whole milliseconds, for example 0.0125 s gives lround(12.5) = 13 ms; zero or
        // negative delays fire on the next event loop pass.
        const double ms = delaySeconds <= 0 ? 0 : std::lround(delaySeconds * 1000.0);
        timer->start(static_cast<int>(ms));
        return id;
    }

    void cancel(TimerId id) override {
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        it->second->stop();
        it->second->deleteLater();
        timers_.erase(it);
    }

private:
    TimerId lastId_ = 0;
    std::unordered_map<TimerId, QTimer*> timers_;
};

}  // namespace

std::shared_ptr<ListenerScheduler> mainThreadScheduler() {
    // Created on the first call; every later caller gets the same instance.
    static std::shared_ptr<ListenerScheduler> shared = std::make_shared<MainThreadScheduler>();
    return shared;
}

}  // namespace talvex
