#pragma once
// The ranges numbers of the configuration are kept to where they are used. The
// file and the start-up summary keep what the user wrote; only the value put to
// work is clamped, so a retry count of a billion or a recording limit of 10^15
// seconds (which would overflow a timer) behaves like the nearest sensible one.
#include <algorithm>
#include <cstdint>
#include <string_view>

namespace talvex {

struct UsedRange {
    std::string_view key;
    std::int64_t lowest;
    std::int64_t highest;
    [[nodiscard]] constexpr std::int64_t clamp(std::int64_t value) const { return std::clamp(value, lowest, highest); }
};

namespace usedRange {
inline constexpr UsedRange clipboardRestoreDelayMs{"clipboardRestoreDelayMs", 0, 10'000};  // ten seconds at most
inline constexpr UsedRange minRecordingMs{"minRecordingMs", 0, 10'000};  // longer would discard every dictation
inline constexpr UsedRange maxRecordingSeconds{"maxRecordingSeconds", 3, 4 * 60 * 60};  // 3 s to four hours
inline constexpr UsedRange maxTranscriptionRetries{"maxTranscriptionRetries", 0, 10};
}  // namespace usedRange

// Every range, for listing.
inline constexpr UsedRange kUsedRanges[] = {usedRange::clipboardRestoreDelayMs, usedRange::minRecordingMs,
                                            usedRange::maxRecordingSeconds, usedRange::maxTranscriptionRetries};

}  // namespace talvex
