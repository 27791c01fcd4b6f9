// The first-start wizard on the headless desktop, in process with the service:
// when it opens, what finishing it stores, the key step with a key from the
// environment, the key test against a loopback Gemini, and the permission
// cards following the accessibility bus.
//
// TALVEX_SCREENSHOT_DIR=/some/dir saves a picture of every step (by hand).
#include "app/VantorService.h"
#include "config/KeychainStore.h"
#include "core/PlatformText.h"
#include "ui/MenuBarController.h"
#include "ui/OnboardingWindow.h"

#include "EventLoop.h"
#include "LoopbackHttpServer.h"
#include "TinyWhisperModel.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QMouseEvent>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <fstream>
#include <optional>

using namespace talvex;
using namespace talvex::testing;

namespace {

// A left click as the pointer would make it, at `at` inside the widget.
void clickAt(QWidget* w, QPoint at) {
    // Press and release are sent straight to the widget, so its handlers run before sendEvent
    // returns. The press carries LeftButton in its buttons state and the release carries none.
    // processEvents then runs anything the handlers queued.
    const QPointF local(at);
    const QPointF global(w->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
    QApplication::processEvents();
}

// Switches the desktop's accessibility bus on or off, as its settings would.
bool setAccessibilityBus(bool on) {
    // Sets the session bus's accessibility IsEnabled property. Returns true only if gdbus finished
    // within 5 seconds with exit code 0.
    QProcess p;
    p.start("gdbus", {"call", "--session", "-d", "org.a11y.Bus", "-o", "/org/a11y/bus", "-m",
                      "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled", on ? "<true>" : "<false>"});
    return p.waitForFinished(5000) && p.exitCode() == 0;
}

class ServiceOnboarding : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/talvex-onboarding.XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        // The user settings of this test only.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString((dir_ / "settings").string()));
        ::unsetenv("GEMINI_API_KEY");
        ::setenv("TALVEX_GEMINI_BASE_URL", server_.url("").c_str(), 1);
        // The process id makes the keyring service name unique, so parallel runs or a leftover key
        // from another run cannot collide.
        keyringService_ = "talvex-onboarding-test-" + std::to_string(::getpid());
        // Written before the service is created, so the service reads this keychainService and
        // stores the key under the test's own name.
        std::ofstream(dir_ / "config.json") << nlohmann::json({{"keychainService", keyringService_}}).dump();
        service_ = VantorService::create(ConfigStore(dir_ / "config.json"));
        // Every test starts with the bus on, so the accessibility card can reach Granted.
        ASSERT_TRUE(setAccessibilityBus(true));
    }
    void TearDown() override {
        service_.reset();
        KeychainStore::remove(keyringService_, "gemini_api_key");
        ::unsetenv("GEMINI_API_KEY");
        ::unsetenv("TALVEX_GEMINI_BASE_URL");
        // Switched back on even if a test left it off, so the desktop ends as the tests expect it.
        setAccessibilityBus(true);
        std::filesystem::remove_all(dir_);
    }

