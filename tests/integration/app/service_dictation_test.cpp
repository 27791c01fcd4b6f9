// The service's own recording operations on the headless desktop: a
// hands-free recording that ends by itself when the speaker stops, and
// continuous dictation that starts its next chunk after each insertion and
// ends its running chunk when turned off, and the open history window
// showing a new dictation.
#include "app/VantorService.h"
#include "hud/LiveCaptionOverlay.h"
#include "ui/DictationHistoryWindow.h"

#include "EventLoop.h"

#include "../audio/MicFeeder.h"
#include "../../unit/audio/SpeechTestData.h"
#include "../insertion/TestAppDriver.h"

#include <QLabel>

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

using namespace talvex;
using namespace talvex::testing;

namespace {

std::vector<std::int16_t> goForward() { return readRawSamples(speechTestFile("goforward.raw")); }

class ServiceDictation : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/talvex-service.XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        ::unsetenv("GEMINI_API_KEY");
        mic_ = std::make_unique<MicFeeder>();
        ASSERT_TRUE(mic_->ok());
        app_ = std::make_unique<TestAppDriver>();
        ASSERT_TRUE(app_->started());
        ASSERT_TRUE(app_->focus("editor"));
        service_ = VantorService::create(ConfigStore(dir_ / "config.json"));
        service_->mutableConfig().soundMode = SoundMode::none;
        ::testing::internal::CaptureStdout();
    }
    void TearDown() override {
        printed_ += ::testing::internal::GetCapturedStdout();
        service_.reset();
        app_.reset();
        mic_.reset();
        std::filesystem::remove_all(dir_);
    }
    // Everything printed so far (capturing goes on).
    std::string output() {
        printed_ += ::testing::internal::GetCapturedStdout();
        ::testing::internal::CaptureStdout();
        return printed_;
    }
    bool waitForOutput(const std::string& text, int timeoutMs = 20000) {
        return processEventsUntil([&] { return output().find(text) != std::string::npos; }, timeoutMs);
    }
    void speak() {
        mic_->enqueue(goForward());
        // Speech is followed by silence for as long as the test needs it.
        mic_->enqueue(std::vector<std::int16_t>(16000 * 6, 0));
    }

    std::filesystem::path dir_;
    std::unique_ptr<MicFeeder> mic_;
    std::unique_ptr<TestAppDriver> app_;
    std::shared_ptr<VantorService> service_;
    std::string printed_;
};

}  // namespace

TEST_F(ServiceDictation, AHandsFreeRecordingStopsByItselfWhenTheSpeakerStops) {
    service_->startVoiceTriggeredRecording();
    ASSERT_TRUE(service_->isRecording()) << output();
    speak();
    ASSERT_TRUE(waitForOutput("[EndPoint] \u2713 ")) << output();
    EXPECT_FALSE(service_->isRecording());
    ASSERT_TRUE(waitForOutput("Inserted: ")) << output();
    EXPECT_TRUE(processEventsUntil([&] { return app_->text("editor") == "Go forward ten meters."; }, 5000))
        << app_->text("editor").toStdString();
}

TEST_F(ServiceDictation, NobodySpeakingEndsAHandsFreeRecordingAfterFiveSeconds) {
    service_->startVoiceTriggeredRecording();
    ASSERT_TRUE(service_->isRecording());
    mic_->enqueue(std::vector<std::int16_t>(16000 * 7, 0));
    ASSERT_TRUE(waitForOutput("[EndPoint] No speech in 5 s \u2192 stopping (timeout).", 15000)) << output();
    EXPECT_FALSE(service_->isRecording());
}

TEST_F(ServiceDictation, ContinuousDictationStartsTheNextChunkAfterEachInsertion) {
    service_->mutableConfig().maxRecordingSeconds = 1;  // at least 3 s per chunk
    service_->toggleContinuousModeFromMenu();
    ASSERT_TRUE(service_->isRecording()) << output();
    speak();
    ASSERT_TRUE(waitForOutput("Auto-stop recording (3s reached).")) << output();
    ASSERT_TRUE(waitForOutput("Inserted: ")) << output();
    // 0.4 s after the insertion the next chunk records.
    EXPECT_TRUE(processEventsUntil([&] { return service_->isRecording(); }, 5000)) << output();
    service_->toggleContinuousModeFromMenu();  // off: the chain ends with this chunk
    service_->stopRecording();
    EXPECT_FALSE(service_->isRecording());
    // The setting was saved both times.
    std::ifstream in(dir_ / "config.json");
    std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(config.find("\"continuousDictationEnabled\": false"), std::string::npos);
}

TEST_F(ServiceDictation, TheOpenHistoryWindowShowsANewDictation) {
    service_->setupHistoryWindow();
    service_->showHistoryFromMenu();
    QWidget* window = service_->historyWindow()->window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return window->isVisible(); }, 5000));
    const auto cardTexts = [&] {
        std::vector<std::string> texts;
        for (auto* body : window->findChildren<QLabel*>("cardBody")) texts.push_back(body->text().toStdString());
        return texts;
    };
    EXPECT_TRUE(cardTexts().empty());
    ASSERT_TRUE(app_->focus("editor"));

    service_->startVoiceTriggeredRecording();
    ASSERT_TRUE(service_->isRecording()) << output();
    speak();
    ASSERT_TRUE(waitForOutput("Inserted: ")) << output();
    EXPECT_TRUE(processEventsUntil([&] { return cardTexts() == std::vector<std::string>{"Go forward ten meters."}; }, 5000))
        << cardTexts().size();
    EXPECT_EQ(service_->historyWindow()->allEntries().size(), 1U);
}

// Turned off while a chunk records, continuous dictation ends that chunk as
// "Stop Recording Now" does: nothing records unseen, and what was said is
// inserted; the caption bar goes with the recording.
TEST_F(ServiceDictation, TurningContinuousDictationOffEndsTheRunningChunk) {
    service_->mutableConfig().liveCaptionsEnabled = true;
    service_->toggleContinuousModeFromMenu();
    ASSERT_TRUE(service_->isRecording()) << output();
    EXPECT_TRUE(LiveCaptionOverlay::shared().isVisible());
    speak();
    processEventsFor(2500);  // the speech is in the recording
    service_->toggleContinuousModeFromMenu();
    EXPECT_FALSE(service_->isRecording()) << output();
    EXPECT_FALSE(LiveCaptionOverlay::shared().isVisible());
    ASSERT_TRUE(waitForOutput("Inserted: ")) << output();
    EXPECT_TRUE(processEventsUntil([&] { return app_->text("editor") == "Go forward ten meters."; }, 5000))
        << app_->text("editor").toStdString();
    // No next chunk follows the insertion.
    processEventsFor(1000);
    EXPECT_FALSE(service_->isRecording());
}
