// The settings window on the headless desktop, in process: opened from the
// tray menu, driven through its real controls (found by object name), every
// change checked in config.json; the API keys in the real keyring; a failed
// save on an immutable folder; the login entry; the new dictation key pressed
// on the X server's keyboard.
#include "app/VantorService.h"
#include "backends/whisper/OnDeviceWhisperClient.h"
#include "config/KeychainStore.h"
#include "core/TalvexLogger.h"
#include "hud/VisualCueHUD.h"
#include "ui/AutostartEntry.h"
#include "ui/MenuBarController.h"
#include "ui/SettingsWindow.h"

#include "EventLoop.h"
#include "FileDialogs.h"
#include "TinyWhisperModel.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QWindow>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>

// Last: Xlib's macros (None, Bool, Status) clash with the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace talvex;
using namespace talvex::testing;
using Json = nlohmann::json;

namespace {

// Reads the whole file as bytes; a missing file gives an empty string, because the failed stream
// yields nothing.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Joins the contents of every regular file under dir, searched recursively, so a secret can be
// looked for anywhere in the folder; an absent folder gives an empty string.
std::string readAll(const std::filesystem::path& dir) {
    std::string all;
    if (!std::filesystem::exists(dir)) return all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) all += readFile(entry.path());
    return all;
}

// Counts the X server's bells (XKB bell notifications), as a user would hear them.
class BellCounter {
public:
    // Opens its own X connection; if there is no display or no XKB extension, ok_ stays false,
    // which the test asserts on. XkbQueryExtension stores the extension's event base in xkbEvent_.
    BellCounter() : display_(XOpenDisplay(nullptr)) {
        int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (!display_ || !XkbQueryExtension(display_, &opcode, &xkbEvent_, &error, &major, &minor)) return;
        // Subscribes to bell notifications on the core keyboard only.
        XkbSelectEvents(display_, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
        // XSync makes the subscription take effect on the server before any bell the test wants
        // counted.
        XSync(display_, False);
        ok_ = true;
    }
    ~BellCounter() {
        if (display_) XCloseDisplay(display_);
    }
    [[nodiscard]] bool ok() const { return ok_; }
    // Drains every pending event and adds up the bells; the count is cumulative, so callers
    // compare it with an earlier reading. XSync first makes sure bells already rung by the app
    // have been delivered.
    int bells() {
        XSync(display_, False);
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            // All XKB events share the extension's event type; xkb_type tells a bell notification
            // apart from the others.
            if (event.type == xkbEvent_ && reinterpret_cast<XkbAnyEvent*>(&event)->xkb_type == XkbBellNotify) ++count_;
        }
        return count_;
    }

private:
    Display* display_;
    int xkbEvent_ = 0;
    bool ok_ = false;
    int count_ = 0;
};

