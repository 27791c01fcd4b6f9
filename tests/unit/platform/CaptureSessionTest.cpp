// The capture session: the ring, the hand-off from ring to live audio, the
// drained end and the microphone's lifetime, on a microphone the test drives.
#include "platform/CaptureSession.h"

#include "FakeCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace talvex {
namespace {

using testing::FakeMicrophone;
using testing::fakeCaptureOptions;
using testing::isCountingFrom;
using State = CaptureSession::State;

struct Collected {
    std::vector<std::int16_t> samples;
    int calls = 0;
    CaptureSession::Subscriber subscriber() {
        return [this](const std::int16_t* s, std::size_t n) {
            samples.insert(samples.end(), s, s + n);
            ++calls;
        };
    }
};

class CaptureSessionTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeMicrophone> mic = std::make_shared<FakeMicrophone>();
};

TEST_F(CaptureSessionTest, SubscribersJoiningLateGetTheRingThenLiveAudioWithoutGapOrDuplicate) {
    auto session = CaptureSession::open(fakeCaptureOptions(mic));
    ASSERT_EQ(session->state(), State::running);
    EXPECT_EQ(session->sourceName(), "fake-mic");
    for (int i = 0; i < 9; ++i) mic->push(320);  // 0.18 s before the hold is known

    Collected fromRing, fromMiddle, future, bounded;
    session->subscribe(fromRing.subscriber());
    session->subscribe(fromMiddle.subscriber(), 1000);
    session->subscribe(future.subscriber(), 5000);
    session->subscribe(bounded.subscriber(), 100, 4000);
    // The ring's part reaches them with the next fragment, ahead of it.
    EXPECT_EQ(fromRing.calls, 0);
    for (int i = 0; i < 10; ++i) mic->push(320);
    session->close();
    EXPECT_FALSE(mic->live());

    EXPECT_EQ(fromRing.samples.size(), 19u * 320u);
    EXPECT_TRUE(isCountingFrom(fromRing.samples, 0));
    EXPECT_EQ(fromMiddle.samples.size(), 19u * 320u - 1000u);
    EXPECT_TRUE(isCountingFrom(fromMiddle.samples, 1000));
    EXPECT_EQ(future.samples.size(), 19u * 320u - 5000u);
    EXPECT_TRUE(isCountingFrom(future.samples, 5000));
    EXPECT_EQ(bounded.samples.size(), 3900u);
    EXPECT_TRUE(isCountingFrom(bounded.samples, 100));
}

TEST_F(CaptureSessionTest, TheRingKeepsOnlyItsLengthAndAnUnsubscribedListenerHearsNothingMore) {
    auto session = CaptureSession::open(fakeCaptureOptions(mic, 0.05));  // 800 samples
    mic->push(500);
    mic->push(2000);  // one fragment longer than the ring
    EXPECT_EQ(session->samplesCaptured(), 2500u);
    EXPECT_EQ(session->oldestBuffered(), 1700u);

    Collected a, b;
    const auto idA = session->subscribe(a.subscriber(), 0);  // older than the ring: clamped
    session->subscribe(b.subscriber());
    mic->push(300);
    EXPECT_TRUE(isCountingFrom(a.samples, 1700));
    EXPECT_EQ(a.samples.size(), 1100u);
    session->unsubscribe(idA);
    mic->push(300);
    EXPECT_EQ(a.samples.size(), 1100u);
    EXPECT_EQ(b.samples.size(), 1400u);
    EXPECT_TRUE(isCountingFrom(b.samples, 1700));
}

TEST_F(CaptureSessionTest, MomentsMapToSamplePositionsThroughTheLatestArrival) {
    auto session = CaptureSession::open(fakeCaptureOptions(mic));
    EXPECT_EQ(session->sampleAt(mic->now), 0u);
    EXPECT_FALSE(session->firstSampleAt());
    const double opened = mic->now;
    for (int i = 0; i < 5; ++i) mic->pushTimed(320);  // 0.1 s
    EXPECT_DOUBLE_EQ(*session->firstSampleAt(), opened + 0.02);
    EXPECT_EQ(session->sampleAt(mic->now), 1600u);
    EXPECT_EQ(session->sampleAt(mic->now - 0.05), 800u);
    EXPECT_EQ(session->sampleAt(mic->now + 0.03), 2080u);  // not captured yet
    EXPECT_EQ(session->sampleAt(opened - 1.0), 0u);
}

