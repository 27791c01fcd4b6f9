// The service's cached client: building, reuse, dropping, the missing-key
// error, the warm-ups on the worker queue and the keep-alive timer.
#include "EventLoop.h"
#include "core/SerialQueue.h"
#include "core/VantorError.h"
#include "backends/gemini/GeminiClientCache.h"
#include "gemini_mock/GeminiMock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace talvex {
namespace {

using testing::GeminiMock;

// The fixture's key lookup counts its calls and returns key, which a test can reset to act as a
// missing key. The base URL points at the loopback mock.
class GeminiClientCacheTest : public ::testing::Test {
protected:
    GeminiMock mock;
    std::atomic<int> lookups{0};
    std::optional<std::string> key = std::string("cache-key");
    GeminiClientCache cache{[this](const FlowConfig&) {
                                ++lookups;
                                return key;
                            },
                            [this] { return mock.baseURL(); }};
    SerialQueue worker{"talvex.worker"};

    // Queues an empty job and waits for it, so every job queued on worker before it has finished.
    void drainWorker() {
        worker.sync([] {});
    }
};

TEST_F(GeminiClientCacheTest, BuildsOnceUntilDropped) {
    FlowConfig config;
    config.geminiModel = "gemini-3-flash";
    auto first = cache.getOrCreate(config);
    EXPECT_EQ(first->model(), "gemini-3-flash");
    // A second getOrCreate returns the same pointer even when given a default config, and the key
    // lookup ran only once.
    EXPECT_EQ(cache.getOrCreate(FlowConfig{}), first);  // a cached client keeps its settings
    EXPECT_EQ(lookups.load(), 1);
    cache.drop();
    EXPECT_EQ(cache.current(), nullptr);
    // After drop, current is null and the next getOrCreate builds a new client from the config it
    // is given, so the model is now the default.
    auto second = cache.getOrCreate(FlowConfig{});
    EXPECT_NE(second, first);
    EXPECT_EQ(second->model(), "gemini-2.5-flash");
}

TEST_F(GeminiClientCacheTest, MissingKeyNamesTheEnvironmentVariable) {
    key.reset();
    FlowConfig config;
    config.apiKeyEnvVar = "MY_GEMINI_KEY";
    try {
        // With no key, getOrCreate throws missingGeminiAPIKey with the config's apiKeyEnvVar as
        // payload, and nothing is cached.
        cache.getOrCreate(config);
        FAIL();
    } catch (const VantorError& e) {
        EXPECT_EQ(e.kind(), VantorError::Kind::missingGeminiAPIKey);
        EXPECT_EQ(e.payload(), "MY_GEMINI_KEY");
        EXPECT_NE(std::string(e.what()).find("MY_GEMINI_KEY"), std::string::npos);
    }
    EXPECT_EQ(cache.current(), nullptr);
    // Warm-ups without a key end silently.
    cache.warmUpPipelineAsync(worker, config);
    drainWorker();
    EXPECT_EQ(cache.current(), nullptr);
}

TEST_F(GeminiClientCacheTest, WarmUpsRespectResourceEfficientModeAndTheInterval) {
    FlowConfig efficient;
    efficient.resourceEfficientMode = true;
    cache.warmUpPipelineAsync(worker, efficient);
    // In resource-efficient mode both warm-up calls return without building a client or sending
    // anything.
    cache.prewarmDuringRecording(worker, efficient);
    drainWorker();
    EXPECT_EQ(cache.current(), nullptr);  // nothing was even built

    cache.warmUpPipelineAsync(worker, FlowConfig{});
    // The forced warm-up builds the client and sends one request.
    ASSERT_TRUE(mock.waitForRequests(1, 10.0));
    cache.prewarmDuringRecording(worker, FlowConfig{});  // within 15 s of the forced one
    drainWorker();
    // The unforced prewarm right after it sends nothing, and a half-second wait sees no second
    // request.
    EXPECT_FALSE(mock.waitForRequests(2, 0.5));
    cache.warmUpPipelineAsync(worker, FlowConfig{});  // forced always goes
    EXPECT_TRUE(mock.waitForRequests(2, 10.0));
}

// The start-up warm-up looks the key up off the worker queue: a keyring that
// does not answer never holds up a dictation queued behind it.
TEST(GeminiClientCacheKeyring, ASlowKeyLookupNeverHoldsTheWorkerQueue) {
    GeminiMock mock;
    std::mutex m;
    std::condition_variable cv;
    bool answer = false;
    // The key lookup blocks on cv until answer is set, so it behaves like a keyring that does not
    // reply.
    GeminiClientCache cache{[&](const FlowConfig&) -> std::optional<std::string> {
                                std::unique_lock lock(m);
                                cv.wait(lock, [&] { return answer; });
                                return std::string("late-key");
                            },
                            [&] { return mock.baseURL(); }};
    SerialQueue worker{"talvex.worker"};
    cache.warmUpPipelineAsync(worker, FlowConfig{});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the lookup has begun

    std::atomic<bool> dictationRan{false};
    worker.async([&] { dictationRan = true; });
    // Polls for up to about 3 s. The dictation job can run only if the pending lookup is not
    // holding the worker thread.
    for (int i = 0; i < 300 && !dictationRan; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(dictationRan) << "the worker waited for the keyring";

    {
        std::lock_guard lock(m);
        answer = true;
    }
    cv.notify_all();
    EXPECT_TRUE(mock.waitForRequests(1, 10.0));  // the warm-up still happens once the key is there
    // Drains the worker so the warm-up's queued work is done before the cache and mock are
    // destroyed.
    worker.sync([] {});
}

TEST_F(GeminiClientCacheTest, KeepAliveTimerExistsOnlyOutsideResourceEfficientMode) {
    cache.setKeepAliveIntervalSeconds(0.05);
    // With resourceEfficientMode true, no timer is made at all.
    cache.startKeepAliveTimer(worker, /*resourceEfficientMode=*/true, [] { return std::optional<FlowConfig>(); });
    EXPECT_FALSE(cache.hasKeepAliveTimer());

    std::atomic<int> ticks{0};
    std::atomic<bool> recording{true};
    // The provider returns nullopt while recording, which skips that tick's ping. Once it returns
    // a config, the tick sends a warm-up.
    cache.startKeepAliveTimer(worker, false, [&]() -> std::optional<FlowConfig> {
        ++ticks;
        if (recording) return std::nullopt;
        return FlowConfig{};
    });
    EXPECT_TRUE(cache.hasKeepAliveTimer());
    // The timer ticks on the main loop every 0.05 s, so the loop has to be pumped for ticks to
    // rise.
    ASSERT_TRUE(talvex::testing::processEventsUntil([&] { return ticks >= 3; }));
    drainWorker();
    EXPECT_EQ(mock.requestCount(), 0u);  // skipped while recording

    recording = false;
    ASSERT_TRUE(talvex::testing::processEventsUntil([&] { return mock.requestCount() >= 1; }, 10000));
    const auto request = mock.requests().front();
    EXPECT_EQ(request.header("x-goog-api-key"), "cache-key");
    // The keep-alive ping carries the key from the lookup and the one-word "hi" prompt.
    EXPECT_EQ(request.json()["contents"][0]["parts"][0]["text"], "hi");

    cache.stopKeepAliveTimer();
    EXPECT_FALSE(cache.hasKeepAliveTimer());
}

}  // namespace
}  // namespace talvex