class SettingsWindowTest : public ::testing::Test {
protected:
    // Set once for the suite so the HUD prints trace lines, which tests then look for as "[HUD] …"
    // in captured stdout.
    static void SetUpTestSuite() { ::setenv("TALVEX_TRACE_HUD", "1", 1); }
    void SetUp() override {
        // mkdtemp fills in the XXXXXX and creates the folder, so each test starts from a fresh
        // directory.
        char tmpl[] = "/tmp/talvex-settings.XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        ::unsetenv("GEMINI_API_KEY");
        ::setenv("XDG_CONFIG_HOME", (dir_ / "xdg").c_str(), 1);
        configURL_ = dir_ / "talvex" / "config.json";
        service_ = VantorService::create(ConfigStore(configURL_));
        service_->mutableConfig().soundMode = SoundMode::none;
        // Writes config.json at once, so stored() can parse it before any control is touched.
        service_->persistConfig();
        ::testing::internal::CaptureStdout();
    }
    void TearDown() override {
        // Collects the rest of the captured stdout; it is echoed to stderr only when the test
        // failed.
        printed_ += ::testing::internal::GetCapturedStdout();
        if (HasFailure()) std::cerr << printed_ << std::flush;
        // Clears the immutable attribute, recursively, that the failed-save test sets, so
        // remove_all below can delete the folder; errors are discarded.
        std::system(("chattr -R -i '" + dir_.string() + "' 2>/dev/null").c_str());
        for (QWidget* w : QApplication::topLevelWidgets()) w->close();
        service_.reset();
        // The keyring lives outside the temp folder, so both accounts are removed explicitly to
        // keep tests independent.
        KeychainStore::remove("talvex", "gemini_api_key");
        KeychainStore::remove("talvex", kOpenAIKeychainAccount);
        std::filesystem::remove_all(dir_);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    // GetCapturedStdout ends the capture, so capture restarts at once; printed_ builds up all
    // output so far, which lets callers search from an earlier size as an offset.
    std::string output() {
        printed_ += ::testing::internal::GetCapturedStdout();
        ::testing::internal::CaptureStdout();
        return printed_;
    }

    // Returns the settings window, or null if there is none; it waits up to 5 s for it to show but
    // returns it even if it is still hidden. Opening it again re-reads the service's current
    // configuration.
    QWidget* open() {
        service_->openSettingsFromMenu();
        QWidget* window = service_->settingsWindow() ? service_->settingsWindow()->window() : nullptr;
        if (window) processEventsUntil([&] { return window->isVisible(); }, 5000);
        return window;
    }
    template <typename W>
    W* find(const char* objectName) {
        QWidget* window = service_->settingsWindow()->window();
        return window->findChild<W*>(objectName);
    }
    // setCurrentIndex alone does not emit activated, Qt's user-pick signal; emitting it by hand
    // makes the window's handler store the choice as if a user had picked it.
    void choose(const char* popup, int index) {
        auto* box = find<QComboBox>(popup);
        ASSERT_NE(box, nullptr) << popup;
        box->setCurrentIndex(index);
        Q_EMIT box->activated(index);
    }
    // setText does not emit editingFinished, so it is emitted explicitly to trigger the field's
    // save path.
    void type(const char* fieldName, const QString& text) {
        auto* field = find<QLineEdit>(fieldName);
        ASSERT_NE(field, nullptr) << fieldName;
        field->setText(text);
        Q_EMIT field->editingFinished();
    }
    void click(const char* buttonName) {
        auto* button = find<QAbstractButton>(buttonName);
        ASSERT_NE(button, nullptr) << buttonName;
        button->click();
    }
    // Re-parses the file on every call, so each check sees what was really written to disk.
    Json stored() { return Json::parse(readFile(configURL_)); }

    std::filesystem::path dir_;
    std::filesystem::path configURL_;
    std::shared_ptr<VantorService> service_;
    // All stdout captured so far in the test, in order.
    std::string printed_;
};

TEST_F(SettingsWindowTest, MenuItemOpensTheSevenTabsAndMeasuresTheOpening) {
    // The tray menu has to be built before its actions can be searched.
    service_->setupStatusBarMenu();
    QAction* settings = nullptr;
    // Matches by prefix; if several actions match, the last one wins.
    for (QAction* action : service_->menuBar()->statusBarMenu()->actions())
        if (action->text().startsWith("Settings")) settings = action;
    ASSERT_NE(settings, nullptr);

    using Clock = std::chrono::steady_clock;
    // Times one opening, from the trigger until the window is visible and its native window is
    // exposed, and returns milliseconds; it waits up to 10 s.
    const auto openOnce = [&]() -> double {
        const auto start = Clock::now();
        settings->trigger();
        const bool shown = processEventsUntil(
            [&] {
                QWidget* w = service_->settingsWindow() ? service_->settingsWindow()->window() : nullptr;
                return w && w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed();
            },
            10000);
        EXPECT_TRUE(shown);
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    const double first = openOnce();
    QWidget* window = service_->settingsWindow()->window();
    EXPECT_EQ(window->windowTitle().toStdString(), "Talvex Settings");
    auto* tabs = window->findChild<QTabWidget*>("settingsTabs");
    ASSERT_NE(tabs, nullptr);
    std::vector<std::string> titles;
    for (int i = 0; i < tabs->count(); ++i) titles.push_back(tabs->tabText(i).toStdString());
    // The tab titles are checked in order, not just as a set.
    EXPECT_EQ(titles, (std::vector<std::string>{"Voice", "AI", "Output", "Modes", "Utilities", "Shortcuts", "Automations"}));
    window->close();
    processEventsUntil([&] { return !window->isVisible(); }, 2000);

    // A later opening shows the service's configuration as it is now.
    service_->mutableConfig().maxRecordingSeconds = 42;
    const double later = openOnce();
    // Seeing 42 proves that a later opening re-reads the service's configuration instead of
    // keeping the old values.
    EXPECT_EQ(find<QLineEdit>("maxRecordingField")->text().toStdString(), "42");
    // Both timings are printed to stderr for reference; no limit is asserted on them.
    std::cerr << "[figure] settings window shown: first " << first << " ms, later " << later << " ms" << std::endl;
}

TEST_F(SettingsWindowTest, ManageModesAndManageUtilitiesOpenTheirTabs) {
    service_->setupStatusBarMenu();
    // findChildren searches every descendant action, not only the menu's top-level list, so items
    // inside submenus are found too.
    const auto manage = [&](const QString& title) -> QAction* {
        for (QAction* a : service_->menuBar()->statusBarMenu()->findChildren<QAction*>())
            if (a->text() == title) return a;
        return nullptr;
    };
    // The item titles end with an ellipsis character (U+2026), which must match exactly.
    for (const auto& [item, tab] : {std::pair{"Manage Modes\u2026", "Modes"}, std::pair{"Manage Utilities\u2026", "Utilities"}}) {
        SCOPED_TRACE(item);
        QAction* action = manage(QString::fromUtf8(item));
        ASSERT_NE(action, nullptr);
        action->trigger();
        ASSERT_TRUE(processEventsUntil(
            [&] { return service_->settingsWindow() && service_->settingsWindow()->window()->isVisible(); }, 10000));
        auto* tabs = service_->settingsWindow()->window()->findChild<QTabWidget*>("settingsTabs");
        ASSERT_NE(tabs, nullptr);
        // Polled, because the tab may switch after the window is first shown.
        EXPECT_TRUE(processEventsUntil([&] { return tabs->tabText(tabs->currentIndex()) == tab; }, 3000))
            << tabs->tabText(tabs->currentIndex()).toStdString();
        service_->settingsWindow()->window()->close();
        // Closed before the next iteration, so each menu item has to open the window again.
        processEventsUntil([&] { return !service_->settingsWindow()->window()->isVisible(); }, 2000);
    }
}

TEST_F(SettingsWindowTest, EachControlWritesItsKeyToConfigJson) {
    ASSERT_NE(open(), nullptr);

    // "3" is stored as 5, so the window raises it to a minimum of 5; "-2" below is stored as 0.
    type("maxRecordingField", "3");
    EXPECT_EQ(stored()["maxRecordingSeconds"], 5);
    type("retriesField", "-2");
    EXPECT_EQ(stored()["maxTranscriptionRetries"], 0);
    type("maxRecordingField", "120");
    EXPECT_EQ(stored()["maxRecordingSeconds"], 120);
    // The service's in-memory config follows the file, not just the disk.
    EXPECT_EQ(service_->config().maxRecordingSeconds, 120) << "the service took the change over";

    // Wake word: empty → "record"; blanks trimmed and lower-cased.
    type("wakeWordField", "  Hey Computer \n");
    // Surrounding blanks and the newline are trimmed, and the word is lower-cased.
    EXPECT_EQ(stored()["wakeWord"], "hey computer");
    type("wakeWordField", "   ");
    // A word that is blank after trimming falls back to "record".
    EXPECT_EQ(stored()["wakeWord"], "record");
    find<QCheckBox>("wakeWordCheckbox")->click();
    EXPECT_EQ(stored()["wakeWordEnabled"], true);
    EXPECT_TRUE(find<QLabel>("wakeWordStatus")->text().contains("Listening for")) << find<QLabel>("wakeWordStatus")->text().toStdString();
    // A word the speech model cannot spell is refused, on the status line too.
    type("wakeWordField", "qzxvwyk");
    // The refusal may arrive asynchronously, so the status is polled for up to 20 s.
    EXPECT_TRUE(processEventsUntil([&] { return find<QLabel>("wakeWordStatus")->text().contains("cannot be listened for"); }, 20000))
        << find<QLabel>("wakeWordStatus")->text().toStdString();
    type("wakeWordField", "record");
    EXPECT_TRUE(find<QLabel>("wakeWordStatus")->text().contains("Listening for"));
    find<QCheckBox>("wakeWordCheckbox")->click();
    EXPECT_EQ(stored()["wakeWordEnabled"], false);
    // The status line is hidden while the wake word is off.
    EXPECT_FALSE(find<QLabel>("wakeWordStatus")->isVisible());

    // Listening from key-down: on by default; turned off, the service stops arming at key-down.
    auto* keyDown = find<QCheckBox>("captureFromKeyDownCheckbox");
    EXPECT_TRUE(keyDown->isChecked());
    keyDown->click();
    EXPECT_EQ(stored()["captureFromKeyDown"], false);
    EXPECT_FALSE(service_->config().captureFromKeyDown);

    // Meeting system sound: on by default, stored when turned off, with the echo warning.
    auto* systemSound = find<QCheckBox>("meetingSystemSoundCheckbox");
    EXPECT_TRUE(systemSound->isChecked());
    EXPECT_TRUE(systemSound->toolTip().contains("echo"));
    systemSound->click();
    EXPECT_EQ(stored()["meetingCaptureSystemSound"], false);
    EXPECT_FALSE(service_->config().meetingCaptureSystemSound);
    EXPECT_TRUE(find<QLabel>("meetingSystemSoundStatus")->text().contains("mixed with the microphone"));
    // Only when TALVEX_SCREENSHOT_DIR is set: each enclosing scroll area is scrolled to the
    // checkbox, and the window is grabbed to settings-voice.png.
    if (const char* shots = std::getenv("TALVEX_SCREENSHOT_DIR")) {
        for (QWidget* w = systemSound->parentWidget(); w; w = w->parentWidget())
            if (auto* scroll = qobject_cast<QScrollArea*>(w)) scroll->ensureWidgetVisible(systemSound);
        processEventsFor(100);
        systemSound->window()->grab().save(QString::fromStdString(std::string(shots) + "/settings-voice.png"));
    }

    // Acronyms: split at commas, blanks and empty pieces dropped, letters kept.
    type("acronymsField", "ai, , API ,Gst");
    // "ai, , API ,Gst" splits into "ai", "", "API" and "Gst" after trimming; the empty piece is
    // dropped and letter case is kept.
    EXPECT_EQ(stored()["acronyms"], Json::array({"ai", "API", "Gst"}));

    // Thinking budget: only a positive integer is taken.
    find<QCheckBox>("thinkingCheckbox")->click();
    EXPECT_EQ(stored()["geminiDictationThinkingEnabled"], true);
    // Preset index 2 stores 2048.
    choose("budgetPopup", 2);
    EXPECT_EQ(stored()["geminiDictationThinkingBudget"], 2048);
    // Switching to the AI tab matters: isVisible is false for any widget on a tab that is not
    // current, so the check below tests the field's own state.
    find<QTabWidget>("settingsTabs")->setCurrentIndex(1);  // AI
    EXPECT_FALSE(find<QLineEdit>("budgetField")->isVisible());
    // Index 3 reveals the free-entry field.
    choose("budgetPopup", 3);
    EXPECT_TRUE(find<QLineEdit>("budgetField")->isVisible());
    // Zero, negative and non-numeric input each leave the earlier 2048 in place.
    for (const char* rejected : {"0", "-5", "abc"}) {
        type("budgetField", rejected);
        EXPECT_EQ(stored()["geminiDictationThinkingBudget"], 2048) << rejected;
    }
    type("budgetField", " 1500 ");
    EXPECT_EQ(stored()["geminiDictationThinkingBudget"], 1500);

    // Output checkboxes and captions.
    find<QCheckBox>("stripFillersCheckbox")->click();
    EXPECT_EQ(stored()["stripFillers"], false);
    // Translation stays disabled until captions are turned on.
    EXPECT_FALSE(find<QCheckBox>("translateCaptionsCheckbox")->isEnabled());
    find<QCheckBox>("captionsCheckbox")->click();
    EXPECT_TRUE(find<QCheckBox>("translateCaptionsCheckbox")->isEnabled());
    // A blank language falls back to "en" while captions are stored as on.
    type("captionLanguageField", "   ");
    EXPECT_EQ(stored()["liveCaptionsEnabled"], true);
    EXPECT_EQ(stored()["liveCaptionsTargetLanguage"], "en");

    // Backend, language and script.
    choose("backendPopup", 3);
    EXPECT_EQ(stored()["transcriptionBackend"], "parakeet");
    choose("scriptPopup", 2);
    EXPECT_EQ(stored()["scriptPreference"], "romanized");
    choose("languageModePopup", 1);
    EXPECT_EQ(stored()["languageMode"], "english");

    // Path fields: trimmed; empty removes the key.
    type("whisperModelField", "  /opt/models/ggml-base.bin ");
    EXPECT_EQ(stored()["offlineWhisperModelPath"], "/opt/models/ggml-base.bin");
    // An empty path field removes the key rather than storing "".
    type("whisperModelField", "");
    EXPECT_FALSE(stored().contains("offlineWhisperModelPath"));

    // The configuration folder is shown in the file manager.
    const char* xdgLog = std::getenv("TALVEX_XDG_OPEN_LOG");
    ASSERT_NE(xdgLog, nullptr);
    click("openConfigButton");
    // Polled, because the opener runs as a separate process.
    EXPECT_TRUE(processEventsUntil([&] { return readFile(xdgLog).find(configURL_.parent_path().string()) != std::string::npos; }, 5000))
        << readFile(xdgLog);

    // Controls whose feature is not in this build say so instead of doing nothing.
}

TEST_F(SettingsWindowTest, VoiceTabMicrophonesThemesAndFeatureChips) {
    ASSERT_NE(open(), nullptr);
    // "System Default" first, then the sound server's capture sources.
    auto* mic = find<QComboBox>("microphonePopup");
    // At least the default entry and the desktop's virtual microphone are expected.
    ASSERT_GE(mic->count(), 2) << "the desktop's virtual microphone is listed";
    EXPECT_EQ(mic->itemText(0).toStdString(), "System Default");
    const auto devices = AudioInputDeviceManager::listInputDevices();
    // Exactly one entry per device after the default, in the device list's order, as the loop
    // below checks.
    ASSERT_EQ(mic->count(), static_cast<int>(devices.size()) + 1);
    int vmic = -1;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(mic->itemText(static_cast<int>(i) + 1).toStdString(), devices[i].name);
        // The virtual microphone is found by its uid, "vmic", not by its position.
        if (devices[i].uid == "vmic") vmic = static_cast<int>(i) + 1;
    }
    ASSERT_GT(vmic, 0);
    choose("microphonePopup", vmic);
    EXPECT_EQ(stored()["preferredInputDeviceUID"], "vmic");
    EXPECT_EQ(mic->currentIndex(), vmic);
    choose("microphonePopup", 0);
    // Choosing System Default removes the preference key.
    EXPECT_FALSE(stored().contains("preferredInputDeviceUID"));

    // A theme is stored, applied to the HUD at once and named on it.
    const int last = static_cast<int>(HUDTheme::themes().size()) - 1;
    choose("hudThemePopup", last);
    EXPECT_EQ(stored()["hudThemeIndex"], last);
    EXPECT_EQ(VisualCueHUD::shared().currentTheme().name, HUDTheme::themes().back().name);
    // The HUD trace line is searched in captured stdout and polled, because the HUD may print
    // after the event loop runs.
    EXPECT_TRUE(processEventsUntil([&] { return output().find("[HUD] " + HUDTheme::themes().back().name) != std::string::npos; }, 3000))
        << output();

    choose("soundModePopup", 1);
    // The stored string is the sound mode's raw value, not the popup's label.
    EXPECT_EQ(stored()["soundMode"], std::string(rawValue(allSoundModes()[1])));

    // The chips follow the checkboxes.
    auto chip = [&](const char* title) { return find<QLabel>((std::string("chip:") + title).c_str())->accessibleName().toStdString(); };
    EXPECT_EQ(chip("Auto Punct"), "Auto Punct on");
    find<QCheckBox>("autoPunctuationCheckbox")->click();
    EXPECT_EQ(chip("Auto Punct"), "Auto Punct off");
    find<QCheckBox>("captionsCheckbox")->click();
    EXPECT_EQ(chip("Live Captions"), "Live Captions on");
}

TEST_F(SettingsWindowTest, PathChoosersFillTheirFieldAndStoreThePath) {
    ASSERT_NE(open(), nullptr);
    const auto model = dir_ / "ggml-tiny.bin";
    // A small real file, so a chooser in ExistingFile mode can accept it.
    std::ofstream(model) << "model";
    const struct {
        const char* button;
        const char* title;
        const char* key;
    } choosers[] = {
        {"whisperModelFieldChoose", "Choose Whisper model (.bin)", "offlineWhisperModelPath"},
        {"parakeetBinaryFieldChoose", "Choose Parakeet inference binary", "parakeetBinaryPath"},
        {"parakeetModelFieldChoose", "Choose Parakeet model (.nemo)", "parakeetModelPath"},
    };
    for (const auto& chooser : choosers) {
        SCOPED_TRACE(chooser.key);
        std::string title;
        // whenModal arms a handler for the next modal dialog; it runs while click() below is
        // blocked in the dialog's event loop, and it records the title and picks the file.
        whenModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            title = dialog->windowTitle().toStdString();
            EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
            chooseFile(dialog, model);
        });
        click(chooser.button);
        EXPECT_EQ(title, chooser.title);
        EXPECT_EQ(stored()[chooser.key], model.string());
    }
    // A dismissed chooser changes nothing.
    whenModal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    click("parakeetModelFieldChoose");
    EXPECT_EQ(stored()["parakeetModelPath"], model.string());
}

