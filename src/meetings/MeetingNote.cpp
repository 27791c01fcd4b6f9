/*
 * Converts note statuses and sort orders to and from the strings stored in files and shown in
 * menus, using one lookup table per enum. It also formats a note's duration and its readable body
 * text.
 */
#include "meetings/MeetingNote.h"

#include "core/UnicodeText.h"

namespace talvex {

namespace {
struct StatusName {
    MeetingNoteStatus value;
    std::string_view raw;
};
// Each enum value appears exactly once, so rawValue and fromRaw stay inverses of each other.
constexpr StatusName kStatusNames[] = {
    {MeetingNoteStatus::recording, "recording"},
    {MeetingNoteStatus::transcribing, "transcribing"},
    {MeetingNoteStatus::summarizing, "summarizing"},
    {MeetingNoteStatus::completed, "completed"},
    {MeetingNoteStatus::transcriptionFailed, "transcriptionFailed"},
    {MeetingNoteStatus::summaryFailed, "summaryFailed"},
};

struct SortName {
    MeetingNoteSortOrder value;
    std::string_view raw;
};
constexpr SortName kSortNames[] = {
    {MeetingNoteSortOrder::newestFirst, "Newest first"},
    {MeetingNoteSortOrder::oldestFirst, "Oldest first"},
    {MeetingNoteSortOrder::titleAZ, "Title A \u2192 Z"},
    {MeetingNoteSortOrder::titleZA, "Title Z \u2192 A"},
};
}  // namespace

std::string_view rawValue(MeetingNoteStatus v) {
    for (const auto& n : kStatusNames)
        if (n.value == v) return n.raw;
    // Only an enum value missing from the table reaches this line. It falls back to the first
    // status rather than returning an empty view.
    return "recording";
}

template <> std::optional<MeetingNoteStatus> fromRaw<MeetingNoteStatus>(std::string_view raw) {
    // The match is exact and case-sensitive, so "Completed" gives nullopt.
    for (const auto& n : kStatusNames)
        if (n.raw == raw) return n.value;
    return std::nullopt;
}

std::string_view rawValue(MeetingNoteSortOrder v) {
    for (const auto& n : kSortNames)
        if (n.value == v) return n.raw;
    return "Newest first";
}

template <> std::optional<MeetingNoteSortOrder> fromRaw<MeetingNoteSortOrder>(std::string_view raw) {
    for (const auto& n : kSortNames)
        if (n.raw == raw) return n.value;
    return std::nullopt;
}

// For example, 185 seconds gives 3 minutes and 5 seconds, which is "3 min 5s". 180 gives "3 min",
// and 45 gives "45s".
std::string MeetingNote::formattedDuration() const {
    const std::int64_t minutes = durationSeconds / 60;
    const std::int64_t seconds = durationSeconds % 60;
    // The test is on the whole duration rather than on minutes, so a negative value also ends up
    // here, for example "-5s".
    if (durationSeconds < 60) return std::to_string(durationSeconds) + "s";
    if (seconds == 0) return std::to_string(minutes) + " min";
    return std::to_string(minutes) + " min " + std::to_string(seconds) + "s";
}

std::string MeetingNote::renderedText(bool showTranscript) const {
    std::string out;
    if (!summary.empty()) out += summary + "\n\n";
    const std::pair<const char*, const std::vector<std::string>*> sections[] = {
        {"Key Points\n", &keyPoints},
        {"Action Items\n", &actionItems},
        {"Decisions\n", &keyDecisions},
        {"Follow-ups\n", &followUps},
    };
    // Every block ends in a blank line, and the final trimmed() call removes the one after the
    // last block. For example, summary "S" with key points a and b gives "S\n\nKey Points\n• a\n•
    // b".
    for (const auto& [heading, items] : sections) {
        if (items->empty()) continue;
        out += heading;
        for (std::size_t i = 0; i < items->size(); ++i) {
            if (i) out += "\n";
            out += "\u2022 " + (*items)[i];
        }
        out += "\n\n";
    }
    if (showTranscript && !transcript.empty()) out += "Full Transcript\n" + transcript;
    return trimmed(out);
}

}  // namespace talvex
