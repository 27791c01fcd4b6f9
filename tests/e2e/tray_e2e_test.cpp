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

#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

using namespace talvex::testing;
using namespace talvex::testing::tray;
using nlohmann::json;

namespace {

// Failure here only returns from this helper; the calling test continues.
void xdotool(const std::vector<std::string>& args) {
    const auto r = runProcess("/usr/bin/xdotool", args);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
}

// This flattens one menu level into its visible labels, with separators shown as "-". A null menu
// gives an empty list, so a missing submenu fails the comparison instead of crashing.
QStringList labels(const MenuItem* menu) {
    QStringList out;
    if (!menu) return out;
    for (const auto& item : menu->children)
        if (item.visible) out << (item.isSeparator() ? QString("-") : item.label);
    return out;
}

// Relative luminance as in WCAG: each sRGB channel is linearised (threshold 0.04045, exponent 2.4)
// and weighted 0.2126/0.7152/0.0722. White gives 1.0 and black gives 0.
double luminance(double r, double g, double b) {
    auto lin = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

// The item's pixmaps as a panel draws them: at least 95 % of the glyph's solid
// pixels stand out 3:1 or more from a light and from a dark panel.
void expectLegibleIcon(const StatusNotifierItemClient& item, const char* state) {
    // Bytes are read as A, R, G, B, and only pixmaps at least 22 px wide with a full buffer are
    // checked. Pixels with alpha of at least 0.9 count as solid; they are blended over the panel
    // grey and need a contrast ratio (lighter+0.05)/(darker+0.05) of 3 or more. For example, white
    // on black gives 1.05/0.05 = 21, and white on white gives 1.
    const auto pixmaps = item.iconPixmaps();
    ASSERT_FALSE(pixmaps.empty()) << state;
    for (const auto& pixmap : pixmaps) {
        if (pixmap.width < 22 || pixmap.argb.size() < pixmap.width * pixmap.height * 4) continue;
        for (const double panel : {1.0, 0.965, 0.0, 0.141}) {  // white, GNOME light, black, dark grey
            const double panelL = luminance(panel, panel, panel);
            int solid = 0, legible = 0;
            for (int i = 0; i < pixmap.width * pixmap.height; ++i) {
                const auto* p = reinterpret_cast<const unsigned char*>(pixmap.argb.constData()) + 4 * i;
                const double a = p[0] / 255.0;
                if (a < 0.9) continue;
                ++solid;
                const double l = luminance(p[1] / 255.0 * a + panel * (1 - a), p[2] / 255.0 * a + panel * (1 - a),
                                           p[3] / 255.0 * a + panel * (1 - a));
                if ((std::max(l, panelL) + 0.05) / (std::min(l, panelL) + 0.05) >= 3.0) ++legible;
            }
            // Solid pixels must cover more than a twentieth of the area. At 22×22 = 484 pixels,
            // that means at least 25.
            EXPECT_GT(solid, pixmap.width * pixmap.height / 20) << state << " " << pixmap.width << " px";
            // Integer division: 100 solid pixels need 95 legible ones, and 19 solid pixels need
            // 18.
            EXPECT_GE(legible, solid * 95 / 100) << state << " " << pixmap.width << " px on panel " << panel;
        }
    }
}

// Each test gets its own temporary home, and start() returns only once the program has logged that
// it listens for the hotkey.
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
    // The item is matched by process id, so a tray item from any other process is not picked up.
    ASSERT_TRUE(item.waitForItem(10000, talvex_->pid())) << item.lastError().toStdString();
    DbusMenuClient menu(item);
    // The layout is re-read until the predicate holds or 10 s pass. Here that means a status line
    // starting "Status: Ready ".
    ASSERT_TRUE(menu.waitForLayout(
        [](const MenuItem& root) {
            const MenuItem* status = root.findPrefix("Status: ");
            return status && status->label.startsWith("Status: Ready ");
        },
        10000))
        << (menu.layout() ? menu.layout()->dump().toStdString() : menu.lastError().toStdString());
    EXPECT_EQ(item.toolTip().title, "Ready \u2014 hold Left Control to dictate");
    EXPECT_TRUE(item.hasIconPixmap()) << "our own pixels, whatever the panel's theme has";
    expectLegibleIcon(item, "ready");

    auto root = menu.layout();
    ASSERT_TRUE(root);
    // The first label is taken from the layout itself because the text after "Ready " is not
    // pinned. The rest of the list fixes both the order and where the separators sit.
    EXPECT_EQ(labels(&*root), (QStringList{root->children.at(0).label, "-", "Pause Dictation Service", "Backend: Gemini",
                                           "Mode: Standard \U0001F399\uFE0F", "Recent Dictations", "Paste Last Dictation",
                                           "Tools", "Settings\u2026", "About and Help", "-", "Quit Talvex"}))
        << root->dump().toStdString();
    EXPECT_FALSE(root->children.at(0).enabled) << "the status line is not a command";
    EXPECT_EQ(labels(root->child("Tools")),
              (QStringList{"Stop Recording Now", "-", "Continuous Dictation: Off", "Wake Word (say 'record'): Off", "-",
                           "AI Utilities \u2728", "Transcribe File\u2026", "-", "Start Meeting Recording",
                           "Meeting Notes\u2026"}));
    EXPECT_EQ(labels(root->child("About and Help")),
              (QStringList{"About Talvex", "Check for Updates\u2026", "Take the Tour\u2026", "-",
                           "Export Diagnostics\u2026"}));
    const MenuItem* paste = root->child("Paste Last Dictation");
    ASSERT_NE(paste, nullptr);
    EXPECT_FALSE(paste->enabled) << "nothing to paste yet";
    // Labels arrive as written (no mnemonic mark), and no key the panel cannot deliver.
    const std::function<void(const MenuItem&)> plain = [&](const MenuItem& m) {
        // This walks the whole tree recursively, so submenus at any depth are held to the same
        // rules.
        for (const auto& child : m.children) {
            EXPECT_EQ(child.rawLabel, child.label) << child.rawLabel.toStdString();
            EXPECT_TRUE(child.shortcut.isEmpty()) << child.label.toStdString() << ": " << child.shortcut.toStdString();
            plain(child);
        }
    };
    plain(*root);
    // One-of-many choices are radio items; switches are check marks.
    for (const char* choice : {"Backend: Gemini", "Mode: Standard \U0001F399\uFE0F"}) {
        // Items without a toggle type are skipped. Each of these submenus must still offer at
        // least two radio items with exactly one checked.
        const MenuItem* sub = root->child(QString::fromUtf8(choice));
        ASSERT_NE(sub, nullptr) << choice;
        int radios = 0, on = 0;
        for (const auto& c : sub->children) {
            if (c.isSeparator() || c.toggleType.isEmpty()) continue;
            EXPECT_EQ(c.toggleType, "radio") << choice << " / " << c.label.toStdString();
            ++radios;
            if (c.isChecked()) ++on;
        }
        EXPECT_GE(radios, 2) << sub->dump().toStdString();
        EXPECT_EQ(on, 1) << sub->dump().toStdString();
    }
    EXPECT_EQ(root->child("Tools")->child("Continuous Dictation: Off")->toggleType, "checkmark");

    // A hold into the test application shows in the status line and the icon.
    xdotool({"keydown", "Control_L"});
    // Recording is confirmed through the menu's status line. The microphone is fed, and the icon
    // checked in its dictating state, only in that case. The key is released before the assertion,
    // so a failure does not leave it held.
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
    if (recording) expectLegibleIcon(item, "dictating");
    xdotool({"keyup", "Control_L"});
    ASSERT_TRUE(recording) << talvex_->output();
    ASSERT_TRUE(talvex_->waitForLine("Inserted: ")) << talvex_->output();
    // Both the first insertion and the paste below are compared against this text, so after
    // pasting the field must hold it twice in a row.
    const QString once = "Go forward ten meters.";
    ASSERT_TRUE(processEventsUntil([&] { return app.text("line") == once; }, 5000)) << app.text("line").toStdString();

    // Paste Last Dictation inserts the same text again.
    ASSERT_TRUE(menu.waitForLayout([](const MenuItem& r) { return r.child("Paste Last Dictation")->enabled; }, 5000));
    // The click waits for the item to become enabled first, because right after insertion the menu
    // may still show it disabled.
    ASSERT_TRUE(menu.clickPath({"Paste Last Dictation"})) << menu.lastError().toStdString();
    EXPECT_TRUE(processEventsUntil([&] { return app.text("line") == once + once; }, 5000))
        << app.text("line").toStdString() << "\n" << talvex_->output();

    // Pause, then resume.
    ASSERT_TRUE(menu.clickPath({"Pause Dictation Service"})) << menu.lastError().toStdString();
    // Pausing swaps the item for "Resume Dictation Service", so the predicate looks for the new
    // name next to the status change.
    EXPECT_TRUE(menu.waitForLayout(
        [](const MenuItem& r) {
            return r.findPrefix("Status: ")->label == "Status: Paused" && r.child("Resume Dictation Service");
        },
        5000));
    EXPECT_TRUE(talvex_->waitForLine("[HUD] Dictation Paused", 3000));
    expectLegibleIcon(item, "paused");
    ASSERT_TRUE(menu.clickPath({"Resume Dictation Service"})) << menu.lastError().toStdString();
    EXPECT_TRUE(menu.waitForLayout(
        [](const MenuItem& r) { return r.findPrefix("Status: ")->label.startsWith("Status: Ready "); }, 10000));

    // A backend and a mode chosen are saved and checked.
    ASSERT_TRUE(menu.clickPath({"Backend: Gemini", "PocketSphinx"})) << menu.lastError().toStdString();
    // After the choice, the submenu is renamed to "Backend: PocketSphinx", so it is looked up
    // under that name. The saved backend value is "apple_builtin", not the label text.
    EXPECT_TRUE(menu.waitForLayout(
        [](const MenuItem& r) {
            const MenuItem* b = r.child("Backend: PocketSphinx");
            return b && b->child("PocketSphinx") && b->child("PocketSphinx")->isChecked() && !b->child("Gemini")->isChecked();
        },
        5000))
        << menu.layout()->dump().toStdString();
    EXPECT_TRUE(processEventsUntil([&] { return config().value("transcriptionBackend", "") == "apple_builtin"; }, 3000));
    // Mode labels are read from a fresh layout. The Email item is found by its ending only,
    // because the text before " Email" is not pinned.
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
            // Choosing a mode renames the submenu, so it is found by its new prefix. The clicked
            // item must now be checked.
            const MenuItem* m = r.findPrefix("Mode: Email");
            return m && m->child(emailLabel) && m->child(emailLabel)->isChecked();
        },
        5000))
        << menu.layout()->dump().toStdString();
    // The saved mode must be exactly this fixed id.
    EXPECT_TRUE(processEventsUntil(
        [&] { return config().value("activeModeID", "") == "00000000-0000-0000-0000-000000000002"; }, 3000));

    // Quit during a recording: the process ends at once, with status 0.
    xdotool({"keydown", "Control_L"});
    // Each step depends on the one before it: the click happens only during a recording, and the
    // exit is awaited only after a click. The time runs from just before the click until the exit
    // and must stay under 2 s. The key is released before any assertion.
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

