/*
 * Converts steady_clock readings to double seconds, either since the clock's epoch or as the time
 * elapsed since a given time point.
 */
#include "core/SteadyClock.h"

namespace talvex {

double steadySeconds() {
    return std::chrono::duration<double>(SteadyClock::now().time_since_epoch()).count();
}

double secondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

}  // namespace talvex
