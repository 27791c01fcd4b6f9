/*
 * Builds the shared service objects and lends the language-model client to the engines. The
 * constructor loads the configuration first, because the later members and the body read the
 * config directory through the owner. The statistics and meeting-note stores are optional: if one
 * fails to build, its pointer stays null and start-up goes on. Formatting a local engine's
 * transcript goes through the cached client, turns the engine's detected language into a hint, and
 * keeps the engine's text on any model error.
 */
#include "app/ServiceParts.h"
#include "backends/gemini/GeminiClient.h"
#include "backends/gemini/GeminiClientCache.h"
#include "backends/whisper/OnDeviceWhisperClient.h"
#include "core/Threading.h"
#include "hud/VisualCueHUD.h"
#include "platform/ChildProcess.h"

#include <iostream>

namespace talvex {

// configOwner is initialised before historyStore and the body, and both call configDirectory()
// through it, so configOwner must keep its place first in the member order.
ServiceParts::ServiceParts(ConfigStore store)
    : configOwner(std::make_unique<ConfigurationOwner>(store, store.loadOrCreate())),
      recorder(std::make_unique<DictationRecorder>()),
      injector(std::make_unique<PasteInjector>()),
      workerQueue(std::make_unique<SerialQueue>("talvex.worker")),
      historyStore(std::make_unique<DictationHistoryStore>(configDirectory())) {
    // The API key may sit in our environment; shell workflows, browsers and
    // helper programs never see it.
    withholdFromChildren({config().apiKeyEnvVar});
    // If the statistics store throws, statsStore stays null and the error is printed; only its
    // callers need to handle its absence.
    try {
        statsStore = std::make_unique<DictationStatsStore>(configDirectory());
    } catch (const std::exception& e) {
        std::cerr << "Statistics unavailable: " << e.what() << std::endl;
    }
    try {
        meetingNoteStore = std::make_unique<MeetingNoteStore>(configDirectory());
    } catch (const std::exception&) {
        // Meeting notes stay unavailable; nothing else depends on them.
    }
    geminiCache = std::make_unique<GeminiClientCache>();
}

ServiceParts::~ServiceParts() = default;

bool ServiceParts::changeConfig(const ConfigurationOwner::Edit& edit) {
    const auto outcome = configOwner->change(edit);
    if (!outcome.saved) std::cout << "Config save failed: " << outcome.error << std::endl;
    return outcome.saved;
}

// The cache throws when it cannot build a client. The exception is swallowed here, so callers only
// test the result for nullptr.
std::shared_ptr<GeminiClient> ServiceParts::getOrCreateGeminiClient(const FlowConfig& config) {
    try {
        return geminiCache->getOrCreate(config);
    } catch (const std::exception&) {
        return nullptr;  // no key: the callers report it their own way
    }
}

EngineServices ServiceParts::engineServices() {
    EngineServices services;
    // Unlike getOrCreateGeminiClient, this closure lets the cache's exception reach the engine. It
    // and formatWithModel hold raw pointers (the cache and this), so they rely on these
    // ServiceParts outliving the engine's use of them.
    services.geminiClient = [cache = geminiCache.get()](const FlowConfig& config) { return cache->getOrCreate(config); };
    services.formatWithModel = [this](std::string& text, const FlowConfig& config, const DictationContext& context,
                                      const std::optional<std::string>& detectedLanguage) {
        return formatLocalTranscript(text, config, context, detectedLanguage);
    };
    // The HUD is shown through runOnMain, so an engine may call this from the worker queue.
    services.showHUD = [](const std::string& message, SystemColor color, double seconds) {
        runOnMain([message, color, seconds] { VisualCueHUD::shared().show(message, color, seconds); });
    };
    return services;
}

bool ServiceParts::formatLocalTranscript(std::string& text, const FlowConfig& config, const DictationContext& context,
                                         const std::optional<std::string>& detectedLanguage) {
    // Empty text returns false before any client is looked up.
    if (text.empty()) return false;
    auto client = getOrCreateGeminiClient(config);
    if (!client) return false;
    // A copy, so the caller's config is untouched: a detected language replaces the hint and
    // switches the mode to autoDetect for this call only.
    FlowConfig second = config;
    if (detectedLanguage) {
        second.languageHint = OnDeviceWhisperClient::toLanguageHint(*detectedLanguage);
        second.languageMode = LanguageMode::autoDetect;
    }
    // A model failure still returns true, because a client existed. False means only that there
    // was no text or no client.
    try {
        text = client->transformDictatedText(text, second, context);
    } catch (const std::exception&) {
        // The engine's text stands.
    }
    return true;
}

}  // namespace talvex
