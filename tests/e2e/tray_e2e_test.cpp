// The tray as desktops meet it: a panel hosting a StatusNotifierItem reads
// and clicks the menu over dbusmenu, and an XEmbed tray docks the icon, whose
// click pops the menu up.
#include "EventLoop.h"
#include "core/PlatformText.h"
#include "RunProcess.h"
#include "TalvexProcess.h"
#include "tray/TrayClient.h"
#include "tray/XEmbedTray.h"

#include "../integration/audio/MicFeeder.h"
#include "../integration/insertion/TestAppDriver.h"
#include "../unit/audio/SpeechTestData.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

using namespace talvex::testing;
using namespace talvex::testing::tray;
using nlohmann::json;

namespace {

void xdotool(const std::vector<std::string>& args) {
    const auto r = runProcess("/usr/bin/xdotool", args);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
}

QStringList labels(const MenuItem* menu) {
    QStringList out;
    if (!menu) return out;
    for (const auto& item : menu->children)
        if (item.visible) out << (item.isSeparator() ? QString("-") : item.label);
    return out;
}

class Tray : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/talvex-tray.XXXXXX";
        home_ = ::mkdtemp(tmpl);
        std::filesystem::create_directories(home_ / ".talvex");
    }
    void TearDown() override {
        talvex_.reset();
        std::filesystem::remove_all(home_);
    }
    void start(const std::map<std::string, std::string>& env = {}) {
        talvex_ = std::make_unique<Talvex>(home_, env);
        ASSERT_TRUE(talvex_->waitForLine("Listening for hotkey")) << talvex_->output();
    }
    json config() {
        std::ifstream in(home_ / ".talvex" / "config.json");
        return json::parse(in, nullptr, false);
    }

    std::filesystem::path home_;
    std::unique_ptr<Talvex> talvex_;
};

