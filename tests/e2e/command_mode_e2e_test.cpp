// Rewriting selected text end to end: the real program on the headless
// desktop, text selected in the test application, the command key held with
// XTest while speech plays into the virtual microphone, or an AI utility
// clicked in the tray menu over D-Bus; the language model is a loopback mock.
#include "EventLoop.h"
#include "RunProcess.h"
#include "TalvexProcess.h"
#include "gemini_mock/GeminiMock.h"
#include "tray/TrayClient.h"

#include "../integration/audio/MicFeeder.h"
#include "../integration/insertion/TestAppDriver.h"
#include "../unit/audio/SpeechTestData.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace talvex::testing;
using namespace talvex::testing::tray;
using nlohmann::json;

namespace {

// Runs xdotool and fails the current test with its stderr when it exits non-zero. Because ASSERT
// inside a void helper returns only from the helper, the calling test carries on after a failed
// key event.
void xdotool(const std::vector<std::string>& args) {
    const auto r = runProcess("/usr/bin/xdotool", args);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
}

// The test application without an accessibility tree: selections are read by
// copying and text is inserted by pasting.
QProcessEnvironment inaccessibleEnvironment() {
    // Both bus addresses point at a path that does not exist, and Qt accessibility is switched
    // off. The application therefore offers no accessibility tree, and Talvex must fall back to
    // copying and pasting.
    QProcessEnvironment env;
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/talvex-no-bus");
    env.insert("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/talvex-no-bus");
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "0");
    return env;
}

// The requests that carried a recording (start-up warm-ups carry none).
std::vector<json> audioRequests(const GeminiMock& mock) {
    // Only requests whose raw body contains the "inlineData" key are counted, so the tests'
    // request counts are counts of recordings sent.
    std::vector<json> out;
    for (const auto& r : mock.requests())
        if (r.body.find("\"inlineData\"") != std::string::npos) out.push_back(r.json());
    return out;
}

// Recordings Talvex left in its temporary folder.
std::vector<std::filesystem::path> leftoverRecordings() {
    std::vector<std::filesystem::path> out;
    // Returns nothing when XDG_RUNTIME_DIR is unset or its "talvex" subfolder is not a directory.
    // Only .m4a and .wav files count, and errors while listing go into ec instead of throwing.
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    const std::filesystem::path dir = run ? std::filesystem::path(run) / "talvex" : std::filesystem::path();
    std::error_code ec;
    if (dir.empty() || !std::filesystem::is_directory(dir, ec)) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const auto ext = e.path().extension();
        if (ext == ".m4a" || ext == ".wav") out.push_back(e.path());
    }
    return out;
}

