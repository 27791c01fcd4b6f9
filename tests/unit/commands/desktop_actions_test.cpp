/*
 * Drives the desktop actions through FakeDesktop, an in-memory Environment whose callbacks record
 * close requests, terminations, deferred callbacks and messages. It covers matching apps by name,
 * polite closing, force quit with a grace delay, and closing all apps with exceptions. It also
 * covers moving Downloads items to the Trash and the rule that built-in workflows reach these
 * actions directly instead of through a shell.
 */
#include "commands/DesktopActions.h"
#include "commands/VoiceWorkflowActions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using namespace talvex;
using namespace talvex::desktopactions;

namespace {

// Builds a window with the fields that matching reads; desktopId and title default to empty.
AppWindow window(unsigned long id, std::int32_t pid, std::string instance, std::string klass,
                 std::string desktopId = "", std::string title = "") {
    AppWindow w;
    w.windowId = id;
    w.pid = pid;
    w.wmInstance = std::move(instance);
    w.wmClass = std::move(klass);
    w.desktopId = std::move(desktopId);
    w.title = std::move(title);
    return w;
}

// A desktop in memory: closing a window removes it unless its application
// keeps it open (unsaved work); SIGTERM ends every window of the process.
struct FakeDesktop {
    std::vector<AppWindow> open;
    // Process ids whose windows stay open after a close request.
    std::vector<std::int32_t> keepsOpen;
    std::vector<unsigned long> closeRequests;
    std::vector<std::int32_t> terminated;
    std::vector<std::string> shown;
    // Deferred callbacks with their delays; they run only when runLater is called, so a test
    // decides when the grace time has passed.
    std::vector<std::pair<double, std::function<void()>>> later;

    Environment env() {
        Environment e;
        // Returns a copy of what is open right now, so later calls see windows removed by earlier
        // closes.
        e.windows = [this] { return open; };
        e.closeWindow = [this](unsigned long id) {
            closeRequests.push_back(id);
            std::erase_if(open, [&](const AppWindow& w) {
                // A window goes away only if its process is not in keepsOpen.
                return w.windowId == id && std::find(keepsOpen.begin(), keepsOpen.end(), *w.pid) == keepsOpen.end();
            });
            // Reports success even when the window stayed open.
            return true;
        };
        e.terminate = [this](std::int32_t pid) {
            terminated.push_back(pid);
            std::erase_if(open, [&](const AppWindow& w) { return w.pid == pid; });
            return true;
        };
        e.after = [this](double s, std::function<void()> f) { later.emplace_back(s, std::move(f)); };
        // Background and main-thread work run at once, so run() has finished all but the deferred
        // steps by the time it returns.
        e.inBackground = [](std::function<void()> f) { f(); };
        e.onMain = [](std::function<void()> f) { f(); };
        e.show = [this](const std::string& m) { shown.push_back(m); };
        // Matches the pid of window 5 below, the app's own window.
        e.ownPid = 4242;
        return e;
    }
    void runLater() {
        // Taking the list out before the loop lets a callback schedule new work without
        // invalidating the iteration.
        auto pending = std::move(later);
        for (auto& [s, f] : pending) f();
    }
};

std::vector<AppWindow> sampleDesktop() {
    // Windows 1 and 2 share process 100; window 5 belongs to ownPid.
    return {
        window(1, 100, "Navigator", "firefox-esr", "firefox-esr", "Mail"),
        window(2, 100, "Navigator", "firefox-esr", "firefox-esr", "News"),
        window(3, 200, "gedit", "Gedit", "org.gnome.gedit", "notes.txt"),
        window(4, 300, "org.gnome.Nautilus", "Org.gnome.Nautilus", "org.gnome.Nautilus", "Home"),
        window(5, 4242, "talvex", "Talvex", "io.github.talvex.Talvex", "Settings"),
    };
}

}  // namespace

TEST(DesktopActions, AnApplicationIsNamedOnlyByItsExactClassInstanceOrDesktopId) {
    const auto desktop = sampleDesktop();
    // Matching is an exact, case-insensitive comparison against class, instance or desktop ID;
    // partial names, titles and blank names match nothing.
    const std::pair<const char*, std::vector<unsigned long>> cases[] = {
        {"firefox-esr", {1, 2}},      // class
        {"NAVIGATOR", {1, 2}},        // instance, any case
        {"org.gnome.gedit", {3}},     // desktop-file ID
        {"gedit", {3}},
        {"fire", {}},                 // part of a name
        {"firefox", {}},
        {"mail", {}},                 // a window title is not a name
        {"", {}},
        {"   ", {}},
    };
    for (const auto& [name, ids] : cases) {
        std::vector<unsigned long> got;
        // Windows come back in desktop order.
        for (const auto& w : windowsNamed(desktop, name)) got.push_back(w.windowId);
        EXPECT_EQ(got, ids) << name;
    }
}

