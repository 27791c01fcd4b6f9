#pragma once
// A small HTTP server on 127.0.0.1 (a free port) standing in for the hosts
// Talvex talks to: routes answer with scripted replies (status, body,
// headers, a delay; one reply, a sequence, or a handler), and every request
// is recorded for the test to inspect.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace talvex::testing {

class LoopbackHttpServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        std::vector<std::pair<std::string, std::string>> headers;
        double delaySeconds = 0;  // before answering (cut short when the server stops)
        // The body goes in chunks without a length; an endless reply repeats
        // it until the client hangs up.
        bool chunked = false;
        bool endless = false;
        double chunkPauseSeconds = 0;  // an endless reply's pause between repeats (a slow host)

        static Reply json(std::string body, int status = 200);
        static Reply text(std::string body, int status = 200);
        // A redirect (301, 302, 307, 308) to `location`.
        static Reply redirect(std::string location, int status = 302);
    };

    struct Request {
        std::string method;
        std::string path;                            // without the query
        std::string query;                           // the raw query, without "?"
        std::multimap<std::string, std::string> params;  // the query, decoded
        std::map<std::string, std::string> headers;  // names lower-cased
        std::string body;  // empty for a multipart/form-data POST: see parts
        // The parts of a multipart/form-data POST, in the order sent.
        struct Part {
            std::string name;
            std::string filename;
            std::string contentType;
            std::string content;
        };
        std::vector<Part> parts;

        // The value of a header ("user-agent"), empty when absent.
        [[nodiscard]] std::string header(const std::string& lowerName) const;
    };

    using Handler = std::function<Reply(const Request&)>;

    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Requests with this method ("GET", "POST", …) and exactly this path get
    // `reply`. A later route for the same method and path replaces it.
    // Unrouted requests get 404 (and are recorded too); HEAD falls back to
    // the GET route (the body is left out).
    void route(const std::string& method, const std::string& path, Reply reply);
    // The replies in order, one per request; the last one repeats.
    void route(const std::string& method, const std::string& path, std::vector<Reply> sequence);
    // The handler builds each reply (on a server thread).
    void route(const std::string& method, const std::string& path, Handler handler);

    // "http://127.0.0.1:PORT" + path (path starts with "/").
    [[nodiscard]] std::string url(const std::string& path = "/") const;
    [[nodiscard]] int port() const { return port_; }

    // Thread-safe.
    [[nodiscard]] std::vector<Request> requests() const;
    [[nodiscard]] std::size_t requestCount() const;
    // Waits until at least n requests arrived or `seconds` passed; false on time out.
    bool waitForRequests(std::size_t n, double seconds) const;

    // A loopback port where nothing listens (bound, then closed).
    static int closedPort();

private:
    struct Route {
        std::vector<Reply> sequence;
        std::size_t next = 0;
        Handler handler;
    };

    Reply replyFor(const Request& request);
    bool sleepUnlessStopping(double seconds);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::pair<std::string, std::string>, std::shared_ptr<Route>> routes_;
    std::vector<Request> requests_;
    bool stopping_ = false;
};

}  // namespace talvex::testing
