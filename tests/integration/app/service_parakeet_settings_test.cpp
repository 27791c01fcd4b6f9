// The settings window's "Download Parakeet" button on the headless desktop,
// in process: the sheet with the downloader's progress, a loopback download
// host with a small model archive, the paths applied on success, the alerts,
// and Cancel.
#include "app/VantorService.h"
#include "ui/SettingsWindow.h"

#include "EventLoop.h"
#include "LoopbackHttpServer.h"
#include "ParakeetStandIn.h"
#include "RunProcess.h"
#include "TempDir.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using namespace talvex;
using namespace talvex::testing;
namespace fs = std::filesystem;

namespace {

// Folder name used both inside the served archive and under the models directory; the download
// path below and the install folder the first test expects are both built from it.
const std::string kModel = "sherpa-onnx-nemo-parakeet_tdt_ctc_110m-en-36000-int8";
// Route the downloader is expected to request, appended to the base URL given in
// TALVEX_PARAKEET_DOWNLOAD_BASE_URL; a request for any other path does not match this route.
const std::string kPath = "/k2-fsa/sherpa-onnx/releases/download/asr-models/" + kModel + ".tar.bz2";

// Returns the first visible message box among the top-level widgets, or null; a hidden box is
// skipped, so a box closed earlier is not mistaken for a new alert.
QMessageBox* openAlert() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

// Each test gets its own temporary home and config folders, a loopback host standing in for the
// download server, and a service whose settings window is already open when the test body starts.
class ParakeetSettings : public ::testing::Test {
protected:
    TempDir dir{"talvex-pk-settings"};
    LoopbackHttpServer host;
    std::unique_ptr<EnvScope> env;
    std::shared_ptr<VantorService> service;

    void SetUp() override {
        // The host's root URL loses its trailing slash, so base plus kPath, which starts with "/",
        // has a single slash between them.
        std::string base = host.url("");
        if (base.ends_with("/")) base.pop_back();
        env = std::make_unique<EnvScope>(std::map<std::string, std::string>{
            {"HOME", (dir.path / "home").string()},
            {"XDG_CONFIG_HOME", (dir.path / "xdg").string()},
            {"PYTHONPATH", parakeetStandInDir().string()},
            {"PYTHONDONTWRITEBYTECODE", "1"},
            {"TALVEX_PARAKEET_DOWNLOAD_BASE_URL", base}});
        fs::create_directories(dir.path / "home");
        // The config file sits under dir/talvex, separate from the home folder where the models
        // are installed.
        service = VantorService::create(ConfigStore(dir.path / "talvex/config.json"));
        service->mutableConfig().soundMode = SoundMode::none;
        // Saving at once writes config.json, so stored() has a file to parse even in a test that
        // changes no setting.
        service->persistConfig();
        service->openSettingsFromMenu();
        // An assertion in SetUp ends the test if the window is not shown within 5 s.
        ASSERT_TRUE(processEventsUntil([&] { return window()->isVisible(); }, 5000));
    }
    void TearDown() override {
        // Every top-level widget, including leftover alerts and the sheet, is closed before the
        // service is released.
        for (QWidget* w : QApplication::topLevelWidgets()) w->close();
        service.reset();
    }
    QWidget* window() { return service->settingsWindow()->window(); }
    // The sheet while it is shown (a closed one is deleted later).
    QDialog* sheet() {
        auto* d = window()->findChild<QDialog*>("parakeetDownloadSheet");
        return d && d->isVisible() ? d : nullptr;
    }
    nlohmann::json stored() { return nlohmann::json::parse(std::ifstream(dir.path / "talvex/config.json")); }
    void serveArchive(double delaySeconds = 0) {
        const fs::path work = dir.path / "src";
        StandInModel content{work / kModel};
        const fs::path archive = dir.path / "model.tar.bz2";
        // -C makes kModel itself the archive's top-level entry, so it unpacks into a folder of
        // that name.
        ASSERT_EQ(runProcess("/usr/bin/tar", {"-cjf", archive.string(), "-C", work.string(), kModel}).exitStatus, 0);
        std::ifstream in(archive, std::ios::binary);
        LoopbackHttpServer::Reply reply;
        // The whole archive is read into memory as the reply body.
        reply.body.assign(std::istreambuf_iterator<char>(in), {});
        reply.contentType = "application/octet-stream";
        reply.delaySeconds = delaySeconds;
        host.route("GET", kPath, reply);
    }
    void clickDownload() { window()->findChild<QPushButton*>("parakeetDownloadButton")->click(); }
};

}  // namespace

