#pragma once
// "Start Talvex when I log in": the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/io.github.talvex.Talvex.desktop (~/.config when
// the variable is unset). Main thread; plain file access.
#include <filesystem>
#include <string>

namespace talvex::autostart {

inline constexpr const char* kApplicationID = "io.github.talvex.Talvex";

std::filesystem::path entryPath();
// True when the entry exists and is not switched off by Hidden=true or
// X-GNOME-Autostart-enabled=false in its [Desktop Entry] group.
bool isEnabled(const std::filesystem::path& entry = entryPath());
// The file's text for a program at `executable` (an absolute path).
std::string entryText(const std::filesystem::path& executable);
// Writes the entry (atomically, creating the folder) or removes it. Throws
// std::system_error / std::filesystem::filesystem_error on failure.
void enable(const std::filesystem::path& executable, const std::filesystem::path& entry = entryPath());
void disable(const std::filesystem::path& entry = entryPath());

}  // namespace talvex::autostart