TEST_F(CaptureSessionTest, DrainDeliversExactlyUpToTheReleaseThenStopsTheMicrophone) {
    // Released 30 ms after the latest fragment: sample 3200 + 480 was being
    // captured then; with latency, the sample that reaches us that much later.
    const std::pair<double, std::size_t> cases[] = {{0.0, 3680u}, {0.02, 4000u}};
    for (const auto& [latency, expected] : cases) {
        SCOPED_TRACE(latency);
        mic = std::make_shared<FakeMicrophone>();
        auto options = fakeCaptureOptions(mic);
        options.latencySeconds = latency;
        auto session = CaptureSession::open(options);
        Collected writer, recogniser;
        session->subscribe(writer.subscriber());
        session->subscribe(recogniser.subscriber());
        for (int i = 0; i < 10; ++i) mic->pushTimed(320);
        const double release = mic->now + 0.03;
        std::thread late([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Fragments keep coming after the release; the one past it is cut.
            for (int i = 0; i < 6 && mic->pushTimed(320); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
        const bool complete = session->drainAndClose(release, 2.0);
        late.join();
        EXPECT_TRUE(complete);
        EXPECT_EQ(session->state(), State::closed);
        EXPECT_FALSE(mic->live());
        EXPECT_EQ(writer.samples.size(), expected);
        EXPECT_TRUE(isCountingFrom(writer.samples, 0));
        EXPECT_EQ(recogniser.samples, writer.samples);
    }
}

TEST_F(CaptureSessionTest, DrainGivesUpAfterItsBoundAndKeepsWhatArrived) {
    auto session = CaptureSession::open(fakeCaptureOptions(mic));
    for (int i = 0; i < 3; ++i) mic->pushTimed(320);
    Collected joinedLate;
    session->subscribe(joinedLate.subscriber());  // owed the ring; no fragment follows
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(session->drainAndClose(mic->now + 0.04, 0.06));
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    EXPECT_GE(waited, 0.055);
    EXPECT_LT(waited, 0.5);
    EXPECT_FALSE(mic->live());
    EXPECT_EQ(joinedLate.samples.size(), 960u);
    EXPECT_TRUE(isCountingFrom(joinedLate.samples, 0));
}

TEST_F(CaptureSessionTest, OpeningEndsRunningFailedSkippedOrClosedWithTheMicrophoneOffWhenNotWanted) {
    // A failing open says why.
    mic->failWith = "Could not record from the default microphone: No such entity.";
    auto failed = CaptureSession::open(fakeCaptureOptions(mic));
    EXPECT_EQ(failed->state(), State::failed);
    EXPECT_EQ(failed->error(), "Could not record from the default microphone: No such entity.");

    // A Bluetooth source is never opened when the session is told to skip it.
    auto options = fakeCaptureOptions(mic);
    options.skipBluetooth = true;
    options.isBluetooth = [](const std::string&) { return true; };
    const int opensBefore = mic->opens;
    auto skipped = CaptureSession::openAsync(options);
    EXPECT_EQ(skipped->waitUntilOpened(5.0), State::skipped);
    EXPECT_EQ(mic->opens, opensBefore);

    // Asynchronous open: the caller is not held up, and a close that comes
    // while the server is still answering turns the microphone off once it does.
    std::mutex gate;
    std::unique_lock hold(gate);
    auto slow = fakeCaptureOptions(mic);
    auto inner = slow.opener;
    slow.opener = [&gate, inner](const std::string& n, AudioCaptureStream::Handler h, std::string& e) {
        std::lock_guard wait(gate);
        return inner(n, std::move(h), e);
    };
    auto pending = CaptureSession::openAsync(slow);
    EXPECT_EQ(pending->waitUntilOpened(0.02), State::opening);
    Collected nothing;
    pending->subscribe(nothing.subscriber());
    pending->close();
    hold.unlock();
    for (int i = 0; i < 500 && mic->stops == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(mic->stops, 1);
    EXPECT_FALSE(mic->push(320));
    EXPECT_EQ(nothing.calls, 0);
    EXPECT_EQ(pending->state(), State::closed);
}

}  // namespace
}  // namespace talvex
