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
    std::set<std::string> ended;  // streams the server ended (it restarted)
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
        bool ended() const override {
            std::lock_guard lock(server->mutex);
            return server->ended.count(name) > 0;
        }
    };

    // The server restarts: the stream ends and delivers nothing more.
    void end(const std::string& name) {
        std::lock_guard lock(mutex);
        live.erase(name);
        ended.insert(name);
    }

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
            ended.erase(name);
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
    std::vector<std::function<void()>> delayed;  // the recorder's periodic checks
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
        o.postAfter = [this](double, std::function<void()> f) { delayed.push_back(std::move(f)); };
        return o;
    }
    void start(double chunkSeconds, bool systemSound = false) {
        recorder.onChunkReady = [this](const MeetingChunkFile& c) { chunks.push_back(c); };
        recorder.start(options(chunkSeconds, systemSound));
    }
    void runDelayed() {
        auto jobs = std::move(delayed);
        delayed.clear();
        for (auto& job : jobs) job();
        runPosted();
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

// A write that fails (here with the kernel's own "no space left on device",
// from /dev/full) is noticed at once: the recording stops, the chunks before
// it stay whole, and the time after the last saved sample is handed over as
// not recorded, with the reason.
TEST(MeetingRecorder, FullDiskStopsTheRecordingAtOnceAndSaysSo) {
    Rig rig;
    std::filesystem::create_directories(rig.dir.path / "meeting");
    std::filesystem::create_symlink("/dev/full", rig.dir.path / "meeting" / "chunk-0002.wav");
    std::vector<std::string> failures;
    rig.recorder.onFailure = [&](const std::string& message) { failures.push_back(message); };
    rig.start(1.0);
    const auto audio = ramp(24000);
    rig.server.feed("mic", audio);  // chunk 1 fills; half a second waits for the roll
    rig.now += 1.5;
    rig.runPosted();  // the roll: chunk 2 is on the full disk
    rig.server.feed("mic", ramp(16000));
    rig.now += 1.0;
    rig.runPosted();

    EXPECT_FALSE(rig.recorder.isActive());
    EXPECT_EQ(failures, std::vector<std::string>{"Disk full \u2014 meeting recording stopped"});
    ASSERT_EQ(rig.chunks.size(), 2u);
    EXPECT_EQ(decodeAudioFile(rig.chunks[0].file, kCaptureSampleRate),
              std::vector<std::int16_t>(audio.begin(), audio.begin() + 16000));
    EXPECT_EQ(rig.chunks[0].unrecordedSecondsAfter, 0);
    EXPECT_EQ(rig.chunks[1].seconds, 0);
    EXPECT_DOUBLE_EQ(rig.chunks[1].startSeconds, 1.0);
    EXPECT_DOUBLE_EQ(rig.chunks[1].unrecordedSecondsAfter, 1.5);
    EXPECT_EQ(rig.chunks[1].unrecordedReason, "the disk is full");
    EXPECT_FALSE(rig.recorder.stop().has_value());
}

// The sound server restarts mid-meeting: the ended stream is noticed at the
// next check and opened again once the server is back; the chunk so far is
// closed with the meeting time that was not recorded, and later chunks keep
// their place in meeting time. A server that never comes back ends the
// recording with a message for the user.
TEST(MeetingRecorder, StreamsTheSoundServerEndedAreOpenedAgainAndTheGapIsMarked) {
    Rig rig;
    std::vector<std::string> failures;
    rig.recorder.onFailure = [&](const std::string& message) { failures.push_back(message); };
    rig.start(10.0);
    rig.server.feed("mic", constant(16000, 100));
    rig.now += 1.0;
    rig.server.end("mic");
    rig.server.broken.insert("mic");  // not back yet
    rig.now += 0.5;
    rig.runDelayed();
    EXPECT_TRUE(rig.recorder.isActive());
    EXPECT_TRUE(rig.chunks.empty());
    rig.server.broken.erase("mic");
    rig.now += 1.5;
    rig.runDelayed();
    ASSERT_EQ(rig.chunks.size(), 1u);
    EXPECT_DOUBLE_EQ(rig.chunks[0].seconds, 1.0);
    EXPECT_DOUBLE_EQ(rig.chunks[0].unrecordedSecondsAfter, 2.0);
    EXPECT_EQ(rig.chunks[0].unrecordedReason, "the sound server restarted");

    rig.server.feed("mic", constant(16000, 200));
    rig.now += 1.0;
    const auto last = rig.recorder.stop();
    ASSERT_TRUE(last.has_value());
    EXPECT_DOUBLE_EQ(last->startSeconds, 3.0);
    EXPECT_EQ(decodeAudioFile(last->file, kCaptureSampleRate), constant(16000, 200));
    EXPECT_TRUE(failures.empty());

    Rig gone;
    gone.recorder.onFailure = [&](const std::string& message) { failures.push_back(message); };
    gone.start(10.0);
    gone.server.feed("mic", constant(8000, 100));
    gone.now += 0.5;
    gone.server.end("mic");
    gone.server.broken.insert("mic");
    for (int check = 0; check < 40 && gone.recorder.isActive(); ++check) {
        gone.now += 0.5;
        gone.runDelayed();
    }
    EXPECT_FALSE(gone.recorder.isActive());
    EXPECT_EQ(failures, std::vector<std::string>{"The sound server stopped \u2014 meeting recording stopped"});
    ASSERT_EQ(gone.chunks.size(), 1u);
    EXPECT_DOUBLE_EQ(gone.chunks[0].seconds, 0.5);
    EXPECT_GT(gone.chunks[0].unrecordedSecondsAfter, 14.0);
    EXPECT_EQ(gone.chunks[0].unrecordedReason, "the sound server stopped");
}
