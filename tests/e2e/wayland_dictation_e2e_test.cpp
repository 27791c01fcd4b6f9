// Dictation end to end in a Wayland session (XDG_SESSION_TYPE=wayland on the
// headless desktop, Talvex standing in as an XWayland client) with the
// stand-in desktop portal: the real program, speech played into the virtual
// microphone, the hotkey held with XTest; last, a native Wayland application
// in weston nested in the X server. What differs from X11 is how the
// text gets in: directly into a field the accessibility tree shows, typed as
// key symbols through the portal's remote keyboard where it shows none, and
// left on the clipboard where nothing can type.
#include "EventLoop.h"
#include "RunProcess.h"
#include "TalvexProcess.h"
#include "portal/PortalStandIn.h"
#include "wayland/NestedWeston.h"

#include "../integration/audio/MicFeeder.h"
#include "../integration/insertion/TestAppDriver.h"
#include "../unit/audio/SpeechTestData.h"

#include <QProcessEnvironment>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

using namespace talvex::testing;
using nlohmann::json;

namespace {

const std::string kSpoken = "Go forward ten meters.";

void xdotool(const std::vector<std::string>& args) {
    const auto r = runProcess("/usr/bin/xdotool", args);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
}

// The test application cut off from the accessibility bus.
QProcessEnvironment inaccessibleEnvironment() {
    QProcessEnvironment env;
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/talvex-no-bus");
    env.insert("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/talvex-no-bus");
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "0");
    return env;
}

std::string typedText(const std::vector<PortalStandIn::Key>& keys) {
    std::u32string out;
    for (const auto& k : keys)
        if (k.kind == "keysym" && k.state == 1)
            out += static_cast<char32_t>(k.value >= 0x1000000 ? k.value - 0x1000000 : k.value);
    return QString::fromUcs4(out.data(), static_cast<qsizetype>(out.size())).toStdString();
}

class WaylandDictation : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/talvex-e2e.XXXXXX";
        home_ = ::mkdtemp(tmpl);
        std::filesystem::create_directories(home_ / ".talvex");
        mic_ = std::make_unique<MicFeeder>();
        ASSERT_TRUE(mic_->ok());
    }
    void TearDown() override {
        talvex_.reset();
        app_.reset();
        mic_.reset();
        std::filesystem::remove_all(home_);
    }
    void startApp(const QProcessEnvironment& env = {}) {
        app_ = std::make_unique<TestAppDriver>(env);
        ASSERT_TRUE(app_->started());
        ASSERT_TRUE(app_->focus("line"));
    }
    void start(const json& config = json::object()) {
        std::ofstream(home_ / ".talvex" / "config.json") << config.dump();
        talvex_ = std::make_unique<Talvex>(home_, std::map<std::string, std::string>{{"XDG_SESSION_TYPE", "wayland"}});
        ASSERT_TRUE(talvex_->waitForLine("Listening for hotkey")) << talvex_->output();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Holds Left Control while the speech plays; false when no recording started.
    bool dictate() {
        xdotool({"keydown", "Control_L"});
        const bool recording = talvex_->waitForLine("Recording (", 10000).has_value();
        if (recording) {
            mic_->enqueue(readRawSamples(speechTestFile("goforward.raw")));
            mic_->enqueue(std::vector<std::int16_t>(16000 / 2, 0));
            EXPECT_TRUE(mic_->waitUntilWritten(20.0)) << talvex_->output();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        xdotool({"keyup", "Control_L"});
        return recording;
    }
    json history() {
        std::ifstream in(home_ / ".talvex" / "history.json");
        return in ? json::parse(in, nullptr, false) : json();
    }

    std::filesystem::path home_;
    std::unique_ptr<MicFeeder> mic_;
    std::unique_ptr<TestAppDriver> app_;
    std::unique_ptr<Talvex> talvex_;
};

}  // namespace

TEST_F(WaylandDictation, FieldSeenInTheAccessibilityTreeIsWrittenDirectly) {
    PortalStandIn portal;
    ASSERT_TRUE(portal.start());
    startApp();
    start();
    ASSERT_TRUE(dictate()) << talvex_->output();
    ASSERT_TRUE(talvex_->waitForLine("Inserted: ")) << talvex_->output();
    EXPECT_TRUE(processEventsUntil([&] { return app_->text("line").toStdString() == kSpoken; }, 5000))
        << app_->text("line").toStdString() << "\n" << talvex_->output();
    EXPECT_TRUE(talvex_->printed("[Inject] AX direct insertion succeeded")) << talvex_->output();
    EXPECT_TRUE(typedText(portal.keys()).empty());
}

