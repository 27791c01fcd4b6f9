// The wake-word listener: matching, new-words-only examination, cooldowns,
// restarts and stale results with a scripted recogniser; then the real
// keyword spotter on the test recordings.
#include "input/WakeWordListener.h"

#include "backends/speech/KeywordSpotter.h"
#include "platform/AudioFileReader.h"

#include "KeyTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace talvex {
namespace {

using testing::ManualScheduler;

// Each row pairs a heard text with a configured trigger and the expected answer of the static
// matchesWakeWord, so no listener, recogniser or microphone is involved; the rows fix trimming,
// case, variants and multi-word triggers, and an empty text never matches.
TEST(WakeWordMatch, TableOfTexts) {
    struct Case {
        const char* text;
        const char* trigger;
        bool matches;
    };
    const Case cases[] = {
        {"hey record", "record", true},
        {"Recording.", "record", true},       // punctuation trimmed, variant accepted
        {"rec", "record", true},
        {"recorder", "record", true},         // the joined tokens contain the word
        {"rekord", "record", false},
        {"take a note please", "take a note", true},  // several words match across tokens
        {"take the note", "take a note", false},
        {"forward", "forward", true},
        {"go forward,", "forward", true},
        {"records", "forward", false},         // variants only serve the default word
        {"hello", "Hello", true},              // the configured word is lower-cased
        {"", "record", false},
    };
    // The text and trigger are streamed into the failure message so a failing row can be told
    // apart from the others.
    for (const auto& c : cases)
        EXPECT_EQ(WakeWordListener::matchesWakeWord(c.text, c.trigger), c.matches) << c.text << " / " << c.trigger;

    // The meeting phrase is found anywhere in the text and regardless of case, but word order
    // counts: "meeting start" and "stop the meeting" fail.
    EXPECT_TRUE(WakeWordListener::matchesMeetingPhrase("ok Start The Meeting now"));
    EXPECT_TRUE(WakeWordListener::matchesMeetingPhrase("start a meeting"));
    EXPECT_TRUE(WakeWordListener::matchesMeetingPhrase("start meeting"));
    EXPECT_FALSE(WakeWordListener::matchesMeetingPhrase("stop the meeting"));
    EXPECT_FALSE(WakeWordListener::matchesMeetingPhrase("meeting start"));
}

TEST(WakeWordMatch, KeyPhrasesFollowTheWakeWord) {
    using V = std::vector<std::string>;
    // For the default word the list is the word, its four variants, then the three meeting
    // phrases, in that order.
    EXPECT_EQ(WakeWordListener::keyPhrases("record"),
              (V{"record", "records", "recording", "recorded", "rec", "start the meeting", "start a meeting",
                 "start meeting"}));
    // A configured trigger is trimmed, its inner runs of spaces are collapsed and it is
    // lower-cased; it gets no variants.
    EXPECT_EQ(WakeWordListener::keyPhrases("  Take  A note "),
              (V{"take a note", "start the meeting", "start a meeting", "start meeting"}));
    // A trigger equal to a meeting phrase is listed once, first, followed only by the other two
    // meeting phrases.
    EXPECT_EQ(WakeWordListener::keyPhrases("start meeting"), (V{"start meeting", "start the meeting", "start a meeting"}));
}

// ---- Scripted recogniser ------------------------------------------------------------------

struct ScriptedTask final : SpeechRecognitionTask {
    // Set by recognitionTask; partial, finalResult and error call it directly on the test's
    // thread, standing in for the recogniser's own thread.
    SpeechResultHandler handler;
    // Collects every appended sample so a test can count what reached this task and no other.
    std::vector<std::int16_t> audio;
    bool cancelled = false;
    bool ended = false;
    void append(const std::int16_t* samples, std::size_t count) override { audio.insert(audio.end(), samples, samples + count); }
    void endAudio() override { ended = true; }
    void cancel() override { cancelled = true; }
    // heard is how many samples of this task the text covers; with a task begun at stream position
    // 400 and heard 250, the listener reports the word ending at 650.
    void partial(const std::string& text, std::uint64_t heard = 0) {
        const SpeechRecognitionResult r{text, false, heard};
        handler(&r, nullptr);
    }
    void finalResult(const std::string& text) {
        const SpeechRecognitionResult r{text, true, 0};
        handler(&r, nullptr);
    }
    // An error arrives as a null result with a pointer to the message.
    void error(const std::string& message) { handler(nullptr, &message); }
};

// Records every task it hands out in order, so tasks.back() is always the current one and earlier
// entries show cancellations.
struct ScriptedRecognizer final : SpeechRecognizer {
    bool available = true;
    std::vector<std::shared_ptr<ScriptedTask>> tasks;
    // Gets one entry per makeRecognizer call, holding the key phrases the listener asked for.
    std::vector<std::vector<std::string>> phrases;
    std::string engineName() const override { return "scripted"; }
    std::string localeIdentifier() const override { return "en-US"; }
    bool isAvailable() const override { return available; }
    bool supportsOnDeviceRecognition() const override { return true; }
    // The first argument is ignored; every task is scripted the same way.
    std::shared_ptr<SpeechRecognitionTask> recognitionTask(bool, SpeechResultHandler handler) override {
        auto task = std::make_shared<ScriptedTask>();
        task->handler = std::move(handler);
        tasks.push_back(task);
        return task;
    }
};

// The stop counter is shared with the fixture so it outlives the microphone; stopped makes a
// destructor after an explicit stop count nothing more.
struct FakeMicrophone final : AudioCaptureStream {
    std::shared_ptr<int> stops;
    explicit FakeMicrophone(std::shared_ptr<int> s) : stops(std::move(s)) {}
    ~FakeMicrophone() override { stop(); }
    void stop() override {
        if (!stopped) ++*stops;
        stopped = true;
    }
    std::string sourceName() const override { return "fake"; }
    bool stopped = false;
};

// Main-thread posts, run when the test drains them (from any thread).
class PostQueue {
public:
    // The lock is released before notifying, so a woken waiter can take it at once.
    void post(std::function<void()> f) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(f));
        }
        cv_.notify_all();
    }
    // Runs everything queued, including what the runs queue.
    int drain() {
        int ran = 0;
        for (;;) {
            std::function<void()> f;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) return ran;
                f = std::move(queue_.front());
                queue_.pop_front();
            }
            f();
            ++ran;
        }
    }
    // Waits for at least one post (the start's check runs on a thread).
    void waitAndDrain() {
        {
            std::unique_lock lock(mutex_);
            // Gives up after 30 seconds and drains whatever is there, so a start that never posts
            // makes the test fail on its assertions rather than hang.
            cv_.wait_for(lock, std::chrono::seconds(30), [this] { return !queue_.empty(); });
        }
        drain();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
};

