/*
 * Maps a running application to its freedesktop desktop file and a display name without any
 * desktop session, reading only the folders it is given. applicationDirectories builds the search
 * folders from an environment map, and desktopFileID turns a file path into an ID relative to the
 * first folder that contains it. readDesktopEntry parses one file, and allEntries scans every
 * folder in order so that IDs seen earlier shadow later ones. resolveApplication combines these
 * with a process's environment (decoded by parseEnvironBlock) and its WM_CLASS, scanning the
 * folders at most once per call.
 */
#include "platform/linux/desktop/DesktopEntries.h"

#include "core/UnicodeText.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace talvex::platform::desktop {
namespace {

// Empty segments are dropped, so "a::b:" gives {"a", "b"} and an empty value gives no paths.
std::vector<std::string> splitPaths(const std::string& value) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : value) {
        if (c == ':') {
            if (!current.empty()) parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) parts.push_back(current);
    return parts;
}

// A missing key and an empty value both give "", so callers treat a variable set to nothing as
// unset.
std::string valueOr(const std::map<std::string, std::string>& env, const std::string& key) {
    auto it = env.find(key);
    return it == env.end() ? std::string() : it->second;
}

// Desktop-entry string escapes: \s \n \t \r \\ .
std::string unescape(const std::string& raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A backslash as the last character fails this test and is copied unchanged by the else
        // branch; unknown escapes keep their backslash.
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            const char n = raw[++i];
            switch (n) {
                case 's': out += ' '; break;
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case '\\': out += '\\'; break;
                default: out += '\\'; out += n; break;
            }
        } else {
            out += raw[i];
        }
    }
    return out;
}

// "de_DE.UTF-8@euro" -> {"de_DE@euro", "de_DE", "de@euro", "de"}, most specific first.
std::vector<std::string> localeKeys(const std::string& locale) {
    std::string lang = locale, country, modifier;
    if (auto at = lang.find('@'); at != std::string::npos) {
        modifier = lang.substr(at + 1);
        lang.erase(at);
    }
    // The encoding is cut before the country is split off, so "de_DE.UTF-8" yields "de_DE" and
    // then "de".
    if (auto dot = lang.find('.'); dot != std::string::npos) lang.erase(dot);
    if (auto us = lang.find('_'); us != std::string::npos) {
        country = lang.substr(us + 1);
        lang.erase(us);
    }
    std::vector<std::string> keys;
    // The C and POSIX locales give no keys, so the plain Name is kept.
    if (lang.empty() || lang == "C" || lang == "POSIX") return keys;
    if (!country.empty() && !modifier.empty()) keys.push_back(lang + "_" + country + "@" + modifier);
    if (!country.empty()) keys.push_back(lang + "_" + country);
    if (!modifier.empty()) keys.push_back(lang + "@" + modifier);
    keys.push_back(lang);
    return keys;
}

// Compares path components after lexical normalisation only: no filesystem access, and symlinks
// are not resolved. For /usr/share/applications/kde4/foo.desktop below /usr/share/applications/,
// relative becomes kde4/foo.desktop. The file being the folder itself gives an empty relative, and
// so false.
bool isBelow(const fs::path& file, const fs::path& dir, fs::path& relative) {
    const fs::path f = file.lexically_normal();
    const fs::path d = dir.lexically_normal();
    auto fi = f.begin();
    for (auto di = d.begin(); di != d.end(); ++di) {
        if (di->empty()) continue;  // trailing separator
        if (fi == f.end() || *fi != *di) return false;
        ++fi;
    }
    relative.clear();
    for (; fi != f.end(); ++fi) relative /= *fi;
    return !relative.empty();
}

}  // namespace

