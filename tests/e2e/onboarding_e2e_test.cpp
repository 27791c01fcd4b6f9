// The first-start wizard of the real program, driven as a user would: every
// button found in the desktop's accessibility tree and clicked with the
// pointer. A new user goes through without a key; another downloads a
// generated whisper.cpp model from a loopback server (offered through
// TALVEX_MODEL_CATALOGUE) and dictates with it right after; in a Wayland
// session whose keyboard devices cannot be read, the keyboard step binds
// Ctrl+Alt+Space through the (stand-in) desktop shortcut portal. The figures
// (first start → wizard shown, wizard finished → dictation, download
// throughput) are printed, never asserted.
#include "AtspiDriver.h"
#include "EventLoop.h"
#include "LoopbackHttpServer.h"
#include "RunProcess.h"
#include "TalvexProcess.h"
#include "TempDir.h"
#include "TinyWhisperModel.h"
#include "platform/KeySource.h"
#include "portal/PortalStandIn.h"

#include "../integration/audio/MicFeeder.h"
#include "../integration/insertion/TestAppDriver.h"
#include "../unit/audio/SpeechTestData.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QUuid>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace talvex::testing;
using nlohmann::json;

namespace {

const std::string kWizard = "Welcome to Talvex";

void xdotool(const std::vector<std::string>& args) {
    const auto r = runProcess("/usr/bin/xdotool", args);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
}

class OnboardingE2E : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(home_.path / ".talvex");
        std::ofstream(home_.path / ".talvex" / "config.json")
            << json({{"keychainService", service_}, {"enableConfidenceGuard", false}}).dump();
        mic_ = std::make_unique<MicFeeder>();
        ASSERT_TRUE(mic_->ok());
    }
    void TearDown() override {
        talvex_.reset();
        app_.reset();
        mic_.reset();
    }
    // A first start; returns the milliseconds until the wizard's first button was on screen.
    qint64 start(std::map<std::string, std::string> env) {
        env.emplace("TALVEX_GEMINI_BASE_URL", "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closedPort()));
        QElapsedTimer timer;
        timer.start();
        talvex_ = std::make_unique<Talvex>(home_.path, env, true);
        a11y_ = std::make_unique<AtspiDriver>(talvex_->pid());
        const auto shown = a11y_->waitFor("push button", "Get Started", 30000, kWizard);
        return shown ? timer.elapsed() : -1;
    }
    bool titleShows(const std::string& title, int timeoutMs) {
        return a11y_->waitFor("label", title, timeoutMs, kWizard).has_value();
    }
    // Clicks a button and waits for the next step's title.
    bool clickTo(const std::string& buttonName, const std::string& nextTitle, int attempts = 1) {
        for (int i = 0; i < attempts; ++i) {
            if (!a11y_->click("push button", buttonName, 10000, kWizard)) return false;
            if (titleShows(nextTitle, 1500)) return true;
        }
        return false;
    }
    // Past the welcome and the permissions (Continue shakes until the sound
    // server and the accessibility bus have answered).
    void throughPermissions() {
        ASSERT_TRUE(clickTo("Get Started", "Grant permissions")) << a11y_->lastError();
        ASSERT_TRUE(clickTo("Continue", "Add your Gemini API key", 10)) << a11y_->lastError() << talvex_->output();
    }
    void toTheEnd() {
        ASSERT_TRUE(clickTo("Continue", "Personalize your\nexperience")) << a11y_->lastError();
        ASSERT_TRUE(clickTo("Continue", "Choose your HUD style")) << a11y_->lastError();
        ASSERT_TRUE(clickTo("Continue", "Meet Command Mode")) << a11y_->lastError();
        ASSERT_TRUE(a11y_->click("push button", "Continue", 10000, kWizard)) << a11y_->lastError();
        ASSERT_TRUE(a11y_->waitFor("push button", "Start Dictating", 5000, kWizard)) << "the last page";
    }
    std::optional<AtspiDriver::Node> radio(const std::string& name) {
        return a11y_->waitFor("radio button", name, 5000, kWizard);
    }
    // Holds Left Control while `speech` plays; the milliseconds from `since` to the recording's start.
    qint64 dictate(const std::vector<std::int16_t>& speech, const QElapsedTimer& since) {
        xdotool({"keydown", "Control_L"});
        const bool recording = talvex_->waitForLine("Recording (", 10000).has_value();
        const qint64 ms = since.elapsed();
        if (recording) {
            QElapsedTimer held;
            held.start();
            mic_->enqueue(speech);
            mic_->enqueue(std::vector<std::int16_t>(16000 / 2, 0));
            EXPECT_TRUE(mic_->waitUntilWritten(20.0)) << talvex_->output();
            // Held at least as long as the speech lasts, however fast the pipe took it.
            const qint64 speechMs = static_cast<qint64>(speech.size()) * 1000 / 16000 + 500;
            if (held.elapsed() < speechMs) processEventsFor(static_cast<int>(speechMs - held.elapsed()));
        }
        xdotool({"keyup", "Control_L"});
        return recording ? ms : -1;
    }
    json savedConfig() {
        std::ifstream in(home_.path / ".talvex" / "config.json");
        return json::parse(in, nullptr, false);
    }
    bool completedFlag() {
        QSettings settings(QString::fromStdString(onboardingSettingsFile(home_.path).string()), QSettings::IniFormat);
        return settings.value("talvex.onboarding.completed", false).toBool();
    }

    TempDir home_{"talvex-onboarding-e2e"};
    const std::string service_ = "talvex-e2e-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    std::unique_ptr<MicFeeder> mic_;
    std::unique_ptr<TestAppDriver> app_;
    std::unique_ptr<Talvex> talvex_;
    std::unique_ptr<AtspiDriver> a11y_;
};

}  // namespace

