// The on-device Whisper client on the generated tiny model: a whole
// transcription through whisper.cpp, damaged files failing clearly, one load
// for racing callers, and the model download from a loopback host.
#include "backends/whisper/OnDeviceWhisperClient.h"
#include "backends/whisper/WhisperModelCheck.h"
#include "core/UnicodeText.h"

#include "LoopbackHttpServer.h"
#include "TinyWhisperModel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace talvex {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;
using Server = testing::LoopbackHttpServer;

// Milliseconds elapsed since start, as a double so that short runs keep their fraction.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Statuses and progress reported by one prewarm, and a way to wait for its end.
struct Reports {
    // Guards the two vectors and ended, so the client's callbacks and the test thread waiting in
    // waitForEnd can touch them at the same time.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> statuses;
    std::vector<double> progress;
    // Set by the first status that marks an end, either success or failure.
    bool ended = false;

    std::function<void(double)> onProgress() {
        return [this](double p) {
            std::lock_guard lock(m);
            progress.push_back(p);
        };
    }
    std::function<void(const std::string&)> onStatus() {
        return [this](const std::string& s) {
            std::lock_guard lock(m);
            statuses.push_back(s);
            // The loaded and ready messages carry the check mark and failure messages contain
            // failed, so either one closes the wait.
            if (s.find("\u2713") != std::string::npos || s.find("failed") != std::string::npos) ended = true;
            cv.notify_all();
        };
    }
    bool waitForEnd(double seconds) {
        std::unique_lock lock(m);
        // The predicate covers spurious wakeups and a status that arrived before the wait began;
        // the call returns false if time runs out first.
        return cv.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return ended; });
    }
};

struct OnDeviceWhisperTest : ::testing::Test {
    // Set once for the whole suite, before any model is loaded; the last argument overwrites any
    // existing value.
    static void SetUpTestSuite() { ::setenv("GGML_NO_BACKTRACE", "1", 1); }
    testing::TempDir dir{"talvex-on-device"};

    // Puts the models folder inside this test's temporary directory and offers one variant, under
    // the client's model name, with the given download address, checksum and size.
    OnDeviceWhisperSettings settings(const std::string& baseURL = "http://127.0.0.1:9",
                                     const std::string& sha1 = "", std::uint64_t bytes = 0) {
        OnDeviceWhisperSettings s;
        s.modelsFolder = dir.path / "models" / "whisper";
        s.downloadBaseURL = baseURL;
        // The checksum and size given here are what a download is checked against.
        s.variants = {{std::string(OnDeviceWhisperClient::kModelName), "ggml-tiny-test.bin", sha1, bytes}};
        // Random weights make every temperature fail its thresholds: one
        // candidate, no fallback keeps these tests quick (the end-to-end test
        // below runs the real options).
        s.decoding.bestOf = 1;
        s.decoding.temperatureIncrement = 0;
        return s;
    }
};

TEST(OnDeviceWhisperLanguage, HintsForDetectedLanguages) {
    const struct {
        const char* code;
        const char* hint;
    } cases[] = {{"hi", "hi-IN"}, {"EN", "en-US"}, {"zh", "zh-CN"}, {"ZH-CN", "zh-CN"}, {"pa", "pa-IN"},
                 {"uk", "uk-UA"}, {"sw", "sw"},    {"Xx", "Xx"},    {"", ""}};
    // Known codes map to a region-qualified hint in any case, and a code that already has a region
    // is normalised (ZH-CN to zh-CN); codes without a mapping, such as sw, Xx or empty, come back
    // as given.
    for (const auto& c : cases) EXPECT_EQ(OnDeviceWhisperClient::toLanguageHint(c.code), c.hint) << c.code;
}

