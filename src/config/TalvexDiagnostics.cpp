/*
 * Builds a diagnostics zip. A fresh owner-only folder under Talvex's temporary directory gets the
 * config, a redacted copy of the dictation history, the log if given, and an info.txt with
 * version, OS and date. That folder is zipped to the destination and then removed.
 * exportDiagnostics runs this through globalAsync and passes either the destination or a
 * DiagnosticsError to the completion; any other exception is turned into a DiagnosticsError there.
 * Redaction keeps each history entry but replaces its text with a character count and drops its
 * instruction.
 */
#include "config/TalvexDiagnostics.h"

#include "core/AppVersion.h"
#include "core/GlobalPool.h"
#include "core/UnicodeText.h"
#include "config/Catalogues.h"
#include "config/DictationHistoryStore.h"
#include "config/StoreFiles.h"
#include "platform/AtomicFile.h"
#include "platform/TempDirectory.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>
#include <vector>

namespace talvex {

namespace fs = std::filesystem;

DiagnosticsError::DiagnosticsError(std::string domain, int code, const std::string& description)
    : std::runtime_error(description), domain_(std::move(domain)), code_(code) {}

// In the Diagnostics domain, code 1 is cancellation and code 2 is a zip failure; exportDiagnostics
// uses code 0 for any other exception.
DiagnosticsError DiagnosticsError::cancelled() { return DiagnosticsError("Diagnostics", 1, "Cancelled"); }

DiagnosticsError DiagnosticsError::zipFailed(const std::string& reason) {
    return DiagnosticsError("Diagnostics", 2, "Failed to create zip (" + reason + ").");
}

namespace TalvexDiagnostics {

namespace {

// Keeps the errno value as the code and appends the system's text for it.
DiagnosticsError posixError(const std::error_code& ec, const std::string& what) {
    return DiagnosticsError("POSIX", ec.value(), what + ": " + ec.message());
}

// Nothing when there is no file at source; otherwise replaces target with a copy.
void copyIfExists(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    // An error while checking counts as absent.
    if (!fs::exists(source, ec)) return;
    // The old target is removed first, and any error there is ignored; ec is then overwritten by
    // copy_file, so only the copy's failure is reported.
    fs::remove(target, ec);
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (ec) throw posixError(ec, "Cannot copy " + source.string());
}

void writeText(const fs::path& target, const std::string& text) {
    try {
        writeFileAtomically(target, text);
    } catch (const std::system_error& e) {
        // Atomic-write failures keep their errno value under the POSIX domain.
        throw DiagnosticsError("POSIX", e.code().value(), e.what());
    }
}

// Every regular file under `folder`, as paths relative to it, sorted.
std::vector<fs::path> filesUnder(const fs::path& folder) {
    std::vector<fs::path> files;
    // Throws filesystem_error on an unreadable folder, which createZip catches. Sorting gives the
    // entries a fixed order.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder));
    std::sort(files.begin(), files.end());
    return files;
}

// The folder becomes the archive's single top-level entry.
void createZip(const fs::path& folder, const fs::path& destination) {
    int errorCode = 0;
    // ZIP_TRUNCATE makes an existing file at the destination be replaced rather than added to.
    zip_t* archive = zip_open(destination.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &errorCode);
    if (!archive) {
        zip_error_t error;
        // The open error code has no archive to ask, so it is turned into text through a temporary
        // zip_error_t.
        zip_error_init_with_code(&error, errorCode);
        const std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw DiagnosticsError::zipFailed(reason);
    }
    auto failWith = [&](const std::string& reason) {
        // zip_discard frees the archive without writing it.
        zip_discard(archive);
        throw DiagnosticsError::zipFailed(reason);
    };
    // Entries carry Unix modes for the owner alone: without them unzip makes
    // the folders world-writable.
    auto ownerOnly = [&](zip_int64_t index, mode_t mode) {
        // The Unix mode goes in the upper 16 bits of the external attributes; a folder with 0700
        // stores (S_IFDIR | 0700) << 16.
        if (zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(mode) << 16) < 0)
            failWith(zip_strerror(archive));
    };
    auto addFolder = [&](const std::string& name) {
        const zip_int64_t index = zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
        // Only the top folder's result is checked. Inside the loop, a folder already added fails
        // again and is ignored, so a folder shared by several files appears once.
        if (index >= 0) ownerOnly(index, S_IFDIR | 0700);
        return index;
    };
    const std::string top = folder.filename().string();
    if (addFolder(top) < 0) failWith(zip_strerror(archive));
    std::vector<fs::path> files;
    try {
        files = filesUnder(folder);
    } catch (const fs::filesystem_error& e) {
        failWith(e.what());
    }
    for (const auto& relative : files) {
        // Sub-folders get their own entries so that every unzip tool recreates them.
        for (fs::path dir = relative.parent_path(); !dir.empty(); dir = dir.parent_path())
            addFolder(top + "/" + dir.generic_string());
        // Start 0 and length 0 take the whole file.
        zip_source_t* source = zip_source_file(archive, (folder / relative).c_str(), 0, 0);
        if (!source) failWith(zip_strerror(archive));
        const std::string name = top + "/" + relative.generic_string();
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            // A source the archive did not accept must still be freed here; once added, the
            // archive owns it.
            zip_source_free(source);
            failWith(zip_strerror(archive));
        }
        ownerOnly(index, S_IFREG | 0600);
    }
    // The files are read and the archive written (to a temporary file renamed
    // into place) only here.
    if (zip_close(archive) < 0) failWith(zip_strerror(archive));
}

// What os-release lines are trimmed of.
constexpr std::string_view kLineWhiteSpace = " \t\r\n";

// An os-release value: shell-style quoting with single or double quotes and
// backslash escapes.
std::string unquote(const std::string& raw) {
    // Quotes open and close and are dropped. A backslash takes the next character literally,
    // except inside single quotes. For example, "Foo \"X\"" gives Foo "X".
    std::string value = asciiTrimmed(raw, kLineWhiteSpace);
    std::string out;
    char quote = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quote == 0 && (c == '"' || c == '\'')) {
            quote = c;
        } else if (quote != 0 && c == quote) {
            quote = 0;
        } else if (c == '\\' && quote != '\'' && i + 1 < value.size()) {
            out += value[++i];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> distributionName(const std::string& osRelease) {
    // One KEY=value per line; a later duplicate key wins.
    std::map<std::string, std::string> fields;
    std::istringstream in(osRelease);
    std::string line;
    while (std::getline(in, line)) {
        line = asciiTrimmed(line, kLineWhiteSpace);
        if (line.empty() || line[0] == '#') continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        fields[asciiTrimmed(line.substr(0, eq), kLineWhiteSpace)] = unquote(line.substr(eq + 1));
    }
    // PRETTY_NAME is preferred. Otherwise NAME and VERSION are joined: NAME=Foo and VERSION="1
    // (Bar)" give "Foo 1 (Bar)", and a VERSION alone is used by itself.
    if (auto it = fields.find("PRETTY_NAME"); it != fields.end() && !it->second.empty()) return it->second;
    std::string name = fields.count("NAME") ? fields["NAME"] : "";
    const std::string version = fields.count("VERSION") ? fields["VERSION"] : "";
    if (!version.empty()) name += name.empty() ? version : " " + version;
    if (name.empty()) return std::nullopt;
    return name;
}

std::string operatingSystemDescription() {
    std::optional<std::string> distribution;
    // The two usual os-release locations are tried in order. A missing, unreadable or unnamed file
    // moves on to the next.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        try {
            if (auto text = readWholeFile(path)) {
                distribution = distributionName(*text);
                if (distribution) break;
            }
        } catch (const std::exception&) {
        }
    }
    std::string out = distribution.value_or("Linux");
    utsname u{};
    // If uname fails, only the distribution name is reported.
    if (::uname(&u) == 0) out += std::string("; kernel ") + u.sysname + " " + u.release + " " + u.machine;
    return out;
}

