/*
 * Builds and checks the addresses that Gemini requests go to. The base address comes from
 * TALVEX_GEMINI_BASE_URL or the built-in default. generateContentAddress appends the model path
 * and returns only http or https results, and baseURLProblem turns a bad base address into a
 * message for the user. refusalToSendKey decides for each request whether the key may travel
 * there. Every check parses through net::splitURL, so all of them agree on what counts as an
 * address.
 */
#include "backends/gemini/GeminiEndpoint.h"

#include "backends/net/URLRules.h"

#include <cctype>
#include <cstdlib>

namespace talvex::geminiendpoint {

namespace {

using net::isLoopbackHost;

std::optional<net::URLParts> parse(const std::string& address) { return net::splitURL(address); }

// Model names are single path segments such as "gemini-2.5-flash".
bool isPlainPathSegment(const std::string& s) {
    // An empty model name would give "/models/:generateContent", so it is rejected.
    if (s.empty()) return false;
    for (unsigned char c : s) {
        // Only unreserved URI characters pass. A '/', '?', '#' or ':' in the name would move part
        // of it into another path segment, the query or the fragment.
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (!unreserved) return false;
    }
    // "." and ".." use only allowed characters but are dot segments that collapse the path, so
    // they are refused.
    return s != "." && s != "..";
}

}  // namespace

std::string baseURLFromEnvironment() {
    // A variable that is set but empty counts as unset and falls back to the default.
    if (const char* value = std::getenv(kBaseURLEnvVar); value && *value) return value;
    return kDefaultBaseURL;
}

std::optional<std::string> generateContentAddress(const std::string& baseURL, const std::string& model) {
    if (!isPlainPathSegment(model)) return std::nullopt;
    std::string base = baseURL;
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::string address = base + "/v1beta/models/" + model + ":generateContent";
    const auto parts = parse(address);
    // The base may carry any scheme, but the built address is returned only for http or https.
    if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return std::nullopt;
    return address;
}

std::optional<std::string> baseURLProblem(const std::string& baseURL) {
    const std::string fix = std::string(" Set ") + kBaseURLEnvVar +
                            " to an https:// address, or to http:// on this computer (127.0.0.1, ::1 or localhost).";
    // The scheme as written, also for addresses without a host (file:///…).
    if (const auto colon = baseURL.find("://"); colon != std::string::npos && colon > 0) {
        std::string scheme = baseURL.substr(0, colon);
        for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A candidate containing a space, '/', '?' or '#' is not a real scheme, because the "://"
        // sits later in the text. Such input falls through to the general validity check.
        if (scheme != "http" && scheme != "https" && scheme.find_first_of(" /?#") == std::string::npos)
            return "The Gemini address uses \"" + scheme + "://\"; only https:// and http:// are supported." + fix;
    }
    if (!parse(baseURL)) return "The Gemini address set in " + std::string(kBaseURLEnvVar) + " is not a valid address." + fix;
    return std::nullopt;
}

std::optional<std::string> refusalToSendKey(const std::string& address) {
    const auto parts = parse(address);
    if (!parts) return "the Gemini address \"" + address + "\" is not valid";
    // HTTPS always passes. Plain HTTP passes only to a host that net::isLoopbackHost accepts, and
    // any other scheme is refused with its host named.
    if (parts->scheme == "https") return std::nullopt;
    if (parts->scheme == "http" && isLoopbackHost(parts->host)) return std::nullopt;
    return "Refusing to send the API key to " + parts->scheme + "://" + parts->host +
           " without HTTPS. Set " + kBaseURLEnvVar +
           " to an https:// address, or to http:// on this computer (127.0.0.1, ::1 or localhost)";
}

}  // namespace talvex::geminiendpoint
