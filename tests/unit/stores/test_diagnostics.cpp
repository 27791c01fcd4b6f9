/*
 * Tests the diagnostics export, which puts the config, a redacted copy of the dictation history,
 * the log and an info note into one folder inside a zip at the chosen destination. The fixture
 * builds a private home with a config and a log, points XDG_RUNTIME_DIR at a folder inside the
 * test where the export does its work, and sets an API key variable. That lets the tests check
 * that no key or dictated text reaches the archive. `exportAndUnpack` runs the export, unzips the
 * result with the system `unzip` tool and expects exactly one uniquely named top folder. Further
 * tests cover file modes, the info note, broken or missing inputs, errors, the asynchronous form
 * and reading a distribution name.
 */
#include "config/TalvexDiagnostics.h"

#include "StoreTestSupport.h"
#include "core/AppVersion.h"
#include "config/DictationHistoryStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <regex>
#include <set>

using namespace talvex;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The key placed in the variable the config names; no exported file may contain it.
const std::string kSecretKey = "AIzaTESTKEY-never-export-0123456789";
// Exactly 42 user-perceived characters, one of them an e with a combining accent.
const std::string kDictated = "Meet Priya at cafe\xCC\x81 Mocha on 5th, 3pm sharp";
const std::string kInstruction = "make this sound friendlier please";

// Runs a shell command and returns its standard output; an empty string means popen failed or
// nothing was printed.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    return out;
}

class DiagnosticsTest : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path base = dir.path() / "talvex";
    fs::path configURL = base / "config.json";
    fs::path historyURL = base / "history.json";
    fs::path logURL = base / "logs" / "talvex.log";
    fs::path destination = dir.path() / "out" / "Talvex-Diagnostics.zip";
    fs::path unpacked = dir.path() / "unpacked";
    std::string savedRuntime;

    void SetUp() override {
        // The work folder goes under $XDG_RUNTIME_DIR/talvex: keep it inside this test.
        if (const char* r = std::getenv("XDG_RUNTIME_DIR")) savedRuntime = r;
        fs::create_directories(dir.path() / "run");
        ::setenv("XDG_RUNTIME_DIR", (dir.path() / "run").c_str(), 1);
        ::setenv("GEMINI_API_KEY", kSecretKey.c_str(), 1);
        fs::create_directories(base / "logs");
        fs::create_directories(destination.parent_path());
        test::writeFile(configURL, "{\n  \"apiKeyEnvVar\": \"GEMINI_API_KEY\",\n  \"geminiModel\": \"gemini-2.5-flash\"\n}\n");
        test::writeFile(logURL, "[2025-01-31T08:15:00Z] [boot] logger started at 2025-01-31 08:15:00 +0000\n");
    }
    void TearDown() override {
        if (savedRuntime.empty()) ::unsetenv("XDG_RUNTIME_DIR");
        else ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
        ::unsetenv("GEMINI_API_KEY");
    }

    // Writes one dictation and then one command through the real store, so history.json has the
    // shape the export reads.
    std::vector<DictationHistoryEntry> writeHistory() {
        DictationHistoryStore store(base);
        store.append(kDictated, "Mail", "gemini-2.5-flash", 300, 900);
        return store.appendCommand("Hey! Could you take a look?", "Chat", "gemini-2.5-flash", kInstruction, 1200);
    }

    fs::path exportAndUnpack(const std::optional<fs::path>& log) {
        const fs::path zip = TalvexDiagnostics::exportToFile(configURL, historyURL, log, destination);
        EXPECT_EQ(zip, destination);
        fs::create_directories(unpacked);
        // unzip's messages go into the captured text and are ignored; the checks below fail if
        // nothing was unpacked.
        run("unzip -q '" + zip.string() + "' -d '" + unpacked.string() + "' 2>&1");
        std::vector<fs::path> top;
        for (const auto& e : fs::directory_iterator(unpacked)) top.push_back(e.path());
        EXPECT_EQ(top.size(), 1u);
        // A wrong layout returns an empty path, and callers stop at their ASSERT_FALSE on it.
        if (top.size() != 1) return {};
        EXPECT_TRUE(fs::is_directory(top[0]));
        EXPECT_TRUE(std::regex_match(top[0].filename().string(),
                                     std::regex("talvex-diag-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
            << top[0];
        return top[0];
    }

    static std::set<std::string> fileNames(const fs::path& folder) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
        return names;
    }

    // Passes when the work folder under the test's runtime directory is absent or empty; each
    // entry still inside it is reported as a failure.
    void expectWorkFolderRemoved() {
        const fs::path temp = dir.path() / "run" / "talvex";
        if (!fs::exists(temp)) return;
        for (const auto& e : fs::directory_iterator(temp))
            ADD_FAILURE() << "left behind: " << e.path();
    }
};

}  // namespace

