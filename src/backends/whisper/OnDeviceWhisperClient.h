#pragma once
// The on-device Whisper backend on whisper.cpp: finds or downloads the model
// file, checks and loads it once for the life of the process, and transcribes
// recorded files with it. "large-v3_turbo" is the published ggml file
// ggml-large-v3-turbo-q5_0.bin; a ggml file chosen in the settings
// (offlineWhisperModelPath) is loaded instead, so smaller models serve
// machines without the speed for the large one.
//
// Thread-safety: every method may be called from any thread. lock_ guards the
// loaded engine and the loading flag only; downloads, loads and decoding run
// outside it.
#include "backends/whisper/WhisperEngine.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvex {

struct TranscriptionOutput {
    std::string transcript;
    std::optional<std::string> detectedLanguage;
};

// A model the client can download by name.
struct WhisperModelVariant {
    std::string name;      // "large-v3_turbo"
    std::string fileName;  // in the models folder and on the download host
    std::string sha1;      // lower-case hex, as published
    std::uint64_t publishedBytes = 0;  // the published size (rounded to the MiB)
};

struct OnDeviceWhisperSettings {
    std::filesystem::path modelsFolder;  // ~/.talvex/models/whisper
    std::string downloadBaseURL;         // the model repository, or TALVEX_WHISPER_DOWNLOAD_BASE_URL
    std::vector<WhisperModelVariant> variants;
    WhisperDecoding decoding;  // the defaults for dictation; tests may ask for less work
};

class OnDeviceWhisperClient {
public:
    static constexpr std::string_view kDisplayName = "whisper.cpp";
    static constexpr std::string_view kModelName = "large-v3_turbo";
    static constexpr std::string_view kModelNotAvailable = "Model not available";

    // The process-wide instance, with the default settings.
    static OnDeviceWhisperClient& shared();
    static OnDeviceWhisperSettings defaultSettings();

    explicit OnDeviceWhisperClient(OnDeviceWhisperSettings settings);
    // Waits for a running load to end.
    ~OnDeviceWhisperClient();
    OnDeviceWhisperClient(const OnDeviceWhisperClient&) = delete;
    OnDeviceWhisperClient& operator=(const OnDeviceWhisperClient&) = delete;

    // Any thread. A ggml file to load instead of the named model (empty: the
    // named model). A different file than the loaded one is loaded at the next
    // prewarm or transcribe.
    void setModelFile(std::optional<std::filesystem::path> path);

    // Any thread; returns at once. Loads the model in the background (a
    // download first when it is missing) unless it is loaded or loading. The
    // callbacks run on the loading thread; every status begins
    // "whisper.cpp: ". Progress is the download's fraction, then 1.0.
    void prewarm(const std::string& modelName, std::function<void(double)> onProgress = {},
                 std::function<void(const std::string&)> onStatus = {});

    // Worker thread; blocks for a load (waiting for a running prewarm rather
    // than starting another) and the decoding. Throws the load's error, the
    // audio file's, WhisperEngineError, or "Model not available".
    TranscriptionOutput transcribe(const std::filesystem::path& audioURL);

    // Whether a model is loaded and ready (for the HUD's wording).
    [[nodiscard]] bool isLoaded() const;
    // Whether a model file is on disk, so that a transcription needs no download.
    [[nodiscard]] bool modelAtHand() const;
    // Loads started so far (successful or not).
    [[nodiscard]] int loadsStarted() const;

    // The locale for a detected language code ("hi" → "hi-IN"); others as given.
    static std::string toLanguageHint(const std::string& code);

private:
    std::filesystem::path modelPathFor(const std::string& modelName) const;  // lock_ held
    std::unique_ptr<WhisperEngine> loadModel(const std::filesystem::path& path, const std::string& modelName,
                                             const std::function<void(double)>& onProgress,
                                             const std::function<void(const std::string&)>& onStatus);
    void download(const WhisperModelVariant& variant, const std::filesystem::path& target,
                  const std::function<void(double)>& onProgress);

    const OnDeviceWhisperSettings settings_;
    mutable std::mutex lock_;
    std::condition_variable loadEnded_;
    std::shared_ptr<WhisperEngine> pipe_;        // guarded by lock_
    bool isPrewarming_ = false;                  // guarded by lock_
    std::optional<std::filesystem::path> modelFile_;  // guarded by lock_
    int loadsStarted_ = 0;                       // guarded by lock_
};

}  // namespace talvex
