/*
 * Keeps dictation history as a JSON array in history.json under a base folder, newest first,
 * capped at maxEntries. Public operations run their work through queue_.sync. The ones that read,
 * change and write also hold the store file lock, so another process cannot interleave its own
 * write. readList maps a missing file to an empty list and turns read or decode failures into
 * HistoryStoreError, leaving the file untouched. writeList replaces the file atomically.
 */
#include "config/DictationHistoryStore.h"

#include "config/Catalogues.h"
#include "platform/AtomicFile.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace talvex {

using nlohmann::json;

namespace {
// Appended after decode errors; the leading space separates it from the preceding full stop.
const char* const kUntouched = " Talvex leaves the file as it is: repair it, or move it away to start a new history.";
}  // namespace

// The folder is created eagerly, and an error is ignored if the folder exists anyway.
DictationHistoryStore::DictationHistoryStore(const std::filesystem::path& baseDirectoryURL)
    : historyURL_(baseDirectoryURL / "history.json") {
    std::error_code ec;
    std::filesystem::create_directories(baseDirectoryURL, ec);
    if (ec && !std::filesystem::is_directory(baseDirectoryURL))
        throw HistoryStoreError("Cannot create the folder " + baseDirectoryURL.string() + " for the history: " +
                                ec.message() + ". Check that it can be created.");
}

// Optional fields are written only when set. createdAt is stored as the number from
// secondsSinceReferenceDate, which decode reads back through referenceDate.
std::string DictationHistoryStore::encode(const std::vector<DictationHistoryEntry>& entries) {
    json list = json::array();
    for (const auto& e : entries) {
        json j = json::object();
        j["id"] = e.id;
        j["text"] = e.text;
        j["appName"] = e.appName;
        j["createdAt"] = secondsSinceReferenceDate(e.createdAt);
        if (e.model) j["model"] = *e.model;
        if (e.modelLatencyMs) j["modelLatencyMs"] = *e.modelLatencyMs;
        if (e.pipelineLatencyMs) j["pipelineLatencyMs"] = *e.pipelineLatencyMs;
        if (e.entryKind) j["entryKind"] = *e.entryKind;
        if (e.instruction) j["instruction"] = *e.instruction;
        list.push_back(std::move(j));
    }
    return encodeStoreJSON(list);
}

// The root must be an array, and the empty key means item keys start at the top level. id, text,
// appName and createdAt are required; each optional field stays nullopt when its key is absent.
std::vector<DictationHistoryEntry> DictationHistoryStore::decode(const std::string& text, const std::string& fileName) {
    const JSONFileReader r(fileName, JSONFileReader::Rules::store);
    const json root = r.parse(text);
    if (!root.is_array()) throw StoreDecodeError(fileName + " must hold a JSON array of entries.");
    return r.objects(root, "", [&](const json& item, const std::string& k) {
        DictationHistoryEntry e;
        e.id = r.uuid(r.required(item, "id", k), k + ".id");
        e.text = r.string(r.required(item, "text", k), k + ".text");
        e.appName = r.string(r.required(item, "appName", k), k + ".appName");
        e.createdAt = r.referenceDate(r.required(item, "createdAt", k), k + ".createdAt");
        if (const json* v = JSONFileReader::optional(item, "model")) e.model = r.string(*v, k + ".model");
        if (const json* v = JSONFileReader::optional(item, "modelLatencyMs"))
            e.modelLatencyMs = r.integer(*v, k + ".modelLatencyMs");
        if (const json* v = JSONFileReader::optional(item, "pipelineLatencyMs"))
            e.pipelineLatencyMs = r.integer(*v, k + ".pipelineLatencyMs");
        if (const json* v = JSONFileReader::optional(item, "entryKind")) e.entryKind = r.string(*v, k + ".entryKind");
        if (const json* v = JSONFileReader::optional(item, "instruction"))
            e.instruction = r.string(*v, k + ".instruction");
        return e;
    });
}

std::vector<DictationHistoryEntry> DictationHistoryStore::readList() const {
    std::optional<std::string> data;
    try {
        data = readWholeFile(historyURL_, maxStoreFileBytes);
    } catch (const UnusableFileError& e) {
        throw HistoryStoreError(std::string(e.what()) +
                                ". Talvex leaves it as it is: put the history file there, or move it away to start a "
                                "new history.");
    } catch (const std::system_error& e) {
        throw HistoryStoreError(std::string(e.what()) + ". Check the file's permissions.");
    }
    // A missing file is an empty history, not an error.
    if (!data) return {};
    try {
        return decode(*data, historyURL_.string());
    } catch (const StoreDecodeError& e) {
        std::string message = e.what();
        // Adds a full stop only when missing, so "x: bad" becomes "x: bad. Talvex leaves…" and
        // never ends with two stops.
        if (!message.empty() && message.back() != '.') message += '.';
        throw HistoryStoreError(message + kUntouched);
    }
}

