#pragma once
// The last 200 inserted texts and command results, newest first, in
// ~/.talvex/history.json. The file is re-read on every operation (no cache) and
// replaced atomically; a file that cannot be read or decoded is never
// overwritten: every operation fails with a HistoryStoreError instead.
#include "core/SerialQueue.h"
#include "config/StoreFiles.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvex {

struct DictationHistoryEntry {
    std::string id;  // upper-case UUID
    std::string text;
    std::string appName;
    Date createdAt;
    std::optional<std::string> model;
    std::optional<std::int64_t> modelLatencyMs;
    std::optional<std::int64_t> pipelineLatencyMs;
    std::optional<std::string> entryKind;    // "cmd" for command-mode results
    std::optional<std::string> instruction;  // command results: start of the selected text

    bool operator==(const DictationHistoryEntry&) const = default;
};

// Reading, decoding, encoding, writing or deleting history.json failed. The
// message names the file and what to do.
class HistoryStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DictationHistoryStore {
public:
    static constexpr std::size_t maxEntries = 200;
    static constexpr std::size_t instructionCharacters = 120;

    // Any thread. Creates the directory with its parents (throws
    // HistoryStoreError when it cannot); no file access otherwise.
    explicit DictationHistoryStore(const std::filesystem::path& baseDirectoryURL);

    [[nodiscard]] const std::filesystem::path& historyURL() const { return historyURL_; }

    // Each operation below: any thread except the store's queue; runs
    // synchronously on "talvex.history.store" and throws HistoryStoreError.
    // Every mutating one returns the full list as stored, newest first.

    // A missing file gives an empty list.
    std::vector<DictationHistoryEntry> load();
    // A dictation: no entryKind, no instruction.
    std::vector<DictationHistoryEntry> append(const std::string& text, const std::string& appName,
                                              const std::optional<std::string>& model,
                                              std::optional<std::int64_t> modelLatencyMs,
                                              std::optional<std::int64_t> pipelineLatencyMs);
    // A command result: entryKind "cmd", pipelineLatencyMs = latencyMs, no
    // modelLatencyMs, instruction = the first 120 characters of the snippet
    // (absent when the snippet is empty).
    std::vector<DictationHistoryEntry> appendCommand(const std::string& result, const std::string& appName,
                                                     const std::optional<std::string>& model,
                                                     const std::string& selectedTextSnippet, std::int64_t latencyMs);
    // Only the text of that entry changes. An unknown id returns the list
    // unchanged and writes nothing.
    std::vector<DictationHistoryEntry> replaceText(const std::string& entryID, const std::string& newText);
    // Deletes history.json if it exists; returns an empty list.
    std::vector<DictationHistoryEntry> clear();

    // The file format, also used by the diagnostics export. Any thread.
    static std::string encode(const std::vector<DictationHistoryEntry>& entries);
    // Throws StoreDecodeError; `fileName` only labels the message.
    static std::vector<DictationHistoryEntry> decode(const std::string& json, const std::string& fileName = "history.json");

private:
    std::vector<DictationHistoryEntry> readList() const;  // on queue_
    void writeList(const std::vector<DictationHistoryEntry>& entries) const;  // on queue_
    std::vector<DictationHistoryEntry> insert(DictationHistoryEntry entry);   // on queue_

    std::filesystem::path historyURL_;
    SerialQueue queue_{"talvex.history.store"};
};

}  // namespace talvex
