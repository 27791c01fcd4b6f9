#pragma once
// Atomic file replacement: write a temporary file in the same directory, flush
// it to disk, then rename it over the target. A crash leaves the old or the new
// file, never a torn one.
#include <filesystem>
#include <string_view>

namespace talvex {

// Any thread. Throws std::system_error (with the path in its message) on failure;
// the target is untouched then. The new file gets `mode` (0600: user files).
// A link at `target` is written through: the file it leads to is replaced (the
// temporary file is made beside that file) and the link stays; a link to
// nothing or a loop of links is an error. A read-only file is not replaced:
// that is an error (EACCES) too.
void writeFileAtomically(const std::filesystem::path& target, std::string_view data, unsigned mode = 0600);

}  // namespace talvex
