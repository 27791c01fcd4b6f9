#pragma once
// Where Gemini requests go. The public endpoint by default; the environment
// variable TALVEX_GEMINI_BASE_URL points the client elsewhere (a loopback mock
// in tests). The key is only ever sent over HTTPS, or over plain HTTP to a
// loopback address. Pure functions; any thread.
#include <optional>
#include <string>

namespace talvex::geminiendpoint {

inline constexpr const char* kBaseURLEnvVar = "TALVEX_GEMINI_BASE_URL";
inline constexpr const char* kDefaultBaseURL = "https://generativelanguage.googleapis.com";

// The variable's value when set and non-empty, else the public endpoint.
std::string baseURLFromEnvironment();

// base + "/v1beta/models/" + model + ":generateContent"; nothing when that is
// not a valid address or the model name would change its path.
std::optional<std::string> generateContentAddress(const std::string& baseURL, const std::string& model);

// Nothing when the base address can carry requests; otherwise what is wrong
// with it and what to do (a scheme other than http or https, not an address).
std::optional<std::string> baseURLProblem(const std::string& baseURL);

// Nothing when the key may travel to this address; otherwise why it may not.
std::optional<std::string> refusalToSendKey(const std::string& address);

}  // namespace talvex::geminiendpoint