class CommandMode : public ::testing::Test {
protected:
    // Each test gets a fresh temp home with a .talvex folder and a new microphone feeder. The test
    // fails at once if the feeder is not usable.
    void SetUp() override {
        char tmpl[] = "/tmp/talvex-cmd.XXXXXX";
        home_ = ::mkdtemp(tmpl);
        std::filesystem::create_directories(home_ / ".talvex");
        mic_ = std::make_unique<MicFeeder>();
        ASSERT_TRUE(mic_->ok());
    }
    void TearDown() override {
        talvex_.reset();  // closes its connections before the mock stops
        mock_.reset();
        app_.reset();
        mic_.reset();
        // The home folder is removed last, after every process that may write into it has been
        // stopped.
        std::filesystem::remove_all(home_);
    }
    // Also focuses the "line" field, where most tests set, select and expect text.
    void openApp(const QProcessEnvironment& env = {}) {
        app_ = std::make_unique<TestAppDriver>(env);
        ASSERT_TRUE(app_->started());
        ASSERT_TRUE(app_->focus("line"));
    }
    // Points Talvex at the mock through the API key and base URL, and sets the model name that the
    // history test later expects. mock_ is dereferenced here, so every test calls mock() before
    // start(). Afterwards it waits for the two readiness lines, then pauses 300 ms before keys are
    // pressed.
    void start(const std::map<std::string, std::string>& extra = {}) {
        std::ofstream(home_ / ".talvex" / "config.json") << json({{"geminiModel", "gemini-cmd"}}).dump();
        std::map<std::string, std::string> env = {{"GEMINI_API_KEY", "cmd-key"},
                                                  {"TALVEX_GEMINI_BASE_URL", mock_->baseURL()}};
        env.insert(extra.begin(), extra.end());
        talvex_ = std::make_unique<Talvex>(home_, env);
        ASSERT_TRUE(talvex_->waitForLine("Command Mode listener ready (hold keyCode 61 to rewrite selected text)."))
            << talvex_->output();
        ASSERT_TRUE(talvex_->waitForLine("Listening for hotkey")) << talvex_->output();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Holds the command key (Right Alt) while speech plays, then lets go.
    // Returns when the key is up; `released` gets the moment of release.
    void speakCommand(const std::string& key = "Alt_R",
                      std::chrono::steady_clock::time_point* released = nullptr) {
        // If the prompt never appears, the key is released before the assertion so it is not left
        // held. While the key is down, exactly one recording file is expected. The speech is
        // followed by a quarter second of silence (4000 zero samples at 16000 per second), and the
        // key goes up only after the feeder reports all of it written, within 20 s.
        xdotool({"keydown", key});
        const bool started = talvex_->waitForLine("[HUD] Command Mode \u2022 Speak instruction", 10000).has_value();
        if (!started) xdotool({"keyup", key});
        ASSERT_TRUE(started) << talvex_->output();
        EXPECT_EQ(leftoverRecordings().size(), 1u) << "the command is being recorded";
        mic_->enqueue(readRawSamples(speechTestFile("goforward.raw")));
        mic_->enqueue(std::vector<std::int16_t>(16000 / 4, 0));
        const bool written = mic_->waitUntilWritten(20.0);
        xdotool({"keyup", key});
        if (released) *released = std::chrono::steady_clock::now();
        ASSERT_TRUE(written) << "nothing recorded from the microphone\n" << talvex_->output();
    }
    // Polls the field through the event loop until it equals text or the timeout ends.
    bool fieldBecomes(const QString& text, int timeoutMs = 10000) {
        return processEventsUntil([&] { return app_->text("line") == text; }, timeoutMs);
    }
    // A missing file gives a null json, and unparsable content gives a discarded value because
    // exceptions are off. Either way is_array() is false.
    json history() {
        std::ifstream in(home_ / ".talvex" / "history.json");
        return in ? json::parse(in, nullptr, false) : json();
    }
    // Creates the mock on first use, so a fallback reply set at the start of a test already exists
    // when start() reads its base URL.
    GeminiMock& mock() {
        if (!mock_) mock_ = std::make_unique<GeminiMock>();
        return *mock_;
    }

    std::filesystem::path home_;
    std::unique_ptr<MicFeeder> mic_;
    std::unique_ptr<TestAppDriver> app_;
    std::unique_ptr<GeminiMock> mock_;
    std::unique_ptr<Talvex> talvex_;
};

}  // namespace

TEST_F(CommandMode, TheSpokenCommandReplacesTheSelectionAndIsKeptInTheHistory) {
    const QString selected = "send report friday";
    mock().setFallback(MockReply::withText("Please send the report by Friday."));
    openApp();
    app_->setText("line", "Note: " + selected);
    // "Note: " is six characters, so a selection starting at offset 6 with the selection's length
    // covers exactly "send report friday".
    app_->select("line", 6, static_cast<int>(selected.size()));
    start();
    speakCommand();
    EXPECT_TRUE(fieldBecomes("Note: Please send the report by Friday."))
        << app_->text("line").toStdString() << "\n" << talvex_->output();
    EXPECT_TRUE(talvex_->waitForLine("[HUD] Processing Command\u2026")) << talvex_->output();
    EXPECT_TRUE(talvex_->waitForLine("[HUD] Command applied")) << talvex_->output();

    // One request, with the recording and the selection.
    const auto requests = audioRequests(mock());
    ASSERT_EQ(requests.size(), 1u) << talvex_->output();
    const json& parts = requests[0]["contents"][0]["parts"];
    std::string prompt, mime, data;
    for (const auto& p : parts) {
        if (p.contains("text")) prompt += p["text"].get<std::string>();
        if (p.contains("inlineData")) {
            mime = p["inlineData"]["mimeType"];
            data = p["inlineData"]["data"];
        }
    }
    // The selection must reach the prompt between its tags on lines of its own, and the recording
    // must go as an audio type with more than 4000 characters of data.
    EXPECT_NE(prompt.find("<selected_text>\nsend report friday\n</selected_text>"), std::string::npos) << prompt;
    EXPECT_EQ(mime.rfind("audio/", 0), 0u) << mime;
    EXPECT_GT(data.size(), 4000u) << "a few seconds of compressed speech";

    // The history holds the command with the application it was applied in.
    ASSERT_TRUE(processEventsUntil([&] { return history().is_array() && history().size() == 1; }, 5000))
        << history().dump();
    const json entry = history()[0];
    EXPECT_EQ(entry["entryKind"], "cmd");
    EXPECT_EQ(entry["text"], "Please send the report by Friday.");
    EXPECT_EQ(entry["instruction"], "send report friday");
    EXPECT_EQ(entry["model"], "gemini-cmd");
    EXPECT_EQ(entry["appName"], "talvex-test-app");  // its WM_CLASS: it has no desktop file
    EXPECT_TRUE(entry.contains("pipelineLatencyMs"));
    EXPECT_TRUE(leftoverRecordings().empty());
}