// Wires every listener dependency to a fake the test controls; the listener is built lazily so a
// test can still change deps (audioStallSeconds, logHeard) before its first use.
class ListenerTest : public ::testing::Test {
protected:
    ListenerTest() {
        recognizer = std::make_shared<ScriptedRecognizer>();
        deps.scheduler = scheduler;
        // Recogniser threads may post after the test ended: the queue outlives it.
        deps.postToMain = [queue = postQueue](std::function<void()> f) { queue->post(std::move(f)); };
        deps.openMicrophone = [this](AudioCaptureStream::Handler handler,
                                     std::string& error) -> std::unique_ptr<AudioCaptureStream> {
            // Counts every attempt, failed ones included.
            ++microphoneOpens;
            // A failure reports its reason through the out-parameter and returns null.
            if (microphoneFails) {
                error = "no sound server";
                return nullptr;
            }
            // Kept so the test can push samples exactly as the microphone's capture callback
            // would.
            micHandler = std::move(handler);
            return std::make_unique<FakeMicrophone>(microphoneStops);
        };
        // Every build returns the same recogniser, so tasks accumulate across restarts and across
        // rebuilt listeners.
        deps.makeRecognizer = [this](const std::vector<std::string>& phrases) {
            recognizer->phrases.push_back(phrases);
            return recognizer;
        };
        // Only refusedWord is refused; the returned text is what tests expect as the refusal
        // message.
        deps.checkWakeWord = [this](const std::string& word) -> std::optional<std::string> {
            if (word == refusedWord) return "refused " + word;
            return std::nullopt;
        };
        deps.log = [this](const std::string& line) { logLines.push_back(line); };
        deps.print = [this](const std::string& line) { printed.push_back(line); };
    }

