#pragma once
// The long-lived objects the feature controllers share: the configuration
// owner, the one recorder (dictation and command mode take turns), the text
// injector, the worker queue, the stores and the language-model client cache.
// The service creates them once; every controller holds them through a
// shared_ptr, so a job still running on the worker queue when the service
// goes keeps what it uses until it ends.
//
// Threads: made and destroyed on the main thread; changeConfig() on the main
// thread; the objects themselves follow their own headers' contracts, and the
// helpers below say theirs.
#include "config/ConfigStore.h"
#include "config/ConfigurationOwner.h"
#include "config/DictationContext.h"
#include "config/DictationHistoryStore.h"
#include "config/FlowConfig.h"
#include "config/TalvexStats.h"
#include "core/SerialQueue.h"
#include "backends/engines/EngineRegistry.h"
#include "input/PasteInjector.h"
#include "meetings/MeetingNoteStore.h"
#include "pipeline/DictationRecorder.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace talvex {

class GeminiClient;
class GeminiClientCache;

struct ServiceParts {
    // Throws when the configuration cannot be loaded.
    explicit ServiceParts(ConfigStore store);
    ~ServiceParts();
    ServiceParts(const ServiceParts&) = delete;
    ServiceParts& operator=(const ServiceParts&) = delete;

    std::unique_ptr<ConfigurationOwner> configOwner;
    std::unique_ptr<DictationRecorder> recorder;
    std::unique_ptr<PasteInjector> injector;
    std::unique_ptr<SerialQueue> workerQueue;
    std::unique_ptr<DictationHistoryStore> historyStore;
    // Absent when the statistics or meeting files could not be set up.
    std::unique_ptr<DictationStatsStore> statsStore;
    std::unique_ptr<MeetingNoteStore> meetingNoteStore;
    std::unique_ptr<GeminiClientCache> geminiCache;

    [[nodiscard]] const FlowConfig& config() const { return configOwner->current(); }
    [[nodiscard]] std::filesystem::path configDirectory() const { return configOwner->store().configDirectory(); }
    // Main thread. Changes the configuration through its owner; a failed save
    // is printed and nothing changes. Returns whether the change was saved.
    bool changeConfig(const ConfigurationOwner::Edit& edit);
    // Any thread. The cached client; nullptr when there is no key.
    std::shared_ptr<GeminiClient> getOrCreateGeminiClient(const FlowConfig& config);
    // Any thread. What the engines borrow for files and meeting chunks.
    EngineServices engineServices();
    // Any thread. A local engine's text formatted by the language model, with
    // the language the engine detected, when a client can be made (else false
    // and the text as it was; a failed formatting also leaves it as it was).
    bool formatLocalTranscript(std::string& text, const FlowConfig& config, const DictationContext& context,
                               const std::optional<std::string>& detectedLanguage = std::nullopt);
};

}  // namespace talvex
