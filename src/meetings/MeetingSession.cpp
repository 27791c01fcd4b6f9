/*
 * Builds a meeting's transcript from its chunk files as they arrive, and saves it with the note
 * and a list of chunks whose audio is kept. The per-chunk parts (chunk, state, text, error) live
 * under mutex_. addChunk appends a part, and transcribePart fills one in. After each change,
 * rebuildLocked regenerates note_.transcript from all parts in order, and saveLocked stores the
 * note and rewrites the kept list from the failed parts. finish retries the rest and summarizes,
 * while saveInterrupted marks pending parts failed. retryKeptChunks works only from its arguments
 * and the folder, replacing kept marks in a stored transcript.
 */
#include "meetings/MeetingSession.h"

#include "meetings/MeetingNoteStore.h"
#include "platform/AtomicFile.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>

namespace talvex {

namespace {

std::string clockText(double seconds) {
    // The value is rounded and negatives are clamped to 0: 3725.4 → "1:02:05", 125 → "2:05".
    const auto total = static_cast<long long>(std::llround(std::max(seconds, 0.0)));
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    return text;
}

}  // namespace

MeetingSession::MeetingSession(MeetingNote note, std::filesystem::path folder, MeetingNoteStore* store)
    : note_(std::move(note)), folder_(std::move(folder)), store_(store) {}

namespace {
std::string bracketMark(double startSeconds, double seconds, const char* what, const std::string& reason) {
    std::string mark = "[";
    mark += clockText(startSeconds);
    mark += "\u2013";
    mark += clockText(startSeconds + seconds);
    mark += what;
    mark += reason;
    mark += "]";
    return mark;
}
}  // namespace

std::string MeetingSession::gapMark(double startSeconds, double seconds, const std::string& reason) {
    return bracketMark(startSeconds, seconds, " not transcribed: ", reason);
}

std::string MeetingSession::unrecordedMark(double startSeconds, double seconds, const std::string& reason) {
    return bracketMark(startSeconds, seconds, " not recorded: ", reason);
}

void MeetingSession::addChunk(const MeetingChunkFile& chunk) {
    std::lock_guard lock(mutex_);
    // A chunk with no audio starts as done with empty text, so it is never transcribed. Time lost
    // after a chunk is rebuilt into the transcript at once, before any transcription.
    parts_.push_back({chunk, chunk.seconds > 0 ? PartState::pending : PartState::done, {}, {}});
    if (chunk.unrecordedSecondsAfter > 0) rebuildLocked();
}

// The lock is held only to read the path; the transcription runs unlocked so other parts and
// note() are not blocked meanwhile.
void MeetingSession::transcribePart(std::size_t i, const Transcriber& transcribe) {
    std::filesystem::path file;
    {
        std::lock_guard lock(mutex_);
        file = parts_[i].chunk.file;
    }
    std::string text;
    std::string error;
    bool ok = true;
    try {
        text = transcribe(file);
    } catch (const std::exception& e) {
        ok = false;
        error = e.what();
    }
    if (ok) {
        std::error_code ec;
        std::filesystem::remove(file, ec);  // transcribed: the audio is no longer needed
    } else {
        // A failed chunk's file stays on disk so the kept list can name it for a later retry.
        std::cout << "[Meeting] Chunk transcription error: " << error << std::endl;
    }
    std::lock_guard lock(mutex_);
    // The error becomes the reason in this part's gap mark; a successful retry clears it.
    parts_[i].state = ok ? PartState::done : PartState::failed;
    parts_[i].text = ok ? text : std::string();
    parts_[i].error = error;
    rebuildLocked();
}

// The transcript is returned unchanged when no pending part has this index (it is done, failed or
// unknown).
std::string MeetingSession::transcribeChunk(int index, const Transcriber& transcribe) {
    std::size_t found = 0;
    bool have = false;
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < parts_.size(); ++i) {
            if (parts_[i].chunk.index == index && parts_[i].state == PartState::pending) {
                found = i;
                have = true;
                break;
            }
        }
        if (!have) return note_.transcript;
    }
    transcribePart(found, transcribe);
    std::lock_guard lock(mutex_);
    // Each chunk is saved as it is transcribed, so the store and the kept list follow progress.
    saveLocked();
    return note_.transcript;
}

