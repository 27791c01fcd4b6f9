// Parakeet through the local server (raw text), and Parakeet + Gemini (the
// same text formatted by the model). Parakeet also stands in first along
// the local fallback chain when it is configured.
#include "backends/engines/TranscriptionEngine.h"
#include "backends/parakeet/ParakeetServerClient.h"
#include "core/PlatformText.h"
#include "core/UnicodeText.h"
#include "core/VantorError.h"

namespace talvex {

namespace {

// Not final, because the Parakeet + Gemini engine derives from it. This class does not override
// formatsWithModel, while the derived one returns true; the transcribe methods ask
// formatsWithModel() virtually, so the same code serves both engines.
class ParakeetEngine : public TranscriptionEngine {
public:
    TranscriptionBackend value() const override { return TranscriptionBackend::parakeet; }
    std::string_view name() const override { return "Parakeet"; }
    std::string_view settingsTitle() const override { return "Parakeet (offline \u2014 fastest, raw output)"; }
    EngineNeeds needs() const override { return {.modelFiles = true, .setUpStep = true}; }
    EngineProfile profile() const override {
        return {.group = EngineGroup::onDevice,
                .summary = "accurate, English only; set up from Settings \u2192 AI (Python, sherpa-onnx)",
                .size = "~130 MB",
                .secondsPer10s = 1.0,
                .scalesWithCores = true,
                .leaves = "nothing"};
    }
    // Counts as ready when either the configured paths or an earlier installation's paths resolve.
    bool needsPresent(const FlowConfig& config) const override {
        return ParakeetAutoInstaller::configuredOrInstalledPaths(config.parakeetBinaryPath, config.parakeetModelPath)
            .has_value();
    }
    DictationSource dictationSource() const override { return DictationSource::parakeetServer; }
    bool needsUncompressedRecording() const override { return true; }

    // This is the only engine shown with a position, so it is tried first. Positions are sorted
    // ascending.
    std::optional<int> fallbackPosition() const override { return 10; }
    std::optional<EngineTranscript> standIn(const StandInRequest& request) const override {
        const FlowConfig& config = request.config;
        // Stands in only when Parakeet is configured in the configuration itself (an installed
        // copy alone does not count), and only for WAV audio. The extension is compared in
        // lowercase, so "take.WAV" qualifies and "take.m4a" returns nullopt.
        if (!config.isParakeetConfigured() || asciiLowercased(request.audio.extension().string()) != ".wav")
            return std::nullopt;
        // The platform recogniser's name appears only in the log lines, as the next step after
        // Parakeet fails.
        const std::string next(platformText::platformRecognizerName);  // the chain's end
        try {
            // The answer is trimmed, so a reply of only whitespace counts as empty and the chain
            // moves on.
            std::string answer = trimmed(
                request.parakeetTranscribe({*config.parakeetBinaryPath, *config.parakeetModelPath}, request.audio, 30));
            if (!answer.empty()) {
                request.print("[Gemini\u2192Parakeet] Parakeet fallback succeeded");
                return EngineTranscript{std::move(answer), "Parakeet (Gemini fallback)"};
            }
            request.print("[Gemini\u2192Parakeet] Parakeet returned empty \u2014 " + next + " fallback");
        } catch (const std::exception& e) {
            request.print(std::string("[Gemini\u2192Parakeet] Parakeet fallback error: ") + e.what() + " \u2014 " + next +
                          " fallback");
        }
        return std::nullopt;
    }

    // Prewarms only when this engine's own value is the chosen backend and paths are configured.
    // The derived engine overrides this method to do nothing.
    void prepareAtStart(const FlowConfig& config) const override {
        // The server loads its model in the background.
        if (config.transcriptionBackend == value() && config.isParakeetConfigured())
            ParakeetServerClient::shared()->prewarm(*config.parakeetBinaryPath, *config.parakeetModelPath);
    }

    Status fileStatus() const override { return {"Transcribing (Parakeet)\u2026", SystemColor::green}; }

    // The configured paths, else an earlier installation's (not written
    // back), else parakeetNotConfigured.
    EngineTranscript transcribeFile(const std::filesystem::path& audio, const FlowConfig& config,
                                    const DictationContext& context, const EngineServices& services) const override {
        // The resolved paths are used for this call only.
        const auto paths = ParakeetAutoInstaller::configuredOrInstalledPaths(config.parakeetBinaryPath, config.parakeetModelPath);
        if (!paths) throw VantorError::parakeetNotConfigured();
        // Starts with the label "Parakeet". Only when formatting with the model succeeds is the
        // label replaced by name(), which is "Parakeet+Gemini" for the derived engine.
        EngineTranscript result{transcribeWithLocalParakeet(paths->binaryPath, paths->modelPath, audio, 120), "Parakeet"};
        if (formatsWithModel() && services.formatWithModel(result.text, config, context, std::nullopt))
            result.label = std::string(name());
        return result;
    }

    std::string transcribeChunk(const std::filesystem::path& audio, const FlowConfig& config,
                                const DictationContext& context, const EngineServices& services) const override {
        const auto paths = ParakeetAutoInstaller::configuredOrInstalledPaths(config.parakeetBinaryPath, config.parakeetModelPath);
        // Without paths, the chunk path shows an orange HUD message for 2.5 seconds before
        // throwing. The file path only throws.
        if (!paths) {
            services.showHUD("Parakeet Not Configured", SystemColor::orange, 2.5);
            throw VantorError::parakeetNotConfigured();
        }
        std::string text = transcribeWithLocalParakeet(paths->binaryPath, paths->modelPath, audio, 30);
        // The result of formatting is ignored here, unlike the file path, where it decides the
        // label.
        if (formatsWithModel()) services.formatWithModel(text, config, context, std::nullopt);
        return text;
    }
};

// Reuses Parakeet's paths, needs, recognition and fallback code, and adds formatting with the
// model.
class ParakeetGeminiEngine final : public ParakeetEngine {
public:
    TranscriptionBackend value() const override { return TranscriptionBackend::parakeetGemini; }
    std::string_view name() const override { return "Parakeet+Gemini"; }
    std::string_view settingsTitle() const override {
        return "Parakeet + Gemini (on-device ASR + cloud cleanup \u2014 best balance)";
    }
    bool formatsWithModel() const override { return true; }
    EngineProfile profile() const override {
        // Keeps Parakeet's size, speed and core scaling, and changes only the group, the summary
        // and what leaves the computer.
        EngineProfile p = ParakeetEngine::profile();
        p.group = EngineGroup::cloud;
        p.summary = "Parakeet's words on this computer, cleaned up by Gemini";
        p.leaves = "the dictated text goes to Google";
        return p;
    }
    // Returns false where plain Parakeet returns true, so this engine's recording need not be
    // uncompressed.
    bool needsUncompressedRecording() const override { return false; }
    // Parakeet stands in once, under its own entry.
    std::optional<int> fallbackPosition() const override { return std::nullopt; }
    // Empty, so choosing this backend never prewarms the Parakeet server at start.
    void prepareAtStart(const FlowConfig&) const override {}
};

}  // namespace

std::unique_ptr<TranscriptionEngine> makeParakeetEngine() { return std::make_unique<ParakeetEngine>(); }
std::unique_ptr<TranscriptionEngine> makeParakeetGeminiEngine() { return std::make_unique<ParakeetGeminiEngine>(); }

}  // namespace talvex
