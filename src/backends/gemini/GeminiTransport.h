#pragma once
// HTTP POST transport of the Gemini client on libcurl. One transport per
// client: its share object pools connections (and DNS and TLS sessions), so
// consecutive calls and warm-ups reuse one open connection.
//
// Thread-safety: post() and postDetached() may be called from any number of
// threads at once; each call uses its own easy handle on the shared pool.
#include "platform/Privacy.h"

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

namespace talvex {

// A transfer failure below HTTP (no connection, TLS failure, cut-off reply).
class GeminiTransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HttpOutcome {
    enum class Kind {
        body,            // a non-empty reply body (any HTTP status)
        timeout,         // no complete answer before the deadline
        transportError,  // message holds the description
        noData,          // the exchange ended without a body
        tooLarge,        // the body passed the size cap and was dropped
    };
    Kind kind = Kind::noData;
    std::string body;
    std::string message;
};

class GeminiTransport : public std::enable_shared_from_this<GeminiTransport> {
public:
    // Reply bodies beyond this size end the transfer.
    static constexpr std::size_t kMaxReplyBytes = 16 * 1024 * 1024;

    // apiKey travels in the x-goog-api-key header of every request.
    static std::shared_ptr<GeminiTransport> create(std::string apiKey);
    ~GeminiTransport();
    GeminiTransport(const GeminiTransport&) = delete;
    GeminiTransport& operator=(const GeminiTransport&) = delete;

    // Any background thread; blocks for at most timeoutSeconds. With
    // timeoutIsDeadline the expiry is reported as Kind::timeout, otherwise as a
    // transport error (for callers that treat the request timeout as a
    // transfer failure).
    HttpOutcome post(const std::string& url, const std::string& body, double timeoutSeconds,
                     bool timeoutIsDeadline = true);
    // Any thread; returns at once. The reply is read and dropped on a pool thread.
    void postDetached(const std::string& url, std::string body, double timeoutSeconds);

private:
    explicit GeminiTransport(std::string apiKey);
    struct Share;
    HttpOutcome perform(const std::string& url, const std::string& body, double timeoutSeconds,
                        bool timeoutIsDeadline, bool keepBody);

    platform::SecretString apiKey_;  // kept out of core dumps
    std::unique_ptr<Share> share_;
};

}  // namespace talvex