TEST_F(SettingsWindowTest, WhisperCppModelSheetReportsAFailureThenLoadsAChosenModel) {
    ASSERT_NE(open(), nullptr);
    auto* button = find<QPushButton>("onDeviceWhisperDownloadButton");
    auto* status = find<QLabel>("onDeviceWhisperStatus");
    // Looks up only visible boxes with that object name among the window's children, so an alert
    // dismissed earlier is ignored.
    const auto alert = [&]() -> QMessageBox* {
        for (auto* box : service_->settingsWindow()->window()->findChildren<QMessageBox*>("onDeviceWhisperAlert"))
            if (box->isVisible()) return box;
        return nullptr;
    };

    // No model on disk and the download host unreachable (the test desktop's closed port).
    click("onDeviceWhisperDownloadButton");
    // During the attempt the button is disabled and its text shows progress.
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->text(), "Downloading\u2026");
    ASSERT_TRUE(processEventsUntil([&] { return alert() != nullptr; }, 20000)) << status->text().toStdString();
    EXPECT_EQ(alert()->windowTitle(), "Download Failed");
    EXPECT_TRUE(alert()->text().contains("failed")) << alert()->text().toStdString();
    EXPECT_EQ(status->text(), "Download failed \u2014 tap to retry");
    // Once the failure is reported, the button is enabled again for a retry.
    EXPECT_TRUE(button->isEnabled());
    auto* sheet = service_->settingsWindow()->window()->findChild<QDialog*>("onDeviceWhisperSheet");
    // The sheet is either never created or already hidden.
    EXPECT_TRUE(sheet == nullptr || !sheet->isVisible());
    alert()->accept();
    // Waits for the alert to go away, so the next alert() check does not find this one.
    processEventsUntil([&] { return alert() == nullptr; }, 3000);

    // A chosen model file is loaded instead of the download.
    type("whisperModelField", QString::fromStdString(talvex::testing::tinyWhisperModel().string()));
    click("onDeviceWhisperDownloadButton");
    // Loading the chosen model may take a while, so this waits up to 60 s.
    ASSERT_TRUE(processEventsUntil([&] { return alert() != nullptr; }, 60000)) << status->text().toStdString();
    EXPECT_EQ(alert()->windowTitle(), "Model Ready");
    EXPECT_EQ(status->text(), "\u2713 Model ready \u2014 on-device, private");
    EXPECT_EQ(button->text(), "\u2713 Model Ready");
    // Once the model is ready the button stays disabled.
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(OnDeviceWhisperClient::shared().isLoaded());
    alert()->accept();
}