TEST(DesktopActions, CloseAppClosesEveryMatchingWindowPolitelyAndSaysSo) {
    FakeDesktop d;
    d.open = sampleDesktop();
    // Mixed case still matches. A polite close only requests closing: nothing is terminated and
    // nothing is deferred.
    run(DesktopAction::closeApp, "Firefox-ESR", d.env());
    EXPECT_EQ(d.closeRequests, (std::vector<unsigned long>{1, 2}));
    EXPECT_TRUE(d.terminated.empty());
    EXPECT_TRUE(d.later.empty());
    // With several windows, the message gives the count and the titles.
    EXPECT_EQ(d.shown, (std::vector<std::string>{"\u2705 Closed: Firefox-ESR (2 windows: Mail, News)"}));

    d.shown.clear();
    d.closeRequests.clear();
    run(DesktopAction::closeApp, "gedit", d.env());
    run(DesktopAction::closeApp, "zork", d.env());
    run(DesktopAction::closeApp, "", d.env());
    run(DesktopAction::forceQuit, "", d.env());
    EXPECT_EQ(d.closeRequests, (std::vector<unsigned long>{3}));
    // One window gives a plain message; an unknown name and each empty name produce exactly one
    // message, and an empty force quit is also asked to name an app to close.
    EXPECT_EQ(d.shown, (std::vector<std::string>{"\u2705 Closed: gedit", "\u274C No open app called zork",
                                                 "Say which app to close", "Say which app to close"}));
}

TEST(DesktopActions, ForceQuitEndsOnlyWhatIsStillOpenAfterTheGraceTime) {
    FakeDesktop d;
    d.open = sampleDesktop();
    d.open.push_back(window(6, 200, "gedit", "Gedit", "org.gnome.gedit", "draft.txt"));
    d.keepsOpen = {200};  // gedit asks about unsaved work and waits
    auto env = d.env();
    // The grace time becomes the delay of the single deferred step.
    env.graceSeconds = 5;
    run(DesktopAction::forceQuit, "gedit", env);
    // Every matching window is first asked to close, like a plain close.
    EXPECT_EQ(d.closeRequests, (std::vector<unsigned long>{3, 6}));
    EXPECT_TRUE(d.terminated.empty()) << "nothing is ended before the grace time";
    ASSERT_EQ(d.later.size(), 1u);
    EXPECT_EQ(d.later[0].first, 5);
    d.runLater();
    EXPECT_EQ(d.terminated, (std::vector<std::int32_t>{200})) << "one SIGTERM for the process, not one per window";

    // Windows that closed in time leave their process alone.
    FakeDesktop closed;
    closed.open = sampleDesktop();
    // Firefox's windows close on request, so by the time the deferred check runs nothing is left
    // to end.
    run(DesktopAction::forceQuit, "firefox-esr", closed.env());
    closed.runLater();
    EXPECT_TRUE(closed.terminated.empty());

    // Talvex never ends itself, even when named.
    FakeDesktop self;
    self.open = sampleDesktop();
    // Even when its own window refuses to close, process 4242 is never terminated.
    self.keepsOpen = {4242};
    run(DesktopAction::forceQuit, "talvex", self.env());
    self.runLater();
    EXPECT_TRUE(self.terminated.empty());
}

TEST(DesktopActions, CloseAllLeavesTalvexTheFileManagerPanelsAndTheNamedApp) {
    auto panel = window(7, 500, "xfce4-panel", "Xfce4-panel");
    // Has no desktop ID or title; the flag alone marks it as a panel.
    panel.isPanelOrDesktop = true;
    {
        FakeDesktop d;
        d.open = sampleDesktop();
        d.open.push_back(panel);
        run(DesktopAction::closeAllApps, "", d.env());
        // Window 4 (the file manager), window 5 (this app) and panel 7 are left alone.
        EXPECT_EQ(d.closeRequests, (std::vector<unsigned long>{1, 2, 3}));
        EXPECT_EQ(d.shown, (std::vector<std::string>{"\u2705 All apps closed"}));
    }
    {
        FakeDesktop d;
        d.open = sampleDesktop();
        d.open.push_back(panel);
        run(DesktopAction::closeAllExcept, "gedit", d.env());
        // gedit's window 3 is kept too, along with the usual exceptions.
        EXPECT_EQ(d.closeRequests, (std::vector<unsigned long>{1, 2}));
        EXPECT_EQ(d.shown, (std::vector<std::string>{"\u2705 Closed all except: gedit"}));
    }
    {
        // An unknown or missing name closes nothing at all.
        FakeDesktop d;
        d.open = sampleDesktop();
        run(DesktopAction::closeAllExcept, "geditt", d.env());
        run(DesktopAction::closeAllExcept, "", d.env());
        EXPECT_TRUE(d.closeRequests.empty());
        EXPECT_EQ(d.shown, (std::vector<std::string>{"\u274C No open app called geditt", "Say which app to keep open"}));
    }
}

