#pragma once
// Main-thread helpers. The Qt event loop runs on the main thread; timers,
// recording control, insertion and every window live there.
#include <functional>

namespace talvex {

// Queues f to run on the main thread's event loop. Callable from any thread.
// Does nothing useful before a QCoreApplication exists (f is dropped).
void runOnMain(std::function<void()> f);

// Runs f on the main thread after `seconds`. Callable from any thread.
void runOnMainAfter(double seconds, std::function<void()> f);

// True on the thread that owns the QCoreApplication.
bool isMainThread();

}  // namespace talvex
