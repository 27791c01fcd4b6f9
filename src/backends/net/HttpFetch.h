#pragma once
// A plain HTTP GET on libcurl for small answers (release feeds, listings),
// with the address rule every Talvex client keeps: https, or plain http only
// to this computer. Redirects are followed under the same rule.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvex {

struct HttpFetchOptions {
    double timeoutSeconds = 10;          // whole transfer, redirects included
    std::size_t maxBodyBytes = 4 << 20;  // larger bodies fail with a clear error
    std::vector<std::string> headers;    // "Name: value"
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// What went wrong, worded for the user ("could not connect to example.org").
class HttpFetchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Redirects followed at most, per request.
inline constexpr int kHttpFetchMaxRedirects = 5;

// Any thread but the main one; blocks up to options.timeoutSeconds. Sends
// User-Agent "Talvex/VERSION (Linux)". Refuses (throws before connecting) an
// address that isAllowedFetchURL rejects, and a redirect to one or from https
// down to plain http. Throws HttpFetchError for every failure below HTTP; a
// non-2xx status is no error: it comes back in status, with its body.
HttpResponse httpGet(const std::string& url, const HttpFetchOptions& options = {});

// True for https, or http to a loopback host (127.0.0.0/8, ::1, localhost).
bool isAllowedFetchURL(const std::string& url);

// "Talvex/VERSION (Linux)"
std::string talvexUserAgent();

}  // namespace talvex