TEST_F(DiagnosticsTest, ZipHoldsOneFolderWithRedactedHistoryLogConfigAndInfo) {
    const auto entries = writeHistory();
    // Characters are counted as the user sees them, so the e with its combining accent counts
    // once: 42 rather than 43 code points.
    ASSERT_EQ(characterCount(kDictated), 42u);
    const fs::path folder = exportAndUnpack(logURL);
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(fileNames(folder), (std::set<std::string>{"config.json", "history.json", "info.txt", "talvex.log"}));
    EXPECT_EQ(test::readFile(folder / "config.json"), test::readFile(configURL));
    EXPECT_EQ(test::readFile(folder / "talvex.log"), test::readFile(logURL));

    // Every entry keeps its fields except the text, which becomes its length, and the instruction.
    const json history = json::parse(test::readFile(folder / "history.json"));
    const json stored = json::parse(test::readFile(historyURL));
    ASSERT_EQ(history.size(), 2u);
    // The history is stored newest first, so the command is at index 0 and the dictation at index
    // 1. The command's redacted length is that of its result text, 27 characters.
    EXPECT_EQ(history[1]["text"], "[Redacted: 42 characters]");
    EXPECT_EQ(history[0]["text"], "[Redacted: 27 characters]");
    EXPECT_FALSE(history[0].contains("instruction"));
    ASSERT_TRUE(stored[0].contains("instruction"));
    // Each exported entry must equal the stored one with `instruction` dropped and only `text`
    // replaced, so no other field may change or be added.
    for (std::size_t i = 0; i < 2; ++i) {
        json expected = stored[i];
        expected.erase("instruction");
        expected["text"] = history[i]["text"];
        EXPECT_EQ(history[i], expected);
    }

    // No dictated text, command result, instruction or key in any file of the archive.
    for (const auto& e : fs::recursive_directory_iterator(unpacked)) {
        if (!e.is_regular_file()) continue;
        const std::string content = test::readFile(e.path());
        // The key, a word from the dictation, part of the command's result and the instruction are
        // each searched for in every unpacked file, config, log and info included.
        for (const std::string& secret : {kSecretKey, std::string("Priya"), std::string("take a look"), kInstruction})
            EXPECT_EQ(content.find(secret), std::string::npos) << e.path() << " holds " << secret;
    }
    expectWorkFolderRemoved();
}

// unzip takes the entries' Unix modes as they are: the folder and its files
// come out for their owner alone.
TEST_F(DiagnosticsTest, EntriesUnpackForTheOwnerAlone) {
    writeHistory();
    const fs::path folder = exportAndUnpack(logURL);
    ASSERT_FALSE(folder.empty());
    auto modeOf = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
    // The folder must come out as 0700 and each of the four files as 0600, taken from the Unix
    // modes stored in the zip.
    EXPECT_EQ(modeOf(folder), fs::perms::owner_all);
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file()) continue;
        ++files;
        EXPECT_EQ(modeOf(e.path()), fs::perms::owner_read | fs::perms::owner_write) << e.path();
    }
    EXPECT_EQ(files, 4u);
}

TEST_F(DiagnosticsTest, InfoNamesVersionDistributionKernelAndDate) {
    const fs::path folder = exportAndUnpack(std::nullopt);
    ASSERT_FALSE(folder.empty());
    const std::string info = test::readFile(folder / "info.txt");
    // The regex below needs the note to end without a newline, since its final `.+` cannot match
    // one.
    EXPECT_NE(info.back(), '\n');
    std::smatch m;
    ASSERT_TRUE(std::regex_match(info, m, std::regex("app_version=(.*) \\((.*)\\)\nos=(.+)\ndate=(.+)"))) << info;
    EXPECT_EQ(m[1], AppVersion::shortVersion());
    EXPECT_EQ(m[2], AppVersion::buildNumber());
    EXPECT_NE(m[3].str().find("; kernel Linux "), std::string::npos) << m[3];
    EXPECT_TRUE(parseISO8601(m[4].str())) << m[4];
}