MeetingNote MeetingSession::finish(double durationSeconds, Date endedAt, const Transcriber& transcribe,
                                   const Summarizer& summarize) {
    std::size_t count;
    {
        std::lock_guard lock(mutex_);
        // The count is taken once: parts added after this point are not transcribed here.
        count = parts_.size();
    }
    for (std::size_t i = 0; i < count; ++i) {
        bool owed;
        {
            std::lock_guard lock(mutex_);
            // Pending and failed parts are both owed, so a part that failed earlier gets a second
            // attempt.
            owed = parts_[i].state != PartState::done;
        }
        if (owed) transcribePart(i, transcribe);
    }
    MeetingNote working;
    {
        std::lock_guard lock(mutex_);
        // A chunk that failed twice keeps its audio and says so in its gap.
        for (auto& part : parts_) {
            if (part.state == PartState::failed)
                part.error += " (its audio is kept with the meeting)";
        }
        rebuildLocked();
        working = note_;
    }
    // The summarizer works on a copy, and only success replaces working. When
    // MeetingSummaryUnavailable is thrown and no summary was written, its message becomes the
    // summary.
    if (!working.transcript.empty() && summarize) {
        working.status = MeetingNoteStatus::summarizing;
        MeetingNote summarized = working;
        try {
            summarize(summarized);
            summarized.status = MeetingNoteStatus::completed;
            working = std::move(summarized);
        } catch (const MeetingSummaryUnavailable& e) {
            std::cout << "[Meeting] " << e.what() << std::endl;
            working.status = MeetingNoteStatus::summaryFailed;
            if (working.summary.empty()) working.summary = e.what();
        } catch (const std::exception& e) {
            std::cout << "[Meeting] Summary failed: " << e.what() << std::endl;
            working.status = MeetingNoteStatus::summaryFailed;
        }
    }
    // Without a model there is no summary to wait for: the recording is done
    // (a stored "recording" would read as a meeting still going on).
    if (working.status == MeetingNoteStatus::recording || working.status == MeetingNoteStatus::transcribing)
        working.status = MeetingNoteStatus::completed;
    working.endedAt = endedAt;
    // Truncated, not rounded: 59.9 s is stored as 59.
    working.durationSeconds = static_cast<std::int64_t>(std::max(durationSeconds, 0.0));
    std::lock_guard lock(mutex_);
    note_ = working;
    // Once finished, saveInterrupted returns false without saving.
    finished_ = true;
    saveLocked();
    std::error_code ec;
    std::filesystem::remove(folder_, ec);  // only when no audio is left in it
    return note_;
}

bool MeetingSession::saveInterrupted(double durationSeconds, Date endedAt) {
    {
        std::lock_guard lock(mutex_);
        if (finished_) return false;
        for (auto& part : parts_) {
            // Pending parts become failed so that rebuildLocked marks them and the kept list names
            // their audio.
            if (part.state == PartState::pending) {
                part.state = PartState::failed;
                part.error = "Talvex quit before it was transcribed; its audio is kept with the meeting";
            }
        }
        rebuildLocked();
        note_.endedAt = endedAt;
        note_.durationSeconds = static_cast<std::int64_t>(std::max(durationSeconds, 0.0));
        saveLocked();
    }
    // The store writes in order: reading back waits for the save above.
    if (store_) (void)store_->loadAll();
    return true;
}

MeetingNote MeetingSession::note() const {
    std::lock_guard lock(mutex_);
    return note_;
}

// A done part adds its text, and a failed part adds its gap mark; any part then adds its "not
// recorded" mark. Empty pieces are skipped, and the rest are joined by blank lines. Text "hi"
// followed by a failed chunk at 180–360 s reads "hi\n\n[3:00–6:00 not transcribed: …]".
void MeetingSession::rebuildLocked() {
    std::string transcript;
    for (const auto& part : parts_) {
        std::string piece;
        if (part.state == PartState::done) piece = part.text;
        if (part.state == PartState::failed) piece = gapMark(part.chunk.startSeconds, part.chunk.seconds, part.error);
        std::string lost;
        if (part.chunk.unrecordedSecondsAfter > 0)
            lost = unrecordedMark(part.chunk.startSeconds + part.chunk.seconds, part.chunk.unrecordedSecondsAfter,
                                  part.chunk.unrecordedReason);
        for (const std::string* text : {&piece, &lost}) {
            if (text->empty()) continue;
            if (!transcript.empty()) transcript += "\n\n";
            transcript += *text;
        }
    }
    note_.transcript = std::move(transcript);
}

