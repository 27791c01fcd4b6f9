// Meetings an earlier run left unsaved are recovered at the next start: chunk
// headers repaired from the file size, untranscribed chunks kept and marked,
// the duration set from the chunks, the note marked interrupted.
#include "meetings/MeetingNoteStore.h"
#include "meetings/MeetingRecovery.h"
#include "meetings/MeetingSession.h"
#include "platform/AudioFileReader.h"
#include "platform/AudioFileWriter.h"

#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using namespace talvex;

namespace {

constexpr const char* kId = "0F8E7C6A-1B2C-4D3E-8F90-A1B2C3D4E5F6";

// A chunk as a killed recorder leaves it: the header still says 0 samples.
void writeUnfinishedChunk(const std::filesystem::path& file, std::size_t samples, std::int16_t value = 1000) {
    std::string error;
    auto writer = AudioFileWriter::create(file, AudioFileKind::wav, 16000, 0, error);
    ASSERT_TRUE(writer) << error;
    writer.reset();  // a complete, empty file: the header a start writes
    std::ofstream out(file, std::ios::binary | std::ios::app);
    const std::vector<std::int16_t> audio(samples, value);
    out.write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * 2));
}

// The data size a WAV header states.
std::uint32_t statedDataBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char h[44] = {};
    in.read(reinterpret_cast<char*>(h), sizeof h);
    return std::uint32_t(h[40]) | std::uint32_t(h[41]) << 8 | std::uint32_t(h[42]) << 16 | std::uint32_t(h[43]) << 24;
}

struct RecoveryRig {
    talvex::testing::TempDir dir{"talvex-recovery"};
    MeetingNoteStore store{dir.path};
    std::filesystem::path meetings = dir.path / "meetings";
    std::filesystem::path folder = meetings / kId;

    RecoveryRig() { std::filesystem::create_directories(folder); }

    MeetingNote note(MeetingNoteStatus status, std::string transcript = {}) {
        MeetingNote n;
        n.id = kId;
        n.title = "Meeting \u2013 recovered";
        n.startedAt = Date(std::chrono::seconds(1765700000));
        n.templateID = "default";
        n.status = status;
        n.transcript = std::move(transcript);
        store.save(n);
        return n;
    }
    MeetingNote stored() {
        auto all = store.loadAll();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? MeetingNote{} : all.front();
    }
};

}  // namespace

// Killed during chunk 3 of 2-second chunks: chunks 1 and 2 were transcribed
// (their audio is gone), chunk 3 holds 1.5 s behind a header that says 0.
TEST(MeetingRecovery, UnsavedMeetingKeepsItsLastChunkAndGetsItsDuration) {
    RecoveryRig rig;
    rig.note(MeetingNoteStatus::recording, "First words.\n\nSecond words.");
    writeUnfinishedChunk(rig.folder / "chunk-0003.wav", 24000);
    ASSERT_EQ(statedDataBytes(rig.folder / "chunk-0003.wav"), 0u);

    const auto recovered = recoverInterruptedMeetings(rig.store, rig.meetings, 2.0);
    ASSERT_EQ(recovered.size(), 1u);
    const MeetingNote note = rig.stored();
    EXPECT_EQ(note, recovered[0]);
    EXPECT_EQ(note.interrupted, std::optional<bool>(true));
    EXPECT_EQ(note.status, MeetingNoteStatus::transcriptionFailed);
    EXPECT_EQ(note.durationSeconds, 6);  // 2 + 2 + 1.5, rounded
    ASSERT_TRUE(note.endedAt.has_value());
    const std::string mark = MeetingSession::gapMark(
        4.0, 1.5, "Talvex stopped before it was transcribed; its audio is kept with the meeting");
    EXPECT_EQ(note.transcript, "First words.\n\nSecond words.\n\n" + mark);

    // The header now tells the truth, and the chunk is listed for "Regenerate Summary".
    EXPECT_EQ(statedDataBytes(rig.folder / "chunk-0003.wav"), 48000u);
    EXPECT_EQ(decodeAudioFile(rig.folder / "chunk-0003.wav", 16000), std::vector<std::int16_t>(24000, 1000));
    std::ifstream list(rig.folder / MeetingSession::kKeptChunksFile);
    const auto kept = nlohmann::json::parse(list);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["file"], "chunk-0003.wav");
    EXPECT_EQ(kept[0]["mark"], mark);

    // ...which transcribes it in place of its mark.
    const auto retried = MeetingSession::retryKeptChunks(note.transcript, rig.folder,
                                                         [](const std::filesystem::path&) { return "Third words."; });
    EXPECT_EQ(retried, std::optional<std::string>("First words.\n\nSecond words.\n\nThird words."));

    // A second start finds nothing left to recover.
    EXPECT_TRUE(recoverInterruptedMeetings(rig.store, rig.meetings, 2.0).empty());
}

