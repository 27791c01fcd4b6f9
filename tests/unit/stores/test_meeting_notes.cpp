/*
 * Tests for MeetingNote and MeetingNoteStore: how a note formats its duration and renders its
 * sections as text, the string forms of its status and sort-order enums, and how the store saves,
 * caps, updates and deletes notes. The store tests read the file only after calling loadAll, which
 * waits for pending saves. A file that does not decode is moved aside to a single copy, so that
 * later saves start fresh.
 */
#include "meetings/MeetingNoteStore.h"

#include "StoreTestSupport.h"
#include "config/Catalogues.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace talvex;
using nlohmann::json;

namespace {
// Every note gets a new UUID, so repeated saves add notes instead of replacing one; the fixed
// start is written out as 2025-01-31T08:15:00Z.
MeetingNote makeNote(const std::string& title) {
    MeetingNote n;
    n.id = makeUUID();
    n.title = title;
    n.startedAt = Date(std::chrono::seconds(1738311300));
    n.templateID = "default";
    return n;
}
}  // namespace

// Under a minute shows seconds only, whole minutes drop the seconds, and there is no hour unit:
// 185 gives "3 min 5s" and 3600 gives "60 min".
TEST(MeetingNote, FormattedDuration) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0s"}, {45, "45s"}, {59, "59s"}, {60, "1 min"}, {61, "1 min 1s"}, {185, "3 min 5s"}, {3600, "60 min"}};
    for (const auto& [seconds, text] : cases) {
        MeetingNote n;
        n.durationSeconds = seconds;
        EXPECT_EQ(n.formattedDuration(), text) << seconds;
    }
}

// Without the transcript flag, a note with only a transcript renders as empty text; with it, the
// transcript follows a "Full Transcript" heading.
TEST(MeetingNote, RenderedTextWithOnlyATranscript) {
    MeetingNote n = makeNote("Meeting");
    n.transcript = "We agreed.\n\nThen left.";
    EXPECT_EQ(n.renderedText(false), "");
    EXPECT_EQ(n.renderedText(true), "Full Transcript\nWe agreed.\n\nThen left.");
}

// Leading spaces of the summary are trimmed, as is the transcript's trailing newline; the title is
// never rendered, and the empty action items get no heading.
TEST(MeetingNote, RenderedTextSectionsInOrderWithBulletsAndNoEmptyHeadings) {
    MeetingNote n = makeNote("Weekly sync");
    n.summary = "  The team planned the release.";
    n.keyPoints = {"Release on Friday", "Docs lag"};
    n.keyDecisions = {"Ship 2.0"};
    n.followUps = {"Check CI"};
    n.transcript = "raw words\n";
    EXPECT_EQ(n.renderedText(false),
              "The team planned the release.\n\n"
              "Key Points\n\u2022 Release on Friday\n\u2022 Docs lag\n\n"
              "Decisions\n\u2022 Ship 2.0\n\n"
              "Follow-ups\n\u2022 Check CI");
    // The transcript section is appended after the other text, separated by a blank line.
    EXPECT_EQ(n.renderedText(true).substr(n.renderedText(false).size()), "\n\nFull Transcript\nraw words");
    EXPECT_EQ(n.renderedText(false).find("Weekly sync"), std::string::npos);
    EXPECT_EQ(n.renderedText(false).find("Action Items"), std::string::npos);
}

// An unknown raw string such as "done" gives an empty optional; the sort orders' raw values are
// their display titles.
TEST(MeetingNote, RawValues) {
    EXPECT_EQ(rawValue(MeetingNoteStatus::transcriptionFailed), "transcriptionFailed");
    EXPECT_EQ(fromRaw<MeetingNoteStatus>("summaryFailed"), MeetingNoteStatus::summaryFailed);
    EXPECT_FALSE(fromRaw<MeetingNoteStatus>("done"));
    std::vector<std::string_view> titles;
    for (auto o : allMeetingNoteSortOrders) titles.push_back(rawValue(o));
    EXPECT_EQ(titles, (std::vector<std::string_view>{"Newest first", "Oldest first", "Title A \u2192 Z",
                                                     "Title Z \u2192 A"}));
    EXPECT_EQ(fromRaw<MeetingNoteSortOrder>("Title Z \u2192 A"), MeetingNoteSortOrder::titleZA);
}

namespace {
class MeetingStoreTest : public ::testing::Test {
protected:
    test::TempDir dir;
    MeetingNoteStore store{dir.path() / "talvex"};
};
}  // namespace

