#pragma once
// Every meeting note in one file, ~/.talvex/meetings.json: newest first, at
// most 200, dates in ISO 8601, always rewritten whole and atomically. Write
// errors are silent; a file that cannot be read or decoded is moved aside as
// "meetings.json.corrupt-TIMESTAMP" (one printed line) before the store treats
// it as empty, so the next save never overwrites stored notes. A file that is
// not a regular file or is too large (see readWholeFile) is left as it is (one
// printed line) and nothing is saved over it.
#include "core/SerialQueue.h"
#include "meetings/MeetingNote.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvex {

class MeetingNoteStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MeetingNoteStore {
public:
    static constexpr std::size_t maxNotes = 200;

    // Any thread. Creates the directory with its parents; throws
    // MeetingNoteStoreError when it cannot.
    explicit MeetingNoteStore(const std::filesystem::path& baseDirectoryURL);
    // Waits for the saves and deletions already queued.
    ~MeetingNoteStore() = default;

    [[nodiscard]] const std::filesystem::path& storeURL() const { return storeURL_; }

    // Any thread except the store's queue; waits for earlier saves and
    // deletions. Empty when the file is missing or unusable.
    std::vector<MeetingNote> loadAll();
    // Any thread; returns at once. Replaces the note with the same id in place,
    // else inserts it first; keeps the first 200.
    void save(const MeetingNote& note);
    // Any thread; returns at once. Removes every note with that id.
    void deleteNote(const std::string& id);

    // The file format. Any thread; decode throws StoreDecodeError.
    static std::string encode(const std::vector<MeetingNote>& notes);
    static std::vector<MeetingNote> decode(const std::string& json, const std::string& fileName = "meetings.json");

private:
    // Nothing when an unusable file is in the way (reported once): nothing may be saved then.
    std::optional<std::vector<MeetingNote>> readNotes();  // on queue_
    void writeNotes(const std::vector<MeetingNote>& notes) const;  // on queue_

    std::filesystem::path storeURL_;
    std::string reportedUnusable_;  // on queue_
    // Last member: destroyed first, so queued work finishes while the rest is alive.
    SerialQueue queue_{"talvex.meetings"};
};

}  // namespace talvex
