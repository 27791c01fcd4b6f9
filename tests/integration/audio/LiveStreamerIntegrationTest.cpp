// The live streamer alone on the virtual microphone.
#include "AudioIntegration.h"
#include "EventLoop.h"
#include "backends/speech/LiveDictationStreamer.h"

namespace talvex {
namespace {

using namespace talvex::testing;

TEST(LiveStreamerIntegrationTest, RunningTranscriptReachesTheCallbackWhileSpeaking) {
    TALVEX_REQUIRE_DESKTOP();
    MicFeeder mic;
    ASSERT_TRUE(mic.ok());
    auto& streamer = LiveDictationStreamer::shared();
    std::vector<std::string> seen;
    // The lambda refers to the local `seen`, so it is cleared before the test ends while the
    // shared streamer lives on.
    streamer.setTranscriptCallback([&](const std::string& text) { seen.push_back(text); });
    ::testing::internal::CaptureStdout();
    // No locale is given; the log line checked below shows en-US being used.
    streamer.start(std::nullopt);
    mic.enqueue(readRawSamples(speechTestFile("something.raw")));
    mic.enqueue(silence(0.5));
    // Words show up before the speaker is done.
    EXPECT_TRUE(processEventsUntil([&] { return !seen.empty() && !seen.back().empty(); }, 20000));
    mic.waitUntilWritten();
    sleepMs(300);
    streamer.setTranscriptCallback(nullptr);
    // End of audio is signalled before the final transcript is collected, with a 5 s limit.
    streamer.signalEndOfAudio();
    const std::string text = streamer.collectFinalTranscript(5.0);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(text, "go somewhere and do something") << printed;
    EXPECT_NE(printed.find("[LiveStream] Started — locale: en-US  on-device: true"), std::string::npos) << printed;
    EXPECT_NE(printed.find("[LiveStream] Final transcript (5 words): 'go somewhere and do something'"),
              std::string::npos)
        << printed;
}

TEST(LiveStreamerIntegrationTest, HindiHasNoLocalRecogniserAndNothingIsCaptured) {
    TALVEX_REQUIRE_DESKTOP();
    auto& streamer = LiveDictationStreamer::shared();
    ::testing::internal::CaptureStdout();
    streamer.start(std::string("hi-IN"));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    // The whole output must be this single line.
    EXPECT_EQ(printed, "[LiveStream] Could not create speech recognizer for hi-IN\n");
    EXPECT_FALSE(streamer.isRunning());
    // No record stream may exist on the server at all, not only none of this streamer's.
    EXPECT_EQ(shell("pactl list short source-outputs"), "");
}

}  // namespace
}  // namespace talvex
