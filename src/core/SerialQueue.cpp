/*
 * Runs jobs on one private thread in FIFO order. async appends to the deque under the mutex and
 * wakes the thread, and loop takes one job at a time and runs it outside the lock. sync wraps a
 * job with a promise so the caller blocks on its future. Destruction sets stopping_, after which
 * loop keeps running whatever is queued and returns once the deque is empty.
 */
#include "core/SerialQueue.h"

#include <pthread.h>

#include <future>

namespace talvex {

SerialQueue::SerialQueue(std::string name) : name_(std::move(name)) {
    thread_ = std::thread([this] { loop(); });
    // Thread names are limited to 15 bytes; the full name stays in name().
    pthread_setname_np(thread_.native_handle(), name_.substr(0, 15).c_str());
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) {
        // When the queue is destroyed from inside one of its own jobs, join would wait on the
        // calling thread itself, so the thread is detached instead.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void SerialQueue::async(std::function<void()> f) {
    if (!f) return;
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(f));
    }
    cv_.notify_one();
}

void SerialQueue::sync(const std::function<void()>& f) {
    if (!f) return;
    if (isCurrent()) {
        f();
        return;
    }
    std::promise<void> done;
    auto future = done.get_future();
    // Capturing f and done by reference holds because future.get() does not return until the job
    // has run; an exception thrown by f is stored and rethrown in the caller by get().
    async([&] {
        try {
            f();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    future.get();
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

void SerialQueue::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Reached with jobs left only when not stopping, so while stopping the queued jobs
            // still run and the loop ends just once the deque is empty.
            if (jobs_.empty()) return;  // stopping and drained
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

}  // namespace talvex