TEST_F(OnboardingE2E, ANewUserGoesThroughWithoutAKeyAndDictatesRightAfter) {
    const qint64 shownMs = start({{"LC_ALL", "hi_IN.UTF-8"}, {"LANG", "hi_IN.UTF-8"}});
    ASSERT_GE(shownMs, 0) << talvex_->output();
    std::printf("[figure] first start -> wizard shown: %lld ms\n", static_cast<long long>(shownMs));
    throughPermissions();
    ASSERT_TRUE(clickTo("Continue without a key", "How Talvex hears you")) << a11y_->lastError();
    ASSERT_TRUE(clickTo("Continue", "Which language do you speak?")) << a11y_->lastError();
    // A Hindi locale preselects Hindi.
    const auto hindi = radio("Hindi");
    ASSERT_TRUE(hindi);
    EXPECT_TRUE(hindi->checked);
    EXPECT_FALSE(radio("Mixed")->checked);
    // Not stored before the end.
    EXPECT_FALSE(savedConfig().contains("languageMode") && savedConfig()["languageMode"] != "mixed")
        << savedConfig().dump();
    toTheEnd();
    EXPECT_FALSE(completedFlag());

    app_ = std::make_unique<TestAppDriver>();
    ASSERT_TRUE(app_->started());
    QElapsedTimer sinceFinished;
    ASSERT_TRUE(a11y_->click("push button", "Start Dictating", 5000, kWizard)) << a11y_->lastError();
    sinceFinished.start();
    EXPECT_TRUE(processEventsUntil([&] { return completedFlag(); }, 5000));
    ASSERT_TRUE(app_->focus("line"));
    const qint64 recordingMs = dictate(readRawSamples(speechTestFile("goforward.raw")), sinceFinished);
    ASSERT_GE(recordingMs, 0) << talvex_->output();
    std::printf("[figure] wizard finished -> recording started (focus + key held + hold threshold): %lld ms\n",
                static_cast<long long>(recordingMs));
    ASSERT_TRUE(talvex_->waitForLine("Inserted: ", 30000)) << talvex_->output();
    EXPECT_EQ(savedConfig()["languageMode"], "hindi");
    EXPECT_EQ(savedConfig().value("transcriptionBackend", "gemini"), "gemini");

    // Finished once: the next start goes straight to the tray.
    talvex_.reset();
    talvex_ = std::make_unique<Talvex>(home_.path, std::map<std::string, std::string>{}, true);
    ASSERT_TRUE(talvex_->waitForLine("Listening for hotkey")) << talvex_->output();
    a11y_ = std::make_unique<AtspiDriver>(talvex_->pid());
    processEventsFor(1500);
    EXPECT_FALSE(a11y_->find("push button", "Get Started", kWizard));
}

