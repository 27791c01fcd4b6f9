/*
 * Tests the stats store, which appends one record per dictation to stats.json in the given folder
 * and keeps records in call order. The store caps the list at 10000 entries by dropping the
 * oldest, and on load it sets aside a file it cannot parse and starts empty. Every test reads the
 * file only after calling snapshot() or after the store is destroyed. One test requires all 20
 * records to be on disk once the store is gone.
 */
#include "config/TalvexStats.h"

#include "StoreTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

using namespace talvex;
using nlohmann::json;

TEST(StatsStore, RecordsAreKeptInOrderAndWrittenWithISODates) {
    test::TempDir dir;
    // Floored to whole seconds so the comparison still holds if a recorded timestamp is truncated
    // to seconds.
    const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    {
        DictationStatsStore stats(dir.path());
        EXPECT_EQ(stats.fileURL(), dir.path() / "stats.json");
        EXPECT_TRUE(stats.snapshot().empty());
        stats.record("org.mozilla.firefox", "Firefox", 12, 850);
        stats.record("org.gnome.gedit", "Text Editor", 3, 400);
        const auto sessions = stats.snapshot();
        ASSERT_EQ(sessions.size(), 2u);
        EXPECT_EQ(sessions[0].appName, "Firefox");
        EXPECT_EQ(sessions[1].wordCount, 3);
        EXPECT_EQ(sessions[1].pipelineLatencyMs, 400);
        EXPECT_GE(sessions[0].timestamp, before);

        const json file = json::parse(test::readFile(stats.fileURL()));
        ASSERT_EQ(file.size(), 2u);
        EXPECT_EQ(file[0]["appBundleID"], "org.mozilla.firefox");
        // The file stores timestamps as ISO 8601 strings in whole UTC seconds, not as numbers.
        EXPECT_EQ(file[0]["timestamp"], iso8601String(sessions[0].timestamp));
        EXPECT_EQ(file[0]["wordCount"], 12);
        EXPECT_EQ(file[0]["pipelineLatencyMs"], 850);
    }
    // A new store reads the sessions back (timestamps to the second).
    DictationStatsStore again(dir.path());
    const auto reloaded = again.snapshot();
    ASSERT_EQ(reloaded.size(), 2u);
    EXPECT_EQ(reloaded[1].appBundleID, "org.gnome.gedit");
    // After reload only whole seconds survive, so the check compares string forms, not raw time
    // points.
    EXPECT_EQ(iso8601String(reloaded[0].timestamp), json::parse(test::readFile(again.fileURL()))[0]["timestamp"]);
}

TEST(StatsStore, DestroyingTheStoreFinishesQueuedRecords) {
    test::TempDir dir;
    {
        DictationStatsStore stats(dir.path());
        // No snapshot is taken, so destroying the store is the only step before the file is read
        // below.
        for (int i = 0; i < 20; ++i) stats.record("app", "App", i, i);
    }
    EXPECT_EQ(json::parse(test::readFile(dir.path() / "stats.json")).size(), 20u);
}

TEST(StatsStore, The10001stRecordDropsTheOldest) {
    test::TempDir dir;
    std::vector<DictationSession> full;
    for (int i = 0; i < 10000; ++i)
        full.push_back({Date(std::chrono::seconds(1700000000 + i)), "app" + std::to_string(i), "App", i, 1});
    test::writeFile(dir.path() / "stats.json", DictationStatsStore::encode(full));

    DictationStatsStore stats(dir.path());
    ASSERT_EQ(stats.snapshot().size(), 10000u);
    // The 10001st record pushes out app0, so app1 becomes the front both in memory and on disk.
    stats.record("newest", "New", 7, 7);
    const auto sessions = stats.snapshot();
    ASSERT_EQ(sessions.size(), 10000u);
    EXPECT_EQ(sessions.front().appBundleID, "app1");
    EXPECT_EQ(sessions.back().appBundleID, "newest");
    const json file = json::parse(test::readFile(stats.fileURL()));
    ASSERT_EQ(file.size(), 10000u);
    EXPECT_EQ(file[0]["appBundleID"], "app1");
    EXPECT_EQ(file[9999]["appBundleID"], "newest");
}

TEST(StatsStore, CorruptFileIsMovedAsideBeforeStartingEmpty) {
    // The rows are a torn write, an object where an array is expected, and a number where an ISO
    // timestamp string is expected.
    const std::string cases[] = {
        "[{\"timestamp\": \"2025-01-31T08:15:00Z\", \"appBundleID\": \"a\"",  // torn write
        "{\"sessions\": []}",
        "[{\"timestamp\": 1, \"appBundleID\": \"a\", \"appName\": \"A\", \"wordCount\": 1, \"pipelineLatencyMs\": 1}]",
    };
    for (const auto& content : cases) {
        test::TempDir dir;
        const auto file = dir.path() / "stats.json";
        test::writeFile(file, content);
        testing::internal::CaptureStderr();
        DictationStatsStore stats(dir.path());
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(stats.snapshot().empty()) << content;
        const auto copies = test::corruptCopies(file);
        ASSERT_EQ(copies.size(), 1u) << content;
        EXPECT_EQ(test::readFile(copies[0]), content);
        EXPECT_NE(printed.find(copies[0].string()), std::string::npos) << printed;
        // Exactly one line is printed to stderr, and it names the path of the moved-aside copy.
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;

        stats.record("app", "App", 1, 1);
        stats.snapshot();
        // The new file holds only the new record, and the copy keeps the old content.
        EXPECT_EQ(json::parse(test::readFile(file)).size(), 1u);
        EXPECT_EQ(test::readFile(copies[0]), content);
    }
}

TEST(StatsStore, MissingFileStartsEmptyWithoutMovingAnything) {
    test::TempDir dir;
    testing::internal::CaptureStderr();
    DictationStatsStore stats(dir.path());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(stats.snapshot().empty());
    // Without a record, constructing the store creates no file and moves nothing aside.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
