/*
 * Keeps one whisper.cpp engine for the process and transcribes audio files with it. The engine is
 * loaded from the named model's file or from a chosen ggml file. prewarm loads on a background
 * task, and transcribe loads inline when it has to. Before loading, each of them claims the
 * isPrewarming_ flag under lock_, so only one load runs at a time; transcribe waits on loadEnded_
 * for a running load, while prewarm just returns. A missing named model is downloaded first, and
 * its size is checked against the published figure both during and after the transfer. Decoding
 * uses a shared_ptr copy of pipe_, so a later load can replace the engine without pulling it from
 * under a running decoding.
 */
#include "backends/whisper/OnDeviceWhisperClient.h"

#include "backends/net/FileDownload.h"
#include "backends/whisper/WhisperModelCheck.h"
#include "core/GlobalPool.h"
#include "core/TalvexLogger.h"
#include "core/UnicodeText.h"
#include "platform/AudioFileReader.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace talvex {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// Every text handed to onStatus goes through here, which gives it the display-name prefix.
std::string status(const std::string& text) { return std::string(OnDeviceWhisperClient::kDisplayName) + ": " + text; }

// Falls back to the temporary folder when HOME is unset or empty, so the models folder always has
// a base.
std::filesystem::path homeFolder() {
    const char* home = std::getenv("HOME");
    return home && *home ? std::filesystem::path(home) : std::filesystem::temp_directory_path();
}

// Rounds to the nearest MiB: 547.4 MiB of bytes prints "547 MiB" and 547.5 MiB prints "548 MiB".
std::string sizeInMiB(std::uint64_t bytes) { return std::to_string((bytes + kMiB / 2) / kMiB) + " MiB"; }

// The published size is rounded to the MiB: anything within one MiB of it passes.
bool closeToPublished(std::uint64_t bytes, std::uint64_t published) {
    // A published size of 0 accepts any size. With 547 MiB published, sizes from 546 to 548 MiB
    // pass. The first test adds kMiB on the left rather than subtracting it on the right, so it
    // cannot underflow when published is below one MiB.
    return published == 0 || (bytes + kMiB >= published && bytes <= published + kMiB);
}

}  // namespace

OnDeviceWhisperSettings OnDeviceWhisperClient::defaultSettings() {
    OnDeviceWhisperSettings s;
    s.modelsFolder = homeFolder() / ".talvex" / "models" / "whisper";
    const char* base = std::getenv("TALVEX_WHISPER_DOWNLOAD_BASE_URL");
    s.downloadBaseURL = base && *base ? base : "https://huggingface.co/ggerganov/whisper.cpp/resolve/main";
    s.variants = {{std::string(kModelName), "ggml-large-v3-turbo-q5_0.bin", "e050f7970618a659205450ad97eb95a18d69c9ee",
                   547 * kMiB}};
    return s;
}

OnDeviceWhisperClient& OnDeviceWhisperClient::shared() {
    // The instance is never deleted, so a background load that captured this can never outlive it.
    static auto* instance = new OnDeviceWhisperClient(defaultSettings());  // lives as long as the process
    return *instance;
}

OnDeviceWhisperClient::OnDeviceWhisperClient(OnDeviceWhisperSettings settings) : settings_(std::move(settings)) {}

OnDeviceWhisperClient::~OnDeviceWhisperClient() {
    std::unique_lock lock(lock_);
    // The background task started by prewarm captures this, so destruction waits for that task to
    // clear the flag before the members go away.
    loadEnded_.wait(lock, [this] { return !isPrewarming_; });
}

void OnDeviceWhisperClient::setModelFile(std::optional<std::filesystem::path> path) {
    // An empty path counts as no choice, which leaves the named model's file in use.
    if (path && path->empty()) path.reset();
    std::lock_guard lock(lock_);
    // Only the choice is stored here. The engine in pipe_ stays until a later prewarm or
    // transcribe sees that its path differs.
    modelFile_ = std::move(path);
}

std::filesystem::path OnDeviceWhisperClient::modelPathFor(const std::string& modelName) const {
    // The caller must hold lock_, since modelFile_ is read here. A chosen file wins over every
    // variant, and an unknown name gives an empty path, which loadModel rejects.
    if (modelFile_) return *modelFile_;
    for (const auto& v : settings_.variants)
        if (v.name == modelName) return settings_.modelsFolder / v.fileName;
    return {};
}

bool OnDeviceWhisperClient::isLoaded() const {
    std::lock_guard lock(lock_);
    // After setModelFile points elsewhere, this reports false until the new file has been loaded.
    return pipe_ && pipe_->modelPath() == modelPathFor(std::string(kModelName));
}

