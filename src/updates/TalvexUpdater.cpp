/*
 * Runs release-feed checks on a pool thread and delivers their results on the main thread.
 * ReleaseFeedController keeps everything in a shared State. Each check reads the settings, runs
 * checkLatestRelease through globalAsync, and posts the result back with runOnMain. There, finish
 * hands the result to onResult and then to every request that joined the check. TalvexUpdater
 * creates the controller lazily along with a repeating timer, sends onResult into takeResult to
 * remember a newer release, and prints background failures to standard error without repeating
 * them.
 */
#include "updates/TalvexUpdater.h"

#include "core/GlobalPool.h"
#include "core/Threading.h"

#include <QObject>
#include <QTimer>

#include <cstdio>
#include <vector>

namespace talvex {

// What the pool thread's answer reaches: held weakly there, so an answer
// arriving after the controller is gone finds nothing to call.
struct ReleaseFeedController::State {
    std::function<TalvexUpdater::Settings()> settings;
    Done onResult;
    double timeoutSeconds = kReleaseFeedTimeoutSeconds;
    bool checking = false;
    bool attached = true;  // false once the controller is destroyed
    std::vector<Done> waiting;

    // Main thread; the caller holds a strong reference for the whole call, so
    // a callback that destroys the controller leaves this state valid.
    void finish(const UpdateCheckResult& result) {
        checking = false;
        // The callbacks are taken out and the list is cleared before any callback runs: a
        // moved-from vector need not be empty, and a callback may start a new check that adds to
        // waiting.
        std::vector<Done> callbacks = std::move(waiting);
        waiting.clear();
        if (!attached) return;
        if (onResult) onResult(result);
        for (auto& done : callbacks) {
            // Rechecked between callbacks, because an earlier callback may have destroyed the
            // controller; the remaining callbacks are then dropped.
            if (!attached) return;
            if (done) done(result);
        }
    }
};

ReleaseFeedController::ReleaseFeedController(std::function<TalvexUpdater::Settings()> settings, Done onResult,
                                             double timeoutSeconds)
    : state_(std::make_shared<State>()) {
    state_->settings = std::move(settings);
    state_->onResult = std::move(onResult);
    state_->timeoutSeconds = timeoutSeconds;
}

ReleaseFeedController::~ReleaseFeedController() { state_->attached = false; }

bool ReleaseFeedController::isChecking() const { return state_->checking; }

void ReleaseFeedController::checkForUpdates(Done done) {
    state_->waiting.push_back(std::move(done));
    // A check is already running, so this request only waits for its result; the settings are not
    // read again.
    if (state_->checking) return;
    state_->checking = true;
    const TalvexUpdater::Settings settings = state_->settings ? state_->settings() : TalvexUpdater::Settings{};
    std::weak_ptr<State> weak = state_;
    // The pool thread gets copies of the URL, version and timeout and only a weak reference, so it
    // never touches State. If the controller is gone, lock() fails and the result is dropped.
    globalAsync([weak, url = settings.latestReleaseAPIURL, version = settings.currentVersion,
                 timeout = state_->timeoutSeconds] {
        UpdateCheckResult result = checkLatestRelease(url, version, timeout);
        runOnMain([weak, result = std::move(result)] {
            if (auto state = weak.lock()) state->finish(result);
        });
    });
}

TalvexUpdater::TalvexUpdater(std::function<Settings()> settings, std::chrono::milliseconds backgroundInterval)
    : settings_(std::move(settings)), backgroundInterval_(backgroundInterval) {}

TalvexUpdater::~TalvexUpdater() = default;

ReleaseFeedController& TalvexUpdater::updaterController() {
    if (controller_) return *controller_;
    controller_ = std::make_unique<ReleaseFeedController>(
        [this] { return settings_ ? settings_() : Settings{}; },
        [this](const UpdateCheckResult& result) { takeResult(result); });
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(backgroundInterval_);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { runBackgroundCheck(); });
    timer_->start();
    runBackgroundCheck();
    return *controller_;
}

void TalvexUpdater::runBackgroundCheck() {
    // The settings are read on every tick, so turning updatesEnabled off stops later background
    // checks while the timer keeps running.
    if (!controller_ || !settings_ || !settings_().updatesEnabled) return;
    controller_->checkForUpdates([this](const UpdateCheckResult& result) {
        if (result.kind != UpdateCheckResult::Kind::failed) {
            lastPrintedFailure_.clear();
        } else if (result.reason != lastPrintedFailure_) {
            lastPrintedFailure_ = result.reason;
            std::fprintf(stderr, "Update check failed: %s\n", result.reason.c_str());
        }
    });
}

void TalvexUpdater::takeResult(const UpdateCheckResult& result) {
    // Only a newer release is stored. A failed or up-to-date result leaves any update found
    // earlier in available_.
    if (result.kind != UpdateCheckResult::Kind::updateAvailable) return;
    available_ = result.latest;
    if (auto notify = onUpdateAvailable) notify(result.latest);
}

}  // namespace talvex