// The states a cut-off note can be in, and what it becomes.
TEST(MeetingRecovery, StatusSaysWhatIsStillOwed) {
    struct Case {
        const char* name;
        MeetingNoteStatus before;
        std::string transcript;
        std::size_t chunkSamples;  // 0: no chunk file left
        bool alreadyKept;          // the chunk is listed (a quit saved the meeting)
        MeetingNoteStatus after;
    };
    const Case cases[] = {
        {"cut off before any audio", MeetingNoteStatus::recording, "", 0, false, MeetingNoteStatus::completed},
        {"cut off after the last chunk was transcribed", MeetingNoteStatus::recording, "Words.", 0, false,
         MeetingNoteStatus::summaryFailed},
        {"summary cut off", MeetingNoteStatus::summarizing, "Words.", 0, false, MeetingNoteStatus::summaryFailed},
        {"saved at a quit, chunk kept", MeetingNoteStatus::recording, "", 16000, true,
         MeetingNoteStatus::transcriptionFailed},
        {"an empty chunk is dropped", MeetingNoteStatus::recording, "Words.", 0, false,
         MeetingNoteStatus::summaryFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecoveryRig rig;
        std::string transcript = c.transcript;
        if (c.chunkSamples) writeUnfinishedChunk(rig.folder / "chunk-0001.wav", c.chunkSamples);
        if (std::string(c.name) == "an empty chunk is dropped") writeUnfinishedChunk(rig.folder / "chunk-0002.wav", 0);
        if (c.alreadyKept) {
            const std::string mark = MeetingSession::gapMark(0, 1, "Talvex quit before it was transcribed");
            transcript = mark;
            std::ofstream(rig.folder / MeetingSession::kKeptChunksFile)
                << nlohmann::json::array({{{"file", "chunk-0001.wav"}, {"mark", mark}}}).dump();
        }
        rig.note(c.before, transcript);
        ASSERT_EQ(recoverInterruptedMeetings(rig.store, rig.meetings, 180).size(), 1u);
        const MeetingNote note = rig.stored();
        EXPECT_EQ(note.status, c.after);
        EXPECT_EQ(note.interrupted, std::optional<bool>(true));
        EXPECT_EQ(note.transcript, transcript);  // nothing marked twice, nothing invented
        EXPECT_FALSE(std::filesystem::exists(rig.folder / "chunk-0002.wav"));
    }
}

// Finished meetings, and files in the folder that are not our chunks, are left alone.
TEST(MeetingRecovery, FinishedMeetingsAndForeignFilesAreUntouched) {
    RecoveryRig rig;
    const MeetingNote done = rig.note(MeetingNoteStatus::completed, "Words.");
    std::ofstream(rig.folder / "chunk-0001.wav") << "not a wave file at all, but long enough to have a header....";
    std::ofstream(rig.folder / "notes.txt") << "mine";
    EXPECT_TRUE(recoverInterruptedMeetings(rig.store, rig.meetings, 180).empty());
    EXPECT_EQ(rig.stored(), done);

    rig.note(MeetingNoteStatus::recording, "Words.");
    ASSERT_EQ(recoverInterruptedMeetings(rig.store, rig.meetings, 180).size(), 1u);
    EXPECT_EQ(rig.stored().transcript, "Words.");
    EXPECT_TRUE(std::filesystem::exists(rig.folder / "chunk-0001.wav"));
    EXPECT_TRUE(std::filesystem::exists(rig.folder / "notes.txt"));
}

// The optional field: absent in older files and in notes never interrupted.
TEST(MeetingRecovery, InterruptedFieldIsOptionalInTheFile) {
    MeetingNote n;
    n.id = kId;
    n.templateID = "default";
    n.status = MeetingNoteStatus::completed;
    EXPECT_EQ(MeetingNoteStore::encode({n}).find("interrupted"), std::string::npos);
    n.interrupted = true;
    const auto decoded = MeetingNoteStore::decode(MeetingNoteStore::encode({n}));
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0].interrupted, std::optional<bool>(true));
}
