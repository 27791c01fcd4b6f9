// Gemini: the live recogniser's text during a dictation, formatted by the
// model; files and meeting chunks go to the model as inline audio.
#include "backends/engines/TranscriptionEngine.h"
#include "backends/gemini/AudioProcessing.h"
#include "backends/gemini/GeminiClient.h"
#include "backends/gemini/GeminiPrompts.h"
#include "config/KeychainStore.h"
#include "config/UsedRanges.h"
#include "config/UserProfileStore.h"

namespace talvex {

namespace {

// Dictation uses the live recogniser's text, which the model then formats. fallsBackLocally is
// true, so a dictation the model did not format goes through the registry's local fallback chain.
class GeminiEngine final : public TranscriptionEngine {
public:
    TranscriptionBackend value() const override { return TranscriptionBackend::gemini; }
    std::string_view name() const override { return "Gemini"; }
    std::string_view settingsTitle() const override { return "Gemini (cloud \u2014 most accurate)"; }
    EngineNeeds needs() const override { return {.apiKey = true}; }
    EngineProfile profile() const override {
        return {.group = EngineGroup::cloud,
                .summary = "words heard on this computer, cleaned up and punctuated by Gemini",
                .size = "nothing to download",
                .secondsPer10s = 1.5,
                .leaves = "the dictated text goes to Google (files and meetings: their audio)"};
    }
    bool needsPresent(const FlowConfig& config) const override {
        // The lookup returns an optional; a key that is present but empty still counts as missing.
        const auto key = lookupGeminiAPIKey(config);
        return key && !key->empty();
    }
    DictationSource dictationSource() const override { return DictationSource::liveRecognition; }
    bool formatsWithModel() const override { return true; }
    bool fallsBackLocally() const override { return true; }
    bool readsVideoSoundTrack() const override { return true; }

    Status fileStatus() const override { return {"Transcribing with Gemini\u2026", SystemColor::blue}; }

    EngineTranscript transcribeFile(const std::filesystem::path& audio, const FlowConfig& config,
                                    const DictationContext& context, const EngineServices& services) const override {
        auto client = services.geminiClient(config);  // throws missingGeminiAPIKey
        // The prompt combines the configuration, the dictation context and the user profile. Its
        // length sets the inline budget on the next line.
        const std::string prompt = buildPrompt(config, context, UserProfileStore::shared().buildProfileContext());
        // Audio goes inline: what is not AAC already, or too large, is
        // compressed first; what still does not fit is refused unread.
        const auto upload = AudioProcessing::prepareInlineAudio(audio, AudioProcessing::maxInlineAudioBytes(prompt.size()));
        // The label is the configured model name rather than "Gemini". The text stays empty until
        // the model answers.
        EngineTranscript result{{}, config.geminiModel};
        // An encoded upload with zero samples returns empty text without making any request.
        if (upload.encoded && upload.samples == 0) return result;  // an empty track: nothing to send
        result.text = client->transcribeWithRetries(upload.data, upload.mimeType, prompt,
                                                    usedRange::maxTranscriptionRetries.clamp(config.maxTranscriptionRetries));
        return result;
    }

    std::string transcribeChunk(const std::filesystem::path& audio, const FlowConfig& config,
                                const DictationContext& context, const EngineServices& services) const override {
        auto client = services.geminiClient(config);  // throws without a key
        const std::string prompt = buildPrompt(config, context, UserProfileStore::shared().buildProfileContext());
        const auto upload = AudioProcessing::prepareInlineAudio(audio, AudioProcessing::maxInlineAudioBytes(prompt.size()));
        // For a chunk, empty upload data alone decides that nothing is sent; the sample count is
        // not checked here.
        if (upload.data.empty()) return {};
        return client->transcribeWithRetries(upload.data, upload.mimeType, prompt,
                                             usedRange::maxTranscriptionRetries.clamp(config.maxTranscriptionRetries));
    }
};

}  // namespace

std::unique_ptr<TranscriptionEngine> makeGeminiEngine() { return std::make_unique<GeminiEngine>(); }

}  // namespace talvex
