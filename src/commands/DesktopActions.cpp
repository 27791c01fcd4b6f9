/*
 * Carries out the spoken desktop commands: closing apps by name, closing all or all but one,
 * force-quitting, and emptying Downloads or the Trash. run picks the branch, and it reaches the
 * system only through the function members of the Environment it is given. That lets a caller
 * substitute every effect; linuxEnvironment fills those members with X window, process, gio and
 * main-thread calls. Work that blocks runs through env.inBackground on a copy of the Environment,
 * and user messages are passed back through env.onMain. Force-quit first closes the windows, then
 * schedules a later pass with env.after that sends SIGTERM to processes whose windows are still
 * open.
 */
#include "commands/DesktopActions.h"

#include "config/ConfigStore.h"
#include "core/GlobalPool.h"
#include "core/TalvexLogger.h"
#include "core/Threading.h"
#include "platform/ChildProcess.h"
#include "platform/Workspace.h"

#include <QString>

#include <algorithm>
#include <csignal>
#include <memory>
#include <set>
#include <unistd.h>

namespace talvex::desktopactions {

namespace {

bool sameName(const std::string& a, const std::string& b) {
    // An empty field never matches. The comparison ignores case through QString, so "firefox"
    // matches a class of "Firefox".
    return !a.empty() && QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// Windows "close all" leaves alone: panels and the desktop, Talvex's own and
// the file manager's.
bool keptByCloseAll(const AppWindow& w, std::int32_t ownPid) {
    // Panels, desktops and this process's own windows are always kept. The listed names are then
    // matched as substrings of the lower-cased instance, class, desktop id and title, so any
    // window whose title contains one of them is kept too.
    if (w.isPanelOrDesktop || (w.pid && *w.pid == ownPid)) return true;
    const QString line =
        QString::fromStdString(w.wmInstance + " " + w.wmClass + " " + w.desktopId + " " + w.title).toLower();
    for (const char* kept : {"talvex", "nautilus", "dolphin", "thunar"})
        if (line.contains(QLatin1String(kept))) return true;
    return false;
}

// "Firefox", or "Firefox (2 windows: Mail, News)" when several closed.
std::string describeClosed(const std::string& name, const std::vector<AppWindow>& closed) {
    // Untitled windows still count toward the number shown but are left out of the title list.
    if (closed.size() < 2) return name;
    std::string titles;
    for (const auto& w : closed) {
        if (w.title.empty()) continue;
        if (!titles.empty()) titles += ", ";
        titles += w.title;
    }
    std::string out = name + " (" + std::to_string(closed.size()) + " windows";
    if (!titles.empty()) out += ": " + titles;
    return out + ")";
}

void closeAll(const std::vector<AppWindow>& windows, const Environment& env) {
    // When closeWindow is unset, nothing is closed and nothing is reported.
    for (const auto& w : windows)
        if (env.closeWindow) env.closeWindow(w.windowId);
}

// Ends the processes of windows still open after the grace time.
void terminateWhereStillOpen(const std::vector<AppWindow>& closing, const Environment& env) {
    std::set<unsigned long> ids;
    for (const auto& w : closing) ids.insert(w.windowId);
    std::set<std::int32_t> ended;
    // The window list is fetched again, so only windows from the original closing set that are
    // still open are considered. PIDs 0 and 1 and this process are skipped. The ended set sends
    // SIGTERM to each process once, even if it owns several such windows.
    for (const auto& w : env.windows()) {
        if (!ids.count(w.windowId) || !w.pid || *w.pid <= 1 || *w.pid == env.ownPid) continue;
        if (!ended.insert(*w.pid).second) continue;
        if (env.terminate) env.terminate(*w.pid);
        if (env.log)
            env.log("workflow_force_quit: window still open after " + std::to_string(env.graceSeconds) +
                    " s, SIGTERM to pid " + std::to_string(*w.pid));
    }
}

void emptyDownloads(const Environment& env) {
    const std::filesystem::path folder = env.downloadsFolder();
    std::vector<std::filesystem::path> items;
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) {
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string leaf = it->path().filename().string();
            // Hidden entries are left in place.
            if (!leaf.empty() && leaf[0] != '.') items.push_back(it->path());
        }
    }
    // Sorting gives the trash command a fixed order, whatever order the directory listing
    // returned.
    std::sort(items.begin(), items.end());
    if (!items.empty() && env.moveToTrash) env.moveToTrash(items);
    std::size_t moved = 0;
    for (const auto& item : items) {
        std::error_code gone;
        // An item counts as moved only once it is gone. symlink_status does not follow links, so a
        // trashed symbolic link counts even if its target is missing.
        if (!std::filesystem::exists(std::filesystem::symlink_status(item, gone))) ++moved;
    }
    std::string message = "\U0001F5D1\uFE0F Moved " + std::to_string(moved) + (moved == 1 ? " item" : " items") +
                          " from Downloads to the Trash";
    if (moved < items.size())
        message += " \u2014 " + std::to_string(items.size() - moved) + " could not be moved";
    if (env.log)
        env.log("workflow_empty_downloads: " + std::to_string(moved) + " of " + std::to_string(items.size()) +
                " moved to the Trash");
    // This runs on a background thread, so the message is shown on the main thread. show is
    // captured by value because env belongs to the background task.
    env.onMain([show = env.show, message] {
        if (show) show(message);
    });
}

}  // namespace

