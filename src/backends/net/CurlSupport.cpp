/*
 * Shared libcurl helpers: an easy-handle owner that runs the global setup once, rules that refuse
 * fetches and redirects outside https or loopback http, and the wording of failures shown to the
 * user. The refusal functions return a message when an address is refused and nothing when it is
 * allowed.
 */
#include "backends/net/CurlSupport.h"

#include "backends/net/URLRules.h"

#include <mutex>
#include <sstream>

namespace talvex::net {

namespace {
constexpr const char* kAllowedHint =
    "only https:// addresses, or http:// on this computer (127.0.0.1, ::1 or localhost), are used";
}

CurlEasy::CurlEasy() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    handle = curl_easy_init();
}

CurlEasy::~CurlEasy() {
    if (handle) curl_easy_cleanup(handle);
    if (headers) curl_slist_free_all(headers);
}

std::string hostOf(const std::string& url) {
    const auto parts = splitURL(url);
    // An address that splitURL cannot parse is shown whole.
    return parts ? hostForMessages(*parts) : url;
}

std::optional<std::string> fetchRefusal(const std::string& url, const std::string& refusing) {
    const auto parts = splitURL(url);
    if (!parts) return refusing + " \"" + url + "\": it is not a valid web address";
    // Any https address passes. Plain http passes only for a loopback host such as localhost, and
    // any other host gets the hint.
    if (parts->scheme == "https") return std::nullopt;
    if (parts->scheme == "http" && isLoopbackHost(parts->host)) return std::nullopt;
    return refusing + " " + parts->scheme + "://" + hostForMessages(*parts) + ": " + kAllowedHint;
}

std::optional<std::string> redirectRefusal(const std::string& current, const std::string& next) {
    if (auto why = fetchRefusal(next, "the server at " + hostOf(current) + " redirected to"))
        return *why + "; the redirect was not followed";
    const auto from = splitURL(current);
    const auto to = splitURL(next);
    if (from && to && from->scheme == "https" && to->scheme != "https")
        return "the server at " + hostForMessages(*from) +
               " redirected from https:// to plain http://; the redirect was not followed";
    return std::nullopt;
}

std::string secondsText(double seconds) {
    std::ostringstream out;
    // Three significant digits in the default format, so 2.5 gives "2.5 s" and 12.345 gives "12.3
    // s".
    out.precision(3);
    out << seconds << " s";
    return out.str();
}

std::string curlFailureText(CURLcode rc, const std::string& url, const char* errorBuffer, double timeoutSeconds) {
    const std::string host = hostOf(url);
    const std::string detail =
        (errorBuffer && errorBuffer[0]) ? std::string(errorBuffer) : std::string(curl_easy_strerror(rc));
    // A timeout message names only the allowed seconds. The certificate and TLS codes share one
    // message that carries libcurl's detail, and every other code falls to the default.
    switch (rc) {
        case CURLE_OPERATION_TIMEDOUT:
            return "the server did not answer within " + secondsText(timeoutSeconds);
        case CURLE_COULDNT_CONNECT:
            return "could not connect to " + host + " (check the network connection)";
        case CURLE_COULDNT_RESOLVE_HOST:
            return "could not find the server " + host + " (check the network connection)";
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "could not find the proxy server (check the proxy settings)";
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
            return "the secure connection to " + host + " failed (" + detail + ")";
        default:
            return "the request to " + host + " failed (" + detail + ")";
    }
}

}  // namespace talvex::net
