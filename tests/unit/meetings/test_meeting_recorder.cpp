// The meeting recorder against a stand-in sound server: chunks cut from one
// stream without a lost or doubled sample, pauses, and the system-sound mix.
#include "meetings/MeetingAudioMixer.h"
#include "meetings/MeetingRecorder.h"
#include "platform/AudioFileReader.h"

#include "TempDir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <mutex>
#include <numeric>
#include <set>

using namespace talvex;

namespace {

// Sources by name; a test feeds each one on its own as a capture thread would.
struct FakeServer {
    std::mutex mutex;
    std::map<std::string, AudioCaptureStream::Handler> live;
    std::set<std::string> broken;
    std::vector<std::string> opened;

    struct Stream : AudioCaptureStream {
        FakeServer* server;
        std::string name;
        Stream(FakeServer* s, std::string n) : server(s), name(std::move(n)) {}
        void stop() override {
            std::lock_guard lock(server->mutex);
            server->live.erase(name);
        }
        std::string sourceName() const override { return name; }
    };

    CaptureSession::Opener opener() {
        return [this](const std::string& source, AudioCaptureStream::Handler handler, std::string& error)
                   -> std::unique_ptr<AudioCaptureStream> {
            std::lock_guard lock(mutex);
            const std::string name = source.empty() ? "mic" : source;
            opened.push_back(name);
            if (broken.count(name)) {
                error = "No such source: " + name;
                return nullptr;
            }
            live[name] = std::move(handler);
            return std::make_unique<Stream>(this, name);
        };
    }

    void feed(const std::string& source, const std::vector<std::int16_t>& samples, std::size_t fragment = 320) {
        for (std::size_t at = 0; at < samples.size(); at += fragment) {
            AudioCaptureStream::Handler handler;
            {
                std::lock_guard lock(mutex);
                auto it = live.find(source);
                if (it == live.end()) return;
                handler = it->second;
            }
            handler(samples.data() + at, std::min(fragment, samples.size() - at));
        }
    }
};

// A recorder whose rolls wait in a list until the test (the main thread) runs them.
struct Rig {
    talvex::testing::TempDir dir{"talvex-meeting"};
    FakeServer server;
    double now = 100.0;
    std::vector<std::function<void()>> posted;
    std::vector<MeetingChunkFile> chunks;
    MeetingRecorder recorder;

    MeetingRecorder::Options options(double chunkSeconds, bool systemSound = false) {
        MeetingRecorder::Options o;
        o.folder = dir.path / "meeting";
        o.chunkSeconds = chunkSeconds;
        o.captureSystemSound = systemSound;
        o.systemSource = "monitor";
        o.opener = server.opener();
        o.clock = [this] { return now; };
        o.post = [this](std::function<void()> f) { posted.push_back(std::move(f)); };
        return o;
    }
    void start(double chunkSeconds, bool systemSound = false) {
        recorder.onChunkReady = [this](const MeetingChunkFile& c) { chunks.push_back(c); };
        recorder.start(options(chunkSeconds, systemSound));
    }
    void runPosted() {
        auto jobs = std::move(posted);
        posted.clear();
        for (auto& job : jobs) job();
    }
    std::vector<std::int16_t> allAudio() const {
        std::vector<std::int16_t> all;
        for (const auto& c : chunks) {
            auto samples = decodeAudioFile(c.file, kCaptureSampleRate);
            all.insert(all.end(), samples.begin(), samples.end());
        }
        return all;
    }
};

std::vector<std::int16_t> ramp(std::size_t count, int from = 0) {
    std::vector<std::int16_t> s(count);
    for (std::size_t i = 0; i < count; ++i) s[i] = static_cast<std::int16_t>((from + static_cast<int>(i)) % 30000);
    return s;
}

std::vector<std::int16_t> constant(std::size_t count, std::int16_t value) { return std::vector<std::int16_t>(count, value); }

}  // namespace