TEST_F(SettingsWindowTest, PreviewModelIsStoredThenMigratedOnTheNextLoad) {
    ASSERT_NE(open(), nullptr);
    // Index 0 is the preview model, which is stored as chosen.
    choose("geminiModelPopup", 0);
    EXPECT_EQ(stored()["geminiModel"], "gemini-3-flash-preview");
    // The next load turns it into the stable model; the popup then shows it.
    service_->mutableConfig() = ConfigStore(configURL_).loadOrCreate();
    EXPECT_EQ(service_->config().geminiModel, "gemini-2.5-flash");
    // Reopening refreshes the popup from the migrated config.
    open();
    EXPECT_EQ(find<QComboBox>("geminiModelPopup")->currentText().toStdString(), "Gemini 2.5 Flash \u2014 Smart");
}

TEST_F(SettingsWindowTest, KeyPopupsShowTheStoredKeysWithLinuxNames) {
    // A function rather than a table of cases (a table of vectors trips a
    // false GCC 12 warning in optimised builds).
    const auto shows = [&](std::int64_t keyCode, std::vector<HotkeyModifier> modifiers, const std::string& shown) {
        service_->mutableConfig().hotkey = HotkeyConfig{keyCode, std::move(modifiers)};
        ASSERT_NE(open(), nullptr);
        EXPECT_EQ(find<QComboBox>("dictationKeyPopup")->currentText().toStdString(), shown) << keyCode;
    };
    shows(49, {HotkeyModifier::option, HotkeyModifier::control}, "Ctrl + Alt + Space (hold)");
    // Different modifier sets on the same key code can show the same entry, as the shift and
    // option cases here do.
    shows(49, {HotkeyModifier::shift}, "Alt + Space (hold)");
    shows(49, {HotkeyModifier::option}, "Alt + Space (hold)");
    shows(61, {}, "Right Alt (hold / double-press)");
    shows(61, {HotkeyModifier::shift}, "Alt + Space (hold)");
    shows(59, {}, "Left Control (hold / double-press)");
    shows(63, {}, "Fn key (hold) (not available on Linux)");
    // Pairs of command-mode key code and the popup text expected for it; two different codes show
    // the same Fn entry.
    const std::pair<std::int64_t, std::string> commandKeys[] = {
        {58, "Left Alt (hold)"}, {61, "Right Alt (hold)"}, {62, "Right Control (hold)"}, {63, "Fn key (hold) (not available on Linux)"}, {36, "Fn key (hold) (not available on Linux)"}};
    for (const auto& [code, shown] : commandKeys) {
        service_->mutableConfig().commandModeKeyCode = code;
        open();
        EXPECT_EQ(find<QComboBox>("commandModeKeyPopup")->currentText().toStdString(), shown) << code;
    }
    // Popup index 3 stores code 58.
    choose("commandModeKeyPopup", 3);
    EXPECT_EQ(stored()["commandModeKeyCode"], 58);
    // An empty status line means command mode took the new key without any notice.
    EXPECT_TRUE(find<QLabel>("keysStatus")->text().isEmpty()) << "command mode takes the new key at once";
    choose("dictationKeyPopup", 1);
    EXPECT_EQ(stored()["hotkey"]["keyCode"], 49);
    // Modifiers are stored as a name array, here ["control", "option"].
    EXPECT_EQ(stored()["hotkey"]["modifiers"], Json::array({"control", "option"}));
}

