/*
 * Fetches a small answer into memory over HTTP(S), following redirects by hand. httpGet checks the
 * first address, sets one deadline for the whole request and calls fetchOnce per hop with only the
 * time left; fetchOnce runs one libcurl GET into a capped Sink and returns status, body and any
 * redirect target. Each redirect is checked with redirectRefusal before it is followed; any other
 * answer, including a 3xx without a target, comes back as it is.
 */
#include "backends/net/HttpFetch.h"

#include "backends/net/CurlSupport.h"
#include "backends/net/URLRules.h"
#include "core/AppVersion.h"

#include <curl/curl.h>

#include <chrono>
#include <cmath>
#include <optional>

namespace talvex {

namespace {

// The body buffer, held to limit; overflow records that writeBody refused a chunk, which libcurl
// then reports as a write error.
struct Sink {
    std::string data;
    std::size_t limit = 0;
    bool overflow = false;
};

std::size_t writeBody(char* ptr, std::size_t size, std::size_t count, void* userdata) {
    auto* sink = static_cast<Sink*>(userdata);
    const std::size_t n = size * count;
    // A chunk that would pass the cap is refused whole: with a 4 MB limit and 10 bytes short of it
    // already held, a 16-byte chunk ends the transfer.
    if (sink->data.size() + n > sink->limit) {
        sink->overflow = true;
        return 0;  // ends the transfer; nothing beyond the cap is held
    }
    sink->data.append(ptr, n);
    return n;
}

// "4 MB", "512 KB", "100 bytes"
std::string sizeText(std::size_t bytes) {
    // Exact multiples only: 4194304 gives "4 MB", 5120 gives "5 KB", 1536 gives "1536 bytes".
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KB";
    return std::to_string(bytes) + " bytes";
}

// Too large reads the same whether libcurl refused on the announced length or writeBody stopped it
// mid-transfer.
[[noreturn]] void fail(CURLcode rc, const std::string& url, const char* errorBuffer, const HttpFetchOptions& options) {
    if (rc == CURLE_FILESIZE_EXCEEDED)
        throw HttpFetchError("the answer was larger than " + sizeText(options.maxBodyBytes));
    throw HttpFetchError(net::curlFailureText(rc, url, errorBuffer, options.timeoutSeconds));
}

struct Hop {
    HttpResponse response;
    std::optional<std::string> redirect;  // where a 3xx answer points
};

Hop fetchOnce(const std::string& url, const HttpFetchOptions& options, double secondsLeft) {
    net::CurlEasy easy;
    if (!easy.handle) throw HttpFetchError("the network library could not start");
    CURL* h = easy.handle;
    Sink sink;
    sink.limit = options.maxBodyBytes;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    for (const auto& header : options.headers) easy.headers = curl_slist_append(easy.headers, header.c_str());

    const std::string userAgent = talvexUserAgent();
    // The hop gets what is left of the whole request, at least 1 ms, since 0 would mean no limit
    // to libcurl.
    const long timeoutMs = std::max(1L, std::lround(secondsLeft * 1000.0));
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // each hop is checked here
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent.c_str());
    if (easy.headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &writeBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBodyBytes));
    // An empty string accepts every encoding libcurl supports; bodies reach writeBody decoded, so
    // the cap there counts decoded bytes.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");  // loopback never goes through a proxy
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);

    const CURLcode rc = curl_easy_perform(h);
    // Checked before rc, because writeBody's refusal shows up in rc only as a write error.
    if (sink.overflow) fail(CURLE_FILESIZE_EXCEEDED, url, errorBuffer, options);
    if (rc != CURLE_OK) fail(rc, url, errorBuffer, options);

    Hop hop;
    // Kept even for a 3xx; httpGet drops it when it follows the redirect.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &hop.response.status);
    hop.response.body = std::move(sink.data);
    if (hop.response.status >= 300 && hop.response.status < 400) {
        char* location = nullptr;
        if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location && *location)
            hop.redirect = std::string(location);
    }
    return hop;
}

}  // namespace

std::string talvexUserAgent() { return "Talvex/" + AppVersion::shortVersion() + " (Linux)"; }

bool isAllowedFetchURL(const std::string& url) { return !net::fetchRefusal(url, "").has_value(); }

HttpResponse httpGet(const std::string& url, const HttpFetchOptions& options) {
    using Clock = std::chrono::steady_clock;
    // A negative timeout counts as 0, so the first pass then fails at once with the timeout
    // message.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(std::max(0.0, options.timeoutSeconds)));
    if (auto why = net::fetchRefusal(url, "refusing to fetch")) throw HttpFetchError(*why);

    std::string current = url;
    for (int redirects = 0;; ++redirects) {
        const double secondsLeft = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (secondsLeft <= 0)
            throw HttpFetchError("the server did not answer within " + net::secondsText(options.timeoutSeconds));
        Hop hop = fetchOnce(current, options, secondsLeft);
        if (!hop.redirect) return std::move(hop.response);
        // At most kHttpFetchMaxRedirects are followed; the message names the first address's host.
        if (redirects == kHttpFetchMaxRedirects)
            throw HttpFetchError("the server at " + net::hostOf(url) + " redirected more than " +
                                 std::to_string(kHttpFetchMaxRedirects) + " times");
        const std::string& next = *hop.redirect;
        if (auto why = net::redirectRefusal(current, next)) throw HttpFetchError(*why);
        current = next;
    }
}

}  // namespace talvex
