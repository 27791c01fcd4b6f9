// The running meeting's note: chunk order, the final job, failed chunks kept
// and retried, the save at quit, and meeting-app detection.
#include "meetings/MeetingAppDetection.h"
#include "meetings/MeetingNoteStore.h"
#include "meetings/MeetingSession.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <thread>

using namespace talvex;

namespace {

struct SessionRig {
    talvex::testing::TempDir dir{"talvex-session"};
    std::unique_ptr<MeetingNoteStore> store = std::make_unique<MeetingNoteStore>(dir.path);
    std::filesystem::path folder = dir.path / "meetings" / "M1";
    std::unique_ptr<MeetingSession> session;
    // The text each chunk file gives; a file named in `failures` fails that many times first.
    std::map<std::string, std::string> texts;
    std::map<std::string, int> failures;

    SessionRig() {
        MeetingNote note;
        note.id = "0F8E7C6A-1B2C-4D3E-8F90-A1B2C3D4E5F6";
        note.title = "Meeting \u2013 test";
        note.startedAt = Date(std::chrono::seconds(1765700000));
        note.templateID = "default";
        session = std::make_unique<MeetingSession>(note, folder, store.get());
        std::filesystem::create_directories(folder);
    }
    MeetingChunkFile chunk(int index, double seconds = 180) {
        MeetingChunkFile c{index, folder / ("chunk-" + std::to_string(index) + ".wav"), (index - 1) * 180.0, seconds, 0, {}};
        std::ofstream(c.file) << "audio";
        session->addChunk(c);
        return c;
    }
    MeetingSession::Transcriber transcriber() {
        return [this](const std::filesystem::path& file) {
            const std::string name = file.filename().string();
            if (failures[name] > 0) {
                --failures[name];
                throw std::runtime_error("HTTP 503 from the model");
            }
            return texts[name];
        };
    }
    MeetingNote stored() {
        auto all = store->loadAll();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? MeetingNote{} : all.front();
    }
};

const Date kEnd = Date(std::chrono::seconds(1765700430));

void summarizeAs(MeetingNote& note) {
    note.title = "Weekly sync";
    note.summary = "Summary of: " + note.transcript.substr(0, 3);
    note.keyPoints = {"a point"};
}

}  // namespace

// Chunk 1 is transcribed while recording; chunk 2 finishes only after the
// stop and chunk 3 is the last partial one: all three are in the saved note,
// in recording order, joined by blank lines.
TEST(MeetingSession, EveryChunkRecordedBeforeTheStopIsInTheNoteInOrder) {
    SessionRig rig;
    rig.texts = {{"chunk-1.wav", "one"}, {"chunk-2.wav", "two"}, {"chunk-3.wav", "three"}};
    rig.chunk(1);
    rig.chunk(2);
    EXPECT_EQ(rig.session->transcribeChunk(1, rig.transcriber()), "one");
    EXPECT_EQ(rig.stored().transcript, "one");  // saved after every chunk
    EXPECT_EQ(rig.stored().status, MeetingNoteStatus::recording);
    rig.chunk(3, 70);

    const MeetingNote saved = rig.session->finish(430.7, kEnd, rig.transcriber(), summarizeAs);
    EXPECT_EQ(saved.transcript, "one\n\ntwo\n\nthree");
    EXPECT_EQ(saved.durationSeconds, 430);
    EXPECT_EQ(saved.endedAt, kEnd);
    EXPECT_EQ(saved.status, MeetingNoteStatus::completed);
    EXPECT_EQ(saved.title, "Weekly sync");
    EXPECT_EQ(saved.summary, "Summary of: one");
    EXPECT_EQ(rig.stored(), saved);
    // Every chunk was transcribed: no audio is left behind.
    EXPECT_FALSE(std::filesystem::exists(rig.folder));
}

