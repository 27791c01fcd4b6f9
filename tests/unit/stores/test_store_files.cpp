/*
 * Tests the helpers shared by the stores. These cover converting time points to and from seconds
 * after a fixed reference instant, writing ISO 8601 in whole UTC seconds, and parsing it strictly.
 * They also cover the JSON encoder with sorted keys and escaped slashes in pretty and compact
 * forms, counting and prefixing text by user-perceived characters, and moving a corrupt file aside
 * under a timestamped name.
 */
#include "config/StoreFiles.h"

#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <regex>

using namespace talvex;
using namespace std::chrono;

TEST(StoreDates, ReferenceSecondsAreCountedFrom2001AndRoundTrip) {
    // 978307200 Unix seconds is the reference instant, so it maps to 0.0 and 24 hours later maps
    // to 86400.0.
    const Date unix2001 = Date(seconds(978307200));
    EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(unix2001), 0.0);
    EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(unix2001 + hours(24)), 86400.0);
    // A stored value is written back exactly as it was read.
    for (double stored : {787654321.12345803, -1.5, 0.0, 1.0e9 + 0.000001}) {
        // Exact equality, not DOUBLE_EQ, so going through Date must not lose any part of the
        // stored double, including negatives and microsecond fractions.
        EXPECT_EQ(secondsSinceReferenceDate(dateFromReferenceSeconds(stored)), stored) << stored;
    }
}

TEST(StoreDates, ISO8601WritesWholeSecondsInUTC) {
    EXPECT_EQ(iso8601String(Date(seconds(0))), "1970-01-01T00:00:00Z");
    // The 999 ms are dropped, not rounded, so the string still ends in :00.
    EXPECT_EQ(iso8601String(Date(seconds(1738311300) + milliseconds(999))), "2025-01-31T08:15:00Z");
}

TEST(StoreDates, ISO8601ParsesInternetDatesAndRejectsTheRest) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> unixMillis;
    };
    // Each row gives the expected instant in Unix milliseconds, or nullopt where parsing must
    // fail. All accepted rows name the same instant except the fractional one, which adds 250 ms,
    // so offsets must be applied correctly.
    const Case cases[] = {
        {"2025-01-31T08:15:00Z", 1738311300000},
        {"2025-01-31T10:15:00+02:00", 1738311300000},
        {"2025-01-31T03:15:00-0500", 1738311300000},
        {"2025-01-31T08:15:00.250Z", 1738311300250},
        {"2025-01-31T08:15:00", std::nullopt},    // no zone: ambiguous
        {"2025-02-31T08:15:00Z", std::nullopt},   // no such day
        {"2025-13-01T08:15:00Z", std::nullopt},
        {"2025-01-31 08:15:00Z", std::nullopt},
        {"2025-01-31T08:15:00Zjunk", std::nullopt},
        {"9999-12-31T23:59:59Z", std::nullopt},   // beyond what the clock holds
        {"1000-01-01T00:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parseISO8601(c.text);
        // ASSERT stops the row when presence differs, so the expected optional is dereferenced
        // only when it holds a value.
        ASSERT_EQ(parsed.has_value(), c.unixMillis.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(duration_cast<milliseconds>(parsed->time_since_epoch()).count(), *c.unixMillis) << c.text;
        }
    }
}

TEST(StoreJSON, PrettySortedWithEscapedSlashes) {
    nlohmann::json j = {{"zeta", 1}, {"alpha", "a/b"}};
    // The pretty form uses two-space indents and ends with a newline. The compact form has no
    // spaces and no trailing newline.
    EXPECT_EQ(encodeStoreJSON(j), "{\n  \"alpha\": \"a\\/b\",\n  \"zeta\": 1\n}\n");
    EXPECT_EQ(encodeStoreJSON(j, false), "{\"alpha\":\"a\\/b\",\"zeta\":1}");
    // Invalid UTF-8 is replaced instead of failing the write.
    EXPECT_NO_THROW(encodeStoreJSON(nlohmann::json("bad \xff byte")));
}

TEST(Characters, CountsUserPerceivedCharacters) {
    struct Case {
        const char* text;
        std::size_t count;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"e\xCC\x81", 1},                                       // e + combining acute
        {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 1},               // flag: two regional indicators
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 1},   // woman + ZWJ + laptop
        {"r\xC3\xA9sum\xC3\xA9", 6},
        {"a\r\nb", 3},                                          // CR LF is one character
        {"\xff\xfe", 2},                                        // invalid bytes still count, never crash
    };
    for (const auto& c : cases) EXPECT_EQ(characterCount(c.text), c.count) << c.text;
}

TEST(Characters, PrefixNeverSplitsACharacter) {
    // A count of 1 keeps the base letter together with its combining mark, which is 3 bytes.
    EXPECT_EQ(prefixCharacters("e\xCC\x81xyz", 1), "e\xCC\x81");
    EXPECT_EQ(prefixCharacters("e\xCC\x81xyz", 2), "e\xCC\x81x");
    EXPECT_EQ(prefixCharacters("abc", 10), "abc");
    EXPECT_EQ(prefixCharacters("abc", 0), "");
    // Each entry is the byte offset where a character ends: "a" ends at 1, and e plus the 2-byte
    // combining mark ends at 4.
    EXPECT_EQ(characterEnds("ae\xCC\x81"), (std::vector<std::size_t>{1, 4}));
}

TEST(CorruptFiles, MovedAsideWithTimestampAndNeverOverwritingAnEarlierCopy) {
    test::TempDir dir;
    const auto file = dir.path() / "stats.json";
    test::writeFile(file, "first");
    auto first = moveCorruptFileAside(file, "not JSON");
    test::writeFile(file, "second");
    // Both moves can fall in the same second. The optional numeric suffix allowed by the pattern
    // keeps the second name distinct.
    auto second = moveCorruptFileAside(file, "not JSON");
    ASSERT_TRUE(first && second);
    // After the move the original path is gone, so the store can write a fresh file there.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(std::regex_match(first->filename().string(), std::regex(R"(stats\.json\.corrupt-\d{8}-\d{6}(-\d+)?)")))
        << *first;
    EXPECT_EQ(test::readFile(*first), "first");
    EXPECT_EQ(test::readFile(*second), "second");
}
