#pragma once
// One monotonic clock for the whole program: key-event times, listener timers,
// recording durations and deadlines all read it, so their values compare.
#include <chrono>

namespace talvex {

using SteadyClock = std::chrono::steady_clock;

// Seconds on the steady clock since an arbitrary fixed point. Any thread.
double steadySeconds();

// Seconds elapsed since `start` on the steady clock. Any thread.
double secondsSince(SteadyClock::time_point start);

}  // namespace talvex
