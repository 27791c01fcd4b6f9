/*
 * Sets up local Parakeet speech recognition: a Python interpreter that can import sherpa_onnx, and
 * an unpacked model folder holding model.int8.onnx and tokens.txt.
 * ParakeetSetupEnvironment::current gathers the home folder, the interpreter candidates and the
 * download host. The shared parakeet_setup steps either build a virtual environment and
 * pip-install the package, or unpack a .tar.bz2 with tar into a temporary folder, check it, and
 * rename it into place. ParakeetAutoInstaller::installNow runs Python first, then download,
 * extraction and the placeholder, reporting InstallStep values as it goes. ParakeetDownloader does
 * the same for another model on a detached thread, and its cancel flag silences later progress and
 * completion callbacks.
 */
#include "backends/parakeet/ParakeetInstaller.h"

#include "backends/net/FileDownload.h"
#include "config/ConfigStore.h"
#include "core/GlobalPool.h"
#include "core/UnicodeText.h"
#include "platform/AtomicFile.h"
#include "platform/ChildProcess.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

namespace talvex {

namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultDownloadBase = "https://github.com";
// Overrides the download host when set and non-empty; current() strips trailing slashes so
// kReleasePath's leading slash joins without doubling.
constexpr const char* kDownloadBaseEnv = "TALVEX_PARAKEET_DOWNLOAD_BASE_URL";
constexpr const char* kReleasePath = "/k2-fsa/sherpa-onnx/releases/download/asr-models/";
constexpr double kPipSeconds = 1800;  // a slow mirror still finishes; a hung one does not hold the worker forever

// status is -1 when the child could not start or ran past its timeout, otherwise its exit status;
// callers treat anything but 0 as failure.
struct CommandResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Follows links, needs a regular file the calling process may execute; any filesystem error reads
// as false.
bool isExecutableFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// `runCommand`: both streams drained to their end; undecodable output reads as empty.
CommandResult runCommand(const std::string& path, const std::vector<std::string>& args, double timeoutSeconds = 120) {
    // The program path doubles as argv[0], followed by the caller's arguments.
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildOptions options;
    // PYTHONDONTWRITEBYTECODE=1 keeps probes and pip runs from leaving .pyc caches beside the
    // interpreters' sources.
    options.extraEnvironment = {{"PYTHONDONTWRITEBYTECODE", "1"}};
    options.captureStderr = true;
    options.timeoutSeconds = timeoutSeconds;
    ChildResult r = runChild(argv, options);
    if (!r.started) return {-1, "", "cannot start " + path};
    // A timeout is folded into -1 like a failed start, but whatever output was captured before it
    // is still returned.
    return {r.timedOut ? -1 : r.exitStatus, isValidUTF8(r.out) ? r.out : "", isValidUTF8(r.err) ? r.err : ""};
}

std::string trimmedText(const std::string& s) { return trimmed(s); }

// True only when the interpreter runs the import and prints exactly "ok" after trimming; an import
// error, the default 120 s timeout or non-UTF-8 output all give false.
bool hasSherpaOnnx(const std::string& python) {
    return trimmedText(runCommand(python, {"-c", "import sherpa_onnx; print('ok')"}).out) == "ok";
}

// Joins the slash-free base, the release path, the model name and ".tar.bz2"; the result names a
// single archive file.
std::string modelURL(const ParakeetSetupEnvironment& env, const std::string& model) {
    return env.downloadBaseURL + kReleasePath + model + ".tar.bz2";
}

// The script's content is never run by the server client; ParakeetServerClient::launch writes the
// real server script into this file's parent folder.
void writePlaceholder(const fs::path& file) {
    try {
        writeFileAtomically(file,
                            "#!/usr/bin/env python3\n"
                            "# Talvex sherpa-onnx placeholder \u2014 do not run directly\n"
                            "print('Use ParakeetServerClient')\n",
                            0755);
    } catch (const std::exception&) {
        // Only the file's folder matters to the server; a missing placeholder is harmless.
    }
}

}  // namespace

