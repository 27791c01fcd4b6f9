#pragma once
// For the start-up figure: with TALVEX_MEASURE_STARTUP=1 the program prints
// "event_loop_running" to standard error once the event loop runs its first
// event, then quits. tests/bench/startup_figure.py times it from outside.
namespace talvex::StartupProbe {
// Main thread, just before the event loop starts.
void reportWhenLoopRuns();
}  // namespace talvex::StartupProbe