TEST_F(OnDeviceWhisperTest, TranscribesWithTheGeneratedModelEndToEnd) {
    auto s = settings();
    // Restores the full default decoding for this one test.
    s.decoding = WhisperDecoding{};
    OnDeviceWhisperClient client(s);
    client.setModelFile(testing::tinyWhisperModel());
    const auto audio = testing::writeToneWav(dir.path / "take.wav", 2.0);
    EXPECT_FALSE(client.isLoaded());
    // The chosen file exists but nothing is loaded yet: loading waits for the first transcription.
    EXPECT_TRUE(client.modelAtHand());

    const auto start = Clock::now();
    // The first call includes the model load, so firstMs is load plus run.
    const auto first = client.transcribe(audio);
    const double firstMs = msSince(start);
    ASSERT_TRUE(client.isLoaded());
    const auto again = Clock::now();
    const auto second = client.transcribe(audio);
    const double runMs = msSince(again);
    const auto loadStart = Clock::now();
    // Loads the same file directly through the engine, apart from the client, to time a load on
    // its own.
    EXPECT_NE(WhisperEngine::load(testing::tinyWhisperModel()), nullptr);
    const double loadMs = msSince(loadStart);
    std::printf("[figure] whisper.cpp on the generated model: load %.0f ms; first call (load + run) %.0f ms, "
                "run alone %.0f ms\n",
                loadMs, firstMs, runMs);

    EXPECT_FALSE(first.transcript.empty());
    // The transcript carries no leading or trailing whitespace.
    EXPECT_EQ(first.transcript, trimmed(first.transcript));
    ASSERT_TRUE(first.detectedLanguage.has_value());
    EXPECT_THAT(*first.detectedLanguage, ::testing::MatchesRegex("[a-z]{2,3}|haw|yue"));
    // Both transcriptions used the single load.
    EXPECT_EQ(client.loadsStarted(), 1);
    // The same audio decodes the same way (greedy at temperature 0 first).
    EXPECT_EQ(second.detectedLanguage, first.detectedLanguage);
}

TEST_F(OnDeviceWhisperTest, DamagedFilesFailClearlyAndTheNextCallTriesAgain) {
    const std::string good = testing::readBytes(testing::tinyWhisperModel());
    std::string oversized = good;
    const std::uint32_t huge = 0xFFFFFFF0u;
    // The offset 4 + 44 + 8 + 64320 + 4 = 64380 is the first vocabulary entry's length, the offset
    // WhisperModelCheckTest calls kFirstTokenLength; 0xFFFFFFF0 prints as 4294967280.
    std::memcpy(&oversized[4 + 11 * 4 + 8 + 80 * 201 * 4 + 4], &huge, 4);
    std::string corrupted = good;
    // The replacement has the same 17 characters, so every offset and the file size stay unchanged
    // and only the name is wrong.
    corrupted.replace(good.find("decoder.ln.weight"), 17, "decoder.xx.weight");  // weights the model does not have
    const struct {
        const char* what;
        std::string bytes;
        const char* expected;
    } cases[] = {
        {"cut", good.substr(0, good.size() - 1000), "cut short"},
        {"oversized token", oversized, "claims 4294967280 bytes"},
        {"unknown weights", corrupted, "unexpected or repeated weights \"decoder.xx.weight\""},
    };
    const auto audio = testing::writeToneWav(dir.path / "take.wav", 1.0);
    for (const auto& c : cases) {
        const auto path = dir.path / "ggml-bad.bin";
        testing::writeBytes(path, c.bytes);
        // Each case gets a fresh client, so loadsStarted counts only that case's attempts.
        OnDeviceWhisperClient client(settings());
        client.setModelFile(path);
        try {
            (void)client.transcribe(audio);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const std::exception& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.expected)) << c.what;
            EXPECT_THAT(e.what(), HasSubstr("ggml-bad.bin")) << c.what;
        }
        EXPECT_FALSE(client.isLoaded());
        // Repaired, the next call loads it.
        testing::writeBytes(path, good);
        EXPECT_NO_THROW((void)client.transcribe(audio)) << c.what;
        // Two loads are counted: the failed attempt, whose failure is not kept, and the load of
        // the repaired file on the next call.
        EXPECT_EQ(client.loadsStarted(), 2) << c.what;
    }
}

