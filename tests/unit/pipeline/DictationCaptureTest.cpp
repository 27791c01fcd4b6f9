// A hotkey press from the microphone's side: which key-downs open the
// microphone, what the recording gets at the hold start, and that everything
// else leaves the microphone closed. The tap-hold listener runs on the manual
// clock; the microphone is a fake one counting samples upwards, so the sample
// captured at the key-down and at the release are known exactly.
#include "pipeline/DictationCapture.h"
#include "pipeline/DictationRecorder.h"
#include "input/HotkeyListener.h"
#include "platform/AudioFileReader.h"

#include "../keys/KeyTestSupport.h"
#include "../platform/FakeCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

using testing::FakeKeyboard;
using testing::FakeKeySource;
using testing::FakeMicrophone;
using testing::ManualScheduler;
namespace f = keyFlags;

constexpr int kCtrl = 59;
constexpr double kFragment = 0.02;

// The service's part, reduced to what concerns the microphone.
class Press : public ::testing::Test {
public:
    void SetUp() override {
        listener = std::make_unique<HotkeyListener>(
            HotkeyConfig{kCtrl, {}}, [this](bool on) { on ? startRecording() : stopRecording(); }, nullptr,
            [this] { cancelRecording(); }, std::make_unique<FakeKeySource>(keyboard), scheduler);
        listener->setArmingHandlers(
            [this] {
                // The fake microphone's next value is the sample the key-down falls on, so a
                // recording that starts from the key-down must begin with exactly this value.
                keyDownValue = mic->nextValue;
                DictationCapture::Busy b = busy;
                // Whether a recording is running is read live instead of being stored in busy, so
                // a key-down during a hands-free recording reports it and arms nothing.
                b.recording = recording != nullptr;
                capture.mayBecomeHold(b, scheduler->now());
            },
            [this] { capture.abandoned(); });
        listener->start();
    }
    // Also called between the table's cases. The listener is destroyed first, so no key callback
    // reaches a session after it is closed, and wakeSession is cleared so the next case starts
    // without one.
    void TearDown() override {
        listener.reset();
        if (recording) recording->close();
        if (wakeSession) wakeSession->close();
        wakeSession.reset();
    }

    // The wake word listening on the same microphone: its session runs from now on.
    void wakeWordListens() {
        // Opens the session directly on the same microphone, outside DictationCapture, and marks
        // the wake word busy. The capture's second constructor argument hands this session over
        // once, by exchanging the field with null.
        auto o = testing::fakeCaptureOptions(mic);
        o.clock = [m = mic] { return m->now.load(); };
        wakeSession = CaptureSession::open(o);
        busy.wakeWordListening = true;
    }

    void startRecording() {
        // A second toggle-on while recording is ignored.
        if (recording) return;
        // The armed state is sampled before take(), because every case ends with the capture
        // disarmed.
        armedAtHoldStart = capture.isArmed();
        auto taken = capture.take();
        // Counted even when take() yields no session, so recordings tells how often a hold
        // started.
        ++recordings;
        if (!taken.session) return;
        preRoll = taken.preRoll;
        recording = taken.session;
        audio.clear();
        // Delivery starts at taken.firstSample, so samples already kept in the ring from that
        // point reach audio ahead of the live ones.
        recording->subscribe([this](const std::int16_t* s, std::size_t n) { audio.insert(audio.end(), s, s + n); },
                             taken.firstSample);
    }
    void stopRecording() {
        if (!recording) return;
        recording->drainAndClose(scheduler->now(), 0.06);
        recording.reset();
        // Read after the drain, so it is the value just past the last sample the recording could
        // receive. The table checks that audio.back() + 1 equals it.
        releaseValue = mic->nextValue;
    }
    void cancelRecording() {
        if (!recording) return;
        recording->close();
        recording.reset();
        // A cancelled recording leaves no audio behind, which the chord test relies on.
        audio.clear();
        ++cancels;
    }

