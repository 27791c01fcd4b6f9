/*
 * Covers voice workflows from matching spoken text to running them. Matching, query extraction and
 * normalising are checked against the defaults, and search addresses against percent-encoding.
 * Shell templates are run through /bin/sh with hostile queries, execute() through a Recorder
 * environment, and desktop-file lookup under a temporary data directory. Delayed or asynchronous
 * results are awaited with processEventsUntil.
 */
#include "commands/VoiceWorkflowActions.h"
#include "config/FlowConfig.h"
#include "platform/ChildProcess.h"

#include "EventLoop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace talvex;
using talvex::testing::processEventsUntil;

TEST(VoiceWorkflowMatching, MatchesWholeWordsOfTheTriggerIgnoringPunctuation) {
    const auto workflows = FlowConfig::defaults().voiceWorkflows;
    const std::pair<const char*, const char*> cases[] = {
        {"Search Netflix, dark.", "search netflix"},
        {"searching netflix", nullptr},
        {"open google ai studio", "open google"},  // the earlier, shorter trigger wins
        {"OPEN GOOGLE", "open google"},
        {"ask perplexity what is a black hole", nullptr},  // disabled
        {"volume up!", "volume up"},
        {"search github cmake", "search github"},
        {"open terminal here", "open terminal"},
        {"hello world", nullptr},
    };
    for (const auto& [text, trigger] : cases) {
        const VoiceWorkflow* w = VoiceWorkflow::match(workflows, text);
        if (!trigger) {
            EXPECT_EQ(w, nullptr) << text << " matched " << (w ? w->triggerPhrase : "");
        } else {
            ASSERT_NE(w, nullptr) << text;
            EXPECT_EQ(w->triggerPhrase, trigger) << text;
            // match returns a pointer into the given vector, not a copy.
            EXPECT_EQ(w, &*std::find_if(workflows.begin(), workflows.end(),
                                        [&](const VoiceWorkflow& x) { return x.triggerPhrase == trigger; }));
        }
    }
    std::vector<VoiceWorkflow> search = {{makeUUID(), "search", VoiceWorkflow::ActionType::webSearch, "", "", true, false}};
    EXPECT_NE(VoiceWorkflow::match(search, "search cats"), nullptr);
    // The bare trigger with no query still matches.
    EXPECT_NE(VoiceWorkflow::match(search, "search"), nullptr);
    EXPECT_EQ(VoiceWorkflow::match(search, "searching cats"), nullptr);
}

TEST(VoiceWorkflowMatching, ExtractQueryKeepsCaseAndPunctuationAndDropsLeadingFillers) {
    // Each case is {spoken text, trigger, expected query}.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"Search Netflix, dark.", "search netflix", "dark."},
        {"search spotify about the weekend", "search spotify", "weekend"},
        {"open google ai studio", "open google", "ai studio"},
        {"open google", "open google", ""},
        {"search github for the", "search github", ""},
        {"  close app  O'Clock  ", "close app", "O'Clock"},
        {"something else", "open google", ""},
    };
    for (const auto& [text, trigger, query] : cases)
        EXPECT_EQ(VoiceWorkflow::extractQuery(text, trigger), query) << text;
    // Lowercases, strips punctuation and collapses runs of whitespace into single spaces.
    EXPECT_EQ(VoiceWorkflow::normalise("  Hello,   World!  "), "hello world");
}

TEST(VoiceWorkflowActions, SearchAddressesEncodeTheQueryAsOneValue) {
    using workflow::searchURL;
    // Space, &, # and the other reserved characters are percent-encoded, so the query stays one
    // value.
    EXPECT_EQ(searchURL("https://www.google.com/search?q=", "rock & roll #1"),
              "https://www.google.com/search?q=rock%20%26%20roll%20%231");
    EXPECT_EQ(searchURL("https://www.google.com/search?q=", "a+b=c"), "https://www.google.com/search?q=a%2Bb%3Dc");
    EXPECT_EQ(searchURL("https://open.spotify.com/search/", "AC/DC back?"),
              "https://open.spotify.com/search/AC%2FDC%20back%3F");
    // Non-ASCII text is encoded byte by byte in UTF-8: é becomes %C3%A9.
    EXPECT_EQ(searchURL("https://translate.google.com/?sl=auto&tl=en&text=", "café"),
              "https://translate.google.com/?sl=auto&tl=en&text=caf%C3%A9");
    // The fixed address comes back unchanged and the query is dropped.
    EXPECT_EQ(searchURL("https://example.org/fixed", "ignored"), "https://example.org/fixed");
    EXPECT_EQ(searchURL("https://www.google.com/search?q=", ""), "https://www.google.com/search?q=");
}

