#pragma once
// `ParakeetServerClient`: the local Parakeet recogniser as a Python child
// process that loads the model once and then answers one audio file path per
// line on its standard input with one result line on its standard output.
//
// Waiting uses poll() on the pipes (no sleep loops): a request costs the
// server's work plus well under a millisecond here. Standard error is read
// all the time, so a chatty library never stalls the server.
//
// Replies carry no request identifier. A request that times out leaves its
// reply owed; the client counts owed replies and drops that many reply lines
// before it takes one as the answer, so a late reply never answers the next
// request.
//
// Threads: every public method on a worker thread (never the main thread);
// ensureReady blocks up to the load timeout, sendRequest up to its timeout.
// Requests are serialised: a second caller waits for the first to finish.
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvex {

class PipedProcess;

// Every failure of the client: domain "ParakeetServer", code 1, the message
// as its description.
class ParakeetServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    static constexpr const char* domain = "ParakeetServer";
    static constexpr int code = 1;
};

class ParakeetServerClient : public std::enable_shared_from_this<ParakeetServerClient> {
public:
    enum class Status { stopped, starting, ready };

    struct Options {
        // The interpreter for a variant (true: sherpa-onnx). Defaults to the
        // finders below with the user's home directory.
        std::function<std::string(bool sherpa)> findPython;
        double loadTimeoutSeconds = 120;     // "READY" must come within this
        double waitForLaunchSeconds = 120;   // a caller waiting for another launch
    };

    // The one instance the program uses, created on first use.
    static std::shared_ptr<ParakeetServerClient> shared();

    ParakeetServerClient();
    explicit ParakeetServerClient(Options options);
    ~ParakeetServerClient();
    ParakeetServerClient(const ParakeetServerClient&) = delete;
    ParakeetServerClient& operator=(const ParakeetServerClient&) = delete;

    // Any thread; returns at once. Starts the server on a background thread
    // when it is stopped; errors are dropped (the state is reset).
    void prewarm(const std::string& binaryPath, const std::string& modelPath);
    // Worker thread; returns once a server runs and has said "READY".
    // Throws ParakeetServerError.
    void ensureReady(const std::string& binaryPath, const std::string& modelPath);
    // Worker thread; the transcript of one audio file. Throws ParakeetServerError.
    // A request that times out, or whose reply line passes 1 MB, ends the
    // server; the next ensureReady starts a new one.
    std::string sendRequest(const std::filesystem::path& audioURL, double timeoutSeconds);
    // Any thread, at quit: ends the server's process group (waits at most a
    // moment for it). A request in flight fails as if the server had died.
    void stop();

    [[nodiscard]] Status status() const;
    // The server's process id (also while it loads its model), or -1.
    [[nodiscard]] int serverPid() const;

    // The sherpa-onnx script for a model path ending in ".onnx" (any case).
    static bool usesSherpa(const std::string& modelPath);
    // The text of an "OK:" payload: a JSON string body, decoded and trimmed;
    // a payload that is not one comes back trimmed as it is.
    static std::string decodeOKLine(const std::string& payload);
    // Interpreter candidates, in order: Talvex's own venv first, then the usual places.
    static std::vector<std::string> sherpaCandidates(const std::string& home);
    static std::vector<std::string> nemoCandidates(const std::string& home);
    // The first executable candidate that imports the module; else the first
    // executable one; else "/usr/bin/python3".
    static std::string findPython(const std::vector<std::string>& candidates, const std::string& module);

private:
    void launch(const std::string& binaryPath, const std::string& modelPath);
    void teardownLocked();
    void setStatusLocked(Status s);

    Options options_;
    std::mutex requestMutex_;  // held for a whole request: one at a time

    mutable std::mutex mutex_;  // must be locked for everything below; never held while waiting on a pipe
    std::condition_variable statusChanged_;
    Status status_ = Status::stopped;
    std::shared_ptr<PipedProcess> process_;
    std::shared_ptr<PipedProcess> launching_;  // started, not yet "READY"
    std::string leftover_;      // output read already that belongs to a later reply
};

// Worker thread: the shared client made ready for these paths, then the
// transcript of `audio`. The server reads 16-bit WAV only: other audio is
// decoded to a temporary 16 kHz WAV first (deleted afterwards). Throws.
std::string transcribeWithLocalParakeet(const std::string& binaryPath, const std::string& modelPath,
                                        const std::filesystem::path& audio, double timeoutSeconds);

}  // namespace talvex
