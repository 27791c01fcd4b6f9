#pragma once
// The persistent event log, ~/.talvex/logs/talvex.log. Append-only; failures
// are silent. Callable from any thread.
#include "core/SerialQueue.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace talvex {

class TalvexLogger {
public:
    static TalvexLogger& shared();

    // Any thread; waits for the logger's queue. Opens (creating) talvex.log in
    // logsDirectory and writes the "[boot] logger started at " line.
    void bootstrap(const std::filesystem::path& logsDirectory);
    // Any thread; returns at once. Dropped when no log file is open.
    void log(const std::string& message);
    // Any thread; waits until every line queued so far is written.
    void flush();

    [[nodiscard]] std::optional<std::filesystem::path> logFileURL();

    // "2025-01-31T08:15:00Z" for the current time (UTC).
    static std::string iso8601Now();

    TalvexLogger();
    ~TalvexLogger();

private:
    void write(const std::string& message);

    SerialQueue queue_{"talvex.logger.queue"};
    std::FILE* fileHandle_ = nullptr;  // touched only on queue_
    std::optional<std::filesystem::path> logFileURL_;
};

}  // namespace talvex