TEST(VoiceWorkflowActions, TheQueryIsAlwaysOneShellWordWhateverTheTemplateQuoting) {
    char marker[] = "/tmp/talvex-injection.XXXXXX";
    // mkdtemp gives a fresh directory, so the marker file exists only if some query managed to run
    // touch.
    const std::string dir = ::mkdtemp(marker);
    const std::string evil = dir + "/pwned";
    // Queries try command substitution, backticks, command separators, breaking out of either kind
    // of quote, whitespace, escapes, variables, globs and the empty string.
    const std::string queries[] = {
        "o'clock",
        "$(touch " + evil + ")",
        "`touch " + evil + "`",
        "x; touch " + evil,
        "\"; touch " + evil + "; echo \"",
        "'; touch " + evil + "; echo '",
        "a  b\ttab\\n $HOME *",
        "",
    };
    // Templates put {query} inside single quotes, inside double quotes, bare, in an assignment,
    // and inside surrounding text.
    const std::string templates[] = {
        "printf '%s' '{query}'",
        "printf '%s' \"{query}\"",
        "printf '%s' {query}",
        "q='{query}'; printf '%s' \"$q\"",
        "printf '%s' \"[{query}]\" | tr -d '[]'",
    };
    for (const auto& tmpl : templates)
        for (const auto& q : queries) {
            const auto cmd = workflow::shellCommand(tmpl, q);
            // Both parts of the result go to the child: the command text and the variables it
            // returns. Standard error is kept for the failure message, and there is a 10-second
            // deadline.
            const auto r = runChild({"/bin/sh", "-c", cmd.command}, ChildOptions{cmd.environment, {}, 10.0, true});
            ASSERT_TRUE(r.started);
            std::string expected = q;
            // The bracket-stripping template also strips brackets from the expected output.
            if (tmpl.find("tr -d") != std::string::npos) std::erase_if(expected, [](char c) { return c == '[' || c == ']'; });
            // Byte-for-byte equality shows the query reached printf as a single argument, with
            // nothing expanded.
            EXPECT_EQ(r.out, expected) << tmpl << " with " << q << "\n" << cmd.command << "\n" << r.err;
            EXPECT_FALSE(std::filesystem::exists(evil)) << tmpl << " with " << q;
        }
    std::filesystem::remove_all(dir);
}

namespace {
// Records each call a workflow makes; only the shell is real, through workflow::shell.
struct Recorder {
    std::vector<std::string> opened, apps, clipboard, shown;
    int returns = 0;
    WorkflowEnvironment env() {
        WorkflowEnvironment e;
        e.openURL = [this](const std::string& u) { opened.push_back(u); return true; };
        e.openApp = [this](const std::string& a) { apps.push_back(a); return true; };
        e.setClipboardText = [this](const std::string& t) { clipboard.push_back(t); };
        e.pressReturn = [this] { ++returns; };
        e.showOutput = [this](const std::string& s) { shown.push_back(s); };
        e.shell = [](const std::string& c, const std::map<std::string, std::string>& v) { return workflow::shell(c, v); };
        return e;
    }
};
// Assumes the trigger exists among the defaults, since the find result is dereferenced without a
// check.
const VoiceWorkflow& builtIn(const std::vector<VoiceWorkflow>& all, const std::string& trigger) {
    return *std::find_if(all.begin(), all.end(), [&](const VoiceWorkflow& w) { return w.triggerPhrase == trigger; });
}
}  // namespace

TEST(VoiceWorkflowActions, WebSearchOpensTheAddressAndCopiesANonEmptyQuery) {
    const auto all = VoiceWorkflow::defaults();
    Recorder r;
    // An empty query opens the bare search address and leaves the clipboard untouched.
    workflow::execute(builtIn(all, "open google"), "", r.env());
    workflow::execute(builtIn(all, "search netflix"), "dark.", r.env());
    EXPECT_EQ(r.opened, (std::vector<std::string>{"https://www.google.com/search?q=",
                                                  "https://www.netflix.com/search?q=dark."}));
    EXPECT_EQ(r.clipboard, (std::vector<std::string>{"dark."}));
    // Web searches never press Return.
    EXPECT_EQ(r.returns, 0);
}