void MeetingSession::saveLocked() {
    // Under the lock: the store's queue receives the notes in the order they were made.
    if (store_) store_->save(note_);
    writeKeptListLocked();
}

void MeetingSession::writeKeptListLocked() const {
    nlohmann::json kept = nlohmann::json::array();
    // Each failed part's mark is built exactly as rebuildLocked builds it, because retryKeptChunks
    // searches the transcript for that text.
    for (const auto& part : parts_) {
        if (part.state != PartState::failed) continue;
        kept.push_back({{"file", part.chunk.file.filename().string()},
                        {"mark", gapMark(part.chunk.startSeconds, part.chunk.seconds, part.error)}});
    }
    const auto list = folder_ / kKeptChunksFile;
    std::error_code ec;
    if (kept.empty()) {
        // With nothing failed, the file is removed so no stale list remains.
        std::filesystem::remove(list, ec);
        return;
    }
    try {
        writeFileAtomically(list, kept.dump(2));
    } catch (const std::exception& e) {
        std::cout << "[Meeting] Could not list the kept chunks: " << e.what() << std::endl;
    }
}

std::optional<std::string> MeetingSession::retryKeptChunks(const std::string& transcript,
                                                           const std::filesystem::path& folder,
                                                           const Transcriber& transcribe) {
    const auto list = folder / kKeptChunksFile;
    std::ifstream in(list);
    // With no list, or one that is not a non-empty array, nullopt leaves the caller's transcript
    // as it is.
    if (!in) return std::nullopt;
    nlohmann::json kept = nlohmann::json::parse(in, nullptr, false);
    if (!kept.is_array() || kept.empty()) return std::nullopt;
    std::string result = transcript;
    nlohmann::json still = nlohmann::json::array();
    for (const auto& entry : kept) {
        if (!entry.is_object() || !entry.contains("file") || !entry.contains("mark") || !entry["file"].is_string() ||
            !entry["mark"].is_string())
            continue;
        // Only a plain name inside the meeting's folder: the list cannot point elsewhere.
        const std::filesystem::path name = entry["file"].get<std::string>();
        if (name.empty() || name != name.filename() || name == "." || name == "..") continue;
        const std::filesystem::path file = folder / name;
        const std::string mark = entry["mark"];
        const auto at = result.find(mark);
        // An entry whose mark is not in the transcript or whose file is gone is not carried into
        // the new list; only the first occurrence of a mark is replaced.
        if (at == std::string::npos || !std::filesystem::is_regular_file(file)) continue;
        std::string text;
        try {
            text = transcribe(file);
        } catch (const std::exception& e) {
            std::cout << "[Meeting] Kept chunk still not transcribed: " << e.what() << std::endl;
            still.push_back(entry);
            continue;
        }
        if (!text.empty()) {
            result.replace(at, mark.size(), text);
        } else {
            // The part goes with the blank line that joined it to its neighbour.
            std::size_t from = at, count = mark.size();
            if (from >= 2 && result.compare(from - 2, 2, "\n\n") == 0) {
                from -= 2;
                count += 2;
            } else if (result.compare(at + mark.size(), 2, "\n\n") == 0) {
                count += 2;
            }
            result.erase(from, count);
        }
        std::error_code ec;
        // Transcribed, even to nothing, the audio is deleted.
        std::filesystem::remove(file, ec);
    }
    std::error_code ec;
    if (still.empty()) {
        std::filesystem::remove(list, ec);
        std::filesystem::remove(folder, ec);  // only when nothing else is in it
    } else {
        try {
            writeFileAtomically(list, still.dump(2));
        } catch (const std::exception&) {
            // The old list still names these chunks.
        }
    }
    // The result is returned even when some chunks still failed; their marks stay in it.
    return result;
}

}  // namespace talvex
