#pragma once
// One loaded whisper.cpp model and the decoding of 16 kHz mono audio with it.
// Every call into the library is wrapped: its exceptions come back as
// WhisperEngineError, never past this class.
//
// Thread-safety: transcribe() may be called from several threads; calls run
// one at a time (the library's context holds one decoding state).
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct whisper_context;

namespace talvex {

class WhisperEngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct WhisperResult {
    std::vector<std::string> segments;  // as the library gives them
    std::optional<std::string> language;  // "en", "hi" …; absent without segments
};

// The decoding options (the cloud model's defaults mapped onto whisper.cpp).
struct WhisperDecoding {
    int bestOf = 5;                  // top-k candidates at each temperature
    float temperatureIncrement = 0.2f;  // fallback 0.2, 0.4 … 1.0: five more tries
    float entropyThreshold = 2.4f;   // stands in for the compression-ratio threshold
    float logProbabilityThreshold = -1.0f;
    float noSpeechThreshold = 0.6f;
    int threads = 0;                 // 0: up to 4, by the machine's cores
};

class WhisperEngine {
public:
    // Worker thread; seconds for a large model. Runs checkWhisperModelFile
    // first. Throws WhisperModelError or WhisperEngineError.
    static std::unique_ptr<WhisperEngine> load(const std::filesystem::path& modelPath);
    ~WhisperEngine();
    WhisperEngine(const WhisperEngine&) = delete;
    WhisperEngine& operator=(const WhisperEngine&) = delete;

    // Worker thread; blocks for the whole decoding. samples: 16 kHz mono in
    // -1…1; the language is detected. Throws WhisperEngineError.
    WhisperResult transcribe(const std::vector<float>& samples, const WhisperDecoding& decoding = {});

    [[nodiscard]] const std::filesystem::path& modelPath() const { return modelPath_; }

private:
    WhisperEngine(whisper_context* context, std::filesystem::path modelPath);
    whisper_context* context_;
    std::filesystem::path modelPath_;
    std::mutex decoding_;  // must be held during any call that uses context_'s state
};

}  // namespace talvex
