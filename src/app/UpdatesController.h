#pragma once
// Updates and diagnostics: the release-feed checker, the tray's "Check for
// Updates…", the "Update Available" item it shows when the feed has a newer
// release, and "Export Diagnostics…".
//
// Threads: every public method, and every callback it installs, runs on the
// main thread. Created as a shared_ptr (its callbacks hold it weakly and do
// nothing once it is gone).
#include "app/ServiceParts.h"
#include "ui/MenuBarController.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace talvex {

class TalvexUpdater;
struct UpdateCheckResult;

class UpdatesController : public std::enable_shared_from_this<UpdatesController> {
public:
    struct Links {
        // The tray menu, once it is built (nullptr before).
        std::function<MenuBarController*()> menuBar;
    };

    UpdatesController(std::shared_ptr<ServiceParts> parts, Links links);
    ~UpdatesController();

    // Hands the controller's tray items to the menu being built.
    void addMenuItems(MenuBarActionProxy& proxy, MenuBarController::Choices& choices);
    // Start-up step 4: the release-feed checker (it checks only once asked to).
    void setupUpdater();
    void checkForUpdatesFromMenu();
    // The "Update Available" item: the release page, else a check.
    void openUpdateFromMenu();
    void exportDiagnosticsFromMenu();
    [[nodiscard]] TalvexUpdater* updater() const { return updater_.get(); }

private:
    void presentUpdateCheckResult(const UpdateCheckResult& result);

    std::shared_ptr<ServiceParts> parts_;
    const FlowConfig& config_;  // the owner's current value
    Links links_;
    std::unique_ptr<TalvexUpdater> updater_;
    std::optional<std::string> availableReleaseURL_;
};

}  // namespace talvex
