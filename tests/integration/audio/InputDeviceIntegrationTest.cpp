// Choosing the microphone Talvex records from, on a server with two.
#include "AudioIntegration.h"
#include "pipeline/AudioInputDeviceManager.h"
#include "pipeline/DictationRecorder.h"
#include "platform/AudioDevices.h"

namespace talvex {
namespace {

using namespace talvex::testing;
namespace fs = std::filesystem;

// A second virtual microphone, removed again at the end.
class SecondMicrophone : public ::testing::Test {
protected:
    void SetUp() override {
        TALVEX_REQUIRE_DESKTOP();
        // The second pipe goes in the same directory as the first microphone's pipe.
        fifo_ = fs::path(std::getenv("TALVEX_MIC_FIFO")).parent_path() / "mic2.fifo";
        // The module makes the pipe itself (and refuses one that exists).
        std::error_code ec;
        // The error_code overload keeps a missing file from throwing.
        fs::remove(fifo_, ec);
        // pactl prints the new module's index, which TearDown uses to unload it; the description
        // "alpha-Second" is what the sort test expects first.
        module_ = shell("pactl load-module module-pipe-source source_name=vmic2 file=" + fifo_.string() +
                        " format=s16le rate=16000 channels=1 source_properties=device.description=alpha-Second");
        // Empty output means the module did not load, so the test body does not run.
        ASSERT_FALSE(module_.empty());
    }
    void TearDown() override {
        // An empty UID makes Talvex follow the system default again, so one test's choice never
        // carries into the next.
        AudioInputDeviceManager::restoreInputDevice("");
        // module_ is empty when the test already unloaded the module itself.
        if (!module_.empty()) shell("pactl unload-module " + module_);
        std::error_code ec;
        fs::remove(fifo_, ec);
    }
    fs::path fifo_;
    std::string module_;
};

TEST_F(SecondMicrophone, ListsMicrophonesSortedWithoutMonitors) {
    const auto devices = AudioInputDeviceManager::listInputDevices();
    // Exactly the two pipe sources; the sink's monitor is not a microphone and must be left out.
    ASSERT_EQ(devices.size(), 2u);
    // "alpha-Second" sorts before "Unix FIFO source …" regardless of case.
    EXPECT_EQ(devices[0].uid, "vmic2");
    EXPECT_EQ(devices[0].name, "alpha-Second");
    EXPECT_EQ(devices[1].uid, "vmic");
    EXPECT_EQ(devices[1].name.rfind("Unix FIFO source", 0), 0u) << devices[1].name;
    for (const auto& d : devices) EXPECT_NE(d.uid, "vsink.monitor");
}

TEST_F(SecondMicrophone, SelectingASourceRecordsFromItAndLeavesTheSystemDefault) {
    MicFeeder first;
    MicFeeder second(fifo_.string());
    ASSERT_TRUE(first.ok() && second.ok());
    sleepMs(200);

    // The result is the earlier choice, with "" meaning "system default"; an empty optional means
    // the UID was refused.
    const auto previous = AudioInputDeviceManager::setDefaultInputDevice("vmic2");
    ASSERT_TRUE(previous);
    EXPECT_EQ(*previous, "");  // Talvex was following the system default
    EXPECT_EQ(AudioInputDeviceManager::currentInputDeviceUID(), "vmic2");

    DictationRecorder recorder;
    const auto path = recorder.start(DictationRecorder::RecordingFormat::wav);
    // Different bases make the patterns disjoint: 1000..6593 and -20000..-14407 over 800 samples
    // of step 7.
    const auto fromFirst = clickPattern(1000);
    const auto fromSecond = clickPattern(-20000);
    first.enqueue(fromFirst);
    second.enqueue(fromSecond);
    first.waitUntilWritten();
    second.waitUntilWritten();
    // After the last write, the final fragments need time to reach the recorder.
    sleepMs(300);
    recorder.stop();
    const auto samples = readWavSamples(path.string());
    EXPECT_GE(findSequence(samples, fromSecond), 0) << "the chosen microphone was not recorded";
    EXPECT_LT(findSequence(samples, fromFirst), 0) << "the other microphone was recorded";

    // Choosing a microphone in Talvex must not change the sound server's default source.
    EXPECT_EQ(defaultAudioSourceName().value_or(""), "vmic");
    EXPECT_EQ(shell("pactl get-default-source"), "vmic");

    // Switching again hands back the choice before it; restoring follows the default again.
    EXPECT_EQ(AudioInputDeviceManager::setDefaultInputDevice("vmic").value_or("<none>"), "vmic2");
    // previous holds "", so this goes back to following the system default.
    AudioInputDeviceManager::restoreInputDevice(*previous);
    EXPECT_EQ(AudioInputDeviceManager::currentInputDeviceUID(), "");
    fs::remove(path);
}

TEST_F(SecondMicrophone, UnknownUidGivesNoPreviousDeviceAndChangesNothing) {
    ASSERT_TRUE(AudioInputDeviceManager::setDefaultInputDevice("vmic2"));
    // A refused UID returns no previous device and leaves vmic2 selected, as checked below.
    EXPECT_FALSE(AudioInputDeviceManager::setDefaultInputDevice("no-such-microphone"));
    EXPECT_FALSE(AudioInputDeviceManager::setDefaultInputDevice("vsink.monitor"));  // not a microphone
    EXPECT_EQ(AudioInputDeviceManager::currentInputDeviceUID(), "vmic2");
}

TEST_F(SecondMicrophone, AChosenMicrophoneThatVanishedFallsBackToTheDefault) {
    MicFeeder first;
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(AudioInputDeviceManager::setDefaultInputDevice("vmic2"));
    // vmic2 disappears while still chosen; module_ is cleared so TearDown does not unload it
    // twice.
    shell("pactl unload-module " + module_);
    module_.clear();
    DictationRecorder recorder;
    const auto path = recorder.start(DictationRecorder::RecordingFormat::wav);
    const auto click = clickPattern(3000);
    first.enqueue(click);
    first.waitUntilWritten();
    sleepMs(300);
    recorder.stop();
    // The click from vmic shows that recording fell back to the default source.
    EXPECT_GE(findSequence(readWavSamples(path.string()), click), 0);
    fs::remove(path);
}

}  // namespace
}  // namespace talvex
