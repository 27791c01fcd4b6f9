#pragma once
// Downloading a large file (a speech model, an archive) to disk on libcurl:
// progress, cancel, a stall limit, and the checks that keep a cut or altered
// download from ever taking the target's place. The address rule is httpGet's:
// https, or plain http only to this computer; redirects follow the same rule.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvex {

struct FileDownloadOptions {
    std::optional<std::uint64_t> expectedSize;  // bytes; checked before the rename
    // Bytes past which the transfer is stopped, whatever the server says (it
    // may say nothing, or send without end). Also stopped past expectedSize.
    std::optional<std::uint64_t> maximumSize;
    std::string expectedSha1;                   // lower-case hex; empty: not checked
    // Called on the downloading thread with the bytes received and the total
    // (0 while the server has not said).
    std::function<void(std::uint64_t received, std::uint64_t total)> onProgress;
    // Polled during the transfer; true ends it with DownloadCancelled.
    std::function<bool()> cancelled;
    double connectTimeoutSeconds = 30;
    double stallSeconds = 60;  // fails when under 1 byte/s for this long
    std::vector<std::string> headers;  // "Name: value"
};

// What went wrong, worded for the user.
class FileDownloadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DownloadCancelled : public FileDownloadError {
public:
    using FileDownloadError::FileDownloadError;
};

// Any thread but the main one; blocks for the whole transfer. Writes a
// temporary file in target's folder (created when missing), checks the HTTP
// status (anything but 2xx fails, naming the status), the size and the SHA-1,
// then renames it onto target. On any failure or cancel no temporary file
// remains and target is untouched.
void downloadFile(const std::string& url, const std::filesystem::path& target,
                  const FileDownloadOptions& options = {});

}  // namespace talvex