std::vector<fs::path> applicationDirectories(const std::map<std::string, std::string>& environment) {
    std::vector<fs::path> dirs;
    std::string dataHome = valueOr(environment, "XDG_DATA_HOME");
    // With both XDG_DATA_HOME and HOME empty, only the system data folders are searched.
    if (dataHome.empty()) {
        const std::string home = valueOr(environment, "HOME");
        if (!home.empty()) dataHome = home + "/.local/share";
    }
    if (!dataHome.empty()) dirs.push_back(fs::path(dataHome) / "applications");
    std::string dataDirs = valueOr(environment, "XDG_DATA_DIRS");
    if (dataDirs.empty()) dataDirs = "/usr/local/share:/usr/share";
    for (const auto& d : splitPaths(dataDirs)) dirs.push_back(fs::path(d) / "applications");
    return dirs;
}

std::string desktopFileID(const fs::path& file, const std::vector<fs::path>& directories) {
    std::string id;
    fs::path relative;
    bool found = false;
    // The first folder containing the file decides the ID, so folder order matters when folders
    // nest.
    for (const auto& dir : directories) {
        if (isBelow(file, dir, relative)) {
            found = true;
            break;
        }
    }
    if (found) {
        // Components are joined with "-": kde4/foo.desktop becomes "kde4-foo.desktop", and the
        // suffix is then stripped.
        for (const auto& part : relative) {
            if (!id.empty()) id += '-';
            id += part.string();
        }
    } else {
        id = file.filename().string();
    }
    constexpr std::string_view suffix = ".desktop";
    // The suffix is removed only when something precedes it, so a file named just ".desktop" keeps
    // its whole name as the ID.
    if (id.size() > suffix.size() && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0)
        id.erase(id.size() - suffix.size());
    return id;
}

std::optional<DesktopEntry> readDesktopEntry(const fs::path& file, const std::string& id, const std::string& locale) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    DesktopEntry entry;
    entry.id = id;
    entry.path = file;
    std::map<std::string, std::string> localisedNames;
    std::string type;
    bool hidden = false;
    bool inMainGroup = false;
    bool sawMainGroup = false;
    std::string line;
    while (std::getline(in, line)) {
        // Strips the carriage return of CRLF files before trimming and matching.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string t = asciiTrimmed(line);
        if (t.empty() || t[0] == '#') continue;
        // Any other group header ends the main group, and its keys are skipped until [Desktop
        // Entry] appears again.
        if (t.front() == '[') {
            inMainGroup = (t == "[Desktop Entry]");
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup) continue;
        const auto eq = t.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = asciiTrimmed(std::string_view(t).substr(0, eq));
        const std::string value = unescape(asciiTrimmed(std::string_view(t).substr(eq + 1)));
        // A repeated key overwrites the earlier value, so the last occurrence wins.
        if (key == "Name") entry.name = value;
        else if (key.rfind("Name[", 0) == 0 && key.back() == ']') localisedNames[key.substr(5, key.size() - 6)] = value;
        else if (key == "StartupWMClass") entry.startupWMClass = value;
        else if (key == "Type") type = value;
        else if (key == "Hidden") hidden = (value == "true");
    }
    // Entries that are hidden, lack a [Desktop Entry] group, or have a Type other than Application
    // give nothing.
    if (!sawMainGroup || hidden || type != "Application") return std::nullopt;
    // The first non-empty Name[...] in most-specific-first order replaces Name; an empty localised
    // value falls through to the next key.
    for (const auto& key : localeKeys(locale)) {
        if (auto it = localisedNames.find(key); it != localisedNames.end() && !it->second.empty()) {
            entry.name = it->second;
            break;
        }
    }
    return entry;
}