    // The microphone runs while the clock moves: one 20 ms fragment per step.
    void speak(double seconds) {
        for (double t = 0; t < seconds - 1e-9; t += kFragment) {
            // The pre-roll session is opened asynchronously, so the loop waits, up to the given
            // limit, for that open to finish before pushing; otherwise the pushed fragment could
            // miss it.
            if (capture.armed()) capture.armed()->waitUntilOpened(5.0);
            scheduler->advance(kFragment);
            // The microphone's clock follows the scheduler, so session timestamps and the
            // listener's event times agree.
            mic->now = scheduler->now();
            mic->push(static_cast<std::size_t>(kFragment * kCaptureSampleRate));
        }
    }
    // Sends a flagsChanged event for kCtrl, with the control flag while down and no flags on
    // release.
    void ctrl(bool down) { listener->handle({KeyEventType::flagsChanged, kCtrl, down ? f::control : 0, scheduler->now()}); }
    // A key-down of another key with control held: a chord, not a lone hotkey press.
    void chordC() { listener->handle({KeyEventType::keyDown, 8, f::control, scheduler->now()}); }

    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<FakeKeyboard> keyboard = std::make_shared<FakeKeyboard>();
    std::shared_ptr<FakeMicrophone> mic = std::make_shared<FakeMicrophone>();
    // Returned for every device name, so one flag makes the whole source count as Bluetooth.
    bool bluetooth = false;
    // Pre-roll opens at the key-down are asynchronous and skip Bluetooth sources; other opens are
    // synchronous and do not skip them. This is how the Bluetooth case ends up opened only at the
    // hold.
    DictationCapture capture{[this](bool forPreRoll) {
        auto o = testing::fakeCaptureOptions(mic);
        o.clock = [m = mic] { return m->now.load(); };
        o.skipBluetooth = forPreRoll;
        o.isBluetooth = [this](const std::string&) { return bluetooth; };
        return forPreRoll ? CaptureSession::openAsync(o) : CaptureSession::open(o);
    },
        [this] { return std::exchange(wakeSession, nullptr); }};
    std::shared_ptr<CaptureSession> wakeSession;  // handed over once, like the listener's
    // Per-case settings, copied into every mayBecomeHold call.
    DictationCapture::Busy busy;
    std::unique_ptr<HotkeyListener> listener;

    std::shared_ptr<CaptureSession> recording;
    std::vector<std::int16_t> audio;
    int recordings = 0;
    int cancels = 0;
    bool preRoll = false;
    // Stays nullopt until a hold actually starts a recording.
    std::optional<bool> armedAtHoldStart;
    // -1 until the arming handler or stopRecording fills them in.
    std::int16_t keyDownValue = -1;
    std::int16_t releaseValue = -1;
};