TEST_F(SettingsWindowTest, ModesUtilitiesShortcutsAndWorkflowsAreEditedInPlace) {
    ASSERT_NE(open(), nullptr);
    // A custom mode, made active, then removed: the standard mode is active again.
    type("modeNameField", "  Haiku ");
    find<QLineEdit>("modePromptField")->setText("Answer as a haiku");
    click("addModeButton");
    Json modes = stored()["dictationModes"];
    ASSERT_EQ(modes.back()["name"], "Haiku");
    EXPECT_EQ(modes.back()["emoji"], "\u270F\uFE0F");
    EXPECT_EQ(modes.back()["isBuiltIn"], false);
    const std::string haikuID = modes.back()["id"];
    // The name field is cleared after the add, so the next click adds with an empty name.
    EXPECT_TRUE(find<QLineEdit>("modeNameField")->text().isEmpty());
    click("addModeButton");  // empty name: nothing happens
    EXPECT_EQ(stored()["dictationModes"].size(), modes.size());

    // Making the mode active through the service, then reopening, lets the window show the new
    // state and its remove buttons.
    service_->setActiveModeFromMenu(haikuID);
    open();
    QPushButton* remove = nullptr;
    // Remove buttons share one object name; the right one is picked by the accessible name, which
    // includes the mode's emoji.
    for (auto* b : service_->settingsWindow()->window()->findChildren<QPushButton*>("removeButton"))
        if (b->accessibleName() == "Remove \u270F\uFE0F") remove = b;
    ASSERT_NE(remove, nullptr);
    remove->click();
    // Removing the active mode makes the standard mode active again, both on disk and in the
    // service.
    EXPECT_EQ(stored()["activeModeID"], DictationMode::standardID);
    EXPECT_EQ(stored()["dictationModes"].size(), modes.size() - 1);
    EXPECT_EQ(service_->config().activeModeID, DictationMode::standardID);

    // A utility reaches the service's menu.
    find<QLineEdit>("utilityNameField")->setText("Shout");
    click("addUtilityButton");
    // A utility added without an emoji gets a default one, and it reaches the service's config.
    EXPECT_EQ(stored()["customUtilities"].back()["emoji"], "\u2728");
    EXPECT_EQ(service_->config().customUtilities.back().name, "Shout");

    // Snippets overwrite by trigger; corrections; app styles with a Linux preset.
    find<QLineEdit>("snippetTriggerField")->setText(" /sig ");
    find<QLineEdit>("snippetExpansionField")->setText("Best, Ana");
    click("addSnippetButton");
    find<QLineEdit>("snippetTriggerField")->setText("/sig");
    find<QLineEdit>("snippetExpansionField")->setText("Cheers, Ana");
    click("addSnippetButton");
    EXPECT_EQ(stored()["snippets"], Json({{"/sig", "Cheers, Ana"}}));
    find<QLineEdit>("replacementFromField")->setText("teh");
    find<QLineEdit>("replacementToField")->setText("the");
    // Baseline count, because the replacements map may already hold entries.
    const std::size_t corrections = stored()["replacements"].size();
    click("addReplacementButton");
    EXPECT_EQ(stored()["replacements"]["teh"], "the");
    EXPECT_EQ(stored()["replacements"].size(), corrections + 1);
    const std::size_t styles = stored()["appStyles"].size();
    // The code entry may already exist, so the preset adds either one entry or none.
    const bool hadCode = stored()["appStyles"].contains("code");
    // Preset 5 writes the code style, and the popup goes back to index 0 afterwards.
    choose("appStylePresetPopup", 5);
    EXPECT_EQ(stored()["appStyles"]["code"], "Code comment style: terse, precise, technical.");
    EXPECT_EQ(find<QComboBox>("appStylePresetPopup")->currentIndex(), 0);
    choose("appStylePresetPopup", 0);
    EXPECT_EQ(stored()["appStyles"].size(), styles + (hadCode ? 0 : 1)) << "item 0 adds nothing";

    // Workflows: a new trigger is lower-cased; a duplicate is refused.
    const std::size_t before = stored()["voiceWorkflows"].size();
    find<QLineEdit>("workflowTriggerField")->setText("  Launch My Jukebox ");
    // Type index 2 is stored as openApp and switches the value field's placeholder.
    choose("workflowTypePopup", 2);
    EXPECT_TRUE(find<QLineEdit>("workflowValueField")->placeholderText().contains("desktop-file ID"));
    find<QLineEdit>("workflowValueField")->setText("rhythmbox");
    click("addWorkflowButton");
    Json flows = stored()["voiceWorkflows"];
    ASSERT_EQ(flows.size(), before + 1);
    EXPECT_EQ(flows.back()["triggerPhrase"], "launch my jukebox");
    EXPECT_EQ(flows.back()["actionType"], "openApp");
    EXPECT_EQ(flows.back()["actionDescription"], "rhythmbox");
    // The same phrase in capitals counts as a duplicate, so the check is case-insensitive.
    find<QLineEdit>("workflowTriggerField")->setText("LAUNCH MY JUKEBOX");
    find<QLineEdit>("workflowValueField")->setText("spotify");
    click("addWorkflowButton");
    EXPECT_EQ(find<QLabel>("workflowStatus")->text().toStdString(), "Duplicate trigger");
    EXPECT_EQ(stored()["voiceWorkflows"].size(), before + 1);

    // Only entries that are not built in have a remove button; removing one
    // leaves the table without a stale button.
    auto* table = find<QTableWidget>("workflowTable");
    ASSERT_EQ(table->rowCount(), static_cast<int>(before + 1));
    // Column 3 holds the remove button, which only the new, non-built-in row has; row 0 has none.
    auto* removeFlow = qobject_cast<QPushButton*>(table->cellWidget(static_cast<int>(before), 3));
    ASSERT_NE(removeFlow, nullptr);
    EXPECT_EQ(table->cellWidget(0, 3), nullptr);
    removeFlow->click();
    // Delivers pending deferred deletes, so the deleted button is really gone before findChildren
    // looks for it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(stored()["voiceWorkflows"].size(), before);
    EXPECT_EQ(table->rowCount(), static_cast<int>(before));
    EXPECT_TRUE(service_->settingsWindow()->window()->findChildren<QPushButton*>("removeWorkflowButton").isEmpty());

    // The enable box of the first row switches that workflow.
    const bool wasEnabled = flows[0]["isEnabled"];
    // Changing the check state of row 0's first cell flips the stored isEnabled flag.
    table->item(0, 0)->setCheckState(wasEnabled ? Qt::Unchecked : Qt::Checked);
    EXPECT_EQ(stored()["voiceWorkflows"][0]["isEnabled"], !wasEnabled);
}

