/*
 * Wraps a whisper.cpp context. load checks the model file's shape against the memory at hand, then
 * creates a context with GPU and flash attention turned off. transcribe runs one full greedy
 * decoding over float samples and collects the segment texts and the detected language. The engine
 * owns its context and frees it when destroyed. A per-engine mutex serialises transcribe calls,
 * since each decoding writes into the context that the segment and language reads then come from.
 */
#include "backends/whisper/WhisperEngine.h"

#include "backends/whisper/WhisperModelCheck.h"
#include "platform/ProcessMemory.h"

#include <whisper.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

namespace talvex {

namespace {

// The library's log: warnings and errors to stderr, the chatter dropped.
void forwardLog(ggml_log_level level, const char* text, void*) {
    // All other levels are dropped, and the text is printed as given, with no newline added.
    if (level == GGML_LOG_LEVEL_WARN || level == GGML_LOG_LEVEL_ERROR) std::fprintf(stderr, "[whisper.cpp] %s", text);
}

void quietLibraryLog() {
    static std::once_flag once;
    // The handler is installed once per process, on the first load, before the library creates a
    // context.
    std::call_once(once, [] { whisper_log_set(&forwardLog, nullptr); });
}

// Rounds up to whole MB of 2^20 bytes: 1 byte prints "1 MB", and 2^20 + 1 bytes prints "2 MB".
std::string megabytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB"; }

int threadCount(int requested) {
    // A positive request is used as is. Otherwise the core count is clamped to between 1 and 4: 8
    // cores give 4, and an unknown count of 0 gives 1.
    if (requested > 0) return requested;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::min(4u, cores));
}

}  // namespace

WhisperEngine::WhisperEngine(whisper_context* context, std::filesystem::path modelPath)
    : context_(context), modelPath_(std::move(modelPath)) {}

WhisperEngine::~WhisperEngine() {
    try {
        whisper_free(context_);
    } catch (...) {
        // Nothing to do: the process keeps going without this model.
    }
}

std::unique_ptr<WhisperEngine> WhisperEngine::load(const std::filesystem::path& modelPath) {
    // The shape is read first, so the weight size is known before the library allocates anything.
    const WhisperModelShape shape = checkWhisperModelFile(modelPath);
    // The library aborts the process when its weights cannot be allocated.
    if (const auto available = platform::memoryAvailableToProcess(); available && shape.weightBytes > *available)
        throw WhisperEngineError("The whisper.cpp model " + modelPath.filename().string() + " needs " +
                                 megabytes(shape.weightBytes) + " of memory for its weights, but only " +
                                 megabytes(*available) +
                                 " is available. Choose a smaller model in Settings, or close other programs.");
    quietLibraryLog();
    whisper_context* context = nullptr;
    try {
        whisper_context_params params = whisper_context_default_params();
        params.use_gpu = false;
        params.flash_attn = false;
        context = whisper_init_from_file_with_params(modelPath.c_str(), params);
    } catch (const std::exception& e) {
        throw WhisperEngineError("whisper.cpp could not load " + modelPath.filename().string() + ": " + e.what() +
                                 ". Delete the model file so that it is downloaded again, or choose another one.");
    }
    // A null context means the library refused the file without throwing.
    if (!context)
        throw WhisperEngineError("whisper.cpp could not load " + modelPath.filename().string() +
                                 ": the file does not hold a model it can use. Delete it so that it is downloaded "
                                 "again, or choose another model file.");
    return std::unique_ptr<WhisperEngine>(new WhisperEngine(context, modelPath));
}

WhisperResult WhisperEngine::transcribe(const std::vector<float>& samples, const WhisperDecoding& decoding) {
    std::lock_guard lock(decoding_);
    try {
        whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        params.n_threads = threadCount(decoding.threads);
        params.translate = false;
        params.language = "auto";
        params.detect_language = false;  // true would stop after detecting
        params.greedy.best_of = decoding.bestOf;
        // Decoding starts at temperature 0, and the increment lets the library retry hotter when
        // the entropy or log-probability thresholds are not met.
        params.temperature = 0.0f;
        params.temperature_inc = decoding.temperatureIncrement;
        params.entropy_thold = decoding.entropyThreshold;
        params.logprob_thold = decoding.logProbabilityThreshold;
        params.no_speech_thold = decoding.noSpeechThreshold;
        params.print_progress = false;
        params.print_realtime = false;
        params.print_timestamps = false;
        params.print_special = false;
        if (whisper_full(context_, params, samples.data(), static_cast<int>(samples.size())) != 0)
            throw WhisperEngineError("whisper.cpp could not transcribe the recording.");
        WhisperResult result;
        const int n = whisper_full_n_segments(context_);
        for (int i = 0; i < n; ++i) {
            const char* text = whisper_full_get_segment_text(context_, i);
            // A null segment text becomes an empty string, so the list keeps one entry per
            // segment.
            result.segments.emplace_back(text ? text : "");
        }
        // The language is read only when at least one segment exists. A negative id, or no name
        // for it, leaves the language unset.
        if (n > 0) {
            const int id = whisper_full_lang_id(context_);
            if (const char* code = id >= 0 ? whisper_lang_str(id) : nullptr) result.language = code;
        }
        return result;
    } catch (const WhisperEngineError&) {
        throw;
    } catch (const std::exception& e) {
        throw WhisperEngineError(std::string("whisper.cpp failed while transcribing: ") + e.what());
    }
}

}  // namespace talvex
