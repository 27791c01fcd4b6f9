#pragma once
// Runs a matched voice workflow: opens a search, an address, an application or
// a folder, or runs a shell command with the spoken query.
#include "config/VoiceWorkflow.h"

#include <functional>
#include <map>
#include <string>

namespace talvex {

// What a workflow may do to the desktop. The service fills in the clipboard,
// the Return key, the HUD and the closing and deleting built-ins; the rest
// default to the Linux implementations.
struct WorkflowEnvironment {
    std::function<bool(const std::string& url)> openURL;            // default browser / handler
    std::function<bool(const std::string& desktopId)> openApp;      // false when not installed
    std::function<void(const std::string& text)> setClipboardText;  // main thread
    std::function<void()> pressReturn;                              // main thread, frontmost app
    std::function<void(const std::string& output)> showOutput;      // HUD, cyan, 8 s; main thread
    // Runs "/bin/sh -c command" with extra environment; trimmed standard output.
    std::function<std::string(const std::string& command, const std::map<std::string, std::string>& env)> shell;
    // The built-ins that close applications or delete files (main thread);
    // `name` is the spoken application name, "" when none was said. Left
    // empty, those built-ins do nothing.
    std::function<void(DesktopAction action, const std::string& name)> desktopAction;
};

// The Linux defaults: xdg-open for addresses and folders, gio launch for
// desktop-file IDs, /bin/sh for commands. Other members stay empty.
WorkflowEnvironment linuxWorkflowEnvironment();

namespace workflow {

// Hosts of the AI-chat web applications whose prefilled question is submitted
// with Return a moment after the page opens.
const std::vector<std::string>& aiChatHosts();
inline constexpr double kAIChatSubmitDelaySeconds = 3.5;

// The address a webSearch template opens for a query.
std::string searchURL(const std::string& urlTemplate, const std::string& query);

// A runShell template made safe: every "{query}" becomes a reference to the
// TALVEX_QUERY environment variable, quoted for where it stands, so the query
// is always exactly one word and never shell syntax.
struct ShellCommand {
    std::string command;
    std::map<std::string, std::string> environment;
};
ShellCommand shellCommand(const std::string& commandTemplate, const std::string& query);

// "/bin/sh -c command": standard error dropped; trimmed UTF-8 output, or "".
std::string shell(const std::string& command, const std::map<std::string, std::string>& env = {});

// Main thread. Shell commands run on the global pool; their output comes back
// to showOutput on the main thread.
void execute(const VoiceWorkflow& workflow, const std::string& query, const WorkflowEnvironment& env);

// The desktop file of an application ID on the XDG data path, if installed.
std::string findDesktopFile(const std::string& desktopId);

}  // namespace workflow
}  // namespace talvex
