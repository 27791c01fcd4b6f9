#pragma once
// The service's cached Gemini client with its connection warm-ups and the
// keep-alive timer that keeps one connection to the API open between
// dictations. The service owns one cache and forwards to it.
//
// Threads: getOrCreate, drop and current from any thread; the warm-ups from
// any thread (they queue on the worker); the keep-alive timer functions on
// the main thread only. Queued work holds the cache's state weakly and does
// nothing once the cache is gone.
#include "backends/gemini/GeminiClient.h"
#include "config/FlowConfig.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QTimer;

namespace talvex {

class SerialQueue;

class GeminiClientCache {
public:
    using KeyLookup = std::function<std::optional<std::string>(const FlowConfig&)>;
    using BaseURLSource = std::function<std::string()>;
    // Main thread: called on each keep-alive tick. Returns the configuration
    // to warm up with, or nothing to skip this tick (listener off, recording).
    using TickConfig = std::function<std::optional<FlowConfig>()>;

    static constexpr double kKeepAliveInterval = 45.0;

    // By default the key comes from the environment variable or the keyring,
    // the address from TALVEX_GEMINI_BASE_URL or the public endpoint.
    explicit GeminiClientCache(KeyLookup keyLookup = {}, BaseURLSource baseURL = {});
    ~GeminiClientCache();
    GeminiClientCache(const GeminiClientCache&) = delete;
    GeminiClientCache& operator=(const GeminiClientCache&) = delete;

    // Any thread. The cached client, or a new one built from config and cached.
    // Throws VantorError::missingGeminiAPIKey(config.apiKeyEnvVar).
    std::shared_ptr<GeminiClient> getOrCreate(const FlowConfig& config);
    // Any thread. The next getOrCreate builds a client from its configuration.
    void drop();
    // Any thread. The cached client, if any.
    [[nodiscard]] std::shared_ptr<GeminiClient> current() const;

    // Any thread. Unless resource-efficient mode is on, warms the connection up
    // on the worker queue: forced at start-up, unforced when a recording starts.
    // A missing key ends the warm-up silently.
    void warmUpPipelineAsync(SerialQueue& worker, const FlowConfig& config);
    void prewarmDuringRecording(SerialQueue& worker, const FlowConfig& config);

    // Main thread. (Re)starts the keep-alive timer, or leaves none when
    // resource-efficient mode is on. Each tick that tickConfig allows queues an
    // unforced warm-up on the worker. The worker must outlive the cache.
    void startKeepAliveTimer(SerialQueue& worker, bool resourceEfficientMode, TickConfig tickConfig);
    // Main thread.
    void stopKeepAliveTimer();
    [[nodiscard]] bool hasKeepAliveTimer() const;
    // Main thread, before startKeepAliveTimer; tests use short intervals.
    void setKeepAliveIntervalSeconds(double seconds) { keepAliveInterval_ = seconds; }

private:
    struct State;
    void queueWarmUp(SerialQueue& worker, const FlowConfig& config, bool force);

    std::shared_ptr<State> state_;
    std::unique_ptr<QTimer> keepAliveTimer_;
    double keepAliveInterval_ = kKeepAliveInterval;
};

}  // namespace talvex