// No StatusNotifierItem watcher runs here, so the icon docks in the headless desktop's XEmbed
// tray. Button 1 must open a popup taller than 100 px, and Escape then closes it.
TEST_F(Tray, WithoutAPanelTheIconDocksInTheSystemTrayAndAClickOpensTheMenu) {
    start();
    XEmbedTray tray;
    ASSERT_TRUE(tray.isOpen());
    ASSERT_NE(tray.trayManager(), 0ul) << "the headless desktop runs a tray";
    const auto icon = tray.waitForDockedIcon(talvex_->pid(), {}, 10000);
    ASSERT_TRUE(icon) << tray.lastError().toStdString() << "\n" << talvex_->output();
    EXPECT_GT(icon->width, 0);
    // The popups already present are recorded, so that only a window appearing after the click
    // counts.
    const auto before = tray.popups(talvex_->pid());
    ASSERT_TRUE(tray.click(*icon, 1)) << tray.lastError().toStdString();
    const auto popup = tray.waitForNewPopup(talvex_->pid(), before, 5000);
    ASSERT_TRUE(popup) << "a left click pops the menu up";
    EXPECT_GT(popup->height, 100) << "the whole menu, not a tooltip";
    tray.key("Escape");
}

TEST_F(Tray, ASecondLaunchOpensTheRunningTalvexsSettings) {
    start();
    // The second launch shares the same HOME, prints one line, writes nothing to stderr and exits
    // with status 0.
    const auto second = runProcess(TALVEX_BINARY, {}, {{"HOME", home_.string()}});
    EXPECT_EQ(second.exitStatus, 0) << second.err;
    EXPECT_EQ(second.out, "Talvex is already running; its Settings window is open.\n");
    EXPECT_EQ(second.err, "");
    // The first one's window, found as the desktop sees it.
    bool shown = false;
    // The first instance's window is searched for by its exact, anchored title up to 50 times at
    // 100 ms intervals, about 5 s in all.
    for (int i = 0; i < 50 && !shown; ++i) {
        const auto found = runProcess("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^Talvex Settings$"});
        shown = found.exitStatus == 0 && !found.out.empty();
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(shown) << talvex_->output();
    // No exit within 200 ms is taken to mean that the first instance keeps running.
    EXPECT_FALSE(talvex_->waitForExit(200).has_value()) << "the first one runs on";
}

TEST_F(Tray, SigtermEndsTheServiceLikeQuit) {
    start();
    // SIGTERM must end the process within 2 s with status 0, the same status Quit gives.
    ASSERT_EQ(::kill(static_cast<pid_t>(talvex_->pid()), SIGTERM), 0);
    const auto status = talvex_->waitForExit(2000);
    ASSERT_TRUE(status.has_value()) << talvex_->output();
    EXPECT_EQ(*status, 0);
}

// A Wayland session with a watcher present gets the " — X11 apps only" suffix on both the status
// line and the tooltip.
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
    // The notice must appear once as a plain output line and once as a HUD line.
    EXPECT_NE(out.find(notice + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[HUD] " + notice), std::string::npos) << out;
    std::size_t count = 0;
    // The search restarts one character past each match. Since the HUD line also contains the
    // notice, a total of exactly two means the plain line and the HUD line each occur once.
    for (auto at = out.find(notice); at != std::string::npos; at = out.find(notice, at + 1)) ++count;
    EXPECT_EQ(count, 2u) << "printed once and shown once\n" << out;
}

}  // namespace
