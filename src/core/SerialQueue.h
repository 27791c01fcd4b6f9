#pragma once
// A named serial queue: one thread of its own, jobs run one at a time in FIFO
// order. Used for "talvex.worker" and each store's private queue.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace talvex {

class SerialQueue {
public:
    explicit SerialQueue(std::string name);
    // Drains the jobs already queued, then joins the thread.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Any thread. Queues f and returns at once.
    void async(std::function<void()> f);
    // Any thread except this queue's own. Queues f and waits until it ran.
    // Called from the queue's own thread, f runs inline (no deadlock).
    void sync(const std::function<void()>& f);

    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] bool isCurrent() const;

private:
    void loop();

    std::string name_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace talvex
