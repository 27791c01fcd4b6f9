// The GET helper against the loopback server: answers, statuses, the address
// rule for the first request and for every redirect, time and size limits.
#include "backends/net/HttpFetch.h"
#include "backends/net/URLRules.h"
#include "core/AppVersion.h"

#include "LoopbackHttpServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace talvex {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using Server = testing::LoopbackHttpServer;
using Reply = Server::Reply;
using Clock = std::chrono::steady_clock;

// Returns the HttpFetchError message, or "(no error)" on success. Any other exception type fails
// the test.
std::string errorOf(const std::string& url, const HttpFetchOptions& options = {}) {
    try {
        httpGet(url, options);
    } catch (const HttpFetchError& e) {
        return e.what();
    }
    return "(no error)";
}

// Uses steady_clock so that wall-clock adjustments cannot distort the time checks.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

TEST(HttpFetchAddresses, OnlyHttpsOrPlainHttpToThisComputer) {
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://api.example.org/releases/latest", true},
        {"HTTPS://EXAMPLE.ORG/", true},
        {"http://127.0.0.1:8080/feed", true},
        {"http://127.45.6.7/", true},
        {"http://localhost:9/x", true},
        {"http://LocalHost/", true},
        {"http://[::1]:8080/", true},
        {"http://example.com/", false},
        {"http://10.0.0.1/", false},
        {"http://128.0.0.1/", false},
        {"http://127.0.0.1.example.com/", false},
        {"http://localhost.example.com/", false},
        {"http://[::2]/", false},
        {"ftp://127.0.0.1/file", false},
        {"file:///etc/passwd", false},
        {"127.0.0.1/feed", false},
        {"not an address", false},
        {"", false},
    };
    // The URL is streamed so that a failure names its case.
    for (const auto& c : cases) EXPECT_EQ(isAllowedFetchURL(c.url), c.allowed) << c.url;
}

// Takes a bare host with no brackets. It accepts four dotted all-digit parts starting with 127, or
// ::1, and rejects three parts, an empty part, a trailing dot, a fourth part of 1234 and trailing
// letters.
TEST(HttpFetchAddresses, LoopbackHostsAreRecognisedExactly) {
    EXPECT_TRUE(net::isLoopbackHost("127.0.0.1"));
    EXPECT_TRUE(net::isLoopbackHost("127.255.255.254"));
    EXPECT_TRUE(net::isLoopbackHost("::1"));
    EXPECT_FALSE(net::isLoopbackHost("127.0.0"));
    EXPECT_FALSE(net::isLoopbackHost("127..0.1"));
    EXPECT_FALSE(net::isLoopbackHost("127.0.0.1."));
    EXPECT_FALSE(net::isLoopbackHost("127.0.0.1234"));
    EXPECT_FALSE(net::isLoopbackHost("127.0.0.1a"));
    EXPECT_FALSE(net::isLoopbackHost(""));
}

TEST(HttpFetch, ReturnsBodyAndStatusAndSendsItsUserAgentAndHeaders) {
    Server server;
    server.route("GET", "/feed", Reply::json(R"({"ok":true})"));
    HttpFetchOptions options;
    // Extra headers are passed as whole "Name: value" strings.
    options.headers = {"Accept: application/vnd.github+json", "X-Test: 1"};
    const HttpResponse response = httpGet(server.url("/feed?page=2"), options);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"ok":true})");

    ASSERT_EQ(server.requestCount(), 1u);
    const auto request = server.requests().front();
    EXPECT_EQ(request.method, "GET");
    // The query is recorded separately from the path, without its "?".
    EXPECT_EQ(request.query, "page=2");
    EXPECT_EQ(request.header("user-agent"), "Talvex/" + AppVersion::shortVersion() + " (Linux)");
    // Beyond the exact match, the version must start with a digit and contain no space.
    EXPECT_THAT(request.header("user-agent"), MatchesRegex(R"(Talvex/[0-9][^ ]* \(Linux\))"));
    // Header lookups on the recorded request use lower-case names, whatever case was sent.
    EXPECT_EQ(request.header("accept"), "application/vnd.github+json");
    EXPECT_EQ(request.header("x-test"), "1");
}

// A 4xx or 5xx status comes back in HttpResponse with its body, so callers must check status
// themselves.
TEST(HttpFetch, AnErrorStatusIsAnAnswerNotAnException) {
    Server server;
    server.route("GET", "/gone", Reply::json(R"({"message":"Not Found"})", 404));
    server.route("GET", "/busy", Reply::text("try later", 503));
    HttpResponse response;
    ASSERT_NO_THROW(response = httpGet(server.url("/gone")));
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, R"({"message":"Not Found"})");
    ASSERT_NO_THROW(response = httpGet(server.url("/busy")));
    EXPECT_EQ(response.status, 503);
}