bool OnDeviceWhisperClient::modelAtHand() const {
    std::filesystem::path path;
    {
        std::lock_guard lock(lock_);
        path = modelPathFor(std::string(kModelName));
    }
    std::error_code ec;
    // The path is copied under the lock and checked on disk outside it. With the error_code
    // overload, an unreadable folder reports false instead of throwing.
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

int OnDeviceWhisperClient::loadsStarted() const {
    std::lock_guard lock(lock_);
    return loadsStarted_;
}

void OnDeviceWhisperClient::download(const WhisperModelVariant& variant, const std::filesystem::path& target,
                                     const std::function<void(double)>& onProgress) {
    // Holds the total announced by the latest progress report; it stays 0 while the server has
    // given no length, so the size test stays quiet until then.
    std::uint64_t offered = 0;
    FileDownloadOptions options;
    options.expectedSha1 = variant.sha1;
    // A host that sends no length is stopped once past the published size.
    if (variant.publishedBytes > 0) options.maximumSize = variant.publishedBytes + kMiB;
    options.onProgress = [&](std::uint64_t received, std::uint64_t total) {
        offered = total;
        // Progress is reported only once a total is known, as the fraction received of it.
        if (onProgress && total > 0) onProgress(static_cast<double>(received) / static_cast<double>(total));
    };
    // A server offering a file of another size is stopped at once.
    options.cancelled = [&] { return offered > 0 && !closeToPublished(offered, variant.publishedBytes); };
    try {
        downloadFile(settings_.downloadBaseURL + "/" + variant.fileName, target, options);
    } catch (const DownloadCancelled&) {
        // The only cancel callback is the size test above, so a cancellation is reported as a size
        // mismatch that names both sizes.
        throw FileDownloadError("The model host offered " + sizeInMiB(offered) + " for " + variant.fileName +
                                ", not the published " + sizeInMiB(variant.publishedBytes) +
                                ". Nothing was kept; try again later.");
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(target, ec);
    // This check repeats the size test for hosts that sent no length. With 547 MiB published, the
    // transfer is already capped at 548 MiB. A file that cannot be sized, or is off by more than a
    // MiB, is deleted.
    if (ec || !closeToPublished(size, variant.publishedBytes)) {
        std::filesystem::remove(target, ec);
        throw FileDownloadError("The downloaded " + variant.fileName + " is " + sizeInMiB(size) + ", not the published " +
                                sizeInMiB(variant.publishedBytes) + ". Nothing was kept; try again later.");
    }
}

std::unique_ptr<WhisperEngine> OnDeviceWhisperClient::loadModel(
    const std::filesystem::path& path, const std::string& modelName, const std::function<void(double)>& onProgress,
    const std::function<void(const std::string&)>& onStatus) {
    // An empty path means modelPathFor knew no such model name.
    if (path.empty()) throw WhisperEngineError("Unknown whisper.cpp model \"" + modelName + "\".");
    std::error_code ec;
    // A download starts only when the missing path is exactly where the named variant lives. A
    // chosen file that is missing is an error and is never fetched.
    if (!std::filesystem::exists(path, ec)) {
        const WhisperModelVariant* variant = nullptr;
        for (const auto& v : settings_.variants)
            if (v.name == modelName && settings_.modelsFolder / v.fileName == path) variant = &v;
        if (!variant)
            throw WhisperEngineError("The whisper.cpp model file " + path.string() +
                                     " does not exist. Choose another file in Settings, or clear the choice to use "
                                     "the downloaded model.");
        if (onStatus) onStatus(status("Connecting to the model repository\u2026"));
        download(*variant, path, onProgress);
    }
    // Progress is set to 1.0 whether or not a download ran, so a listener sees completion before
    // the load itself starts.
    if (onProgress) onProgress(1.0);
    if (onStatus) onStatus(status("Loading model\u2026"));
    return WhisperEngine::load(path);
}

void OnDeviceWhisperClient::prewarm(const std::string& modelName, std::function<void(double)> onProgress,
                                    std::function<void(const std::string&)> onStatus) {
    std::filesystem::path path;
    {
        std::lock_guard lock(lock_);
        path = modelPathFor(modelName);
        if (pipe_ && pipe_->modelPath() == path) {
            if (onStatus) onStatus(status("Ready \u2713"));
            return;
        }
        // While a load is already running this call does nothing, and its callbacks are dropped
        // rather than queued.
        if (isPrewarming_) return;
        isPrewarming_ = true;
        // The counter counts attempts, including ones that later fail.
        ++loadsStarted_;
    }
    // Any exception from the download or the load is caught and turned into a failure status, so
    // nothing escapes the pool task.
    globalAsync([this, path, modelName, onProgress = std::move(onProgress), onStatus = std::move(onStatus)] {
        std::unique_ptr<WhisperEngine> engine;
        std::string failure;
        try {
            engine = loadModel(path, modelName, onProgress, onStatus);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        const bool loaded = engine != nullptr;
        {
            std::lock_guard lock(lock_);
            // After a failure, pipe_ keeps whatever engine it held before.
            if (engine) pipe_ = std::move(engine);
            isPrewarming_ = false;
        }
        // Waiters are woken only after the flag is cleared and the lock released. That includes
        // transcribe and the destructor.
        loadEnded_.notify_all();
        if (onStatus) onStatus(loaded ? status("Model loaded \u2713") : status("Loading failed \u2014 " + failure));
    });
}

TranscriptionOutput OnDeviceWhisperClient::transcribe(const std::filesystem::path& audioURL) {
    const std::string modelName(kModelName);
    std::shared_ptr<WhisperEngine> engine;
    std::filesystem::path path;
    {
        std::unique_lock lock(lock_);
        // A transcribe right after prewarm waits here and then reuses that load instead of
        // starting a second one.
        loadEnded_.wait(lock, [this] { return !isPrewarming_; });
        path = modelPathFor(modelName);
        if (pipe_ && pipe_->modelPath() == path) {
            engine = pipe_;
        } else {
            // This thread claims the flag itself, so a concurrent prewarm skips and another
            // transcribe waits while this load runs.
            isPrewarming_ = true;
            ++loadsStarted_;
        }
    }
    if (!engine) {
        std::unique_ptr<WhisperEngine> loaded;
        try {
            // This load passes no callbacks, so it reports neither progress nor status.
            loaded = loadModel(path, modelName, {}, {});
        } catch (...) {
            {
                std::lock_guard lock(lock_);
                isPrewarming_ = false;
            }
            loadEnded_.notify_all();
            throw;
        }
        {
            std::lock_guard lock(lock_);
            if (loaded) pipe_ = std::move(loaded);
            engine = pipe_;
            isPrewarming_ = false;
        }
        loadEnded_.notify_all();
    }
    if (!engine) throw WhisperEngineError(std::string(kModelNotAvailable));

    // The file is decoded at 16 kHz, the rate whisper.cpp takes. Samples are then scaled from
    // 16-bit values to floats, so -32768 becomes -1.0 and 32767 just under 1.0.
    const std::vector<std::int16_t> pcm = decodeAudioFile(audioURL, 16000);
    std::vector<float> samples(pcm.size());
    for (std::size_t i = 0; i < pcm.size(); ++i) samples[i] = static_cast<float>(pcm[i]) / 32768.0f;
    const auto started = std::chrono::steady_clock::now();
    const WhisperResult result = engine->transcribe(samples, settings_.decoding);
    {
        // Timings only, never the words. The whole file is recognised after
        // it has been read: its recognition time is also the wait for the text.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // 48,000 samples give 3.00 s of audio. An rtf below 1 means recognition ran faster than
        // real time, and an empty file logs an rtf of 0 rather than dividing by zero.
        const double audioSeconds = static_cast<double>(samples.size()) / 16000.0;
        char line[200];
        std::snprintf(line, sizeof line, "local_recognition: engine=%s audio=%.2fs recognition=%.3fs rtf=%.3f",
                      std::string(kDisplayName).c_str(), audioSeconds, seconds,
                      audioSeconds > 0 ? seconds / audioSeconds : 0.0);
        TalvexLogger::shared().log(line);
    }

    TranscriptionOutput output;
    std::string joined;
    // Segments are joined with single spaces and the result is trimmed at both ends.
    for (const auto& segment : result.segments) {
        if (!joined.empty()) joined += ' ';
        joined += segment;
    }
    output.transcript = trimmed(joined);
    output.detectedLanguage = result.language;
    return output;
}

std::string OnDeviceWhisperClient::toLanguageHint(const std::string& code) {
    static const std::map<std::string, std::string> locales = {
        {"hi", "hi-IN"}, {"en", "en-US"}, {"es", "es-ES"}, {"fr", "fr-FR"}, {"de", "de-DE"}, {"pt", "pt-BR"},
        {"ar", "ar-SA"}, {"zh", "zh-CN"}, {"zh-cn", "zh-CN"}, {"ja", "ja-JP"}, {"ko", "ko-KR"}, {"ru", "ru-RU"},
        {"it", "it-IT"}, {"nl", "nl-NL"}, {"tr", "tr-TR"}, {"pl", "pl-PL"}, {"uk", "uk-UA"}, {"id", "id-ID"},
        {"bn", "bn-IN"}, {"ta", "ta-IN"}, {"te", "te-IN"}, {"mr", "mr-IN"}, {"gu", "gu-IN"}, {"pa", "pa-IN"},
    };
    // The lookup uses the lower-cased code, so "ZH-CN" gives "zh-CN". An unlisted code such as
    // "sv" comes back unchanged, in its original case.
    const auto it = locales.find(lowercased(code));
    return it == locales.end() ? code : it->second;
}

}  // namespace talvex
