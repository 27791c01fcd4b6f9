#pragma once
// Meetings whose recording ended without Talvex saving them: it was killed,
// crashed, or its display went away (that exit path saves nothing). Their
// notes still say "recording" (or "summarizing", for a summary cut off), and
// their chunk files may carry headers that say 0 samples.
//
// At the next start, before any meeting begins, each such note is recovered:
// the headers of its chunk files are repaired from their sizes; every chunk
// not yet in the transcript is kept beside its audio (listed in the meeting's
// kept-chunks file) and marked in the transcript, so "Regenerate Summary" can
// transcribe it; the duration is set from the chunks; the note is marked
// interrupted and saved. Its status says what is still owed:
// transcriptionFailed while audio waits to be transcribed, else summaryFailed
// (no summary was made) or completed (nothing was said).
//
// Threads: any thread but the store's queue, while no meeting is recording.
#include "meetings/MeetingNote.h"

#include <filesystem>
#include <vector>

namespace talvex {

class MeetingNoteStore;

// meetingsFolder holds one folder per meeting, named by its note's id.
// chunkSeconds: the length of a full chunk (the audio of chunks already
// transcribed is gone; their place in time is counted with it). Returns the
// recovered notes as saved.
std::vector<MeetingNote> recoverInterruptedMeetings(MeetingNoteStore& store, const std::filesystem::path& meetingsFolder,
                                                    double chunkSeconds);

}  // namespace talvex