std::vector<AppWindow> windowsNamed(const std::vector<AppWindow>& windows, const std::string& name) {
    std::vector<AppWindow> found;
    // A blank or whitespace-only name matches nothing. Matching uses instance, class and desktop
    // id, never the title.
    if (QString::fromStdString(name).trimmed().isEmpty()) return found;
    for (const auto& w : windows)
        if (sameName(w.wmInstance, name) || sameName(w.wmClass, name) || sameName(w.desktopId, name))
            found.push_back(w);
    return found;
}

void run(DesktopAction action, const std::string& name, const Environment& env) {
    auto show = [&](const std::string& message) {
        if (env.show) env.show(message);
    };
    switch (action) {
        case DesktopAction::closeApp:
        case DesktopAction::forceQuit: {
            if (name.empty()) return show("Say which app to close");
            const auto matching = windowsNamed(env.windows(), name);
            if (matching.empty()) return show("\u274C No open app called " + name);
            closeAll(matching, env);
            show("\u2705 Closed: " + describeClosed(name, matching));
            if (action == DesktopAction::forceQuit && env.after) {
                // env is a reference that may not outlive this call, so the delayed pass gets its
                // own copy, along with the list of windows it closed.
                Environment later = env;
                env.after(env.graceSeconds, [later, matching] { terminateWhereStillOpen(matching, later); });
            }
            return;
        }
        case DesktopAction::closeAllApps: {
            std::vector<AppWindow> closing;
            for (const auto& w : env.windows())
                if (!keptByCloseAll(w, env.ownPid)) closing.push_back(w);
            closeAll(closing, env);
            return show("\u2705 All apps closed");
        }
        case DesktopAction::closeAllExcept: {
            if (name.empty()) return show("Say which app to keep open");
            const auto all = env.windows();
            const auto keep = windowsNamed(all, name);
            if (keep.empty()) return show("\u274C No open app called " + name);
            std::vector<AppWindow> closing;
            for (const auto& w : all) {
                // Kept windows are recognised by window id. The close-all rules still protect
                // panels and this process.
                const bool kept = std::any_of(keep.begin(), keep.end(),
                                              [&](const AppWindow& k) { return k.windowId == w.windowId; });
                if (!kept && !keptByCloseAll(w, env.ownPid)) closing.push_back(w);
            }
            closeAll(closing, env);
            return show("\u2705 Closed all except: " + name);
        }
        case DesktopAction::emptyDownloads: {
            // The copy outlives this call, because the background task runs after run returns.
            Environment copy = env;
            env.inBackground([copy] { emptyDownloads(copy); });
            return;
        }
        case DesktopAction::emptyTrash: {
            Environment copy = env;
            env.inBackground([copy] {
                // An unset emptyTrash counts as failure, so the user sees the failure message.
                const bool ok = copy.emptyTrash && copy.emptyTrash();
                if (!ok && copy.log) copy.log("workflow_empty_trash: gio trash --empty failed");
                copy.onMain([show = copy.show, ok] {
                    if (show) show(ok ? "\U0001F5D1\uFE0F Trash emptied" : "\u274C Could not empty the Trash");
                });
            });
            return;
        }
    }
}

Environment linuxEnvironment(std::function<void(const std::string& message)> show) {
    namespace ws = platform::workspace;
    Environment env;
    env.windows = [] {
        std::vector<AppWindow> windows;
        for (const auto& w : ws::clientWindows()) {
            AppWindow a;
            a.windowId = w.windowId;
            a.pid = w.pid;
            a.wmInstance = w.wmInstance;
            a.wmClass = w.wmClass;
            a.title = w.title.value_or("");
            a.isPanelOrDesktop = w.isPanelOrDesktop;
            const auto identity = ws::identifyApplication(w);
            // identifyApplication falls back to the lower-cased class, which already matches.
            a.desktopId = identity.identifier;
            windows.push_back(std::move(a));
        }
        return windows;
    };
    env.closeWindow = [](unsigned long id) { return ws::closeWindow(id); };
    // The pid > 1 guard keeps SIGTERM away from process 0, which would signal the whole process
    // group, and from init.
    env.terminate = [](std::int32_t pid) { return pid > 1 && ::kill(pid, SIGTERM) == 0; };
    env.after = [](double seconds, std::function<void()> f) { runOnMainAfter(seconds, std::move(f)); };
    env.inBackground = [](std::function<void()> f) { globalAsync(std::move(f)); };
    env.onMain = [](std::function<void()> f) { runOnMain(std::move(f)); };
    env.downloadsFolder = [] { return homeDirectory() / "Downloads"; };
    env.moveToTrash = [](const std::vector<std::filesystem::path>& paths) {
        // In batches, so that a full folder never passes the argument-list limit.
        constexpr std::size_t kBatch = 200;
        for (std::size_t i = 0; i < paths.size(); i += kBatch) {
            // "--" ends the options, so a file name that begins with "-" is passed to gio as a
            // path.
            std::vector<std::string> argv = {"gio", "trash", "--"};
            for (std::size_t j = i; j < std::min(paths.size(), i + kBatch); ++j) argv.push_back(paths[j].string());
            ChildOptions options;
            options.timeoutSeconds = 120;
            runChild(argv, options);
        }
    };
    env.emptyTrash = [] {
        ChildOptions options;
        options.timeoutSeconds = 120;
        const ChildResult r = runChild({"gio", "trash", "--empty"}, options);
        // Success requires the child to have started and to have exited with status 0.
        return r.started && r.exitStatus == 0;
    };
    env.show = std::move(show);
    env.log = [](const std::string& line) { TalvexLogger::shared().log(line); };
    env.ownPid = static_cast<std::int32_t>(::getpid());
    return env;
}

}  // namespace talvex::desktopactions
