// PocketSphinx, the platform recogniser: the live text during a dictation,
// the last stand-in of the local fallback chain, and files and meeting
// chunks recognised as they are decoded.
#include "backends/engines/TranscriptionEngine.h"
#include "backends/speech/AppleSpeechClient.h"
#include "backends/speech/PocketSphinxRecognizer.h"
#include "core/PlatformText.h"
#include "text/TranscriptPostProcessor.h"

namespace talvex {

namespace {

// The basic engine, built by makePocketSphinxEngine. Its dictation text comes from live
// recognition, and it ends the local fallback chain by returning that text formatted locally.
class PocketSphinxEngine final : public TranscriptionEngine {
public:
    TranscriptionBackend value() const override { return TranscriptionBackend::appleBuiltIn; }
    std::string_view name() const override { return platformText::platformRecognizerName; }
    std::string_view settingsTitle() const override { return platformText::platformBackendTitle; }
    std::vector<std::string_view> formerNames() const override { return {"Apple Speech"}; }
    // Only model files are needed, with no key or set-up step, so needsPresent checks just the
    // model directory.
    EngineNeeds needs() const override { return {.modelFiles = true}; }
    EngineProfile profile() const override {
        return {.group = EngineGroup::basic,
                .summary = "fast, English only, low accuracy",
                .size = "already installed",
                .secondsPer10s = 0.4,
                .scalesWithCores = true,
                .leaves = "nothing without a key; with a Gemini key, the text goes to Google for clean-up"};
    }
    bool needsPresent(const FlowConfig&) const override {
        std::error_code ec;
        // The error_code overload makes a missing or unreadable path yield false instead of
        // throwing.
        return std::filesystem::is_directory(PocketSphinxRecognizer::modelDirectory(), ec);
    }
    DictationSource dictationSource() const override { return DictationSource::liveRecognition; }
    bool formatsWithModel() const override { return true; }
    // Together with formatsWithModel, a dictation the model did not format goes along the chain
    // rather than keeping this text.
    bool fallsBackLocally() const override { return true; }
    bool readsVideoSoundTrack() const override { return true; }

    // The end of the chain: the live text, formatted locally.
    std::optional<int> fallbackPosition() const override { return 1000; }
    // Never returns nullopt, so at position 1000 (after whisper.cpp's 20) it always ends the
    // chain. It reuses request.rawTranscript, the live text, rather than reading the audio again.
    std::optional<EngineTranscript> standIn(const StandInRequest& request) const override {
        return EngineTranscript{localFormat(request.rawTranscript), std::string(name())};
    }

    Status fileStatus() const override { return {"Transcribing (offline)\u2026", SystemColor::green}; }

    // Context and services are unused, so file text is not sent to the model here, unlike
    // whisper.cpp.
    EngineTranscript transcribeFile(const std::filesystem::path& audio, const FlowConfig& config,
                                    const DictationContext&, const EngineServices&) const override {
        return {AppleSpeechClient::transcribe(audio, config.languageHint), std::string(name())};
    }

    // Same call as transcribeFile, returning only the text, since chunks carry no label.
    std::string transcribeChunk(const std::filesystem::path& audio, const FlowConfig& config, const DictationContext&,
                                const EngineServices&) const override {
        return AppleSpeechClient::transcribe(audio, config.languageHint);
    }
};

}  // namespace

std::unique_ptr<TranscriptionEngine> makePocketSphinxEngine() { return std::make_unique<PocketSphinxEngine>(); }

}  // namespace talvex