// A model that passes every structural check but whose weights (60 GB here,
// a sparse file) exceed the memory at hand is refused with its size before
// the library could abort the process; a model that fits still loads.
TEST_F(OnDeviceWhisperTest, AModelLargerThanMemoryIsRefusedWithItsSize) {
    const auto huge = dir.path / "ggml-huge.bin";
    // Runs the support script with a far larger shape than the tiny model's; the command must exit
    // with 0 before the file is used.
    const std::string command = std::string("/usr/bin/python3 ") + TALVEX_SOURCE_DIR +
                                "/tests/support/make_tiny_whisper_model.py '" + huge.string() +
                                "' --state 4096 --heads 64 --layers 64 --sparse";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const WhisperModelShape shape = checkWhisperModelFile(huge);
    // 50ull << 30 is 50 GiB, so the structural check passes while the weights still far exceed the
    // tiny model's.
    EXPECT_GT(shape.weightBytes, 50ull << 30);
    try {
        (void)WhisperEngine::load(huge);
        ADD_FAILURE() << "the model was loaded";
    } catch (const WhisperEngineError& e) {
        const std::string expected = "The whisper.cpp model ggml-huge.bin needs " +
                                     std::to_string((shape.weightBytes + (1u << 20) - 1) >> 20) +
                                     " MB of memory for its weights, but only ";
        EXPECT_THAT(e.what(), StartsWith(expected));
        EXPECT_THAT(e.what(), HasSubstr(" is available. Choose a smaller model in Settings, or close other programs."));
    }
    // Through the client the same refusal is an error of this call only.
    OnDeviceWhisperClient client(settings());
    client.setModelFile(huge);
    // Through the client the refusal surfaces as an exception from this call.
    EXPECT_THROW(client.transcribe(testing::writeToneWav(dir.path / "b.wav", 0.5)), std::exception);
    client.setModelFile(testing::tinyWhisperModel());
    // Choosing a model that fits then works with the same client.
    EXPECT_NO_THROW(client.transcribe(testing::writeToneWav(dir.path / "c.wav", 0.5)));
}

TEST_F(OnDeviceWhisperTest, AMissingChosenFileOrAudioFileIsAnError) {
    OnDeviceWhisperClient client(settings());
    client.setModelFile(dir.path / "nowhere.bin");
    // A chosen file that does not exist is not at hand.
    EXPECT_FALSE(client.modelAtHand());
    try {
        (void)client.transcribe(testing::writeToneWav(dir.path / "a.wav", 0.5));
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_THAT(e.what(), HasSubstr("nowhere.bin does not exist"));
    }
    client.setModelFile(testing::tinyWhisperModel());
    // Even with a good model, a missing recording throws.
    EXPECT_ANY_THROW((void)client.transcribe(dir.path / "no-such-recording.wav"));
}

TEST_F(OnDeviceWhisperTest, TwoPrewarmsMakeOneLoadAndTranscribeWaitsForIt) {
    OnDeviceWhisperClient client(settings());
    client.setModelFile(testing::tinyWhisperModel());
    Reports first, second;
    // Both prewarms name the same variant; only one load starts, and the second prewarm's
    // callbacks receive nothing.
    client.prewarm(std::string(OnDeviceWhisperClient::kModelName), first.onProgress(), first.onStatus());
    client.prewarm(std::string(OnDeviceWhisperClient::kModelName), second.onProgress(), second.onStatus());
    // The transcription waits for the load the prewarm started instead of starting its own, so
    // loadsStarted stays at 1.
    const auto out = client.transcribe(testing::writeToneWav(dir.path / "a.wav", 1.0));
    EXPECT_EQ(client.loadsStarted(), 1);
    ASSERT_TRUE(first.waitForEnd(30));
    EXPECT_THAT(first.statuses, ::testing::ElementsAre("whisper.cpp: Loading model\u2026", "whisper.cpp: Model loaded \u2713"));
    EXPECT_TRUE(second.statuses.empty());
    // Loaded: a prewarm only reports that it is ready.
    Reports third;
    client.prewarm(std::string(OnDeviceWhisperClient::kModelName), third.onProgress(), third.onStatus());
    // This is checked without waiting: once the model is loaded, the ready status is reported
    // before prewarm returns.
    EXPECT_THAT(third.statuses, ::testing::ElementsAre("whisper.cpp: Ready \u2713"));
    EXPECT_EQ(client.loadsStarted(), 1);
}