// The seen set spans all folders, so an ID found in an earlier folder shadows the same ID further
// down the list.
std::vector<DesktopEntry> allEntries(const std::vector<fs::path>& directories, const std::string& locale) {
    std::vector<DesktopEntry> entries;
    std::set<std::string> seen;
    for (const auto& dir : directories) {
        std::error_code ec;
        // A missing or unreadable folder is skipped; an error during iteration stops that folder
        // but keeps the files already collected.
        fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
        if (ec) continue;
        std::vector<fs::path> files;
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            if (it->path().extension() == ".desktop" && it->is_regular_file(ec)) files.push_back(it->path());
        }
        // Sorting gives a fixed order within a folder, which decides which entry a StartupWMClass
        // search finds first.
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            // The ID is taken relative to this folder alone, not to the first containing folder in
            // the whole list.
            const std::string id = desktopFileID(f, {dir});
            if (seen.count(id)) continue;
            seen.insert(id);  // a hidden entry still shadows later ones
            if (auto e = readDesktopEntry(f, id, locale)) entries.push_back(std::move(*e));
        }
    }
    return entries;
}

// Splits at NUL bytes; an item without "=" or starting with "=" is dropped, and emplace keeps the
// first value of a repeated name, so "A=1\0A=2\0" gives A=1.
std::map<std::string, std::string> parseEnvironBlock(const std::string& block) {
    std::map<std::string, std::string> env;
    std::size_t start = 0;
    while (start < block.size()) {
        std::size_t end = block.find('\0', start);
        if (end == std::string::npos) end = block.size();
        const std::string item = block.substr(start, end - start);
        if (auto eq = item.find('='); eq != std::string::npos && eq > 0) env.emplace(item.substr(0, eq), item.substr(eq + 1));
        start = end + 1;
    }
    return env;
}

Resolution resolveApplication(const ProcessFacts& facts, const std::vector<fs::path>& directories,
                              const std::string& locale) {
    Resolution r;
    const std::string launched = valueOr(facts.environment, "GIO_LAUNCHED_DESKTOP_FILE");
    const std::string launchedPid = valueOr(facts.environment, "GIO_LAUNCHED_DESKTOP_FILE_PID");
    std::vector<DesktopEntry> entries;
    bool loaded = false;
    // Scanning every folder is costly, so it happens only when a step needs it, and at most once
    // per call.
    auto loadEntries = [&] {
        if (!loaded) entries = allEntries(directories, locale);
        loaded = true;
    };

    // The launched desktop file counts only for the pid GIO recorded; another process carrying the
    // same variables has a different pid and falls through to the next steps.
    if (!launched.empty() && launchedPid == std::to_string(facts.pid)) {
        r.identifier = desktopFileID(fs::path(launched), directories);
        if (auto e = readDesktopEntry(fs::path(launched), r.identifier, locale); e && !e->name.empty()) r.name = e->name;
    }
    if (r.identifier.empty()) r.identifier = valueOr(facts.environment, "FLATPAK_ID");
    if (r.identifier.empty()) r.identifier = valueOr(facts.environment, "SNAP_NAME");
    if (r.identifier.empty() && (!facts.wmClass.empty() || !facts.wmInstance.empty())) {
        loadEntries();
        const DesktopEntry* match = nullptr;
        // The class is tried before the instance, and for each the first entry in scan order wins.
        for (const auto& want : {facts.wmClass, facts.wmInstance}) {
            if (want.empty()) continue;
            for (const auto& e : entries)
                if (e.startupWMClass == want) {
                    match = &e;
                    break;
                }
            if (match) break;
        }
        if (match) {
            r.identifier = match->id;
            r.name = match->name;
        }
    }
    // The lower-cased class can be empty when WM_CLASS has no class name.
    if (r.identifier.empty()) {
        r.identifier = asciiLowercased(facts.wmClass);
    }
    // Also names identifiers taken from FLATPAK_ID, SNAP_NAME or the class fallback, by finding an
    // entry with exactly that ID.
    if (r.name.empty() && !r.identifier.empty()) {
        loadEntries();
        for (const auto& e : entries)
            if (e.id == r.identifier) {
                r.name = e.name;
                break;
            }
    }
    // The last resort is the class name as given, which may be empty.
    if (r.name.empty()) r.name = facts.wmClass;
    return r;
}

}  // namespace talvex::platform::desktop
