#pragma once
// Talvex's temporary folder: $XDG_RUNTIME_DIR/talvex, or /tmp/talvex-UID.
// Recordings and extracted audio live here; what earlier runs left is purged at start-up.
#include <chrono>
#include <filesystem>
#include <optional>

namespace talvex {

// The folder's path (not created).
std::filesystem::path talvexTemporaryDirectory();
// Creates the folder with mode 0700 when missing and checks that it is a real
// directory owned by us; nothing when it cannot be used safely.
std::optional<std::filesystem::path> ensureTalvexTemporaryDirectory();
// How old a file nobody has open must be before a purge takes it: a file
// another Talvex process is still writing or about to read is never taken.
inline constexpr std::chrono::seconds kLeftoverAge{5 * 60};

// Removes what earlier runs left in the folder: entries that no process of
// this user has open and that have not changed for `minimumAge`. Errors
// (absence included) are ignored; links are removed, never followed.
void purgeTalvexTemporaryDirectory(std::chrono::seconds minimumAge = kLeftoverAge);

// The same for the temporary files an interrupted atomic write leaves beside
// the files of `folder` (".NAME.XXXXXX"); nothing else there is touched.
void purgeInterruptedWrites(const std::filesystem::path& folder, std::chrono::seconds minimumAge = kLeftoverAge);

// The same for what an interrupted download or unpacking leaves in a models
// folder: ".NAME.download-XXXXXX" files and ".extract-XXXXXX" folders.
void purgeInterruptedDownloads(const std::filesystem::path& folder, std::chrono::seconds minimumAge = kLeftoverAge);

// Any thread. Notes a temporary file to be removed if SIGINT or SIGTERM ends
// the process (see removeNotedFilesOnTerminationSignals). The most recent 16
// are kept; a file already removed in the ordinary way costs nothing.
void removeOnTerminationSignal(const std::filesystem::path& file);

// Main thread, for a one-shot command that runs no event loop: SIGINT and
// SIGTERM remove the noted files, then end the process as the signal would.
void removeNotedFilesOnTerminationSignals();

}  // namespace talvex
