/*
 * Serves the tray's update and diagnostics items. setupUpdater must run first: it builds the
 * updater with a settings callback that reads the configuration each time it is asked. When the
 * updater reports a newer release, it records that release's page so the install item can open it.
 * A manual check answers in a non-modal box. The diagnostics export asks for a destination in a
 * non-modal save dialog and shows the outcome on the main thread. Every callback that reaches the
 * controller holds it weakly.
 */
#include "app/UpdatesController.h"
#include "app/MenuItems.h"
#include "config/TalvexDiagnostics.h"
#include "core/AppVersion.h"
#include "core/TalvexLogger.h"
#include "core/Threading.h"
#include "hud/VisualCueHUD.h"
#include "platform/FileManager.h"
#include "ui/DesktopFolders.h"
#include "ui/MenuBarController.h"
#include "ui/QuietWindows.h"
#include "updates/ReleaseFeed.h"
#include "updates/TalvexUpdater.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <iostream>

namespace talvex {

namespace {

constexpr const char* kUpdateItemTitle = "\u2B06\uFE0F  Update Available \u2014 Open Release Page";

void showHUD(const std::string& message, SystemColor color, std::optional<double> autoHide) {
    VisualCueHUD::shared().show(message, color, autoHide);
}

void fileHUD(std::string message, SystemColor color, std::optional<double> autoHide = std::nullopt) {
    VisualCueHUD::shared().show(std::move(message), color, autoHide);
}

}  // namespace

UpdatesController::UpdatesController(std::shared_ptr<ServiceParts> parts, Links links)
    : parts_(std::move(parts)), config_(parts_->config()), links_(std::move(links)) {}

UpdatesController::~UpdatesController() = default;

void UpdatesController::setupUpdater() {
    std::weak_ptr<UpdatesController> weak = weak_from_this();
    // The settings are built fresh on each request. Once the controller is gone, only the current
    // version is filled in and the rest keep their defaults.
    updater_ = std::make_unique<TalvexUpdater>([weak] {
        TalvexUpdater::Settings settings{};
        if (auto self = weak.lock()) {
            settings.updatesEnabled = self->config_.updatesEnabled;
            settings.latestReleaseAPIURL = self->config_.updatesLatestReleaseAPIURL;
            settings.releasesPageURL = self->config_.updatesReleasesPageURL;
        }
        settings.currentVersion = AppVersion::shortVersion();
        return settings;
    });
    updater_->onUpdateAvailable = [weak](const ReleaseInfo& release) {
        auto self = weak.lock();
        if (!self) return;
        // With this URL remembered, the tray's install item opens the page directly instead of
        // running another check.
        self->availableReleaseURL_ = releasePageToOpen(release, self->config_.updatesReleasesPageURL);
        if (auto* menu = self->links_.menuBar()) menu->showUpdateAvailable(kUpdateItemTitle);
    };
}

// ---- Updates ------------------------------------------------------------------------

void UpdatesController::checkForUpdatesFromMenu() {
    // Disabled updates stop here with a HUD. Without an updater (setupUpdater not yet run), the
    // item silently does nothing.
    if (!config_.updatesEnabled) {
        showHUD("Updates Disabled", SystemColor::grey, 1.0);
        return;
    }
    if (!updater_) return;
    std::weak_ptr<UpdatesController> weak = weak_from_this();
    updater_->updaterController().checkForUpdates([weak](const UpdateCheckResult& result) {
        if (auto self = weak.lock()) self->presentUpdateCheckResult(result);
    });
}

void UpdatesController::presentUpdateCheckResult(const UpdateCheckResult& result) {
    // Not modal: the tray stays usable while the answer is on screen.
    auto* box = new QMessageBox(QMessageBox::Information, "Software Update", QString());
    // The box frees itself when closed, so no pointer to it is kept.
    box->setAttribute(Qt::WA_DeleteOnClose);
    switch (result.kind) {
        case UpdateCheckResult::Kind::updateAvailable: {
            box->setText(QString::fromStdString("Talvex " + result.latest.version + " is available."));
            QPushButton* open = box->addButton("Open Releases Page", QMessageBox::AcceptRole);
            box->addButton("Later", QMessageBox::RejectRole);
            box->setDefaultButton(open);
            // The URL is worked out now, so the click handler needs neither the controller nor the
            // result.
            const std::string url = releasePageToOpen(result.latest, config_.updatesReleasesPageURL);
            QObject::connect(box, &QMessageBox::buttonClicked, box, [open, url](QAbstractButton* clicked) {
                // Only the Open button opens the page; Later and the window's close just dismiss
                // the box.
                if (clicked == open && !platform::openURL(url))
                    VisualCueHUD::shared().show("Could not open the release page", SystemColor::red, 1.5);
            });
            break;
        }
        case UpdateCheckResult::Kind::upToDate:
            box->setText(QString::fromStdString("Talvex is up to date (" + result.currentVersion + ")."));
            box->addButton(QMessageBox::Ok);
            break;
        case UpdateCheckResult::Kind::failed:
            box->setIcon(QMessageBox::Warning);
            box->setText(QString::fromStdString("Could not check for updates: " + result.reason));
            box->addButton(QMessageBox::Ok);
            break;
    }
    // The answer comes when the check is done, maybe while the user types elsewhere.
    showWithoutTakingFocus(box);
}

void UpdatesController::openUpdateFromMenu() {
    // A release already announced by the updater is opened at once; otherwise the item falls back
    // to a manual check.
    if (availableReleaseURL_) {
        if (!platform::openURL(*availableReleaseURL_))
            showHUD("Could not open the release page", SystemColor::red, 1.5);
        return;
    }
    checkForUpdatesFromMenu();
}

// ---- Diagnostics ----------------------------------------------------------------

void UpdatesController::exportDiagnosticsFromMenu() {
    // The paths are taken before the dialog opens and copied into its handler. The history file is
    // taken as history.json beside the config file.
    const std::filesystem::path configURL = parts_->configOwner->store().configURL();
    const std::filesystem::path historyURL = configURL.parent_path() / "history.json";
    const std::optional<std::filesystem::path> logURL = TalvexLogger::shared().logFileURL();
    // Not modal: the menu and the HUD stay live while the dialog is open.
    auto* dialog = new QFileDialog(nullptr, "Export Diagnostics");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter("Zip archives (*.zip)");
    dialog->setDefaultSuffix("zip");
    dialog->setDirectory(documentsFolder());
    dialog->selectFile(TalvexDiagnostics::suggestedFileName);
    std::weak_ptr<UpdatesController> weak = weak_from_this();
    // The same red HUD serves for a dismissed dialog and for a failed export.
    auto failed = [] { fileHUD("Export Failed", SystemColor::red, 1.2); };
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, configURL, historyURL, logURL, weak, failed](int answer) {
        if (answer != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
            failed();  // dismissing the dialog is reported like any failure
            return;
        }
        const std::filesystem::path destination = dialog->selectedFiles().front().toStdString();
        TalvexDiagnostics::exportDiagnostics(
            configURL, historyURL, logURL, destination, [weak, failed](const TalvexDiagnostics::Result& result) {
                // The result holds either the archive path or a DiagnosticsError. Only the error
                // is logged; the outcome is reduced to an optional path before it crosses to the
                // main thread.
                const auto* zip = std::get_if<std::filesystem::path>(&result);
                if (const auto* error = std::get_if<DiagnosticsError>(&result))
                    std::cerr << "Diagnostics export failed: " << error->what() << std::endl;
                const std::optional<std::filesystem::path> written = zip ? std::optional(*zip) : std::nullopt;
                runOnMain([weak, written, failed] {
                    // If the controller is gone by the time this runs, no HUD is shown and nothing
                    // is revealed.
                    if (!weak.lock()) return;
                    if (!written) {
                        failed();
                        return;
                    }
                    fileHUD("Diagnostics Exported", SystemColor::green, 1.0);
                    platform::revealInFileManager(*written);
                });
            });
    });
    // open() returns at once; the answer arrives through finished, after which the dialog deletes
    // itself.
    dialog->open();
}


// Choices are not used here. Each of the three items calls its method only while the controller
// still exists.
void UpdatesController::addMenuItems(MenuBarActionProxy& proxy, MenuBarController::Choices&) {
    std::weak_ptr<UpdatesController> weak = weak_from_this();
    proxy.onCheckForUpdates = menuAction(weak, &UpdatesController::checkForUpdatesFromMenu);
    proxy.onExportDiagnostics = menuAction(weak, &UpdatesController::exportDiagnosticsFromMenu);
    proxy.onInstallUpdate = menuAction(weak, &UpdatesController::openUpdateFromMenu);
}

}  // namespace talvex