TEST(MeetingSession, FailedChunkIsKeptMarkedAndRetriedInTheFinalJob) {
    struct Case {
        const char* name;
        int failures;  // of chunk 2
        const char* finalTranscript;
        bool audioKept;
    };
    const Case cases[] = {
        {"retry succeeds", 1, "one\n\ntwo\n\nthree", false},
        {"retry fails too", 2,
         "one\n\n[3:00\u20136:00 not transcribed: HTTP 503 from the model (its audio is kept with the meeting)]\n\nthree",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRig rig;
        rig.texts = {{"chunk-1.wav", "one"}, {"chunk-2.wav", "two"}, {"chunk-3.wav", "three"}};
        rig.failures["chunk-2.wav"] = c.failures;
        rig.chunk(1);
        const auto second = rig.chunk(2);
        rig.chunk(3, 20);
        rig.session->transcribeChunk(1, rig.transcriber());
        EXPECT_EQ(rig.session->transcribeChunk(2, rig.transcriber()),
                  "one\n\n[3:00\u20136:00 not transcribed: HTTP 503 from the model]");
        EXPECT_TRUE(std::filesystem::exists(second.file));
        rig.session->transcribeChunk(3, rig.transcriber());
        EXPECT_EQ(rig.stored().transcript, "one\n\n[3:00\u20136:00 not transcribed: HTTP 503 from the model]\n\nthree");

        const MeetingNote saved = rig.session->finish(380, kEnd, rig.transcriber(), nullptr);
        const std::string expected = c.finalTranscript;
        EXPECT_EQ(saved.transcript, expected);
        EXPECT_EQ(std::filesystem::exists(second.file), c.audioKept);
        EXPECT_EQ(rig.stored().transcript, expected);
    }
}

// A kept chunk of a saved meeting is tried again later (on regeneration):
// its mark gives way to its text, or disappears with its blank line when
// the chunk was silent; one that still fails stays listed with its audio.
TEST(MeetingSession, KeptChunksOfASavedMeetingAreRetriedLater) {
    struct Case {
        const char* name;
        std::string laterText;
        bool failsAgain;
        std::string transcript;
    };
    const std::string mark2 = "[3:00\u20136:00 not transcribed: HTTP 503 from the model (its audio is kept with the meeting)]";
    const Case cases[] = {
        {"text", "two", false, "one\n\ntwo\n\nthree"},
        {"silence", "", false, "one\n\nthree"},
        {"fails again", "", true, "one\n\n" + mark2 + "\n\nthree"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRig rig;
        rig.texts = {{"chunk-1.wav", "one"}, {"chunk-3.wav", "three"}};
        rig.failures["chunk-2.wav"] = 2;
        rig.chunk(1);
        const auto second = rig.chunk(2);
        rig.chunk(3, 20);
        const MeetingNote saved = rig.session->finish(380, kEnd, rig.transcriber(), nullptr);
        ASSERT_EQ(saved.transcript, "one\n\n" + mark2 + "\n\nthree");
        ASSERT_TRUE(std::filesystem::exists(rig.folder / MeetingSession::kKeptChunksFile));

        rig.texts["chunk-2.wav"] = c.laterText;
        rig.failures["chunk-2.wav"] = c.failsAgain ? 1 : 0;
        const auto retried = MeetingSession::retryKeptChunks(saved.transcript, rig.folder, rig.transcriber());
        ASSERT_TRUE(retried);
        EXPECT_EQ(*retried, c.transcript);
        EXPECT_EQ(std::filesystem::exists(second.file), c.failsAgain);
        EXPECT_EQ(std::filesystem::exists(rig.folder), c.failsAgain);
        // Nothing left to retry once everything is in.
        if (!c.failsAgain) {
            EXPECT_FALSE(MeetingSession::retryKeptChunks(*retried, rig.folder, rig.transcriber()));
        }
    }
}

// The list is read from disk: an entry naming a file outside the meeting's
// folder, or one whose mark is not in the transcript, is left alone.
TEST(MeetingSession, KeptChunkListCannotReachOutsideTheMeeting) {
    SessionRig rig;
    const auto outside = rig.dir.path / "secret.wav";
    std::ofstream(outside) << "audio";
    std::ofstream(rig.folder / "chunk-9.wav") << "audio";
    const std::string list = R"([{"file": "../secret.wav", "mark": "[A]"}, {"file": "/tmp", "mark": "[B]"},
        {"file": "chunk-9.wav", "mark": "[not in the transcript]"}, {"file": 7, "mark": "[A]"}, "junk"])";
    std::ofstream(rig.folder / MeetingSession::kKeptChunksFile) << list;
    int calls = 0;
    const auto retried = MeetingSession::retryKeptChunks("[A]\n\n[B]", rig.folder, [&](const std::filesystem::path&) {
        ++calls;
        return std::string("x");
    });
    ASSERT_TRUE(retried);
    EXPECT_EQ(*retried, "[A]\n\n[B]");
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_TRUE(std::filesystem::exists(rig.folder / "chunk-9.wav"));
    std::ofstream(rig.folder / MeetingSession::kKeptChunksFile) << "{not json";
    EXPECT_FALSE(MeetingSession::retryKeptChunks("[A]", rig.folder, rig.transcriber()));
}

