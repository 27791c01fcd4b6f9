#pragma once
// The OpenAI audio transcription API: one recorded file up, its raw text back.
// A value built fresh for every request; the key travels only in its
// Authorization header and only over https or to this computer.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace talvex {

// An HTTP or content failure of the API, worded for the user. Domain
// "OpenAIWhisper"; code = the HTTP status, or 0 for "No data returned".
class OpenAIWhisperError : public std::runtime_error {
public:
    OpenAIWhisperError(int code, const std::string& description) : std::runtime_error(description), code_(code) {}
    [[nodiscard]] static std::string_view domain() { return "OpenAIWhisper"; }
    [[nodiscard]] int code() const { return code_; }
    [[nodiscard]] std::string description() const { return what(); }

private:
    int code_;
};

// A failure below HTTP (no connection, TLS, timeout), passed on as libcurl
// words it, or an address the key may not be sent to.
class OpenAIWhisperTransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct OpenAIWhisperClient {
    std::string apiKey;
    std::string endpoint;

    // The public API host, or TALVEX_OPENAI_BASE_URL when set (tests), with
    // the path "/v1/audio/transcriptions".
    static std::string defaultEndpoint();

    // Worker thread; blocks up to 60 s. The text trimmed. Throws
    // OpenAIWhisperError, OpenAIWhisperTransportError, or std::runtime_error
    // for a file that cannot be read (before any request).
    [[nodiscard]] std::string transcribe(const std::filesystem::path& audioURL,
                                         const std::optional<std::string>& languageHint) const;

    // The pieces of the request, public for tests.
    static constexpr double kTimeoutSeconds = 60;
    // "hi" or "en" for hints that start so (any case), else nothing.
    static std::optional<std::string> languageField(const std::optional<std::string>& languageHint);
    // By lower-cased extension; anything unknown is sent as "audio/wav".
    static std::string mimeType(const std::filesystem::path& audioURL);
    // "Talvex-" + 8 characters of a new random UUID.
    static std::string newBoundary();
    static std::string multipartBody(const std::string& boundary, const std::string& fileName,
                                     const std::string& mime, std::string_view fileBytes,
                                     const std::optional<std::string>& language);
};

}  // namespace talvex