TEST_F(Press, WhatEachKindOfPressDoesWithTheMicrophone) {
    struct Case {
        const char* name;
        std::function<void(Press&)> setUp;
        std::function<void(Press&)> keys;
        int opens;                       // streams opened in all
        std::optional<bool> armedAtHold;  // nullopt: no hold started
        int recordings;
        bool fromKeyDown;  // the recording begins with the key-down's sample, ends with the release's
    };
    // Held 0.5 s, long enough to become a hold, then 0.2 s more after the release so the drain can
    // finish.
    auto hold = [](Press& p) {
        p.ctrl(true);
        p.speak(0.5);
        p.ctrl(false);
        p.speak(0.2);
    };
    const Case cases[] = {
        {"hold", {}, hold, 1, true, 1, true},
        {"tap", {},
         [](Press& p) {
             p.ctrl(true);
             p.speak(0.1);
             p.ctrl(false);
             p.speak(0.2);
         },
         1, std::nullopt, 0, false},
        {"Ctrl+C in the first 0.1 s", {},
         [](Press& p) {
             p.ctrl(true);
             p.speak(0.06);
             p.chordC();
             p.speak(0.4);
             p.ctrl(false);
         },
         1, std::nullopt, 0, false},
        {"double press starts hands-free at the second release, then a tap ends it", {},
         [](Press& p) {
             p.ctrl(true);
             p.speak(0.1);
             p.ctrl(false);
             p.speak(0.1);
             p.ctrl(true);
             p.speak(0.1);
             p.ctrl(false);  // the ring is dropped, the hands-free recording opens its own
             p.speak(1.0);
             p.ctrl(true);  // recording: this key-down arms nothing
             p.speak(0.06);
             p.ctrl(false);
         },
         3, false, 1, false},
        {"pre-roll turned off", [](Press& p) { p.busy.preRollDisabled = true; }, hold, 1, false, 1, false},
        {"command being recorded", [](Press& p) { p.busy.commandMode = true; }, hold, 1, false, 1, false},
        {"meeting recording", [](Press& p) { p.busy.meeting = true; }, hold, 1, false, 1, false},
        {"wake word listening: its stream is taken over from the key-down", [](Press& p) { p.wakeWordListens(); },
         hold, 1, true, 1, true},
        {"Bluetooth source: not opened at the key-down", [](Press& p) { p.bluetooth = true; }, hold, 1, true, 1,
         false},
        {"microphone failing at the key-down is opened again at the hold", [](Press& p) { p.mic->failWith = "busy"; },
         hold, 2, true, 1, false},
        {"listener stopped during the press", {},
         [](Press& p) {
             p.ctrl(true);
             p.speak(0.05);
             p.listener->stop();
             p.speak(0.3);
         },
         1, std::nullopt, 0, false},
    };
    // The scheduler carries its time across cases, so each new microphone's clock is set to it. A
    // fresh microphone restarts the opens count for each case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Closes the previous case's sessions before their microphone is replaced.
        TearDown();
        mic = std::make_shared<FakeMicrophone>();
        mic->now = scheduler->now();
        busy = {};
        bluetooth = false;
        recordings = cancels = 0;
        preRoll = false;
        armedAtHoldStart.reset();
        audio.clear();
        SetUp();
        if (c.setUp) c.setUp(*this);
        // A second of audio passes before each press, so the wake word's session (when it runs) is
        // already streaming at the key-down.
        speak(1.0);
        c.keys(*this);

        EXPECT_EQ(mic->opens, c.opens);
        // In every case the microphone ends closed, whatever opened it.
        EXPECT_FALSE(mic->live()) << "the microphone stays open";
        EXPECT_FALSE(capture.isArmed());
        EXPECT_EQ(armedAtHoldStart, c.armedAtHold);
        EXPECT_EQ(recordings, c.recordings);
        EXPECT_EQ(cancels, 0);
        // The recording runs without gaps from the key-down's sample to the sample before the
        // release value. audio.back() + 1 is cast back to int16 because the addition promotes to
        // int.
        if (c.fromKeyDown) {
            ASSERT_FALSE(audio.empty());
            EXPECT_TRUE(preRoll);
            EXPECT_EQ(audio.front(), keyDownValue);
            EXPECT_EQ(static_cast<std::int16_t>(audio.back() + 1), releaseValue);
            EXPECT_TRUE(testing::isCountingFrom(audio, static_cast<std::uint64_t>(keyDownValue)));
        } else if (c.recordings > 0 && mic->opens > 0) {
            EXPECT_FALSE(preRoll);
        }
    }
}

