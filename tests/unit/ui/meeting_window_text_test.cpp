// The meeting window's texts and list order, without a display: the timer,
// the row's detail line, search and sort, the suggested file name and the
// Markdown export.
#include "ui/MeetingWindowController.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvex {
namespace {

// Summary and transcript default to empty, so most cases only need an id and a title.
MeetingNote note(std::string id, std::string title, std::string summary = "", std::string transcript = "") {
    MeetingNote n;
    n.id = std::move(id);
    n.title = std::move(title);
    n.summary = std::move(summary);
    n.transcript = std::move(transcript);
    return n;
}

// Reduces results to their ids in order, so one comparison checks both which notes were kept and
// how they were ordered.
std::vector<std::string> ids(const std::vector<MeetingNote>& notes) {
    std::vector<std::string> out;
    for (const auto& n : notes) out.push_back(n.id);
    return out;
}

// Below 3600 s the text is m:ss; from one hour on it is h:mm:ss, so 3725 s reads 1:02:05. Negative
// input is clamped to 0:00.
TEST(MeetingWindowText, ElapsedTimeSwitchesToHoursAtOneHour) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "0:00"}, {59, "0:59"}, {600, "10:00"}, {3599, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"},
        {36000 + 61, "10:01:01"}, {-5, "0:00"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(MeetingLiveView::formatElapsed(seconds), text) << seconds;
}

// 185 s reads "3 min 5s"; the parts are joined with " · ", tags are joined with ", ", and an empty
// meeting app is left out.
TEST(MeetingWindowText, RowDetailJoinsDurationAppTagsAndStatusMark) {
    MeetingNote n = note("A", "Standup");
    n.durationSeconds = 185;
    EXPECT_EQ(MeetingNotesView::rowDetail(n), "3 min 5s");
    n.meetingApp = "Zoom";
    n.tags = {"team", "weekly"};
    EXPECT_EQ(MeetingNotesView::rowDetail(n), "3 min 5s \u00B7 Zoom \u00B7 team, weekly");

    n.meetingApp.clear();
    n.tags = {"solo"};
    const std::vector<std::pair<MeetingNoteStatus, std::string>> marks = {
        {MeetingNoteStatus::recording, ""},
        {MeetingNoteStatus::completed, ""},
        {MeetingNoteStatus::transcribing, " \u23F3 transcribing"},
        {MeetingNoteStatus::summarizing, " \u2728 summarizing"},
        {MeetingNoteStatus::transcriptionFailed, " \u26A0\uFE0F transcript failed"},
        {MeetingNoteStatus::summaryFailed, " \u26A0\uFE0F summary failed"}};
    // The status mark is appended after a single space, not after a " · " separator; recording and
    // completed add nothing.
    for (const auto& [status, mark] : marks) {
        n.status = status;
        EXPECT_EQ(MeetingNotesView::rowDetail(n), "3 min 5s \u00B7 solo" + mark) << rawValue(status);
    }
}

// The query is trimmed (including newlines) and compared without regard to case against the title
// and summary only, so "at length", which appears only in the transcript, matches nothing; an
// empty or blank query keeps every note.
TEST(MeetingWindowText, SearchMatchesTitleOrSummaryInAnyCaseButNotTheTranscript) {
    const std::vector<MeetingNote> notes = {
        note("1", "Budget Review", "numbers for Q3"),
        note("2", "Standup", "The BUDGET was discussed"),
        note("3", "Planning", "roadmap", "we talked about the budget at length"),
        note("4", "Retro", "")};
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"budget", {"1", "2"}},
        {"  BuDgEt \n", {"1", "2"}},
        {"roadmap", {"3"}},
        {"at length", {}},
        {"", {"1", "2", "3", "4"}},
        {"   ", {"1", "2", "3", "4"}}};
    for (const auto& [query, expected] : cases)
        EXPECT_EQ(ids(MeetingNotesView::filterAndSort(notes, query, MeetingNoteSortOrder::newestFirst)), expected)
            << "query '" << query << "'";
}

TEST(MeetingWindowText, SortOrdersKeepStoreOrderReverseItOrCompareTitlesByteWise) {
    // Store order is newest first; equal titles ("Sync") keep it when sorted.
    const std::vector<MeetingNote> notes = {note("n1", "beta"), note("n2", "Sync"), note("n3", "alpha"),
                                            note("n4", "Zed"),  note("n5", "Sync"), note("n6", "Alpha")};
    using S = MeetingNoteSortOrder;
    // Title sorts compare bytes, so all upper-case titles come before lower-case ones ('A' 65 <
    // 'S' < 'Z' < 'a' 97 < 'b'). Equal titles keep store order in both directions, so titleZA
    // still lists n2 before n5 and is not simply titleAZ reversed. Filtering runs first: "ALPHA"
    // keeps n3 and n6, and Z-A puts the lower-case n3 first.
    const std::vector<std::pair<S, std::vector<std::string>>> cases = {
        {S::newestFirst, {"n1", "n2", "n3", "n4", "n5", "n6"}},
        {S::oldestFirst, {"n6", "n5", "n4", "n3", "n2", "n1"}},
        {S::titleAZ, {"n6", "n2", "n5", "n4", "n3", "n1"}},  // Alpha Sync Sync Zed alpha beta
        {S::titleZA, {"n1", "n3", "n4", "n2", "n5", "n6"}}};
    for (const auto& [sort, expected] : cases)
        EXPECT_EQ(ids(MeetingNotesView::filterAndSort(notes, "", sort)), expected) << rawValue(sort);
    // Search and sort together.
    EXPECT_EQ(ids(MeetingNotesView::filterAndSort(notes, "ALPHA", S::titleZA)), (std::vector<std::string>{"n3", "n6"}));
}

// Each ':' and '/' becomes '-' while every other character is kept, including dots and the en
// dash; ".md" is always appended, even to an empty title.
TEST(MeetingWindowText, SuggestedFileNameReplacesColonsAndSlashes) {
    EXPECT_EQ(MeetingNotesView::suggestedFileName("Meeting \u2013 2026-03-01 09:30"), "Meeting \u2013 2026-03-01 09-30.md");
    EXPECT_EQ(MeetingNotesView::suggestedFileName("Q1/Q2: plans/../etc"), "Q1-Q2- plans-..-etc.md");
    EXPECT_EQ(MeetingNotesView::suggestedFileName(""), ".md");
}

TEST(MeetingWindowText, MarkdownHasTheTitleHeadingThenTheNoteWithItsTranscript) {
    MeetingNote n = note("1", "Design Review", "We agreed on the layout.", "Alice: hi\n\nBob: hello");
    n.actionItems = {"Send the mock-ups"};
    // The title heading and a blank line come first, then the summary, then "Action Items" with
    // bullets, then "Full Transcript"; sections are separated by blank lines and the transcript
    // keeps its own line breaks.
    EXPECT_EQ(MeetingNotesView::markdownText(n),
              "# Design Review\n\nWe agreed on the layout.\n\nAction Items\n\u2022 Send the mock-ups\n\n"
              "Full Transcript\nAlice: hi\n\nBob: hello");
    // A note with no summary, items or transcript gives only the heading followed by a blank line.
    EXPECT_EQ(MeetingNotesView::markdownText(note("2", "Empty")), "# Empty\n\n");
}

}  // namespace
}  // namespace talvex
