// Recording from the virtual microphone, with the live recogniser listening
// to the same microphone.
#include "AudioIntegration.h"
#include "backends/speech/LiveDictationStreamer.h"
#include "pipeline/DictationRecorder.h"
#include "platform/AudioCapture.h"
#include "platform/AudioFileReader.h"
#include "platform/TempDirectory.h"

namespace talvex {
namespace {

using namespace talvex::testing;
namespace fs = std::filesystem;

TEST(RecorderIntegrationTest, WavHoldsTheFedAudioAndTheLiveStreamerHearsTheWords) {
    TALVEX_REQUIRE_DESKTOP();
    MicFeeder mic;
    ASSERT_TRUE(mic.ok());
    // Audio an earlier test left in the pipe would reach the first stream in one
    // burst: a stream that keeps reading drains it first and then takes the
    // fresh audio as the recorder does.
    std::string error;
    auto keepReading = AudioCaptureStream::start("", [](const std::int16_t*, std::size_t) {}, error);
    ASSERT_TRUE(keepReading) << error;
    sleepMs(600);
    const auto speech = readRawSamples(speechTestFile("goforward.raw"));
    const auto click = clickPattern();

    auto& streamer = LiveDictationStreamer::shared();
    ::testing::internal::CaptureStdout();
    streamer.start(std::string("en-US"));
    DictationRecorder recorder;
    const fs::path path = recorder.start(DictationRecorder::RecordingFormat::wav);
    // The click goes in the moment start returns: it must not be lost.
    mic.enqueue(click);
    mic.enqueue(speech);
    mic.enqueue(silence(0.8));
    EXPECT_TRUE(streamer.isRunning());
    float loudest = -160;
    for (int i = 0; i < 40; ++i) {  // about 2 s of speech, metered as the service does
        sleepMs(50);
        loudest = std::max(loudest, streamer.currentAudioLevelDb());
    }
    mic.waitUntilWritten();
    sleepMs(300);  // the last fragments reach the streams
    const auto stopped = recorder.stop();
    streamer.signalEndOfAudio();
    const std::string text = streamer.collectFinalTranscript(5.0);
    const std::string printed = ::testing::internal::GetCapturedStdout();

    ASSERT_EQ(stopped, path);
    EXPECT_EQ(path.parent_path(), talvexTemporaryDirectory());
    EXPECT_EQ(path.filename().string().rfind("dictation-", 0), 0u);
    EXPECT_EQ(path.extension(), ".wav");
    const auto samples = readWavSamples(path.string());
    const long at = findSequence(samples, click);
    ASSERT_GE(at, 0) << "the click fed right after start is missing";
    std::vector<std::int16_t> expected = click;
    expected.insert(expected.end(), speech.begin(), speech.end());
    ASSERT_GE(samples.size(), static_cast<std::size_t>(at) + expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), samples.begin() + at))
        << "the recording differs from the audio fed";

    EXPECT_EQ(text, "go forward ten meters") << printed;
    EXPECT_GT(loudest, -40.0f);
    EXPECT_EQ(streamer.currentAudioLevelDb(), -160.0f);
    fs::remove(path);
}

TEST(RecorderIntegrationTest, M4aDecodesToTheSameDurationAsTheCapturedAudio) {
    TALVEX_REQUIRE_DESKTOP();
    MicFeeder mic;
    ASSERT_TRUE(mic.ok());
    // An idle pipe source stops reading its pipe, and the next stream gets the
    // backlog in one burst. Keep it reading so both recorders see the same audio.
    std::string error;
    auto keepReading = AudioCaptureStream::start("", [](const std::int16_t*, std::size_t) {}, error);
    ASSERT_TRUE(keepReading) << error;
    sleepMs(300);
    DictationRecorder wav, m4a;
    // Both record the same microphone; the WAV shows how much was captured.
    const auto wavPath = wav.start(DictationRecorder::RecordingFormat::wav);
    const auto m4aPath = m4a.start(DictationRecorder::RecordingFormat::m4a);
    EXPECT_EQ(m4aPath.extension(), ".m4a");
    EXPECT_EQ(m4a.start(DictationRecorder::RecordingFormat::m4a), m4aPath);  // already recording: same file
    mic.enqueue(readRawSamples(speechTestFile("goforward.raw")));
    float loudest = -160;
    for (int i = 0; i < 50; ++i) {
        sleepMs(50);
        loudest = std::max(loudest, m4a.averagePowerDb());
    }
    mic.enqueue(silence(0.3));
    mic.waitUntilWritten();
    sleepMs(200);
    (void)m4a.averagePowerDb();  // up to here: the end of the recording's own background noise
    sleepMs(200);          // digital silence only
    const float quiet = m4a.averagePowerDb();
    const auto m4aStopped = m4a.stop();
    const auto wavStopped = wav.stop();
    ASSERT_TRUE(m4aStopped && wavStopped);
    EXPECT_FALSE(m4a.stop());  // nothing left to stop

    const double captured = readWavSamples(wavPath.string()).size() / 16000.0;
    const double decoded = decodeAudioFile(m4aPath, 16000).size() / 16000.0;
    std::printf("captured %.3f s, m4a decodes to %.3f s\n", captured, decoded);
    EXPECT_GT(captured, 2.5);
    EXPECT_NEAR(decoded, captured, 0.05);
    EXPECT_GT(loudest, -40.0f);
    EXPECT_EQ(quiet, -160.0f);
    EXPECT_EQ(m4a.averagePowerDb(), -160.0f);
    fs::remove(wavPath);
    fs::remove(m4aPath);
}

}  // namespace
}  // namespace talvex