// Every field is set, so the equality check covers the whole encoding; 185 seconds after the start
// is written as 08:18:05.
TEST_F(MeetingStoreTest, NoteRoundTripsWithEveryFieldAndISODates) {
    MeetingNote n = makeNote("Meeting \u2013 31 Jan 2025 at 08:15");
    n.endedAt = n.startedAt + std::chrono::seconds(185);
    n.durationSeconds = 185;
    n.meetingApp = "Zoom";
    n.transcript = "one\n\ntwo";
    n.summary = "Short.";
    n.keyPoints = {"k"};
    n.actionItems = {"a1", "a2"};
    n.keyDecisions = {"d"};
    n.followUps = {"f"};
    n.tags = {"weekly"};
    n.templateID = "standup";
    n.status = MeetingNoteStatus::completed;
    store.save(n);
    const auto notes = store.loadAll();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], n);

    const json file = json::parse(test::readFile(store.storeURL()));
    EXPECT_EQ(file[0]["startedAt"], "2025-01-31T08:15:00Z");
    EXPECT_EQ(file[0]["endedAt"], "2025-01-31T08:18:05Z");
    EXPECT_EQ(file[0]["status"], "completed");

    // endedAt is the only optional key.
    MeetingNote open = makeNote("still recording");
    store.save(open);
    // Reading the file directly is only sound once loadAll has waited for the save.
    store.loadAll();  // waits for the save
    const json again = json::parse(test::readFile(store.storeURL()));
    EXPECT_FALSE(again[0].contains("endedAt"));
    // The tags key is written even though this note sets no tags.
    EXPECT_TRUE(again[0].contains("tags"));
}

// 201 saves against a cap of 200 leave "note 200" first and drop "note 0".
TEST_F(MeetingStoreTest, NewestFirstAtMost200AndSavingAgainKeepsThePosition) {
    std::vector<MeetingNote> saved;
    for (int i = 0; i < 201; ++i) {
        saved.push_back(makeNote("note " + std::to_string(i)));
        store.save(saved.back());
    }
    auto notes = store.loadAll();
    ASSERT_EQ(notes.size(), 200u);
    EXPECT_EQ(notes.front().title, "note 200");
    EXPECT_EQ(notes.back().title, "note 1");  // note 0, the first saved, was dropped

    // saved[100] is "note 100", at index 100 of the newest-first list (200 − 100); saving it again
    // updates it where it stands rather than moving it to the front.
    MeetingNote changed = saved[100];
    changed.summary = "updated";
    changed.status = MeetingNoteStatus::summarizing;
    store.save(changed);
    notes = store.loadAll();
    ASSERT_EQ(notes.size(), 200u);
    EXPECT_EQ(notes[100], changed);
    EXPECT_EQ(notes.front().title, "note 200");
}

TEST_F(MeetingStoreTest, DeleteRemovesTheNote) {
    MeetingNote a = makeNote("a"), b = makeNote("b");
    store.save(a);
    store.save(b);
    store.deleteNote(a.id);
    const auto notes = store.loadAll();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].id, b.id);
    // Deleting an id that is not stored leaves the notes unchanged.
    store.deleteNote(makeUUID());  // unknown id: nothing changes
    EXPECT_EQ(store.loadAll(), notes);
}

// Each bad content makes loadAll return nothing, move the file to exactly one copy and print a
// line naming meetings.json; the next save then writes a new file and leaves the copy alone.
TEST_F(MeetingStoreTest, CorruptFileIsMovedAsideSoTheNextSaveLosesNothing) {
    MeetingNote kept = makeNote("kept");
    store.save(kept);
    store.loadAll();
    // A torn file, and a file whose note has an unknown status.
    std::string valid = test::readFile(store.storeURL());
    std::string badStatus = valid;
    // The replaced text is 11 characters, the quoted default status.
    badStatus.replace(badStatus.find("\"recording\""), 11, "\"archived\"");
    for (const std::string& content : {valid.substr(0, valid.size() / 2), badStatus}) {
        // Copies from the previous pass are removed so that each pass sees exactly one.
        for (const auto& old : test::corruptCopies(store.storeURL())) std::filesystem::remove(old);
        test::writeFile(store.storeURL(), content);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(store.loadAll().empty());
        const std::string printed = testing::internal::GetCapturedStderr();
        const auto copies = test::corruptCopies(store.storeURL());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(test::readFile(copies[0]), content);
        EXPECT_NE(printed.find("meetings.json"), std::string::npos);

        store.save(makeNote("new"));
        ASSERT_EQ(store.loadAll().size(), 1u);
        EXPECT_EQ(test::readFile(copies[0]), content);
    }
}

// A note whose id is not a UUID is not saved and does not mark the file as corrupt; its stdout
// output is captured only to keep it quiet.
TEST_F(MeetingStoreTest, NoteWithoutAUUIDIsNotWritten) {
    store.save(makeNote("good"));
    MeetingNote bad = makeNote("bad");
    bad.id = "meeting-1";
    testing::internal::CaptureStdout();
    store.save(bad);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(store.loadAll().size(), 1u);
    EXPECT_TRUE(test::corruptCopies(store.storeURL()).empty());
}

TEST(MeetingStore, ConstructorFailsWhenTheFolderCannotBeCreated) {
    test::TempDir dir;
    test::writeFile(dir.path() / "file", "x");
    EXPECT_THROW(MeetingNoteStore(dir.path() / "file" / "sub"), MeetingNoteStoreError);
}
