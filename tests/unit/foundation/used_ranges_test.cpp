/*
 * Tests that each UsedRange clamps a stored integer into the range its consumer can use, and that
 * every entry in kUsedRanges has lowest no greater than highest.
 */
#include "config/UsedRanges.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace talvex;

TEST(UsedRanges, NumbersAreKeptToWhatWorksWhereTheyAreUsed) {
    constexpr auto big = std::numeric_limits<std::int64_t>::max();
    constexpr auto small = std::numeric_limits<std::int64_t>::min();
    // Each case gives a range, the value written and the value clamp should return. Values below
    // lowest become lowest and values above highest become highest. For example,
    // maxRecordingSeconds turns -5 into 3, and 1,000,000,000 retries become 10.
    const struct {
        UsedRange range;
        std::int64_t written;
        std::int64_t used;
    } cases[] = {
        {usedRange::maxRecordingSeconds, 90, 90},
        {usedRange::maxRecordingSeconds, 1, 3},  // the shortest limit is 3 s
        {usedRange::maxRecordingSeconds, -5, 3},
        {usedRange::maxRecordingSeconds, big, 4 * 60 * 60},  // would overflow a millisecond timer
        {usedRange::minRecordingMs, 220, 220},
        {usedRange::minRecordingMs, small, 0},
        {usedRange::minRecordingMs, 1'000'000, 10'000},
        {usedRange::clipboardRestoreDelayMs, 250, 250},
        {usedRange::clipboardRestoreDelayMs, -1, 0},
        {usedRange::clipboardRestoreDelayMs, big, 10'000},
        {usedRange::maxTranscriptionRetries, 0, 0},
        {usedRange::maxTranscriptionRetries, 2, 2},
        {usedRange::maxTranscriptionRetries, -3, 0},
        {usedRange::maxTranscriptionRetries, 1'000'000'000, 10},
    };
    // The failure message prints the range's key and the written value, so a failing row can be
    // found.
    for (const auto& c : cases) EXPECT_EQ(c.range.clamp(c.written), c.used) << c.range.key << " " << c.written;
    // This checks the table itself, so an entry with swapped bounds fails here.
    for (const UsedRange& r : kUsedRanges) EXPECT_LE(r.lowest, r.highest) << r.key;
}