TEST_F(CommandMode, TheDictationHotkeyDuringACommandLeavesTheCommandItsRecording) {
    mock().setFallback(MockReply::withText("Rewritten by voice."));
    openApp();
    app_->setText("line", "old words");
    app_->select("line", 0, 9);
    start();
    xdotool({"keydown", "Alt_R"});
    const bool started = talvex_->waitForLine("[HUD] Command Mode \u2022 Speak instruction", 10000).has_value();
    // Control is pressed and released inside the Right Alt hold. The test then expects no
    // dictation "Recording (" line and exactly one audio request, the command's.
    xdotool({"keydown", "Control_L"});  // a modifier: no chord, the command goes on
    mic_->enqueue(readRawSamples(speechTestFile("goforward.raw")));
    mic_->enqueue(std::vector<std::int16_t>(16000 / 4, 0));
    const bool written = mic_->waitUntilWritten(20.0);
    xdotool({"keyup", "Control_L"});
    xdotool({"keyup", "Alt_R"});
    ASSERT_TRUE(started && written) << talvex_->output();
    EXPECT_TRUE(fieldBecomes("Rewritten by voice.")) << app_->text("line").toStdString() << "\n" << talvex_->output();
    EXPECT_FALSE(talvex_->printed("Recording (")) << talvex_->output();
    EXPECT_EQ(audioRequests(mock()).size(), 1u);
}

TEST_F(CommandMode, WithNothingSelectedNothingIsSentAndTheClipboardStays) {
    mock().setFallback(MockReply::withText("REWRITTEN"));
    openApp();
    app_->setText("line", "untouched text");
    // A zero-length selection: the caret sits at 3 with nothing selected.
    app_->select("line", 3, 0);
    app_->setClipboard(QStringLiteral("older clipboard text"), false);
    start();
    speakCommand();
    EXPECT_TRUE(talvex_->waitForLine("[HUD] Select Text First")) << talvex_->output();
    // The pause gives a request that should not be sent time to reach the mock before the checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_TRUE(audioRequests(mock()).empty()) << "the older clipboard text went to the model";
    EXPECT_EQ(app_->text("line"), "untouched text");
    EXPECT_EQ(app_->clipboard().value("text").toString(), "older clipboard text");
    EXPECT_FALSE(std::filesystem::exists(home_ / ".talvex" / "history.json"));
    EXPECT_TRUE(leftoverRecordings().empty()) << "the recording is deleted";
}

TEST_F(CommandMode, ACopiedSelectionIsRewrittenAndAnImageOnTheClipboardSurvives) {
    mock().setFallback(MockReply::withText("Kindly wait."));
    openApp(inaccessibleEnvironment());  // the selection must be copied
    app_->setText("line", "wait pls");
    app_->select("line", 0, 8);
    // The clipboard starts with an image and no text, which the checks at the end expect to find
    // again.
    app_->setClipboard(std::nullopt, true);
    start();
    speakCommand();
    EXPECT_TRUE(fieldBecomes("Kindly wait.")) << app_->text("line").toStdString() << "\n" << talvex_->output();
    const auto requests = audioRequests(mock());
    ASSERT_EQ(requests.size(), 1u);
    // Searched in the dumped JSON, where each newline appears as the escape "\n", hence the
    // doubled backslashes.
    EXPECT_NE(requests[0].dump().find("<selected_text>\\nwait pls\\n</selected_text>"), std::string::npos);
    // After the paste's own restore, the user's image is back.
    QJsonObject clip;
    EXPECT_TRUE(processEventsUntil(
        [&] {
            clip = app_->clipboard();
            return clip.value("imageWidth").toInt() > 0;
        },
        5000))
        << QJsonDocument(clip).toJson().toStdString();
    EXPECT_FALSE(clip.value("hasText").toBool()) << "no text was left behind on the clipboard";
}

