/*
 * Keeps every meeting note in a single JSON file next to the given folder. All reading and
 * rewriting happens on the private serial queue, so saves and deletions run in the order they were
 * called, each one reading the file, changing the list and writing it back whole. readNotes
 * returns nothing when an unusable file is in the way, and then no write happens. encode and
 * decode define the file format and can be used without a store.
 */
#include "meetings/MeetingNoteStore.h"

#include "config/Catalogues.h"
#include "platform/AtomicFile.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace talvex {

using nlohmann::json;

MeetingNoteStore::MeetingNoteStore(const std::filesystem::path& baseDirectoryURL)
    : storeURL_(baseDirectoryURL / "meetings.json") {
    // A create error is ignored when the folder exists anyway, so a folder that is already present
    // never makes construction throw.
    std::error_code ec;
    std::filesystem::create_directories(baseDirectoryURL, ec);
    if (ec && !std::filesystem::is_directory(baseDirectoryURL))
        throw MeetingNoteStoreError("Cannot create the folder " + baseDirectoryURL.string() +
                                    " for meeting notes: " + ec.message() + ".");
}

std::string MeetingNoteStore::encode(const std::vector<MeetingNote>& notes) {
    json list = json::array();
    for (const auto& n : notes) {
        json j = json::object();
        j["id"] = n.id;
        j["title"] = n.title;
        j["startedAt"] = iso8601String(n.startedAt);
        // endedAt and interrupted are written only when set. decode treats these two as optional
        // and requires every other key.
        if (n.endedAt) j["endedAt"] = iso8601String(*n.endedAt);
        j["durationSeconds"] = n.durationSeconds;
        j["meetingApp"] = n.meetingApp;
        j["transcript"] = n.transcript;
        j["summary"] = n.summary;
        j["keyPoints"] = n.keyPoints;
        j["actionItems"] = n.actionItems;
        j["keyDecisions"] = n.keyDecisions;
        j["followUps"] = n.followUps;
        j["tags"] = n.tags;
        j["templateID"] = n.templateID;
        j["status"] = rawValue(n.status);
        if (n.interrupted) j["interrupted"] = *n.interrupted;
        list.push_back(std::move(j));
    }
    return encodeStoreJSON(list);
}

std::vector<MeetingNote> MeetingNoteStore::decode(const std::string& text, const std::string& fileName) {
    const JSONFileReader r(fileName, JSONFileReader::Rules::store);
    const json root = r.parse(text);
    if (!root.is_array()) throw StoreDecodeError(fileName + " must hold a JSON array of notes");
    // Each array element is decoded by this lambda, where k is the element's path used in error
    // messages. A missing or mistyped required field fails the whole file.
    return r.objects(root, "", [&](const json& item, const std::string& k) {
        MeetingNote n;
        n.id = r.uuid(r.required(item, "id", k), k + ".id");
        n.title = r.string(r.required(item, "title", k), k + ".title");
        n.startedAt = r.isoDate(r.required(item, "startedAt", k), k + ".startedAt");
        if (const json* v = JSONFileReader::optional(item, "endedAt")) n.endedAt = r.isoDate(*v, k + ".endedAt");
        n.durationSeconds = r.integer(r.required(item, "durationSeconds", k), k + ".durationSeconds");
        n.meetingApp = r.string(r.required(item, "meetingApp", k), k + ".meetingApp");
        n.transcript = r.string(r.required(item, "transcript", k), k + ".transcript");
        n.summary = r.string(r.required(item, "summary", k), k + ".summary");
        n.keyPoints = r.stringArray(r.required(item, "keyPoints", k), k + ".keyPoints");
        n.actionItems = r.stringArray(r.required(item, "actionItems", k), k + ".actionItems");
        n.keyDecisions = r.stringArray(r.required(item, "keyDecisions", k), k + ".keyDecisions");
        n.followUps = r.stringArray(r.required(item, "followUps", k), k + ".followUps");
        n.tags = r.stringArray(r.required(item, "tags", k), k + ".tags");
        n.templateID = r.string(r.required(item, "templateID", k), k + ".templateID");
        const json& status = r.required(item, "status", k);
        // The status is checked as a string first, so a number gets a type error rather than an
        // unknown-choice error.
        r.string(status, k + ".status");
        n.status = r.choice(status, k + ".status", "a note status such as \"completed\"",
                            [](std::string_view raw) { return fromRaw<MeetingNoteStatus>(raw); });
        if (const json* v = JSONFileReader::optional(item, "interrupted")) n.interrupted = r.boolean(*v, k + ".interrupted");
        return n;
    });
}