// ---- Environment, steps, errors -------------------------------------------------

ParakeetSetupEnvironment ParakeetSetupEnvironment::current() {
    ParakeetSetupEnvironment env;
    env.home = homeDirectory();
    const std::string home = env.home.string();
    // Order matters: ensureVenvWithSherpa and findPythonWithSherpa take the first match, so user
    // distributions and pyenv are preferred over system interpreters.
    env.pythonCandidates = {home + "/miniforge3/bin/python3", home + "/miniconda3/bin/python3",
                            home + "/anaconda3/bin/python3",  home + "/.pyenv/shims/python3",
                            "/opt/homebrew/bin/python3",      "/usr/local/bin/python3",
                            "/usr/bin/python3"};
    const char* base = ::getenv(kDownloadBaseEnv);
    // An unset or empty variable falls back to the default host.
    env.downloadBaseURL = base && *base ? base : kDefaultDownloadBase;
    while (!env.downloadBaseURL.empty() && env.downloadBaseURL.back() == '/') env.downloadBaseURL.pop_back();
    return env;
}

std::string InstallStep::hudMessage() const {
    switch (kind) {
        case Kind::downloadingModel: {
            // Clamped then truncated: fraction 0.456 shows 45%, and 1.3 shows 100%.
            const double percent = std::clamp(fraction, 0.0, 1.0) * 100;
            return "Parakeet: Downloading model (" + std::to_string(static_cast<int>(percent)) + "%)\u2026";
        }
        case Kind::checkingPython: return "Parakeet: Checking Python\u2026";
        case Kind::installingPackage: return "Parakeet: Installing sherpa-onnx\u2026";
        case Kind::extractingModel: return "Parakeet: Extracting model\u2026";
        case Kind::configuringPaths: return "Parakeet: Configuring paths\u2026";
        case Kind::complete: return "Parakeet: Ready \u2713";
    }
    // Reached only for a Kind value outside the listed enumerators; the HUD then gets empty text.
    return {};
}

ParakeetInstallError ParakeetInstallError::pipInstallFailed(const std::string& detail) {
    // pip output can run to many lines, so only its first 200 characters go into the message.
    return ParakeetInstallError("pip install sherpa-onnx failed: " + prefixCharacters(detail, 200));
}
ParakeetInstallError ParakeetInstallError::downloadFailed(const std::string& detail) {
    return ParakeetInstallError("Model download failed: " + detail);
}
ParakeetInstallError ParakeetInstallError::extractFailed(const std::string& detail) {
    return ParakeetInstallError("Model extraction failed: " + detail);
}
ParakeetInstallError ParakeetInstallError::pythonNotFound() {
    return ParakeetInstallError(
        "Python 3 not found. Install it with your package manager (sudo apt install python3 python3-venv).");
}
ParakeetInstallError ParakeetInstallError::venvModuleMissing() {
    return ParakeetInstallError(
        "pip install sherpa-onnx failed: python3-venv is missing. Install it with: sudo apt install python3-venv");
}

// ---- Shared steps ------------------------------------------------------------------

namespace parakeet_setup {

namespace {

// Why an unpacked model folder must not be installed: a symbolic link in it
// (the installer writes into the folder), or a model file too small to be one.
std::optional<std::string> unusableModelFolder(const fs::path& folder) {
    std::error_code ec;
    // Walks every entry below the folder; an iteration error ends the loop and is reported after
    // it. is_symlink on the entry looks at the entry itself, not its target.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // The path is made relative to the folder's parent, so the message starts with the model
        // folder's own name.
        if (it->is_symlink(ec))
            return "the archive's " + fs::relative(it->path(), folder.parent_path()).generic_string() +
                   " is a symbolic link";
    }
    if (ec) return "cannot read the unpacked model: " + ec.message();
    const fs::path model = folder / "model.int8.onnx";
    // A missing model file is not flagged here; callers check that both model files exist after
    // extraction.
    if (fs::is_regular_file(model, ec)) {
        const auto size = fs::file_size(model, ec);
        // A size that cannot be read lets the folder pass.
        if (!ec && size < kMinimumModelBytes)
            return "the archive's model.int8.onnx is only " + std::to_string(size) + " bytes, not a speech model";
    }
    return std::nullopt;
}

}  // namespace

