// Ordering of release versions and reading of release tags.
#include "updates/ReleaseVersion.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

// Reduces any comparison result to -1, 0 or 1, so the cases need not depend on the magnitude
// compareVersions returns; for example 7 gives 1 - 0 = 1 and -3 gives 0 - 1 = -1.
int sign(int value) { return (value > 0) - (value < 0); }

// The rows cover several rules. A leading v counts in either case. Missing parts and leading zeros
// count as zero. Build metadata after + is ignored. Parts compare as numbers, not text. A
// pre-release sorts below its release but above every earlier release.
TEST(ReleaseVersion, ComparesAsTheReleaseHistoryOrdersThem) {
    const struct {
        const char* a;
        const char* b;
        // Only the sign is recorded: 1 when a is the later release, -1 when it is earlier, and 0
        // when both name the same release.
        int expected;  // sign of compareVersions(a, b)
    } cases[] = {
        {"1.2.3", "1.2.3", 0},
        {"v1.2.3", "1.2.3", 0},
        {"V1.2.3", "v1.2.3", 0},
        {"1.2", "1.2.0", 0},
        {"1", "1.0.0.0", 0},
        {"1.02", "1.2", 0},
        {"1.2.3+build.7", "1.2.3", 0},
        {"1.2.3+a", "1.2.3+b", 0},
        {"1.10.0", "1.9.3", 1},
        {"1.9.10", "1.9.9", 1},
        {"2.0", "1.99.99", 1},
        {"1.2.1", "1.2", 1},
        {"0.1.0", "0.0.9", 1},
        {"1.2.0", "1.2.0-rc1", 1},
        {"1.2.0-rc1", "1.1.9", 1},
        {"1.2.0-rc2", "1.2.0-rc1", 1},
        {"1.2.0-rc10", "1.2.0-rc9", 1},
        {"1.2.0-beta", "1.2.0-alpha", 1},
        {"1.2.0-rc", "1.2.0-beta.2", 1},
        {"1.2.0-rc.1", "1.2.0-rc", 1},
        {"1.2.0-RC2", "1.2.0-rc1", 1},
        {"1.2.0-rc1+build", "1.2.0-rc1", 0},
        {"v1.2-rc1", "1.2.0-rc1", 0},
        // Numbers beyond any integer type still compare by value.
        {"1.123456789012345678901234567890", "1.99999999999999999999999999999", 1},
        {"0.0.0-dev", "0.1.0", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(compareVersions(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
        // Swapping the arguments must negate the sign, so every row also checks that the ordering
        // is antisymmetric; for rows expecting 0, -0 is still 0.
        EXPECT_EQ(sign(compareVersions(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
    }
}

// A tag may carry one leading v or V and surrounding whitespace, and comes back without them; a
// doubled v, a bare v, an empty tag or one that starts with a word gives no version.
TEST(ReleaseVersion, NormalisesTagsThatNameAVersion) {
    EXPECT_EQ(normalizedVersion("v1.4.0"), "1.4.0");
    EXPECT_EQ(normalizedVersion("V2.0.0-rc1"), "2.0.0-rc1");
    EXPECT_EQ(normalizedVersion("1.4.0"), "1.4.0");
    EXPECT_EQ(normalizedVersion(" v1.4 \n"), "1.4");
    EXPECT_EQ(normalizedVersion("nightly"), std::nullopt);
    EXPECT_EQ(normalizedVersion("release-1.0"), std::nullopt);
    EXPECT_EQ(normalizedVersion("vv1.0"), std::nullopt);
    EXPECT_EQ(normalizedVersion("v"), std::nullopt);
    EXPECT_EQ(normalizedVersion(""), std::nullopt);
}

}  // namespace
}  // namespace talvex
