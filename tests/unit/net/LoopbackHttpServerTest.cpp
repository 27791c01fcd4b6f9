// The shared loopback test server: routing, reply sequences, handlers and the
// record of requests other tests rely on.
#include "LoopbackHttpServer.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>

namespace talvex::testing {
namespace {

using Reply = LoopbackHttpServer::Reply;

TEST(LoopbackHttpServer, RoutesRecordsAndReplaysSequences) {
    LoopbackHttpServer server;
    // A vector of replies is served in order, and the last one keeps repeating once the list is
    // used up.
    server.route("GET", "/seq", std::vector<Reply>{Reply::text("one"), Reply::text("two", 500)});
    Reply withHeader = Reply::json(R"({"id":1})", 201);
    withHeader.headers.emplace_back("X-Request-Id", "abc");
    server.route("POST", "/items", withHeader);

    // A plain httplib client checks the server directly, without the code under test.
    httplib::Client client("127.0.0.1", server.port());
    auto first = client.Get("/seq");
    auto second = client.Get("/seq");
    auto third = client.Get("/seq");
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first->body, "one");
    EXPECT_EQ(second->status, 500);
    EXPECT_EQ(third->body, "two");  // the last reply repeats

    // The query repeats "tag" and carries a percent-encoded space. The header name is sent in
    // mixed case.
    auto posted = client.Post("/items?tag=a%20b&tag=c", {{"X-Mixed-Case", "v"}}, "payload", "text/plain");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 201);
    EXPECT_EQ(posted->get_header_value("X-Request-Id"), "abc");
    // Reply::json supplies the application/json content type.
    EXPECT_EQ(posted->get_header_value("Content-Type"), "application/json");

    auto unrouted = client.Get("/nothing");
    ASSERT_TRUE(unrouted);
    EXPECT_EQ(unrouted->status, 404);
    // Routes match on method as well as path: /seq has only a GET route, so a POST gets 404.
    auto wrongMethod = client.Post("/seq", "", "text/plain");
    ASSERT_TRUE(wrongMethod);
    EXPECT_EQ(wrongMethod->status, 404);

    const auto requests = server.requests();
    // All six requests are recorded, including the two answered 404. Index 3 is the POST to /items
    // and index 4 is /nothing.
    ASSERT_EQ(requests.size(), 6u);
    const auto& post = requests[3];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.path, "/items");
    EXPECT_EQ(post.query, "tag=a%20b&tag=c");
    // params holds every value of a repeated name, decoded from percent encoding.
    EXPECT_EQ(post.params.count("tag"), 2u);
    EXPECT_EQ(post.params.find("tag")->second, "a b");
    // The header sent as X-Mixed-Case is found by its lower-case name.
    EXPECT_EQ(post.header("x-mixed-case"), "v");
    EXPECT_EQ(post.body, "payload");
    EXPECT_EQ(requests[4].path, "/nothing");
}

TEST(LoopbackHttpServer, HandlersSeeTheRequest) {
    LoopbackHttpServer server;
    // A handler route computes its Reply from the recorded Request on each call.
    server.route("POST", "/echo", [](const LoopbackHttpServer::Request& request) {
        return Reply::text(request.method + ":" + request.body);
    });
    httplib::Client client("127.0.0.1", server.port());
    auto echoed = client.Post("/echo", "hello", "text/plain");
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->body, "POST:hello");
}

// The HEAD request is answered from the GET route: Content-Length 6 for "abcdef", an empty body,
// and the request recorded as HEAD.
TEST(LoopbackHttpServer, HeadUsesTheGetRoute) {
    LoopbackHttpServer server;
    server.route("GET", "/file.bin", Reply::text("abcdef"));
    httplib::Client client("127.0.0.1", server.port());
    auto head = client.Head("/file.bin");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Length"), "6");
    EXPECT_EQ(head->body, "");
    EXPECT_EQ(server.requests().at(0).method, "HEAD");
}

TEST(LoopbackHttpServer, WaitsForRequestsWithADeadline) {
    LoopbackHttpServer server;
    const auto start = std::chrono::steady_clock::now();
    // With no request arriving, the call returns false once its 0.2 s deadline passes. The check
    // below allows 50 ms of timer slack.
    EXPECT_FALSE(server.waitForRequests(1, 0.2));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));

    // The request comes from another thread while this one waits, so the wait must return true
    // before the 5 s deadline.
    std::thread caller([&] { httplib::Client("127.0.0.1", server.port()).Get("/x"); });
    EXPECT_TRUE(server.waitForRequests(1, 5));
    caller.join();
}

TEST(LoopbackHttpServer, ADelayedReplyDoesNotHoldUpShutdown) {
    const auto start = std::chrono::steady_clock::now();
    std::thread caller;
    {
        LoopbackHttpServer server;
        Reply slow = Reply::text("late");
        // The 30 s delay is far beyond the 10 s bound checked at the end.
        slow.delaySeconds = 30;
        server.route("GET", "/slow", slow);
        // The port is captured by value because the server is destroyed before this thread is
        // joined.
        caller = std::thread([port = server.port()] { httplib::Client("127.0.0.1", port).Get("/slow"); });
        // Waiting until the request arrives ensures the server is destroyed mid-reply, not before
        // the request reached it.
        ASSERT_TRUE(server.waitForRequests(1, 5));
    }
    caller.join();
    // Finishing well under 30 s shows destroying the server cut the delayed reply short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(LoopbackHttpServer, ClosedPortRefusesConnections) {
    httplib::Client client("127.0.0.1", LoopbackHttpServer::closedPort());
    // The 2 s connect timeout bounds the wait if the port does not refuse at once.
    client.set_connection_timeout(2);
    auto result = client.Get("/");
    EXPECT_FALSE(result);
    // The failure is a connection error from httplib, not an HTTP status.
    EXPECT_EQ(result.error(), httplib::Error::Connection);
}

}  // namespace
}  // namespace talvex::testing