// Every sample lands in exactly one chunk, in order, whenever the owner's
// thread gets round to the roll (at once, late, or only at the stop).
TEST(MeetingRecorder, ChunksAreCutFromOneStreamWithoutLossOrDuplicates) {
    struct Case {
        const char* name;
        std::size_t fragment;
        int rollEvery;  // run posted rolls after this many fragments (0: only at the stop)
    };
    const Case cases[] = {{"prompt rolls", 320, 1}, {"late rolls", 333, 17}, {"rolls only at stop", 500, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.start(1.0);
        const auto audio = ramp(40000);  // 2.5 chunks
        int fragments = 0;
        for (std::size_t at = 0; at < audio.size(); at += c.fragment) {
            std::vector<std::int16_t> piece(audio.begin() + at, audio.begin() + std::min(audio.size(), at + c.fragment));
            rig.server.feed("mic", piece, piece.size());
            if (c.rollEvery && ++fragments % c.rollEvery == 0) rig.runPosted();
        }
        auto last = rig.recorder.stop();
        ASSERT_TRUE(last.has_value());
        rig.chunks.push_back(*last);
        ASSERT_EQ(rig.chunks.size(), 3u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.chunks[i].index, i + 1);
        EXPECT_DOUBLE_EQ(rig.chunks[0].seconds, 1.0);
        EXPECT_DOUBLE_EQ(rig.chunks[1].startSeconds, 1.0);
        EXPECT_DOUBLE_EQ(rig.chunks[1].seconds, 1.0);
        EXPECT_DOUBLE_EQ(rig.chunks[2].seconds, 0.5);
        EXPECT_EQ(rig.allAudio(), audio);
        EXPECT_FALSE(rig.recorder.isActive());
    }
}

TEST(MeetingRecorder, PausedAudioIsNotRecordedAndPausedTimeDoesNotCount) {
    Rig rig;
    rig.start(1.0);
    const auto before = ramp(12800, 1);  // 0.8 s
    rig.server.feed("mic", before);
    rig.now += 0.8;
    rig.recorder.pause();
    EXPECT_TRUE(rig.recorder.isPaused());
    // Long enough to fill a chunk: a pause never rolls, nothing is written.
    rig.server.feed("mic", constant(32000, 999));
    rig.now += 2.0;
    rig.runPosted();
    EXPECT_TRUE(rig.chunks.empty());
    rig.recorder.resume();
    const auto after = ramp(8000, 5000);  // 0.5 s
    rig.server.feed("mic", after);
    rig.now += 0.5;
    rig.runPosted();
    auto last = rig.recorder.stop();
    ASSERT_TRUE(last);
    rig.chunks.push_back(*last);

    std::vector<std::int16_t> expected = before;
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(rig.allAudio(), expected);
    ASSERT_EQ(rig.chunks.size(), 2u);
    EXPECT_DOUBLE_EQ(rig.chunks[0].seconds, 1.0);
    EXPECT_NEAR(rig.recorder.activeSeconds(), 1.3, 1e-9);
}

TEST(MeetingRecorder, StopWithoutAudioGivesNoChunkAndLeavesNoFile) {
    Rig rig;
    rig.start(1.0);
    EXPECT_FALSE(rig.recorder.stop().has_value());
    EXPECT_FALSE(std::filesystem::exists(rig.dir.path / "meeting" / "chunk-0001.wav"));
    EXPECT_FALSE(rig.recorder.stop().has_value());  // not active any more
}

TEST(MeetingRecorder, SystemSoundIsMixedInOnlyWhenAskedFor) {
    for (bool systemSound : {true, false}) {
        SCOPED_TRACE(systemSound);
        Rig rig;
        rig.start(10.0, systemSound);
        EXPECT_EQ(rig.recorder.isRecordingSystemSound(), systemSound);
        for (int i = 0; i < 50; ++i) {
            rig.server.feed("mic", constant(320, 1000));
            rig.server.feed("monitor", constant(320, 200));
        }
        auto last = rig.recorder.stop();
        ASSERT_TRUE(last);
        rig.chunks.push_back(*last);
        const auto audio = rig.allAudio();
        ASSERT_EQ(audio.size(), 16000u);
        for (auto s : audio) ASSERT_EQ(s, systemSound ? 1200 : 1000);
        EXPECT_EQ(std::count(rig.server.opened.begin(), rig.server.opened.end(), "monitor"), systemSound ? 1 : 0);
    }
}

// A source that delivers nothing (an output playing nothing, a microphone
// whose device went quiet) never holds the other one back.
TEST(MeetingRecorder, ASilentSourceDoesNotHoldTheOtherBack) {
    for (const char* speaking : {"mic", "monitor"}) {
        SCOPED_TRACE(speaking);
        Rig rig;
        rig.start(1.0, true);
        rig.server.feed(speaking, ramp(24000));
        rig.runPosted();
        ASSERT_EQ(rig.chunks.size(), 1u);  // a full chunk rolled with nothing from the other source
        auto last = rig.recorder.stop();
        ASSERT_TRUE(last);
        rig.chunks.push_back(*last);
        EXPECT_EQ(rig.allAudio(), ramp(24000));
    }
}

TEST(MeetingRecorder, SourcesThatCannotOpen) {
    {
        Rig rig;
        rig.server.broken.insert("mic");
        EXPECT_THROW(rig.start(1.0), MeetingRecorderError);
        EXPECT_FALSE(rig.recorder.isActive());
        rig.server.broken.clear();
        rig.start(1.0);  // the next try starts
        EXPECT_TRUE(rig.recorder.isActive());
    }
    {
        Rig rig;
        rig.server.broken.insert("monitor");
        rig.start(1.0, true);
        EXPECT_TRUE(rig.recorder.isActive());
        EXPECT_FALSE(rig.recorder.isRecordingSystemSound());
        rig.server.feed("mic", ramp(3200));
        auto last = rig.recorder.stop();
        ASSERT_TRUE(last);
        EXPECT_DOUBLE_EQ(last->seconds, 0.2);
    }
}

TEST(MeetingRecorder, ChunkLengthFromTheEnvironment) {
    const std::pair<const char*, double> cases[] = {
        {nullptr, 180}, {"5", 5}, {"1", 1}, {"2.5", 2.5}, {"0.5", 180}, {"0", 180}, {"-3", 180}, {"soon", 180}, {"", 180}};
    for (const auto& [value, seconds] : cases) {
        if (value)
            ::setenv("TALVEX_MEETING_CHUNK_SECONDS", value, 1);
        else
            ::unsetenv("TALVEX_MEETING_CHUNK_SECONDS");
        EXPECT_DOUBLE_EQ(MeetingRecorder::chunkSecondsFromEnvironment(), seconds) << (value ? value : "unset");
    }
    ::unsetenv("TALVEX_MEETING_CHUNK_SECONDS");
}

TEST(MeetingAudioMixer, PairsInArrivalOrderAndTreatsALaggingSideAsSilence) {
    std::vector<std::int16_t> out;
    MeetingAudioMixer mixer(100, [&](const std::int16_t* s, std::size_t n) { out.insert(out.end(), s, s + n); });
    const std::vector<std::int16_t> a(80, 10), b(50, 5);
    mixer.push(0, a.data(), a.size());
    EXPECT_TRUE(out.empty());  // within the allowed lag: waits for the other side
    mixer.push(1, b.data(), b.size());
    ASSERT_EQ(out.size(), 50u);
    EXPECT_EQ(out.front(), 15);
    const std::vector<std::int16_t> more(90, 10);
    mixer.push(0, more.data(), more.size());  // 120 ahead: passes alone
    ASSERT_EQ(out.size(), 170u);
    EXPECT_EQ(out.back(), 10);
    mixer.push(1, b.data(), b.size());
    mixer.flush();
    EXPECT_EQ(out.size(), 220u);

    const std::tuple<int, int, int> sums[] = {{30000, 10000, 32767}, {-30000, -10000, -32768}, {-5, 7, 2}};
    for (auto [x, y, z] : sums)
        EXPECT_EQ(MeetingAudioMixer::mix(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)), z);
}
