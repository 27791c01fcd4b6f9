// The local recogniser on real recordings with known words.
#include "backends/speech/FixedSlicer.h"
#include "backends/speech/PocketSphinxRecognizer.h"
#include "SpeechTestData.h"
#include "pipeline/TalvexTone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <numeric>

namespace talvex {
namespace {

using testing::readRawSamples;
using testing::speechTestFile;

// Collects what a task reports.
struct Collector {
    // Guards every field below; the handler locks it on each call, and readers must lock it too.
    std::mutex mutex;
    // Notified after every handler call, so waiters re-check their condition on each partial,
    // final text or error.
    std::condition_variable cv;
    std::vector<std::string> partials;
    std::optional<std::string> finalText;
    std::optional<std::string> error;
    // Counts handler calls made after a final text or error was already recorded; tests expect
    // zero, so a task must report exactly one ending.
    int callsAfterEnd = 0;

    SpeechResultHandler handler() {
        // Each call carries a result, an error, or both may be null; a result is a partial unless
        // isFinal is set.
        return [this](const SpeechRecognitionResult* result, const std::string* err) {
            std::lock_guard lock(mutex);
            // Checked before this call is recorded, so the ending call itself is not counted.
            if (finalText || error) ++callsAfterEnd;
            if (result && !result->isFinal) partials.push_back(result->text);
            if (result && result->isFinal) finalText = result->text;
            if (err) error = *err;
            cv.notify_all();
        };
    }
    bool waitDone(int seconds = 60) {
        std::unique_lock lock(mutex);
        // Returns true once a final text or an error is recorded, or false if none arrives within
        // the given seconds; the predicate also covers spurious wakeups.
        return cv.wait_for(lock, std::chrono::seconds(seconds), [this] { return finalText || error; });
    }
};

// The default chunk of 320 samples is 20 ms at 16 kHz; the last chunk holds whatever remains.
void feedInChunks(SpeechRecognitionTask& task, const std::vector<std::int16_t>& samples, std::size_t chunk = 320) {
    for (std::size_t at = 0; at < samples.size(); at += chunk)
        task.append(samples.data() + at, std::min(chunk, samples.size() - at));
}

// The recogniser looks for pauses after each slice: the slices must not
// depend on how the audio was cut before it arrived.
TEST(FixedSlicerTest, SameSlicesHoweverTheAudioIsCut) {
    std::vector<std::int16_t> audio(10'000);
    // The values 0 to 9999 fit in int16, so every sample is distinct and the comparison of out
    // with audio proves the order was kept.
    std::iota(audio.begin(), audio.end(), std::int16_t{0});
    const std::vector<std::vector<std::size_t>> cuttings = {
        {320}, {1}, {64}, {576}, {1024}, {1152}, {16'000}, {7, 313, 640, 1, 2000, 319},
    };
    for (const auto& pattern : cuttings) {
        FixedSlicer slicer(320);
        std::vector<std::size_t> sizes;
        std::vector<std::int16_t> out;
        const auto each = [&](const std::int16_t* samples, std::size_t n) {
            sizes.push_back(n);
            out.insert(out.end(), samples, samples + n);
        };
        for (std::size_t at = 0, k = 0; at < audio.size(); ++k) {
            // The piece size cycles through the pattern and is capped by what remains of the
            // audio.
            const std::size_t n = std::min(pattern[k % pattern.size()], audio.size() - at);
            slicer.push(audio.data() + at, n, each);
            at += n;
            // The slicer emits every full 320 samples and holds only the remainder. For example,
            // pieces of 7 and 313 bring at to 320 with nothing held; after 640 more, at is 960
            // with nothing held; after 1 more, at is 961 with 1 held.
            EXPECT_EQ(slicer.held(), at % 320) << "piece " << k << " of pattern " << pattern.front();
        }
        slicer.flush(each);
        EXPECT_EQ(slicer.held(), 0u);
        // 10000 samples give 31 full slices of 320 (9920 samples), and flush emits the last 80.
        std::vector<std::size_t> expected(10'000 / 320, 320);
        expected.push_back(10'000 % 320);
        EXPECT_EQ(sizes, expected) << "pattern " << pattern.front();
        EXPECT_EQ(out, audio) << "pattern " << pattern.front();
    }
}

TEST(SpeechRecognizerTest, EnglishModelServesEveryEnglishLocaleOnly) {
    // The English model accepts "en" alone or "en" followed by a region, in any letter case and
    // with a hyphen or underscore. "eng", "e", "ben-IN" and the empty string are all refused.
    const std::pair<const char*, bool> cases[] = {
        {"en-US", true}, {"en-IN", true}, {"EN_gb", true}, {"en", true},   {"hi-IN", false},
        {"fr-FR", false}, {"", false},     {"eng", false},  {"e", false}, {"ben-IN", false},
    };
    for (const auto& [locale, has] : cases) {
        const auto recognizer = SpeechRecognizer::forLocale(locale);
        EXPECT_EQ(recognizer != nullptr, has) << locale;
        if (recognizer) {
            // The recogniser keeps the locale string exactly as given, so "EN_gb" comes back
            // unchanged.
            EXPECT_EQ(recognizer->localeIdentifier(), locale);
            EXPECT_TRUE(recognizer->isAvailable());
        }
    }
}

TEST(SpeechRecognizerTest, StreamsGrowingPartialsThenTheFinalText) {
    auto recognizer = SpeechRecognizer::forLocale("en-US");
    ASSERT_TRUE(recognizer);
    Collector collector;
    // Passing true asks for partial results, while passing false (as in the next test) gives only
    // the final text.
    auto task = recognizer->recognitionTask(true, collector.handler());
    feedInChunks(*task, readRawSamples(speechTestFile("goforward.raw")));
    // Partial results arrive while audio is still coming, before any end.
    {
        std::unique_lock lock(collector.mutex);
        // Waits for the first partial under the collector's mutex; finalText being unset then
        // shows the partial came before any end of audio.
        ASSERT_TRUE(collector.cv.wait_for(lock, std::chrono::seconds(60), [&] { return !collector.partials.empty(); }));
        EXPECT_FALSE(collector.finalText);
    }
    task->endAudio();
    ASSERT_TRUE(collector.waitDone());
    ASSERT_TRUE(collector.finalText) << collector.error.value_or("");
    EXPECT_EQ(*collector.finalText, "go forward ten meters");
    // Each partial is the whole text so far: the last one leads to the final text.
    EXPECT_EQ(collector.partials.back().substr(0, 2), "go");
    EXPECT_EQ(collector.callsAfterEnd, 0);
}

TEST(SpeechRecognizerTest, FinalOnlyWhenPartialsAreOffAndOverlappingTasksBothFinish) {
    auto recognizer = SpeechRecognizer::forLocale("en-IN");
    Collector first, second;
    // Both tasks share one recogniser and overlap: each is fed fully before either is ended.
    auto a = recognizer->recognitionTask(false, first.handler());
    auto b = recognizer->recognitionTask(false, second.handler());
    feedInChunks(*a, readRawSamples(speechTestFile("goforward.raw")));
    feedInChunks(*b, readRawSamples(speechTestFile("something.raw")));
    a->endAudio();
    b->endAudio();
    ASSERT_TRUE(first.waitDone());
    ASSERT_TRUE(second.waitDone());
    EXPECT_EQ(first.finalText.value_or("<none>"), "go forward ten meters");
    EXPECT_EQ(second.finalText.value_or("<none>"), "go somewhere and do something");
    // With partials off, only the final text is reported.
    EXPECT_TRUE(first.partials.empty());
}

TEST(SpeechRecognizerTest, SpeechAcrossPausesKeepsEveryPart) {
    auto recognizer = SpeechRecognizer::forLocale("en-US");
    Collector collector;
    auto task = recognizer->recognitionTask(true, collector.handler());
    auto audio = readRawSamples(speechTestFile("goforward.raw"));
    // 16000 zero samples are one second of silence at 16 kHz.
    audio.insert(audio.end(), 16000, 0);  // a second's pause
    const auto second = readRawSamples(speechTestFile("something.raw"));
    audio.insert(audio.end(), second.begin(), second.end());
    // Fed in one-second chunks, as file recognition does.
    feedInChunks(*task, audio, 16000);
    // The running text keeps the first sentence once the second has begun.
    {
        std::unique_lock lock(collector.mutex);
        ASSERT_TRUE(collector.cv.wait_for(lock, std::chrono::seconds(60), [&] {
            // "go forward ten meters " is 22 characters, so a length above 22 means at least one
            // character of the second sentence has appeared.
            return !collector.partials.empty() && collector.partials.back().size() > 22;
        }));
        // rfind with position 0 checks for a prefix: the first sentence must still lead the
        // running text.
        EXPECT_EQ(collector.partials.back().rfind("go forward ten meters ", 0), 0u) << collector.partials.back();
    }
    task->endAudio();
    ASSERT_TRUE(collector.waitDone());
    EXPECT_EQ(collector.finalText.value_or("<none>"), "go forward ten meters go somewhere and do something");
}

TEST(SpeechRecognizerTest, BacklogWaitLetsAFastProducerKeepUp) {
    const auto speech = readRawSamples(speechTestFile("goforward.raw"));
    auto recognizer = SpeechRecognizer::forLocale("en-US");
    ASSERT_TRUE(recognizer);
    Collector collector;
    auto task = recognizer->recognitionTask(false, collector.handler());
    // Twenty copies at once: far more than can be recognised in no time.
    for (int i = 0; i < 20; ++i) task->append(speech.data(), speech.size());
    // With no time allowed, the queued audio cannot already have fallen to one copy's length, so
    // the call returns false. With 300 s allowed, it drains to that length and then to empty.
    EXPECT_FALSE(task->waitForBacklog(speech.size(), 0.0));
    EXPECT_TRUE(task->waitForBacklog(speech.size(), 300.0));
    EXPECT_TRUE(task->waitForBacklog(0, 300.0));
    task->endAudio();
    ASSERT_TRUE(collector.waitDone(120));
    ASSERT_TRUE(collector.finalText);
    // Twenty repeats produce repeated words, so the test looks only for the phrase within the
    // final text.
    EXPECT_NE(collector.finalText->find("go forward ten meters"), std::string::npos);
    // A finished task never makes anyone wait.
    task->append(speech.data(), speech.size());
    // Audio appended after the task has finished adds no backlog, so even a zero wait succeeds.
    EXPECT_TRUE(task->waitForBacklog(0, 0.0));
}

TEST(SpeechRecognizerTest, CancelEndsWithAnErrorAndNoFinalText) {
    auto recognizer = SpeechRecognizer::forLocale("en-US");
    Collector collector;
    auto task = recognizer->recognitionTask(true, collector.handler());
    feedInChunks(*task, readRawSamples(speechTestFile("goforward.raw")));
    task->cancel();
    // The zero-filled temporary lives until the end of the statement, so the pointer stays valid
    // during the call.
    task->append(std::vector<std::int16_t>(1600).data(), 1600);  // ignored after cancel
    ASSERT_TRUE(collector.waitDone());
    EXPECT_FALSE(collector.finalText);
    ASSERT_TRUE(collector.error);
    EXPECT_NE(collector.error->find("cancelled"), std::string::npos);
    // Gives any late callback 100 ms to arrive before the test checks that none came after the
    // error.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(collector.callsAfterEnd, 0);
}

TEST(SpeechRecognizerTest, SilenceGivesAnEmptyFinalText) {
    auto recognizer = SpeechRecognizer::forLocale("en-US");
    Collector collector;
    auto task = recognizer->recognitionTask(true, collector.handler());
    // One second of silence must give an empty final text, not an error.
    const std::vector<std::int16_t> silence(16000, 0);
    feedInChunks(*task, silence);
    task->endAudio();
    ASSERT_TRUE(collector.waitDone());
    ASSERT_TRUE(collector.finalText);
    EXPECT_EQ(*collector.finalText, "");
}

// Figure, run by hand (never asserted):
//   build/audio_unit_tests --gtest_also_run_disabled_tests --gtest_filter='*StartCueFigure*'
// With the microphone open from the key-down, the start cue plays 0.18 s into
// the speech. Laptop speakers feed it back into the microphone at some level;
// this mixes the default cue into speech that starts at sample 0, at several
// levels relative to the cue's full scale, and prints what the recogniser makes of it.
TEST(SpeechRecognizerTest, DISABLED_StartCueFigure) {
    auto speech = readRawSamples(speechTestFile("goforward.raw"));
    std::size_t first = 0;
    while (first < speech.size() && std::abs(speech[first]) < 400) ++first;
    speech.erase(speech.begin(), speech.begin() + static_cast<long>(first));
    // The cue's float samples are at tone::kRate; they are resampled to 16 kHz below.
    const std::vector<float> cue = tone::makeCue(SoundMode::chime, tone::Cue::start);
    for (const double gainDb : {-100.0, -30.0, -20.0, -12.0, -6.0, 0.0}) {
        std::vector<std::int16_t> mixed = speech;
        // Converts decibels to an amplitude factor: -6 dB gives about 0.50, and -100 dB gives
        // 1e-5, which is effectively no cue.
        const double gain = std::pow(10.0, gainDb / 20.0);
        // 0.18 s at 16 kHz is sample 2880.
        const std::size_t at = static_cast<std::size_t>(0.18 * 16000);
        for (std::size_t i = 0; at + i < mixed.size(); ++i) {
            // Position in the cue for output sample i, found by scaling i by tone::kRate / 16000;
            // k is its whole part and frac the fraction, used for linear interpolation.
            const double source = static_cast<double>(i) * tone::kRate / 16000.0;
            const std::size_t k = static_cast<std::size_t>(source);
            // Stops once interpolation would need a sample past the end of the cue.
            if (k + 1 >= cue.size()) break;
            const double frac = source - static_cast<double>(k);
            // Scales the interpolated float cue to int16 full scale, then applies the gain.
            const double v = (cue[k] * (1 - frac) + cue[k + 1] * frac) * 32767.0 * gain;
            // Clamps the sum to the int16 range before the cast, so loud mixes saturate instead of
            // wrapping around.
            mixed[at + i] = static_cast<std::int16_t>(std::clamp(mixed[at + i] + v, -32768.0, 32767.0));
        }
        auto recognizer = SpeechRecognizer::forLocale("en-US");
        ASSERT_TRUE(recognizer);
        Collector collector;
        auto task = recognizer->recognitionTask(true, collector.handler());
        feedInChunks(*task, mixed);
        task->endAudio();
        ASSERT_TRUE(collector.waitDone());
        // Only printed, never checked: the figure is read by hand.
        std::printf("FIGURE start cue at %+.0f dB from 0.18 s: '%s'\n", gainDb, collector.finalText.value_or("").c_str());
    }
}

}  // namespace
}  // namespace talvex
