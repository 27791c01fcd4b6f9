// Without a reachable sound server nothing hangs or crashes, and the user
// learns why recording failed.
#include "core/VantorError.h"
#include "backends/speech/LiveDictationStreamer.h"
#include "pipeline/AudioInputDeviceManager.h"
#include "pipeline/DictationRecorder.h"
#include "pipeline/TalvexTone.h"
#include "platform/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace talvex {
namespace {

namespace fs = std::filesystem;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

class NoSoundServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/talvex-no-server-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        for (const char* name : {"XDG_RUNTIME_DIR", "PULSE_SERVER"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        setenv("PULSE_SERVER", (dir_ / "no-such-server").c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(NoSoundServerTest, RecordingFailsCleanlyAndSaysWhy) {
    DictationRecorder recorder;
    CaptureStderr();
    try {
        recorder.start(DictationRecorder::RecordingFormat::m4a);
        FAIL() << "recording started without a sound server";
    } catch (const VantorError& e) {
        EXPECT_EQ(e.kind(), VantorError::Kind::failedToStartRecording);
    }
    const std::string printed = GetCapturedStderr();
    EXPECT_NE(printed.find("sound server"), std::string::npos) << printed;
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(recorder.stop());
    EXPECT_EQ(recorder.averagePowerDb(), -160.0f);
    // No half-made file is left in the temporary folder.
    const auto folder = talvexTemporaryDirectory();
    EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder));
}

TEST_F(NoSoundServerTest, DevicesCuesAndLiveStreamDegradeQuietly) {
    EXPECT_TRUE(AudioInputDeviceManager::listInputDevices().empty());
    EXPECT_FALSE(AudioInputDeviceManager::setDefaultInputDevice("vmic"));
    TalvexTone::shared().playStart(SoundMode::chime);  // returns; the cue is simply lost

    LiveDictationStreamer streamer;
    CaptureStdout();
    streamer.start(std::string("en-US"));
    const std::string printed = GetCapturedStdout();
    EXPECT_EQ(printed.rfind("[LiveStream] Audio capture start failed: ", 0), 0u) << printed;
    EXPECT_FALSE(streamer.isRunning());
}

}  // namespace
}  // namespace talvex