TEST(DesktopActions, EmptyDownloadsMovesTheVisibleItemsToTheTrashAndCountsWhatMoved) {
    // The process id keeps concurrent test runs apart, and the first remove_all clears anything
    // left over.
    const auto root = std::filesystem::temp_directory_path() / ("talvex-downloads-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    const auto downloads = root / "Downloads", trash = root / "Trash";
    std::filesystem::create_directories(downloads / "album");
    std::filesystem::create_directories(trash);
    // The hidden file should not be offered; the album subdirectory should be.
    for (const char* f : {"a.pdf", "b.zip", "stuck.iso", ".hidden"}) std::ofstream(downloads / f) << "x";

    FakeDesktop d;
    auto env = d.env();
    env.downloadsFolder = [&] { return downloads; };
    std::vector<std::filesystem::path> asked;
    // The fake trash moves every path except stuck.iso, to mimic one item that fails to move.
    env.moveToTrash = [&](const std::vector<std::filesystem::path>& paths) {
        asked = paths;
        for (const auto& p : paths)
            if (p.filename() != "stuck.iso") std::filesystem::rename(p, trash / p.filename());
    };
    run(DesktopAction::emptyDownloads, "", env);
    // The request lists visible files and folders in name order and leaves out the dot-file.
    EXPECT_EQ(asked, (std::vector<std::filesystem::path>{downloads / "a.pdf", downloads / "album",
                                                         downloads / "b.zip", downloads / "stuck.iso"}));
    EXPECT_EQ(d.shown, (std::vector<std::string>{
                           "\U0001F5D1\uFE0F Moved 3 items from Downloads to the Trash \u2014 1 could not be moved"}));
    EXPECT_TRUE(std::filesystem::exists(trash / "album"));

    // A missing folder moves nothing and says so.
    d.shown.clear();
    asked.clear();
    env.downloadsFolder = [&] { return root / "missing"; };
    run(DesktopAction::emptyDownloads, "", env);
    EXPECT_TRUE(asked.empty());
    // Without the folder, moveToTrash is never called and the message has no failure clause.
    EXPECT_EQ(d.shown, (std::vector<std::string>{"\U0001F5D1\uFE0F Moved 0 items from Downloads to the Trash"}));
    std::filesystem::remove_all(root);
}

TEST(DesktopActions, BuiltInsCarryNoCommandThatKillsOrDeletesAndReachTalvexItself) {
    const auto all = VoiceWorkflow::defaults();
    int desktopActions = 0;
    for (const auto& w : all) {
        // Each built-in's action text is checked for commands that end processes, delete files or
        // close windows.
        for (const char* dangerous : {"pkill", "killall", "kill ", "rm -", "--empty", "wmctrl -i -c"})
            EXPECT_EQ(w.actionValue.find(dangerous), std::string::npos) << w.triggerPhrase << ": " << w.actionValue;
        // Only built-ins tied to a desktop action return one; the last check shows this takes more
        // than the trigger phrase.
        const auto action = desktopAction(w);
        if (!action) continue;
        ++desktopActions;
        // Executing the built-in hands it to the desktop action, never to a shell.
        WorkflowEnvironment env;
        int shells = 0;
        std::vector<std::pair<DesktopAction, std::string>> handed;
        env.shell = [&](const std::string&, const std::map<std::string, std::string>&) {
            ++shells;
            return std::string();
        };
        // Records each handoff so the test can check that exactly one happens and that it is the
        // expected action.
        env.desktopAction = [&](DesktopAction a, const std::string& name) { handed.emplace_back(a, name); };
        workflow::execute(w, "Firefox", env);
        EXPECT_EQ(shells, 0) << w.triggerPhrase;
        ASSERT_EQ(handed.size(), 1u) << w.triggerPhrase;
        EXPECT_EQ(handed[0].first, *action);
    }
    // Exactly six built-ins map to desktop actions.
    EXPECT_EQ(desktopActions, 6);

    // A workflow a user wrote with the same trigger runs as written.
    VoiceWorkflow own{"id", "close app", VoiceWorkflow::ActionType::runShell, "echo mine", "", true, false};
    EXPECT_FALSE(desktopAction(own).has_value());
}
