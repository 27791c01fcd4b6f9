#pragma once
// A loopback stand-in for the Gemini generateContent API: real HTTP on
// 127.0.0.1, every request recorded, scripted replies (with delays, cut-off
// bodies and oversized bodies) replayed in order.
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace talvex::testing {

struct MockReply {
    enum class Shape {
        whole,         // body as given
        cutMidBody,    // announces twice the length, sends the body, then closes
        hugeSized,     // hugeBytes of filler with a Content-Length
        hugeChunked,   // hugeBytes of filler, chunked (no length up front)
        empty,         // no body at all
        echoPrompt,    // a transcript reply holding the request's first text part
    };
    int status = 200;
    std::string body;
    double delaySeconds = 0;
    Shape shape = Shape::whole;
    std::size_t hugeBytes = 0;

    // A reply whose candidates carry these texts in one content, with a finish reason.
    static MockReply withText(const std::string& text, const std::string& finishReason = "STOP");
    // A reply whose only part is {"transcript": transcript}, as JSON mode answers.
    static MockReply withTranscript(const std::string& transcript);
    // An API error reply {"error": {"code": status, "message": message}}.
    static MockReply withError(int status, const std::string& message);
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
    std::string remoteAddress;
    int remotePort = 0;

    [[nodiscard]] nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
    [[nodiscard]] std::string header(const std::string& lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

class GeminiMock {
public:
    GeminiMock();
    ~GeminiMock();
    GeminiMock(const GeminiMock&) = delete;
    GeminiMock& operator=(const GeminiMock&) = delete;

    // "http://127.0.0.1:PORT"
    [[nodiscard]] std::string baseURL() const;

    // Replies are used in order; when none is left the fallback answers.
    void enqueue(MockReply reply);
    void setFallback(MockReply reply);

    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    [[nodiscard]] std::size_t requestCount() const;
    // Distinct client connections (remote address and port) seen so far.
    [[nodiscard]] std::size_t connectionCount() const;
    // Waits until at least n requests arrived.
    bool waitForRequests(std::size_t n, double seconds) const;

private:
    MockReply nextReply();
    bool sleepUnlessStopping(double seconds);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<MockReply> script_;
    MockReply fallback_;
    std::vector<RecordedRequest> requests_;
    std::set<std::pair<std::string, int>> connections_;
    bool stopping_ = false;
};

}  // namespace talvex::testing