    // Built on first use with deps as they are at that moment; resetting listener_ makes the next
    // call build a fresh listener.
    WakeWordListener& listener() {
        if (!listener_) {
            listener_ = std::make_unique<WakeWordListener>(deps);
            listener_->setMeetingTriggerCallback([this] { ++meetings; });
        }
        return *listener_;
    }
    // Returns only after the start's posted work has run, so a task exists unless the start was
    // refused or failed.
    void startListening() {
        listener().start([this] { ++detections; });
        posts.waitAndDrain();
    }
    // Undefined when no task has been created yet.
    ScriptedTask& task() { return *recognizer->tasks.back(); }
    // A result from the recogniser's thread, then the main thread's turn.
    void deliver(const std::function<void(ScriptedTask&)>& f) {
        // The handler runs synchronously, then the drain plays the main thread's turn for whatever
        // the listener posted.
        f(task());
        posts.drain();
    }
    // Substring search over every log line.
    [[nodiscard]] bool logged(const std::string& text) const {
        for (const auto& line : logLines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<PostQueue> postQueue = std::make_shared<PostQueue>();
    // A plain reference for tests; the shared pointer above is what the posting lambda keeps
    // alive.
    PostQueue& posts = *postQueue;
    std::shared_ptr<ScriptedRecognizer> recognizer;
    WakeWordListener::Dependencies deps;
    AudioCaptureStream::Handler micHandler;
    // Shared with each FakeMicrophone so stops are still countable after the microphone is
    // destroyed.
    std::shared_ptr<int> microphoneStops = std::make_shared<int>(0);
    int microphoneOpens = 0;
    bool microphoneFails = false;
    std::string refusedWord = "xyzzy";
    std::vector<std::string> logLines, printed;
    int detections = 0, meetings = 0;
    // Declared last, so it is destroyed first, while scheduler, queue and recogniser still exist.
    std::unique_ptr<WakeWordListener> listener_;
};

TEST_F(ListenerTest, OnlyNewWordsOfEachResultAreExamined) {
    startListening();
    ASSERT_EQ(recognizer->tasks.size(), 1u);
    EXPECT_TRUE(listener().isListening());
    // Each partial repeats the whole transcript so far; only words beyond the previous result's
    // count are examined, so "hey record this" adds just "this".
    deliver([](auto& t) { t.partial("hey"); });
    deliver([](auto& t) { t.partial("hey record"); });
    deliver([](auto& t) { t.partial("hey record this"); });
    EXPECT_EQ(detections, 1);
    // Past the cooldown an old word still in the transcript does not fire again.
    scheduler->advance(3.0);
    deliver([](auto& t) { t.partial("hey record this and that"); });
    EXPECT_EQ(detections, 1);
    // The audio of the microphone goes to the current task.
    const std::int16_t samples[3] = {1, 2, 3};
    // Audio goes straight into the current ScriptedTask.
    micHandler(samples, 3);
    EXPECT_EQ(task().audio.size(), 3u);
}

TEST_F(ListenerTest, HandsItsRunningStreamToTheRecordingFromWhereTheWordEnded) {
    startListening();
    std::vector<std::int16_t> block(1000);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::int16_t>(i);
    // These 400 samples go to the first task only.
    micHandler(block.data(), 400);
    // The proactive restart begins a new task at position 400.
    scheduler->advance(WakeWordListener::kProactiveRestart + 0.1);
    // The second task begins at stream position 400.
    ASSERT_EQ(recognizer->tasks.size(), 2u);
    micHandler(block.data() + 400, 600);
    EXPECT_EQ(task().audio.size(), 600u);
    deliver([](auto& t) { t.partial("record", 250); });  // heard 250 samples of this task
    ASSERT_EQ(detections, 1);
    // 650 is the second task's start, 400, plus the 250 samples it heard.
    ASSERT_EQ(listener().lastDetectionEnd(), std::optional<std::uint64_t>(650));

    // The microphone stream moves into the returned session; the listener stops listening but does
    // not close the microphone.
    auto session = listener().handOverSession();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->state(), CaptureSession::State::running);
    EXPECT_FALSE(listener().isRunning());
    EXPECT_FALSE(listener().isListening());
    EXPECT_EQ(*microphoneStops, 0) << "the microphone stays open for the recording";
    std::vector<std::int16_t> recorded;
    // Subscribing from 650 replays the buffered 650..999 (350 samples), then live audio follows:
    // the 2 later samples make 352, with index 349 holding 999 and the last holding 8.
    session->subscribe([&](const std::int16_t* s, std::size_t n) { recorded.insert(recorded.end(), s, s + n); }, 650);
    const std::int16_t later[2] = {7, 8};
    micHandler(later, 2);
    ASSERT_EQ(recorded.size(), 352u);
    EXPECT_EQ(recorded.front(), 650);
    EXPECT_EQ(recorded[349], 999);
    EXPECT_EQ(recorded.back(), 8);
    EXPECT_EQ(task().audio.size(), 600u) << "the old task hears nothing more";
    // Closing the session is what finally stops the microphone.
    session->close();
    EXPECT_EQ(*microphoneStops, 1);
    // Nothing left to hand over: nothing happens.
    EXPECT_EQ(listener().handOverSession(), nullptr);
}

// The wake word fired at time t is ignored 2.0 s later and fires again at 2.6 s, so its cooldown
// lies between 2.0 and 2.6 seconds.
TEST_F(ListenerTest, CooldownsHoldForWakeWordAndMeetingPhrase) {
    startListening();
    deliver([](auto& t) { t.partial("record"); });
    scheduler->advance(2.0);
    deliver([](auto& t) { t.partial("record record"); });
    EXPECT_EQ(detections, 1);
    scheduler->advance(0.6);
    deliver([](auto& t) { t.partial("record record recording"); });
    EXPECT_EQ(detections, 2);

    // One result can fire both; the meeting phrase has its own, longer cooldown.
    deliver([](auto& t) { t.partial("record record recording start the meeting"); });
    EXPECT_EQ(meetings, 1);
    // The second meeting phrase is ignored 3.5 s after the first and fires at 4.1 s, so the
    // meeting cooldown lies between 3.5 and 4.1 seconds, longer than the wake word's.
    scheduler->advance(3.5);
    deliver([](auto& t) { t.partial("record record recording start the meeting start a meeting"); });
    EXPECT_EQ(meetings, 1);
    scheduler->advance(0.6);
    deliver([](auto& t) { t.partial("record record recording start the meeting start a meeting start meeting"); });
    EXPECT_EQ(meetings, 2);  // said again later: the handler toggles the meeting off
    // The log names the phrase that fired.
    EXPECT_TRUE(logged("MEETING triggered by 'start meeting'"));
}

// A final result schedules the next task after 0.5 s: at 0.49 s there is still one task, at 0.51 s
// a second one, and the first is cancelled.
TEST_F(ListenerTest, FinalResultsErrorsAndTheClockStartNewTasks) {
    startListening();
    deliver([](auto& t) { t.finalResult("hello"); });
    EXPECT_EQ(recognizer->tasks.size(), 1u);
    scheduler->advance(0.49);
    EXPECT_EQ(recognizer->tasks.size(), 1u);
    scheduler->advance(0.02);
    ASSERT_EQ(recognizer->tasks.size(), 2u);
    EXPECT_TRUE(recognizer->tasks[0]->cancelled);

    // The word count starts again with each task.
    deliver([](auto& t) { t.partial("record"); });
    // The new task's word count starts at zero, so its first "record" is examined and fires.
    EXPECT_EQ(detections, 1);

    // This exact message counts as a cancellation.
    deliver([](auto& t) { t.error("Speech recognition was cancelled."); });
    EXPECT_FALSE(logged("ERROR:"));  // cancellations are not logged...
    scheduler->advance(0.5);
    EXPECT_EQ(recognizer->tasks.size(), 3u);  // ...but still restart
    deliver([](auto& t) { t.error("decoder broke"); });
    EXPECT_TRUE(logged("ERROR: decoder broke"));
    scheduler->advance(0.5);
    EXPECT_EQ(recognizer->tasks.size(), 4u);

    // The proactive restart falls 50 s after the latest task began: 49.9 s later nothing, 50.1 s
    // later a fifth task.
    scheduler->advance(49.9);
    EXPECT_EQ(recognizer->tasks.size(), 4u);
    scheduler->advance(0.2);
    EXPECT_EQ(recognizer->tasks.size(), 5u);
    EXPECT_TRUE(logged("50s proactive task restart"));
    EXPECT_EQ(microphoneOpens, 1);  // the microphone stays open through restarts
}

TEST_F(ListenerTest, AfterStopLateResultsChangeNothing) {
    startListening();
    auto old = recognizer->tasks.back();
    listener().stop();
    EXPECT_FALSE(listener().isRunning());
    EXPECT_FALSE(listener().isListening());
    EXPECT_TRUE(old->cancelled);
    EXPECT_EQ(*microphoneStops, 1);
    // These calls stand in for a recogniser thread reporting after stop; whatever they post is
    // drained next and must change nothing.
    old->finalResult("record");
    old->error("decoder broke");
    posts.drain();
    scheduler->advance(60);
    EXPECT_EQ(detections, 0);
    EXPECT_EQ(recognizer->tasks.size(), 1u);
    // No timers remain, including the proactive restart and any retry.
    EXPECT_EQ(scheduler->pending(), 0u);

    // A stop while the start's check still runs leaves the listener stopped.
    listener().start([this] { ++detections; });
    listener().stop();
    posts.waitAndDrain();
    EXPECT_EQ(recognizer->tasks.size(), 1u);
    EXPECT_EQ(microphoneOpens, 1);
}

TEST_F(ListenerTest, StartWhileRunningRestartsTheTaskWithTheNewHandler) {
    startListening();
    int second = 0;
    listener().start([&second] { ++second; });
    // A plain drain is enough here: restarting a running listener does not wait on the threaded
    // check.
    posts.drain();
    ASSERT_EQ(recognizer->tasks.size(), 2u);
    EXPECT_TRUE(recognizer->tasks[0]->cancelled);
    deliver([](auto& t) { t.partial("record"); });
    // The replaced handler is never called again; only the new one counts.
    EXPECT_EQ(detections, 0);
    EXPECT_EQ(second, 1);
    EXPECT_TRUE(logged("start() called while running"));
}

// An unavailable recogniser is retried after 5 s: nothing at 4.9 s, a task at 5.1 s.
TEST_F(ListenerTest, UnavailableRecogniserAndMicrophoneFailuresAreRetried) {
    recognizer->available = false;
    startListening();
    EXPECT_TRUE(recognizer->tasks.empty());
    EXPECT_TRUE(logged("Recognizer unavailable"));
    recognizer->available = true;
    scheduler->advance(4.9);
    EXPECT_TRUE(recognizer->tasks.empty());
    scheduler->advance(0.2);
    EXPECT_EQ(recognizer->tasks.size(), 1u);
    listener().stop();

    // A failed microphone is retried after 2 s, and the retry goes through the threaded check
    // again, hence waitAndDrain.
    microphoneFails = true;
    listener().start([this] { ++detections; });
    posts.waitAndDrain();
    EXPECT_FALSE(listener().isRunning());  // so the watchdog can see it is down
    EXPECT_TRUE(logged("Microphone failed: no sound server"));
    microphoneFails = false;
    scheduler->advance(2.0);
    posts.waitAndDrain();
    EXPECT_TRUE(listener().isRunning());
    EXPECT_TRUE(listener().isListening());
    deliver([](auto& t) { t.partial("record"); });
    EXPECT_EQ(detections, 1);
}

TEST_F(ListenerTest, AMicrophoneThatFallsSilentIsOpenedAgain) {
    // Set before the listener is first built, since listener() reads deps only then.
    deps.audioStallSeconds = 3.0;
    startListening();
    // Zero samples: only their arrival matters, not their content.
    const std::int16_t samples[160] = {};
    for (int i = 0; i < 5; ++i) {  // audio flowing: nothing happens
        micHandler(samples, 160);
        scheduler->advance(1.0);
    }
    EXPECT_EQ(microphoneOpens, 1);
    EXPECT_TRUE(listener().isRunning());
    // With a 3 s stall limit and no audio for 4.5 s, at least one check sees the microphone
    // silent, stops it and marks the listener down.
    scheduler->advance(4.5);  // no audio for a whole check: the sound server went away
    EXPECT_FALSE(listener().isRunning());
    EXPECT_FALSE(listener().isListening());
    EXPECT_TRUE(logged("Microphone delivers no audio"));
    EXPECT_EQ(*microphoneStops, 1);
    // The reopen follows the same 2 s retry as a failed microphone.
    scheduler->advance(2.0);
    posts.waitAndDrain();
    EXPECT_EQ(microphoneOpens, 2);
    EXPECT_TRUE(listener().isListening());
    deliver([](auto& t) { t.partial("record"); });
    EXPECT_EQ(detections, 1);
    listener().stop();
    // Stop also cancels the stall check.
    EXPECT_EQ(scheduler->pending(), 0u);
}

TEST_F(ListenerTest, RefusedWakeWordIsReportedAndNotRetried) {
    std::string refusal;
    listener().setRefusalHandler([&refusal](const std::string& message) { refusal = message; });
    // refusedWord is "xyzzy", so the fixture's checkWakeWord refuses this trigger.
    listener().setTriggerWord("xyzzy");
    startListening();
    EXPECT_EQ(refusal, "refused xyzzy");
    EXPECT_EQ(printed, std::vector<std::string>{"refused xyzzy"});
    EXPECT_EQ(microphoneOpens, 0);
    EXPECT_TRUE(recognizer->tasks.empty());
    // A refused listener still counts as running (no microphone, no task) and schedules no retry
    // timer.
    EXPECT_TRUE(listener().isRunning());
    EXPECT_EQ(scheduler->pending(), 0u);
}

TEST_F(ListenerTest, HeardLinesOnlyWithTheDebugSettingAndNeverForAnEllipsis) {
    startListening();
    deliver([](auto& t) { t.partial("hello there"); });
    EXPECT_FALSE(logged("Heard:"));
    // Destroys the old listener so the next call builds one that sees logHeard; the shared
    // recogniser keeps its old tasks, and task() takes the newest.
    listener_.reset();
    deps.logHeard = true;
    startListening();
    // A result that is only an ellipsis logs nothing; with text after it, the ellipsis is stripped
    // before logging.
    deliver([](auto& t) { t.partial("\u2026"); });
    deliver([](auto& t) { t.partial("\u2026 hello there"); });
    EXPECT_TRUE(logged("Heard: \"hello there\""));
    EXPECT_FALSE(logged("Heard: \"\u2026\""));
}

TEST(WakeWordLogFile, LinesAreDatedAndTheFileIsRotatedAtItsCap) {
    // The process id keeps parallel runs of this test apart.
    const auto dir = std::filesystem::temp_directory_path() / ("talvex-wakeword-log-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    // A 200-byte cap: twelve lines of about 30 bytes each plus their date prefix force at least
    // one rotation.
    const WakeWordLog log(dir / "logs" / "wakeword.log", 200);
    for (int i = 0; i < 12; ++i) log.append("line " + std::to_string(i) + " of the wake-word log");
    const auto read = [](const std::filesystem::path& p) {
        std::ifstream in(p);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    };
    const auto current = read(dir / "logs" / "wakeword.log");
    const auto older = read(dir / "logs" / "wakeword.log.1");
    ASSERT_FALSE(current.empty());
    ASSERT_FALSE(older.empty());
    // The current file may exceed the cap by at most one line, allowed for with 80 bytes.
    EXPECT_LE(std::filesystem::file_size(dir / "logs" / "wakeword.log"), 200u + 80u);
    EXPECT_NE(current.back().find(" line 11 of the wake-word log"), std::string::npos);
    // "YYYY-MM-DD HH:MM:SS +zzzz message"
    EXPECT_EQ(current.back()[4], '-');
    EXPECT_EQ(current.back()[13], ':');
    // Only one rotated generation is kept.
    EXPECT_FALSE(std::filesystem::exists(dir / "logs" / "wakeword.log.2"));
    std::filesystem::remove_all(dir);
}

// ---- The real spotter on the test recordings ---------------------------------------------

// Wraps the spotter so the test can wait until its audio is recognised.
struct WatchedSpotter final : SpeechRecognizer {
    std::shared_ptr<SpeechRecognizer> inner;
    // The most recent task, so play can wait for it to catch up.
    std::shared_ptr<SpeechRecognitionTask> last;
    explicit WatchedSpotter(std::shared_ptr<SpeechRecognizer> r) : inner(std::move(r)) {}
    std::string engineName() const override { return inner->engineName(); }
    std::string localeIdentifier() const override { return inner->localeIdentifier(); }
    bool isAvailable() const override { return inner->isAvailable(); }
    bool supportsOnDeviceRecognition() const override { return true; }
    std::shared_ptr<SpeechRecognitionTask> recognitionTask(bool partial, SpeechResultHandler handler) override {
        last = inner->recognitionTask(partial, std::move(handler));
        return last;
    }
};

// Collects .wav and .raw files under TALVEX_SPHINX_TESTDATA at any depth, sorted so every run
// plays them in the same order.
std::vector<std::filesystem::path> testRecordings() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(TALVEX_SPHINX_TESTDATA)) {
        const auto ext = entry.path().extension();
        if (ext == ".wav" || ext == ".raw") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::int16_t> readRecording(const std::filesystem::path& path) {
    // A .raw file is read as 16-bit samples in host byte order; an odd trailing byte is dropped by
    // the halving.
    if (path.extension() == ".wav") return decodeAudioFile(path, kCaptureSampleRate);
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Replaces only the recogniser: each build wraps a fresh KeywordSpotter for the requested phrases.
class SpotterTest : public ListenerTest {
protected:
    SpotterTest() {
        deps.makeRecognizer = [this](const std::vector<std::string>& phrases) {
            watched = std::make_shared<WatchedSpotter>(std::make_shared<KeywordSpotter>(phrases));
            return watched;
        };
    }
    // Plays samples into the microphone as fast as they are recognised; the
    // listener's clock follows the audio, so cooldowns and restarts happen at
    // their audio times.
    void play(const std::vector<std::int16_t>& samples) {
        // One second of samples at the capture rate.
        constexpr std::size_t kSecond = kCaptureSampleRate;
        for (std::size_t at = 0; at < samples.size(); at += kSecond) {
            const std::size_t n = std::min(kSecond, samples.size() - at);
            // Each second is fed in 320-sample fragments.
            for (std::size_t i = 0; i < n; i += 320) micHandler(samples.data() + at + i, std::min<std::size_t>(320, n - i));
            // Waits for the current task to work through what has been fed; a failure ends this
            // play call only.
            ASSERT_TRUE(watched->last->waitForBacklog(0, 60));
            // Results are handled before the clock moves, so detections land at their audio time;
            // the second drain runs what the timers that fell due posted.
            posts.drain();
            scheduler->advance(static_cast<double>(n) / kSecond);
            posts.drain();
        }
    }
    std::shared_ptr<WatchedSpotter> watched;
};

TEST_F(SpotterTest, DictionaryAcceptsTheDefaultAndRefusesUnknownWords) {
    std::string error;
    // A word the dictionary knows yields no unspellable words and leaves error empty.
    EXPECT_TRUE(KeywordSpotter::unspellableWords("record", error).empty());
    ASSERT_EQ(error, "");
    for (const auto& phrase : WakeWordListener::keyPhrases("record"))
        EXPECT_TRUE(KeywordSpotter::unspellableWords(phrase, error).empty()) << phrase;
    EXPECT_EQ(KeywordSpotter::unspellableWords("take a qzxvwyk note zzvqq", error),
              (std::vector<std::string>{"qzxvwyk", "zzvqq"}));
}

TEST_F(SpotterTest, AWordOfARecordingFiresOnceAndNothingElseDoes) {
    // Each recording is followed by a second of silence so its last words are finished before its
    // detections are counted; only goforward.raw may fire, exactly once.
    listener().setTriggerWord("forward");
    startListening();
    const std::vector<std::int16_t> silence(kCaptureSampleRate, 0);
    for (const auto& file : testRecordings()) {
        SCOPED_TRACE(file.string());
        play(readRecording(file));
        play(silence);
        EXPECT_EQ(detections, file.filename() == "goforward.raw" ? 1 : 0);
        detections = 0;
    }
    EXPECT_EQ(meetings, 0);
}

// All the test speech, twice over (past a proactive restart), as one stream.
TEST_F(SpotterTest, TheTestSpeechFiresNothingWithTheDefaultPhrases) {
    // Two rounds give more than 60 s of audio, enough to cross a proactive restart.
    startListening();
    const auto started = std::chrono::steady_clock::now();
    double seconds = 0;
    for (int round = 0; round < 2; ++round)
        for (const auto& file : testRecordings()) {
            const auto samples = readRecording(file);
            seconds += static_cast<double>(samples.size()) / kCaptureSampleRate;
            play(samples);
        }
    EXPECT_GT(seconds, 60.0);
    EXPECT_TRUE(logged("50s proactive task restart"));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(detections, 0);
    EXPECT_EQ(meetings, 0);
    // Reports the false-trigger counts and recognition time for inspection, apart from the
    // assertions above.
    std::printf("False triggers: %d wake word, %d meeting phrase in %.1f s of speech (%zu recordings twice), "
                "recognised in %.1f s\n",
                detections, meetings, seconds, testRecordings().size(), took);
}

}  // namespace
}  // namespace talvex
