/*
 * Posts request bodies over libcurl with one share object per transport, so connections, DNS
 * answers and TLS sessions are reused across calls from any thread. create runs the global libcurl
 * setup once and hands out a shared_ptr, which postDetached needs for shared_from_this. Each
 * perform builds a fresh easy handle and attaches the share. It collects the reply into a
 * size-capped Sink and maps libcurl's result onto an HttpOutcome kind.
 */
#include "backends/gemini/GeminiTransport.h"

#include "core/GlobalPool.h"

#include <curl/curl.h>
#include <string.h>

#include <array>
#include <cmath>
#include <mutex>

namespace talvex {

struct GeminiTransport::Share {
    CURLSH* handle = nullptr;
    // One mutex for each kind of shared data, indexed by the curl_lock_data value that libcurl
    // passes to lock and unlock.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Share*>(self)->locks[static_cast<size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Share*>(self)->locks[static_cast<size_t>(data)].unlock();
    }

    Share() {
        handle = curl_share_init();
        if (!handle) return;
        curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::lock);
        curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
        // The share keeps this pointer as its user data, so a Share must not be moved or copied
        // while the handle lives.
        curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Share() {
        if (handle) curl_share_cleanup(handle);
    }
};

namespace {

struct Sink {
    std::string data;
    std::size_t received = 0;
    bool keep = true;
    bool overflow = false;
};

// received counts every byte, whether kept or not, so detached calls are capped too. Returning 0
// makes libcurl abort the transfer with a write error, which perform reports as tooLarge because
// it checks overflow first.
std::size_t writeBody(char* ptr, std::size_t size, std::size_t count, void* userdata) {
    auto* sink = static_cast<Sink*>(userdata);
    const std::size_t n = size * count;
    sink->received += n;
    if (sink->received > GeminiTransport::kMaxReplyBytes) {
        sink->overflow = true;
        return 0;  // ends the transfer; nothing beyond the cap is held
    }
    if (sink->keep) sink->data.append(ptr, n);
    return n;
}

struct EasyHandle {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    ~EasyHandle() {
        if (handle) curl_easy_cleanup(handle);
        if (headers) curl_slist_free_all(headers);
    }
};

}  // namespace

std::shared_ptr<GeminiTransport> GeminiTransport::create(std::string apiKey) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return std::shared_ptr<GeminiTransport>(new GeminiTransport(std::move(apiKey)));
}

// apiKey_ is initialised from the parameter before the body runs, so wiping the parameter's bytes
// afterwards leaves only the secret copy.
GeminiTransport::GeminiTransport(std::string apiKey)
    : apiKey_(platform::secretString(apiKey)), share_(std::make_unique<Share>()) {
    ::explicit_bzero(apiKey.data(), apiKey.size());
}

GeminiTransport::~GeminiTransport() = default;

HttpOutcome GeminiTransport::post(const std::string& url, const std::string& body, double timeoutSeconds,
                                  bool timeoutIsDeadline) {
    return perform(url, body, timeoutSeconds, timeoutIsDeadline, /*keepBody=*/true);
}

void GeminiTransport::postDetached(const std::string& url, std::string body, double timeoutSeconds) {
    // The lambda holds self, so the transport, its share and its key stay alive until the detached
    // request ends, even after the caller drops its last reference. body is moved into the lambda,
    // which keeps the POSTFIELDS buffer alive during the transfer.
    auto self = shared_from_this();
    globalAsync([self, url, body = std::move(body), timeoutSeconds] {
        (void)self->perform(url, body, timeoutSeconds, true, /*keepBody=*/false);
    });
}

HttpOutcome GeminiTransport::perform(const std::string& url, const std::string& body, double timeoutSeconds,
                                     bool timeoutIsDeadline, bool keepBody) {
    EasyHandle easy;
    // When curl_share_init fails, the Share's handle stays null and every call fails here rather
    // than running without the pool.
    if (!easy.handle || !share_->handle) return {HttpOutcome::Kind::transportError, {}, "libcurl could not start"};
    CURL* h = easy.handle;
    Sink sink;
    sink.keep = keepBody;
    char errorBuffer[CURL_ERROR_SIZE] = {0};

    easy.headers = curl_slist_append(easy.headers, "Content-Type: application/json");
    {
        const platform::SecretString header = "x-goog-api-key: " + apiKey_;
        easy.headers = curl_slist_append(easy.headers, header.c_str());
        // libcurl's own copy of the header, too.
        for (const curl_slist* node = easy.headers; node; node = node->next)
            if (!node->next && node->data) platform::excludeFromCoreDumps(node->data, header.size() + 1);
    }
    easy.headers = curl_slist_append(easy.headers, "Expect:");  // no 100-continue round trip for large bodies

    // Clamped to at least 1 ms because a timeout of 0 means no limit in libcurl. For example, 0 s
    // gives 1 ms and 2.5 s gives 2500 ms.
    const long timeoutMs = std::lround(std::max(0.001, timeoutSeconds) * 1000.0);
    curl_easy_setopt(h, CURLOPT_SHARE, share_->handle);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // never carry the key to another address
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl does not copy POSTFIELDS, so body must stay alive until curl_easy_perform returns.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &writeBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    // Refuses a reply whose declared size is over the cap before its body arrives. The Sink's
    // count covers replies that declare no size.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes));
    // The empty string asks for every encoding libcurl supports. writeBody receives decoded bytes,
    // so the Sink's cap counts the decoded size.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
    // Keeps libcurl from using signals for its timeouts, which matters when several threads run
    // transfers at once.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");  // loopback never goes through a proxy
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    // The shared pool keeps this many idle connections (the default of 5
    // would close some whenever more calls than that run at once).
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 16L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);

    const CURLcode rc = curl_easy_perform(h);
    if (sink.overflow || rc == CURLE_FILESIZE_EXCEEDED) {
        return {HttpOutcome::Kind::tooLarge, {}, "reply larger than 16 MB"};
    }
    // Without timeoutIsDeadline, an expiry falls through to transportError with libcurl's message.
    if (rc == CURLE_OPERATION_TIMEDOUT && timeoutIsDeadline) return {HttpOutcome::Kind::timeout, {}, {}};
    if (rc != CURLE_OK) {
        std::string message = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(rc));
        return {HttpOutcome::Kind::transportError, {}, std::move(message)};
    }
    // A detached call keeps no data, so an empty sink there is still reported as body.
    if (keepBody && sink.data.empty()) return {HttpOutcome::Kind::noData, {}, {}};
    return {HttpOutcome::Kind::body, std::move(sink.data), {}};
}

}  // namespace talvex