TEST_F(CommandMode, AnAnswerThatWasCutOffReplacesNothing) {
    // The mock's answer stops at a comma. The test expects Talvex to reject it as incomplete,
    // leave the field unchanged, write no history and delete the recording.
    mock().setFallback(MockReply::withText("Dear team, regarding the report,"));
    openApp();
    app_->setText("line", "report is late");
    app_->select("line", 0, 14);
    start();
    speakCommand();
    EXPECT_TRUE(talvex_->waitForLine("Command mode failed: Command result looked incomplete. Please try again."))
        << talvex_->output();
    EXPECT_TRUE(talvex_->waitForLine("[HUD] Transcription Failed")) << talvex_->output();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(app_->text("line"), "report is late");
    EXPECT_FALSE(std::filesystem::exists(home_ / ".talvex" / "history.json"));
    EXPECT_TRUE(leftoverRecordings().empty());
}

TEST_F(CommandMode, AnotherKeyDuringAnAltGrHoldStartsOrKeepsNoCommand) {
    // Right Alt as AltGr, the way many layouts type characters with it.
    ASSERT_EQ(runProcess("/usr/bin/setxkbmap", {"-option", "lv3:ralt_switch"}).exitStatus, 0);
    struct RestoreKeymap {
        ~RestoreKeymap() { runProcess("/usr/bin/setxkbmap", {"-option", ""}); }
    } restore;
    mock().setFallback(MockReply::withText("REWRITTEN"));
    openApp();
    app_->setText("line", "abc");
    app_->select("line", 0, 3);
    start();

    // A character typed at once: command mode never starts.
    xdotool({"keydown", "ISO_Level3_Shift"});
    xdotool({"key", "e"});
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    xdotool({"keyup", "ISO_Level3_Shift"});
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(talvex_->printed("[HUD] Command Mode")) << talvex_->output();

    // A character typed after the hold started: the command is cancelled.
    app_->setText("line", "abc");
    app_->select("line", 0, 3);
    xdotool({"keydown", "ISO_Level3_Shift"});
    const bool started = talvex_->waitForLine("[HUD] Command Mode \u2022 Speak instruction", 10000).has_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    xdotool({"key", "e"});
    xdotool({"keyup", "ISO_Level3_Shift"});
    ASSERT_TRUE(started) << talvex_->output();
    EXPECT_TRUE(talvex_->waitForLine("Command mode cancelled (key pressed during the hold).")) << talvex_->output();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_FALSE(talvex_->printed("[HUD] Processing Command")) << talvex_->output();
    EXPECT_TRUE(audioRequests(mock()).empty());
    EXPECT_FALSE(std::filesystem::exists(home_ / ".talvex" / "history.json"));
    EXPECT_TRUE(leftoverRecordings().empty());
}

