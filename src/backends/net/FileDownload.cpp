/*
 * Streams an HTTP(S) download into a hidden temporary file beside the target and renames it onto
 * the target only after every check passes. downloadFile checks the address, then runs one libcurl
 * transfer per hop with automatic redirects off, so each Location is checked with redirectRefusal
 * before the next hop starts. writeData and onProgress share one Transfer record per hop:
 * writeData writes only 2xx bodies, keeps the size limit and feeds the SHA-1, while onProgress
 * polls for cancel and reports progress. TemporaryFile's destructor unlinks the file on every
 * exit, including throws, unless commit has renamed it.
 */
#include "backends/net/FileDownload.h"

#include "backends/net/CurlSupport.h"
#include "backends/net/HttpFetch.h"

#include <QCryptographicHash>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <unistd.h>

namespace talvex {

namespace {

namespace fs = std::filesystem;

// The temporary file beside the target: removed unless committed.
class TemporaryFile {
public:
    // Makes the target's folder when missing and a unique file named ".<filename>.download-XXXXXX"
    // in it, so the rename in commit stays within one folder and one file system. mkostemp
    // replaces the X's inside pattern itself, which is why path_ is taken from pattern only after
    // the call.
    explicit TemporaryFile(const fs::path& target) {
        std::error_code ec;
        // A bare file name has an empty parent path; "." then stands for the working folder.
        const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
        fs::create_directories(folder, ec);
        if (ec)
            throw FileDownloadError("could not create the folder " + folder.string() + ": " + ec.message());
        std::string name = ".";
        name += target.filename().string();
        name += ".download-XXXXXX";
        std::string pattern = (folder / name).string();
        // O_CLOEXEC keeps the descriptor from passing into any child process started while the
        // download runs.
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0)
            throw FileDownloadError("could not create a file in " + folder.string() + ": " + std::strerror(errno));
        path_ = pattern;
    }
    // After commit, fd_ is -1 and committed_ is true, so neither close nor unlink runs; after any
    // earlier throw both do.
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }
    const fs::path& path() const { return path_; }

    // Empties the file for the next attempt (after a redirect).
    void reset() {
        // Truncating alone would leave the offset past the end, and the next write would then
        // leave a run of zero bytes before the new body; seeking back to 0 avoids that.
        if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)
            throw FileDownloadError("could not write " + path_.string() + ": " + std::strerror(errno));
    }

    // fsync before rename puts the data on disk before the target name points at it. fd_ becomes
    // -1 straight after close, so the destructor does not close it a second time when rename then
    // throws and the file is unlinked.
    void commit(const fs::path& target) {
        if (::fsync(fd_) != 0)
            throw FileDownloadError("could not write " + path_.string() + ": " + std::strerror(errno));
        ::close(fd_);
        fd_ = -1;
        if (::rename(path_.c_str(), target.c_str()) != 0)
            throw FileDownloadError("could not move the download to " + target.string() + ": " +
                                    std::strerror(errno));
        committed_ = true;
    }

private:
    fs::path path_;
    int fd_ = -1;
    bool committed_ = false;
};

// State shared by one hop's writeData and onProgress through libcurl's user pointers. A fresh one
// is built per hop, so written, status and sha1 restart after each redirect; the flags tell
// downloadFile, after curl_easy_perform, why a callback returned its abort value.
struct Transfer {
    const FileDownloadOptions* options = nullptr;
    int fd = -1;
    long status = 0;  // of the current hop, read at its first byte
    CURL* handle = nullptr;
    std::uint64_t written = 0;
    QCryptographicHash sha1{QCryptographicHash::Sha1};
    int writeErrno = 0;
    bool cancelled = false;
    bool tooLarge = false;
};

bool isSuccess(long status) { return status >= 200 && status < 300; }

// The smaller of expectedSize and maximumSize, or no limit when neither is set. Example: expected
// 100 MB with maximum 50 MB gives 50 MB; expected 10 bytes alone gives 10, so a server sending an
// eleventh byte is stopped as too large.
std::uint64_t sizeLimit(const FileDownloadOptions& options) {
    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    if (options.expectedSize) limit = *options.expectedSize;
    if (options.maximumSize) limit = std::min(limit, *options.maximumSize);
    return limit;
}

// Returning fewer bytes than it was given makes libcurl end the transfer with a write error;
// tooLarge and writeErrno let downloadFile report the real cause instead.
std::size_t writeData(char* ptr, std::size_t size, std::size_t count, void* userdata) {
    auto* t = static_cast<Transfer*>(userdata);
    const std::size_t n = size * count;
    // Read once per hop, at the first body chunk, when the status line has already been received.
    if (t->status == 0) curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &t->status);
    if (!isSuccess(t->status)) return n;  // an error page or a redirect's body: not the file
    // Checked before writing, so the file never holds more than the limit: 90 bytes written plus a
    // 20-byte chunk against a 100-byte limit stops with none of that chunk on disk.
    if (t->written + n > sizeLimit(*t->options)) {
        t->tooLarge = true;
        return 0;
    }
    std::size_t done = 0;
    // write may store only part of the chunk or be interrupted by a signal; the loop retries on
    // EINTR and carries on from where the last write stopped.
    while (done < n) {
        const ssize_t w = ::write(t->fd, ptr + done, n - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            t->writeErrno = errno;
            return 0;
        }
        done += static_cast<std::size_t>(w);
    }
    // Fed only when a checksum is expected, and only after the chunk is fully written, so the hash
    // covers exactly the bytes in the file.
    if (!t->options->expectedSha1.empty()) t->sha1.addData(QByteArrayView(ptr, static_cast<qsizetype>(n)));
    t->written += n;
    return n;
}