TEST_F(WaylandDictation, ApplicationTheTreeCannotSeeGetsTheTextTypedThroughThePortal) {
    PortalStandIn portal;
    ASSERT_TRUE(portal.start());
    startApp(inaccessibleEnvironment());
    // With no focused field to judge, the sensitive-field check would block.
    start({{"blockInSensitiveFields", false}});
    ASSERT_TRUE(dictate()) << talvex_->output();
    ASSERT_TRUE(talvex_->waitForLine("Inserted: ")) << talvex_->output();
    EXPECT_TRUE(processEventsUntil([&] { return typedText(portal.keys()) == kSpoken; }, 5000))
        << typedText(portal.keys()) << "\n" << talvex_->output();
    EXPECT_TRUE(talvex_->printed("[Inject] Typed through the desktop's remote keyboard")) << talvex_->output();
    EXPECT_EQ(portal.stats().value("remoteCreated").toUInt(), 1u);  // opened at start, kept
}

TEST_F(WaylandDictation, WithoutAPortalTheTextIsLeftOnTheClipboardAndStillRecorded) {
    startApp(inaccessibleEnvironment());
    app_->setClipboard(QStringLiteral("copied earlier"), false);
    start({{"blockInSensitiveFields", false}});
    ASSERT_TRUE(dictate()) << talvex_->output();
    ASSERT_TRUE(talvex_->waitForLine("Copied \u2014 press Ctrl+V: " + kSpoken)) << talvex_->output();
    EXPECT_TRUE(talvex_->waitForLine("[HUD] Copied \u2014 press Ctrl+V")) << talvex_->output();
    EXPECT_FALSE(talvex_->printed("Inserted: ")) << talvex_->output();
    EXPECT_FALSE(talvex_->printed("[HUD] Inserted")) << talvex_->output();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past any restore
    EXPECT_EQ(app_->clipboard().value("text").toString().toStdString(), kSpoken);
    EXPECT_EQ(app_->text("line"), QString());
    const json h = history();
    ASSERT_TRUE(h.is_array() && h.size() == 1) << h.dump();
    EXPECT_EQ(h[0]["text"], kSpoken);
}

TEST_F(WaylandDictation, UnknownFocusBlocksTheRecordingWhileSensitiveFieldsAreGuarded) {
    PortalStandIn portal;
    ASSERT_TRUE(portal.start());
    startApp(inaccessibleEnvironment());
    start();  // blockInSensitiveFields is on by default
    EXPECT_FALSE(dictate());
    EXPECT_TRUE(talvex_->waitForLine("Blocked: focused field appears sensitive.")) << talvex_->output();
    EXPECT_TRUE(portal.keys().empty());
}

TEST_F(WaylandDictation, NativeWaylandApplicationInWestonGetsTheText) {
    PortalStandIn portal;
    ASSERT_TRUE(portal.start());
    NestedWeston weston;
    ASSERT_TRUE(weston.start()) << "weston (with its X11 backend) did not start";
    startApp(weston.clientEnvironment());
    start();
    ASSERT_TRUE(dictate()) << talvex_->output();
    ASSERT_TRUE(talvex_->waitForLine("Inserted: ")) << talvex_->output();
    EXPECT_TRUE(processEventsUntil([&] { return app_->text("line").toStdString() == kSpoken; }, 5000))
        << app_->text("line").toStdString() << "\n" << talvex_->output();
    // Found through the accessibility tree: the X server never saw the application's window.
    EXPECT_FALSE(talvex_->printed("Recording (Unknown)")) << talvex_->output();
    EXPECT_TRUE(talvex_->printed("[Inject] AX direct insertion succeeded")) << talvex_->output();
    EXPECT_TRUE(typedText(portal.keys()).empty());
}

// The hotkey itself through the portal: the desktop's Activated starts the
// dictation, its Deactivated ends it, and the text lands in the application.
TEST_F(WaylandDictation, ThePortalShortcutStartsAndEndsTheDictation) {
    PortalStandIn portal;
    ASSERT_TRUE(portal.start());
    startApp();
    start({{"keyboardBackend", "portal"}, {"hotkey", {{"keyCode", 49}, {"modifiers", {"option"}}}}});
    ASSERT_TRUE(talvex_->printed("[Hotkey] Reading the keyboard through portal.")) << talvex_->output();
    ASSERT_GE(portal.press(), 1u);
    ASSERT_TRUE(talvex_->waitForLine("Recording (", 10000)) << talvex_->output();
    mic_->enqueue(readRawSamples(speechTestFile("goforward.raw")));
    mic_->enqueue(std::vector<std::int16_t>(16000 / 2, 0));
    ASSERT_TRUE(mic_->waitUntilWritten(20.0)) << talvex_->output();
    ASSERT_GE(portal.release(), 1u);
    ASSERT_TRUE(talvex_->waitForLine("Inserted: ")) << talvex_->output();
    EXPECT_TRUE(processEventsUntil([&] { return app_->text("line").toStdString() == kSpoken; }, 5000))
        << app_->text("line").toStdString() << "\n" << talvex_->output();
}
