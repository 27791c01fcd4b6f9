// The installer and the settings window's downloader against a loopback
// download host with small archives, and a real virtual environment that
// installs the stand-in sherpa_onnx wheel without any network.
#include "backends/parakeet/ParakeetInstaller.h"
#include "backends/parakeet/ParakeetServerClient.h"
#include "LoopbackHttpServer.h"
#include "ParakeetStandIn.h"
#include "TempDir.h"
#include "platform/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

namespace talvex {
namespace {

namespace fs = std::filesystem;
using testing::EnvScope;
using testing::LoopbackHttpServer;
using testing::TempDir;
using Kind = InstallStep::Kind;

const std::string kAutoPath =
    "/k2-fsa/sherpa-onnx/releases/download/asr-models/sherpa-onnx-nemo-parakeet-ctc-0.11b-en.tar.bz2";
const char* const kAutoFolder = "sherpa-onnx-nemo-parakeet-ctc-0.11b-en";
const std::string kSheetPath = "/k2-fsa/sherpa-onnx/releases/download/asr-models/"
                               "sherpa-onnx-nemo-parakeet_tdt_ctc_110m-en-36000-int8.tar.bz2";

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A .tar.bz2 holding `folder` with the model files (and `padding` bytes of
// noise, so the transfer comes in many pieces).
std::string makeArchive(const fs::path& work, const std::string& folder, bool withModel, std::size_t padding = 0) {
    // Each folder gets its own staging tree. The folder sits inside `root`, so `tar -C root`
    // stores entries as `folder/...`, which is the layout the installers look for after unpacking.
    const fs::path root = work / ("src-" + folder);
    fs::create_directories(root / folder);
    if (withModel) {
        // The model gets a short text line plus kMinimumModelBytes zero bytes, so it is always
        // larger than that minimum and passes the size check that the "a 400-byte model" case
        // trips.
        std::ofstream(root / folder / "model.int8.onnx", std::ios::binary)
            << "stand-in model\n" << std::string(parakeet_setup::kMinimumModelBytes, '\0');
        std::ofstream(root / folder / "tokens.txt") << "<blk> 0\n";
    } else {
        // Without the model the archive still unpacks to the expected folder, but that folder
        // lacks model.int8.onnx and tokens.txt.
        std::ofstream(root / folder / "README") << "no model here\n";
    }
    if (padding) {
        // The fixed seed makes the noise the same on every run. Random bytes do not compress under
        // bzip2, so the archive stays close to `padding` bytes and the download arrives in many
        // reads.
        std::mt19937 rng(7);
        std::string noise(padding, '\0');
        for (auto& c : noise) c = static_cast<char>(rng());
        std::ofstream(root / folder / "noise.bin", std::ios::binary) << noise;
    }
    const fs::path archive = work / (folder + ".tar.bz2");
    // tar is run with an argument vector, not through a shell. `-C root` keeps the stored paths
    // relative to the staging tree.
    const ChildResult r = runChild({"tar", "-cjf", archive.string(), "-C", root.string(), folder});
    // A failed tar stops the test here, instead of the server quietly handing out an empty or
    // stale archive.
    if (r.exitStatus != 0) throw std::runtime_error("tar failed");
    return readFile(archive);
}

// A .tar.bz2 of `folder` as `shape` makes it under the archive's root.
std::string makeArchiveOf(const fs::path& work, const std::string& folder,
                          const std::function<void(const fs::path& root)>& shape) {
    // std::rand gives a new suffix on each call within a run, so the cases that build odd archives
    // never share a staging tree.
    const fs::path root = work / ("odd-" + std::to_string(std::rand()));
    fs::create_directories(root);
    // `shape` lays out whatever the case needs under `root`. tar is run without -h, so symbolic
    // links are stored as links and not followed.
    shape(root);
    // The "-odd" suffix keeps this archive apart from one that makeArchive builds for the same
    // folder name.
    const fs::path archive = work / (folder + "-odd.tar.bz2");
    const ChildResult r = runChild({"tar", "-cjf", archive.string(), "-C", root.string(), folder});
    if (r.exitStatus != 0) throw std::runtime_error("tar failed");
    return readFile(archive);
}

// Sends the archive bytes as a binary body with status default; both installers receive this as
// the download.
LoopbackHttpServer::Reply archiveReply(std::string body) {
    LoopbackHttpServer::Reply r;
    r.body = std::move(body);
    r.contentType = "application/octet-stream";
    return r;
}

// Collects every progress step. The mutex guards `steps` because the installer may call the
// recorder from its own thread.
struct Recorder {
    std::mutex m;
    std::vector<InstallStep> steps;
    void operator()(const InstallStep& s) {
        std::lock_guard lock(m);
        steps.push_back(s);
    }
    // Merges runs of equal kinds into one entry. For example, checkingPython, then
    // downloadingModel fifty times, then extractingModel gives three kinds, so the tests check the
    // order of stages and not how many updates each stage sent.
    std::vector<Kind> kinds() {
        std::lock_guard lock(m);
        std::vector<Kind> out;
        for (const auto& s : steps)
            if (out.empty() || out.back() != s.kind) out.push_back(s.kind);
        return out;
    }
};

// Each test gets its own temporary directory, loopback download server and environment, so no test
// touches the real home folder or the network.
class ParakeetInstallerTest : public ::testing::Test {
protected:
    TempDir dir{"talvex-pk-install"};
    LoopbackHttpServer server;
    // PYTHONPATH lets /usr/bin/python3 import the module from parakeetStandInDir. PIP_NO_INDEX
    // keeps pip off its package index. PYTHONDONTWRITEBYTECODE stops __pycache__ folders being
    // written into the shared module directory.
    EnvScope env{{{"PYTHONPATH", testing::parakeetStandInDir().string()},
                  {"PYTHONDONTWRITEBYTECODE", "1"},
                  {"PIP_NO_INDEX", "1"}}};

    // The home folder lies inside the test's temp directory and is created here. The installers
    // therefore write their .talvex tree where the test can list it and where it is removed
    // afterwards.
    ParakeetSetupEnvironment setup() {
        ParakeetSetupEnvironment e;
        e.home = dir.path / "home";
        fs::create_directories(e.home);
        // Only the system interpreter is offered, so the result of the Python check does not
        // depend on what else is installed.
        e.pythonCandidates = {"/usr/bin/python3"};
        e.downloadBaseURL = server.url("");
        // The routed paths already begin with "/". Dropping a trailing slash from the base URL
        // keeps base plus path from holding "//".
        if (e.downloadBaseURL.ends_with("/")) e.downloadBaseURL.pop_back();
        return e;
    }
    // Gives the error text of a failed result, or "" on success. It is used in assertion messages,
    // so a failure shows why.
    std::string error(const ParakeetInstallResult& r) { return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : ""; }
};

// Progress text truncates to whole percents: 0.429 gives 42%, not 43%.
TEST(InstallStepTest, HudTexts) {
    const std::vector<std::pair<InstallStep, std::string>> cases = {
        {{Kind::downloadingModel, 0.0}, "Parakeet: Downloading model (0%)\u2026"},
        {{Kind::downloadingModel, 0.429}, "Parakeet: Downloading model (42%)\u2026"},
        {{Kind::downloadingModel, 1.0}, "Parakeet: Downloading model (100%)\u2026"},
        {{Kind::checkingPython}, "Parakeet: Checking Python\u2026"},
        {{Kind::installingPackage}, "Parakeet: Installing sherpa-onnx\u2026"},
        {{Kind::extractingModel}, "Parakeet: Extracting model\u2026"},
        {{Kind::configuringPaths}, "Parakeet: Configuring paths\u2026"},
        {{Kind::complete}, "Parakeet: Ready \u2713"},
    };
    for (const auto& [step, text] : cases) EXPECT_EQ(step.hudMessage(), text);
    // The pip detail is cut to its first 200 characters: 300 'e's in, 200 out after the fixed
    // prefix.
    EXPECT_EQ(std::string(ParakeetInstallError::pipInstallFailed(std::string(300, 'e')).what()),
              "pip install sherpa-onnx failed: " + std::string(200, 'e'));
}

TEST_F(ParakeetInstallerTest, DownloadsUnpacksAndHandsOnPathsTheServerRuns) {
    const auto e = setup();
    // 400000 bytes of noise spread the transfer over many reads, so several download fractions are
    // reported.
    server.route("GET", kAutoPath, archiveReply(makeArchive(dir.path, ParakeetAutoInstaller::modelName, true, 400000)));
    Recorder steps;
    // std::ref hands over the recorder itself, not a copy, so the steps recorded during the
    // install can be read afterwards.
    const auto result = ParakeetAutoInstaller::installNow(std::ref(steps), e);
    ASSERT_TRUE(std::holds_alternative<ParakeetPaths>(result)) << error(result);
    const auto paths = std::get<ParakeetPaths>(result);
    EXPECT_EQ(steps.kinds(), (std::vector<Kind>{Kind::checkingPython, Kind::downloadingModel, Kind::extractingModel,
                                                Kind::configuringPaths, Kind::complete}));
    // Starting below zero lets a first fraction of 0.0 pass the strictly-greater check.
    double last = -1;
    for (const auto& s : steps.steps)
        if (s.kind == Kind::downloadingModel) {
            EXPECT_GT(s.fraction, last);  // whole percents, each once
            last = s.fraction;
        }
    // The last download update must be exactly 1.0, so the download reports its completion and not
    // just its final partial piece.
    EXPECT_DOUBLE_EQ(last, 1.0);
    EXPECT_TRUE(ParakeetAutoInstaller::modelExists(e));
    EXPECT_EQ(paths.modelPath, (ParakeetAutoInstaller::modelDir(e) / "model.int8.onnx").string());
    EXPECT_EQ(fs::path(paths.binaryPath).parent_path(), ParakeetAutoInstaller::modelDir(e));
    // Nothing is left beside the model: no archive, no temporary folder.
    std::vector<std::string> left;
    // Lists only the top level of the parakeet folder. The model folder must be the one entry; a
    // leftover archive or temporary folder would add a name.
    for (const auto& entry : fs::directory_iterator(e.home / ".talvex/parakeet")) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{ParakeetAutoInstaller::modelName});

    // The pair starts the sherpa-onnx server on that model.
    ParakeetServerClient::Options options;
    // The finder is fixed to the system interpreter, which sees the module through the fixture's
    // PYTHONPATH.
    options.findPython = [](bool) { return std::string("/usr/bin/python3"); };
    auto client = std::make_shared<ParakeetServerClient>(options);
    client->ensureReady(paths.binaryPath, paths.modelPath);
    const auto wav = dir.path / "a.wav";
    testing::writeAnswerWav(wav, "installed and answering");
    EXPECT_EQ(client->sendRequest(wav, 30), "installed and answering");

    // A second run finds the installation and reports no step.
    Recorder again;
    const auto second = ParakeetAutoInstaller::installNow(std::ref(again), e);
    ASSERT_TRUE(std::holds_alternative<ParakeetPaths>(second));
    EXPECT_EQ(std::get<ParakeetPaths>(second).modelPath, paths.modelPath);
    EXPECT_TRUE(again.steps.empty());
    // One request in all: the second run found the model and did not download again.
    EXPECT_EQ(server.requestCount(), 1u);
}

// Each case breaks one stage. The test then checks the message prefix, the stages reached before
// the failure, and that no model counts as installed afterwards.
TEST_F(ParakeetInstallerTest, FailuresSayWhatWentWrong) {
    struct Case {
        std::string name;
        std::function<void(ParakeetSetupEnvironment&)> prepare;
        std::string expectedStart;
        std::vector<Kind> kinds;
    };
    const std::vector<Case> cases = {
        {"404", [&](auto&) { server.route("GET", kAutoPath, LoopbackHttpServer::Reply::text("gone", 404)); },
         "Model download failed: ", {Kind::checkingPython}},
        {"html page", [&](auto&) {
             // An HTML page with status 200 completes the download and then fails the extraction.
             // The check below expects "bzip2" in the message.
             server.route("GET", kAutoPath, LoopbackHttpServer::Reply::text("<html><body>Sign in</body></html>"));
         },
         "Model extraction failed: ", {Kind::checkingPython, Kind::downloadingModel, Kind::extractingModel}},
        {"archive without the model", [&](auto&) {
             // This archive holds a valid model, but under another folder name, so the expected
             // folder is absent after unpacking.
             server.route("GET", kAutoPath, archiveReply(makeArchive(dir.path, "something-else", true)));
         },
         "Model extraction failed: the archive holds no folder sherpa-onnx-nemo-parakeet-ctc-0.11b-en",
         {Kind::checkingPython, Kind::downloadingModel, Kind::extractingModel}},
        // The installer writes into the model folder: a link there would take it elsewhere.
        {"a linked model folder", [&](auto&) {
             // The model folder in the archive is a directory link to a complete model elsewhere.
             // The check at the end of the loop makes sure nothing was written through that link.
             server.route("GET", kAutoPath, archiveReply(makeArchiveOf(dir.path, kAutoFolder, [&](const fs::path& root) {
                              // A model the link leads to, for the installer to finish into.
                              fs::create_directories(dir.path / "elsewhere");
                              std::ofstream(dir.path / "elsewhere" / "tokens.txt") << "<blk> 0\n";
                              std::ofstream(dir.path / "elsewhere" / "model.int8.onnx")
                                  << std::string(parakeet_setup::kMinimumModelBytes, 'm');
                              // The link takes the folder's own name under root, so tar stores the
                              // folder entry itself as a symbolic link.
                              fs::create_directory_symlink(dir.path / "elsewhere", root / kAutoFolder);
                          })));
         },
         "Model extraction failed: the archive's folder " + std::string(kAutoFolder) +
             " is a symbolic link; nothing was installed",
         {Kind::checkingPython, Kind::downloadingModel, Kind::extractingModel}},
        {"a linked model file", [&](auto&) {
             // Here only the model file is a link. Its target never exists, which does not matter
             // because tar stores the link and not the file it points to.
             server.route("GET", kAutoPath, archiveReply(makeArchiveOf(dir.path, kAutoFolder, [&](const fs::path& root) {
                              fs::create_directories(root / kAutoFolder);
                              std::ofstream(root / kAutoFolder / "tokens.txt") << "<blk> 0\n";
                              fs::create_symlink(dir.path / "elsewhere.onnx", root / kAutoFolder / "model.int8.onnx");
                          })));
         },
         "Model extraction failed: the archive's " + std::string(kAutoFolder) +
             "/model.int8.onnx is a symbolic link; nothing was installed",
         {Kind::checkingPython, Kind::downloadingModel, Kind::extractingModel}},
        {"a 400-byte model", [&](auto&) {
             // The model file is 400 bytes. The expected message rejects it as too small to be a
             // speech model.
             server.route("GET", kAutoPath, archiveReply(makeArchiveOf(dir.path, kAutoFolder, [&](const fs::path& root) {
                              fs::create_directories(root / kAutoFolder);
                              std::ofstream(root / kAutoFolder / "tokens.txt") << "<blk> 0\n";
                              std::ofstream(root / kAutoFolder / "model.int8.onnx") << std::string(400, 'm');
                          })));
         },
         "Model extraction failed: the archive's model.int8.onnx is only 400 bytes, not a speech model; "
         "nothing was installed",
         {Kind::checkingPython, Kind::downloadingModel, Kind::extractingModel}},
        {"an endless download", [&](ParakeetSetupEnvironment& e) {
             // The endless flag makes the 64 KiB body repeat without end, so only the installer's
             // 4 MiB cap can stop the transfer. 4 × 1024 × 1024 bytes appears as "4.0 MB" in the
             // message checked below.
             LoopbackHttpServer::Reply endless = archiveReply(std::string(64 * 1024, 'x'));
             endless.endless = true;
             server.route("GET", kAutoPath, endless);
             e.maximumArchiveBytes = 4 * 1024 * 1024;
         },
         "Model download failed: the download from ", {Kind::checkingPython}},
        {"no python", [&](ParakeetSetupEnvironment& e) {
             // With no candidates and an empty PYTHONPATH, the Python check has nothing to succeed
             // with.
             e.pythonCandidates.clear();
             ::setenv("PYTHONPATH", "", 1);
         },
         "Python 3 not found. Install it with your package manager (sudo apt install python3 python3-venv).",
         {Kind::checkingPython}},
    };
    for (const auto& c : cases) {
        // PYTHONPATH is set again for every case, since the "no python" case clears it.
        EnvScope scoped{{{"PYTHONPATH", testing::parakeetStandInDir().string()}}};
        auto e = setup();
        // The home folder is emptied and recreated, so modelExists and the folder listing reflect
        // only this case.
        fs::remove_all(e.home);
        fs::create_directories(e.home);
        c.prepare(e);
        Recorder steps;
        const std::string message = error(ParakeetAutoInstaller::installNow(std::ref(steps), e));
        // Only the prefix is compared, because the rest of the message carries details such as
        // URLs and tool output.
        EXPECT_EQ(message.substr(0, c.expectedStart.size()), c.expectedStart) << c.name << ": " << message;
        EXPECT_EQ(steps.kinds(), c.kinds) << c.name;
        EXPECT_FALSE(ParakeetAutoInstaller::modelExists(e)) << c.name;
        if (c.name == "404") {
            EXPECT_NE(message.find("404"), std::string::npos) << message;
        }
        if (c.name == "html page") {
            EXPECT_NE(message.find("bzip2"), std::string::npos) << message;
        }
        if (c.name == "an endless download") {
            EXPECT_NE(message.find(" is larger than the expected 4.0 MB; it was discarded"), std::string::npos) << message;
            // fs::is_empty throws if the folder is missing, so the folder must exist and must hold
            // nothing: the partial archive was deleted.
            EXPECT_TRUE(fs::is_empty(e.home / ".talvex/parakeet")) << "a partial download stayed";
        }
        // rfind at position 0 is a prefix test, so this check covers both "a linked" cases.
        if (c.name.rfind("a linked", 0) == 0) {
            // nemo_asr_inference is the file the installer places beside the model, as binaryPath
            // shows. Finding it under `elsewhere` would mean the installer followed the link.
            EXPECT_FALSE(fs::exists(dir.path / "elsewhere" / "nemo_asr_inference")) << "written outside its folder";
        }
    }
}

// Builds a wheel of the stand-in module for pip to install from a folder.
fs::path buildStandInWheel(const fs::path& folder) {
    // Builds the wheel offline with the system Python. No packaging tools are needed, only the zip
    // layout that pip reads.
    fs::create_directories(folder);
    // RECORD lists every file with its SHA-256 digest in URL-safe base64 with the "=" padding
    // removed, plus its size. RECORD's own line has empty hash and size fields.
    const std::string script = R"PY(
import base64, hashlib, sys, zipfile
src, out = sys.argv[1], sys.argv[2]
files = {
    "sherpa_onnx/__init__.py": open(src, "rb").read(),
    "sherpa_onnx-1.0.0.dist-info/METADATA": b"Metadata-Version: 2.1\nName: sherpa-onnx\nVersion: 1.0.0\n",
    "sherpa_onnx-1.0.0.dist-info/WHEEL": b"Wheel-Version: 1.0\nGenerator: talvex-test\nRoot-Is-Purelib: true\nTag: py3-none-any\n",
}
record = ""
for name, data in files.items():
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    record += "%s,sha256=%s,%d\n" % (name, digest, len(data))
record += "sherpa_onnx-1.0.0.dist-info/RECORD,,\n"
with zipfile.ZipFile(out, "w") as z:
    for name, data in files.items():
        z.writestr(name, data)
    z.writestr("sherpa_onnx-1.0.0.dist-info/RECORD", record)
)PY";
    const fs::path wheel = folder / "sherpa_onnx-1.0.0-py3-none-any.whl";
    // The module source and the output wheel path reach the script as argv[1] and argv[2].
    const ChildResult r = runChild({"/usr/bin/python3", "-c", script,
                                    (testing::parakeetStandInDir() / "sherpa_onnx/__init__.py").string(), wheel.string()});
    if (r.exitStatus != 0) throw std::runtime_error("could not build the wheel");
    return wheel;
}

TEST_F(ParakeetInstallerTest, MakesTheVenvAndInstallsThePackageThereOnly) {
    auto e = setup();
    const fs::path wheels = dir.path / "wheels";
    buildStandInWheel(wheels);
    // PIP_FIND_LINKS points pip at the built wheel; together with the fixture's PIP_NO_INDEX, pip
    // installs offline. The empty PYTHONPATH hides the module from the system interpreter. HOME
    // moves into the test's home folder.
    EnvScope pip{{{"PIP_FIND_LINKS", wheels.string()}, {"PYTHONPATH", ""}, {"HOME", e.home.string()}}};
    // The model is there already; only Python is missing.
    testing::StandInModel model{ParakeetAutoInstaller::modelDir(e)};
    // Precondition: no interpreter can import sherpa_onnx yet, so the install has to create one.
    ASSERT_FALSE(ParakeetAutoInstaller::findPythonWithSherpa(e));

    Recorder steps;
    const auto result = ParakeetAutoInstaller::installNow(std::ref(steps), e);
    ASSERT_TRUE(std::holds_alternative<ParakeetPaths>(result)) << error(result);
    // There is no downloadingModel step, because the model folder was already filled.
    EXPECT_EQ(steps.kinds(), (std::vector<Kind>{Kind::checkingPython, Kind::installingPackage, Kind::configuringPaths,
                                                Kind::complete}));
    EXPECT_EQ(ParakeetAutoInstaller::findPythonWithSherpa(e), e.venvPython().string());
    // The system's own Python did not get the package.
    EXPECT_NE(runChild({"/usr/bin/python3", "-c", "import sherpa_onnx"}).exitStatus, 0);

    // The server client's own finder takes the venv first, and it serves.
    const auto paths = std::get<ParakeetPaths>(result);
    // Default options, so the client finds the interpreter itself. Its candidates start with the
    // .talvex venv under HOME, as the finder test in the server client tests checks.
    auto client = std::make_shared<ParakeetServerClient>();
    client->ensureReady(paths.binaryPath, paths.modelPath);
    const auto wav = dir.path / "v.wav";
    testing::writeAnswerWav(wav, "from the venv");
    EXPECT_EQ(client->sendRequest(wav, 30), "from the venv");
}

// ---- The settings window's downloader -------------------------------------------------

struct SheetRecorder {
    std::mutex m;
    std::vector<std::pair<double, std::string>> progress;
    std::vector<ParakeetInstallResult> completions;
    // The callbacks capture `this`, so the recorder must stay alive for as long as the downloader
    // may call them.
    void attach(ParakeetDownloader& d) {
        d.onProgress = [this](double f, const std::string& t) {
            std::lock_guard lock(m);
            progress.emplace_back(f, t);
        };
        d.onCompletion = [this](const ParakeetInstallResult& r) {
            std::lock_guard lock(m);
            completions.push_back(r);
        };
    }
};

TEST_F(ParakeetInstallerTest, DownloaderProgressStaysUnderTheTransferShareThenSteps) {
    const auto e = setup();
    // 600000 bytes of noise give enough transfer updates for the ordering checks below.
    server.route("GET", kSheetPath, archiveReply(makeArchive(dir.path, ParakeetDownloader::modelName, true, 600000)));
    auto downloader = std::make_shared<ParakeetDownloader>(e);
    SheetRecorder rec;
    rec.attach(*downloader);
    // The completion is checked right after runNow returns, so runNow must report it on this
    // thread before returning.
    downloader->runNow();
    ASSERT_EQ(rec.completions.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<ParakeetPaths>(rec.completions[0]));
    const auto paths = std::get<ParakeetPaths>(rec.completions[0]);
    const fs::path folder = e.home / ".talvex/models" / ParakeetDownloader::modelName;
    EXPECT_EQ(paths.binaryPath, (folder / "nemo_asr_inference").string());
    EXPECT_EQ(paths.modelPath, (folder / "model.int8.onnx").string());
    EXPECT_TRUE(fs::exists(paths.binaryPath));
    EXPECT_FALSE(fs::exists(e.home / ".talvex/models/parakeet-sherpa.tar.bz2"));

    // Six is the least possible count: the opening line, at least one update, the 100% update, and
    // the three steps that follow the transfer.
    ASSERT_GE(rec.progress.size(), 6u);
    EXPECT_EQ(rec.progress.front(), std::make_pair(0.0, std::string("Downloading Parakeet model (~126 MB)\u2026")));
    const std::size_t n = rec.progress.size();
    // Indices 1 through n-4 are the transfer updates, since i + 3 < n means i ≤ n-4. Each must
    // stay at or below 0.85, never go down, and begin "Downloading: ".
    for (std::size_t i = 1; i + 3 < n; ++i) {
        EXPECT_LE(rec.progress[i].first, 0.85) << i;
        EXPECT_GE(rec.progress[i].first, rec.progress[i - 1].first) << i;
        EXPECT_EQ(rec.progress[i].second.rfind("Downloading: ", 0), 0u) << rec.progress[i].second;
    }
    // The transfer fills 0 to 0.85 and ends exactly there at 100%. Extracting (0.87), installing
    // (0.9) and done (1.0) follow.
    EXPECT_DOUBLE_EQ(rec.progress[n - 4].first, 0.85);
    EXPECT_NE(rec.progress[n - 4].second.find("(100%)"), std::string::npos) << rec.progress[n - 4].second;
    EXPECT_EQ(rec.progress[n - 3], std::make_pair(0.87, std::string("Extracting model files\u2026")));
    EXPECT_EQ(rec.progress[n - 2], std::make_pair(0.9, std::string("Installing sherpa-onnx Python package\u2026")));
    EXPECT_EQ(rec.progress[n - 1], std::make_pair(1.0, std::string("Done!")));
}

TEST_F(ParakeetInstallerTest, DownloaderFailuresAreReportedOnce) {
    struct Case {
        std::string name;
        LoopbackHttpServer::Reply reply;
        std::string expectedStart;
    };
    const std::vector<Case> cases = {
        {"404", LoopbackHttpServer::Reply::text("missing", 404), "Model download failed: "},
        {"html page", LoopbackHttpServer::Reply::text("<html>no</html>"), "tar extraction failed (exit 2). "
                                                                          "Archive may be corrupt \u2014 try again."},
        {"no model inside", archiveReply(makeArchive(dir.path, ParakeetDownloader::modelName, false)),
         "Extracted archive is missing model.int8.onnx or tokens.txt"},
    };
    for (const auto& c : cases) {
        const auto e = setup();
        // Removing .talvex makes each case start clean. The listing below then needs the models
        // folder to exist after every run, with nothing left inside it.
        fs::remove_all(e.home / ".talvex");
        server.route("GET", kSheetPath, c.reply);
        auto downloader = std::make_shared<ParakeetDownloader>(e);
        SheetRecorder rec;
        rec.attach(*downloader);
        downloader->runNow();
        // Exactly one completion, even though the failure may come up from more than one place.
        ASSERT_EQ(rec.completions.size(), 1u) << c.name;
        ASSERT_TRUE(std::holds_alternative<std::string>(rec.completions[0])) << c.name;
        const std::string message = std::get<std::string>(rec.completions[0]);
        EXPECT_EQ(message.substr(0, c.expectedStart.size()), c.expectedStart) << c.name << ": " << message;
        if (c.name == "404") {
            EXPECT_NE(message.find("404"), std::string::npos);
        }
        // No archive and no partial file stay behind.
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(e.home / ".talvex/models")) left.push_back(entry.path().filename());
        EXPECT_TRUE(left.empty()) << c.name << ": " << (left.empty() ? "" : left.front());
    }
}

TEST_F(ParakeetInstallerTest, CancelLeavesNoPartialFileAndReportsNothing) {
    const auto e = setup();
    auto reply = archiveReply(makeArchive(dir.path, ParakeetDownloader::modelName, true, 100000));
    // The 10-second delay holds the reply, so the cancel arrives while the download is still in
    // progress.
    reply.delaySeconds = 10;
    server.route("GET", kSheetPath, reply);
    auto downloader = std::make_shared<ParakeetDownloader>(e);
    SheetRecorder rec;
    rec.attach(*downloader);
    // runNow blocks, so it runs on a worker thread while this thread waits for the request and
    // then cancels.
    std::thread worker([&] { downloader->runNow(); });
    // This waits up to 10 seconds for the request to reach the server, so the cancel lands on a
    // download already in flight.
    ASSERT_TRUE(server.waitForRequests(1, 10));
    downloader->cancel();
    worker.join();
    // A cancelled run reports nothing: neither a result nor an error.
    EXPECT_TRUE(rec.completions.empty());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(e.home / ".talvex/models")) left.push_back(entry.path().filename());
    EXPECT_TRUE(left.empty()) << (left.empty() ? "" : left.front());
}

}  // namespace
}  // namespace talvex
