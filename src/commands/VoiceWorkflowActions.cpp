/*
 * Carries out a matched voice workflow and supplies the Linux defaults for the environment it acts
 * through. execute first hands closing and deleting built-ins to env.desktopAction. Otherwise it
 * switches on the action type, building search addresses, checking URLs, expanding folders and
 * quoting shell templates before calling the WorkflowEnvironment callbacks. Any callback may be
 * empty, and that step is then skipped. Shell commands run on the global pool and their output
 * returns to the main thread. linuxWorkflowEnvironment fills in openURL, openApp and shell,
 * resolving application IDs through findDesktopFile.
 */
#include "commands/VoiceWorkflowActions.h"

#include "core/GlobalPool.h"
#include "core/Threading.h"
#include "config/ConfigStore.h"
#include "platform/ChildProcess.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace talvex {

namespace workflow {

const std::vector<std::string>& aiChatHosts() {
    static const std::vector<std::string> hosts = {"chatgpt.com", "claude.ai", "perplexity.ai"};
    return hosts;
}

// An empty template is returned as is. A template ending in "/" gets the query as one encoded path
// segment. One ending in "=" or "&" gets it as an encoded parameter value. Any other template is
// returned unchanged and the query is dropped. Example: "…?q=" with "a&b c" gives "…?q=a%26b%20c".
std::string searchURL(const std::string& urlTemplate, const std::string& query) {
    if (urlTemplate.empty()) return urlTemplate;
    const QByteArray q = QByteArray::fromStdString(query);
    if (urlTemplate.back() == '/') {
        // One path segment: "/" and "?" in the query must not start a new segment or the query string.
        return urlTemplate + QUrl::toPercentEncoding(QString::fromUtf8(q), "!$&'()*+,;=:@").toStdString();
    }
    const char last = urlTemplate.back();
    if (last != '=' && last != '&') return urlTemplate;
    // One parameter value: "&", "=", "+" and "#" would split or end it.
    return urlTemplate + QUrl::toPercentEncoding(QString::fromUtf8(q), "!$'()*,;:@/?").toStdString();
}

// Walks the template tracking shell quoting, so each "{query}" is replaced by a form that expands
// to the query as one word in that context. Example: "echo '{query}!'" becomes "echo
// ''\"$TALVEX_QUERY\"'!'", closing the single quotes around a double-quoted reference. The query
// itself is only placed in the returned environment.
ShellCommand shellCommand(const std::string& tmpl, const std::string& query) {
    static const std::string token = "{query}";
    enum class Quote { none, single, dbl } state = Quote::none;
    std::string out;
    out.reserve(tmpl.size() + 32);
    for (std::size_t i = 0; i < tmpl.size();) {
        if (tmpl.compare(i, token.size(), token) == 0) {
            switch (state) {
                case Quote::none: out += "\"$TALVEX_QUERY\""; break;
                case Quote::single: out += "'\"$TALVEX_QUERY\"'"; break;
                case Quote::dbl: out += "${TALVEX_QUERY}"; break;
            }
            i += token.size();
            continue;
        }
        const char c = tmpl[i];
        out += c;
        ++i;
        // Inside single quotes a backslash is literal and only a quote ends the state. Elsewhere a
        // backslash copies the next character, so "\{query}" stays literal text.
        if (state == Quote::single) {
            if (c == '\'') state = Quote::none;
        } else if (c == '\\' && i < tmpl.size()) {
            out += tmpl[i++];  // an escaped character never changes the quoting
        } else if (state == Quote::none && c == '\'') {
            state = Quote::single;
        } else if (c == '"') {
            state = state == Quote::dbl ? Quote::none : Quote::dbl;
        }
    }
    return {out, {{"TALVEX_QUERY", query}}};
}

// Returns "" when the child did not start or its output is not UTF-8. The output counts as UTF-8
// only if decoding and re-encoding gives back the same bytes.
std::string shell(const std::string& command, const std::map<std::string, std::string>& env) {
    ChildOptions options;
    options.extraEnvironment = env;
    const ChildResult r = runChild({"/bin/sh", "-c", command}, options);
    if (!r.started) return "";
    const QByteArray bytes = QByteArray::fromStdString(r.out);
    const QString text = QString::fromUtf8(bytes);
    if (text.toUtf8() != bytes) return "";  // not UTF-8
    return text.trimmed().toStdString();
}

// IDs containing "/" or ".." are rejected, so the lookup stays inside the applications folders.
// Roots are searched in this order: XDG_DATA_HOME or ~/.local/share, then XDG_DATA_DIRS (default
// /usr/local/share:/usr/share), then the flatpak exports. The first regular file found wins.
std::string findDesktopFile(const std::string& desktopId) {
    if (desktopId.empty() || desktopId.find('/') != std::string::npos || desktopId.find("..") != std::string::npos)
        return "";
    std::vector<std::filesystem::path> roots;
    if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home) roots.emplace_back(home);
    else roots.push_back(homeDirectory() / ".local" / "share");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::stringstream list(dirs && *dirs ? dirs : "/usr/local/share:/usr/share");
    for (std::string d; std::getline(list, d, ':');)
        if (!d.empty()) roots.emplace_back(d);
    roots.emplace_back("/var/lib/flatpak/exports/share");
    // "kde-org.foo" may live in applications/kde/org.foo.desktop.
    std::vector<std::string> relative = {desktopId + ".desktop"};
    // Each dash is replaced on its own: "a-b-c" tries a/b-c.desktop and a-b/c.desktop, never
    // a/b/c.desktop, after a-b-c.desktop.
    for (std::size_t p = desktopId.find('-'); p != std::string::npos; p = desktopId.find('-', p + 1)) {
        std::string sub = desktopId;
        sub[p] = '/';
        relative.push_back(sub + ".desktop");
    }
    for (const auto& root : roots)
        for (const auto& rel : relative) {
            std::error_code ec;
            const auto candidate = root / "applications" / rel;
            // The error_code overload makes an unreadable path count as absent instead of
            // throwing.
            if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
        }
    return "";
}

