#pragma once
// The diagnostics export: the configuration, a redacted copy of the history
// (no dictated text, no instructions), the event log and a short system
// description, zipped into one folder "talvex-diag-UUID". API keys never leave
// the keyring, so none can be in the archive.
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

namespace talvex {

// Domain "Diagnostics": code 1 "Cancelled", code 2 the archive could not be
// written. File-system failures keep their own domain ("POSIX") and errno code.
class DiagnosticsError : public std::runtime_error {
public:
    DiagnosticsError(std::string domain, int code, const std::string& description);
    [[nodiscard]] const std::string& domain() const { return domain_; }
    [[nodiscard]] int code() const { return code_; }

    static DiagnosticsError cancelled();
    static DiagnosticsError zipFailed(const std::string& reason);

private:
    std::string domain_;
    int code_;
};

namespace TalvexDiagnostics {

inline constexpr const char* suggestedFileName = "Talvex-Diagnostics.zip";

using Result = std::variant<std::filesystem::path, DiagnosticsError>;

// Any thread; blocks while it copies, redacts and zips. Builds the work folder
// in Talvex's temporary folder, writes the zip at `destination` (replacing a
// file there) and removes the work folder. Returns `destination`; throws
// DiagnosticsError. `logURL` is the event log's file, when the logger has one.
std::filesystem::path exportToFile(const std::filesystem::path& configURL, const std::filesystem::path& historyURL,
                                   const std::optional<std::filesystem::path>& logURL,
                                   const std::filesystem::path& destination);

// Any thread; returns at once. Runs exportToFile on the global pool and calls
// `completion` there with the zip's path or the error.
void exportDiagnostics(const std::filesystem::path& configURL, const std::filesystem::path& historyURL,
                       const std::optional<std::filesystem::path>& logURL, const std::filesystem::path& destination,
                       std::function<void(const Result&)> completion);

// Any thread. The redacted history.json for the export: each entry's text
// becomes "[Redacted: N characters]" and its instruction is dropped. Throws
// StoreDecodeError for a file that is not a history.
std::string redactedHistory(const std::string& historyJSON);

// Any thread. "app_version=…\nos=…\ndate=…" with no final line break.
std::string infoText();
// "Debian GNU/Linux 12 (bookworm); kernel Linux 6.1.0-18-amd64 x86_64".
std::string operatingSystemDescription();
// The distribution's name from os-release text: PRETTY_NAME, else NAME and
// VERSION, else nothing.
std::optional<std::string> distributionName(const std::string& osRelease);

}  // namespace TalvexDiagnostics
}  // namespace talvex
