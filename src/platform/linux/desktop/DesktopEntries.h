#pragma once
// Finding the desktop file that describes a running application, the
// freedesktop way: desktop-file IDs relative to the applications folders of
// the XDG data directories, subfolders joined with "-". Pure apart from
// reading the given folders, so it is tested without a desktop.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace talvex::platform::desktop {

struct DesktopEntry {
    std::string id;              // without ".desktop"
    std::filesystem::path path;
    std::string name;            // Name, localised when a matching Name[..] exists
    std::string startupWMClass;
};

// The applications folders in lookup order: $XDG_DATA_HOME (or ~/.local/share)
// first, then every entry of $XDG_DATA_DIRS (or /usr/local/share:/usr/share).
std::vector<std::filesystem::path> applicationDirectories(const std::map<std::string, std::string>& environment);

// The desktop-file ID of a file below one of the folders ("kde4/foo.desktop"
// gives "kde4-foo"); a file elsewhere gives its file name. No ".desktop" suffix.
std::string desktopFileID(const std::filesystem::path& file, const std::vector<std::filesystem::path>& directories);

// Reads the [Desktop Entry] group; nothing when the file cannot be read or is
// not an application entry. `locale` like "de_DE.UTF-8" picks Name[de_DE] or Name[de].
std::optional<DesktopEntry> readDesktopEntry(const std::filesystem::path& file, const std::string& id,
                                             const std::string& locale);

// Every entry, earlier folders shadowing later ones with the same ID.
std::vector<DesktopEntry> allEntries(const std::vector<std::filesystem::path>& directories, const std::string& locale);

// What is known about the process owning a window.
struct ProcessFacts {
    int pid = 0;
    std::map<std::string, std::string> environment;  // of that process (/proc/PID/environ)
    std::string wmInstance;
    std::string wmClass;
};

struct Resolution {
    std::string identifier;
    std::string name;
};

// Identifier: GIO_LAUNCHED_DESKTOP_FILE when GIO_LAUNCHED_DESKTOP_FILE_PID is
// the window's pid; else FLATPAK_ID or SNAP_NAME; else a desktop file whose
// StartupWMClass matches the WM_CLASS; else the WM_CLASS class lower-cased.
// Name: the Name of the desktop file with that ID, else the WM_CLASS class.
Resolution resolveApplication(const ProcessFacts& facts, const std::vector<std::filesystem::path>& directories,
                              const std::string& locale);

// Environment block of /proc/PID/environ ("A=1\0B=2\0").
std::map<std::string, std::string> parseEnvironBlock(const std::string& block);

}  // namespace talvex::platform::desktop
