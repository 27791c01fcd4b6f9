// The history window's texts that need no display: card headers, the averages
// line, model names, and the lists kept before the window is ever built.
#include "ui/DictationHistoryWindow.h"

#include <QDateTime>
#include <QLocale>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace talvex {
namespace {

// 2026-03-01 at 14:05:09 (+ minutes) local time.
Date at(int minutes = 0) {
    // Builds the time from local wall-clock fields, not from epoch seconds, so the header reads
    // 14:05:09 in any machine time zone; each extra minute adds 60 s, so at(2) is 14:07:09.
    const QDateTime local(QDate(2026, 3, 1), QTime(14, 5, 9).addSecs(minutes * 60));
    return Date(std::chrono::milliseconds(local.toMSecsSinceEpoch()));
}

// Every entry gets app name "Mail", which is why each expected header contains "• Mail"; both
// latencies default to unset, so such entries count in neither average.
DictationHistoryEntry entry(std::string id, Date createdAt, std::optional<std::int64_t> modelMs = std::nullopt,
                            std::optional<std::int64_t> totalMs = std::nullopt) {
    DictationHistoryEntry e;
    e.id = std::move(id);
    e.text = "text of " + e.id;
    e.appName = "Mail";
    e.createdAt = createdAt;
    e.modelLatencyMs = modelMs;
    e.pipelineLatencyMs = totalMs;
    return e;
}

// Sets the default locale for one test.
class LocaleScope {
public:
    // Members are initialised before this body runs, so saved_ has already copied the old default
    // locale when the new one is set.
    explicit LocaleScope(const QLocale& locale) { QLocale::setDefault(locale); }
    // Restoring in the destructor keeps the locale from leaking into later tests, even when an
    // expectation fails.
    ~LocaleScope() { QLocale::setDefault(saved_); }

private:
    QLocale saved_;
};

// The prefix is matched case-sensitively, only at the start and only once; a name that is empty,
// or becomes empty once the prefix is removed, yields no name.
TEST(HistoryWindowText, ModelNameDropsTheLeadingModelsFolder) {
    const struct {
        std::optional<std::string> in;
        std::optional<std::string> out;
    } cases[] = {
        {"models/gemini-x", "gemini-x"},
        {"models/", std::nullopt},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"gemini-2.5-flash", "gemini-2.5-flash"},
        {"my-models/x", "my-models/x"},  // only at the start
        {"models/models/x", "models/x"},  // only once
        {"Models/x", "Models/x"},
    };
    for (const auto& c : cases) {
        // The input is streamed after the check so that a failure shows which case broke, with
        // "(none)" for an unset input.
        EXPECT_EQ(DictationHistoryWindow::prettifyModelName(c.in), c.out) << c.in.value_or("(none)");
    }
}

// Parts are joined with " • ", and a missing, empty or prefix-only model is left out; latency is
// in seconds to one decimal, so 1260 ms reads 1.3 s and 960 ms reads 1.0 s, while a latency of 0
// still shows as 0.0 s.
TEST(HistoryWindowText, HeaderJoinsTimeAppModelAndLatency) {
    const LocaleScope english(QLocale(QLocale::English, QLocale::UnitedStates));
    const struct {
        std::optional<std::string> model;
        std::optional<std::int64_t> totalMs;
        const char* expected;
    } cases[] = {
        {"models/gemini-2.5-flash", 1260, "2:05:09 PM • Mail • gemini-2.5-flash • 1.3 s"},
        {"whisper.cpp", std::nullopt, "2:05:09 PM • Mail • whisper.cpp"},
        {"models/", 960, "2:05:09 PM • Mail • 1.0 s"},
        {std::nullopt, 0, "2:05:09 PM • Mail • 0.0 s"},  // zero is a measured latency
        {std::string(), std::nullopt, "2:05:09 PM • Mail"},
    };
    for (const auto& c : cases) {
        DictationHistoryEntry e = entry("x", at());
        e.model = c.model;
        e.pipelineLatencyMs = c.totalMs;
        EXPECT_EQ(DictationHistoryWindow::cardHeader(e), c.expected);
    }
}

// German and C locales both give a 24-hour clock with seconds, so the time format follows the
// default locale rather than a fixed pattern.
TEST(HistoryWindowText, HeaderTimeFollowsTheLocaleWithSecondsAndNoZone) {
    const DictationHistoryEntry e = entry("x", at());
    {
        const LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
        EXPECT_EQ(DictationHistoryWindow::cardHeader(e), "14:05:09 • Mail");
    }
    {
        const LocaleScope c(QLocale::c());
        EXPECT_EQ(DictationHistoryWindow::cardHeader(e), "14:05:09 • Mail");
    }
}

TEST(HistoryWindowText, AveragesShowWhatWasMeasured) {
    const struct {
        std::vector<DictationHistoryEntry> entries;
        const char* expected;
    } cases[] = {
        {{entry("a", at(), 400, 1000), entry("b", at(), 600, 2000)}, "Average time to text: 1.5 s \u00B7 Average recognition time: 0.5 s"},
        // Each mean over the entries that have that value.
        {{entry("a", at(), std::nullopt, 1000), entry("b", at(), 900, std::nullopt)},
         "Average time to text: 1.0 s \u00B7 Average recognition time: 0.9 s"},
        {{entry("a", at(), std::nullopt, 1260), entry("b", at())}, "Average time to text: 1.3 s"},
        {{entry("a", at(), 3040, std::nullopt)}, "Average recognition time: 3.0 s"},
        {{entry("a", at(), 0, 0)}, "Average time to text: 0.0 s \u00B7 Average recognition time: 0.0 s"},
        {{entry("a", at()), entry("b", at())}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DictationHistoryWindow::averagesText(c.entries), c.expected);
    }
    // Never the desktop's decimal comma.
    const LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    // Even under a German default locale the decimal separator stays a point: 2500 ms reads 2.5 s.
    EXPECT_EQ(DictationHistoryWindow::averagesText({entry("a", at(), 1500, 2500)}), "Average time to text: 2.5 s \u00B7 Average recognition time: 1.5 s");
}

// setEntries sorts by createdAt with the newest first, and the sort is stable, so the two at(1)
// entries keep the order in which they were given.
TEST(HistoryWindowText, ListsAreKeptNewestFirstBeforeTheWindowExists) {
    DictationHistoryWindow history;
    history.setEntries({entry("middle", at(1)), entry("oldest", at(0)), entry("newest", at(2)),
                        entry("middle-too", at(1))});
    // The window is built lazily, so these lists must work while window() is still null.
    EXPECT_EQ(history.window(), nullptr);
    std::vector<std::string> order;
    for (const auto& e : history.allEntries()) order.push_back(e.id);
    // Equal times keep the order given.
    EXPECT_EQ(order, (std::vector<std::string>{"newest", "middle", "middle-too", "oldest"}));
    // Before any window exists, the visible list is the same as the full list.
    EXPECT_EQ(history.visibleEntries(), history.allEntries());

    // Buttons out of range, or without a handler, do nothing.
    int calls = 0;
    // With no onTransformEntry set, even a valid index must be ignored and not crash.
    history.transformEntryToEnglish(0);
    history.onTransformEntry = [&](const DictationHistoryEntry&, HistoryTransformMode) { ++calls; };
    // With four entries the valid indices are 0 to 3, so 4 and -1 must both be ignored without
    // calling the handler.
    history.transformEntryToHindi(4);
    history.transformEntryToHindi(-1);
    EXPECT_EQ(calls, 0);
    history.transformEntryToHindi(3);
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace talvex
