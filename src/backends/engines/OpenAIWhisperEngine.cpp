// OpenAI Whisper: the recording, a file or a chunk sent to the OpenAI API
// with the user's own key; the model formats a dictation's text.
#include "backends/engines/TranscriptionEngine.h"
#include "backends/openai/OpenAIWhisperClient.h"
#include "config/KeychainStore.h"
#include "core/VantorError.h"

namespace talvex {

namespace {

// Both the file path and the chunk path call this, so no request is ever built without a key. An
// empty lookup result throws transcriptionFailed, with a message that points to Settings.
std::string requireKey(const FlowConfig& config) {
    const std::string key = lookupOpenAIAPIKey(config);
    if (key.empty()) throw VantorError::transcriptionFailed("OpenAI API key \u2014 add it in Settings \u2192 General");
    return key;
}

class OpenAIWhisperEngine final : public TranscriptionEngine {
public:
    TranscriptionBackend value() const override { return TranscriptionBackend::openAIWhisper; }
    std::string_view name() const override { return "OpenAI Whisper"; }
    std::string_view settingsTitle() const override { return "OpenAI Whisper (cloud \u2014 bring your own key)"; }
    // This lets history entries stored under "Whisper" show as "OpenAI Whisper" through the
    // registry's currentLabel.
    std::vector<std::string_view> formerNames() const override { return {"Whisper"}; }
    EngineNeeds needs() const override { return {.apiKey = true}; }
    EngineProfile profile() const override {
        return {.group = EngineGroup::cloud,
                .summary = "accurate, multilingual, needs an OpenAI key",
                .size = "nothing to download",
                .secondsPer10s = 2.0,
                .leaves = "the recording goes to OpenAI"};
    }
    // Unlike Gemini's lookup, this one returns a string, and only its emptiness is tested.
    bool needsPresent(const FlowConfig& config) const override { return !lookupOpenAIAPIKey(config).empty(); }
    // Dictation goes to OpenAI as a recording, not through the live recogniser's text.
    DictationSource dictationSource() const override { return DictationSource::openAI; }
    bool formatsWithModel() const override { return true; }

    Status fileStatus() const override { return {"Transcribing with OpenAI\u2026", SystemColor::purple}; }

    EngineTranscript transcribeFile(const std::filesystem::path& audio, const FlowConfig& config,
                                    const DictationContext&, const EngineServices&) const override {
        const std::string key = requireKey(config);
        // Each call builds a new client with the default endpoint and the configured language
        // hint. The label is always "whisper-1", and the context and services are not used.
        return {OpenAIWhisperClient{key, OpenAIWhisperClient::defaultEndpoint()}.transcribe(audio, config.languageHint),
                "whisper-1"};
    }

    std::string transcribeChunk(const std::filesystem::path& audio, const FlowConfig& config, const DictationContext&,
                                const EngineServices&) const override {
        // Without a key the chunk waits (its audio kept) instead of vanishing.
        const std::string key = requireKey(config);
        return OpenAIWhisperClient{key, OpenAIWhisperClient::defaultEndpoint()}.transcribe(audio, config.languageHint);
    }
};

}  // namespace

std::unique_ptr<TranscriptionEngine> makeOpenAIWhisperEngine() { return std::make_unique<OpenAIWhisperEngine>(); }

}  // namespace talvex
