#pragma once
// Talvex's temporary folder: $XDG_RUNTIME_DIR/talvex, or /tmp/talvex-UID.
// Recordings and extracted audio live here; it is purged at start-up.
#include <filesystem>
#include <optional>

namespace talvex {

// The folder's path (not created).
std::filesystem::path talvexTemporaryDirectory();
// Creates the folder with mode 0700 when missing and checks that it is a real
// directory owned by us; nothing when it cannot be used safely.
std::optional<std::filesystem::path> ensureTalvexTemporaryDirectory();
// Removes the folder and everything in it; errors (absence included) are ignored.
void purgeTalvexTemporaryDirectory();

}  // namespace talvex