TEST(MeetingSession, SummaryOutcomes) {
    struct Case {
        const char* name;
        bool speech;
        MeetingSession::Summarizer summarize;
        MeetingNoteStatus status;
        bool summaryAsked;
        std::string summary;
    };
    bool asked = false;
    auto failing = [&](MeetingNote&) {
        asked = true;
        throw std::runtime_error("quota");
    };
    auto working = [&](MeetingNote& n) {
        asked = true;
        summarizeAs(n);
    };
    auto noSummary = [&](MeetingNote&) {
        asked = true;
        throw MeetingSummaryUnavailable();
    };
    const Case cases[] = {
        {"summary", true, working, MeetingNoteStatus::completed, true, "Summary of: hel"},
        {"model fails", true, failing, MeetingNoteStatus::summaryFailed, true, ""},
        // The note says why it has no summary instead of leaving the pane blank.
        {"model answers without a summary", true, noSummary, MeetingNoteStatus::summaryFailed, true,
         "Summary unavailable: the model returned no summary"},
        // Finished without a summary to wait for: never stored as still recording.
        {"no model", true, nullptr, MeetingNoteStatus::completed, false, ""},
        {"silent meeting", false, working, MeetingNoteStatus::completed, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asked = false;
        SessionRig rig;
        rig.texts = {{"chunk-1.wav", c.speech ? "hello" : ""}};
        rig.chunk(1, 12);
        const MeetingNote saved = rig.session->finish(12, kEnd, rig.transcriber(), c.summarize);
        EXPECT_EQ(saved.status, c.status);
        EXPECT_EQ(asked, c.summaryAsked);
        EXPECT_EQ(saved.transcript, c.speech ? "hello" : "");
        EXPECT_EQ(saved.summary, c.summary);
        EXPECT_EQ(saved.title, c.summaryAsked && c.status == MeetingNoteStatus::completed ? "Weekly sync"
                                                                                          : "Meeting \u2013 test");
        EXPECT_EQ(rig.stored(), saved);
    }
}

// A quit while a chunk is still being transcribed on the worker: the save
// does not wait for it, marks what is missing and keeps its audio.
TEST(MeetingSession, QuitSavesTheTranscriptSoFarWithoutWaitingForTheWorker) {
    SessionRig rig;
    rig.texts = {{"chunk-1.wav", "one"}};
    rig.chunk(1);
    rig.session->transcribeChunk(1, rig.transcriber());
    const auto second = rig.chunk(2);
    const auto last = rig.chunk(3, 42);

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    std::thread worker([&] {
        rig.session->transcribeChunk(2, [&](const std::filesystem::path&) {
            entered.set_value();
            released.wait();
            return std::string("two");
        });
    });
    entered.get_future().wait();

    ASSERT_TRUE(rig.session->saveInterrupted(402, kEnd));
    const MeetingNote saved = rig.session->note();
    const std::string why = " not transcribed: Talvex quit before it was transcribed; its audio is kept with the meeting]";
    const std::string gap2 = "[3:00\u20136:00" + why;
    const std::string gap3 = "[6:00\u20136:42" + why;
    EXPECT_EQ(saved.transcript, "one\n\n" + gap2 + "\n\n" + gap3);
    EXPECT_EQ(saved.durationSeconds, 402);
    EXPECT_EQ(saved.endedAt, kEnd);
    // Written before saveInterrupted returned: a fresh store reads it.
    EXPECT_EQ(MeetingNoteStore(rig.dir.path).loadAll().front().transcript, saved.transcript);
    EXPECT_TRUE(std::filesystem::exists(second.file));
    EXPECT_TRUE(std::filesystem::exists(last.file));

    release.set_value();
    worker.join();
    // A note the final job saved is never overwritten by a later quit.
    const MeetingNote finished = rig.session->finish(402, kEnd, rig.transcriber(), nullptr);
    EXPECT_FALSE(rig.session->saveInterrupted(500, kEnd + std::chrono::seconds(60)));
    EXPECT_EQ(rig.stored(), finished);
}

TEST(MeetingAppDetection, KeywordsInNameOrIdentifierElseTheFrontmostApplication) {
    const std::vector<RunningApplication> desktop = {
        {"Text Editor", "org.gnome.TextEditor"}, {"Microsoft TEAMS (work)", "teams-for-linux"}, {"Zoom", "zoom"}};
    struct Case {
        const char* name;
        std::vector<RunningApplication> running;
        bool autoDetect;
        std::optional<std::string> frontmost;
        std::string expected;
    };
    const Case cases[] = {
        {"first match in desktop order, any case", desktop, true, "Text Editor", "Microsoft TEAMS (work)"},
        {"auto-detection off", desktop, false, "Text Editor", "Text Editor"},
        {"identifier only, with a name", {{"Chat", "com.slack.Slack"}}, true, std::nullopt, "Chat"},
        {"identifier only, no name", {{"", "us.zoom.Zoom"}}, true, std::nullopt, "zoom"},
        {"meet inside a word", {{"Meetup Planner", "planner"}}, true, std::nullopt, "Meetup Planner"},
        {"nothing matches", {{"Files", "org.gnome.Nautilus"}}, true, "Files", "Files"},
        {"nothing at all", {}, true, std::nullopt, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detectMeetingApp(c.running, c.autoDetect, c.frontmost), c.expected) << c.name;
}

// Meeting time that was not recorded (the sound server restarted, the disk
// filled up) is marked right after the chunk before it; a chunk that holds no
// audio is not sent to the recogniser.
TEST(MeetingSession, UnrecordedTimeIsMarkedAfterItsChunk) {
    SessionRig rig;
    rig.texts = {{"chunk-1.wav", "one"}};
    MeetingChunkFile first{1, rig.folder / "chunk-1.wav", 0, 60, 30, "the sound server restarted"};
    std::ofstream(first.file) << "audio";
    rig.session->addChunk(first);
    rig.session->addChunk({2, rig.folder / "chunk-2.wav", 90, 0, 5, "the disk is full"});
    rig.failures = {{"chunk-2.wav", 99}};  // would fail if it were tried
    const MeetingNote saved = rig.session->finish(95, kEnd, rig.transcriber(), nullptr);
    EXPECT_EQ(saved.transcript,
              "one\n\n[1:00\u20131:30 not recorded: the sound server restarted]\n\n"
              "[1:30\u20131:35 not recorded: the disk is full]");
    EXPECT_EQ(saved.status, MeetingNoteStatus::completed);
}
