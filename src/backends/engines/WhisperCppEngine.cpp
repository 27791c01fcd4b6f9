// whisper.cpp, the on-device Whisper: multilingual, its text formatted by the
// model when a key is there. Stands in along the local fallback chain when
// the offline fallback is on and a model file is on disk.
#include "backends/engines/TranscriptionEngine.h"
#include "core/PlatformText.h"
#include "core/UnicodeText.h"

namespace talvex {

namespace {

// On-device engine whose work goes through OnDeviceWhisperClient::shared(). Each path that checks,
// loads or transcribes first calls setModelFile with config.offlineWhisperModelPath, so the shared
// client is pointed at the configured model before it is used.
class WhisperCppEngine final : public TranscriptionEngine {
public:
    TranscriptionBackend value() const override { return TranscriptionBackend::onDeviceWhisper; }
    std::string_view name() const override { return OnDeviceWhisperClient::kDisplayName; }
    std::string_view settingsTitle() const override { return platformText::onDeviceBackendTitle; }
    // Needs model files and a user-started set-up, the download of a model.
    EngineNeeds needs() const override { return {.modelFiles = true, .setUpStep = true}; }
    EngineProfile profile() const override {
        return {.group = EngineGroup::onDevice,
                .summary = "accurate, private; the multilingual models also hear Hindi",
                .size = "one download per model",
                .secondsPer10s = 8.0,
                .scalesWithCores = true,
                .leaves = "nothing without a key; with a Gemini key, the text goes to Google for clean-up"};
    }
    std::vector<OfferedModel> offeredModels() const override { return offeredWhisperModels().models; }
    // Without a model only the backend changes, so an already configured model path is kept.
    void choose(FlowConfig& config, const OfferedModel* model, bool keyPresent) const override {
        config.transcriptionBackend = value();
        if (!model) return;
        config.offlineWhisperModelPath = model->target.string();
        // With a key, Gemini's failures fall back to this model too.
        if (keyPresent) config.enableOfflineWhisperFallback = true;
    }
    // A configuration with a model path matches only that exact path. With no path, it matches
    // only the model whose file name equals the first variant of the default settings.
    bool isChosen(const FlowConfig& config, const OfferedModel* model) const override {
        if (config.transcriptionBackend != value()) return false;
        if (!model) return true;
        // value_or("") makes an unset path and an empty one both mean the default model.
        const std::string path = config.offlineWhisperModelPath.value_or("");
        // No file of its own: the default model.
        if (path.empty()) return model->target.filename() == OnDeviceWhisperClient::defaultSettings().variants.front().fileName;
        // Paths compare element by element, so the same file spelled differently does not match.
        return std::filesystem::path(path) == model->target;
    }
    // Checking has a side effect: it sets the shared client's model file to the configured one.
    bool needsPresent(const FlowConfig& config) const override {
        auto& client = OnDeviceWhisperClient::shared();
        client.setModelFile(config.offlineWhisperModelPath);
        return client.modelAtHand();
    }
    DictationSource dictationSource() const override { return DictationSource::onDeviceWhisper; }

    // Position 20 comes before the platform recogniser's 1000, so this is tried first.
    std::optional<int> fallbackPosition() const override { return 20; }
    // Returns nullopt, passing the dictation on, in four cases: the fallback is off, no model is
    // at hand, transcription throws, or it yields only whitespace. Each outcome is printed with
    // the chain's end named as the next step.
    std::optional<EngineTranscript> standIn(const StandInRequest& request) const override {
        const FlowConfig& config = request.config;
        if (!config.enableOfflineWhisperFallback) return std::nullopt;
        // The request's hooks replace the client when set, as the header says tests do. Otherwise
        // needsPresent checks the disk.
        const bool atHand = request.onDeviceModelAtHand ? request.onDeviceModelAtHand(config) : needsPresent(config);
        if (!atHand) return std::nullopt;  // never a download in the middle of a dictation
        const std::string next(platformText::platformRecognizerName);  // the chain's end
        try {
            const TranscriptionOutput output = request.onDeviceTranscribe
                                                   ? request.onDeviceTranscribe(request.audio, config)
                                                   : OnDeviceWhisperClient::shared().transcribe(request.audio);
            // Trimming makes whitespace-only output count as empty, so it falls through to the
            // next engine.
            std::string text = trimmed(output.transcript);
            if (!text.empty()) {
                request.print("[Gemini\u2192whisper.cpp] whisper.cpp fallback succeeded");
                return EngineTranscript{std::move(text), std::string(name()) + " (Gemini fallback)"};
            }
            request.print("[Gemini\u2192whisper.cpp] whisper.cpp returned empty \u2014 " + next + " fallback");
        } catch (const std::exception& e) {
            request.print(std::string("[Gemini\u2192whisper.cpp] whisper.cpp fallback error: ") + e.what() + " \u2014 " +
                          next + " fallback");
        }
        return std::nullopt;
    }

    // Loads (or downloads) the model now, so the first dictation does not wait for it.
    void prepareWhenChosen(const FlowConfig& config,
                           const std::function<void(const std::string&)>& onStatus) const override {
        auto& client = OnDeviceWhisperClient::shared();
        client.setModelFile(config.offlineWhisperModelPath);
        // onStatus is handed through, so each status line the client reports reaches the caller.
        client.prewarm(std::string(OnDeviceWhisperClient::kModelName), {}, onStatus);
    }

    Status fileStatus() const override { return {"Transcribing (" + std::string(name()) + ")\u2026", SystemColor::teal}; }

    // Formatting runs before the label is built and is given the detected language. Its bool
    // result is ignored, so when no model client can be made the raw whisper text is returned.
    // With a detected language such as "hi", the label becomes the name followed by " [hi]".
    EngineTranscript transcribeFile(const std::filesystem::path& audio, const FlowConfig& config,
                                    const DictationContext& context, const EngineServices& services) const override {
        const TranscriptionOutput output = transcribe(audio, config);
        EngineTranscript result{output.transcript, std::string(name())};
        services.formatWithModel(result.text, config, context, output.detectedLanguage);
        if (output.detectedLanguage) result.label += " [" + *output.detectedLanguage + "]";
        return result;
    }

    // Like transcribeFile, but without a label, so the detected language only reaches the
    // formatter.
    std::string transcribeChunk(const std::filesystem::path& audio, const FlowConfig& config,
                                const DictationContext& context, const EngineServices& services) const override {
        const TranscriptionOutput output = transcribe(audio, config);
        std::string text = output.transcript;
        services.formatWithModel(text, config, context, output.detectedLanguage);
        return text;
    }

private:
    // Shared by file and chunk transcription, so both set the model file from the configuration
    // before transcribing.
    static TranscriptionOutput transcribe(const std::filesystem::path& audio, const FlowConfig& config) {
        auto& client = OnDeviceWhisperClient::shared();
        client.setModelFile(config.offlineWhisperModelPath);
        return client.transcribe(audio);
    }
};

}  // namespace

std::unique_ptr<TranscriptionEngine> makeWhisperCppEngine() { return std::make_unique<WhisperCppEngine>(); }

}  // namespace talvex
