// The service's script conversion of history entries and its command-key
// listener set-up, in process on the headless desktop, with the language
// model served by a loopback mock.
#include "app/VantorService.h"
#include "platform/Clipboard.h"
#include "ui/DictationHistoryWindow.h"

#include "EventLoop.h"
#include "gemini_mock/GeminiMock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iostream>

using namespace talvex;
using namespace talvex::testing;

namespace {

// Reads the file's raw bytes; a file that cannot be opened gives an empty string.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ServiceCommands : public ::testing::Test {
protected:
    // Set once for the suite, so the service prints the `[HUD] ...` lines that the tests wait for.
    static void SetUpTestSuite() { ::setenv("TALVEX_TRACE_HUD", "1", 1); }

    void SetUp() override {
        // `mkdtemp` replaces the X's in place, so the template has to be a writable array rather
        // than a string literal.
        char tmpl[] = "/tmp/talvex-commands.XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        // The mock starts first so its URL exists, and both variables are set before the service
        // is created, so the service runs with this key and sends its requests to the mock.
        mock_ = std::make_unique<GeminiMock>();
        ::setenv("GEMINI_API_KEY", "transform-key", 1);
        ::setenv("TALVEX_GEMINI_BASE_URL", mock_->baseURL().c_str(), 1);
        service_ = VantorService::create(ConfigStore(dir_ / "config.json"));
        service_->mutableConfig().soundMode = SoundMode::none;
        ::testing::internal::CaptureStdout();
    }
    // Collects the last captured output and shows it only when the test failed; the service and
    // the mock are released in reverse order of creation, before the environment and the folder
    // are cleared.
    void TearDown() override {
        printed_ += ::testing::internal::GetCapturedStdout();
        if (HasFailure()) std::cerr << printed_ << std::flush;
        service_.reset();
        mock_.reset();
        ::unsetenv("GEMINI_API_KEY");
        ::unsetenv("TALVEX_GEMINI_BASE_URL");
        std::filesystem::remove_all(dir_);
    }
    // Fetching captured output ends the capture, so it is restarted at once; the result is
    // everything printed since SetUp, not just the new part.
    std::string output() {
        printed_ += ::testing::internal::GetCapturedStdout();
        ::testing::internal::CaptureStdout();
        return printed_;
    }
    // Keeps processing events until the text has appeared somewhere in all the output so far,
    // returning false if `timeoutMs` passes first.
    bool waitForOutput(const std::string& text, int timeoutMs = 10000) {
        return processEventsUntil([&] { return output().find(text) != std::string::npos; }, timeoutMs);
    }

    std::filesystem::path dir_;
    std::unique_ptr<GeminiMock> mock_;
    std::shared_ptr<VantorService> service_;
    std::string printed_;
};

}  // namespace

TEST_F(ServiceCommands, AConvertedEntryReplacesItsTextGoesOnTheClipboardAndShowsInTheWindow) {
    auto& store = service_->historyStore();
    store.append("pehli baat", "xterm", "gemini-x", 100, 300);
    store.append("\u0928\u092E\u0938\u094D\u0924\u0947 \u0926\u0941\u0928\u093F\u092F\u093E", "Firefox", "gemini-x", 200,
                 400);
    store.append("teesri baat", "Chromium", "gemini-x", 300, 500);
    service_->setupHistoryWindow();
    DictationHistoryWindow* window = service_->historyWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->visibleEntries().size(), 3u);
    // Entry 1 is the Devanagari one; the request check below relies on this.
    const std::string id = window->visibleEntries()[1].id;
    // A known value, so the later check shows that the clipboard changed only on success.
    platform::clipboard::setText("before");

    mock_->enqueue(MockReply::withTranscript("Namaste duniya"));
    window->transformEntryToEnglish(1);  // the card's "To English"
    EXPECT_TRUE(waitForOutput("[HUD] Converting to English...")) << output();
    ASSERT_TRUE(waitForOutput("[HUD] Converted to English")) << output();
    EXPECT_EQ(platform::clipboard::text(), std::optional<std::string>("Namaste duniya"));

    // In place: same id, same position, the other entries untouched.
    const auto stored = store.load();
    ASSERT_EQ(stored.size(), 3u);
    for (const auto& e : stored) {
        if (e.id == id) EXPECT_EQ(e.text, "Namaste duniya");
        else EXPECT_TRUE(e.text == "pehli baat" || e.text == "teesri baat") << e.text;
    }
    ASSERT_EQ(window->allEntries().size(), 3u);
    EXPECT_EQ(window->allEntries()[1].id, id);
    EXPECT_EQ(window->allEntries()[1].text, "Namaste duniya");
    ASSERT_EQ(mock_->requestCount(), 1u);
    EXPECT_NE(mock_->requests()[0].body.find("\u0928\u092E\u0938\u094D\u0924\u0947"), std::string::npos);

    // A failed call changes neither the file nor the clipboard.
    const std::string fileBefore = readFile(dir_ / "history.json");
    // A fallback answers every later request with this error; the failure wait is given 30 s
    // instead of the default.
    mock_->setFallback(MockReply::withError(500, "backend exploded"));
    window->transformEntryToHindi(1);
    EXPECT_TRUE(waitForOutput("[HUD] Converting to Hindi...")) << output();
    ASSERT_TRUE(waitForOutput("[HUD] Conversion Failed", 30000)) << output();
    EXPECT_NE(output().find("History transform failed: "), std::string::npos);
    // The stored file, the clipboard and the window card must all keep the result of the earlier
    // successful conversion.
    EXPECT_EQ(readFile(dir_ / "history.json"), fileBefore);
    EXPECT_EQ(platform::clipboard::text(), std::optional<std::string>("Namaste duniya"));
    EXPECT_EQ(window->allEntries()[1].text, "Namaste duniya");
}

TEST_F(ServiceCommands, TheCommandKeyListenerStartsUnlessItIsTheHotkeyAndFollowsAKeyChange) {
    FlowConfig& config = service_->mutableConfig();
    // keyCode 61 is also the command key at this point, as the ready message below shows, so the
    // listener must not start and nothing about it is printed.
    config.hotkey = HotkeyConfig{61, {}};  // Right Alt dictates: command mode stays off, silently
    service_->startCommandModeListenerIfNeeded();
    EXPECT_FALSE(service_->hasCommandModeListener());
    EXPECT_EQ(output().find("Command Mode listener"), std::string::npos) << output();

    // With dictation on 59, the command key 61 no longer clashes, so the listener starts.
    config.hotkey = HotkeyConfig{59, {}};
    service_->startCommandModeListenerIfNeeded();
    ASSERT_TRUE(service_->hasCommandModeListener()) << output();
    EXPECT_NE(output().find("Command Mode listener ready (hold keyCode 61 to rewrite selected text).\n"),
              std::string::npos)
        << output();

    config.commandModeKeyCode = 62;  // changed in settings
    // A restart reads the changed key, so the new ready message names 62.
    service_->restartCommandModeListener();
    EXPECT_TRUE(service_->hasCommandModeListener());
    EXPECT_NE(output().find("Command Mode listener ready (hold keyCode 62 to rewrite selected text).\n"),
              std::string::npos)
        << output();
}
