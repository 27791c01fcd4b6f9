/*
 * Finds meetings whose notes still show work in progress (recording, transcribing or summarizing)
 * and turns each into a finished, interrupted note. For each one it repairs the headers of the
 * meeting's chunk files and measures them in seconds. Each chunk with audio that is not yet named
 * in the kept-chunks file gets a "not transcribed" mark in the transcript and an entry in that
 * list. It then sets the duration, end time and status from what is on disk, and saves the note.
 */
#include "meetings/MeetingRecovery.h"

#include "meetings/MeetingNoteStore.h"
#include "meetings/MeetingSession.h"
#include "platform/AtomicFile.h"
#include "platform/AudioFileWriter.h"
#include "platform/CaptureSession.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace talvex {

namespace {

// The reason written into each mark made here; retryKeptChunks later finds the mark by its exact
// text, taken from the list entry written beside it.
constexpr const char* kNotTranscribed = "Talvex stopped before it was transcribed; its audio is kept with the meeting";

struct ChunkOnDisk {
    std::filesystem::path file;
    double seconds = 0;
};

// "chunk-0007.wav" → 7; anything else → nothing.
std::optional<int> chunkIndex(const std::string& name) {
    constexpr std::string_view prefix = "chunk-", suffix = ".wav";
    // The name must be longer than prefix plus suffix, so "chunk-.wav" is rejected before the
    // digits are read.
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // At most six digits keeps std::stoi well inside int; "chunk-0007.wav" gives "0007" → 7, while
    // "chunk-0000.wav" gives 0 and is rejected below.
    if (digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int index = std::stoi(digits);
    return index > 0 ? std::optional<int>(index) : std::nullopt;
}

// The meeting's chunk files by index, their headers repaired.
std::map<int, ChunkOnDisk> chunksIn(const std::filesystem::path& folder) {
    std::map<int, ChunkOnDisk> chunks;
    std::error_code ec;
    // With the error_code overloads, a missing or unreadable folder gives an empty map instead of
    // throwing.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto index = chunkIndex(it->path().filename().string());
        if (!index || it->symlink_status(ec).type() != std::filesystem::file_type::regular) continue;
        const auto samples = AudioFileWriter::repairWavHeader(it->path());
        if (!samples) continue;  // not a recording of ours
        // Samples over the capture rate: at 16 kHz, 48000 repaired samples make a 3-second chunk.
        chunks[*index] = {it->path(), static_cast<double>(*samples) / kCaptureSampleRate};
    }
    return chunks;
}

nlohmann::json keptList(const std::filesystem::path& folder) {
    std::ifstream in(folder / MeetingSession::kKeptChunksFile);
    // Parsing without exceptions turns malformed JSON into a discarded value; that value and a
    // missing file both end up as an empty array.
    nlohmann::json kept = in ? nlohmann::json::parse(in, nullptr, false) : nlohmann::json();
    return kept.is_array() ? kept : nlohmann::json::array();
}

bool owed(MeetingNoteStatus status) {
    return status == MeetingNoteStatus::recording || status == MeetingNoteStatus::transcribing ||
           status == MeetingNoteStatus::summarizing;
}

}  // namespace

std::vector<MeetingNote> recoverInterruptedMeetings(MeetingNoteStore& store, const std::filesystem::path& meetingsFolder,
                                                    double chunkSeconds) {
    std::vector<MeetingNote> recovered;
    for (MeetingNote note : store.loadAll()) {
        if (!owed(note.status)) continue;
        // The id is a UUID (the store checks it): a plain folder name.
        const std::filesystem::path folder = meetingsFolder / note.id;
        const auto chunks = chunksIn(folder);
        nlohmann::json kept = keptList(folder);
        std::set<std::string> listed;
        for (const auto& entry : kept)
            if (entry.is_object() && entry.contains("file") && entry["file"].is_string()) listed.insert(entry["file"]);

        // Where each chunk starts: the chunks before it that are still on
        // disk count their own length, those already transcribed a full chunk.
        double start = 0;
        int counted = 0;
        std::size_t newlyKept = 0;
        for (const auto& [index, chunk] : chunks) {
            // Indices absent from disk were transcribed and deleted, so each counts a full
            // chunkSeconds. With 180 s chunks and only chunks 3 and 5 on disk, chunk 3 starts at
            // 360 and chunk 5 at 360 + chunk 3's length + 180.
            for (++counted; counted < index; ++counted) start += chunkSeconds;
            const std::string name = chunk.file.filename().string();
            // A chunk with no audio is deleted unless the list already names it.
            if (chunk.seconds <= 0) {
                std::error_code ec;
                if (!listed.count(name)) std::filesystem::remove(chunk.file, ec);
            } else if (!listed.count(name)) {
                // A chunk at 360 s lasting 120 s gets "[6:00–8:00 not transcribed: …]", appended
                // after a blank line.
                const std::string mark = MeetingSession::gapMark(start, chunk.seconds, kNotTranscribed);
                if (!note.transcript.empty()) note.transcript += "\n\n";
                note.transcript += mark;
                kept.push_back({{"file", name}, {"mark", mark}});
                ++newlyKept;
            }
            start += chunk.seconds;
        }
        // The duration is only ever raised: it becomes the end of the last chunk on disk when that
        // is longer than the stored one.
        note.durationSeconds = std::max<std::int64_t>(note.durationSeconds, std::llround(start));
        if (!note.endedAt) note.endedAt = note.startedAt + std::chrono::seconds(note.durationSeconds);
        // The list is rewritten only when this pass added to it; a failed write is just printed.
        if (newlyKept > 0) {
            try {
                writeFileAtomically(folder / MeetingSession::kKeptChunksFile, kept.dump(2));
            } catch (const std::exception& e) {
                std::cout << "[Meeting] Could not list the kept chunks: " << e.what() << std::endl;
            }
        }
        // Audio waits when any listed file is still among the chunks found; a name that does not
        // parse maps to index 0, which the map never holds.
        bool audioWaiting = false;
        for (const auto& entry : kept)
            if (entry.is_object() && entry.contains("file") && entry["file"].is_string())
                audioWaiting = audioWaiting || chunks.count(chunkIndex(entry["file"].get<std::string>()).value_or(0));
        note.status = audioWaiting               ? MeetingNoteStatus::transcriptionFailed
                      : note.transcript.empty() ? MeetingNoteStatus::completed
                                                : MeetingNoteStatus::summaryFailed;
        note.interrupted = true;
        store.save(note);
        std::cout << "[Meeting] Recovered the interrupted meeting \"" << note.title << "\": " << note.formattedDuration()
                  << ", " << newlyKept << " chunk(s) kept for transcription" << std::endl;
        recovered.push_back(std::move(note));
    }
    // The store writes in order: reading back waits for the saves above.
    if (!recovered.empty()) (void)store.loadAll();
    return recovered;
}

}  // namespace talvex
