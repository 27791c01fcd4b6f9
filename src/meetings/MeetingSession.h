#pragma once
// The running meeting's note and the chunks it is made of. Chunks are owed to
// the transcript in recording order from the moment they are recorded, so a
// transcription that ends late still lands in its place, and the final job
// (queued after every chunk job) sees them all. The note is saved after every
// chunk, so a quit or a crash keeps the transcript so far. A chunk whose
// transcription fails keeps its audio in the meeting's folder and leaves a
// marked gap; the final job tries it again. The marks never name the file:
// the transcript goes to the model for the summary.
//
// Threads: addChunk on the main thread; transcribeChunk and finish on the
// worker queue, one at a time; saveInterrupted and the accessors on any
// thread. Model and recogniser calls run without the lock held.
#include "meetings/MeetingNote.h"
#include "meetings/MeetingRecorder.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvex {

class MeetingNoteStore;

// Thrown by a summarizer whose model answered without a summary. The note
// says so in place of the summary, and so does the HUD.
class MeetingSummaryUnavailable : public std::runtime_error {
public:
    MeetingSummaryUnavailable() : std::runtime_error("Summary unavailable: the model returned no summary") {}
};

class MeetingSession {
public:
    // The chunk's text (empty for silence); throws with a readable message.
    using Transcriber = std::function<std::string(const std::filesystem::path& chunk)>;
    // Puts the model's summary into the note; throws when it cannot. Empty:
    // no model is available, the note keeps its status.
    using Summarizer = std::function<void(MeetingNote& note)>;

    // store may be null: nothing is saved.
    MeetingSession(MeetingNote note, std::filesystem::path folder, MeetingNoteStore* store);

    // Main thread, in recording order. A chunk without audio (the disk filled
    // up as it began) is not transcribed; the time lost after a chunk is
    // marked in the transcript right after its text.
    void addChunk(const MeetingChunkFile& chunk);
    // Worker. Transcribes the chunk with that index, puts its text (or a gap
    // mark) in its place and saves the note. Returns the transcript so far.
    std::string transcribeChunk(int index, const Transcriber& transcribe);
    // Worker. The final job: every chunk still pending or failed is tried
    // (again), the summary asked for, the end and duration set and the note
    // saved. Returns the note as saved.
    MeetingNote finish(double durationSeconds, Date endedAt, const Transcriber& transcribe,
                       const Summarizer& summarize);
    // Any thread, at quit: without waiting for the worker, chunks not yet
    // transcribed are marked (their audio stays), the end and duration set,
    // and the note saved and written before this returns. False (nothing
    // done) once finish() has saved the note.
    bool saveInterrupted(double durationSeconds, Date endedAt);

    [[nodiscard]] MeetingNote note() const;
    [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

    // "[3:00–6:00 not transcribed: REASON]"
    static std::string gapMark(double startSeconds, double seconds, const std::string& reason);
    // "[3:00–6:00 not recorded: REASON]"
    static std::string unrecordedMark(double startSeconds, double seconds, const std::string& reason);

    // The kept chunks of a saved meeting are listed beside their audio in
    // the meeting's folder (kKeptChunksFile: each file with the mark that
    // stands for it in the transcript). Any thread but the store's queue.
    // Transcribes every kept chunk again; one that succeeds replaces its mark
    // (an empty text removes it) and its audio is deleted, one that fails
    // keeps both. Returns the transcript with the marks replaced; nothing
    // when the folder lists no kept chunk.
    static constexpr const char* kKeptChunksFile = "kept-chunks.json";
    static std::optional<std::string> retryKeptChunks(const std::string& transcript,
                                                      const std::filesystem::path& folder,
                                                      const Transcriber& transcribe);

private:
    enum class PartState { pending, done, failed };
    struct Part {
        MeetingChunkFile chunk;
        PartState state = PartState::pending;
        std::string text;   // done: the transcript (may be empty)
        std::string error;  // failed: why
    };

    void transcribePart(std::size_t i, const Transcriber& transcribe);
    void rebuildLocked();
    void saveLocked();
    void writeKeptListLocked() const;

    mutable std::mutex mutex_;  // must be held for note_ and parts_
    MeetingNote note_;
    std::vector<Part> parts_;
    const std::filesystem::path folder_;
    MeetingNoteStore* const store_;
    bool finished_ = false;  // guarded by mutex_
};

}  // namespace talvex