void extractArchive(const fs::path& archive, const fs::path& into, const std::string& folder) {
    // Failure here throws std::filesystem::filesystem_error rather than ExtractError.
    fs::create_directories(into);
    // mkdtemp rewrites the XXXXXX in place, hence the writable buffer; the temporary folder sits
    // inside `into` so the final rename stays on one file system.
    std::string pattern = (into / ".extract-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw ExtractError("cannot create a folder in " + into.string(), -1);
    const fs::path temp = pattern;
    // Removes the temporary folder and anything still in it; errors are ignored so the original
    // failure is what gets thrown.
    auto cleanUp = [&] {
        std::error_code ec;
        fs::remove_all(temp, ec);
    };
    const fs::path tar = isExecutableFile("/usr/bin/tar") ? fs::path("/usr/bin/tar") : fs::path("tar");
    // -xjf unpacks a bzip2-compressed archive into the temporary folder, with up to 600 s allowed.
    const CommandResult r = runCommand(tar.string(), {"-xjf", archive.string(), "-C", temp.string()}, 600);
    if (r.status != 0) {
        cleanUp();
        std::string why = trimmedText(r.err);
        // tar may fail silently, or status -1 means it could not start or timed out.
        if (why.empty()) why = "tar ended with status " + std::to_string(r.status);
        throw ExtractError(why, r.status);
    }
    std::error_code linkError;
    // symlink_status does not follow links, so a link named like the folder is not taken for a
    // directory.
    if (!fs::is_directory(fs::symlink_status(temp / folder, linkError))) {
        const bool isLink = fs::is_symlink(fs::symlink_status(temp / folder, linkError));
        cleanUp();
        if (isLink)
            throw ExtractError("the archive's folder " + folder + " is a symbolic link; nothing was installed",
                               kUnusableModel);
        // Status 0 tells callers tar succeeded but the expected folder was absent;
        // ParakeetDownloader maps it to its missing-files message.
        throw ExtractError("the archive holds no folder " + folder, 0);
    }
    if (auto problem = unusableModelFolder(temp / folder)) {
        cleanUp();
        throw ExtractError(*problem + "; nothing was installed", kUnusableModel);
    }
    std::error_code ec;
    // The old copy is removed only after every check passed, so a rejected archive leaves the
    // earlier model untouched.
    fs::remove_all(into / folder, ec);  // an older or partial copy
    fs::rename(temp / folder, into / folder, ec);
    // The temporary folder goes whether or not the rename worked.
    cleanUp();
    if (ec) throw ExtractError("cannot move the model into " + into.string() + ": " + ec.message(), -1);
}

std::string ensureVenvWithSherpa(const ParakeetSetupEnvironment& env, const std::function<void()>& installing) {
    const fs::path venvPython = env.venvPython();
    // An existing venv interpreter is reused as is; only a missing one triggers creation.
    if (!isExecutableFile(venvPython)) {
        std::vector<std::string> present;
        for (const auto& c : env.pythonCandidates)
            if (isExecutableFile(c)) present.push_back(c);
        if (present.empty()) throw ParakeetInstallError::pythonNotFound();
        std::string base;
        // The first present candidate that can import both venv and ensurepip becomes the base; a
        // later one is tried when an earlier lacks either module.
        for (const auto& c : present)
            if (runCommand(c, {"-c", "import venv, ensurepip"}).status == 0) {
                base = c;
                break;
            }
        if (base.empty()) throw ParakeetInstallError::venvModuleMissing();
        // venvPython is home/.talvex/venv/bin/python3, so two parent steps give the venv folder.
        const fs::path venvDir = venvPython.parent_path().parent_path();
        std::error_code ec;
        // An error here is ignored; the venv command below reports the failure.
        fs::create_directories(venvDir.parent_path(), ec);
        const CommandResult r = runCommand(base, {"-m", "venv", "--system-site-packages", venvDir.string()}, 600);
        if (r.status != 0) {
            // A half-made venv is removed so the next attempt creates it afresh instead of reusing
            // a broken one.
            fs::remove_all(venvDir, ec);
            throw ParakeetInstallError::pipInstallFailed("could not create " + venvDir.string() + ": " +
                                                         trimmedText(r.out + r.err));
        }
    }
    // When the package already imports, pip is not run and `installing` is not called.
    if (hasSherpaOnnx(venvPython.string())) return venvPython.string();
    if (installing) installing();
    const CommandResult r = runCommand(
        venvPython.string(), {"-m", "pip", "install", "sherpa-onnx", "--quiet", "--no-warn-script-location"}, kPipSeconds);
    if (r.status != 0) throw ParakeetInstallError::pipInstallFailed(trimmedText(r.out + r.err));
    return venvPython.string();
}

}  // namespace parakeet_setup

