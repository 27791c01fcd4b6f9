// A dictation's microphone on the real sound server: opened at the key-down,
// recording from the key-down once the hold is known, drained at the release,
// closed when the press is abandoned. A permanent reader keeps the virtual
// microphone's pipe flowing, so audio reaches the streams when it is spoken.
#include "AudioIntegration.h"
#include "core/SteadyClock.h"
#include "pipeline/DictationCapture.h"
#include "pipeline/DictationRecorder.h"
#include "platform/AudioCapture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace talvex {
namespace {

using namespace talvex::testing;
namespace fs = std::filesystem;

// Record streams of this process, as the sound server lists them.
int ourSourceOutputs() {
    const std::string listing = shell("pactl list source-outputs");
    const std::string mine = "application.process.id = \"" + std::to_string(::getpid()) + "\"";
    int n = 0;
    for (std::size_t at = listing.find(mine); at != std::string::npos; at = listing.find(mine, at + 1)) ++n;
    return n;
}

DictationCapture makeCapture() {
    return DictationCapture([](bool forPreRoll) {
        CaptureSession::Options options;
        options.skipBluetooth = forPreRoll;
        return forPreRoll ? CaptureSession::openAsync(options) : CaptureSession::open(options);
    });
}

class KeyDownCapture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("TALVEX_MIC_FIFO")) GTEST_SKIP() << "needs scripts/with-desktop.sh (virtual microphone)";
        mic = std::make_unique<MicFeeder>();
        ASSERT_TRUE(mic->ok());
        std::string error;
        keepReading = AudioCaptureStream::start("", [](const std::int16_t*, std::size_t) {}, error);
        ASSERT_TRUE(keepReading) << error;
        sleepMs(600);  // whatever an earlier test left in the pipe is read away
    }
    std::unique_ptr<MicFeeder> mic;
    std::unique_ptr<AudioCaptureStream> keepReading;
};

TEST_F(KeyDownCapture, AHoldRecordsFromTheKeyDownToTheReleaseWithNothingLostAtEitherEnd) {
    const auto startClick = clickPattern(10000);
    const auto endClick = clickPattern(-20000);
    DictationCapture capture = makeCapture();
    const int idle = ourSourceOutputs();

    // Key-down: the microphone opens while the user already speaks.
    const double keyDown = steadySeconds();
    ASSERT_TRUE(capture.mayBecomeHold({}, steadySeconds()));
    // Audio spoken before the stream exists is lost, as on any microphone;
    // the time that takes is the figure below. From the open on nothing may be.
    ASSERT_EQ(capture.armed()->waitUntilOpened(5.0), CaptureSession::State::running);
    const double opened = steadySeconds();
    mic->enqueue(startClick);
    mic->enqueue(silence(0.4));
    sleepMs(static_cast<int>(std::max(0.0, 0.18 - (opened - keyDown)) * 1000));  // the hold threshold
    DictationCapture::Taken taken = capture.take();
    ASSERT_TRUE(taken.session) << taken.error;
    EXPECT_TRUE(taken.preRoll);
    const auto firstSample = taken.session->firstSampleAt();
    EXPECT_EQ(ourSourceOutputs(), idle + 1);
    DictationRecorder recorder;
    const fs::path path =
        recorder.start(DictationRecorder::RecordingFormat::wav, taken.session, taken.session->oldestBuffered());
    // The last sound ends right at the release.
    mic->enqueue(endClick);
    ASSERT_TRUE(mic->waitUntilWritten(10.0));
    const double release = steadySeconds();
    const bool complete = taken.session->drainAndClose(release, 0.06);
    const double drained = steadySeconds() - release;
    ASSERT_EQ(recorder.stop(), path);
    EXPECT_EQ(ourSourceOutputs(), idle);

    const auto samples = readWavSamples(path.string());
    fs::remove(path);
    const long start = findSequence(samples, startClick);
    const long end = findSequence(samples, endClick);
    ASSERT_GE(start, 0) << "the sound at the key-down is missing";
    ASSERT_GE(end, 0) << "the sound at the release is missing";
    EXPECT_EQ(recorder.samplesWritten(), samples.size());
    const double startMs = 1000.0 * static_cast<double>(start) / kCaptureSampleRate;
    const double tailMs =
        1000.0 * static_cast<double>(samples.size() - (end + endClick.size())) / kCaptureSampleRate;
    std::printf("FIGURE key-down -> stream open: %.1f ms; -> first captured sample: %.1f ms; "
                "first sound at %.1f ms in the file; "
                "after the release sound: %.1f ms; drain: %.1f ms (%s)\n",
                1000.0 * (opened - keyDown), firstSample ? 1000.0 * (*firstSample - keyDown) : -1.0, startMs, tailMs, 1000.0 * drained,
                complete ? "complete" : "bounded");
    EXPECT_LT(drained, 0.2);
}

TEST_F(KeyDownCapture, AnAbandonedPressClosesTheMicrophoneAndWritesNothing) {
    DictationCapture capture = makeCapture();
    const int idle = ourSourceOutputs();
    ASSERT_TRUE(capture.mayBecomeHold({}, steadySeconds()));
    ASSERT_EQ(capture.armed()->waitUntilOpened(5.0), CaptureSession::State::running);
    EXPECT_EQ(ourSourceOutputs(), idle + 1);
    capture.abandoned();
    EXPECT_EQ(ourSourceOutputs(), idle);
    // Busy: nothing opens at all.
    DictationCapture::Busy busy;
    busy.recording = true;
    EXPECT_FALSE(capture.mayBecomeHold(busy, steadySeconds()));
    EXPECT_EQ(ourSourceOutputs(), idle);
}

}  // namespace
}  // namespace talvex
