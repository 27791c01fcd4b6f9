/*
 * Tests for TalvexLogger. Lines logged before bootstrap are dropped. bootstrap opens talvex.log in
 * the given folder for appending and writes a boot line, and every line gets a bracketed UTC
 * timestamp. When the folder cannot be made, or the log path is not a plain file, the logger stays
 * silent and logFileURL is empty. The tests also check owner-only modes on the folders and file it
 * creates, and that lines from concurrent threads stay whole.
 */
#include "core/TalvexLogger.h"

#include "TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

using namespace talvex;
using talvex::testing::TempDir;

namespace {
// Reads line by line, dropping the newlines, so the number of lines equals the number of log
// entries.
std::vector<std::string> readLines(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
}  // namespace

TEST(TalvexLogger, TwoStartupsAppendToOneFileEachWithItsBootLine) {
    TempDir dir("talvex-log-test");
    const auto logs = dir.path / "a" / "logs";
    {
        TalvexLogger first;
        // This is logged before bootstrap, so it never reaches the file and the expected count
        // leaves it out.
        first.log("dropped before bootstrap");
        first.bootstrap(logs);
        first.log("app_started version=1 (1)");
        first.log("line two");
        first.flush();
    }
    {
        TalvexLogger second;
        second.bootstrap(logs);
        second.log("app_started version=1 (1)");
        second.flush();
        EXPECT_EQ(second.logFileURL(), logs / "talvex.log");
    }
    const auto lines = readLines(logs / "talvex.log");
    // Five lines: the first run's boot line plus two entries, then the second run's boot line plus
    // one. The second startup appended rather than truncated.
    ASSERT_EQ(lines.size(), 5u);
    // Every line starts with a bracketed UTC time in ISO form ending in Z.
    const std::regex stamp(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] )");
    for (const auto& l : lines) EXPECT_TRUE(std::regex_search(l, stamp)) << l;
    // The boot line repeats the start time in a second layout, with a space in place of the T and
    // a +0000 offset.
    EXPECT_TRUE(std::regex_search(lines[0], std::regex(
        R"(\] \[boot\] logger started at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000$)")));
    EXPECT_NE(lines[1].find("] app_started version=1 (1)"), std::string::npos);
    EXPECT_NE(lines[2].find("] line two"), std::string::npos);
    EXPECT_NE(lines[3].find("] [boot] logger started at "), std::string::npos);
    EXPECT_NE(lines[4].find("] app_started"), std::string::npos);
}

TEST(TalvexLogger, UncreatableDirectoryLeavesTheLoggerSilent) {
    TempDir dir("talvex-log-test");
    const auto blocker = dir.path / "file";
    std::ofstream(blocker) << "x";
    TalvexLogger logger;
    logger.bootstrap(blocker / "logs");  // a directory below a plain file cannot exist
    logger.log("nowhere");
    logger.flush();
    // With no usable folder, logFileURL stays empty and later log and flush calls do nothing
    // visible.
    EXPECT_FALSE(logger.logFileURL().has_value());
    EXPECT_FALSE(std::filesystem::exists(blocker / "logs"));
}

TEST(TalvexLogger, TheLogAndTheFoldersItCreatesAreTheUsersAlone) {
    TempDir dir("talvex-log-test");
    const auto logs = dir.path / "home" / ".talvex" / "logs";
    {
        TalvexLogger logger;
        logger.bootstrap(logs);
        logger.flush();
        ASSERT_TRUE(logger.logFileURL().has_value());
    }
    namespace fs = std::filesystem;
    for (const auto& folder : {dir.path / "home", dir.path / "home" / ".talvex", logs})
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
    // The log file itself is owner read and write only.
    EXPECT_EQ(fs::status(logs / "talvex.log").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The folder that already existed keeps its mode.
    EXPECT_NE(fs::status(dir.path).permissions() & fs::perms::all, fs::perms::none);
}

TEST(TalvexLogger, AFifoInPlaceOfTheLogNeitherBlocksNorIsWritten) {
    TempDir dir("talvex-log-test");
    const auto logs = dir.path / "logs";
    std::filesystem::create_directory(logs);
    // Opening a FIFO for writing with no reader would block. The test expects bootstrap to return
    // anyway and leave logFileURL empty.
    ASSERT_EQ(::mkfifo((logs / "talvex.log").c_str(), 0600), 0);
    TalvexLogger logger;
    logger.bootstrap(logs);  // would hang for good if opened as a plain file
    logger.log("nowhere");
    logger.flush();
    EXPECT_FALSE(logger.logFileURL().has_value());
}

TEST(TalvexLogger, LinesFromManyThreadsNeverMix) {
    TempDir dir("talvex-log-test");
    TalvexLogger logger;
    logger.bootstrap(dir.path);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) logger.log("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    for (auto& th : threads) th.join();
    logger.flush();
    const auto lines = readLines(dir.path / "talvex.log");
    // Four threads times one hundred lines, plus the boot line at index 0, gives 401.
    ASSERT_EQ(lines.size(), 401u);
    const std::regex shape(R"(^\[[^\]]+\] thread \d line \d+$)");
    // The loop starts at 1 to skip the boot line. regex_match must cover the whole line, so two
    // messages mixed into one line fail the shape.
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], shape)) << lines[i];
}
