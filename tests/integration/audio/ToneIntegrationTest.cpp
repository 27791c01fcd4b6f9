// Cues played on the desktop's null output. That output buffers about two
// seconds, so cues are followed by their playback streams and heard through
// the output's monitor with generous waiting.
#include "AudioIntegration.h"
#include "EventLoop.h"
#include "pipeline/TalvexTone.h"
#include "platform/AudioCapture.h"

#include <atomic>
#include <cmath>
#include <sstream>

namespace talvex {
namespace {

using namespace talvex::testing;

// Listens to what the output plays.
class OutputMonitor {
public:
    OutputMonitor() {
        std::string error;
        stream_ = AudioCaptureStream::start("vsink.monitor", [this](const std::int16_t* s, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i)
                if (std::abs(s[i]) > 300) loud_.fetch_add(1);
        }, error);
        EXPECT_TRUE(stream_) << error;
    }
    long loudSamples() const { return loud_.load(); }
    void reset() { loud_.store(0); }

private:
    std::atomic<long> loud_{0};
    std::unique_ptr<AudioCaptureStream> stream_;
};

int playbackStreams() {
    std::istringstream lines(shell("pactl list short sink-inputs"));
    int count = 0;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) ++count;
    return count;
}

bool waitFor(const std::function<bool()>& done, int ms) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (done()) return true;
        sleepMs(20);
    }
    return done();
}

TEST(ToneIntegrationTest, ACueIsHeardAndNoneIsNot) {
    TALVEX_REQUIRE_DESKTOP();
    OutputMonitor monitor;
    ASSERT_TRUE(waitFor([] { return playbackStreams() == 0; }, 8000));
    sleepMs(2500);  // whatever the output still held has played out
    monitor.reset();
    TalvexTone::shared().playStart(SoundMode::none);
    sleepMs(1500);
    EXPECT_EQ(playbackStreams(), 0);
    EXPECT_EQ(monitor.loudSamples(), 0);

    TalvexTone::shared().playStart(SoundMode::chime);
    EXPECT_TRUE(waitFor([&] { return monitor.loudSamples() > 0; }, 8000));
}

TEST(ToneIntegrationTest, EveryCueOpensOneStreamCuttingOffThePreviousThenCloses) {
    TALVEX_REQUIRE_DESKTOP();
    int most = 0;
    for (const SoundMode mode : allSoundModes()) {
        if (mode == SoundMode::none) continue;
        SCOPED_TRACE(std::string(rawValue(mode)));
        TalvexTone::shared().playStart(mode);
        TalvexTone::shared().playStop(mode);
        TalvexTone::shared().playCommandStart(mode);
        EXPECT_TRUE(waitFor([&] {
            const int n = playbackStreams();
            most = std::max(most, n);
            return n == 1;
        }, 3000));
    }
    for (int i = 0; i < 10; ++i) {
        most = std::max(most, playbackStreams());
        sleepMs(20);
    }
    EXPECT_EQ(most, 1);
    // Once played out, the cue's stream is closed so the output can idle.
    EXPECT_TRUE(waitFor([] { return playbackStreams() == 0; }, 10000));
}

}  // namespace
}  // namespace talvex
