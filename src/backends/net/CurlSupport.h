#pragma once
// The pieces every libcurl client in backends/net shares: one easy handle with
// its header list, the address rule (https, or http to this computer) with the
// messages that explain a refusal, and libcurl's failures worded for the user.
// Internal to backends/net; any thread.
#include <curl/curl.h>

#include <optional>
#include <string>

namespace talvex::net {

struct CurlEasy {
    CURL* handle = nullptr;
    curl_slist* headers = nullptr;
    CurlEasy();  // initialises libcurl once per process
    ~CurlEasy();
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;
};

// host, or host:port, of an address; the address itself when it does not parse.
std::string hostOf(const std::string& url);

// Why this address is not fetched, or nothing when it may be. `refusing`
// starts the message ("refusing to fetch").
std::optional<std::string> fetchRefusal(const std::string& url, const std::string& refusing);

// Why a redirect from `current` to `next` is not followed, or nothing: the
// target must pass the address rule, and https never leads down to http.
std::optional<std::string> redirectRefusal(const std::string& current, const std::string& next);

// "10 s", "0.5 s"
std::string secondsText(double seconds);

// A libcurl failure as the user reads it ("could not connect to example.org
// (check the network connection)"). `timeoutSeconds` names the limit a
// timeout hit; `errorBuffer` is CURLOPT_ERRORBUFFER's text (may be empty).
std::string curlFailureText(CURLcode rc, const std::string& url, const char* errorBuffer, double timeoutSeconds);

}  // namespace talvex::net