TEST_F(Tray, APanelReadsAndClicksTheMenuOverDBus) {
    TrayWatcherProcess watcher;  // before Talvex: the choice of tray is made once, at start
    ASSERT_TRUE(watcher.isRunning()) << watcher.error().toStdString();
    MicFeeder mic;
    ASSERT_TRUE(mic.ok());
    TestAppDriver app;
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.focus("line"));
    start();

    StatusNotifierItemClient item;
    ASSERT_TRUE(item.waitForItem(10000, talvex_->pid())) << item.lastError().toStdString();
    DbusMenuClient menu(item);
    ASSERT_TRUE(menu.waitForLayout(
        [](const MenuItem& root) {
            const MenuItem* status = root.findPrefix("Status: ");
            return status && status->label.startsWith("Status: Listening (");
        },
        10000))
        << (menu.layout() ? menu.layout()->dump().toStdString() : menu.lastError().toStdString());
    EXPECT_TRUE(item.toolTip().title.startsWith("Listening (")) << item.toolTip().title.toStdString();
    EXPECT_TRUE(item.hasIconPixmap() || !item.iconName().isEmpty()) << "the icon is never blank";

    auto root = menu.layout();
    ASSERT_TRUE(root);
    EXPECT_EQ(labels(&*root), (QStringList{root->children.at(0).label, "-", "Pause Dictation Service", "Backend: Gemini",
                                           "Mode: Standard \U0001F399\uFE0F", "Recent Dictations", "Paste Last Dictation",
                                           "Tools", "Settings\u2026", "About & Help", "-", "Quit Talvex"}))
        << root->dump().toStdString();
    EXPECT_FALSE(root->children.at(0).enabled) << "the status line is not a command";
    EXPECT_EQ(labels(root->child("Tools")),
              (QStringList{"Stop Recording Now", "-", "Continuous Dictation: Off", "Wake Word (say 'record'): Off", "-",
                           "AI Utilities \u2728", "Transcribe File\u2026", "-", "Start Meeting Recording",
                           "Meeting Notes\u2026"}));
    EXPECT_EQ(labels(root->child("About & Help")),
              (QStringList{"Check for Updates\u2026", "Take the Tour\u2026", "-", "Export Diagnostics\u2026"}));
    const MenuItem* paste = root->child("Paste Last Dictation");
    ASSERT_NE(paste, nullptr);
    EXPECT_FALSE(paste->enabled) << "nothing to paste yet";
    EXPECT_EQ(paste->shortcut, "Control+Shift+V");
    EXPECT_EQ(root->child("Quit Talvex")->shortcut, "Control+Q");

    // A hold into the test application shows in the status line.
    xdotool({"keydown", "Control_L"});
    const bool recording = menu.waitForLayout(
        [](const MenuItem& r) {
            const MenuItem* s = r.findPrefix("Status: ");
            return s && s->label.startsWith("Status: Recording (");
        },
        10000);
    if (recording) {
        mic.enqueue(readRawSamples(speechTestFile("goforward.raw")));
        mic.enqueue(std::vector<std::int16_t>(16000 / 2, 0));
        mic.waitUntilWritten(20.0);
    }
    xdotool({"keyup", "Control_L"});
    ASSERT_TRUE(recording) << talvex_->output();
    ASSERT_TRUE(talvex_->waitForLine("Inserted: ")) << talvex_->output();
    const QString once = "Go forward ten meters.";
    ASSERT_TRUE(processEventsUntil([&] { return app.text("line") == once; }, 5000)) << app.text("line").toStdString();

    // Paste Last Dictation inserts the same text again.
    ASSERT_TRUE(menu.waitForLayout([](const MenuItem& r) { return r.child("Paste Last Dictation")->enabled; }, 5000));
    ASSERT_TRUE(menu.clickPath({"Paste Last Dictation"})) << menu.lastError().toStdString();
    EXPECT_TRUE(processEventsUntil([&] { return app.text("line") == once + once; }, 5000))
        << app.text("line").toStdString() << "\n" << talvex_->output();

    // Pause, then resume.
    ASSERT_TRUE(menu.clickPath({"Pause Dictation Service"})) << menu.lastError().toStdString();
    EXPECT_TRUE(menu.waitForLayout(
        [](const MenuItem& r) {
            return r.findPrefix("Status: ")->label == "Status: Paused" && r.child("Resume Dictation Service");
        },
        5000));
    EXPECT_TRUE(talvex_->waitForLine("[HUD] Dictation Paused", 3000));
    ASSERT_TRUE(menu.clickPath({"Resume Dictation Service"})) << menu.lastError().toStdString();
    EXPECT_TRUE(menu.waitForLayout(
        [](const MenuItem& r) { return r.findPrefix("Status: ")->label.startsWith("Status: Listening ("); }, 10000));

    // A backend and a mode chosen are saved and checked.
    ASSERT_TRUE(menu.clickPath({"Backend: Gemini", "PocketSphinx"})) << menu.lastError().toStdString();
    EXPECT_TRUE(menu.waitForLayout(
        [](const MenuItem& r) {
            const MenuItem* b = r.child("Backend: PocketSphinx");
            return b && b->child("PocketSphinx") && b->child("PocketSphinx")->isChecked() && !b->child("Gemini")->isChecked();
        },
        5000))
        << menu.layout()->dump().toStdString();
    EXPECT_TRUE(processEventsUntil([&] { return config().value("transcriptionBackend", "") == "apple_builtin"; }, 3000));
    const auto afterBackend = menu.layout();
    ASSERT_TRUE(afterBackend);
    const MenuItem* modes = afterBackend->child("Mode: Standard \U0001F399\uFE0F");
    ASSERT_NE(modes, nullptr);
    const MenuItem* email = nullptr;
    for (const auto& m : modes->children)
        if (m.label.endsWith(" Email")) email = &m;
    ASSERT_NE(email, nullptr) << modes->dump().toStdString();
    const QString emailLabel = email->label;
    ASSERT_TRUE(menu.clickPath({"Mode: Standard \U0001F399\uFE0F", emailLabel})) << menu.lastError().toStdString();
    EXPECT_TRUE(menu.waitForLayout(
        [&](const MenuItem& r) {
            const MenuItem* m = r.findPrefix("Mode: Email");
            return m && m->child(emailLabel) && m->child(emailLabel)->isChecked();
        },
        5000))
        << menu.layout()->dump().toStdString();
    EXPECT_TRUE(processEventsUntil(
        [&] { return config().value("activeModeID", "") == "00000000-0000-0000-0000-000000000002"; }, 3000));

    // Quit during a recording: the process ends at once, with status 0.
    xdotool({"keydown", "Control_L"});
    const bool recordingAgain = talvex_->waitForLine("Recording (", 10000).has_value();
    if (recordingAgain) mic.enqueue(readRawSamples(speechTestFile("goforward.raw")));
    QElapsedTimer clock;
    clock.start();
    const bool clicked = recordingAgain && menu.clickPath({"Quit Talvex"});
    const auto status = clicked ? talvex_->waitForExit(5000) : std::nullopt;
    const auto elapsed = clock.elapsed();
    xdotool({"keyup", "Control_L"});
    ASSERT_TRUE(recordingAgain) << talvex_->output();
    ASSERT_TRUE(clicked) << menu.lastError().toStdString();
    ASSERT_TRUE(status.has_value()) << talvex_->output();
    EXPECT_EQ(*status, 0);
    EXPECT_LT(elapsed, 2000) << "quit took " << elapsed << " ms";
}

