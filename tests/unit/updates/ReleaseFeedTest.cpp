// Reading the release feed and checking it against the loopback server.
#include "updates/ReleaseFeed.h"

#include "LoopbackHttpServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace talvex {
namespace {

using ::testing::HasSubstr;
using Server = testing::LoopbackHttpServer;
using Reply = Server::Reply;
using Kind = UpdateCheckResult::Kind;

// Turns a parse failure into its message; a body that parses returns "(no error)", which fails the
// substring checks visibly.
std::string parseError(const std::string& body) {
    try {
        parseReleaseFeed(body);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

// The version is the tag with its leading "v" removed, so "v1.4.0" gives "1.4.0".
TEST(ReleaseFeed, ReadsTagAndPage) {
    const ReleaseInfo release = parseReleaseFeed(
        R"({"tag_name":"v1.4.0","name":"Talvex 1.4","html_url":"https://example.org/talvex/releases/tag/v1.4.0",
            "assets":[],"prerelease":false})");
    EXPECT_EQ(release.tagName, "v1.4.0");
    EXPECT_EQ(release.version, "1.4.0");
    EXPECT_EQ(release.htmlURL, "https://example.org/talvex/releases/tag/v1.4.0");

    // Without a page the release still counts; the releases page is opened instead.
    EXPECT_EQ(parseReleaseFeed(R"({"tag_name":"2.0"})").htmlURL, "");
    // A missing or null html_url gives an empty string rather than an error.
    EXPECT_EQ(parseReleaseFeed(R"({"tag_name":"2.0","html_url":null})").htmlURL, "");
}

// Bodies that cannot be parsed (including empty or truncated ones) are "not JSON", arrays and bare
// strings are "not a JSON object", a missing, non-string or empty tag is "no tag_name", and a tag
// that is not a version is quoted in the message.
TEST(ReleaseFeed, SaysWhatIsWrongWithABody) {
    const struct {
        const char* body;
        const char* reason;
    } cases[] = {
        {"<html>rate limited</html>", "not JSON"},
        {"", "not JSON"},
        {R"({"tag_name":"v1.0")", "not JSON"},
        {R"([{"tag_name":"v1.0"}])", "not a JSON object"},
        {R"("v1.0")", "not a JSON object"},
        {R"({"message":"Not Found"})", "no tag_name"},
        {R"({"tag_name":12})", "no tag_name"},
        {R"({"tag_name":""})", "no tag_name"},
        {R"({"tag_name":"nightly"})", "\"nightly\" is not a version number"},
    };
    // Only a substring is checked because the messages carry more text around each reason.
    for (const auto& c : cases) EXPECT_THAT(parseError(c.body), HasSubstr(c.reason)) << c.body;
}

// Only an https page is opened; http, loopback, other schemes and an empty URL all fall back to
// the releases page.
TEST(ReleaseFeed, OpensTheReleasePageOnlyWhenItIsHttps) {
    const std::string fallback = "https://example.org/talvex/releases";
    const struct {
        const char* htmlURL;
        const char* opened;
    } cases[] = {
        {"https://example.org/talvex/releases/tag/v1.4.0", "https://example.org/talvex/releases/tag/v1.4.0"},
        {"http://example.org/talvex/releases/tag/v1.4.0", "https://example.org/talvex/releases"},
        {"http://127.0.0.1:8000/release", "https://example.org/talvex/releases"},
        {"javascript:alert(1)", "https://example.org/talvex/releases"},
        {"file:///tmp/x.html", "https://example.org/talvex/releases"},
        {"", "https://example.org/talvex/releases"},
    };
    for (const auto& c : cases) {
        // Fields are in the order tag, version, page URL, matching the parsed values checked
        // above.
        ReleaseInfo release{"v1.4.0", "1.4.0", c.htmlURL};
        EXPECT_EQ(releasePageToOpen(release, fallback), c.opened) << c.htmlURL;
    }
}

class ReleaseFeedCheck : public ::testing::Test {
protected:
    Server server;
    // Declared after server, so it is initialised once the server exists and its URL is known.
    std::string feed = server.url("/repos/talvex/talvex/releases/latest");

    // A later serve call changes the reply given to the checks that follow, as the failure tests
    // rely on.
    void serve(Reply reply) { server.route("GET", "/repos/talvex/talvex/releases/latest", std::move(reply)); }
};

TEST_F(ReleaseFeedCheck, ANewerReleaseIsAnUpdate) {
    serve(Reply::json(R"({"tag_name":"v1.10.0","html_url":"https://example.org/r/v1.10.0"})"));
    const UpdateCheckResult result = checkLatestRelease(feed, "1.9.3");
    // Versions compare number by number, so 1.10.0 is newer than 1.9.3 even though a plain string
    // comparison says otherwise.
    ASSERT_EQ(result.kind, Kind::updateAvailable) << result.reason;
    EXPECT_EQ(result.latest.version, "1.10.0");
    EXPECT_EQ(result.latest.tagName, "v1.10.0");
    EXPECT_EQ(result.latest.htmlURL, "https://example.org/r/v1.10.0");
    EXPECT_EQ(result.currentVersion, "1.9.3");
    ASSERT_EQ(server.requestCount(), 1u);
    // Exactly one request is made, and it asks for the GitHub JSON media type.
    EXPECT_EQ(server.requests()[0].header("accept"), "application/vnd.github+json");
}

TEST_F(ReleaseFeedCheck, TheSameOrAnOlderReleaseIsUpToDate) {
    serve(Reply::json(R"({"tag_name":"v1.2.0","html_url":"https://example.org/r/v1.2.0"})"));
    // 1.2 equals 1.2.0; a running version of 1.2.1 or 1.3.0-rc1 is newer than the release. A
    // pre-release such as 1.2.0-rc2 ranks below 1.2.0, so that release counts as an update.
    for (const char* current : {"1.2.0", "1.2", "1.2.1", "1.3.0-rc1"}) {
        const UpdateCheckResult result = checkLatestRelease(feed, current);
        EXPECT_EQ(result.kind, Kind::upToDate) << current << ": " << result.reason;
        EXPECT_EQ(result.latest.version, "1.2.0");
    }
    // A release candidate of the running version sees the release as an update.
    EXPECT_EQ(checkLatestRelease(feed, "1.2.0-rc2").kind, Kind::updateAvailable);
}

TEST_F(ReleaseFeedCheck, AnErrorStatusFailsWithTheStatus) {
    serve(Reply::json(R"({"message":"Not Found"})", 404));
    UpdateCheckResult result = checkLatestRelease(feed, "1.0.0");
    EXPECT_EQ(result.kind, Kind::failed);
    // The reason names the HTTP status; for 404 it points to the updatesLatestReleaseAPIURL
    // setting, and for 403 it suggests trying again later.
    EXPECT_THAT(result.reason, HasSubstr("the server answered 404"));
    EXPECT_THAT(result.reason, HasSubstr("updatesLatestReleaseAPIURL"));

    serve(Reply::json(R"({"message":"API rate limit exceeded"})", 403));
    result = checkLatestRelease(feed, "1.0.0");
    EXPECT_EQ(result.kind, Kind::failed);
    EXPECT_THAT(result.reason, HasSubstr("the server answered 403"));
    EXPECT_THAT(result.reason, HasSubstr("try again later"));
}

TEST_F(ReleaseFeedCheck, AnAnswerThatIsNoReleaseFails) {
    serve(Reply::text("<html>maintenance</html>"));
    UpdateCheckResult result = checkLatestRelease(feed, "1.0.0");
    EXPECT_EQ(result.kind, Kind::failed);
    EXPECT_THAT(result.reason, HasSubstr("not JSON"));

    serve(Reply::json(R"({"id":5})"));
    result = checkLatestRelease(feed, "1.0.0");
    EXPECT_EQ(result.kind, Kind::failed);
    // A JSON object without a tag fails with this exact message, the same reason the parser gives.
    EXPECT_EQ(result.reason, "the answer is not a release (no tag_name)");
}

TEST(ReleaseFeedFailures, NoServerSlowServerAndForbiddenAddresses) {
    const int port = Server::closedPort();
    UpdateCheckResult result = checkLatestRelease("http://127.0.0.1:" + std::to_string(port) + "/latest", "1.0.0");
    EXPECT_EQ(result.kind, Kind::failed);
    EXPECT_THAT(result.reason, HasSubstr("could not connect"));

    Server server;
    Reply slow = Reply::json(R"({"tag_name":"v9.0.0"})");
    slow.delaySeconds = 3;
    server.route("GET", "/latest", slow);
    const auto start = std::chrono::steady_clock::now();
    // The third argument is a timeout in seconds; with the reply delayed 3 s, the check gives up
    // at 0.3 s.
    result = checkLatestRelease(server.url("/latest"), "1.0.0", 0.3);
    EXPECT_EQ(result.kind, Kind::failed);
    EXPECT_EQ(result.reason, "the server did not answer within 0.3 s");
    // Ending well under the 3 s delay proves the timeout cuts the request short instead of waiting
    // for the reply.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    // Plain http to a host other than loopback is refused before any request is made, and the
    // reason names the setting to change.
    result = checkLatestRelease("http://example.com/latest", "1.0.0");
    EXPECT_EQ(result.kind, Kind::failed);
    EXPECT_THAT(result.reason, HasSubstr("refusing to fetch http://example.com"));
    EXPECT_THAT(result.reason, HasSubstr("updatesLatestReleaseAPIURL"));

    // An empty URL fails, and the reason points to the same setting.
    result = checkLatestRelease("", "1.0.0");
    EXPECT_EQ(result.kind, Kind::failed);
    EXPECT_THAT(result.reason, HasSubstr("updatesLatestReleaseAPIURL"));
}

}  // namespace
}  // namespace talvex
