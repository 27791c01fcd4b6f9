#pragma once
// The update checker behind the tray's "Check for Updates…" and "Update
// Available" items. Talvex never installs anything itself (the package
// manager does): the controller reads the release feed and reports whether a
// newer release exists; the menu shows the answer and opens the release page.
//
// Thread-safety: main thread only. The feed is read on a pool thread and the
// answer comes back on the main thread.
#include "updates/ReleaseFeed.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QTimer;

namespace talvex {

class ReleaseFeedController;

class TalvexUpdater {
public:
    struct Settings {
        bool updatesEnabled = true;
        std::string latestReleaseAPIURL;
        std::string releasesPageURL;
        std::string currentVersion;
    };

    // `settings` is read at every check (the configuration can change while
    // Talvex runs). backgroundInterval: the time between background checks.
    explicit TalvexUpdater(std::function<Settings()> settings,
                           std::chrono::milliseconds backgroundInterval = std::chrono::hours(24));
    ~TalvexUpdater();
    TalvexUpdater(const TalvexUpdater&) = delete;
    TalvexUpdater& operator=(const TalvexUpdater&) = delete;

    // Main thread. Called when a check (manual or background) finds a newer release.
    std::function<void(const ReleaseInfo&)> onUpdateAvailable;

    // Main thread. Created on first call; creating it starts the background
    // check (the first one at once, then one every backgroundInterval). Each
    // background check runs only while updatesEnabled; a failure is printed to
    // standard error as "Update check failed: REASON" (the same reason once
    // until a check succeeds), never shown. Later calls return the same one.
    ReleaseFeedController& updaterController();
    [[nodiscard]] bool hasController() const { return controller_ != nullptr; }

    // The newest newer release found so far, if any.
    [[nodiscard]] std::optional<ReleaseInfo> availableUpdate() const { return available_; }

private:
    void runBackgroundCheck();
    void takeResult(const UpdateCheckResult& result);

    std::function<Settings()> settings_;
    std::chrono::milliseconds backgroundInterval_;
    std::optional<ReleaseInfo> available_;
    std::string lastPrintedFailure_;
    std::unique_ptr<ReleaseFeedController> controller_;
    std::unique_ptr<QTimer> timer_;  // after controller_: stops first
};

// The "updater controller": reads the release feed on request.
class ReleaseFeedController {
public:
    using Done = std::function<void(const UpdateCheckResult&)>;

    // settings: read at each check for the feed address and the running
    // version. onResult: main thread, after every finished check, before the
    // `done` callbacks of that check.
    ReleaseFeedController(std::function<TalvexUpdater::Settings()> settings, Done onResult,
                          double timeoutSeconds = kReleaseFeedTimeoutSeconds);
    ~ReleaseFeedController();
    ReleaseFeedController(const ReleaseFeedController&) = delete;
    ReleaseFeedController& operator=(const ReleaseFeedController&) = delete;

    // Main thread. Starts a check on a pool thread; `done` runs on the main
    // thread with the result, unless this controller is gone by then. A
    // request while a check runs joins it: its `done` gets that result.
    void checkForUpdates(Done done);
    // Main thread. True while a check runs.
    [[nodiscard]] bool isChecking() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace talvex