// ---- ParakeetAutoInstaller ------------------------------------------------------------

fs::path ParakeetAutoInstaller::modelDir(const ParakeetSetupEnvironment& env) {
    return env.home / ".talvex" / "parakeet" / modelName;
}

bool ParakeetAutoInstaller::modelExists(const ParakeetSetupEnvironment& env) {
    std::error_code ec;
    // Only existence is checked, not sizes; both files must be present.
    return fs::exists(modelDir(env) / "model.int8.onnx", ec) && fs::exists(modelDir(env) / "tokens.txt", ec);
}

std::optional<std::string> ParakeetAutoInstaller::findPythonWithSherpa(const ParakeetSetupEnvironment& env) {
    // The app's own venv is probed first, then the environment's candidates in order; each probe
    // starts an interpreter.
    std::vector<std::string> candidates{env.venvPython().string()};
    candidates.insert(candidates.end(), env.pythonCandidates.begin(), env.pythonCandidates.end());
    for (const auto& c : candidates)
        if (isExecutableFile(c) && hasSherpaOnnx(c)) return c;
    return std::nullopt;
}

ParakeetPaths ParakeetAutoInstaller::installedPaths(const ParakeetSetupEnvironment& env) {
    // binaryPath names a placeholder file inside the model folder, not a program.
    return {(modelDir(env) / "nemo_asr_inference").string(), (modelDir(env) / "model.int8.onnx").string()};
}

std::optional<ParakeetPaths> ParakeetAutoInstaller::configuredOrInstalledPaths(
    const std::optional<std::string>& binaryPath, const std::optional<std::string>& modelPath) {
    // Example: binaryPath given, modelPath absent, model installed and a sherpa Python found:
    // binaryPath is kept and modelPath becomes the installed model.int8.onnx. Without an
    // installation the result is nothing.
    ParakeetPaths paths{binaryPath.value_or(""), modelPath.value_or("")};
    if ((paths.binaryPath.empty() || paths.modelPath.empty()) && modelExists() && findPythonWithSherpa()) {
        const ParakeetPaths found = installedPaths();
        if (paths.binaryPath.empty()) paths.binaryPath = found.binaryPath;
        if (paths.modelPath.empty()) paths.modelPath = found.modelPath;
    }
    if (paths.binaryPath.empty() || paths.modelPath.empty()) return std::nullopt;
    return paths;
}

void ParakeetAutoInstaller::installIfNeeded(std::function<void(const InstallStep&)> onProgress,
                                            std::function<void(const ParakeetInstallResult&)> onComplete) {
    // The callbacks are moved into the pool task; onComplete gets installNow's result, which may
    // be an error string.
    globalAsync([onProgress = std::move(onProgress), onComplete = std::move(onComplete)] {
        onComplete(installNow(onProgress, ParakeetSetupEnvironment::current()));
    });
}