// status stays 0 until writeData sees the first body chunk, so nothing is reported before then,
// nor for a redirect or error page. A total below zero is passed on as 0, the "not said" value.
int onProgress(void* userdata, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(userdata);
    if (t->options->cancelled && t->options->cancelled()) {
        t->cancelled = true;
        return 1;  // aborts the transfer
    }
    if (t->options->onProgress && isSuccess(t->status) && now > 0)
        t->options->onProgress(static_cast<std::uint64_t>(now), static_cast<std::uint64_t>(std::max<curl_off_t>(0, total)));
    return 0;
}

// From 1 MiB up, megabytes with one decimal (1572864 bytes gives "1.5 MB"); below that, the exact
// count ("1000 bytes").
std::string sizeInWords(std::uint64_t bytes) {
    if (bytes >= (1u << 20)) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1 << 20));
        return text;
    }
    return std::to_string(bytes) + " bytes";
}

}  // namespace

// The temporary file is created before the first request, so a folder that cannot be made fails
// before anything is fetched. After each perform, cancel, write failure and size limit are checked
// before rc, because each makes libcurl return a plain abort or write error that would hide the
// cause.
void downloadFile(const std::string& url, const fs::path& target, const FileDownloadOptions& options) {
    if (auto why = net::fetchRefusal(url, "refusing to download")) throw FileDownloadError(*why);
    TemporaryFile file(target);

    std::string current = url;
    // redirects counts hops already followed; a redirect arriving when it equals
    // kHttpFetchMaxRedirects fails, so at most that many are followed.
    for (int redirects = 0;; ++redirects) {
        net::CurlEasy easy;
        if (!easy.handle) throw FileDownloadError("the network library could not start");
        CURL* h = easy.handle;
        Transfer transfer;
        transfer.options = &options;
        transfer.fd = file.fd();
        transfer.handle = h;
        // libcurl writes its own detail text here on failure; curlFailureText receives it, and it
        // may stay empty.
        char errorBuffer[CURL_ERROR_SIZE] = {0};
        for (const auto& header : options.headers) easy.headers = curl_slist_append(easy.headers, header.c_str());
        const std::string userAgent = talvexUserAgent();

        curl_easy_setopt(h, CURLOPT_URL, current.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // each hop is checked here
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent.c_str());
        if (easy.headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &writeData);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
        // Seconds become whole milliseconds, at least 1, since 0 would ask for libcurl's default:
        // 0.0004 s gives 1 ms.
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         std::max(1L, std::lround(options.connectTimeoutSeconds * 1000.0)));
        // Under 1 byte/s for stallSeconds (rounded, at least 1 s) ends the transfer with
        // CURLE_OPERATION_TIMEDOUT, which then reads as a stall. No overall time limit is set, so
        // a slow but moving download runs as long as it needs.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, std::lround(options.stallSeconds)));
        // Keeps libcurl from using signals for its timeouts, as needed when it runs off the main
        // thread.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);

        const CURLcode rc = curl_easy_perform(h);
        if (transfer.cancelled) throw DownloadCancelled("the download was cancelled");
        if (transfer.writeErrno)
            throw FileDownloadError("could not write " + file.path().string() + ": " +
                                    std::strerror(transfer.writeErrno));
        if (transfer.tooLarge)
            throw FileDownloadError("the download from " + net::hostOf(current) + " is larger than the expected " +
                                    sizeInWords(sizeLimit(options)) + "; it was discarded");
        if (rc == CURLE_OPERATION_TIMEDOUT)
            throw FileDownloadError("the download from " + net::hostOf(current) + " stalled for " +
                                    net::secondsText(options.stallSeconds) + " (check the network connection)");
        if (rc != CURLE_OK) throw FileDownloadError(net::curlFailureText(rc, current, errorBuffer, options.stallSeconds));

        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        // A 3xx body was skipped by writeData; the next hop uses the Location target as libcurl
        // resolved it against the current address.
        if (status >= 300 && status < 400) {
            char* location = nullptr;
            if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location || !*location)
                throw FileDownloadError("the server at " + net::hostOf(current) + " answered HTTP " +
                                        std::to_string(status) + " without saying where to");
            // The message names the host of the first address, not of the current hop.
            if (redirects == kHttpFetchMaxRedirects)
                throw FileDownloadError("the server at " + net::hostOf(url) + " redirected more than " +
                                        std::to_string(kHttpFetchMaxRedirects) + " times");
            const std::string next = location;
            if (auto why = net::redirectRefusal(current, next)) throw FileDownloadError(*why);
            current = next;
            file.reset();
            continue;
        }
        // Any other status: its body was never written, and the temporary file is removed as file
        // goes out of scope.
        if (!isSuccess(status))
            throw FileDownloadError("the server at " + net::hostOf(current) + " answered HTTP " +
                                    std::to_string(status) + " for " + current);

        // Since the limit is at most expectedSize and tooLarge has already thrown, written here is
        // either equal or short.
        if (options.expectedSize && transfer.written != *options.expectedSize)
            throw FileDownloadError("the download from " + net::hostOf(current) + " was cut short (" +
                                    sizeInWords(transfer.written) + " of " + sizeInWords(*options.expectedSize) +
                                    "); try again");
        if (!options.expectedSha1.empty()) {
            // Qt's hex is lower-case, so expectedSha1 must be lower-case to match.
            const std::string got = transfer.sha1.result().toHex().toStdString();
            if (got != options.expectedSha1)
                throw FileDownloadError("the download from " + net::hostOf(current) +
                                        " is damaged (its SHA-1 checksum is " + got + ", expected " +
                                        options.expectedSha1 + "); it was discarded, try again");
        }
        // The one place the download is kept: the rename replaces any file already at target.
        file.commit(target);
        return;
    }
}

}  // namespace talvex