TEST_F(OnboardingE2E, AModelDownloadedInTheWizardServesTheNextDictation) {
    LoopbackHttpServer server;
    const std::string model = readBytes(tinyWhisperModel());
    LoopbackHttpServer::Reply reply = LoopbackHttpServer::Reply::text(model);
    reply.contentType = "application/octet-stream";
    server.route("GET", "/models/ggml-tiny-test.bin", reply);
    const auto catalogue = home_.path / "catalogue.json";
    std::ofstream(catalogue) << json({{"models",
                                       {{{"id", "tiny-test"},
                                         {"title", "Tiny test"},
                                         {"url", server.url("/models/ggml-tiny-test.bin")},
                                         {"bytes", model.size()},
                                         {"sha1", sha1Hex(model)},
                                         {"multilingual", true},
                                         {"recommended", true}}}}})
                                        .dump();
    ASSERT_GE(start({{"TALVEX_MODEL_CATALOGUE", catalogue.string()}, {"LC_ALL", "en_US.UTF-8"}}), 0)
        << talvex_->output();
    throughPermissions();
    ASSERT_TRUE(clickTo("Continue without a key", "How Talvex hears you")) << a11y_->lastError();

    // The button may sit below the list's visible part, which ends above
    // "Continue": the wheel over the list brings it up.
    const std::string download = "Download whisper.cpp Tiny test";
    const auto next = a11y_->waitFor("push button", "Continue", 5000, kWizard);
    ASSERT_TRUE(next);
    std::optional<AtspiDriver::Node> button;
    for (int i = 0; i < 10; ++i) {
        button = a11y_->waitFor("push button", download, 5000, kWizard);
        ASSERT_TRUE(button) << "no " << download;
        if (button->extents.bottom() < next->extents.top() - 12) break;
        ASSERT_TRUE(AtspiDriver::scrollAt(QRect(next->extents.center().x(), next->extents.top() - 80, 1, 1), 3));
        processEventsFor(300);
    }
    ASSERT_LT(button->extents.bottom(), next->extents.top() - 12) << "the list did not scroll";
    ASSERT_TRUE(AtspiDriver::clickAt(button->extents));
    const auto downloaded = talvex_->waitForLine("[Models] Downloaded ggml-tiny-test.bin", 20000);
    ASSERT_TRUE(downloaded) << talvex_->output();
    std::printf("[figure] loopback download: %s\n", downloaded->c_str());
    EXPECT_TRUE(a11y_->waitFor("label", "\u2713 In use", 5000, kWizard));
    const auto file = home_.path / ".talvex" / "models" / "whisper" / "ggml-tiny-test.bin";
    EXPECT_TRUE(readBytes(file) == model);
    EXPECT_EQ(savedConfig()["transcriptionBackend"], "on_device_whisper");
    EXPECT_EQ(savedConfig()["offlineWhisperModelPath"], file.string());

    ASSERT_TRUE(clickTo("Continue", "Which language do you speak?")) << a11y_->lastError();
    EXPECT_TRUE(radio("English")->checked);
    // Mixed: whisper.cpp detects the language (the generated model's noise
    // decodes quickly that way; told "English" it may decode for minutes).
    const auto mixed = radio("Mixed");
    ASSERT_TRUE(mixed && AtspiDriver::clickAt(mixed->extents));
    toTheEnd();
    app_ = std::make_unique<TestAppDriver>();
    ASSERT_TRUE(app_->started());
    ASSERT_TRUE(a11y_->click("push button", "Start Dictating", 5000, kWizard)) << a11y_->lastError();
    ASSERT_TRUE(app_->focus("line"));
    QElapsedTimer since;
    since.start();
    ASSERT_GE(dictate(readRawSamples(speechTestFile("goforward.raw")), since), 0) << talvex_->output();
    ASSERT_TRUE(talvex_->waitForLine("[whisper.cpp] Detected language: ", 150000)) << talvex_->output();
    ASSERT_TRUE(talvex_->waitForLine("Inserted: ", 30000)) << talvex_->output();
    std::ifstream in(home_.path / ".talvex" / "history.json");
    const json h = json::parse(in, nullptr, false);
    ASSERT_TRUE(h.is_array() && h.size() == 1) << h.dump();
    EXPECT_EQ(h[0]["model"], "whisper.cpp");
    EXPECT_EQ(savedConfig()["languageMode"], "mixed");
}

TEST_F(OnboardingE2E, OnWaylandTheKeyboardStepBindsCtrlAltSpaceThroughThePortal) {
    if (talvex::canReadEvdevKeyboards(nullptr)) GTEST_SKIP() << "this machine's keyboard devices can be read";
    PortalStandIn portal;
    ASSERT_TRUE(portal.start());
    // Nothing focused to judge: the sensitive-field guard would block the recording.
    std::ofstream(home_.path / ".talvex" / "config.json", std::ios::trunc)
        << json({{"keychainService", service_}, {"blockInSensitiveFields", false}}).dump();
    ASSERT_GE(start({{"XDG_SESSION_TYPE", "wayland"}}), 0) << talvex_->output();
    ASSERT_TRUE(clickTo("Get Started", "Grant permissions")) << a11y_->lastError();
    // Left Control cannot be bound by the portal: nothing is bound yet.
    EXPECT_TRUE(portal.boundTriggers().isEmpty());
    ASSERT_TRUE(a11y_->click("push button", "Use Ctrl+Alt+Space", 10000, kWizard)) << a11y_->lastError();
    ASSERT_TRUE(processEventsUntil([&] { return portal.boundTriggers().contains("CTRL+ALT+space"); }, 15000))
        << portal.boundTriggers().join(",").toStdString() << talvex_->output();
    EXPECT_EQ(savedConfig()["keyboardBackend"], "portal");
    EXPECT_EQ(savedConfig()["hotkey"], json({{"keyCode", 49}, {"modifiers", {"control", "option"}}}));
    // The step now says how keys are read.
    EXPECT_TRUE(a11y_->waitFor("label",
                               "Desktop shortcut (portal): hold the key combination to talk. No command key or double "
                               "press.",
                               10000, kWizard))
        << talvex_->output();
    // Held through the desktop: a press starts a recording, the release ends it.
    ASSERT_GE(portal.press(), 1u);
    EXPECT_TRUE(talvex_->waitForLine("Recording (", 10000)) << talvex_->output();
    ASSERT_GE(portal.release(), 1u);
}
