#pragma once
// A meeting's note: the transcript built chunk by chunk and the model's
// structured summary. A plain value type; JSON keys equal the field names.
#include "config/FlowConfig.h"
#include "config/StoreFiles.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvex {

enum class MeetingNoteStatus { recording, transcribing, summarizing, completed, transcriptionFailed, summaryFailed };
std::string_view rawValue(MeetingNoteStatus v);
template <> std::optional<MeetingNoteStatus> fromRaw<MeetingNoteStatus>(std::string_view raw);

// The notes list's sort choice; the raw values are also the display titles.
enum class MeetingNoteSortOrder { newestFirst, oldestFirst, titleAZ, titleZA };
std::string_view rawValue(MeetingNoteSortOrder v);
template <> std::optional<MeetingNoteSortOrder> fromRaw<MeetingNoteSortOrder>(std::string_view raw);
inline constexpr std::array<MeetingNoteSortOrder, 4> allMeetingNoteSortOrders = {
    MeetingNoteSortOrder::newestFirst, MeetingNoteSortOrder::oldestFirst, MeetingNoteSortOrder::titleAZ,
    MeetingNoteSortOrder::titleZA};

struct MeetingNote {
    std::string id;     // upper-case UUID; the store matches notes by it
    std::string title;  // "Meeting – " + start, or the model's title
    Date startedAt;
    std::optional<Date> endedAt;
    std::int64_t durationSeconds = 0;
    std::string meetingApp;
    std::string transcript;  // chunk transcripts joined by "\n\n"
    std::string summary;
    std::vector<std::string> keyPoints;
    std::vector<std::string> actionItems;
    std::vector<std::string> keyDecisions;
    std::vector<std::string> followUps;
    std::vector<std::string> tags;
    std::string templateID;
    MeetingNoteStatus status = MeetingNoteStatus::recording;
    // Set when the recording ended without Talvex saving it (killed, crashed,
    // the display went away) and the note was recovered at the next start.
    // Absent in notes that were never interrupted and in older files.
    std::optional<bool> interrupted;

    bool operator==(const MeetingNote&) const = default;

    // Any thread. "45s", "3 min", "3 min 5s".
    [[nodiscard]] std::string formattedDuration() const;
    // Any thread. Summary, the non-empty lists under their headings, and with
    // showTranscript the transcript under "Full Transcript"; trimmed. No title.
    [[nodiscard]] std::string renderedText(bool showTranscript) const;
};

}  // namespace talvex