void DictationHistoryStore::writeList(const std::vector<DictationHistoryEntry>& entries) const {
    try {
        writeFileAtomically(historyURL_, encode(entries));
    } catch (const std::system_error& e) {
        throw HistoryStoreError("Cannot save the history: " + std::string(e.what()) + ". Check free space and permissions.");
    }
}

// Whatever id and createdAt the caller set are overwritten here. The file lock is taken inside, so
// callers must not already hold it.
std::vector<DictationHistoryEntry> DictationHistoryStore::insert(DictationHistoryEntry entry) {
    // Another Talvex process may write the history too: read, change and write under its lock.
    const auto lock = lockStoreFile(historyURL_);
    std::vector<DictationHistoryEntry> list = readList();
    entry.id = makeUUID();
    entry.createdAt = representableDate(std::chrono::system_clock::now());
    // The new entry goes to the front. With maxEntries entries already stored, the oldest one is
    // dropped by the resize below.
    list.insert(list.begin(), std::move(entry));
    if (list.size() > maxEntries) list.resize(maxEntries);
    writeList(list);
    return list;
}

// Reads without the file lock, since it writes nothing.
std::vector<DictationHistoryEntry> DictationHistoryStore::load() {
    std::vector<DictationHistoryEntry> out;
    queue_.sync([&] { out = readList(); });
    return out;
}

std::vector<DictationHistoryEntry> DictationHistoryStore::append(const std::string& text, const std::string& appName,
                                                                 const std::optional<std::string>& model,
                                                                 std::optional<std::int64_t> modelLatencyMs,
                                                                 std::optional<std::int64_t> pipelineLatencyMs) {
    DictationHistoryEntry e;
    e.text = text;
    e.appName = appName;
    e.model = model;
    e.modelLatencyMs = modelLatencyMs;
    e.pipelineLatencyMs = pipelineLatencyMs;
    std::vector<DictationHistoryEntry> out;
    // No entryKind is set, which is how dictations differ from command entries marked "cmd".
    queue_.sync([&] { out = insert(std::move(e)); });
    return out;
}

std::vector<DictationHistoryEntry> DictationHistoryStore::appendCommand(const std::string& result,
                                                                        const std::string& appName,
                                                                        const std::optional<std::string>& model,
                                                                        const std::string& selectedTextSnippet,
                                                                        std::int64_t latencyMs) {
    DictationHistoryEntry e;
    e.text = result;
    e.appName = appName;
    e.model = model;
    e.pipelineLatencyMs = latencyMs;
    e.entryKind = "cmd";
    // The instruction is set only for a non-empty selection, cut by prefixCharacters to
    // instructionCharacters.
    if (!selectedTextSnippet.empty()) e.instruction = prefixCharacters(selectedTextSnippet, instructionCharacters);
    std::vector<DictationHistoryEntry> out;
    queue_.sync([&] { out = insert(std::move(e)); });
    return out;
}

std::vector<DictationHistoryEntry> DictationHistoryStore::replaceText(const std::string& entryID,
                                                                      const std::string& newText) {
    std::vector<DictationHistoryEntry> out;
    queue_.sync([&] {
        const auto lock = lockStoreFile(historyURL_);
        out = readList();
        // An id that canonicalises to an empty string matches nothing. When no entry matches,
        // nothing is written and the list is returned as read.
        const std::string wanted = canonicalUUID(entryID);
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return !wanted.empty() && e.id == wanted; });
        if (it == out.end()) return;
        it->text = newText;
        writeList(out);
    });
    return out;
}

// Removing a file that does not exist sets no error code, so clearing an empty history succeeds.
// The result is always the empty list.
std::vector<DictationHistoryEntry> DictationHistoryStore::clear() {
    queue_.sync([&] {
        const auto lock = lockStoreFile(historyURL_);
        std::error_code ec;
        std::filesystem::remove(historyURL_, ec);
        if (ec)
            throw HistoryStoreError("Cannot delete " + historyURL_.string() + ": " + ec.message() +
                                    ". Check the folder's permissions.");
    });
    return {};
}

}  // namespace talvex
