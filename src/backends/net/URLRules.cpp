/*
 * Splits an address into scheme, host and port with libcurl's URL parser, and recognises loopback
 * host names from their text alone, with no name lookup.
 */
#include "backends/net/URLRules.h"

#include "core/UnicodeText.h"

#include <curl/curl.h>

#include <memory>

namespace talvex::net {

namespace {

// Copies one part out and frees libcurl's string; nothing when the part is missing or cannot be
// read.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(url, which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    std::string result = value;
    curl_free(value);
    return result;
}

}  // namespace

std::optional<URLParts> splitURL(const std::string& address) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = part(url.get(), CURLUPART_SCHEME);
    auto host = part(url.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;
    // port is empty when the address names none, since the part is read without asking for a
    // default port.
    return URLParts{asciiLowercased(*scheme), std::move(*host), part(url.get(), CURLUPART_PORT).value_or("")};
}

bool isLoopbackHost(const std::string& name) {
    const std::string host = asciiLowercased(name);
    if (host == "localhost" || host == "[::1]" || host == "::1") return true;
    // 127.0.0.0/8, written as a dotted quad.
    if (host.rfind("127.", 0) != 0) return false;
    int dots = 0;
    int digits = 0;
    for (char c : host) {
        if (c == '.') {
            if (digits == 0 || digits > 3) return false;
            ++dots;
            digits = 0;
        } else if (c < '0' || c > '9') {
            return false;
        } else {
            ++digits;
        }
    }
    return dots == 3 && digits > 0 && digits <= 3;
}

std::string hostForMessages(const URLParts& parts) {
    return parts.port.empty() ? parts.host : parts.host + ":" + parts.port;
}

}  // namespace talvex::net