TEST_F(OnDeviceWhisperTest, DownloadsTheModelWithProgressThenLoadsIt) {
    const std::string bytes = testing::readBytes(testing::tinyWhisperModel());
    Server server;
    server.route("GET", "/models/ggml-tiny-test.bin", Server::Reply{200, bytes, "application/octet-stream", {}, 0.3});
    // The published checksum and size are those of the bytes served, so the download passes both
    // checks.
    OnDeviceWhisperClient client(settings(server.url("/models"), testing::sha1Hex(bytes), bytes.size()));
    // Nothing is in the models folder yet, so the model is not at hand until it has been
    // downloaded.
    EXPECT_FALSE(client.modelAtHand());
    Reports reports;
    client.prewarm(std::string(OnDeviceWhisperClient::kModelName), reports.onProgress(), reports.onStatus());
    // A transcription meanwhile waits for this load rather than starting a download of its own.
    const auto out = client.transcribe(testing::writeToneWav(dir.path / "a.wav", 1.0));
    ASSERT_TRUE(reports.waitForEnd(30));
    // One request: the transcription did not download the model a second time.
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(client.loadsStarted(), 1);
    EXPECT_THAT(reports.statuses,
                ::testing::ElementsAre(StartsWith("whisper.cpp: Connecting"), "whisper.cpp: Loading model\u2026",
                                       "whisper.cpp: Model loaded \u2713"));
    ASSERT_FALSE(reports.progress.empty());
    EXPECT_DOUBLE_EQ(reports.progress.back(), 1.0);
    // Progress never goes back, and it ends at exactly 1.0.
    EXPECT_TRUE(std::is_sorted(reports.progress.begin(), reports.progress.end()));
    // The downloaded file is kept under the models folder with the variant's file name, byte for
    // byte.
    EXPECT_EQ(testing::readBytes(dir.path / "models" / "whisper" / "ggml-tiny-test.bin"), bytes);
}

TEST_F(OnDeviceWhisperTest, AWrongChecksumOrSizeKeepsNothing) {
    const std::string bytes = testing::readBytes(testing::tinyWhisperModel());
    Server server;
    server.route("GET", "/m/ggml-tiny-test.bin", Server::Reply{200, bytes, "application/octet-stream", {}, 0});
    // A host that sends no length, without end: stopped just past the published size.
    Server::Reply endless{200, std::string(64 * 1024, 'w'), "application/octet-stream", {}, 0};
    endless.endless = true;
    server.route("GET", "/endless/ggml-tiny-test.bin", endless);
    const struct {
        const char* what;
        const char* path;
        std::string sha1;
        std::uint64_t size;
        const char* expected;
    } cases[] = {
        {"checksum", "/m", std::string(40, '0'), bytes.size(), "SHA-1"},
        {"size", "/m", testing::sha1Hex(bytes), 40u << 20, "not the published 40 MiB"},
        {"no length, no end", "/endless", testing::sha1Hex(bytes), 2u << 20, "larger than the expected 3.0 MB"},
    };
    for (const auto& c : cases) {
        // Each case prewarms a fresh client whose published checksum or size disagrees with what
        // the host sends; 40u << 20 is 40 MiB, which the message names, and 2u << 20 is 2 MiB for
        // the endless host.
        OnDeviceWhisperClient client(settings(server.url(c.path), c.sha1, c.size));
        Reports reports;
        client.prewarm(std::string(OnDeviceWhisperClient::kModelName), reports.onProgress(), reports.onStatus());
        ASSERT_TRUE(reports.waitForEnd(30)) << c.what;
        ASSERT_FALSE(reports.statuses.empty());
        // A failed prewarm ends with a status giving the reason after the dash.
        EXPECT_THAT(reports.statuses.back(), StartsWith("whisper.cpp: Loading failed \u2014 ")) << c.what;
        EXPECT_THAT(reports.statuses.back(), HasSubstr(c.expected)) << c.what;
        EXPECT_FALSE(client.isLoaded());
        // No model and no temporary file left behind.
        std::error_code ec;
        const auto folder = dir.path / "models" / "whisper";
        // Passing ec makes is_empty report an error through it instead of throwing; a folder that
        // was never created also counts as empty.
        const bool empty = !std::filesystem::exists(folder) || std::filesystem::is_empty(folder, ec);
        EXPECT_TRUE(empty) << c.what;
    }
}

}  // namespace
}  // namespace talvex
