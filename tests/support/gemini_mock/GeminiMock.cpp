#include "gemini_mock/GeminiMock.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace talvex::testing {

using nlohmann::json;

MockReply MockReply::withText(const std::string& text, const std::string& finishReason) {
    MockReply reply;
    // One candidate with one part holding the text, plus fixed usage counts (42 prompt + 7
    // candidate = 49 total).
    reply.body = json{{"candidates", json::array({{{"content", {{"role", "model"}, {"parts", json::array({{{"text", text}}})}}},
                                                   {"finishReason", finishReason}}})},
                      {"usageMetadata", {{"promptTokenCount", 42}, {"candidatesTokenCount", 7}, {"totalTokenCount", 49}}}}
                     .dump();
    return reply;
}

MockReply MockReply::withTranscript(const std::string& transcript) {
    // The transcript object is serialized into the part's text, so the client finds JSON inside a
    // text field.
    return withText(json{{"transcript", transcript}}.dump());
}

MockReply MockReply::withError(int status, const std::string& message) {
    MockReply reply;
    reply.status = status;
    // The error code in the body always equals the HTTP status.
    reply.body = json{{"error", {{"code", status}, {"message", message}, {"status", "ERROR"}}}}.dump();
    return reply;
}

GeminiMock::GeminiMock() : server_(std::make_unique<httplib::Server>()) {
    fallback_ = MockReply::withTranscript("ok");
    server_->set_tcp_nodelay(true);  // replies go out at once, as from a real server
    // A long keep-alive lets a client reuse one connection across many requests, which
    // connectionCount makes visible.
    server_->set_keep_alive_max_count(100000);
    server_->set_keep_alive_timeout(60);
    server_->Post(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest recorded;
        recorded.method = req.method;
        recorded.path = req.path;
        for (const auto& [name, value] : req.headers) {
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            // Because this is an assignment, a header name that appears more than once, in any
            // letter case, keeps only the last value iterated.
            recorded.headers[lower] = value;
        }
        recorded.body = req.body;
        recorded.remoteAddress = req.remote_addr;
        recorded.remotePort = req.remote_port;
        {
            std::lock_guard lock(mutex_);
            connections_.insert({req.remote_addr, req.remote_port});
            // The request is recorded before the reply is chosen or delayed, so a test can see it
            // while its answer is still pending.
            requests_.push_back(std::move(recorded));
        }
        changed_.notify_all();

        const MockReply reply = nextReply();
        // When the mock is being destroyed, the handler returns without filling in the response.
        if (reply.delaySeconds > 0 && !sleepUnlessStopping(reply.delaySeconds)) return;
        res.status = reply.status;
        switch (reply.shape) {
            case MockReply::Shape::whole: res.set_content(reply.body, "application/json"); break;
            case MockReply::Shape::empty: break;
            case MockReply::Shape::echoPrompt: {
                // Parsed without exceptions; a malformed body or a missing field makes at() throw,
                // which is caught and leaves the prompt empty, so the reply carries an empty
                // transcript.
                const json request = json::parse(req.body, nullptr, false);
                std::string prompt;
                try {
                    prompt = request.at("contents").at(0).at("parts").at(0).at("text").get<std::string>();
                } catch (const std::exception&) {
                }
                res.set_content(MockReply::withTranscript(prompt).body, "application/json");
                break;
            }
            case MockReply::Shape::cutMidBody: {
                const std::string body = reply.body;
                // Announces twice the body's length. The provider sends the rest of the body in
                // one write and returns false to abort once the offset reaches the end, so a
                // 10-byte body promises 20 bytes and delivers 10.
                res.set_content_provider(body.size() * 2, "application/json",
                                         [body](size_t offset, size_t, httplib::DataSink& sink) {
                                             if (offset >= body.size()) return false;  // closes the connection
                                             sink.write(body.data() + offset, body.size() - offset);
                                             return true;
                                         });
                break;
            }
            case MockReply::Shape::hugeSized:
            case MockReply::Shape::hugeChunked: {
                const size_t total = reply.hugeBytes;
                // One MiB of spaces starting with '{'. Each write sends from the start of this
                // block, so the body begins like a JSON object that never closes.
                auto filler = std::make_shared<std::string>(1 << 20, ' ');
                (*filler)[0] = '{';
                auto provider = [filler, total](size_t offset, size_t, httplib::DataSink& sink) {
                    if (offset >= total) {
                        sink.done();
                        return true;
                    }
                    // The final write is shortened to what remains: 2.5 MiB goes out as 1, 1 and
                    // 0.5 MiB.
                    const size_t n = std::min(filler->size(), total - offset);
                    return sink.write(filler->data(), n);
                };
                if (reply.shape == MockReply::Shape::hugeSized) {
                    res.set_content_provider(total, "application/json",
                                             [provider](size_t offset, size_t length, httplib::DataSink& sink) {
                                                 return provider(offset, length, sink);
                                             });
                } else {
                    // The chunked provider ignores its offset argument and counts the bytes sent
                    // in its own shared counter.
                    auto sent = std::make_shared<size_t>(0);
                    res.set_chunked_content_provider("application/json",
                                                     [filler, total, sent](size_t, httplib::DataSink& sink) {
                                                         if (*sent >= total) {
                                                             sink.done();
                                                             return true;
                                                         }
                                                         const size_t n = std::min(filler->size(), total - *sent);
                                                         *sent += n;
                                                         return sink.write(filler->data(), n);
                                                     });
                }
                break;
            }
        }
    });
    // Binds first, so the port is known before the listening thread starts.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("mock server could not bind a loopback port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only acts on a running server: wait until the loop runs, so a
    // mock destroyed at once still shuts down.
    for (int i = 0; i < 10000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

GeminiMock::~GeminiMock() {
    {
        std::lock_guard lock(mutex_);
        // The flag is set before stop(), so handlers sleeping on a delay wake and return at once.
        stopping_ = true;
    }
    changed_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string GeminiMock::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void GeminiMock::enqueue(MockReply reply) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(reply));
}

void GeminiMock::setFallback(MockReply reply) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(reply);
}

std::vector<RecordedRequest> GeminiMock::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t GeminiMock::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

std::size_t GeminiMock::connectionCount() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

bool GeminiMock::waitForRequests(std::size_t n, double seconds) const {
    std::unique_lock lock(mutex_);
    // The predicate is checked first, so when n is already reached (or is 0) this returns true at
    // once.
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return requests_.size() >= n; });
}

MockReply GeminiMock::nextReply() {
    std::lock_guard lock(mutex_);
    // The fallback is copied, not consumed, so it answers every request once the queue is empty.
    if (script_.empty()) return fallback_;
    MockReply reply = std::move(script_.front());
    script_.pop_front();
    return reply;
}

bool GeminiMock::sleepUnlessStopping(double seconds) {
    std::unique_lock lock(mutex_);
    // True when the full time passed; false as soon as stopping_ is set, or at once if it already
    // is.
    return !changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return stopping_; });
}

}  // namespace talvex::testing