TEST_F(ParakeetSettings, DownloadShowsProgressThenFillsAndAppliesThePaths) {
    serveArchive();
    clickDownload();
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(sheet()->windowTitle().toStdString(), "Installing Parakeet (sherpa-onnx)");
    // QPointer turns null once the sheet and its bar are deleted, so the polling loop below stops
    // reading the bar instead of touching a deleted widget.
    QPointer<QProgressBar> bar = sheet()->findChild<QProgressBar*>("parakeetDownloadProgress");
    int highest = 0;
    QMessageBox* alert = nullptr;
    // Polls for up to 60 s until an alert appears, recording the highest progress value seen along
    // the way.
    ASSERT_TRUE(processEventsUntil([&] {
        if (bar) highest = std::max(highest, bar->value());
        alert = openAlert();
        return alert != nullptr;
    }, 60000));
    EXPECT_EQ(alert->windowTitle().toStdString(), "Parakeet Ready");
    EXPECT_TRUE(alert->text().startsWith("sherpa-onnx Parakeet installed successfully!")) << alert->text().toStdString();
    EXPECT_EQ(sheet(), nullptr);
    // Only the peak is checked, because polling samples the bar and may miss individual values.
    EXPECT_GE(highest, 85);
    // HOME points to dir/home, so the models end up in dir/home/.talvex/models/<kModel>.
    const fs::path folder = dir.path / "home/.talvex/models" / kModel;
    EXPECT_EQ(window()->findChild<QLineEdit*>("parakeetModelField")->text().toStdString(),
              (folder / "model.int8.onnx").string());
    EXPECT_EQ(stored()["parakeetModelPath"], (folder / "model.int8.onnx").string());
    // The binary path is stored as well, in the same folder as the model.
    EXPECT_EQ(stored()["parakeetBinaryPath"], (folder / "nemo_asr_inference").string());
    EXPECT_EQ(service->config().parakeetModelPath.value_or(""), (folder / "model.int8.onnx").string());
    alert->close();
}

TEST_F(ParakeetSettings, AFailedDownloadSaysWhyAndChangesNothing) {
    // A plain-text 404 reply makes the download fail.
    host.route("GET", kPath, LoopbackHttpServer::Reply::text("not here", 404));
    clickDownload();
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(processEventsUntil([&] { return (alert = openAlert()) != nullptr; }, 30000));
    EXPECT_EQ(alert->windowTitle().toStdString(), "Download Failed");
    // The HTTP status code must reach the alert text.
    EXPECT_TRUE(alert->text().contains("404")) << alert->text().toStdString();
    EXPECT_EQ(sheet(), nullptr);
    // A failed download applies no paths.
    EXPECT_FALSE(stored().contains("parakeetModelPath"));
    alert->close();
}

TEST_F(ParakeetSettings, CancelClosesTheSheetLeavesNoFileAndReportsNothing) {
    // A 5 s delay keeps the download running long enough to press Cancel.
    serveArchive(5.0);
    clickDownload();
    ASSERT_NE(sheet(), nullptr);
    // Waits until the host has received the request, so Cancel hits a download that has really
    // started.
    ASSERT_TRUE(host.waitForRequests(1, 10));
    sheet()->findChild<QPushButton*>("parakeetDownloadCancel")->click();
    EXPECT_TRUE(processEventsUntil([&] { return sheet() == nullptr; }, 2000));
    // Nothing is reported later, and nothing stays on disk.
    processEventsUntil([] { return false; }, 1500);
    EXPECT_EQ(openAlert(), nullptr);
    const fs::path models = dir.path / "home/.talvex/models";
    // The models folder may never have been created; if it exists, it must be empty.
    if (fs::exists(models)) {
        EXPECT_TRUE(fs::is_empty(models));
    }
    EXPECT_FALSE(stored().contains("parakeetModelPath"));
    // A new download can start at once.
    clickDownload();
    // A second sheet opening proves that the cancelled download released its state.
    EXPECT_NE(sheet(), nullptr);
}
