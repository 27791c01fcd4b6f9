/*
 * Keeps one shared GeminiClient behind a mutex inside a State held by shared_ptr, so queued tasks
 * and timer callbacks hold it weakly and do nothing once the cache is gone. getOrCreate builds the
 * client on first use from the key lookup and base URL source; drop clears it so the next call
 * builds a fresh one. Warm-ups go onto the caller's SerialQueue, with the key lookup moved to the
 * global pool first when no client exists yet. A Qt timer repeats unforced warm-ups, and
 * resourceEfficientMode turns both the warm-ups and the timer off.
 */
#include "backends/gemini/GeminiClientCache.h"

#include "core/GlobalPool.h"
#include "core/SerialQueue.h"
#include "core/VantorError.h"
#include "backends/gemini/GeminiEndpoint.h"
#include "config/KeychainStore.h"

#include <QTimer>

#include <cmath>
#include <mutex>

namespace talvex {

struct GeminiClientCache::State {
    KeyLookup keyLookup;
    BaseURLSource baseURL;
    mutable std::mutex mutex;
    std::shared_ptr<GeminiClient> client;

    // Two threads may both build a client; only the first one stored is kept, and both callers get
    // that one.
    std::shared_ptr<GeminiClient> getOrCreate(const FlowConfig& config) {
        {
            std::lock_guard lock(mutex);
            if (client) return client;
        }
        // Not under the lock: the keyring may take seconds to answer.
        auto key = keyLookup(config);
        // An empty key counts as missing.
        if (!key || key->empty()) throw VantorError::missingGeminiAPIKey(config.apiKeyEnvVar);
        auto made = std::make_shared<GeminiClient>(config, std::move(*key), baseURL());
        std::lock_guard lock(mutex);
        if (!client) client = std::move(made);
        return client;
    }

    bool hasClient() const {
        std::lock_guard lock(mutex);
        return client != nullptr;
    }

    // Exceptions are swallowed, so a warm-up never fails its queue task.
    static void warmUp(const std::weak_ptr<State>& weak, const FlowConfig& config, bool force) {
        auto state = weak.lock();
        if (!state) return;
        try {
            state->getOrCreate(config)->warmUpTransport(force);
        } catch (const std::exception&) {
            // No key yet: nothing to warm up.
        }
    }
};

GeminiClientCache::GeminiClientCache(KeyLookup keyLookup, BaseURLSource baseURL) : state_(std::make_shared<State>()) {
    // A null function falls back to the keyring lookup or the environment base URL.
    state_->keyLookup = keyLookup ? std::move(keyLookup) : KeyLookup(&lookupGeminiAPIKey);
    state_->baseURL = baseURL ? std::move(baseURL) : BaseURLSource(&geminiendpoint::baseURLFromEnvironment);
}

GeminiClientCache::~GeminiClientCache() = default;

std::shared_ptr<GeminiClient> GeminiClientCache::getOrCreate(const FlowConfig& config) {
    return state_->getOrCreate(config);
}

void GeminiClientCache::drop() {
    std::lock_guard lock(state_->mutex);
    // Callers already holding the client keep it alive; only the next getOrCreate builds a new
    // one.
    state_->client.reset();
}

std::shared_ptr<GeminiClient> GeminiClientCache::current() const {
    std::lock_guard lock(state_->mutex);
    return state_->client;
}

void GeminiClientCache::queueWarmUp(SerialQueue& worker, const FlowConfig& config, bool force) {
    if (config.resourceEfficientMode) return;
    std::weak_ptr<State> weak = state_;
    // With a client already present, the warm-up goes straight onto the worker.
    if (state_->hasClient()) {
        worker.async([weak, config, force] { State::warmUp(weak, config, force); });
        return;
    }
    // The key is looked up on the pool, never on the worker ahead of a
    // dictation: a locked keyring would hold it up.
    SerialQueue* queue = &worker;
    // The worker is captured by raw pointer, so it must outlive this pool task.
    globalAsync([weak, queue, config, force] {
        auto state = weak.lock();
        if (!state) return;
        try {
            state->getOrCreate(config);
        } catch (const std::exception&) {
            return;  // no key: nothing to warm up
        }
        queue->async([weak, config, force] { State::warmUp(weak, config, force); });
    });
}

void GeminiClientCache::warmUpPipelineAsync(SerialQueue& worker, const FlowConfig& config) {
    queueWarmUp(worker, config, /*force=*/true);
}

void GeminiClientCache::prewarmDuringRecording(SerialQueue& worker, const FlowConfig& config) {
    queueWarmUp(worker, config, /*force=*/false);
}

void GeminiClientCache::startKeepAliveTimer(SerialQueue& worker, bool resourceEfficientMode, TickConfig tickConfig) {
    // Any earlier timer is stopped and replaced.
    stopKeepAliveTimer();
    if (resourceEfficientMode) return;
    keepAliveTimer_ = std::make_unique<QTimer>();
    // A coarse timer lets the system batch the wake-up (a few seconds of slack).
    keepAliveTimer_->setTimerType(Qt::CoarseTimer);
    // keepAliveInterval_ is in seconds and setInterval takes milliseconds: 12.5 becomes 12500.
    keepAliveTimer_->setInterval(static_cast<int>(std::lround(keepAliveInterval_ * 1000.0)));
    std::weak_ptr<State> weak = state_;
    SerialQueue* queue = &worker;
    QObject::connect(keepAliveTimer_.get(), &QTimer::timeout, [weak, queue, tickConfig = std::move(tickConfig)] {
        // The config is fetched on every tick; an empty tickConfig or a nullopt result skips that
        // tick.
        if (weak.expired() || !tickConfig) return;
        auto config = tickConfig();
        if (!config) return;
        // Unforced, so the client's 15-second throttle still applies.
        queue->async([weak, config = std::move(*config)] { State::warmUp(weak, config, /*force=*/false); });
    });
    keepAliveTimer_->start();
}

void GeminiClientCache::stopKeepAliveTimer() {
    if (!keepAliveTimer_) return;
    keepAliveTimer_->stop();
    // Resetting deletes the QTimer and, with it, its connection.
    keepAliveTimer_.reset();
}

bool GeminiClientCache::hasKeepAliveTimer() const { return keepAliveTimer_ != nullptr; }

}  // namespace talvex
