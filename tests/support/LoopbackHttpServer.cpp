#include "LoopbackHttpServer.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace talvex::testing {

LoopbackHttpServer::Reply LoopbackHttpServer::Reply::json(std::string body, int status) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

// Built on json, this only swaps the content type for plain UTF-8 text.
LoopbackHttpServer::Reply LoopbackHttpServer::Reply::text(std::string body, int status) {
    Reply reply = json(std::move(body), status);
    reply.contentType = "text/plain; charset=utf-8";
    return reply;
}

// A redirect has an empty body and a Location header; the status is the caller's choice.
LoopbackHttpServer::Reply LoopbackHttpServer::Reply::redirect(std::string location, int status) {
    Reply reply = text("", status);
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
}

// The name must already be lowercase, since recorded header names are lowercased; an absent header
// gives an empty string, the same as an empty value.
std::string LoopbackHttpServer::Request::header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

LoopbackHttpServer::LoopbackHttpServer() : server_(std::make_unique<httplib::Server>()) {
    server_->set_tcp_nodelay(true);
    auto handle = [this](const httplib::Request& req, httplib::Response& res,
                         std::vector<Request::Part> parts = {}) {
        Request recorded;
        recorded.parts = std::move(parts);
        recorded.method = req.method;
        recorded.path = req.path;
        // The query is the raw text after the first '?' of the target, undecoded; the parsed pairs
        // go into params.
        if (const auto q = req.target.find('?'); q != std::string::npos) recorded.query = req.target.substr(q + 1);
        recorded.params.insert(req.params.begin(), req.params.end());
        for (const auto& [name, value] : req.headers) {
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            // Names are lowercased for lookup, and when a header repeats, assignment keeps only
            // the last value httplib yields.
            recorded.headers[lower] = value;
        }
        recorded.body = req.body;
        {
            std::lock_guard lock(mutex_);
            // The request is recorded before its reply is looked up, so waitForRequests sees it
            // even while a slow handler or delay is still running.
            requests_.push_back(recorded);
        }
        changed_.notify_all();

        const Reply reply = replyFor(recorded);
        // If shutdown interrupts the delay, the response is left unfilled and the handler returns.
        if (reply.delaySeconds > 0 && !sleepUnlessStopping(reply.delaySeconds)) return;
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) res.set_header(name, value);
        if (reply.chunked || reply.endless) {
            res.set_chunked_content_provider(
                reply.contentType, [this, body = reply.body, endless = reply.endless,
                                    pause = reply.chunkPauseSeconds](std::size_t, httplib::DataSink& sink) {
                    // Each call writes the whole body as one chunk; a failed write ends the
                    // stream, as when the client disconnects.
                    if (!sink.write(body.data(), body.size())) return false;
                    if (endless && pause > 0) sleepUnlessStopping(pause);
                    bool stopping = false;
                    if (endless) {
                        std::lock_guard lock(mutex_);
                        stopping = stopping_;
                    }
                    // A chunked reply ends after one chunk; an endless one repeats the body,
                    // pausing between chunks, until the server is stopping.
                    if (!endless || stopping) sink.done();
                    return true;
                });
        } else if (!reply.body.empty() || reply.status != 204) {
            res.set_content(reply.body, reply.contentType);
        }
    };
    // The pattern matches every path, so every request reaches handle and replyFor does the exact
    // method-and-path matching.
    const std::string any = R"(.*)";
    server_->Get(any, handle);
    // POST bodies are read here so that multipart parts keep their order.
    server_->Post(any, [handle](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& reader) {
        if (!req.is_multipart_form_data()) {
            std::string body;
            reader([&](const char* data, std::size_t n) {
                body.append(data, n);
                return true;
            });
            httplib::Request withBody = req;
            withBody.body = std::move(body);
            return handle(withBody, res, {});
        }
        std::vector<Request::Part> parts;
        reader(
            [&](const httplib::MultipartFormData& header) {
                // Each part header opens a new Part and following data appends to the last one,
                // which assumes httplib reports a header before its data.
                parts.push_back({header.name, header.filename, header.content_type, {}});
                return true;
            },
            [&](const char* data, std::size_t n) {
                parts.back().content.append(data, n);
                return true;
            });
        handle(req, res, std::move(parts));
    });
    server_->Put(any, handle);
    server_->Patch(any, handle);
    server_->Delete(any, handle);
    server_->Options(any, handle);

    // bind_to_any_port picks a free port; a result of zero or less means binding failed.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the loopback test server could not bind a port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only acts on a running server: wait until the loop runs, so a
    // server destroyed at once still shuts down.
    for (int i = 0; i < 10000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackHttpServer::~LoopbackHttpServer() {
    {
        std::lock_guard lock(mutex_);
        // stopping_ is set under the lock and waiters are woken so delays and chunk pauses end
        // before stop() waits on the server loop.
        stopping_ = true;
    }
    changed_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void LoopbackHttpServer::route(const std::string& method, const std::string& path, Reply reply) {
    // A single reply is a one-element sequence, so it is given for every request.
    route(method, path, std::vector<Reply>{std::move(reply)});
}

void LoopbackHttpServer::route(const std::string& method, const std::string& path, std::vector<Reply> sequence) {
    // replyFor indexes size() - 1, so an empty sequence is rejected here.
    if (sequence.empty()) throw std::invalid_argument("a route needs at least one reply");
    auto r = std::make_shared<Route>();
    r->sequence = std::move(sequence);
    std::lock_guard lock(mutex_);
    // Routing the same method and path again replaces the route, including its position in the
    // sequence.
    routes_[{method, path}] = std::move(r);
}

void LoopbackHttpServer::route(const std::string& method, const std::string& path, Handler handler) {
    auto r = std::make_shared<Route>();
    r->handler = std::move(handler);
    std::lock_guard lock(mutex_);
    routes_[{method, path}] = std::move(r);
}

LoopbackHttpServer::Reply LoopbackHttpServer::replyFor(const Request& request) {
    std::shared_ptr<Route> r;
    {
        std::lock_guard lock(mutex_);
        auto it = routes_.find({request.method, request.path});
        // A HEAD request with no route of its own uses the GET route for the same path.
        if (it == routes_.end() && request.method == "HEAD") it = routes_.find({"GET", request.path});
        if (it == routes_.end())
            return Reply::text("no route for " + request.method + " " + request.path + " on the test server", 404);
        r = it->second;
        if (!r->handler) {
            // The index stops at the last reply: with two replies, successive requests get 0, 1,
            // 1, 1 and so on.
            const std::size_t index = std::min(r->next, r->sequence.size() - 1);
            ++r->next;
            return r->sequence[index];
        }
    }
    // The shared_ptr copy keeps the route alive even if it is replaced while the handler runs.
    return r->handler(request);  // outside the lock: it may take its time
}

std::string LoopbackHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t LoopbackHttpServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

// Counts every request since construction, not only new ones; returns false if fewer than n
// arrived in time.
bool LoopbackHttpServer::waitForRequests(std::size_t n, double seconds) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return requests_.size() >= n; });
}

bool LoopbackHttpServer::sleepUnlessStopping(double seconds) {
    std::unique_lock lock(mutex_);
    // Returns true if the full time passed and false if shutdown began; wakeups from new requests
    // only recheck the predicate.
    return !changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return stopping_; });
}

int LoopbackHttpServer::closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("closedPort: no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    // Binding to port 0 lets the system pick a free loopback port, which is read back and then
    // closed, so nothing listens on it when it is returned.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("closedPort: could not bind a loopback port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace talvex::testing
