#pragma once
// A counting semaphore with a deadline, for blocking a worker thread until an
// answer arrives or time runs out. A late signal only raises the count.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace talvex {

class Semaphore {
public:
    explicit Semaphore(int initial = 0) : count_(initial) {}

    // Any thread.
    void signal() {
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        cv_.notify_one();
    }

    // Any thread. Blocks until signalled.
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return count_ > 0; });
        --count_;
    }

    // Any thread. Returns false when `seconds` pass without a signal.
    [[nodiscard]] bool waitFor(double seconds) {
        std::unique_lock lock(mutex_);
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
        if (!cv_.wait_until(lock, deadline, [this] { return count_ > 0; })) return false;
        --count_;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_;
};

}  // namespace talvex
