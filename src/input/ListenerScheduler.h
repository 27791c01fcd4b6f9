#pragma once
// The clock and one-shot timers the key listeners run on. The program uses the
// main-thread implementation (QTimers); tests drive a manual clock instead.
#include "core/SteadyClock.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace talvex {

class ListenerScheduler {
public:
    using TimerId = std::uint64_t;

    virtual ~ListenerScheduler() = default;
    // Seconds on a monotonic clock. Main thread.
    [[nodiscard]] virtual double now() const = 0;
    // Runs task once after delaySeconds on the main thread; returns a non-zero id. Main thread.
    virtual TimerId schedule(double delaySeconds, std::function<void()> task) = 0;
    // Drops a pending task; an unknown, fired or zero id is ignored. Main thread.
    virtual void cancel(TimerId id) = 0;
};

// The process-wide scheduler backed by QTimers on the main thread. Needs a
// QCoreApplication. Main thread.
std::shared_ptr<ListenerScheduler> mainThreadScheduler();

}  // namespace talvex
