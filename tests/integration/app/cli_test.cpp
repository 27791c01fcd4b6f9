// The program's command line, run as a user would run it, against the real
// keyring of the headless desktop (scripts/with-desktop.sh).
#include "config/KeychainStore.h"

#include "OnboardingDone.h"
#include "RunProcess.h"
#include "gemini_mock/GeminiMock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ctime>
#include <fstream>

using namespace talvex;
using talvex::testing::runProcess;

namespace {

// Each test gets a fresh temporary home that is marked as onboarded. The real binary then runs
// with HOME pointing there, and GEMINI_API_KEY is named among the inherited variables to leave
// out, so a key in the test's own environment cannot reach the program. The missing-key check in
// the Gemini transcription test relies on this.
class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place, so the template must be a writable array rather
        // than a string literal.
        char tmpl[] = "/tmp/talvex-cli-test.XXXXXX";
        home_ = ::mkdtemp(tmpl);
        // Without this mark, a plain start of the service would open the first-start wizard. The
        // wizard test removes the mark itself.
        talvex::testing::markOnboardingCompleted(home_);
    }
    // Removes the whole temporary home, including everything the binary created under .talvex.
    void TearDown() override { std::filesystem::remove_all(home_); }

    talvex::testing::ProcessResult run(const std::vector<std::string>& args, const std::string& input = "") {
        return runProcess(TALVEX_BINARY, args, {{"HOME", home_.string()}}, input, {"GEMINI_API_KEY"});
    }
    std::filesystem::path configFile() const { return home_ / ".talvex" / "config.json"; }
    // Writes a configuration that holds only the keyring service name. Each test then keeps its
    // key under its own service rather than the default one.
    void useKeyringService(const std::string& service) {
        std::filesystem::create_directories(configFile().parent_path());
        std::ofstream(configFile()) << nlohmann::json({{"keychainService", service}}).dump();
    }

    std::filesystem::path home_;
};

}  // namespace

TEST_F(CommandLine, HelpPrintsUsageCreatesTheConfigurationAndIgnoresFurtherArguments) {
    // The third argument list shows that --help wins even over a following command that would need
    // a value. The .talvex folder is removed before every pass, so each pass proves the
    // configuration is written afresh.
    for (const auto& args : {std::vector<std::string>{"--help"}, {"-h"}, {"--help", "--set-api-key"}}) {
        std::filesystem::remove_all(home_ / ".talvex");
        const auto r = run(args);
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.out.rfind("talvex usage:\n  talvex ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("--set-api-key <KEY>"), std::string::npos);
        EXPECT_NE(r.out.find("(less secure: may end up in shell history)"), std::string::npos);
        EXPECT_NE(r.out.find("printf '%s' 'KEY' | talvex --set-api-key-stdin"), std::string::npos);
        EXPECT_NE(r.out.find("--clear-api-key"), std::string::npos);
        EXPECT_EQ(r.err, "");
        ASSERT_TRUE(std::filesystem::exists(configFile()));
        const auto config = nlohmann::json::parse(std::ifstream(configFile()));
        // These are the counts of default workflows, dictation modes and utilities written into a
        // new configuration. They must change whenever those defaults do.
        EXPECT_EQ(config["voiceWorkflows"].size(), 110u);
        EXPECT_EQ(config["dictationModes"].size(), 5u);
        EXPECT_EQ(config["customUtilities"].size(), 4u);
    }
}

TEST_F(CommandLine, BadInvocationsFailWithTheirMessageAndStatusOne) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--set-api-key"}, "Fatal error: Missing value for --set-api-key.\n"},
        {{"--bogus", "--help"}, "Fatal error: Unknown argument: --bogus. Use --help to list commands.\n"},
        {{"--HELP"}, "Fatal error: Unknown argument: --HELP. Use --help to list commands.\n"},
    };
    // Every bad invocation must stop before doing anything: status 1, exactly one fatal line on
    // standard error, and nothing on standard output.
    for (const auto& [args, expected] : cases) {
        const auto r = run(args);
        EXPECT_EQ(r.exitStatus, 1) << args[0];
        EXPECT_EQ(r.err, expected);
        EXPECT_EQ(r.out, "");
    }
    // Whitespace-only standard input counts as an empty key, because the stdin command trims what
    // it reads. By contrast, --set-api-key stores its argument exactly as given, as the keyring
    // test shows.
    const auto blank = run({"--set-api-key-stdin"}, "  \n \t\n");
    EXPECT_EQ(blank.exitStatus, 1);
    EXPECT_EQ(blank.err, "Fatal error: API key cannot be empty.\n");
}