// Runs one utility three times on the same menu: a successful rewrite, a reply that loses list
// items, and an empty selection.
TEST_F(CommandMode, AnAIUtilityFromTheTrayRewritesTheSelectionWithoutHistory) {
    TrayWatcherProcess watcher;  // before Talvex: the choice of tray is made once, at start
    ASSERT_TRUE(watcher.isRunning()) << watcher.error().toStdString();
    const std::string fixed = "This sentence is correct.";
    mock().setFallback(MockReply::withText(fixed));
    openApp();
    app_->setText("line", "this sentense are correct");
    app_->select("line", 0, 25);
    start();
    StatusNotifierItemClient item;
    ASSERT_TRUE(item.waitForItem(10000, talvex_->pid())) << item.lastError().toStdString();
    DbusMenuClient menu(item);
    const QStringList fixGrammar = {"Tools", "AI Utilities \u2728", "\u2705  Fix Grammar"};
    const auto submenu = menu.findPath({"Tools", "AI Utilities \u2728"});
    ASSERT_TRUE(submenu) << menu.lastError().toStdString();
    QStringList labels;
    for (const auto& c : submenu->children) labels << (c.isSeparator() ? QString("-") : c.label);
    // Labels must match exactly, including emoji and double spaces, and separators are compared as
    // "-".
    EXPECT_EQ(labels, (QStringList{"\U0001F310  Translate to English", "\U0001F4DD  Summarize", "\u2705  Fix Grammar",
                                   "\U0001F4A1  Simplify Language", "-", "Manage Utilities\u2026"}));

    ASSERT_TRUE(menu.clickPath(fixGrammar)) << menu.lastError().toStdString();
    EXPECT_TRUE(talvex_->waitForLine("[HUD] \u2705 Fix Grammar\u2026")) << talvex_->output();
    EXPECT_TRUE(fieldBecomes(QString::fromStdString(fixed))) << app_->text("line").toStdString() << "\n"
                                                              << talvex_->output();
    EXPECT_TRUE(talvex_->waitForLine("[HUD] \u2705 Applied")) << talvex_->output();
    bool sentSelection = false;
    for (const auto& r : mock().requests())
        sentSelection = sentSelection || r.body.find("this sentense are correct") != std::string::npos;
    EXPECT_TRUE(sentSelection);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(home_ / ".talvex" / "history.json")) << "utilities leave no history";

    // An answer that drops items of a list fails the completeness check.
    const std::size_t before = mock().requestCount();
    app_->setText("line", "- eggs - milk");
    app_->setText("editor", "- eggs\n- milk\n- bread");
    ASSERT_TRUE(app_->focus("editor"));
    // 21 characters cover the whole editor text: "- eggs" (6), a newline, "- milk" (6), a newline,
    // and "- bread" (7).
    app_->select("editor", 0, 21);
    mock().setFallback(MockReply::withText("- eggs"));
    ASSERT_TRUE(menu.clickPath(fixGrammar)) << menu.lastError().toStdString();
    EXPECT_TRUE(talvex_->waitForLine("[HUD] Utility failed")) << talvex_->output();
    // A higher request count shows the answer was fetched and then rejected, rather than never
    // requested.
    EXPECT_GT(mock().requestCount(), before);
    EXPECT_EQ(app_->text("editor"), "- eggs\n- milk\n- bread");

    // Nothing selected, older text on the clipboard: nothing is sent.
    app_->select("editor", 0, 0);
    app_->setClipboard(QStringLiteral("older clipboard text"), false);
    const std::size_t sent = mock().requestCount();
    ASSERT_TRUE(menu.clickPath(fixGrammar)) << menu.lastError().toStdString();
    EXPECT_TRUE(talvex_->waitForLine("[HUD] Select text first")) << talvex_->output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Only requests made after this click are checked, since earlier ones legitimately carried
    // other text.
    for (std::size_t i = sent; i < mock().requests().size(); ++i)
        EXPECT_EQ(mock().requests()[i].body.find("older clipboard text"), std::string::npos);
    EXPECT_EQ(app_->clipboard().value("text").toString(), "older clipboard text");
    EXPECT_EQ(app_->text("editor"), "- eggs\n- milk\n- bread");
}

// Figure, run by hand (never asserted):
//   scripts/with-desktop.sh build/command_e2e_tests --gtest_also_run_disabled_tests
//   --gtest_filter='*LatencyFigure*'
// Time from releasing the command key to the selection being replaced, the
// mock answering at once; median and spread of 10 commands, with the selection
// read and replaced through the accessibility tree, then by copy and paste.
TEST_F(CommandMode, DISABLED_LatencyFigure) {
    mock().setFallback(MockReply::withText("Replaced."));
    for (const bool accessible : {true, false}) {
        // Stops the previous Talvex before the next start. openApp then replaces the test
        // application, with or without accessibility.
        talvex_.reset();
        openApp(accessible ? QProcessEnvironment() : inaccessibleEnvironment());
        start();
        std::vector<double> ms;
        for (int i = 0; i < 10; ++i) {
            app_->setText("line", "select me");
            app_->select("line", 0, 9);
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            std::chrono::steady_clock::time_point released;
            speakCommand("Alt_R", &released);
            // If any replacement times out, the loop stops and the size assertion below fails the
            // route.
            if (!fieldBecomes("Replaced.", 10000)) break;
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - released).count());
            talvex_->waitForLine("[HUD] Command applied", 3000);
        }
        ASSERT_EQ(ms.size(), 10u) << talvex_->output();
        std::sort(ms.begin(), ms.end());
        // With ten sorted samples the median is the mean of the 5th and 6th, ms[4] and ms[5].
        std::cout << (accessible ? "accessibility route" : "copy and paste route")
                  << ": command key release -> selection replaced: median " << (ms[4] + ms[5]) / 2 << " ms, min "
                  << ms[0] << " ms, max " << ms[9] << " ms\n";
    }
}
