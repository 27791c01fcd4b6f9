// The words of the engine list and the wizard's language preselection.
#include "ui/EngineChoiceList.h"
#include "ui/OnboardingWindow.h"

#include <gtest/gtest.h>

using namespace talvex;

namespace {

TEST(EngineChoiceText, SpeedIsScaledFromFourCoresWhenTheEngineRunsHereAndSaysEstimated) {
    // The first argument is the time at four cores. With the flag set, it is scaled by 4 over the
    // core count: 8.0 becomes 16 at two cores and 2.0 at sixteen. With the flag off, or with zero
    // cores, it is shown unscaled.
    EXPECT_EQ(estimatedSpeedText(8.0, true, 4), "about 8.0 s after 10 s of speech (estimated)");
    EXPECT_EQ(estimatedSpeedText(8.0, true, 2), "about 16 s after 10 s of speech (estimated)");
    EXPECT_EQ(estimatedSpeedText(8.0, true, 16), "about 2.0 s after 10 s of speech (estimated)");
    EXPECT_EQ(estimatedSpeedText(1.5, false, 2), "about 1.5 s after 10 s of speech (estimated)");
    EXPECT_EQ(estimatedSpeedText(1.5, true, 0), "about 1.5 s after 10 s of speech (estimated)");
}

TEST(EngineChoiceText, ProgressNamesAmountSpeedAndTimeLeft) {
    const std::uint64_t MB = 1024 * 1024;
    // With zero in the last argument no speed or time left is shown.
    EXPECT_EQ(downloadProgressText(0, 142 * MB, 0), "0.0 MB of 142 MB");
    // 20 MB in 4 s gives 5.0 MB/s. The remaining 122 MB at that speed is 24.4 s, shown as "about
    // 24 s".
    EXPECT_EQ(downloadProgressText(20 * MB, 142 * MB, 4.0),
              "20 MB of 142 MB \u00B7 5.0 MB/s \u00B7 about 24 s left");
    // 10 MB in 10 s gives 1.0 MB/s, so the remaining 540 MB takes 540 s, shown as "9 min 0 s".
    EXPECT_EQ(downloadProgressText(10 * MB, 550 * MB, 10.0),
              "10 MB of 550 MB \u00B7 1.0 MB/s \u00B7 about 9 min 0 s left");
    // An unknown total of 0 drops the "of" part and the time left, but the speed is still shown.
    EXPECT_EQ(downloadProgressText(5 * MB, 0, 1.0), "5.0 MB \u00B7 5.0 MB/s");
}

TEST(EngineChoiceText, LanguageFollowsTheLocale) {
    const struct {
        const char* locale;
        LanguageMode mode;
    } cases[] = {
        {"hi_IN", LanguageMode::hindi},   {"hi", LanguageMode::hindi},     {"HI_in.UTF-8", LanguageMode::hindi},
        {"en_US", LanguageMode::english}, {"en_IN", LanguageMode::english}, {"de_DE", LanguageMode::english},
        {"C", LanguageMode::english},     {"", LanguageMode::english},      {"h", LanguageMode::english},
    };
    // "hi" matches in any case, with a region or encoding after it. "h", "C" and "" fall back to
    // English.
    for (const auto& c : cases) EXPECT_EQ(languageModeForLocale(c.locale), c.mode) << c.locale;
}

}  // namespace