TEST_F(SettingsWindowTest, GeminiKeyGoesToTheKeyringOnlyAndClearRemovesIt) {
    // The logger writes into dir_, so the search below covers the log files too.
    TalvexLogger::shared().bootstrap(dir_ / "talvex" / "logs");
    ASSERT_NE(open(), nullptr);
    auto* field = find<QLineEdit>("geminiKeyField");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password) << "a pasted key never shows in clear";
    EXPECT_EQ(find<QLineEdit>("openAIKeyField")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->placeholderText().toStdString(), "Paste your Gemini API key here");
    EXPECT_FALSE(find<QPushButton>("geminiKeyClear")->isEnabled());

    const std::string secret = "AIzaSyTEST-settings-key-0123456789";
    // Surrounding blanks and the newline are trimmed before the key is stored.
    field->setText(QString::fromStdString("  " + secret + "\n"));
    click("geminiKeySave");
    EXPECT_EQ(KeychainStore::read("talvex", "gemini_api_key"), secret);
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(find<QLabel>("geminiKeyStatus")->text().toStdString(), "API key saved \u2713");
    EXPECT_EQ(field->placeholderText().toStdString(), "API key saved \u2014 paste new key to update");
    EXPECT_TRUE(find<QPushButton>("geminiKeyClear")->isEnabled());
    // The status clears itself after 3 s.
    EXPECT_TRUE(processEventsUntil([&] { return find<QLabel>("geminiKeyStatus")->text().isEmpty(); }, 4500));

    // Forces another save of config.json after the key was stored.
    find<QCheckBox>("stripFillersCheckbox")->click();  // a save of the file after the key
    // Logging a line makes sure the log file exists and has been written before it is searched.
    TalvexLogger::shared().log("flush");
    EXPECT_EQ(readFile(configURL_).find(secret), std::string::npos);
    EXPECT_EQ(readAll(dir_).find(secret), std::string::npos) << "not in any file of the folder, logs included";
    // The key must not be printed to stdout either.
    EXPECT_EQ(output().find(secret), std::string::npos);

    click("geminiKeyClear");
    EXPECT_FALSE(KeychainStore::read("talvex", "gemini_api_key").has_value());
    EXPECT_EQ(find<QLabel>("geminiKeyStatus")->text().toStdString(), "API key cleared");
    EXPECT_FALSE(find<QPushButton>("geminiKeyClear")->isEnabled());

    // The OpenAI row uses its own account.
    find<QLineEdit>("openAIKeyField")->setText("sk-test-openai");
    click("openAIKeySave");
    EXPECT_EQ(KeychainStore::read("talvex", kOpenAIKeychainAccount), "sk-test-openai");
    EXPECT_FALSE(KeychainStore::read("talvex", "gemini_api_key").has_value());
    EXPECT_EQ(find<QLabel>("openAIKeyStatus")->text().toStdString(), "OpenAI key saved \u2713");
    // An empty field saves nothing.
    click("openAIKeySave");
    EXPECT_EQ(KeychainStore::read("talvex", kOpenAIKeychainAccount), "sk-test-openai");
}

