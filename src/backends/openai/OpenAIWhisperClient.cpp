/*
 * Sends one audio file to a transcription endpoint as a multipart POST and returns the plain-text
 * reply. transcribe reads the whole file, checks that the endpoint passes isAllowedFetchURL before
 * the key goes into any header, builds the body with multipartBody and the static helpers, and
 * runs a single libcurl request with redirects off. A failure below HTTP throws
 * OpenAIWhisperTransportError with libcurl's text; any status but 200, or an empty 200, throws
 * OpenAIWhisperError.
 */
#include "backends/openai/OpenAIWhisperClient.h"

#include "backends/net/HttpFetch.h"
#include "core/UnicodeText.h"

#include <QUtf8StringView>
#include <QUuid>

#include <curl/curl.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace talvex {

namespace {

constexpr std::string_view kPublicBaseURL = "https://api.openai.com";
constexpr std::string_view kTranscriptionsPath = "/v1/audio/transcriptions";

std::string readWholeFile(const std::filesystem::path& path) {
    // Opened at the end so tellg gives the size, then read back from the start in one call; a
    // failed tellg or a short read gives the same message.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("Could not read the audio file " + path.string() + ".");
    const std::streamoff size = in.tellg();
    // A negative size would wrap in size_t, so it makes an empty buffer and the check below then
    // fails it.
    std::string bytes(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    in.seekg(0);
    if (size < 0 || !in.read(bytes.data(), size))
        throw std::runtime_error("Could not read the audio file " + path.string() + ".");
    return bytes;
}

// Appends every chunk to the reply; returning the full count keeps libcurl going.
std::size_t appendBody(char* ptr, std::size_t size, std::size_t count, void* userdata) {
    static_cast<std::string*>(userdata)->append(ptr, size * count);
    return size * count;
}

// Frees the header list and the handle when transcribe returns or throws. curl_easy_init runs as
// the member is built, so the call_once in transcribe must come before an Easy is made.
struct Easy {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    ~Easy() {
        if (headers) curl_slist_free_all(headers);
        if (handle) curl_easy_cleanup(handle);
    }
};

// Used so a reply that is not valid UTF-8 is never passed on as text.
bool isUtf8(std::string_view s) { return QUtf8StringView(s.data(), static_cast<qsizetype>(s.size())).isValidUtf8(); }

}  // namespace

std::string OpenAIWhisperClient::defaultEndpoint() {
    std::string base(kPublicBaseURL);
    if (const char* env = std::getenv("TALVEX_OPENAI_BASE_URL"); env && *env) base = env;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + std::string(kTranscriptionsPath);
}

std::optional<std::string> OpenAIWhisperClient::languageField(const std::optional<std::string>& languageHint) {
    if (!languageHint) return std::nullopt;
    // Only the start decides: "en-US" and "English" give "en", "Hindi" gives "hi", "fr" gives
    // nothing and the field is left out of the body.
    const std::string lower = lowercased(*languageHint);
    if (lower.starts_with("hi")) return "hi";
    if (lower.starts_with("en")) return "en";
    return std::nullopt;
}

std::string OpenAIWhisperClient::mimeType(const std::filesystem::path& audioURL) {
    // extension() keeps the dot, dropped before comparing: "clip.MP3" gives "mp3", and a file with
    // no extension falls through to "audio/wav".
    std::string ext = audioURL.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    ext = lowercased(ext);
    if (ext == "mp3") return "audio/mpeg";
    if (ext == "wav") return "audio/wav";
    if (ext == "m4a") return "audio/m4a";
    if (ext == "mp4") return "audio/mp4";
    if (ext == "webm") return "audio/webm";
    if (ext == "ogg") return "audio/ogg";
    return "audio/wav";
}

std::string OpenAIWhisperClient::newBoundary() {
    return "Talvex-" + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper().toStdString();
}

// Each text field is a part opened by its boundary line with CRLF framing; the file part comes
// last with its name and Content-Type, and a boundary ending in "--" closes the body. The reserve
// covers the file plus room for the framing.
std::string OpenAIWhisperClient::multipartBody(const std::string& boundary, const std::string& fileName,
                                               const std::string& mime, std::string_view fileBytes,
                                               const std::optional<std::string>& language) {
    std::string body;
    body.reserve(fileBytes.size() + 512);
    auto field = [&](const std::string& name, const std::string& value) {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
        body += value + "\r\n";
    };
    field("model", "whisper-1");
    field("response_format", "text");
    if (language) field("language", *language);
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + fileName + "\"\r\n";
    body += "Content-Type: " + mime + "\r\n\r\n";
    body.append(fileBytes);
    body += "\r\n";
    body += "--" + boundary + "--\r\n";
    return body;
}

std::string OpenAIWhisperClient::transcribe(const std::filesystem::path& audioURL,
                                            const std::optional<std::string>& languageHint) const {
    const std::string bytes = readWholeFile(audioURL);
    // Checked after the file is read, so an unreadable file fails first, with std::runtime_error,
    // even when the endpoint would be refused.
    if (!isAllowedFetchURL(endpoint))
        throw OpenAIWhisperTransportError("The OpenAI address " + endpoint +
                                          " is not https: the API key is sent only over https or to this computer.");

    const std::string boundary = newBoundary();
    const std::string body =
        multipartBody(boundary, audioURL.filename().string(), mimeType(audioURL), bytes, languageField(languageHint));

    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Easy easy;
    if (!easy.handle) throw OpenAIWhisperTransportError("libcurl could not start");
    CURL* h = easy.handle;
    const std::string authorization = "Authorization: Bearer " + apiKey;
    easy.headers = curl_slist_append(easy.headers, authorization.c_str());
    // The header must name the same boundary as the body, hence one newBoundary call serving both.
    easy.headers = curl_slist_append(easy.headers, ("Content-Type: multipart/form-data; boundary=" + boundary).c_str());
    easy.headers = curl_slist_append(easy.headers, "Expect:");  // no 100-continue round trip before the upload
    const std::string userAgent = talvexUserAgent();
    std::string reply;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, endpoint.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // never carry the key to another address
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl does not copy POSTFIELDS data, so body must outlive curl_easy_perform; the explicit
    // size lets the audio bytes contain zeros.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
    curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    // One 60 s limit for the whole request, upload included.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::lround(kTimeoutSeconds * 1000));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);

    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK)
        throw OpenAIWhisperTransportError(errorBuffer[0] ? std::string(errorBuffer) : curl_easy_strerror(rc));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // Tested before the status check, so an empty 200 gets code 0 rather than passing as an empty
    // transcript.
    if (reply.empty() && status == 200) throw OpenAIWhisperError(0, "No data returned");
    if (status != 200) {
        // An error body that is not valid UTF-8 is replaced by "Unknown error".
        const std::string text = isUtf8(reply) ? reply : std::string("Unknown error");
        throw OpenAIWhisperError(static_cast<int>(status), "HTTP " + std::to_string(status) + ": " + text);
    }
    // A 200 reply that is not UTF-8 yields an empty transcript rather than an error.
    return isUtf8(reply) ? trimmed(reply) : std::string();
}

}  // namespace talvex
