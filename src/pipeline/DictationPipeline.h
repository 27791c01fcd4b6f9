#pragma once
// The job that turns a finished recording into inserted text: raw transcript,
// formatting (language model or local), post-processing, language enforcement,
// history backup, confidence guard, spoken line breaks, voice workflows,
// statistics, then the hand-off to the main thread for insertion.
//
// Threads: run() on the worker queue ("talvex.worker"), one job at a time.
// Everything the job does to the desktop goes through the environment's
// main-thread callbacks.
#include "config/VoiceWorkflow.h"
#include "config/DictationHistoryStore.h"
#include "config/FlowConfig.h"
#include "config/DictationContext.h"
#include "text/HistoryTextTransformer.h"
#include "text/LanguageMode.h"
#include "hud/SystemPalette.h"
#include "backends/engines/TranscriptionEngine.h"
#include "backends/parakeet/ParakeetInstaller.h"
#include "backends/whisper/OnDeviceWhisperClient.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvex {

// The language model as the pipeline sees it (the Gemini client in the program).
class DictationFormatter {
public:
    virtual ~DictationFormatter() = default;
    // Worker or pool thread; throws on failure.
    virtual std::string transformDictatedText(const std::string& transcript, const FlowConfig& config,
                                              const DictationContext& context) = 0;
    // For the language-mode enforcement.
    virtual HistoryTextTransformer& historyTransformer() = 0;
};

struct DictationJob {
    std::filesystem::path audioURL;
    FlowConfig config;
    DictationContext context;
    std::chrono::steady_clock::time_point stopTime;
    double audioDuration = 0.001;  // seconds, at least 0.001
};

// The text ready to insert, handed to the main thread.
struct InsertionRequest {
    std::string text;
    std::int64_t modelLatencyMs = 0;
    std::int64_t pipelineLatencyMs = 0;
    DictationContext context;
    FlowConfig config;
    // Shown on the HUD in place of "Inserted" (something the clean-up left undone).
    std::string notice;
};

struct DictationPipelineEnvironment {
    // Live recognition (worker thread).
    std::function<std::string()> currentBestTranscript;
    std::function<std::string(double timeoutSeconds)> collectFinalTranscript;
    std::function<void()> stopLiveStreamer;
    // The language model, or nullptr when it cannot be had (no key). Worker thread.
    std::function<std::shared_ptr<DictationFormatter>(const FlowConfig&)> formatter;
    // Runs f on the shared pool (the speculative call).
    std::function<void(std::function<void()>)> runInBackground;
    // History append; throws on failure. Worker thread.
    std::function<std::vector<DictationHistoryEntry>(const std::string& text, const std::string& appName,
                                                     const std::string& model, std::int64_t modelLatencyMs,
                                                     std::int64_t pipelineLatencyMs)>
        backupToHistory;
    // Empty when there is no statistics store.
    std::function<void(const DictationContext&, std::int64_t wordCount, std::int64_t latencyMs)> recordStatistics;
    // The recorded-file backends, worker thread; each throws its error.
    // Members left empty use the keyring, the OpenAI client and whisper.cpp.
    std::function<std::string(const FlowConfig&)> openAIKey;  // empty when there is none
    std::function<std::string(const std::filesystem::path& audio, const std::string& key,
                              const std::optional<std::string>& languageHint)>
        openAITranscribe;
    std::function<bool(const FlowConfig&)> onDeviceModelLoaded;
    std::function<bool(const FlowConfig&)> onDeviceModelAtHand;  // a model file on disk: no download needed
    std::function<TranscriptionOutput(const std::filesystem::path& audio, const FlowConfig&)> onDeviceTranscribe;

    // Any thread: queue work on the main thread.
    std::function<void(std::function<void()>)> onMain;
    std::function<void(double seconds, std::function<void()>)> onMainAfter;
    // Any thread.
    std::function<void(const std::string& message, SystemColor color, std::optional<double> autoHide)> showHUD;
    std::function<void(const std::string& line)> print;
    std::function<void(const std::string& line)> log;
    // Main thread.
    std::function<void()> startWakeWordIfEnabled;
    std::function<void(const std::vector<DictationHistoryEntry>& newestFirst)> historyChanged;
    std::function<void(VoiceEditAction action, const DictationContext& context)> performVoiceEdit;
    std::function<void(const VoiceWorkflow& workflow, const std::string& query)> executeWorkflow;
    // Worker thread; may wait up to about a second for the main thread. Whether
    // an open application's window goes by this name (the closing built-ins
    // act only then). Left empty, no name matches.
    std::function<bool(const std::string& name)> applicationIsOpen;
    std::function<void(const InsertionRequest& request)> insert;

    // Parakeet. Members left empty use the local server and installer.
    // Worker thread: ensureReady, then the transcript of the file; throws.
    std::function<std::string(const ParakeetPaths& paths, const std::filesystem::path& audio, double timeoutSeconds)>
        parakeetTranscribe;
    // Worker thread: the paths of an earlier installation (model there, a
    // Python that imports sherpa_onnx), or none.
    std::function<std::optional<ParakeetPaths>()> parakeetInstallation;
    // Any thread: starts the installer; both callbacks on its thread.
    std::function<void(std::function<void(const InstallStep&)>, std::function<void(const ParakeetInstallResult&)>)>
        parakeetInstall;
    // Main thread: stores both paths in the configuration and saves it.
    std::function<void(const ParakeetPaths& paths)> storeParakeetPaths;
};

class DictationPipeline {
public:
    explicit DictationPipeline(DictationPipelineEnvironment env);

    // Worker thread. Deletes the audio file when it ends, whatever happens.
    void run(const DictationJob& job);

    // "999ms", "1.5s".
    static std::string formattedLatency(std::int64_t ms);
    // The transcript without a trailing "stop", "stopped" or "stopping".
    static std::string removeTrailingStopWord(const std::string& text);
    // Whether the language model formats this dictation.
    static bool usesModelFormatting(const FlowConfig& config);

    [[nodiscard]] int consecutiveEmptyLiveTranscripts() const { return consecutiveEmptyLiveTranscripts_; }

private:
    void runJob(const DictationJob& job);
    void fail(const std::string& description);
    void endWith(const std::string& line, const std::string& hud, SystemColor color, double seconds);
    // The raw transcript from Parakeet; nothing when the job has ended.
    std::optional<std::string> parakeetTranscript(const DictationJob& job);
    // Step 1 for the OpenAI and on-device backends: the raw text, or
    // nothing when the branch ended the job. The on-device branch may change
    // the configuration used for formatting.
    std::optional<std::string> openAITranscript(const DictationJob& job);
    std::optional<std::string> onDeviceTranscript(const DictationJob& job, FlowConfig& config);
    // Step 1 for an engine without a branch of its own: its transcript of
    // the recording, or nothing when it failed (reported).
    std::optional<std::string> recordingTranscript(const DictationJob& job, const TranscriptionEngine& engine);

    DictationPipelineEnvironment env_;
    std::atomic<int> consecutiveEmptyLiveTranscripts_{0};  // survives across jobs
};

// The first 80 characters (user-perceived) of a text.
std::string firstCharacters(const std::string& text, std::size_t count);

// True when the final transcript equals the one sent ahead for formatting or
// extends it by at most three words (letter case and outer white space ignored):
// the answer to the early request is then used as it is.
bool transcriptsAreClose(std::string_view finalTranscript, std::string_view speculativeTranscript);

}  // namespace talvex