TEST_F(SettingsWindowTest, AFailedSaveBeepsAndLeavesTheFileIntact) {
    // Created before the save fails, so no bell is missed.
    BellCounter bells;
    ASSERT_TRUE(bells.ok());
    ASSERT_NE(open(), nullptr);
    const std::string before = readFile(configURL_);
    const FlowConfig serviceBefore = service_->config();
    // The immutable attribute on the folder blocks creating or replacing any file in it, so every
    // save fails; chattr needs the right privileges, hence the assertion.
    ASSERT_EQ(std::system(("chattr +i '" + configURL_.parent_path().string() + "'").c_str()), 0);
    // Each later reading is compared with the one before, so one step's beep cannot count for the
    // next.
    const int bellsBefore = bells.bells();

    find<QCheckBox>("autoPunctuationCheckbox")->click();
    EXPECT_TRUE(processEventsUntil([&] { return bells.bells() > bellsBefore; }, 3000)) << "a checkbox beeps";
    const int afterToggle = bells.bells();
    type("maxRecordingField", "33");
    EXPECT_TRUE(processEventsUntil([&] { return bells.bells() > afterToggle; }, 3000)) << "a number field beeps";
    const int afterNumber = bells.bells();
    choose("geminiModelPopup", 1);
    EXPECT_TRUE(processEventsUntil([&] { return bells.bells() > afterNumber; }, 3000)) << "a popup beeps";

    // The file's bytes are unchanged after three failed saves.
    EXPECT_EQ(readFile(configURL_), before) << "the file is intact";
    EXPECT_TRUE(service_->config() == serviceBefore) << "the service is not told";
    // The window shows the stored values again, not the ones that could not be saved.
    EXPECT_EQ(service_->settingsWindow()->config().maxRecordingSeconds, serviceBefore.maxRecordingSeconds);
    EXPECT_EQ(find<QLineEdit>("maxRecordingField")->text().toStdString(),
              std::to_string(serviceBefore.maxRecordingSeconds));
    EXPECT_EQ(find<QCheckBox>("autoPunctuationCheckbox")->isChecked(), serviceBefore.autoPunctuation);
    ASSERT_EQ(std::system(("chattr -i '" + configURL_.parent_path().string() + "'").c_str()), 0);
    // No leftover file whose name contains ".tmp" may remain in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(configURL_.parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(SettingsWindowTest, ChangesMadeElsewhereWhileItIsOpenAreShownAndSurviveItsNextEdit) {
    ASSERT_NE(open(), nullptr);
    auto* backend = find<QComboBox>("backendPopup");
    auto* punctuation = find<QCheckBox>("autoPunctuationCheckbox");
    ASSERT_NE(backend, nullptr);
    ASSERT_NE(punctuation, nullptr);

    // The tray chooses Parakeet: the open window shows it at once, and the
    // window's next edit keeps it.
    service_->switchBackendFromMenu(TranscriptionBackend::parakeet);
    EXPECT_TRUE(backend->currentText().startsWith("Parakeet") && !backend->currentText().contains("Gemini"))
        << backend->currentText().toStdString();
    const bool punctuationBefore = punctuation->isChecked();
    // The window's next save must keep the tray's backend, not write back a stale copy of its own.
    punctuation->click();
    EXPECT_EQ(stored()["autoPunctuation"], !punctuationBefore);
    EXPECT_EQ(stored()["transcriptionBackend"], "parakeet");
    EXPECT_EQ(service_->config().transcriptionBackend, TranscriptionBackend::parakeet);
    EXPECT_TRUE(backend->currentText().startsWith("Parakeet"));

    // A HUD drag, then an edit in the window.
    service_->hudMoved({312, 208});
    punctuation->click();
    EXPECT_EQ(stored()["hudPosition"], Json::array({312.0, 208.0}));
    EXPECT_EQ(service_->config().hudPosition, (std::array<double, 2>{312, 208}));

    // The Parakeet installer stores its paths, then an edit in the window.
    service_->storeParakeetPaths({"/opt/parakeet/bin/python3", "/opt/parakeet/model"});
    type("maxRecordingField", "61");
    EXPECT_EQ(stored()["maxRecordingSeconds"], 61);
    EXPECT_EQ(stored()["parakeetBinaryPath"], "/opt/parakeet/bin/python3");
    EXPECT_EQ(stored()["parakeetModelPath"], "/opt/parakeet/model");
    EXPECT_EQ(stored()["hudPosition"], Json::array({312.0, 208.0}));
    EXPECT_EQ(stored()["transcriptionBackend"], "parakeet");
    // In the end the window's copy and the service's config are equal.
    EXPECT_EQ(service_->settingsWindow()->config(), service_->config());
}