ParakeetInstallResult ParakeetAutoInstaller::installNow(const std::function<void(const InstallStep&)>& onProgress,
                                                        const ParakeetSetupEnvironment& env) {
    using Kind = InstallStep::Kind;
    // A null onProgress is tolerated; each step is then silent.
    auto report = [&](Kind kind, double fraction = 0) {
        if (onProgress) onProgress(InstallStep{kind, fraction});
    };
    try {
        // An installation already complete returns its paths without reporting any step.
        if (modelExists(env) && findPythonWithSherpa(env)) return installedPaths(env);
        report(Kind::checkingPython);
        // The returned interpreter is not kept; later findPythonWithSherpa calls find the venv's
        // interpreter first.
        if (!findPythonWithSherpa(env))
            parakeet_setup::ensureVenvWithSherpa(env, [&] { report(Kind::installingPackage); });

        if (!modelExists(env)) {
            const fs::path folder = env.home / ".talvex" / "parakeet";
            fs::create_directories(folder);  // a failure is thrown as it is
            const fs::path archive = folder / (std::string(modelName) + ".tar.bz2");
            // Progress is forwarded only when the whole percent changes; a zero total means the
            // size is unknown and nothing is shown.
            int lastPercent = -1;
            FileDownloadOptions options;
            options.maximumSize = env.maximumArchiveBytes;
            options.onProgress = [&](std::uint64_t received, std::uint64_t total) {
                if (total == 0) return;
                const double fraction = std::min(1.0, static_cast<double>(received) / static_cast<double>(total));
                const int percent = static_cast<int>(fraction * 100);
                if (percent == lastPercent) return;  // the HUD shows whole percents
                lastPercent = percent;
                report(Kind::downloadingModel, fraction);
            };
            try {
                // Exceptions other than FileDownloadError reach the outer catch with their own
                // text.
                downloadFile(modelURL(env, modelName), archive, options);
            } catch (const FileDownloadError& e) {
                throw ParakeetInstallError::downloadFailed(e.what());
            }
            report(Kind::extractingModel);
            try {
                parakeet_setup::extractArchive(archive, folder, modelName);
            } catch (const parakeet_setup::ExtractError& e) {
                throw ParakeetInstallError::extractFailed(e.what());  // the archive stays for a look
            }
            std::error_code ec;
            // The archive is deleted only after a successful extraction.
            fs::remove(archive, ec);
            // A folder that passed extraction but lacks tokens.txt or the model file is removed so
            // no half model is left.
            if (!modelExists(env)) {
                fs::remove_all(modelDir(env), ec);
                throw ParakeetInstallError::extractFailed("the archive has no model.int8.onnx or tokens.txt");
            }
        }
        report(Kind::configuringPaths);
        const ParakeetPaths paths = installedPaths(env);
        // A failure to write the placeholder is swallowed inside writePlaceholder.
        writePlaceholder(paths.binaryPath);
        report(Kind::complete);
        return paths;
    } catch (const std::exception& e) {
        // The variant takes its string alternative, carrying the exception's text to onComplete.
        return std::string(e.what());
    }
}

// ---- ParakeetDownloader ----------------------------------------------------------------

ParakeetDownloader::ParakeetDownloader(ParakeetSetupEnvironment env) : env_(std::move(env)) {}

void ParakeetDownloader::startDownload() {
    // Resetting the flag lets a downloader start again after a cancel.
    cancelled_ = false;
    // The thread holds a shared_ptr to the object until runNow returns, so the downloader must
    // already be owned by a shared_ptr.
    std::thread([self = shared_from_this()] { self->runNow(); }).detach();
}

// Only the flag changes; the transfer polls it through options.cancelled, and runNow checks it
// between steps.
void ParakeetDownloader::cancel() { cancelled_ = true; }

void ParakeetDownloader::complete(const ParakeetInstallResult& result) {
    // A cancelled run reports nothing, even a result that was already reached.
    if (!cancelled_ && onCompletion) onCompletion(result);
}

