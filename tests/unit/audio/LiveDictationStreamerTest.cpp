// The live streamer's logic on real recordings fed without a microphone.
#include "backends/speech/LiveDictationStreamer.h"
#include "EventLoop.h"
#include "SpeechTestData.h"

#include <gtest/gtest.h>

#include <QThread>

#include <cmath>
#include <thread>

namespace talvex {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;
using testing::readRawSamples;
using testing::speechTestFile;

// Feeds the samples in blocks of 1024, the same block size the level meter uses; the last block
// holds whatever remains.
void feedAll(LiveDictationStreamer& streamer, const std::vector<std::int16_t>& samples) {
    for (std::size_t at = 0; at < samples.size(); at += 1024)
        streamer.feed(samples.data() + at, std::min<std::size_t>(1024, samples.size() - at));
}

TEST(LiveDictationStreamerTest, LocaleFollowsTheHint) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"hi-IN", "hi-IN"}, {"Hindi", "hi-IN"}, {"HI", "hi-IN"}, {"fr-FR", "fr-FR"},
        {"en-GB", "en-GB"}, {std::nullopt, "en-US"}, {"", "en-US"},
    };
    // Any Hindi hint maps to hi-IN, including the upper-case "HI", and other locale names pass
    // through unchanged. No hint or an empty hint gives en-US, unlike the file recogniser, which
    // falls back to en-IN.
    for (const auto& [hint, locale] : cases) EXPECT_EQ(LiveDictationStreamer::localeForHint(hint), locale) << hint.value_or("<none>");
}

TEST(LiveDictationStreamerTest, FinalTranscriptAfterEndOfAudioWithPrintedLines) {
    LiveDictationStreamer streamer;
    std::vector<std::string> seen;
    streamer.setTranscriptCallback([&](const std::string& text) {
        // The check runs inside the callback, so each transcript update must be delivered on the
        // application's main thread.
        EXPECT_TRUE(QThread::currentThread() == QCoreApplication::instance()->thread());
        seen.push_back(text);
    });
    // Capture begins before start so that the "Started" line is caught as well.
    CaptureStdout();
    // Starts without a microphone: audio then comes only from feed().
    ASSERT_TRUE(streamer.startWithoutMicrophone(std::string("en-IN")));
    EXPECT_TRUE(streamer.isRunning());
    feedAll(streamer, readRawSamples(speechTestFile("goforward.raw")));
    streamer.signalEndOfAudio();
    // Waits up to 30 s for the final result. Collecting also stops the streamer, as the isRunning
    // check below expects.
    const std::string text = streamer.collectFinalTranscript(30.0);
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(text, "go forward ten meters");
    EXPECT_FALSE(streamer.isRunning());
    // The printed locale is the hint as given (en-IN), and recognition is reported as on-device.
    EXPECT_NE(out.find("[LiveStream] Started — locale: en-IN  on-device: true\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[LiveStream] endAudio signalled — recognition finalising…\n"), std::string::npos) << out;
    // The word count in this line comes from the final text: four words here.
    EXPECT_NE(out.find("[LiveStream] Final transcript (4 words): 'go forward ten meters'\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Timed out"), std::string::npos) << out;
    // The callback saw the running text on the main thread, ending with the final text.
    ASSERT_TRUE(testing::processEventsUntil([&] { return !seen.empty() && seen.back() == text; }, 5000));
}

TEST(LiveDictationStreamerTest, TimeoutReturnsTheLatestPartial) {
    LiveDictationStreamer streamer;
    ASSERT_TRUE(streamer.startWithoutMicrophone(std::nullopt));
    feedAll(streamer, readRawSamples(speechTestFile("goforward.raw")));
    // No end of audio: no final result can come.
    ASSERT_TRUE(testing::processEventsUntil([&] { return !streamer.currentBestTranscript().empty(); }, 30000));
    const std::string partial = streamer.currentBestTranscript();
    CaptureStdout();
    // With no end of audio no final result can arrive, so a 0.2 s wait times out and returns the
    // running text. The log is matched against the returned text rather than the earlier partial,
    // because the running text may have grown in between.
    const std::string text = streamer.collectFinalTranscript(0.2);
    const std::string out = GetCapturedStdout();
    // The recogniser may still be catching up with the fed audio (slow under the
    // sanitizers): the answer is the running text at the deadline, not a final one.
    EXPECT_FALSE(text.empty()) << partial;
    EXPECT_NE(out.find("[LiveStream] Timed out waiting for final result — using partial: '" + text + "'"),
              std::string::npos)
        << out;
}

