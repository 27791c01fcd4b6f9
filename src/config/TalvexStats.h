#pragma once
// One small record per inserted dictation, at most 10000, in
// ~/.talvex/stats.json (sessions in the order recorded, dates in ISO 8601).
// Kept in memory and rewritten whole, atomically, on every record; file errors
// are ignored. An unreadable file is moved aside before the store starts empty.
#include "core/SerialQueue.h"
#include "config/StoreFiles.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace talvex {

struct DictationSession {
    Date timestamp;
    std::string appBundleID;
    std::string appName;
    std::int64_t wordCount = 0;
    std::int64_t pipelineLatencyMs = 0;

    bool operator==(const DictationSession&) const = default;
};

class DictationStatsStore {
public:
    static constexpr std::size_t maxSessions = 10000;

    // Any thread. fileURL = baseURL + "stats.json"; loads it. A missing file
    // gives an empty list; an unreadable or undecodable one is moved aside as
    // "stats.json.corrupt-TIMESTAMP" (one printed line) and the list starts
    // empty. One that is not a regular file or is too large (see readWholeFile)
    // is left as it is (one printed line) and never saved over.
    explicit DictationStatsStore(const std::filesystem::path& baseURL);
    // Waits for the records already queued to be written.
    ~DictationStatsStore() = default;

    [[nodiscard]] const std::filesystem::path& fileURL() const { return fileURL_; }

    // Any thread; returns at once. Stamped now; the oldest sessions beyond
    // 10000 are dropped; the file is rewritten on "talvex.stats".
    void record(const std::string& appBundleID, const std::string& appName, std::int64_t wordCount,
                std::int64_t latencyMs);
    // Any thread except the store's queue; waits for earlier records.
    std::vector<DictationSession> snapshot();

    // The file format. Any thread. decode throws StoreDecodeError.
    static std::string encode(const std::vector<DictationSession>& sessions);
    static std::vector<DictationSession> decode(const std::string& json, const std::string& fileName = "stats.json");

private:
    std::filesystem::path fileURL_;
    std::vector<DictationSession> sessions_;  // touched only on queue_ after construction
    bool saving_ = true;                      // false while an unusable file is in the way
    // Last member: destroyed first, so queued records finish while the rest is alive.
    SerialQueue queue_{"talvex.stats"};
};

}  // namespace talvex