    // Null until the service has made the wizard, and null again once a tour has finished.
    OnboardingWindow* window() const { return service_->onboardingWindow(); }
    template <typename W>
    W* child(const char* name) const {
        return window()->findChild<W*>(name);
    }
    QString statusText() const {
        auto* status = child<QLabel>("apiStatus");
        return status ? status->text() : QString();
    }
    // Several widgets can share the card's object name. Only the first visible one counts, and an
    // empty string means no visible card has a badge.
    QString badge(const char* card) const {
        for (auto* c : window()->findChildren<QWidget*>(card))
            if (c->isVisible())
                if (auto* b = c->findChild<QLabel*>("badge")) return b->text();
        return {};
    }
    // The showing button with this accessible name (or text).
    QPushButton* button(const QString& name) const {
        QApplication::processEvents();  // new rows show on the next turn of the loop
        for (auto* b : window()->findChildren<QPushButton*>())
            if (b->isVisible() && (b->accessibleName() == name || (b->accessibleName().isEmpty() && b->text() == name)))
                return b;
        return nullptr;
    }
    bool labelShowing(const QString& text) const {
        for (auto* l : window()->findChildren<QLabel*>())
            if (l->isVisible() && l->text().contains(text)) return true;
        return false;
    }
    void clickContinue() {
        child<QPushButton>("continueButton")->click();
        QApplication::processEvents();
    }
    // Does nothing unless the environment names a folder. It then waits out the step transition
    // and captures the whole X screen with the import command.
    void shoot(const std::string& name) const {
        const char* dir = std::getenv("TALVEX_SCREENSHOT_DIR");
        if (!dir) return;
        processEventsFor(400);  // the fade of a step change
        // The screen as the X server shows it (window manager frame included).
        QProcess::execute("import", {"-window", "root", QString::fromStdString(std::string(dir) + "/" + name + ".png")});
    }
    // Step 1 moves on once the sound server and the accessibility bus answered.
    void passPermissions() {
        // The microphone gets 8 seconds and the accessibility card 4, because the sound server may
        // answer slowly the first time.
        ASSERT_EQ(window()->step(), 1);
        ASSERT_TRUE(processEventsUntil([&] { return badge("permMicrophone") == "Granted"; }, 8000))
            << badge("permMicrophone").toStdString();
        ASSERT_TRUE(processEventsUntil([&] { return badge("permAccessibility") == "Granted"; }, 4000));
        clickContinue();
        ASSERT_EQ(window()->step(), 2);
    }
    // Waits up to 12 seconds for the status to leave "Testing…". It does not fail on timeout;
    // callers check the final status themselves.
    void runKeyTest(const QString& key) {
        auto* field = child<QLineEdit>("apiKeyField");
        field->setText(key);
        child<QPushButton>("testKeyButton")->click();
        processEventsUntil([&] { return statusText() != QString::fromUtf8("Testing\u2026"); }, 12000);
    }

    std::filesystem::path dir_;
    std::string keyringService_;
    LoopbackHttpServer server_;
    std::shared_ptr<VantorService> service_;
};

TEST_F(ServiceOnboarding, FirstStartOpensItAndFinishingStoresTheKeyNameThemeAndFlag) {
    // A fresh settings folder and no key in the environment mean the wizard is needed, and it
    // opens as a first start, not a tour.
    service_->showOnboardingIfNeeded();
    ASSERT_NE(window(), nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return window()->isVisible(); }, 3000));
    EXPECT_FALSE(window()->isTour());
    EXPECT_EQ(window()->step(), 0);
    // There is no step before the welcome, so Back stays hidden on step 0.
    EXPECT_FALSE(child<QPushButton>("backButton")->isVisible());
    shoot("0-welcome");

    clickContinue();
    EXPECT_TRUE(child<QPushButton>("backButton")->isVisible());
    processEventsUntil([&] { return badge("permMicrophone") == "Granted"; }, 8000);
    shoot("1-permissions");
    passPermissions();

    // An empty key keeps the step and says what to do.
    shoot("2-key");
    clickContinue();
    EXPECT_EQ(window()->step(), 2);
    EXPECT_EQ(statusText().toStdString(), "Please paste your Gemini API key to continue.");
    auto* field = child<QLineEdit>("apiKeyField");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    // Padded with spaces and a newline on purpose. The keyring must receive the key trimmed.
    field->setText("  AIza-first-start-key \n");
    clickContinue();
    ASSERT_EQ(window()->step(), 3);
    EXPECT_EQ(KeychainStore::read(keyringService_, "gemini_api_key"), "AIza-first-start-key");
    shoot("3-engines");
    clickContinue();
    ASSERT_EQ(window()->step(), 4);
    shoot("4-language");
    clickContinue();
    ASSERT_EQ(window()->step(), 5);

    // The name field suggests the account's name; the user's own goes in.
    auto* name = child<QLineEdit>("nameField");
    EXPECT_FALSE(name->text().isEmpty());
    name->setText("Ada");
    shoot("5-personalise");
    clickContinue();
    ASSERT_EQ(window()->step(), 6);

    // Clicking 20 px inside the fourth theme tile selects index 3. The check after Continue shows
    // it is written to config.json when step 6 is left, not at the end.
    clickAt(child<QWidget>("hudTheme3"), QPoint(20, 20));
    shoot("6-hud");
    clickContinue();
    ASSERT_EQ(window()->step(), 7);
    EXPECT_EQ(ConfigStore(dir_ / "config.json").loadOrCreate().hudThemeIndex, 3);
    shoot("7-command");
    clickContinue();
    ASSERT_EQ(window()->step(), 8);
    // The final title uses the name typed on step 5.
    EXPECT_EQ(child<QLabel>("titleLabel")->text().toStdString(), "You're all set, Ada!");
    shoot("8-done");
    clickContinue();

    EXPECT_FALSE(window()->isVisible());
    QSettings settings("talvex", "Talvex");
    EXPECT_TRUE(settings.value("talvex.onboarding.completed").toBool());
    EXPECT_EQ(settings.value("talvex.userName").toString().toStdString(), "Ada");
    EXPECT_EQ(service_->config().hudThemeIndex, 3);

    // Finished once: the next start goes straight on, even with no key at all.
    KeychainStore::remove(keyringService_, "gemini_api_key");
    // A second service on the same config and settings stands for the next start. The stored flag
    // alone is enough to skip the wizard, even with no key.
    auto next = VantorService::create(ConfigStore(dir_ / "config.json"));
    next->showOnboardingIfNeeded();
    EXPECT_EQ(next->onboardingWindow(), nullptr);
}

