#pragma once
// The shared pool for work that needs no ordering (speculative formatting,
// caption translation, shell commands of voice workflows).
#include <functional>

namespace talvex {

// Any thread. Runs f on one of a few shared worker threads.
void globalAsync(std::function<void()> f);

}  // namespace talvex