TEST(LiveDictationStreamerTest, NoRecognizerForTheLocaleLeavesItIdle) {
    LiveDictationStreamer streamer;
    CaptureStdout();
    // The live streamer keeps fr-FR as the locale, and no recogniser exists for it, so start fails
    // with a single printed line and the streamer stays idle.
    EXPECT_FALSE(streamer.startWithoutMicrophone(std::string("fr-FR")));
    EXPECT_EQ(GetCapturedStdout(), "[LiveStream] Could not create speech recognizer for fr-FR\n");
    EXPECT_FALSE(streamer.isRunning());
    // -160 dB is the floor value the level reports whenever no block has been measured.
    EXPECT_EQ(streamer.currentAudioLevelDb(), -160.0f);
    CaptureStdout();
    // Collecting on an idle streamer gives empty text; its printed output is captured only to keep
    // it out of the test log.
    EXPECT_EQ(streamer.collectFinalTranscript(0.1), "");
    GetCapturedStdout();
}

TEST(LiveDictationStreamerTest, LevelIsTheRmsOfEach1024SampleBlock) {
    LiveDictationStreamer streamer;
    ASSERT_TRUE(streamer.startWithoutMicrophone(std::nullopt));
    // Half-scale sine: rms = 0.5/√2 → −9.03 dBFS.
    std::vector<std::int16_t> sine(1024);
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<std::int16_t>(std::lround(16384 * std::sin(2 * M_PI * 440 * i / 16000.0)));
    streamer.feed(sine.data(), 512);
    // The level changes only after a full 1024-sample block has gathered; 512 samples are held
    // back without updating it.
    EXPECT_EQ(streamer.currentAudioLevelDb(), -160.0f);  // not a whole block yet
    streamer.feed(sine.data() + 512, 512);
    EXPECT_NEAR(streamer.currentAudioLevelDb(), -9.03f, 0.05f);
    // A null pointer with a count of zero is accepted as an empty feed.
    streamer.feed(nullptr, 0);  // an empty buffer leaves the level alone
    EXPECT_NEAR(streamer.currentAudioLevelDb(), -9.03f, 0.05f);
    const std::vector<std::int16_t> silence(1024, 0);
    streamer.feed(silence.data(), silence.size());
    // An all-zero block has RMS 0, whose logarithm would be minus infinity; the level reports the
    // -160 dB floor instead.
    EXPECT_EQ(streamer.currentAudioLevelDb(), -160.0f);
    streamer.stopImmediate();
    // stopImmediate also resets the level to the floor.
    EXPECT_EQ(streamer.currentAudioLevelDb(), -160.0f);
}

TEST(LiveDictationStreamerTest, StopImmediateSilencesTheStreamAndANewStartBeginsAfresh) {
    LiveDictationStreamer streamer;
    int calls = 0;
    streamer.setTranscriptCallback([&](const std::string&) { ++calls; });
    ASSERT_TRUE(streamer.startWithoutMicrophone(std::nullopt));
    feedAll(streamer, readRawSamples(speechTestFile("goforward.raw")));
    streamer.stopImmediate();
    EXPECT_FALSE(streamer.isRunning());
    // The first 300 ms lets callbacks already queued before the stop drain. Only after that are
    // the calls counted, then held steady for another 500 ms.
    testing::processEventsFor(300);
    const int callsAtStop = calls;
    testing::processEventsFor(500);
    EXPECT_EQ(calls, callsAtStop);  // nothing from the aborted stream reaches the callback later

    ASSERT_TRUE(streamer.startWithoutMicrophone(std::nullopt));
    // A new start clears the running text left over from the aborted stream.
    EXPECT_EQ(streamer.currentBestTranscript(), "");
    feedAll(streamer, readRawSamples(speechTestFile("something.raw")));
    streamer.signalEndOfAudio();
    // Output is captured only to keep the collect logging out of the test log.
    CaptureStdout();
    EXPECT_EQ(streamer.collectFinalTranscript(30.0), "go somewhere and do something");
    GetCapturedStdout();
}

TEST(LiveDictationStreamerTest, FinalArrivingBeforeCollectIsReturnedAtOnce) {
    LiveDictationStreamer streamer;
    ASSERT_TRUE(streamer.startWithoutMicrophone(std::nullopt));
    feedAll(streamer, readRawSamples(speechTestFile("goforward.raw")));
    streamer.signalEndOfAudio();
    // Wait for the final text to be fixed before anyone asks for it.
    ASSERT_TRUE(testing::processEventsUntil([&] { return streamer.hasFinalResult(); }, 30000));
    CaptureStdout();
    // A zero wait still returns the final text at once, because it has already arrived; no timeout
    // line is printed.
    EXPECT_EQ(streamer.collectFinalTranscript(0.0), "go forward ten meters");
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(out.find("Timed out"), std::string::npos) << out;
}

}  // namespace
}  // namespace talvex