TEST_F(CommandLine, BrokenConfigurationIsFatalAndNamesTheKey) {
    const std::string path = configFile().string();
    const std::pair<std::string, std::string> cases[] = {
        {R"({"maxRecordingSeconds": "90"})", path + ": \"maxRecordingSeconds\" must be an integer"},
        {R"({"maxWordsPerSecond": 1e400})",
         path + ": \"maxWordsPerSecond\" must be a number between -1.7e308 and 1.7e308 (found 1e400)"},
        // Printing this value whole once overflowed the stack of every command.
        {"{\"languageMode\": " + std::string(70'000, '[') + std::string(70'000, ']') + "}",
         path + ": \"languageMode" + [] {
             // The expected key path stops after 29 "[0]" steps and an ellipsis. The message
             // therefore names a shortened path instead of all 70 000 levels of nesting.
             std::string path;
             for (int i = 0; i < 29; ++i) path += "[0]";
             return path;
         }() + "[\"\u2026 must be nested no more than 512 levels deep"},
    };
    // Every command reads the configuration first, so --help is enough to reach each error.
    // Standard output must stay empty in every case.
    for (const auto& [text, message] : cases) {
        std::filesystem::create_directories(configFile().parent_path());
        std::ofstream(configFile()) << text;
        const auto r = run({"--help"});
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, "Fatal error: " + message + "\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(CommandLine, AConfigurationThatIsNoFileIsFatalAndLeftAlone) {
    std::filesystem::create_directories(configFile().parent_path());
    // A named pipe in place of the configuration would block a plain open until a writer appears.
    // The program must refuse it by its kind, and the last check confirms the pipe was not
    // replaced by a default file.
    ASSERT_EQ(::mkfifo(configFile().c_str(), 0600), 0);
    const auto r = run({"--help"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "Fatal error: Cannot read " + configFile().string() +
                         ": it is a named pipe, not a file. Talvex leaves it as it is: put the configuration file "
                         "there, or move it away to start with defaults.\n");
    EXPECT_EQ(std::filesystem::status(configFile()).type(), std::filesystem::file_type::fifo);
}

TEST_F(CommandLine, KeyCommandsStoreAndRemoveTheKeyInTheKeyring) {
    // The process id keeps the service name distinct between runs of the suite, so entries stored
    // by one run are not seen by another.
    const std::string service = "talvex-cli-" + std::to_string(::getpid());
    useKeyringService(service);
    const std::string where = "(" + service + "/gemini_api_key).";

    // The spaces around the argument are kept in the stored key. The stdin variant that follows
    // trims both the leading space and the trailing newline.
    auto r = run({"--set-api-key", "  spaced key  "});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "Gemini API key saved to the system keyring " + where + "\n");
    EXPECT_EQ(KeychainStore::read(service, "gemini_api_key"), "  spaced key  ");

    r = run({"--set-api-key-stdin"}, "  from-stdin\n");
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(KeychainStore::read(service, "gemini_api_key"), "from-stdin");

    // Clearing twice must succeed both times with the same message, so removing a key that is
    // already gone is not an error.
    for (int i = 0; i < 2; ++i) {
        r = run({"--clear-api-key"});
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.out, "Gemini API key removed from the system keyring " + where + "\n");
    }
    EXPECT_EQ(KeychainStore::read(service, "gemini_api_key"), std::nullopt);
}

// On a session bus whose keyring never answers (locked, its prompt waiting,
// or hung), the key commands give up with the message and status 1 instead
// of waiting for good. timeout(1) would end a hung command with 124.
TEST_F(CommandLine, KeyCommandsEndWithAMessageWhenTheKeyringDoesNotAnswer) {
    const std::string script =
        "\"$1\" > \"$3/standin.out\" & standin=$!; i=0; "
        "while [ $i -lt 100 ] && ! grep -q ready \"$3/standin.out\" 2>/dev/null; do sleep 0.05; i=$((i+1)); done; "
        "shift; talvex=$1; shift 2; timeout 20 \"$talvex\" \"$@\"; status=$?; kill $standin; exit $status";
    const std::pair<std::vector<std::string>, std::string> commands[] = {
        {{"--set-api-key", "AIzaNEVER-STORED"}, ""},
        {{"--set-api-key-stdin"}, "AIzaNEVER-STORED\n"},
        {{"--clear-api-key"}, ""},
    };
    for (const auto& [args, input] : commands) {
        std::vector<std::string> argv = {"--", "/bin/sh", "-c", script, "sh", TALVEX_SECRET_STANDIN, TALVEX_BINARY,
                                         home_.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto started = std::chrono::steady_clock::now();
        const auto r = runProcess("/usr/bin/dbus-run-session", argv, {{"HOME", home_.string()}}, input,
                                  {"GEMINI_API_KEY"});
        // The elapsed time is only printed as a figure. The status check is what rejects a hang,
        // since the inner timeout's 124 is not 1.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("[figure] %s against an unanswering keyring ended after %.1f s\n", args[0].c_str(), seconds);
        EXPECT_EQ(r.exitStatus, 1) << args[0] << ": " << r.out << r.err;
        // (The private bus's daemon may write its own notices before.)
        EXPECT_TRUE(r.err.ends_with("\nFatal error: Keyring locked \u2014 unlock it, or set GEMINI_API_KEY\n") ||
                    r.err == "Fatal error: Keyring locked \u2014 unlock it, or set GEMINI_API_KEY\n")
            << args[0] << ": " << r.err;
        // The stdin case feeds a key, yet nothing may be printed as saved.
        EXPECT_EQ(r.out, "") << args[0];
    }
}

TEST_F(CommandLine, VersionPrintsTheBuildVersion) {
    const auto r = run({"--version"});
    EXPECT_EQ(r.exitStatus, 0);
    // Only the prefix is fixed; the text after it comes from the build.
    EXPECT_EQ(r.out.rfind("Talvex ", 0), 0u);
}

TEST_F(CommandLine, TheServiceRunsUntilSignalledAndEachStartAppendsToTheEventLog) {
    // Both signals run one after another in the same home. Each must end with status 0, and the
    // log must end up holding both starts.
    for (const char* signal : {"TERM", "INT"}) {
        // timeout(1) sends the signal after a second; --preserve-status returns talvex's own status.
        const auto r = runProcess("/usr/bin/timeout", {"--preserve-status", "-s", signal, "1.5", TALVEX_BINARY},
                                  {{"HOME", home_.string()}}, "", {"GEMINI_API_KEY"});
        EXPECT_EQ(r.exitStatus, 0) << signal << ": " << r.err;
        // The banner is checked as a prefix: the started line, the configuration path, and the
        // model line for a configuration created fresh in this home.
        EXPECT_EQ(r.out.rfind("Talvex started\nConfig: " + configFile().string() + "\nModel: gemini-2.5-flash\n", 0), 0u)
            << r.out;
    }
    std::ifstream log(home_ / ".talvex" / "logs" / "talvex.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    // Each start adds at least a boot line and a start line. Exactly two of each shows that the
    // second start appended to the log instead of truncating it. The first line must be the first
    // start's boot line.
    ASSERT_GE(lines.size(), 4u);
    int boots = 0, starts = 0;
    for (const auto& l : lines) {
        boots += l.find("] [boot] logger started at ") != std::string::npos;
        starts += l.find("] app_started version=") != std::string::npos;
    }
    EXPECT_EQ(boots, 2);
    EXPECT_EQ(starts, 2);
    EXPECT_NE(lines[0].find("[boot] logger started at "), std::string::npos);
}

// Folders and meeting audio that earlier versions left readable by all are
// the user's alone after a start, and what the service writes is created so;
// its core limit is 0. Nothing outside the data folder, the meetings and the
// logs is visited (the models folder keeps its modes).
TEST_F(CommandLine, TheServiceKeepsTheDataFolderMeetingsAndLogsToTheOwner) {
    namespace fs = std::filesystem;
    const fs::path base = home_ / ".talvex";
    const fs::path meeting = base / "meetings" / "0A1B";
    const fs::path chunk = meeting / "chunk-0001.wav";
    const fs::path models = base / "models";
    fs::create_directories(meeting);
    fs::create_directories(base / "logs");
    fs::create_directories(models);
    std::ofstream(chunk) << "RIFF";
    std::ofstream(models / "model.bin") << "weights";
    // Group and others get read and execute on the folders and read on the files. This gives the
    // service permissions to narrow back to the owner.
    for (const fs::path& p : {base, base / "meetings", meeting, base / "logs", models})
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    for (const fs::path& p : {chunk, models / "model.bin"})
        fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);

    // The shell reads the service's limits while it runs, then ends it.
    const std::string script = "umask 022; \"$0\" & pid=$!; sleep 1.5; grep '^Max core file size' /proc/$pid/limits; "
                               "kill -TERM $pid; wait $pid";
    // The binary is passed as $0. With umask 022, new files would otherwise be readable by all, so
    // an owner-only log shows that the service sets its own modes.
    const auto r = runProcess("/bin/sh", {"-c", script, TALVEX_BINARY}, {{"HOME", home_.string()}}, "",
                              {"GEMINI_API_KEY"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // The spacing follows the columns of /proc/PID/limits. Both the soft and the hard limit must
    // read 0.
    EXPECT_NE(r.out.find("Max core file size        0                    0"), std::string::npos) << r.out;

    // symlink_status reads the path itself, without following a link, and the mask keeps only the
    // permission bits.
    auto modeOf = [](const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::mask; };
    const fs::perms folder = fs::perms::owner_all, file = fs::perms::owner_read | fs::perms::owner_write;
    for (const fs::path& p : {base, base / "meetings", meeting, base / "logs"}) EXPECT_EQ(modeOf(p), folder) << p;
    EXPECT_EQ(modeOf(chunk), file);
    EXPECT_EQ(modeOf(base / "logs" / "talvex.log"), file);
    // The models folder and its file keep others-read. This shows the service left them alone
    // while tightening the rest.
    EXPECT_EQ(modeOf(models) & fs::perms::others_read, fs::perms::others_read);
    EXPECT_EQ(modeOf(models / "model.bin") & fs::perms::others_read, fs::perms::others_read);
}

// What an interrupted model download or unpacking left is removed at the
// next start once old; a fresh one (another process's) stays.
TEST_F(CommandLine, TheServicePurgesOldPartialDownloadsFromTheModelsFolders) {
    namespace fs = std::filesystem;
    const fs::path base = home_ / ".talvex";
    // The fresh file follows the same hidden ".download-" naming as the old ones. Only its
    // timestamp, which is left at creation time, sets it apart.
    const fs::path oldDownload = base / "models" / "whisper" / ".ggml-base.bin.download-Ab3xYz";
    const fs::path oldArchive = base / "models" / ".parakeet-sherpa.tar.bz2.download-Q1w2E3";
    const fs::path oldUnpacking = base / "parakeet" / ".extract-R4t5Y6";
    const fs::path fresh = base / "models" / "whisper" / ".ggml-small.bin.download-Zz9Yy8";
    fs::create_directories(oldDownload.parent_path());
    fs::create_directories(oldUnpacking / "model");
    for (const fs::path& p : {oldDownload, oldArchive, fresh, oldUnpacking / "model" / "model.int8.onnx"})
        std::ofstream(p) << "partial";
    // Both the access time and the modification time are set an hour back. AT_SYMLINK_NOFOLLOW
    // makes each call change the path itself.
    const timespec hourAgo{std::time(nullptr) - 3600, 0};
    const timespec times[2] = {hourAgo, hourAgo};
    for (const fs::path& p : {oldDownload, oldArchive, oldUnpacking / "model" / "model.int8.onnx",
                              oldUnpacking / "model", oldUnpacking})
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;

    const auto r = runProcess("/usr/bin/timeout", {"--preserve-status", "-s", "TERM", "1.5", TALVEX_BINARY},
                              {{"HOME", home_.string()}}, "", {"GEMINI_API_KEY"});
    // timeout sends TERM after 1.5 s. The purge of old leftovers must already have run at start-up
    // by then, while the fresh download survives.
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_FALSE(fs::exists(oldDownload));
    EXPECT_FALSE(fs::exists(oldArchive));
    EXPECT_FALSE(fs::exists(oldUnpacking));
    EXPECT_TRUE(fs::exists(fresh));
}

TEST_F(CommandLine, PostProcessCleansStandardInputWithTheUsersSettings) {
    std::filesystem::create_directories(configFile().parent_path());
    std::ofstream(configFile()) << R"({"replacements": {"talvecks": "Talvex"}})";
    // One run must apply the configured replacement, drop the fillers and turn the spoken "new
    // paragraph" into a blank line. The output must end with a newline.
    const auto r = run({"--post-process"}, "um so talvecks is uh great new paragraph thanks");
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find("Talvex"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(" um "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n\n"), std::string::npos) << r.out;  // the spoken paragraph break survives
    EXPECT_EQ(r.out.back(), '\n');
}

namespace {
// Debian's recording of "go somewhere and do something", as a WAV file.
std::filesystem::path somethingWav(const std::filesystem::path& dir) {
    const auto wav = dir / "something.wav";
    // sox wraps the raw 16 kHz, signed 16-bit, mono samples of a system-installed test recording
    // in a WAV header. The test therefore needs that recording on the machine.
    const auto r = runProcess("/usr/bin/sox", {"-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1",
                                               "/usr/share/pocketsphinx/test/data/something.raw", wav.string()});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return wav;
}
}  // namespace

TEST_F(CommandLine, TranscribePrintsTheTranscriptOfAFileWithTheLocalRecogniser) {
    std::filesystem::create_directories(configFile().parent_path());
    // "apple_builtin" is the configuration value for the local recogniser. Its transcript must
    // match word for word, in lower case and without punctuation.
    std::ofstream(configFile()) << R"({"transcriptionBackend": "apple_builtin"})";
    const auto wav = somethingWav(home_);
    auto r = run({"--transcribe", wav.string()});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "go somewhere and do something\n");

    // A video goes through its sound track first.
    const auto video = home_ / "clip.mp4";
    // ffmpeg combines three seconds of black 64x64 video with the WAV audio encoded as AAC.
    // -shortest ends the file with the shorter of the two streams.
    const auto made = runProcess("/usr/bin/ffmpeg", {"-loglevel", "error", "-f", "lavfi", "-i", "color=c=black:s=64x64:d=3",
                                                     "-i", wav.string(), "-shortest", "-c:v", "libx264", "-c:a", "aac",
                                                     video.string()});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    r = run({"--transcribe", video.string()});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "go somewhere and do something\n");

    // A missing value, a missing file and an unsupported extension each fail with status 1. The
    // message names the extension of the file given, here json.
    const std::pair<std::vector<std::string>, std::string> failures[] = {
        {{"--transcribe"}, "Fatal error: Missing value for --transcribe.\n"},
        {{"--transcribe", (home_ / "missing.wav").string()}, "Fatal error: No such file: " + (home_ / "missing.wav").string() + ".\n"},
        {{"--transcribe", configFile().string()},
         "Fatal error: 'json' files are not supported. Try MP3, M4A, MP4, MOV, or WAV.\n"},
    };
    for (const auto& [args, err] : failures) {
        r = run(args);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(CommandLine, TranscribeUploadsTheAudioToGeminiAndRetriesARateLimit) {
    const auto wav = somethingWav(home_);
    talvex::testing::GeminiMock mock;
    // The first reply is a 429. Success with exactly two recorded requests therefore means a
    // single retry, and the later checks inspect the retried request.
    mock.enqueue(talvex::testing::MockReply::withError(429, "Resource exhausted"));
    mock.enqueue(talvex::testing::MockReply::withTranscript("Go somewhere and do something."));
    std::filesystem::create_directories(configFile().parent_path());
    std::ofstream(configFile()) << R"({"geminiModel": "gemini-test"})";
    auto r = runProcess(TALVEX_BINARY, {"--transcribe", wav.string()},
                        {{"HOME", home_.string()}, {"GEMINI_API_KEY", "test-key"}, {"TALVEX_GEMINI_BASE_URL", mock.baseURL()}});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "Go somewhere and do something.\n");
    const auto requests = mock.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The model name comes from the configuration. The key must travel only in the header and must
    // not appear in the request body.
    EXPECT_NE(requests[1].path.find("gemini-test:generateContent"), std::string::npos) << requests[1].path;
    EXPECT_EQ(requests[1].header("x-goog-api-key"), "test-key");
    EXPECT_EQ(requests[1].body.find("test-key"), std::string::npos);

    // No key at all: the missing-key error names the variable.
    r = run({"--transcribe", wav.string()});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "Fatal error: Gemini API key is missing. Set GEMINI_API_KEY or run --set-api-key-stdin, then restart.\n");
}

namespace {
// A valid WAV file that holds no samples at all.
std::filesystem::path emptyWav(const std::filesystem::path& dir) {
    const auto wav = dir / "empty.wav";
    // -n supplies no input, and "trim 0 0" cuts the result to zero length. What remains is a
    // header with no samples.
    const auto r = runProcess("/usr/bin/sox", {"-n", "-r", "16000", "-c", "1", "-b", "16", wav.string(), "trim", "0", "0"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return wav;
}
}  // namespace

TEST_F(CommandLine, TranscribeOfAnEmptyFileSaysNoSpeechWithEitherBackend) {
    const auto wav = emptyWav(home_);
    talvex::testing::GeminiMock mock;
    mock.setFallback(talvex::testing::MockReply::withTranscript("should not be asked"));
    std::filesystem::create_directories(configFile().parent_path());
    // With either backend the answer is status 0, empty output and a notice on standard error. The
    // mock's fallback reply must never be requested.
    for (const char* backend : {"apple_builtin", "gemini"}) {
        std::ofstream(configFile()) << nlohmann::json({{"transcriptionBackend", backend}}).dump();
        const auto r = runProcess(TALVEX_BINARY, {"--transcribe", wav.string()},
                                  {{"HOME", home_.string()}, {"GEMINI_API_KEY", "test-key"},
                                   {"TALVEX_GEMINI_BASE_URL", mock.baseURL()}});
        EXPECT_EQ(r.exitStatus, 0) << backend << ": " << r.err;
        EXPECT_EQ(r.out, "") << backend;
        EXPECT_EQ(r.err, "No speech detected in file.\n") << backend;
    }
    EXPECT_EQ(mock.requestCount(), 0u);
}

TEST_F(CommandLine, TranscribeTakesOnlyRegularFilesAndNeverWaitsOnAPipe) {
    const auto folder = home_ / "talk.wav";  // a directory with an audio name
    std::filesystem::create_directories(folder);
    const auto fifo = home_ / "stream.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string notAudio = ", not an audio or video file. Give the path of a file such as talk.m4a.\n";
    // Each non-regular path is named by its kind: a directory even when its name ends in .wav, the
    // home folder itself, a named pipe, and a device.
    const std::pair<std::string, std::string> cases[] = {
        {folder.string(), "Fatal error: " + folder.string() + " is a directory" + notAudio},
        {home_.string(), "Fatal error: " + home_.string() + " is a directory" + notAudio},
        {fifo.string(), "Fatal error: " + fifo.string() + " is a named pipe" + notAudio},
        {"/dev/null", "Fatal error: /dev/null is a device" + notAudio},
    };
    for (const auto& [path, err] : cases) {
        // A pipe without a writer would block an open for ever: timeout(1) ends such a run.
        const auto r = runProcess("/usr/bin/timeout", {"20", TALVEX_BINARY, "--transcribe", path},
                                  {{"HOME", home_.string()}}, "", {"GEMINI_API_KEY"});
        EXPECT_EQ(r.exitStatus, 1) << path;
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(CommandLine, TranscribeReadsFilesWhoseNamesLookLikeUrlsAsFiles) {
    std::filesystem::create_directories(configFile().parent_path());
    std::ofstream(configFile()) << R"({"transcriptionBackend": "apple_builtin"})";
    const auto wav = somethingWav(home_);
    const auto dir = home_ / "media";
    std::filesystem::create_directories(dir);
    // Names with a scheme-like prefix must be opened as plain files. Each is a copy of the same
    // WAV, so the expected transcript is known.
    for (const std::string name : {"pipe:0.wav", "http:x.wav"}) {
        std::filesystem::copy_file(wav, dir / name);
        // Relative, from the file's folder (env -C), and absolute. Standard
        // input holds other words: reading it would show.
        const auto relative = runProcess("/usr/bin/env", {"-C", dir.string(), TALVEX_BINARY, "--transcribe", name},
                                         {{"HOME", home_.string()}}, "not this", {"GEMINI_API_KEY"});
        // env -C runs the binary from inside the folder, so the bare name resolves relative to it.
        // Had the binary read standard input, "not this" would have produced other words.
        EXPECT_EQ(relative.exitStatus, 0) << name << ": " << relative.err;
        EXPECT_EQ(relative.out, "go somewhere and do something\n") << name;
        const auto absolute = run({"--transcribe", (dir / name).string()});
        EXPECT_EQ(absolute.exitStatus, 0) << name << ": " << absolute.err;
        EXPECT_EQ(absolute.out, "go somewhere and do something\n") << name;
    }
}

TEST_F(CommandLine, TranscribePrintsOnlyTheTranscriptOnStandardOutput) {
    // Unreadable stores are moved aside with a notice: on standard error.
    std::filesystem::create_directories(configFile().parent_path());
    std::ofstream(configFile()) << R"({"transcriptionBackend": "apple_builtin"})";
    // Both stores hold broken JSON, and only the stats store's notice is checked by name. The
    // transcript must still be the only text on standard output.
    for (const char* store : {"stats.json", "profile.json"})
        std::ofstream(configFile().parent_path() / store) << "{ not json";
    const auto wav = somethingWav(home_);
    const auto r = run({"--transcribe", wav.string()});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "go somewhere and do something\n");
    EXPECT_NE(r.err.find("stats.json could not be read"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("moved it to"), std::string::npos) << r.err;
}

TEST_F(CommandLine, TranscribeWithGeminiSendsUncompressedAudioAsAac) {
    const auto wav = somethingWav(home_);
    talvex::testing::GeminiMock mock;
    mock.setFallback(talvex::testing::MockReply::withTranscript("Go somewhere and do something."));
    std::filesystem::create_directories(configFile().parent_path());
    std::ofstream(configFile()) << R"({"transcriptionBackend": "gemini"})";
    const auto r = runProcess(TALVEX_BINARY, {"--transcribe", wav.string()},
                              {{"HOME", home_.string()}, {"GEMINI_API_KEY", "test-key"},
                               {"TALVEX_GEMINI_BASE_URL", mock.baseURL()}});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "Go somewhere and do something.\n");
    const auto requests = mock.requests();
    ASSERT_EQ(requests.size(), 1u);
    // parts[1] of the first content carries the audio as inline data. Its declared type must be
    // AAC even though the input is a WAV.
    const auto inlineData = requests[0].json()["contents"][0]["parts"][1]["inlineData"];
    EXPECT_EQ(inlineData["mimeType"], "audio/aac");
    // 32 kbit/s mono: about a tenth of the 16-bit WAV, base64 included.
    const double base64 = double(inlineData["data"].get<std::string>().size());
    // Less than a fifth of the WAV's size shows the audio was compressed. More than 1000 base64
    // characters shows it was actually sent.
    EXPECT_LT(base64, 0.2 * double(std::filesystem::file_size(wav))) << base64;
    EXPECT_GT(base64, 1000.0);
}

// The first start opens the wizard; once finished, or with a key in the
// environment, the program starts straight into the tray.
TEST_F(CommandLine, TheFirstStartOpensTheWizardUnlessItWasFinishedOrAKeyIsAvailable) {
    // A per-run keyring service ensures no stored key counts as available. The settings file is
    // then removed, so this is a true first start.
    useKeyringService("talvex-cli-onboarding-" + std::to_string(::getpid()));
    const auto settings = talvex::testing::onboardingSettingsFile(home_);
    std::filesystem::remove(settings);
    // Runs the program for up to `seconds`; true once its wizard window is on screen.
    const auto wizardShown = [&](std::map<std::string, std::string> env, int seconds) {
        env["HOME"] = home_.string();
        env["TALVEX_BIN"] = TALVEX_BINARY;
        // The shell starts the binary, then polls every 0.25 s, seconds × 4 times (60 polls for 15
        // s), for a visible window titled "Welcome to Talvex". It exits 0 as soon as the window
        // appears, and the program is killed in either case.
        const auto r = runProcess(
            "/bin/sh",
            {"-c", "\"$TALVEX_BIN\" >/dev/null 2>&1 & pid=$!; shown=1; i=0; "
                   "while [ $i -lt " + std::to_string(seconds * 4) + " ]; do "
                   "if xdotool search --onlyvisible --name '^Welcome to Talvex$' >/dev/null 2>&1; then shown=0; break; fi; "
                   "i=$((i+1)); sleep 0.25; done; kill $pid; wait $pid; exit $shown"},
            env, "", {"GEMINI_API_KEY", "XDG_CONFIG_HOME"});
        return r.exitStatus == 0;
    };
    EXPECT_TRUE(wizardShown({}, 15));
    // Closed without finishing: nothing is marked.
    std::ifstream first(settings);
    // Killing the process while the wizard is open must not write the completed flag.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(first), {}).find("completed=true"), std::string::npos);

    // With a key in the environment the wizard is skipped and the completed flag is written. The
    // third run therefore skips the wizard even without a key.
    EXPECT_FALSE(wizardShown({{"GEMINI_API_KEY", "AIza-from-the-environment"}}, 4));
    std::ifstream marked(settings);
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(marked), {}).find("talvex.onboarding.completed=true"),
              std::string::npos);
    // The flag holds without the key too.
    EXPECT_FALSE(wizardShown({}, 4));
}
