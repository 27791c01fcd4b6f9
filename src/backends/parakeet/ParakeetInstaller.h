#pragma once
// Setting Parakeet up on this computer: a Python that imports sherpa_onnx and
// a sherpa-onnx Parakeet CTC model (model.int8.onnx with tokens.txt).
//
// Python: sherpa-onnx is only ever installed into Talvex's own virtual
// environment, ~/.talvex/venv (made with --system-site-packages from the first
// interpreter that has the venv module); the system's Python is never changed.
// Models are downloaded to a temporary file and renamed when whole, then
// unpacked by the system tar into a temporary folder and renamed into place.
//
// Two routes share these pieces: `ParakeetAutoInstaller` (started by a
// dictation, model under ~/.talvex/parakeet) and `ParakeetDownloader` (the
// settings window's button, model under ~/.talvex/models).
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace talvex {

// Where the setup looks and downloads. current(): the user's home, the
// interpreters of this computer, TALVEX_PARAKEET_DOWNLOAD_BASE_URL or the
// public release host. Tests build their own.
struct ParakeetSetupEnvironment {
    std::filesystem::path home;
    std::vector<std::string> pythonCandidates;  // interpreters to look at and to make the venv from
    std::string downloadBaseURL;                // scheme and host, no trailing slash
    std::uint64_t maximumArchiveBytes = 2'000'000'000;  // a download going on past it is stopped
    static ParakeetSetupEnvironment current();

    [[nodiscard]] std::filesystem::path venvPython() const { return home / ".talvex/venv/bin/python3"; }
};

// The pair of paths Parakeet is configured with: the server script is
// written beside binaryPath; modelPath is the model.int8.onnx file.
struct ParakeetPaths {
    std::string binaryPath;
    std::string modelPath;
};

// `InstallStep`: the auto installer's progress, each with its HUD text.
struct InstallStep {
    enum class Kind { downloadingModel, checkingPython, installingPackage, extractingModel, configuringPaths, complete };
    Kind kind;
    double fraction = 0;  // downloadingModel only, 0…1
    [[nodiscard]] std::string hudMessage() const;
    bool operator==(const InstallStep&) const = default;
};

// `ParakeetInstallError`: what the auto installer reports, worded for the user.
class ParakeetInstallError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    static ParakeetInstallError pipInstallFailed(const std::string& detail);
    static ParakeetInstallError downloadFailed(const std::string& detail);
    static ParakeetInstallError extractFailed(const std::string& detail);
    static ParakeetInstallError pythonNotFound();
    static ParakeetInstallError venvModuleMissing();
};

using ParakeetInstallResult = std::variant<ParakeetPaths, std::string>;  // paths, or the error's description

class ParakeetAutoInstaller {
public:
    static constexpr const char* modelName = "sherpa-onnx-nemo-parakeet-ctc-0.11b-en";

    // Any thread.
    static std::filesystem::path modelDir(const ParakeetSetupEnvironment& env = ParakeetSetupEnvironment::current());
    static bool modelExists(const ParakeetSetupEnvironment& env = ParakeetSetupEnvironment::current());
    // Blocks while interpreters are probed (tens of milliseconds each).
    static std::optional<std::string> findPythonWithSherpa(
        const ParakeetSetupEnvironment& env = ParakeetSetupEnvironment::current());
    // The pair for an installation found in modelDir: a placeholder file in the
    // model folder (its folder receives the server script) and the model file.
    static ParakeetPaths installedPaths(const ParakeetSetupEnvironment& env = ParakeetSetupEnvironment::current());
    // The configured paths, each missing one taken from an earlier
    // installation (not written back); nothing when a path is still missing.
    // Blocks while interpreters are probed.
    static std::optional<ParakeetPaths> configuredOrInstalledPaths(const std::optional<std::string>& binaryPath,
                                                                   const std::optional<std::string>& modelPath);

    // Any thread; returns at once. Both callbacks run on the installer's
    // thread (download progress on the download's). Callers hop to the main
    // thread for the screen.
    static void installIfNeeded(std::function<void(const InstallStep&)> onProgress,
                                std::function<void(const ParakeetInstallResult&)> onComplete);
    // The same steps on the calling thread (never the main one).
    static ParakeetInstallResult installNow(const std::function<void(const InstallStep&)>& onProgress,
                                            const ParakeetSetupEnvironment& env);
};

// `ParakeetDownloader`: one download behind the settings window's sheet.
class ParakeetDownloader : public std::enable_shared_from_this<ParakeetDownloader> {
public:
    static constexpr const char* modelName = "sherpa-onnx-nemo-parakeet_tdt_ctc_110m-en-36000-int8";
    static constexpr std::uint64_t assumedTotalBytes = 132000000;

    // Main thread: set before startDownload. Called on the downloader's thread.
    std::function<void(double fraction, const std::string& text)> onProgress;
    std::function<void(const ParakeetInstallResult&)> onCompletion;

    explicit ParakeetDownloader(ParakeetSetupEnvironment env = ParakeetSetupEnvironment::current());
    // Main thread; returns at once, the work runs on a thread of its own.
    void startDownload();
    // Any thread: ends the transfer; nothing is reported afterwards and no
    // partial archive stays behind.
    void cancel();
    // The work itself on the calling thread (startDownload's thread body).
    void runNow();

private:
    void complete(const ParakeetInstallResult& result);
    ParakeetSetupEnvironment env_;
    std::atomic<bool> cancelled_{false};
};

// Shared steps, exposed for the tests.
namespace parakeet_setup {
// The least a model file may be: the real ones are over 100 MB.
inline constexpr std::uint64_t kMinimumModelBytes = 1024 * 1024;
// ExtractError's status for a folder that is no usable model (a link, a stub).
inline constexpr int kUnusableModel = -2;

struct ExtractError : std::runtime_error {
    ExtractError(const std::string& message, int status) : std::runtime_error(message), exitStatus(status) {}
    int exitStatus;  // tar's exit status; 0 when tar succeeded but the folder is missing; or kUnusableModel
};
// Unpacks a .tar.bz2 archive with the system tar into a temporary folder in
// `into`, then renames its `folder` into `into` (replacing an older one).
// Throws ExtractError with tar's message, or when `folder` is missing, and
// (kUnusableModel) when it or anything in it is a symbolic link or its
// model.int8.onnx is smaller than kMinimumModelBytes: nothing is installed then.
void extractArchive(const std::filesystem::path& archive, const std::filesystem::path& into,
                    const std::string& folder);
// A Python that imports sherpa_onnx in Talvex's venv, creating the venv and
// installing the package there when needed. Throws ParakeetInstallError.
std::string ensureVenvWithSherpa(const ParakeetSetupEnvironment& env, const std::function<void()>& installing);
}  // namespace parakeet_setup

}  // namespace talvex