TEST_F(ServiceOnboarding, AKeyInTheEnvironmentSkipsItAndTheTourShowsTheKeyAsPresent) {
    ::setenv("GEMINI_API_KEY", "AIza-from-the-environment", 1);
    service_->showOnboardingIfNeeded();
    // An environment key counts as set up, so no window is made, yet the completion flag is still
    // stored.
    EXPECT_EQ(window(), nullptr);
    EXPECT_TRUE(QSettings("talvex", "Talvex").value("talvex.onboarding.completed").toBool());

    service_->openOnboardingTour();
    ASSERT_NE(window(), nullptr);
    EXPECT_TRUE(window()->isTour());
    clickContinue();
    passPermissions();
    // 24 bullets (U+2022) only show that a key exists. The field does not contain the key itself.
    EXPECT_EQ(child<QLineEdit>("apiKeyField")->text(), QString(24, QChar(0x2022)));
    EXPECT_EQ(statusText().toStdString(), "\u2713 Key found in GEMINI_API_KEY \u2014 continue");
    shoot("2-key-from-environment");
    // The masked field is no key to test, and moving on saves nothing.
    child<QPushButton>("testKeyButton")->click();
    EXPECT_EQ(statusText().toStdString(), "Paste a real key first.");
    clickContinue();
    EXPECT_EQ(window()->step(), 3);
    // Neither the refused test nor moving on writes the masked text to the keyring or sends any
    // request.
    EXPECT_EQ(KeychainStore::read(keyringService_, "gemini_api_key"), std::nullopt);
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(ServiceOnboarding, TheKeyTestSendsTheKeyInItsHeaderAndTellsValidInvalidAndUnreachable) {
    // The handler answers by header alone. AIza-good gets 200, AIza-forbidden gets 403, and any
    // other key gets 400.
    server_.route("GET", "/v1beta/models/gemini-2.5-flash", [](const LoopbackHttpServer::Request& r) {
        const std::string key = r.header("x-goog-api-key");
        if (key == "AIza-good") return LoopbackHttpServer::Reply::json(R"({"name":"models/gemini-2.5-flash"})");
        if (key == "AIza-forbidden") return LoopbackHttpServer::Reply::json(R"({"error":{"code":403}})", 403);
        return LoopbackHttpServer::Reply::json(R"({"error":{"code":400,"message":"API key not valid."}})", 400);
    });
    service_->openOnboardingTour();
    clickContinue();
    passPermissions();

    const struct {
        const char* key;
        const char* status;
    } cases[] = {
        {"AIza-good", "\u2713 Key works!"},
        {"AIza-wrong", "\u2717 Invalid key \u2014 check billing/project."},
        {"AIza-forbidden", "\u2717 Invalid key \u2014 check billing/project."},
    };
    // Requests are recorded in the order the cases run, so index i of requests matches cases[i]
    // below.
    for (const auto& c : cases) {
        runKeyTest(c.key);
        EXPECT_EQ(statusText().toStdString(), c.status) << c.key;
    }
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].header("x-goog-api-key"), cases[i].key);
        EXPECT_EQ(requests[i].query, "");  // never in the address
    }
    // Testing saves nothing.
    EXPECT_EQ(KeychainStore::read(keyringService_, "gemini_api_key"), std::nullopt);

    ::setenv("TALVEX_GEMINI_BASE_URL", ("http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closedPort())).c_str(), 1);
    runKeyTest("AIza-good");
    EXPECT_EQ(statusText().toStdString(), "\u2717 Could not reach Gemini \u2014 check your connection.");
    shoot("2-key-unreachable");
}

TEST_F(ServiceOnboarding, PermissionCardsFollowTheAccessibilityBusAndGateContinue) {
    service_->openOnboardingTour();
    clickContinue();
    ASSERT_EQ(window()->step(), 1);
    ASSERT_TRUE(processEventsUntil([&] { return badge("permMicrophone") == "Granted"; }, 8000));
    // The keyboard card is there, but only for information.
    EXPECT_FALSE(badge("permKeyboard").isEmpty());

    ASSERT_TRUE(setAccessibilityBus(false));
    ASSERT_TRUE(processEventsUntil([&] { return badge("permAccessibility") == "Required"; }, 3000));
    shoot("1-permissions-accessibility-off");
    clickContinue();
    // Continue is clicked with the accessibility card Required. After a pause the step must still
    // be 1.
    processEventsFor(400);
    EXPECT_EQ(window()->step(), 1);

    // Switched on elsewhere while the window is open: the card follows.
    ASSERT_TRUE(setAccessibilityBus(true));
    ASSERT_TRUE(processEventsUntil([&] { return badge("permAccessibility") == "Granted"; }, 3000));
    clickContinue();
    EXPECT_EQ(window()->step(), 2);

    // Back on step 1 with the bus off, a click on the card switches it on.
    child<QPushButton>("backButton")->click();
    ASSERT_EQ(window()->step(), 1);
    ASSERT_TRUE(setAccessibilityBus(false));
    ASSERT_TRUE(processEventsUntil([&] { return badge("permAccessibility") == "Required"; }, 3000));
    QWidget* card = nullptr;
    for (auto* c : window()->findChildren<QWidget*>("permAccessibility"))
        if (c->isVisible()) card = c;
    ASSERT_NE(card, nullptr);
    // Clicking inside the card, not on a button, switches the bus on, and the badge follows.
    clickAt(card, QPoint(20, 20));
    EXPECT_TRUE(processEventsUntil([&] { return badge("permAccessibility") == "Granted"; }, 3000));
}

// In a Wayland session without a running listener the keyboard card says what
// stands in the way there (here: no readable keyboard device), not that an X11
// session is needed.
TEST_F(ServiceOnboarding, OnWaylandTheKeyboardCardNamesTheWaylandProblem) {
    const char* previous = std::getenv("XDG_SESSION_TYPE");
    // The session type is saved so it can be restored before any expectation runs. A failing check
    // then cannot leave it set to wayland.
    const std::optional<std::string> restore = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("XDG_SESSION_TYPE", "wayland", 1);
    service_->openOnboardingTour();
    clickContinue();
    ASSERT_EQ(window()->step(), 1);
    QStringList texts;
    for (auto* card : window()->findChildren<QWidget*>("permKeyboard"))
        if (card->isVisible())
            for (auto* label : card->findChildren<QLabel*>()) texts << label->text();
    shoot("1-permissions-wayland");
    if (restore)
        ::setenv("XDG_SESSION_TYPE", restore->c_str(), 1);
    else
        ::unsetenv("XDG_SESSION_TYPE");
    const QString joined = texts.join(" | ");
    // The expected text is taken from platformText, so the test follows any change to that
    // wording. Its data and size are converted into a QString.
    EXPECT_TRUE(joined.contains(QString::fromUtf8(platformText::evdevNoKeyboard.data(),
                                                  qsizetype(platformText::evdevNoKeyboard.size()))))
        << joined.toStdString();
    EXPECT_FALSE(joined.contains("X11 session")) << joined.toStdString();
}

TEST_F(ServiceOnboarding, TheMenusTourStartsOverAndFinishingKeepsWhatTheMenuChangedMeanwhile) {
    // Marked as finished beforehand, so the wizard comes only from the menu entry, as a tour.
    QSettings("talvex", "Talvex").setValue("talvex.onboarding.completed", true);
    service_->setupStatusBarMenu();
    QAction* tour = nullptr;
    // Looks through every QAction under the menu for the entry with this exact text, ellipsis
    // included.
    for (QAction* a : service_->menuBar()->statusBarMenu()->findChildren<QAction*>())
        if (a->text() == QString::fromUtf8("Take the Tour\u2026")) tour = a;
    ASSERT_NE(tour, nullptr);
    tour->trigger();
    ASSERT_TRUE(processEventsUntil([&] { return window() && window()->isVisible(); }, 3000));
    EXPECT_TRUE(window()->isTour());
    EXPECT_EQ(window()->step(), 0);

    clickContinue();
    passPermissions();
    // Four Continues follow: step 2 stores the key, and steps 3, 4 and 5 are passed, ending on
    // step 6.
    child<QLineEdit>("apiKeyField")->setText("AIza-tour-key");
    clickContinue();
    clickContinue();
    clickContinue();
    clickContinue();
    ASSERT_EQ(window()->step(), 6);
    // Changed from the menu while the wizard is open: saving the picked theme
    // leaves it in the file.
    service_->switchBackendFromMenu(TranscriptionBackend::appleBuiltIn);
    clickAt(child<QWidget>("hudTheme4"), QPoint(20, 20));
    clickContinue();
    ASSERT_EQ(window()->step(), 7);
    const FlowConfig afterTheme = ConfigStore(dir_ / "config.json").loadOrCreate();
    EXPECT_EQ(afterTheme.hudThemeIndex, 4);
    EXPECT_EQ(afterTheme.transcriptionBackend, TranscriptionBackend::appleBuiltIn);
    clickContinue();
    clickContinue();

    // The tour's window goes once it is done; its theme and the menu's backend both stay.
    EXPECT_TRUE(processEventsUntil([&] { return window() == nullptr; }, 2000));
    EXPECT_EQ(service_->config().hudThemeIndex, 4);
    EXPECT_EQ(service_->config().transcriptionBackend, TranscriptionBackend::appleBuiltIn);
    const FlowConfig saved = ConfigStore(dir_ / "config.json").loadOrCreate();
    EXPECT_EQ(saved.hudThemeIndex, 4);
    EXPECT_EQ(saved.transcriptionBackend, TranscriptionBackend::appleBuiltIn);
    EXPECT_EQ(KeychainStore::read(keyringService_, "gemini_api_key"), "AIza-tour-key");
}

}  // namespace