TEST(VoiceWorkflowActions, AIChatQuestionsAreSubmittedAfterTheDelay) {
    const auto all = VoiceWorkflow::defaults();
    Recorder r;
    workflow::execute(builtIn(all, "ask claude"), "why is the sky blue", r.env());
    EXPECT_EQ(r.opened, (std::vector<std::string>{"https://claude.ai/new?q=why%20is%20the%20sky%20blue"}));
    EXPECT_EQ(r.returns, 0);
    // Return is pressed later from the event loop, within the 6000 limit passed to
    // processEventsUntil.
    EXPECT_TRUE(processEventsUntil([&] { return r.returns == 1; }, 6000));
}

TEST(VoiceWorkflowActions, ShellOutputReachesTheHudOnlyWhenThereIsSome) {
    Recorder r;
    const VoiceWorkflow echo{makeUUID(), "say", VoiceWorkflow::ActionType::runShell, "echo \"heard: {query}\"", "", true, false};
    const VoiceWorkflow silent{makeUUID(), "quiet", VoiceWorkflow::ActionType::runShell, "true {query}", "", true, false};
    workflow::execute(silent, "x", r.env());
    // The query is printed literally; $(whoami) is not run.
    workflow::execute(echo, "$(whoami)", r.env());
    // Shell output arrives asynchronously; the extra wait leaves time for any message from the
    // silent workflow, which must not appear.
    ASSERT_TRUE(processEventsUntil([&] { return !r.shown.empty(); }));
    talvex::testing::processEventsFor(200);
    EXPECT_EQ(r.shown, (std::vector<std::string>{"heard: $(whoami)"}));
}

TEST(VoiceWorkflowActions, FoldersAppsAndAddressesIgnoreTheQuery) {
    const auto all = VoiceWorkflow::defaults();
    char tmpl[] = "/tmp/talvex-home.XXXXXX";
    const std::string home = ::mkdtemp(tmpl);
    std::filesystem::create_directories(home + "/Downloads");
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.c_str(), 1);
    Recorder r;
    workflow::execute(builtIn(all, "open downloads"), "ignored", r.env());
    // No Desktop folder was created under the temporary HOME.
    workflow::execute(builtIn(all, "open desktop"), "", r.env());  // no such folder: nothing
    workflow::execute(builtIn(all, "open github"), "ignored", r.env());
    workflow::execute(builtIn(all, "open slack"), "ignored", r.env());
    ::setenv("HOME", oldHome.c_str(), 1);
    EXPECT_EQ(r.opened, (std::vector<std::string>{"file://" + home + "/Downloads", "https://github.com/"}));
    EXPECT_EQ(r.apps, (std::vector<std::string>{"slack"}));
    EXPECT_TRUE(r.clipboard.empty());
    std::filesystem::remove_all(home);
}

TEST(VoiceWorkflowActions, DesktopFilesAreFoundOnTheDataPathAndNamesCannotEscapeIt) {
    char tmpl[] = "/tmp/talvex-data.XXXXXX";
    const std::string data = ::mkdtemp(tmpl);
    std::filesystem::create_directories(data + "/applications/kde");
    std::ofstream(data + "/applications/org.example.App.desktop") << "[Desktop Entry]\n";
    std::ofstream(data + "/applications/kde/org.kde.foo.desktop") << "[Desktop Entry]\n";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    EXPECT_EQ(workflow::findDesktopFile("org.example.App"), data + "/applications/org.example.App.desktop");
    // A dash-separated prefix maps to a subdirectory: kde-org.kde.foo becomes
    // kde/org.kde.foo.desktop.
    EXPECT_EQ(workflow::findDesktopFile("kde-org.kde.foo"), data + "/applications/kde/org.kde.foo.desktop");
    EXPECT_EQ(workflow::findDesktopFile("missing.app"), "");
    // A name containing .. finds nothing, even though it would resolve to an existing file.
    EXPECT_EQ(workflow::findDesktopFile("../applications/org.example.App"), "");
    ::unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(data);
}