void ParakeetDownloader::runNow() {
    auto progress = [this](double fraction, const std::string& text) {
        if (!cancelled_ && onProgress) onProgress(fraction, text);
    };
    const fs::path modelsDir = env_.home / ".talvex" / "models";
    std::error_code ec;
    fs::create_directories(modelsDir, ec);
    // Any failure is delivered through complete as an error string.
    if (ec) return complete(std::string("Cannot create ") + modelsDir.string() + ": " + ec.message());
    const fs::path archive = modelsDir / "parakeet-sherpa.tar.bz2";
    // A stale archive from an earlier run is removed before downloading.
    fs::remove(archive, ec);

    progress(0.0, "Downloading Parakeet model (~126 MB)\u2026");
    FileDownloadOptions options;
    options.maximumSize = env_.maximumArchiveBytes;
    options.cancelled = [this] { return cancelled_.load(); };
    options.onProgress = [&](std::uint64_t received, std::uint64_t total) {
        // Without a known total, assumedTotalBytes is the denominator: 66,000,000 bytes received
        // gives fraction 0.5, text "62.9 / 125.9 MB (50%)" and overall progress 0.425.
        const double expected = static_cast<double>(total > 0 ? total : assumedTotalBytes);
        double fraction = static_cast<double>(received) / expected;
        // Written so a NaN also fails the test and becomes 0.
        if (!(fraction >= 0)) fraction = 0;
        fraction = std::min(fraction, 1.0);
        char text[128];
        std::snprintf(text, sizeof text, "Downloading: %.1f / %.1f MB  (%.0f%%)", static_cast<double>(received) / 1048576,
                      expected / 1048576, fraction * 100);
        // The download fills 0 to 0.85 of the bar; extraction, package setup and completion take
        // 0.87, 0.9 and 1.0.
        progress(fraction * 0.85, text);
    };
    try {
        downloadFile(modelURL(env_, modelName), archive, options);
    } catch (const DownloadCancelled&) {
        // A cancelled transfer ends the run with no report at all.
        return;
    } catch (const FileDownloadError& e) {
        return complete(std::string("Model download failed: ") + e.what());
    }
    // A cancel arriving just as the transfer finished still removes the archive and reports
    // nothing.
    if (cancelled_) {
        fs::remove(archive, ec);
        return;
    }

    progress(0.87, "Extracting model files\u2026");
    try {
        parakeet_setup::extractArchive(archive, modelsDir, modelName);
    } catch (const parakeet_setup::ExtractError& e) {
        // Unlike installNow, a failed extraction deletes the archive here.
        fs::remove(archive, ec);
        // exitStatus selects the message: kUnusableModel keeps extractArchive's reason, 0 means
        // the folder was missing, anything else is tar's status, or -1 when tar could not run or
        // the move failed.
        if (e.exitStatus == parakeet_setup::kUnusableModel)
            return complete(std::string("Model extraction failed: ") + e.what());
        if (e.exitStatus == 0) return complete(std::string("Extracted archive is missing model.int8.onnx or tokens.txt"));
        return complete("tar extraction failed (exit " + std::to_string(e.exitStatus) +
                        "). Archive may be corrupt \u2014 try again. (" + e.what() + ")");
    }
    fs::remove(archive, ec);
    const fs::path modelFolder = modelsDir / modelName;
    // extractArchive does not check that both files are present, so it is checked here.
    if (!fs::exists(modelFolder / "model.int8.onnx", ec) || !fs::exists(modelFolder / "tokens.txt", ec)) {
        fs::remove_all(modelFolder, ec);  // half a model would only mislead the next look
        return complete(std::string("Extracted archive is missing model.int8.onnx or tokens.txt"));
    }

    progress(0.9, "Installing sherpa-onnx Python package\u2026");
    try {
        // An empty callback, since this route reports its own package step.
        if (!ParakeetAutoInstaller::findPythonWithSherpa(env_)) parakeet_setup::ensureVenvWithSherpa(env_, {});
    } catch (const std::exception&) {
        // The server names the missing package when it starts.
    }
    const fs::path placeholder = modelFolder / "nemo_asr_inference";
    writePlaceholder(placeholder);
    progress(1.0, "Done!");
    complete(ParakeetPaths{placeholder.string(), (modelFolder / "model.int8.onnx").string()});
}

}  // namespace talvex