namespace {

// A strict parse with a non-empty scheme is required, so bare words and relative paths are never
// opened.
bool isValidURL(const std::string& url) {
    const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
    return !url.empty() && u.isValid() && !u.scheme().isEmpty();
}

// Only "~" and "~/…" are expanded; "~user" is left as it stands.
std::string expandHome(const std::string& path) {
    if (path == "~") return homeDirectory().string();
    if (path.rfind("~/", 0) == 0) return (homeDirectory() / path.substr(2)).string();
    return path;
}

}  // namespace

void execute(const VoiceWorkflow& w, const std::string& query, const WorkflowEnvironment& env) {
    using Type = VoiceWorkflow::ActionType;
    // A workflow that maps to a built-in gets nothing but env.desktopAction, with the query as the
    // spoken name.
    if (const auto action = desktopAction(w)) {
        if (env.desktopAction) env.desktopAction(*action, query);
        return;
    }
    auto open = [&](const std::string& url) {
        if (isValidURL(url) && env.openURL) env.openURL(url);
    };
    switch (w.actionType) {
        case Type::webSearch: {
            open(searchURL(w.actionValue, query));
            // With an empty query the page still opens, but the clipboard and the Return press are
            // skipped.
            if (query.empty()) return;
            if (env.setClipboardText) env.setClipboardText(query);
            // The Return press is scheduled at most once, for the first AI-chat host found
            // anywhere in the template.
            for (const auto& host : aiChatHosts()) {
                if (w.actionValue.find(host) == std::string::npos) continue;
                if (env.pressReturn) runOnMainAfter(kAIChatSubmitDelaySeconds, env.pressReturn);
                break;
            }
            return;
        }
        case Type::openURL:
            open(w.actionValue);
            return;
        case Type::openApp:
            if (env.openApp) env.openApp(w.actionValue);
            return;
        case Type::openFolder: {
            const std::string folder = expandHome(w.actionValue);
            std::error_code ec;
            if (std::filesystem::is_directory(folder, ec))
                open(QUrl::fromLocalFile(QString::fromStdString(folder)).toString(QUrl::FullyEncoded).toStdString());
            return;
        }
        case Type::runShell: {
            const ShellCommand command = shellCommand(w.actionValue, query);
            // The command and the callbacks are copied into the task so it does not depend on env
            // after execute returns.
            auto run = env.shell;
            auto show = env.showOutput;
            if (!run) return;
            globalAsync([command, run, show] {
                const std::string output = run(command.command, command.environment);
                // Empty output (no start, non-UTF-8 or nothing printed) shows nothing.
                if (output.empty() || !show) return;
                runOnMain([show, output] { show(output); });
            });
            return;
        }
    }
}

}  // namespace workflow

WorkflowEnvironment linuxWorkflowEnvironment() {
    WorkflowEnvironment env;
    env.openURL = [](const std::string& url) { return spawnDetached({"xdg-open", url}); };
    env.openApp = [](const std::string& desktopId) {
        const std::string file = workflow::findDesktopFile(desktopId);
        if (file.empty()) return false;  // not installed: nothing happens
        // gtk-launch with the bare ID is tried only when spawning gio launch on the found file
        // returns false.
        return spawnDetached({"gio", "launch", file}) || spawnDetached({"gtk-launch", desktopId});
    };
    env.shell = [](const std::string& command, const std::map<std::string, std::string>& extra) {
        return workflow::shell(command, extra);
    };
    return env;
}

}  // namespace talvex