std::optional<std::vector<MeetingNote>> MeetingNoteStore::readNotes() {
    const std::string name = storeURL_.filename().string();
    // The message is the tail of the line printed when the path is not usable. contents comes back
    // empty when the file does not exist.
    auto loaded = loadStoreFile(storeURL_, "and saves no meeting notes: put a regular file there or remove it.",
                                [&](const std::string& text) { return decode(text, name); });
    if (!loaded.unusable.empty()) {
        // Once per store: every later save is refused the same way.
        if (loaded.unusable != reportedUnusable_) printStoreLine(loaded.unusable);
        reportedUnusable_ = loaded.unusable;
        return std::nullopt;
    }
    reportedUnusable_.clear();
    // A missing file reads as an empty list, which save then turns into the first file.
    return loaded.contents ? std::move(*loaded.contents) : std::vector<MeetingNote>{};
}

void MeetingNoteStore::writeNotes(const std::vector<MeetingNote>& notes) const {
    try {
        // The file lock is held across the atomic write and released at the end of the try block.
        // Any failure in either step is swallowed below.
        const auto lock = lockStoreFile(storeURL_);
        writeFileAtomically(storeURL_, encode(notes));
    } catch (const std::exception&) {
        // Silent by design: the caller's notes in memory are unaffected.
    }
}

std::vector<MeetingNote> MeetingNoteStore::loadAll() {
    std::vector<MeetingNote> out;
    // Running synchronously on the queue makes the read wait for every save and deletion queued
    // before it. An unusable file reads as empty here.
    queue_.sync([&] { out = readNotes().value_or(std::vector<MeetingNote>{}); });
    return out;
}

void MeetingNoteStore::save(const MeetingNote& given) {
    MeetingNote note = given;
    // Ids are stored in canonical form so that later replacement and deletion compare equal
    // strings. An id that cannot be canonicalised gives an empty string and is refused.
    note.id = canonicalUUID(given.id);
    if (note.id.empty()) {
        // Writing it would make the whole file undecodable.
        std::printf("[Meeting] Note not saved: its id \"%s\" is not a UUID.\n", given.id.c_str());
        std::fflush(stdout);
        return;
    }
    // The note is moved into the task, so the caller's copy may change or go away once save
    // returns.
    queue_.async([this, note = std::move(note)] {
        auto stored = readNotes();
        if (!stored) return;  // an unusable file is in the way
        std::vector<MeetingNote>& notes = *stored;
        auto it = std::find_if(notes.begin(), notes.end(), [&](const MeetingNote& n) { return n.id == note.id; });
        // Replacing in place keeps the note's position. A new note goes first, and truncation
        // drops the last entries. For example, inserting into a list of 200 gives 201, and the
        // 201st note is lost.
        if (it != notes.end()) *it = note;
        else notes.insert(notes.begin(), note);
        if (notes.size() > maxNotes) notes.resize(maxNotes);
        writeNotes(notes);
    });
}

void MeetingNoteStore::deleteNote(const std::string& id) {
    queue_.async([this, id] {
        auto stored = readNotes();
        if (!stored) return;  // an unusable file is in the way
        std::vector<MeetingNote>& notes = *stored;
        // A valid id is compared in canonical form, for example a lower-case UUID matches its
        // stored upper-case form. Anything else is compared exactly as given.
        const std::string wanted = canonicalUUID(id).empty() ? id : canonicalUUID(id);
        std::erase_if(notes, [&](const MeetingNote& n) { return n.id == wanted; });
        writeNotes(notes);
    });
}

}  // namespace talvex
