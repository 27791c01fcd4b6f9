/*
 * Runs a long-lived Python speech server and hands it audio file paths, one per line. launch
 * writes the server script beside binaryPath, starts it with the model path in its environment and
 * reads its output until READY or ERROR:. Status moves from stopped to starting to ready and back
 * to stopped on failure, guarded by mutex_, with statusChanged_ waking callers waiting on a
 * launch. prewarm and ensureReady share this state, so a caller arriving during a launch waits
 * instead of starting another. sendRequest, serialized by requestMutex_, reads until OK: or
 * ERROR:, carries unread output in leftover_ and drops late replies counted in owedReplies_.
 */
#include "backends/parakeet/ParakeetServerClient.h"

#include "backends/parakeet/ParakeetServerScripts.h"
#include "config/ConfigStore.h"
#include "core/SteadyClock.h"
#include "core/UnicodeText.h"
#include "platform/AtomicFile.h"
#include "platform/AudioFileReader.h"
#include "platform/AudioFileWriter.h"
#include "platform/ChildProcess.h"
#include "platform/PipedProcess.h"
#include "platform/TempDirectory.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <cctype>
#include <thread>

namespace talvex {

namespace {

// Caps how much of the server's standard error goes into an error message.
constexpr std::size_t kCrashStderrCharacters = 800;

bool isExecutableFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// Takes the next complete line out of `buffer`, trimmed; false when there is none.
bool takeLine(std::string& buffer, std::string& line) {
    // Only complete lines are taken: buffer "LOADING\nREA" yields "LOADING" and keeps "REA" until
    // more output arrives.
    const auto end = buffer.find('\n');
    if (end == std::string::npos) return false;
    line = trimmed(std::string_view(buffer).substr(0, end));
    buffer.erase(0, end + 1);
    return true;
}

// The first characters of what the server wrote to standard error; a cut
// byte sequence at the end of the kept bytes is dropped first.
std::string crashText(std::string err) {
    // Up to four trailing bytes are dropped, the longest UTF-8 sequence, so a character cut at the
    // kept prefix's end does not void the text.
    for (int cut = 0; cut < 4 && !err.empty() && !isValidUTF8(err); ++cut) err.pop_back();
    // sendRequest compares against this exact text to tell that there was no stderr.
    if (err.empty() || !isValidUTF8(err)) return "(no stderr)";
    return prefixCharacters(err, kCrashStderrCharacters);
}

// Truncates toward zero: 30.9 becomes "30".
std::string wholeSeconds(double seconds) { return std::to_string(static_cast<long long>(seconds)); }

}  // namespace

std::shared_ptr<ParakeetServerClient> ParakeetServerClient::shared() {
    // A function-local static, created once on first use and shared by every caller.
    static const auto instance = std::make_shared<ParakeetServerClient>();
    return instance;
}

ParakeetServerClient::ParakeetServerClient() : ParakeetServerClient(Options{}) {}

ParakeetServerClient::ParakeetServerClient(Options options) : options_(std::move(options)) {
    // The default finder is installed only when Options supplied none.
    if (!options_.findPython) {
        options_.findPython = [](bool sherpa) {
            const std::string home = homeDirectory().string();
            return sherpa ? findPython(sherpaCandidates(home), "sherpa_onnx") : findPython(nemoCandidates(home), "nemo");
        };
    }
}

ParakeetServerClient::~ParakeetServerClient() = default;

bool ParakeetServerClient::usesSherpa(const std::string& modelPath) {
    // Case-insensitive: "model.ONNX" selects the sherpa server; any other ending selects the NeMo
    // one.
    return asciiLowercased(modelPath).ends_with(".onnx");
}

std::string ParakeetServerClient::decodeOKLine(const std::string& payload) {
    const auto parsed = nlohmann::json::parse("\"" + payload + "\"", nullptr, false);
    if (parsed.is_string()) return trimmed(parsed.get<std::string>());
    return trimmed(payload);
}

std::vector<std::string> ParakeetServerClient::sherpaCandidates(const std::string& home) {
    // Order is preference: the app's venv first, system interpreters last.
    return {home + "/.talvex/venv/bin/python3",
            "/Library/Frameworks/Python.framework/Versions/3.13/bin/python3",
            "/Library/Frameworks/Python.framework/Versions/3.12/bin/python3",
            "/Library/Frameworks/Python.framework/Versions/3.11/bin/python3",
            "/Library/Frameworks/Python.framework/Versions/3.10/bin/python3",
            home + "/miniforge3/bin/python3",
            home + "/miniforge3/bin/python",
            home + "/opt/miniforge3/bin/python3",
            home + "/miniconda3/bin/python3",
            home + "/opt/miniconda3/bin/python3",
            home + "/anaconda3/bin/python3",
            home + "/.pyenv/shims/python3",
            "/opt/homebrew/bin/python3",
            "/usr/local/bin/python3",
            "/usr/bin/python3"};
}

std::vector<std::string> ParakeetServerClient::nemoCandidates(const std::string& home) {
    return {home + "/.talvex/venv/bin/python3",
            "/Library/Frameworks/Python.framework/Versions/3.13/bin/python3",
            "/Library/Frameworks/Python.framework/Versions/3.12/bin/python3",
            "/Library/Frameworks/Python.framework/Versions/3.11/bin/python3",
            "/Library/Frameworks/Python.framework/Versions/3.10/bin/python3",
            home + "/miniforge3/bin/python3",
            home + "/miniforge3/bin/python",
            home + "/opt/miniforge3/bin/python3",
            home + "/miniconda3/bin/python3",
            home + "/opt/miniconda3/bin/python3",
            home + "/anaconda3/bin/python3",
            home + "/opt/anaconda3/bin/python3",
            home + "/.pyenv/shims/python3",
            "/opt/homebrew/bin/python3",
            "/opt/homebrew/bin/python",
            "/usr/local/bin/python3",
            "/usr/bin/python3"};
}

std::string ParakeetServerClient::findPython(const std::vector<std::string>& candidates, const std::string& module) {
    // find_spec locates the module without importing it, and the exit status carries the answer.
    const std::string probe =
        "import importlib.util, sys; sys.exit(0 if importlib.util.find_spec('" + module + "') else 1)";
    std::string firstExecutable;
    for (const auto& candidate : candidates) {
        if (!isExecutableFile(candidate)) continue;
        // The first executable candidate is remembered as a fallback.
        if (firstExecutable.empty()) firstExecutable = candidate;
        ChildOptions probeOptions;
        probeOptions.timeoutSeconds = 30;
        const ChildResult r = runChild({candidate, "-c", probe}, probeOptions);
        if (r.started && !r.timedOut && r.exitStatus == 0) return candidate;
    }
    // When no candidate has the module, the first executable one is still returned, so the server
    // starts and reports the missing package itself.
    return firstExecutable.empty() ? "/usr/bin/python3" : firstExecutable;
}

ParakeetServerClient::Status ParakeetServerClient::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

int ParakeetServerClient::serverPid() const {
    std::lock_guard lock(mutex_);
    // -1 when no server process is held.
    return process_ ? process_->pid() : -1;
}

// Caller holds mutex_; notify_all wakes every ensureReady waiting on the launch.
void ParakeetServerClient::setStatusLocked(Status s) {
    status_ = s;
    statusChanged_.notify_all();
}

// Only this client's reference is dropped; a sendRequest holding its own copy keeps the process
// object alive. A new process owes no late replies.
void ParakeetServerClient::teardownLocked() {
    process_.reset();
    leftover_.clear();
    owedReplies_ = 0;
    setStatusLocked(Status::stopped);
}

void ParakeetServerClient::prewarm(const std::string& binaryPath, const std::string& modelPath) {
    {
        std::lock_guard lock(mutex_);
        // Only a stopped client is prewarmed; starting or ready ones are left alone.
        if (status_ != Status::stopped) return;
        setStatusLocked(Status::starting);
    }
    // The thread holds a weak reference, so it does not keep the client alive and launches nothing
    // once the client is gone.
    std::weak_ptr<ParakeetServerClient> weak = weak_from_this();
    std::thread([weak, binaryPath, modelPath] {
        if (auto self = weak.lock()) {
            try {
                self->launch(binaryPath, modelPath);
            } catch (const std::exception&) {
                // The launch has put the state back to stopped; the next dictation reports the error.
            }
        }
    }).detach();
}

void ParakeetServerClient::ensureReady(const std::string& binaryPath, const std::string& modelPath) {
    std::unique_lock lock(mutex_);
    // The wait is bounded by waitForLaunchSeconds; stopped afterwards means that launch failed.
    if (status_ == Status::starting) {
        // Another caller or the prewarm is launching: wait for its outcome.
        const bool decided = statusChanged_.wait_for(lock, std::chrono::duration<double>(options_.waitForLaunchSeconds),
                                                     [this] { return status_ != Status::starting; });
        if (!decided) throw ParakeetServerError("Parakeet server did not become ready within 120 s");
        if (status_ == Status::stopped) throw ParakeetServerError("Parakeet server failed to start");
        if (process_ && process_->running()) return;
        // The server launched but has already exited, so it is torn down and launched again below.
        teardownLocked();
    } else if (status_ == Status::ready) {
        // A ready, running server returns at once without a launch.
        if (process_ && process_->running()) return;
        teardownLocked();
    }
    // Starting is set before the lock is released so other callers wait instead of launching too;
    // launch runs unlocked because it blocks while the model loads.
    setStatusLocked(Status::starting);
    lock.unlock();
    launch(binaryPath, modelPath);
}

void ParakeetServerClient::launch(const std::string& binaryPath, const std::string& modelPath) {
    // Tears down under the lock, which sets stopped and wakes waiters, and returns the exception
    // for the caller to throw.
    auto fail = [this](const std::string& message) {
        std::lock_guard lock(mutex_);
        teardownLocked();
        return ParakeetServerError(message);
    };
    const bool sherpa = usesSherpa(modelPath);
    const auto scriptPath = std::filesystem::path(binaryPath).parent_path() / parakeet::serverScriptName;
    std::shared_ptr<PipedProcess> process;
    try {
        // The script is rewritten on every launch with mode 0755, chosen by the model type.
        writeFileAtomically(scriptPath, sherpa ? parakeet::sherpaServerScript : parakeet::nemoServerScript, 0755);
        const std::string python = options_.findPython(sherpa);
        process = PipedProcess::start({python, scriptPath.string()}, {{"TALVEX_PARAKEET_MODEL", modelPath}}, 8192);
    } catch (const std::exception& e) {
        throw fail(e.what());
    }

    const auto start = SteadyClock::now();
    std::string buffer;
    for (;;) {
        std::string line;
        // process_ is published only on READY, so sendRequest cannot reach a server still loading;
        // bytes after READY are kept in leftover_ for the first request.
        while (takeLine(buffer, line)) {
            if (line == "READY") {
                std::lock_guard lock(mutex_);
                process_ = process;
                leftover_ = std::move(buffer);
                owedReplies_ = 0;
                setStatusLocked(Status::ready);
                return;
            }
            if (line.starts_with("ERROR:")) {
                process->terminate();
                throw fail(line.substr(6));
            }
            // "LOADING" and library logging.
        }
        // Each read waits at most the remaining load time.
        const double left = options_.loadTimeoutSeconds - secondsSince(start);
        if (left <= 0) {
            process->terminate();
            throw fail("Parakeet model did not load within 120 s. The first launch downloads a ~400 MB model \u2014 "
                       "check your internet connection.");
        }
        std::string chunk;
        const auto got = process->read(chunk, left);
        if (got == PipedProcess::ReadResult::data) {
            buffer += chunk;  // a character split across reads completes with the next one
        } else if (got == PipedProcess::ReadResult::closed) {
            // Standard error is read for up to 2 s before the process is terminated.
            const std::string err = process->stderrHead(2.0);
            process->terminate();
            throw fail("Parakeet crashed during model load. stderr:\n" + crashText(err));
        }
    }
}

std::string ParakeetServerClient::sendRequest(const std::filesystem::path& audioURL, double timeoutSeconds) {
    // Requests are serialized so each written path is matched with replies in order.
    std::lock_guard request(requestMutex_);
    std::shared_ptr<PipedProcess> process;
    std::string buffer;
    {
        std::lock_guard lock(mutex_);
        if (!process_ || !process_->running()) throw ParakeetServerError("Parakeet server is not running");
        process = process_;
        // Output left from the previous exchange is taken over, so a reply already read is not
        // lost.
        buffer = std::move(leftover_);
        leftover_.clear();
    }
    const std::string path = audioURL.string();
    if (!isValidUTF8(path)) throw ParakeetServerError("Cannot encode audio path as UTF-8");

    // The server died under us: the next ensureReady starts a new one.
    auto serverStopped = [&] {
        const std::string err = process->stderrHead(1.0);
        std::lock_guard lock(mutex_);
        if (process_ == process) teardownLocked();
        std::string message = "Parakeet server stopped during transcription; it starts again with the next request.";
        // Standard error is appended only when there was some.
        if (const std::string text = crashText(err); text != "(no stderr)") message += " stderr:\n" + text;
        return ParakeetServerError(message);
    };

    const auto start = SteadyClock::now();
    // A failed or timed-out write is treated as a dead server.
    if (!process->write(path + "\n", timeoutSeconds)) throw serverStopped();
    for (;;) {
        std::string line;
        while (takeLine(buffer, line)) {
            const bool ok = line.starts_with("OK:");
            // Lines without OK: or ERROR: are skipped.
            if (!ok && !line.starts_with("ERROR:")) continue;  // library logging
            std::lock_guard lock(mutex_);
            // Example: request A times out with owedReplies_ at 1; request B is sent, A's late OK
            // arrives first and is dropped, then B's reply is returned.
            if (owedReplies_ > 0 && process_ == process) {
                --owedReplies_;  // the late answer to a request that timed out
                continue;
            }
            // Output after this reply stays for the next request, but only while this process is
            // still the client's.
            if (process_ == process) leftover_ = std::move(buffer);
            if (ok) return decodeOKLine(line.substr(3));
            throw ParakeetServerError(line.substr(6));
        }
        const double left = timeoutSeconds - secondsSince(start);
        // On timeout the server keeps running: one reply is counted as owed and unread output is
        // saved.
        if (left <= 0) {
            std::lock_guard lock(mutex_);
            if (process_ == process) {
                ++owedReplies_;
                leftover_ = std::move(buffer);
            }
            throw ParakeetServerError("Parakeet transcription timed out after " + wholeSeconds(timeoutSeconds) + " s");
        }
        const auto got = process->read(buffer, left);
        if (got == PipedProcess::ReadResult::closed) throw serverStopped();
    }
}

std::string transcribeWithLocalParakeet(const std::string& binaryPath, const std::string& modelPath,
                                        const std::filesystem::path& audio, double timeoutSeconds) {
    std::filesystem::path wav = audio;
    std::optional<std::filesystem::path> temporary;
    // Case-insensitive, so ".WAV" files are passed through unconverted.
    if (asciiLowercased(audio.extension().string()) != ".wav") {
        // The folder may not exist yet: nothing else of this run needed it before.
        const auto dir = ensureTalvexTemporaryDirectory();
        if (!dir) {
            throw ParakeetServerError("Talvex's temporary folder " + talvexTemporaryDirectory().string() +
                                      " cannot be used. Check its owner and permissions.");
        }
        // The process id and steady-clock ticks keep temporary names distinct across runs and
        // calls.
        temporary = *dir / ("talvex_parakeet_" + std::to_string(::getpid()) + "_" +
                            std::to_string(SteadyClock::now().time_since_epoch().count()) + ".wav");
        // Audio is decoded at 16 kHz, and the WAV below is written at the same rate.
        const auto samples = decodeAudioFile(audio, 16000);
        std::string error;
        auto writer = AudioFileWriter::create(*temporary, AudioFileKind::wav, 16000, 0, error);
        const bool written = writer && writer->write(samples.data(), samples.size()) && writer->finish();
        if (!written) {
            std::error_code ec;
            std::filesystem::remove(*temporary, ec);
            throw ParakeetServerError("Cannot write a temporary WAV file for Parakeet: " + error);
        }
        wav = *temporary;
    }
    // The destructor removes the temporary WAV on every exit, including exceptions from
    // ensureReady and sendRequest.
    struct RemoveLater {
        std::optional<std::filesystem::path> path;
        ~RemoveLater() {
            std::error_code ec;
            if (path) std::filesystem::remove(*path, ec);
        }
    } cleanup{temporary};
    auto client = ParakeetServerClient::shared();
    // May launch the server and block until it loads or fails.
    client->ensureReady(binaryPath, modelPath);
    return client->sendRequest(wav, timeoutSeconds);
}

}  // namespace talvex
