// The history written by two processes at once (the running Talvex and a
// command-line command, say): no entry may be lost to the other's write.
#include "config/DictationHistoryStore.h"
#include "platform/ChildProcess.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

namespace talvex {
namespace {

TEST(HistoryAcrossProcesses, TwoWritersAppendingAtOnceKeepEveryEntry) {
    testing::TempDir dir("talvex-history-processes");
    constexpr int kEach = 60;
    ChildResult first, second;
    ChildOptions options;
    options.timeoutSeconds = 120;
    options.captureStderr = true;
    std::thread a([&] { first = runChild({HISTORY_APPEND_HELPER, dir.path.string(), std::to_string(kEach), "a"}, options); });
    std::thread b([&] { second = runChild({HISTORY_APPEND_HELPER, dir.path.string(), std::to_string(kEach), "b"}, options); });
    a.join();
    b.join();
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    ASSERT_EQ(second.exitStatus, 0) << second.err;

    DictationHistoryStore store(dir.path);
    const auto entries = store.load();
    std::set<std::string> texts;
    for (const auto& e : entries) texts.insert(e.text);
    EXPECT_EQ(entries.size(), static_cast<std::size_t>(2 * kEach));
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(2 * kEach));
    for (const char* tag : {"a", "b"})
        for (int i = 0; i < kEach; ++i) EXPECT_TRUE(texts.count(std::string(tag) + "-" + std::to_string(i))) << tag << i;
}

}  // namespace
}  // namespace talvex