TEST_F(Tray, WithoutAPanelTheIconDocksInTheSystemTrayAndAClickOpensTheMenu) {
    start();
    XEmbedTray tray;
    ASSERT_TRUE(tray.isOpen());
    ASSERT_NE(tray.trayManager(), 0ul) << "the headless desktop runs a tray";
    const auto icon = tray.waitForDockedIcon(talvex_->pid(), {}, 10000);
    ASSERT_TRUE(icon) << tray.lastError().toStdString() << "\n" << talvex_->output();
    EXPECT_GT(icon->width, 0);
    const auto before = tray.popups(talvex_->pid());
    ASSERT_TRUE(tray.click(*icon, 1)) << tray.lastError().toStdString();
    const auto popup = tray.waitForNewPopup(talvex_->pid(), before, 5000);
    ASSERT_TRUE(popup) << "a left click pops the menu up";
    EXPECT_GT(popup->height, 100) << "the whole menu, not a tooltip";
    tray.key("Escape");
}

TEST_F(Tray, SigtermEndsTheServiceLikeQuit) {
    start();
    ASSERT_EQ(::kill(static_cast<pid_t>(talvex_->pid()), SIGTERM), 0);
    const auto status = talvex_->waitForExit(2000);
    ASSERT_TRUE(status.has_value()) << talvex_->output();
    EXPECT_EQ(*status, 0);
}

TEST_F(Tray, AWaylandSessionIsToldOnceThatOnlyX11AppsAreReached) {
    TrayWatcherProcess watcher;
    ASSERT_TRUE(watcher.isRunning()) << watcher.error().toStdString();
    start({{"XDG_SESSION_TYPE", "wayland"}});
    StatusNotifierItemClient item;
    ASSERT_TRUE(item.waitForItem(10000, talvex_->pid())) << item.lastError().toStdString();
    DbusMenuClient menu(item);
    EXPECT_TRUE(menu.waitForLayout(
        [](const MenuItem& root) {
            const MenuItem* status = root.findPrefix("Status: ");
            return status && status->label.endsWith(" \u2014 X11 apps only");
        },
        10000))
        << (menu.layout() ? menu.layout()->dump().toStdString() : menu.lastError().toStdString());
    EXPECT_TRUE(item.toolTip().title.endsWith(" \u2014 X11 apps only")) << item.toolTip().title.toStdString();
    // No readable keyboard devices and no shortcut portal here: X11, reaching X11 apps only.
    namespace text = talvex::platformText;
    const std::string notice(text::waylandKeysWordingFor(text::WaylandKeys::x11Only).notice);
    const std::string out = talvex_->output();
    EXPECT_NE(out.find(notice + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[HUD] " + notice), std::string::npos) << out;
    std::size_t count = 0;
    for (auto at = out.find(notice); at != std::string::npos; at = out.find(notice, at + 1)) ++count;
    EXPECT_EQ(count, 2u) << "printed once and shown once\n" << out;
}

}  // namespace