// A history file that does not parse is replaced in the archive by history_error.txt, whose
// message must not repeat the file's content.
TEST_F(DiagnosticsTest, HistoryThatIsNotJSONGivesAnErrorNoteAndStillAZip) {
    test::writeFile(historyURL, "Meet Priya at noon {{{");
    const fs::path folder = exportAndUnpack(logURL);
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(fileNames(folder), (std::set<std::string>{"config.json", "history_error.txt", "info.txt", "talvex.log"}));
    const std::string note = test::readFile(folder / "history_error.txt");
    EXPECT_EQ(note.rfind("Failed to load/sanitize history.json: ", 0), 0u) << note;
    EXPECT_EQ(note.find("Priya"), std::string::npos) << note;
    // The user's file is left as it was.
    EXPECT_EQ(test::readFile(historyURL), "Meet Priya at noon {{{");
}

TEST_F(DiagnosticsTest, MissingFilesAreLeftOut) {
    fs::remove(configURL);
    // No history file, and a logger without a log file (or whose file is gone).
    const fs::path folder = exportAndUnpack(std::nullopt);
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(fileNames(folder), std::set<std::string>{"info.txt"});
    fs::remove_all(unpacked);
    fs::remove(logURL);
    const fs::path again = exportAndUnpack(logURL);
    EXPECT_EQ(fileNames(again), std::set<std::string>{"info.txt"});
}

TEST_F(DiagnosticsTest, ReplacesAnExistingZipAndReportsAnUnwritableDestination) {
    test::writeFile(destination, "an older export");
    writeHistory();
    exportAndUnpack(logURL);
    // A zip file starts with `PK`, so the older text must have been overwritten rather than kept.
    EXPECT_NE(test::readFile(destination).rfind("PK", 0), std::string::npos);

    try {
        // A destination in a folder that does not exist must throw DiagnosticsError with code 2
        // and the zip-failure message, and must leave no work files behind.
        TalvexDiagnostics::exportToFile(configURL, historyURL, logURL, dir.path() / "missing" / "d.zip");
        ADD_FAILURE() << "no error for a destination in a missing folder";
    } catch (const DiagnosticsError& e) {
        EXPECT_EQ(e.domain(), "Diagnostics");
        EXPECT_EQ(e.code(), 2);
        EXPECT_EQ(std::string(e.what()).rfind("Failed to create zip (", 0), 0u) << e.what();
    }
    expectWorkFolderRemoved();
}

TEST_F(DiagnosticsTest, AsynchronousExportCompletesOnAnotherThread) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<TalvexDiagnostics::Result> result;
    const auto caller = std::this_thread::get_id();
    std::thread::id completedOn;
    // The callback records the result and its thread under the mutex. The wait below allows up to
    // 60 seconds, and the thread check shows the export finished off the caller's thread.
    TalvexDiagnostics::exportDiagnostics(configURL, historyURL, logURL, destination,
                                         [&](const TalvexDiagnostics::Result& r) {
                                             std::lock_guard lock(m);
                                             result = r;
                                             completedOn = std::this_thread::get_id();
                                             cv.notify_all();
                                         });
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return result.has_value(); }));
    ASSERT_TRUE(std::holds_alternative<fs::path>(*result));
    EXPECT_EQ(std::get<fs::path>(*result), destination);
    EXPECT_NE(completedOn, caller);
    EXPECT_TRUE(fs::exists(destination));
}

TEST(DiagnosticsErrors, CancelledAndZipFailure) {
    const auto cancelled = DiagnosticsError::cancelled();
    EXPECT_EQ(cancelled.domain(), "Diagnostics");
    EXPECT_EQ(cancelled.code(), 1);
    EXPECT_STREQ(cancelled.what(), "Cancelled");
    EXPECT_EQ(DiagnosticsError::zipFailed("disk full").code(), 2);
}

// PRETTY_NAME is taken when it is non-empty; otherwise NAME is used, followed by VERSION when
// present. Values may be double-quoted, single-quoted or escaped with backslashes, comment lines
// are skipped, and text with neither key gives no name.
TEST(DiagnosticsInfo, DistributionNameFromOSRelease) {
    struct Case {
        const char* text;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Fedora Linux 40 (Workstation Edition)'", "Fedora Linux 40 (Workstation Edition)"},
        {"# comment\nNAME=Arch\\ Linux\n", "Arch Linux"},
        {"NAME=\"Ubuntu\"\nVERSION=\"24.04 LTS (Noble Numbat)\"\n", "Ubuntu 24.04 LTS (Noble Numbat)"},
        {"PRETTY_NAME=\"\"\nNAME=Alpine\n", "Alpine"},
        {"ID=unknown\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(TalvexDiagnostics::distributionName(c.text), c.name) << c.text;
}
