/*
 * Keeps one record per dictation in memory and rewrites stats.json whole after each one. The
 * constructor loads the file through loadStoreFile, whose verdict decides whether writing is
 * allowed at all. record appends on the serial queue, trims to maxSessions and writes under a file
 * lock with an atomic replace. snapshot copies the list on that same queue, so it sees every
 * record queued before it. encode and decode are the file format: one JSON array of five-field
 * objects.
 */
#include "config/TalvexStats.h"

#include "platform/AtomicFile.h"

#include <chrono>
#include <system_error>

namespace talvex {

using nlohmann::json;

DictationStatsStore::DictationStatsStore(const std::filesystem::path& baseURL) : fileURL_(baseURL / "stats.json") {
    // The on-disk file name is passed to decode so that error messages name the real file rather
    // than decode's default.
    const std::string name = fileURL_.filename().string();
    auto loaded = loadStoreFile(fileURL_,
                                "and keeps statistics in memory only: put a regular file there or remove it, then "
                                "restart Talvex.",
                                [&](const std::string& text) { return decode(text, name); });
    if (loaded.contents) sessions_ = std::move(*loaded.contents);
    // When this is false, record still keeps sessions in memory but never touches the file.
    saving_ = loaded.reportAndMaySave();
}

std::string DictationStatsStore::encode(const std::vector<DictationSession>& sessions) {
    json list = json::array();
    for (const auto& s : sessions)
        list.push_back({{"timestamp", iso8601String(s.timestamp)},
                        {"appBundleID", s.appBundleID},
                        {"appName", s.appName},
                        {"wordCount", s.wordCount},
                        {"pipelineLatencyMs", s.pipelineLatencyMs}});
    return encodeStoreJSON(list);
}

std::vector<DictationSession> DictationStatsStore::decode(const std::string& text, const std::string& fileName) {
    const JSONFileReader r(fileName, JSONFileReader::Rules::store);
    const json root = r.parse(text);
    if (!root.is_array()) throw StoreDecodeError(fileName + " must hold a JSON array of sessions");
    // Each array element goes to the lambda with a key k that prefixes error paths such as k +
    // ".timestamp"; a missing or mistyped field throws out of decode.
    return r.objects(root, "", [&](const json& item, const std::string& k) {
        DictationSession s;
        s.timestamp = r.isoDate(r.required(item, "timestamp", k), k + ".timestamp");
        s.appBundleID = r.string(r.required(item, "appBundleID", k), k + ".appBundleID");
        s.appName = r.string(r.required(item, "appName", k), k + ".appName");
        s.wordCount = r.integer(r.required(item, "wordCount", k), k + ".wordCount");
        s.pipelineLatencyMs = r.integer(r.required(item, "pipelineLatencyMs", k), k + ".pipelineLatencyMs");
        return s;
    });
}

void DictationStatsStore::record(const std::string& appBundleID, const std::string& appName, std::int64_t wordCount,
                                 std::int64_t latencyMs) {
    // Stamped to the second, as the file keeps it.
    DictationSession s{std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()), appBundleID, appName, wordCount, latencyMs};
    // The queue is a member drained before the store goes away, so `this` stays valid.
    queue_.async([this, s = std::move(s)] {
        sessions_.push_back(s);
        // The file itself is not capped on load, so one call can drop many: 12000 loaded sessions
        // plus one new gives 12001, and the first 2001, the oldest, are erased.
        if (sessions_.size() > maxSessions)
            sessions_.erase(sessions_.begin(), sessions_.begin() + static_cast<std::ptrdiff_t>(sessions_.size() - maxSessions));
        if (!saving_) return;  // an unusable file is in the way
        try {
            // The lock lives until the end of the try block, so it covers the whole atomic write.
            const auto lock = lockStoreFile(fileURL_);
            writeFileAtomically(fileURL_, encode(sessions_));
        } catch (const std::exception&) {
            // Statistics are best effort: the sessions stay in memory for the next write.
        }
    });
}

std::vector<DictationSession> DictationStatsStore::snapshot() {
    std::vector<DictationSession> out;
    // sync runs after every record already queued, so the copy includes them; the caller blocks
    // until then.
    queue_.sync([&] { out = sessions_; });
    return out;
}

}  // namespace talvex
