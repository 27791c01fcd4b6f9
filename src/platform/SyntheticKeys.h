#pragma once
// Marks the moments when Talvex itself posts key events (paste, copy, Return),
// so that the key listeners never take them for the user's. Raw key events
// arrive a little after they were posted, hence the grace period.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace talvex::syntheticKeys {

inline std::atomic<int>& postingCount() {
    static std::atomic<int> count{0};
    return count;
}
inline std::atomic<std::int64_t>& lastEndMs() {
    static std::atomic<std::int64_t> ms{0};
    return ms;
}
inline std::int64_t steadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline constexpr std::int64_t kGraceMs = 150;

// Any thread.
inline void beginPosting() { postingCount().fetch_add(1); }
inline void endPosting() {
    lastEndMs().store(steadyNowMs());
    postingCount().fetch_sub(1);
}
// Any thread: true while posting and for kGraceMs after the last post ended.
inline bool isPosting() {
    return postingCount().load() > 0 || steadyNowMs() - lastEndMs().load() < kGraceMs;
}

// RAII form for a block of posted keys.
struct Scope {
    Scope() { beginPosting(); }
    ~Scope() { endPosting(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

}  // namespace talvex::syntheticKeys