namespace {

// The two unnamed namespaces in this file are the same namespace, so the ServiceOnboarding fixture
// defined above is usable here.
TEST_F(ServiceOnboarding, WithoutAKeyItGoesOnTheEngineChoiceIsSavedAndTheLanguageWaitsForTheEnd) {
    service_->showOnboardingIfNeeded();
    ASSERT_NE(window(), nullptr);
    clickContinue();
    passPermissions();
    // "Save & Continue" still asks for the key; the other button goes on without one.
    EXPECT_EQ(child<QPushButton>("continueButton")->text().toStdString(), "Save & Continue");
    clickContinue();
    EXPECT_EQ(statusText().toStdString(), "Please paste your Gemini API key to continue.");
    auto* skip = child<QPushButton>("skipKeyButton");
    ASSERT_TRUE(skip && skip->isVisible());
    EXPECT_EQ(skip->text().toStdString(), "Continue without a key");
    skip->click();
    // Skipping moves straight to step 3 and hides the skip button, which belongs only to the key
    // step.
    ASSERT_EQ(window()->step(), 3);
    EXPECT_FALSE(skip->isVisible());
    EXPECT_EQ(KeychainStore::read(keyringService_, "gemini_api_key"), std::nullopt);

    // How Talvex hears you: three groups, each engine with its facts.
    for (const char* heading : {"In the cloud", "On this computer \u2014 accurate", "Basic \u2014 already installed"})
        EXPECT_TRUE(labelShowing(QString::fromUtf8(heading))) << heading;
    EXPECT_TRUE(labelShowing("fast, English only, low accuracy"));
    EXPECT_TRUE(labelShowing("(estimated)"));
    EXPECT_TRUE(labelShowing("Leaves this computer: the recording goes to OpenAI"));
    shoot("3-engines-no-key");
    // The Gemini engine cannot be picked without its key; PocketSphinx can, at once.
    EXPECT_EQ(button("Use Gemini"), nullptr);
    QPushButton* sphinx = button("Use PocketSphinx");
    ASSERT_NE(sphinx, nullptr);
    sphinx->click();
    ASSERT_TRUE(processEventsUntil([&] { return labelShowing(QString::fromUtf8("\u2713 In use")); }, 2000));
    // Choosing an engine is written to config.json at once, before the wizard ends.
    EXPECT_EQ(ConfigStore(dir_ / "config.json").loadOrCreate().transcriptionBackend, TranscriptionBackend::appleBuiltIn);
    EXPECT_EQ(service_->config().transcriptionBackend, TranscriptionBackend::appleBuiltIn);

    clickContinue();
    ASSERT_EQ(window()->step(), 4);
    int checked = 0;
    for (auto* r : window()->findChildren<QRadioButton*>())
        if (r->isVisible() && r->isChecked()) ++checked;
    EXPECT_EQ(checked, 1) << "one language is preselected";
    auto* hindi = child<QRadioButton>("language_Hindi");
    ASSERT_NE(hindi, nullptr);
    // Clicked 8 px from the left edge at mid-height, where the radio indicator sits.
    clickAt(hindi, QPoint(8, hindi->height() / 2));
    EXPECT_TRUE(hindi->isChecked());
    clickContinue();
    ASSERT_EQ(window()->step(), 5);
    // Not before the wizard is finished.
    EXPECT_EQ(ConfigStore(dir_ / "config.json").loadOrCreate().languageMode, LanguageMode::mixed);
    while (window()->step() < OnboardingWindow::kStepCount - 1) clickContinue();
    EXPECT_EQ(child<QPushButton>("continueButton")->text().toStdString(), "Start Dictating");
    clickContinue();
    EXPECT_FALSE(window()->isVisible());
    EXPECT_TRUE(QSettings("talvex", "Talvex").value("talvex.onboarding.completed").toBool());
    const FlowConfig saved = ConfigStore(dir_ / "config.json").loadOrCreate();
    // Finishing stores the language chosen on step 4, along with the engine picked earlier.
    EXPECT_EQ(saved.languageMode, LanguageMode::hindi);
    EXPECT_EQ(saved.transcriptionBackend, TranscriptionBackend::appleBuiltIn);
}

TEST_F(ServiceOnboarding, ClosedBeforeTheEndItLeavesTheLanguageAsItWas) {
    service_->showOnboardingIfNeeded();
    clickContinue();
    passPermissions();
    child<QPushButton>("skipKeyButton")->click();
    clickContinue();
    ASSERT_EQ(window()->step(), 4);
    child<QRadioButton>("language_English")->click();
    clickContinue();
    ASSERT_EQ(window()->step(), 5);
    // Closing on step 5, before the end, must drop the language choice and leave the completion
    // flag unset.
    window()->close();
    EXPECT_EQ(service_->config().languageMode, LanguageMode::mixed);
    EXPECT_EQ(ConfigStore(dir_ / "config.json").loadOrCreate().languageMode, LanguageMode::mixed);
    EXPECT_FALSE(QSettings("talvex", "Talvex").value("talvex.onboarding.completed", false).toBool());
}

// Models offered by a catalogue file on a loopback server: a failed download
// says why and is tried again, a finished one is chosen (with the offline
// fallback, as a key is there), a cancelled one leaves nothing behind.
TEST_F(ServiceOnboarding, ModelsFromTheLoopbackCatalogueDownloadFailRetryAndCancelCleanly) {
    // HOME points into the temp directory, so downloaded models land under dir_ and are deleted
    // with it.
    const std::filesystem::path home = dir_ / "home";
    std::filesystem::create_directories(home);
    const std::optional<std::string> oldHome =
        std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    ::setenv("HOME", home.c_str(), 1);
    const std::string model = readBytes(tinyWhisperModel());
    LoopbackHttpServer::Reply file = LoopbackHttpServer::Reply::text(model);
    file.contentType = "application/octet-stream";
    // Two replies for the same path: the first request is expected to get the 404 and the retry
    // the model file.
    server_.route("GET", "/models/ggml-tiny-test.bin",
                  std::vector<LoopbackHttpServer::Reply>{LoopbackHttpServer::Reply::text("gone", 404), file});
    // A 64 KiB body sent in chunks with 10 ms pauses that never ends. The download stays in
    // progress long enough to show a rate and be cancelled.
    LoopbackHttpServer::Reply endless = LoopbackHttpServer::Reply::text(std::string(64 * 1024, 'x'));
    endless.chunked = endless.endless = true;
    endless.chunkPauseSeconds = 0.01;
    server_.route("GET", "/models/ggml-endless.bin", endless);
    const nlohmann::json catalogue = {
        {"models",
         {{{"id", "tiny-test"}, {"title", "Tiny test"}, {"url", server_.url("/models/ggml-tiny-test.bin")},
           {"bytes", model.size()}, {"sha1", sha1Hex(model)}, {"multilingual", true}},
          {{"id", "endless"}, {"title", "Endless"}, {"url", server_.url("/models/ggml-endless.bin")},
           {"bytes", 400ull << 20}, {"sha1", std::string(40, 'a')}}}}};
    std::ofstream(dir_ / "catalogue.json") << catalogue.dump();
    ::setenv("TALVEX_MODEL_CATALOGUE", (dir_ / "catalogue.json").c_str(), 1);
    // With a key stored, step 2 moves on without typing, and a finished model is chosen with the
    // offline fallback on.
    KeychainStore::save("AIza-with-key", keyringService_, "gemini_api_key");

    service_->openOnboardingTour();
    clickContinue();
    passPermissions();
    clickContinue();  // the stored key
    ASSERT_EQ(window()->step(), 3);
    const std::filesystem::path folder = home / ".talvex" / "models" / "whisper";

    ASSERT_NE(button("Download whisper.cpp Tiny test"), nullptr);
    button("Download whisper.cpp Tiny test")->click();
    ASSERT_TRUE(processEventsUntil([&] { return button("Try Again") != nullptr; }, 10000));
    EXPECT_TRUE(labelShowing("Download failed: ")) << "the failure says why";
    // The failure label must include the server's status code.
    EXPECT_TRUE(labelShowing("404"));
    shoot("3-engines-download-failed");
    button("Try Again")->click();
    // Chosen once it is there (the Gemini row was in use before).
    ASSERT_TRUE(processEventsUntil(
        [&] { return service_->config().transcriptionBackend == TranscriptionBackend::onDeviceWhisper; }, 15000));
    EXPECT_FALSE(labelShowing("Download failed"));
    EXPECT_TRUE(readBytes(folder / "ggml-tiny-test.bin") == model);
    // The finished model is already in use, so its row offers no Use button.
    EXPECT_EQ(button("Use whisper.cpp Tiny test"), nullptr) << "in use, not to be chosen again";
    FlowConfig saved = ConfigStore(dir_ / "config.json").loadOrCreate();
    EXPECT_EQ(saved.transcriptionBackend, TranscriptionBackend::onDeviceWhisper);
    EXPECT_EQ(saved.offlineWhisperModelPath, (folder / "ggml-tiny-test.bin").string());
    EXPECT_TRUE(saved.enableOfflineWhisperFallback);

    ASSERT_NE(button("Download whisper.cpp Endless"), nullptr);
    button("Download whisper.cpp Endless")->click();
    ASSERT_TRUE(processEventsUntil([&] { return labelShowing("MB/s"); }, 10000));
    shoot("3-engines-downloading");
    QPushButton* cancel = button("Cancel download of whisper.cpp Endless");
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    // The Download button returns once the cancel has finished.
    ASSERT_TRUE(processEventsUntil([&] { return button("Download whisper.cpp Endless") != nullptr; }, 10000));
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path().filename().string());
    // Only the finished tiny model may remain in the folder. A cancelled download leaves no
    // partial or temporary file behind.
    EXPECT_EQ(files, std::vector<std::string>{"ggml-tiny-test.bin"});
    EXPECT_FALSE(labelShowing("Download failed"));
    // The tiny model stays the one in use.
    EXPECT_EQ(ConfigStore(dir_ / "config.json").loadOrCreate().offlineWhisperModelPath,
              (folder / "ggml-tiny-test.bin").string());

    ::unsetenv("TALVEX_MODEL_CATALOGUE");
    // HOME is restored only if it was set before. An unset HOME stays pointing at the removed temp
    // folder for later tests.
    if (oldHome) ::setenv("HOME", oldHome->c_str(), 1);
}

}  // namespace