TEST_F(Press, WakeWordStreamSurvivesATapAndHandsItsWordEndToTheRecording) {
    wakeWordListens();
    speak(0.5);
    // A tap and a chord leave the wake word's stream where it was.
    for (int i = 0; i < 2; ++i) {
        ctrl(true);
        speak(0.06);
        if (i == 1) chordC();
        speak(0.04);
        ctrl(false);
        speak(0.3);
    }
    EXPECT_EQ(recordings, 0);
    ASSERT_TRUE(wakeSession);
    EXPECT_EQ(wakeSession->state(), CaptureSession::State::running);
    EXPECT_EQ(mic->opens, 1);

    // The word was heard up to this sample: the recording begins right there,
    // with what the ring kept since.
    const std::uint64_t wordEnd = wakeSession->samplesCaptured() - 1600;
    capture.adopt(std::exchange(wakeSession, nullptr), wordEnd);
    EXPECT_TRUE(capture.isArmed());
    speak(0.1);
    startRecording();
    ASSERT_TRUE(recording);
    EXPECT_TRUE(preRoll);
    speak(0.2);
    stopRecording();
    ASSERT_FALSE(audio.empty());
    // The first value is checked against wordEnd % 30000 and the run against wordEnd, so the
    // recording starts at the adopted sample, not at the moment take() ran.
    EXPECT_EQ(audio.front(), static_cast<std::int16_t>(wordEnd % 30000));
    EXPECT_TRUE(testing::isCountingFrom(audio, wordEnd));
    // Still one open: the adopted wake stream became the recording without reopening the
    // microphone.
    EXPECT_EQ(mic->opens, 1);
    EXPECT_FALSE(mic->live());

    // Adopted but no recording followed: dropping it closes the microphone.
    wakeWordListens();
    // Adopting starts the capture armed with the wake session still live; abandoned() must close
    // it.
    capture.adopt(std::exchange(wakeSession, nullptr), 0);
    EXPECT_TRUE(mic->live());
    capture.abandoned();
    EXPECT_FALSE(mic->live());
    EXPECT_FALSE(capture.isArmed());
}

TEST_F(Press, ChordAfterTheHoldStartedCancelsTheRecordingAndClosesTheMicrophone) {
    // After 0.3 s held, the hold has already opened a recording when the chord arrives.
    ctrl(true);
    speak(0.3);
    ASSERT_TRUE(recording);
    EXPECT_TRUE(mic->live());
    chordC();
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(mic->live());
    // The cancel discards what was captured.
    EXPECT_TRUE(audio.empty());
    ctrl(false);
    // The release after the cancel starts nothing new; the count stays at the one hold.
    EXPECT_EQ(recordings, 1);
}

TEST(DictationRecorderOnASession, TheFileHoldsTheRingAndTheLiveAudioAndCountsItsSamples) {
    testing::RuntimeDirScope runtime;
    auto mic = std::make_shared<FakeMicrophone>();
    auto session = CaptureSession::open(testing::fakeCaptureOptions(mic));
    // These nine fragments arrive before the recorder starts, so they can reach the file only
    // through the session's ring.
    for (int i = 0; i < 9; ++i) mic->pushTimed(320);  // before the hold
    DictationRecorder recorder;
    const auto path = recorder.start(DictationRecorder::RecordingFormat::wav, session);
    EXPECT_TRUE(recorder.isRecording());
    for (int i = 0; i < 16; ++i) mic->pushTimed(320);
    session->drainAndClose(mic->now + 0.01, 1.0);  // owed 160 more samples; none come
    const auto stopped = recorder.stop();
    ASSERT_EQ(stopped, path);
    // 9 + 16 fragments of 320 samples, so 8000 samples counting from 0: the ring part and the live
    // part with nothing lost or repeated.
    EXPECT_EQ(recorder.samplesWritten(), 25u * 320u);
    const auto samples = decodeAudioFile(path, kCaptureSampleRate);
    EXPECT_EQ(samples.size(), 25u * 320u);
    EXPECT_TRUE(testing::isCountingFrom(samples, 0));

    // A session that is not running is a microphone error, and no file is left.
    auto closed = CaptureSession::open(testing::fakeCaptureOptions(mic));
    // Closed before start(), so the recorder gets a session that is not running.
    closed->close();
    EXPECT_ANY_THROW(recorder.start(DictationRecorder::RecordingFormat::wav, closed));
    EXPECT_FALSE(recorder.isRecording());
}

}  // namespace
}  // namespace talvex