TEST_F(SettingsWindowTest, LoginEntryIsWrittenValidatedAndRemoved) {
    ASSERT_NE(open(), nullptr);
    // The entry lives under XDG_CONFIG_HOME, which SetUp pointed into dir_.
    const std::filesystem::path entry = dir_ / "xdg" / "autostart" / "io.github.talvex.Talvex.desktop";
    EXPECT_EQ(autostart::entryPath(), entry);
    auto* box = find<QCheckBox>("autostartCheckbox");
    EXPECT_FALSE(box->isChecked());
    box->click();
    ASSERT_TRUE(std::filesystem::exists(entry));
    EXPECT_TRUE(box->isChecked());
    const std::string text = readFile(entry);
    // The Exec line names the running test binary.
    EXPECT_NE(text.find("Exec=" + QCoreApplication::applicationFilePath().toStdString() + "\n"), std::string::npos) << text;
    QProcess validate;
    validate.start("desktop-file-validate", {QString::fromStdString(entry.string())});
    ASSERT_TRUE(validate.waitForFinished(10000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
    // A clean result means exit code 0 and empty output.
    EXPECT_TRUE(validate.readAllStandardOutput().trimmed().isEmpty()) << "no warnings either";

    box->click();
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(box->isChecked());

    // An entry switched off by the desktop shows unticked.
    for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        autostart::enable("/usr/bin/talvex");
        {
            std::ofstream append(entry, std::ios::app);
            append << off << "\n";
        }
        open();
        EXPECT_FALSE(box->isChecked()) << off;
    }
    // A path with blanks is quoted so that the entry still validates.
    const std::filesystem::path odd = dir_ / "my apps" / "tal$vex";
    autostart::enable(odd);
    QProcess again;
    again.start("desktop-file-validate", {QString::fromStdString(entry.string())});
    ASSERT_TRUE(again.waitForFinished(10000));
    EXPECT_EQ(again.exitCode(), 0) << again.readAllStandardOutput().toStdString() << readFile(entry);
    open();
    EXPECT_TRUE(box->isChecked());
}

TEST_F(SettingsWindowTest, ANewDictationKeyWorksAtOnce) {
    // Its own X connection, used to inject key events through XTest.
    Display* keyboard = XOpenDisplay(nullptr);
    ASSERT_NE(keyboard, nullptr);
    const auto post = [&](KeySym sym, bool down) {
        // XKeysymToKeycode maps the symbol to this server's keycode; XSync sends the event at
        // once.
        XTestFakeKeyEvent(keyboard, XKeysymToKeycode(keyboard, sym), down ? True : False, CurrentTime);
        XSync(keyboard, False);
    };
    service_->mutableConfig().hotkey = HotkeyConfig{59, {}};  // Left Control
    service_->persistConfig();
    service_->setupStatusBarMenu();
    ASSERT_NE(open(), nullptr);
    // Pause and resume: the listener starts as it does at start-up.
    service_->toggleListenerFromMenu();
    service_->toggleListenerFromMenu();
    ASSERT_TRUE(processEventsUntil([&] { return service_->hasHotkeyListener(); }, 5000));
    // A short wait lets the listener settle before keys are injected.
    processEventsFor(300);

    // Right Alt is not the dictation key yet: holding it records nothing.
    post(XK_Alt_R, true);
    processEventsFor(700);
    EXPECT_FALSE(service_->isRecording());
    post(XK_Alt_R, false);
    processEventsFor(300);

    choose("dictationKeyPopup", 2);  // "Right Alt (hold / double-press)"
    EXPECT_EQ(stored()["hotkey"]["keyCode"], 61);
    // Choosing a new key restarts the listener, which is waited for before the key is pressed.
    ASSERT_TRUE(processEventsUntil([&] { return service_->hasHotkeyListener(); }, 5000));
    processEventsFor(300);
    post(XK_Alt_R, true);
    // Holding Right Alt now starts recording, and releasing it stops recording.
    EXPECT_TRUE(processEventsUntil([&] { return service_->isRecording(); }, 3000)) << output();
    post(XK_Alt_R, false);
    EXPECT_TRUE(processEventsUntil([&] { return !service_->isRecording(); }, 3000));
    XCloseDisplay(keyboard);

    // Fn never reaches the desktop: choosing it says so instead of "ready".
    const std::size_t before = output().size();
    choose("dictationKeyPopup", 4);
    EXPECT_EQ(stored()["hotkey"]["keyCode"], 63);
    const std::string told = "Fn cannot be read on Linux \u2014 choose another dictation key in Settings";
    EXPECT_TRUE(processEventsUntil([&] { return output().find("[HUD] " + told, before) != std::string::npos; }, 5000))
        << output().substr(before);
    // The same message is also printed as a plain line ending in a period.
    EXPECT_NE(output().find(told + ".\n", before), std::string::npos);
    // No listener start and no ready message may follow the Fn choice.
    EXPECT_EQ(output().find("Listening for hotkey (", before), std::string::npos);
    EXPECT_EQ(output().find("[HUD] Dictation Ready", before), std::string::npos);
}

// The wheel turned over the page scrolls the page: a combo box under the
// pointer keeps its value until the user gives it the focus.
TEST_F(SettingsWindowTest, TheWheelScrollsThePageInsteadOfChangingASetting) {
    // Chime is stored so the checks below can see that the wheel left the value alone.
    service_->mutableConfig().soundMode = SoundMode::chime;
    service_->persistConfig();
    QWidget* window = open();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 5000));
    auto* sound = find<QComboBox>("soundModePopup");
    ASSERT_NE(sound, nullptr);
    QScrollArea* page = nullptr;
    // Walks up the parents to the nearest scroll area, the page that holds the combo box.
    for (QWidget* w = sound->parentWidget(); w && !page; w = w->parentWidget()) page = qobject_cast<QScrollArea*>(w);
    ASSERT_NE(page, nullptr);
    QScrollBar* bar = page->verticalScrollBar();
    // The page must be able to scroll at all, or the test would prove nothing.
    ASSERT_GT(bar->maximum(), 0) << "the Voice page is taller than the window";
    // Scrolls the combo box into view with zero margins, so the pointer lands on it.
    page->ensureWidgetVisible(sound, 0, 0);
    processEventsFor(200);

    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    // Real wheel clicks from the X server, over the middle of the combo box:
    // button 4 up, 5 down.
    const auto wheel = [&](unsigned button, int clicks) {
        // Recomputed on every call because scrolling moves the combo box; the pointer goes to its
        // center before the clicks.
        const QPoint at = sound->mapToGlobal(sound->rect().center());
        XTestFakeMotionEvent(x, -1, at.x(), at.y(), CurrentTime);
        XSync(x, False);
        processEventsFor(100);
        for (int i = 0; i < clicks; ++i) {
            XTestFakeButtonEvent(x, button, True, CurrentTime);
            XTestFakeButtonEvent(x, button, False, CurrentTime);
            XSync(x, False);
            processEventsFor(40);
        }
        processEventsFor(200);
    };
    const int before = bar->value();
    // Towards the end of the page with room left to scroll, else back up.
    const unsigned button = before < bar->maximum() ? 5 : 4;
    wheel(button, 10);
    EXPECT_NE(bar->value(), before) << "the page scrolled";
    // The value, the file and the service all still show chime.
    EXPECT_EQ(sound->currentIndex(), 0);
    EXPECT_EQ(stored()["soundMode"], "chime");
    EXPECT_EQ(service_->config().soundMode, SoundMode::chime);

    // With the focus the combo box takes the wheel, as a user who picked it expects.
    page->ensureWidgetVisible(sound, 0, 0);
    processEventsFor(200);
    // Activates the window and gives the combo box focus, which the wheel then needs to change its
    // value.
    window->activateWindow();
    sound->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(processEventsUntil([&] { return sound->hasFocus(); }, 3000));
    // One click down moves to the next entry, index 1.
    wheel(5, 1);
    EXPECT_EQ(sound->currentIndex(), 1);
    XCloseDisplay(x);
}

TEST_F(SettingsWindowTest, ResourceModeStopsAndRestartsTheKeepAliveTimer) {
    ASSERT_NE(open(), nullptr);
    // The keep-alive timer follows resource-efficient mode at once.
    find<QCheckBox>("resourceEfficientCheckbox")->click();
    // Turning resource-efficient mode on stops the keep-alive timer at once; turning it off starts
    // it again.
    EXPECT_EQ(stored()["resourceEfficientMode"], true);
    EXPECT_FALSE(service_->hasKeepAliveTimer());
    find<QCheckBox>("resourceEfficientCheckbox")->click();
    EXPECT_EQ(stored()["resourceEfficientMode"], false);
    EXPECT_TRUE(service_->hasKeepAliveTimer());
}

}  // namespace
