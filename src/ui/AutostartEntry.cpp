/*
 * Builds, reads and removes the XDG autostart desktop file that starts the program at login.
 * entryPath picks the file's location, entryText writes its contents with the executable quoted
 * for the Exec key, and isEnabled reads the file back, looking only at keys in the [Desktop Entry]
 * group. enable and disable create or delete that one file.
 */
#include "ui/AutostartEntry.h"

#include "config/ConfigStore.h"
#include "platform/AtomicFile.h"

#include <cstdlib>
#include <fstream>

namespace talvex::autostart {

namespace {

// Strips spaces, tabs and carriage returns from both ends, e.g. " x\r" becomes "x"; a line of only
// those characters becomes "".
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// The Exec key's quoting: a path with characters the key reserves is put in
// double quotes, with ", `, $ and \ escaped; % is doubled in every case.
std::string execArgument(const std::string& path) {
    std::string escaped;
    bool needsQuotes = false;
    for (char ch : path) {
        if (ch == '%') {
            escaped += "%%";
            continue;
        }
        if (std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(ch) != std::string_view::npos) needsQuotes = true;
        if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') escaped += '\\';
        escaped += ch;
    }
    // Inside the desktop file every backslash is itself escaped once more.
    std::string value = needsQuotes ? "\"" + escaped + "\"" : escaped;
    std::string out;
    for (char ch : value) {
        if (ch == '\\') out += '\\';
        out += ch;
    }
    return out;
}

}  // namespace

std::filesystem::path entryPath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute XDG_CONFIG_HOME is used; an empty or relative value falls back to .config
    // under the home directory.
    std::filesystem::path base = (xdg && *xdg == '/') ? std::filesystem::path(xdg) : homeDirectory() / ".config";
    return base / "autostart" / (std::string(kApplicationID) + ".desktop");
}

// Any other group header ends the main group, so keys there are ignored; comments, blank lines and
// lines without '=' are skipped.
bool isEnabled(const std::filesystem::path& entry) {
    std::ifstream in(entry);
    if (!in) return false;
    bool inMainGroup = false;
    bool sawMainGroup = false;
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inMainGroup = line == "[Desktop Entry]";
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        if (key == "Hidden" && value == "true") return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    }
    // A readable file with no [Desktop Entry] group counts as off.
    return sawMainGroup;
}

std::string entryText(const std::filesystem::path& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Talvex\n"
           "Comment=Push-to-talk dictation\n"
           "Exec=" + execArgument(executable.string()) + "\n"
           "Icon=" + std::string(kApplicationID) + "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

void enable(const std::filesystem::path& executable, const std::filesystem::path& entry) {
    // The folder must exist before the atomic write can place its file in it.
    std::filesystem::create_directories(entry.parent_path());
    writeFileAtomically(entry, entryText(executable), 0644);
}

void disable(const std::filesystem::path& entry) {
    // A missing file is not an error: std::filesystem::remove then returns false.
    std::filesystem::remove(entry);
}

}  // namespace talvex::autostart
