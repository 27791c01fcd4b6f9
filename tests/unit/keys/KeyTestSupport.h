#pragma once
// A manual clock for the listeners' timers and a key source fed by the test.
#include "platform/KeyEvent.h"
#include "input/ListenerScheduler.h"
#include "platform/KeySource.h"

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace talvex::testing {

class ManualScheduler final : public ListenerScheduler {
public:
    double now() const override { return now_; }
    TimerId schedule(double delaySeconds, std::function<void()> task) override {
        const TimerId id = ++lastId_;
        tasks_.emplace(std::make_pair(now_ + std::max(delaySeconds, 0.0), id), std::move(task));
        return id;
    }
    void cancel(TimerId id) override {
        for (auto it = tasks_.begin(); it != tasks_.end(); ++it)
            if (it->first.second == id) {
                tasks_.erase(it);
                return;
            }
    }
    // Moves the clock forward, running every task that falls due, in order.
    void advance(double seconds) {
        const double end = now_ + seconds;
        while (!tasks_.empty() && tasks_.begin()->first.first <= end + 1e-9) {
            auto it = tasks_.begin();
            now_ = std::max(now_, it->first.first);
            auto task = std::move(it->second);
            tasks_.erase(it);
            task();
        }
        now_ = end;
    }
    [[nodiscard]] std::size_t pending() const { return tasks_.size(); }

private:
    double now_ = 1000.0;
    TimerId lastId_ = 0;
    std::map<std::pair<double, TimerId>, std::function<void()>> tasks_;
};

// Shared state of a FakeKeySource, kept by the test after the source is handed over.
struct FakeKeyboard {
    std::vector<std::vector<KeyCombination>> starts;  // swallow list of every successful start
    int stops = 0;
    std::function<void()> failNextStart;  // throws when set; cleared after use
    KeySource::Handler handler;
    bool running = false;

    void send(const KeyEvent& event) {
        if (running && handler) handler(event);
    }
};

class FakeKeySource final : public KeySource {
public:
    explicit FakeKeySource(std::shared_ptr<FakeKeyboard> keyboard) : keyboard_(std::move(keyboard)) {}
    ~FakeKeySource() override { stop(); }
    void start(std::vector<KeyCombination> swallow, Handler handler) override {
        if (keyboard_->failNextStart) {
            auto fail = std::move(keyboard_->failNextStart);
            keyboard_->failNextStart = nullptr;
            fail();
        }
        keyboard_->starts.push_back(std::move(swallow));
        keyboard_->handler = std::move(handler);
        keyboard_->running = true;
        started_ = true;
    }
    void stop() override {
        if (!started_) return;
        started_ = false;
        keyboard_->running = false;
        keyboard_->handler = nullptr;
        ++keyboard_->stops;
    }

private:
    std::shared_ptr<FakeKeyboard> keyboard_;
    bool started_ = false;
};

}  // namespace talvex::testing