std::string infoText() {
    return "app_version=" + AppVersion::shortVersion() + " (" + AppVersion::buildNumber() + ")" +
           "\nos=" + operatingSystemDescription() + "\ndate=" + iso8601String(std::chrono::system_clock::now());
}

std::string redactedHistory(const std::string& historyJSON) {
    // decode throws on malformed history; exportToFile catches this and writes history_error.txt
    // instead.
    std::vector<DictationHistoryEntry> entries = DictationHistoryStore::decode(historyJSON, "history.json");
    for (auto& e : entries) {
        // characterCount counts user-perceived characters, so the note gives the length without
        // the content.
        e.text = "[Redacted: " + std::to_string(characterCount(e.text)) + " characters]";
        e.instruction.reset();
    }
    return DictationHistoryStore::encode(entries);
}

fs::path exportToFile(const fs::path& configURL, const fs::path& historyURL, const std::optional<fs::path>& logURL,
                      const fs::path& destination) {
    const std::optional<fs::path> temporary = ensureTalvexTemporaryDirectory();
    if (!temporary)
        throw DiagnosticsError("POSIX", EACCES,
                               "Talvex's temporary folder " + talvexTemporaryDirectory().string() +
                                   " cannot be used: it must be a folder of the current user");
    const fs::path work = *temporary / ("talvex-diag-" + makeUUID());
    // Mode 0700 keeps the copied config and log readable by the owner alone. The UUID name keeps
    // concurrent exports apart.
    if (::mkdir(work.c_str(), 0700) != 0)
        throw posixError(std::error_code(errno, std::generic_category()), "Cannot create " + work.string());

    copyIfExists(configURL, work / "config.json");

    std::error_code ec;
    // When no history file exists, nothing is written, not even an error note.
    if (fs::exists(historyURL, ec)) {
        try {
            std::optional<std::string> data = readWholeFile(historyURL);
            // A file that vanished after the exists check counts as a read failure, so a note is
            // written.
            if (!data) throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                               "Cannot read " + historyURL.string());
            writeFileAtomically(work / "history.json", redactedHistory(*data));
        } catch (const std::exception& e) {
            try {
                writeFileAtomically(work / "history_error.txt",
                                    std::string("Failed to load/sanitize history.json: ") + e.what());
            } catch (const std::exception&) {
                // Even the note cannot be written: the export goes on without it.
            }
        }
    }

    if (logURL) copyIfExists(*logURL, work / "talvex.log");
    writeText(work / "info.txt", infoText());

    try {
        // The work folder is removed whether zipping succeeds or fails, and removal errors are
        // ignored.
        createZip(work, destination);
    } catch (...) {
        fs::remove_all(work, ec);
        throw;
    }
    fs::remove_all(work, ec);
    return destination;
}

void exportDiagnostics(const fs::path& configURL, const fs::path& historyURL, const std::optional<fs::path>& logURL,
                       const fs::path& destination, std::function<void(const Result&)> completion) {
    // Paths are captured by value because the call returns before the task runs; the completion is
    // moved into the task.
    globalAsync([=, completion = std::move(completion)] {
        Result result = [&]() -> Result {
            try {
                return exportToFile(configURL, historyURL, logURL, destination);
            } catch (const DiagnosticsError& e) {
                return e;
            } catch (const std::exception& e) {
                return DiagnosticsError("Diagnostics", 0, e.what());
            }
        }();
        // The completion is called from inside the task given to globalAsync, not on the caller's
        // thread of exportDiagnostics.
        if (completion) completion(result);
    });
}

}  // namespace TalvexDiagnostics
}  // namespace talvex