TEST(HttpFetch, RefusesPlainHttpToAnotherComputerBeforeConnecting) {
    const auto start = Clock::now();
    const std::string error = errorOf("http://example.com/releases/latest");
    EXPECT_THAT(error, HasSubstr("refusing to fetch http://example.com"));
    EXPECT_THAT(error, HasSubstr("https://"));
    // Returning in under a second from a request to an outside host shows the refusal did not wait
    // on the network.
    EXPECT_LT(secondsSince(start), 1.0);
    EXPECT_THAT(errorOf("gopher://127.0.0.1/"), HasSubstr("refusing"));
    // An unparsable address gets a different message from a refused scheme.
    EXPECT_THAT(errorOf("no address"), HasSubstr("not a valid web address"));
}

TEST(HttpFetch, FollowsRedirectsOnThisComputer) {
    Server server;
    // The relative Location "/middle" is resolved against the current URL. A 301 and a 307 are
    // both followed.
    server.route("GET", "/old", Reply::redirect("/middle", 301));
    server.route("GET", "/middle", Reply::redirect(server.url("/new"), 307));
    server.route("GET", "/new", Reply::json("here"));
    const HttpResponse response = httpGet(server.url("/old"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "here");
    const auto requests = server.requests();
    // Three requests were recorded: /old, /middle and /new.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].path, "/new");
    // Every hop carries the same identification.
    EXPECT_EQ(requests[2].header("user-agent"), requests[0].header("user-agent"));
}

TEST(HttpFetch, RefusesARedirectToPlainHttpOnAnotherComputer) {
    Server server;
    server.route("GET", "/feed", Reply::redirect("http://example.com/feed"));
    const std::string error = errorOf(server.url("/feed"));
    EXPECT_THAT(error, HasSubstr("redirected to http://example.com"));
    EXPECT_THAT(error, HasSubstr("not followed"));
    // One recorded request means the refused redirect target was never contacted.
    EXPECT_EQ(server.requestCount(), 1u);
}

// /hop0 through /hop5 each redirect to the next and /hop6 answers. Starting at /hop1 takes five
// redirects (1 to 6) and succeeds; starting at /hop0 takes six and fails.
TEST(HttpFetch, FollowsAtMostFiveRedirects) {
    Server server;
    for (int i = 0; i < 6; ++i)
        server.route("GET", "/hop" + std::to_string(i), Reply::redirect("/hop" + std::to_string(i + 1)));
    server.route("GET", "/hop6", Reply::json("end"));
    EXPECT_EQ(httpGet(server.url("/hop1")).body, "end");  // five redirects
    EXPECT_THAT(errorOf(server.url("/hop0")), HasSubstr("redirected more than 5 times"));
}

TEST(HttpFetch, AClosedPortIsAConnectionFailure) {
    const int port = Server::closedPort();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    // The message names the host and port that could not be reached.
    EXPECT_THAT(errorOf("http://" + host + "/feed"), HasSubstr("could not connect to " + host));
}

TEST(HttpFetch, TheTimeLimitCoversTheWholeTransfer) {
    Server server;
    Reply slow = Reply::json("late");
    slow.delaySeconds = 3;
    // The reply is held back 3 s, ten times the limit set below.
    server.route("GET", "/slow", slow);
    HttpFetchOptions options;
    options.timeoutSeconds = 0.3;
    auto start = Clock::now();
    EXPECT_EQ(errorOf(server.url("/slow"), options), "the server did not answer within 0.3 s");
    // Finishing in under 2 s shows the call gave up near the limit instead of waiting for the
    // delayed reply.
    EXPECT_LT(secondsSince(start), 2.0);

    // Redirects each well within the limit, together beyond it.
    for (int i = 0; i < 4; ++i) {
        Reply hop = Reply::redirect("/chain" + std::to_string(i + 1));
        // Each hop waits 0.2 s, below the 0.5 s limit, but four hops add up to 0.8 s before
        // /chain4 answers. The failure therefore shows the limit covers the whole chain, not each
        // request.
        hop.delaySeconds = 0.2;
        server.route("GET", "/chain" + std::to_string(i), hop);
    }
    server.route("GET", "/chain4", Reply::json("end"));
    options.timeoutSeconds = 0.5;
    start = Clock::now();
    EXPECT_THAT(errorOf(server.url("/chain0"), options), HasSubstr("did not answer within 0.5 s"));
    EXPECT_LT(secondsSince(start), 1.5);
}

TEST(HttpFetch, ABodyOverTheLimitFails) {
    Server server;
    server.route("GET", "/fits", Reply::text(std::string(1024, 'x')));
    server.route("GET", "/big", Reply::text(std::string(1025, 'x')));
    HttpFetchOptions options;
    options.maxBodyBytes = 1024;
    // Exactly 1024 bytes fits, so the limit is inclusive. 1025 fails, and the message renders the
    // limit as "1 KB".
    EXPECT_EQ(httpGet(server.url("/fits"), options).body.size(), 1024u);
    EXPECT_EQ(errorOf(server.url("/big"), options), "the answer was larger than 1 KB");

    // With no maxBodyBytes set, (4 << 20) + 1 = 4,194,305 bytes fails, and the message names the
    // default limit as "4 MB".
    server.route("GET", "/huge", Reply::text(std::string((4 << 20) + 1, 'x')));
    EXPECT_EQ(errorOf(server.url("/huge")), "the answer was larger than 4 MB");
}

}  // namespace
}  // namespace talvex
