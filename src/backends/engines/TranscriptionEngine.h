#pragma once
// One transcription engine as the rest of the program sees it: its
// configuration value, its names, what it needs, how a dictation gets its
// text from it, whether it stands in when a dictation's text was not
// formatted, and the transcription of a file and of a meeting chunk (each
// delegating to the engine's client). Engines are registered once in
// EngineRegistry; everything that lists or chooses an engine reads them there.
//
// Threads: the descriptive members (names, needs, flags) from any thread.
// transcribeFile, transcribeChunk, standIn and needsPresent block (network,
// disk, keyring): worker or meeting queue, never the main thread.
#include "config/DictationContext.h"
#include "config/FlowConfig.h"
#include "hud/SystemPalette.h"
#include "backends/parakeet/ParakeetInstaller.h"
#include "backends/whisper/OnDeviceWhisperClient.h"
#include "backends/whisper/WhisperModelCatalogue.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvex {

class GeminiClient;

// What an engine needs before it can transcribe.
struct EngineNeeds {
    bool apiKey = false;      // a key in the keyring
    bool modelFiles = false;  // model files on this computer
    bool setUpStep = false;   // a set-up the user starts (an installation or a download)
};

// A transcript and the label that goes with it (HUD message, history).
struct EngineTranscript {
    std::string text;
    std::string label;
};

// How a dictation gets its raw text from the engine. The first four have
// their own branch in the dictation job (live text, set-up prompts, key
// prompts, language detection); an engine with none of these transcribes
// the recording with transcribeFile.
enum class DictationSource { liveRecognition, parakeetServer, openAI, onDeviceWhisper, recording };

// What file and meeting transcription borrow from the program.
struct EngineServices {
    // The language model's client for this configuration; throws
    // missingGeminiAPIKey when there is no key.
    std::function<std::shared_ptr<GeminiClient>(const FlowConfig&)> geminiClient;
    // An engine's text formatted by the language model, with the language
    // the engine detected: false (text unchanged) when no client can be made.
    std::function<bool(std::string& text, const FlowConfig&, const DictationContext&,
                       const std::optional<std::string>& detectedLanguage)>
        formatWithModel;
    // Any thread: a HUD message.
    std::function<void(const std::string& message, SystemColor color, double seconds)> showHUD;
};

// A dictation's local stand-in: what the chain's engines are given when the
// language model did not format the text. Members left empty use the
// engines' own clients (tests replace them).
struct StandInRequest {
    std::filesystem::path audio;
    FlowConfig config;
    std::string rawTranscript;  // the chosen engine's own text (the live recognition's)
    std::function<std::string(const ParakeetPaths&, const std::filesystem::path&, double timeoutSeconds)>
        parakeetTranscribe;
    std::function<bool(const FlowConfig&)> onDeviceModelAtHand;
    std::function<TranscriptionOutput(const std::filesystem::path&, const FlowConfig&)> onDeviceTranscribe;
    std::function<void(const std::string& line)> print;
};

// Where the engine is listed when the user chooses one: in the cloud, on
// this computer and accurate, or the basic recogniser that is always there.
enum class EngineGroup { cloud, onDevice, basic };

// What the user is told about an engine before choosing it.
struct EngineProfile {
    EngineGroup group = EngineGroup::basic;
    std::string summary;  // a few words: "fast, English only, low accuracy"
    std::string size;     // what it takes on disk, or that nothing is downloaded
    // Seconds to wait for the text after 10 s of speech on a 4-core computer;
    // scaled by the number of cores when the engine runs here.
    double secondsPer10s = 0;
    bool scalesWithCores = false;
    std::string leaves;  // what leaves the computer
    bool recommended = false;
};

class TranscriptionEngine {
public:
    virtual ~TranscriptionEngine() = default;

    // The value stored in config.json ("transcriptionBackend").
    [[nodiscard]] virtual TranscriptionBackend value() const = 0;
    // The short name in the tray, on the HUD and in the history ("PocketSphinx").
    [[nodiscard]] virtual std::string_view name() const = 0;
    // The title in the Settings list ("PocketSphinx (offline — private, no key needed)").
    [[nodiscard]] virtual std::string_view settingsTitle() const = 0;
    // Names this engine's history labels had before; shown with name().
    [[nodiscard]] virtual std::vector<std::string_view> formerNames() const { return {}; }

    [[nodiscard]] virtual EngineNeeds needs() const { return {}; }
    [[nodiscard]] virtual EngineProfile profile() const { return {}; }
    // The models the user can download for this engine, each listed as a
    // choice of its own (the profile then describes the engine as a whole).
    [[nodiscard]] virtual std::vector<OfferedModel> offeredModels() const { return {}; }
    // The configuration that makes this engine (with this offered model) the
    // one the next dictation uses. keyPresent: a Gemini key is there, so an
    // on-device engine also becomes the stand-in when Gemini fails.
    virtual void choose(FlowConfig& config, const OfferedModel* model, bool keyPresent) const;
    // Whether the configuration uses this engine (with this offered model).
    [[nodiscard]] virtual bool isChosen(const FlowConfig& config, const OfferedModel* model) const;
    // Whether what needs() lists is there (keyring, disk).
    [[nodiscard]] virtual bool needsPresent(const FlowConfig&) const { return true; }

    [[nodiscard]] virtual DictationSource dictationSource() const { return DictationSource::recording; }
    // Whether the language model formats this engine's dictations (a
    // mode's own prompt always does).
    [[nodiscard]] virtual bool formatsWithModel() const { return false; }
    // Whether a dictation whose text the model did not format goes along
    // the local fallback chain (else it keeps this engine's text).
    [[nodiscard]] virtual bool fallsBackLocally() const { return false; }
    // Whether the recording must stay uncompressed WAV for this engine.
    [[nodiscard]] virtual bool needsUncompressedRecording() const { return false; }
    // Whether the engine reads a video's sound track as it is decoded
    // (others are given the extracted track).
    [[nodiscard]] virtual bool readsVideoSoundTrack() const { return false; }

    // Place in the local fallback chain (lower first), or none when the
    // engine never stands in.
    [[nodiscard]] virtual std::optional<int> fallbackPosition() const { return std::nullopt; }
    // The stand-in's text and label, or nothing to go on along the chain.
    // Never downloads or sets up anything.
    virtual std::optional<EngineTranscript> standIn(const StandInRequest&) const { return std::nullopt; }

    // Start-up (main thread; work goes to the background): what the engine
    // warms while the program starts.
    virtual void prepareAtStart(const FlowConfig&) const {}
    // Worker thread, right after the user chose this engine: loads what the
    // first dictation would wait for, reporting each status line.
    virtual void prepareWhenChosen(const FlowConfig&, const std::function<void(const std::string&)>& /*onStatus*/) const {}

    // The HUD message while a file is transcribed.
    struct Status {
        std::string message;
        SystemColor color;
    };
    [[nodiscard]] virtual Status fileStatus() const;
    // The transcript of an audio file (not post-processed) and its label;
    // throws with a message for the user.
    virtual EngineTranscript transcribeFile(const std::filesystem::path& audio, const FlowConfig& config,
                                            const DictationContext& context, const EngineServices& services) const;
    // One meeting chunk's text; throws with a message for the user (the
    // chunk then waits, its audio kept).
    virtual std::string transcribeChunk(const std::filesystem::path& audio, const FlowConfig& config,
                                        const DictationContext& context, const EngineServices& services) const;
};

}  // namespace talvex
