// The updater on the main thread's event loop against the loopback feed:
// one controller, the background check and its setting, joined checks, and
// answers that arrive after the updater is gone.
#include "updates/TalvexUpdater.h"

#include "EventLoop.h"
#include "LoopbackHttpServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

namespace talvex {
namespace {

using ::testing::HasSubstr;
using Server = testing::LoopbackHttpServer;
using Reply = Server::Reply;
using Kind = UpdateCheckResult::Kind;
using testing::processEventsFor;
using testing::processEventsUntil;
using namespace std::chrono_literals;

// This is the path of the loopback feed; the settings point the updater at it, and serve installs
// the reply given there.
constexpr const char* kFeedPath = "/releases/latest";
// The tag is newer than the current version 2.0.0 in the fixture's settings, so a check of this
// feed finds an update.
constexpr const char* kNewer = R"({"tag_name":"v2.1.0","html_url":"https://example.org/releases/tag/v2.1.0"})";

class UpdaterTest : public ::testing::Test {
protected:
    Server server;
    // Background checks start on, the feed is the loopback server, and the current version is
    // 2.0.0; tests change these fields while the updater runs.
    TalvexUpdater::Settings settings{true, server.url(kFeedPath), "https://example.org/releases", "2.0.0"};

    // The lambda captures this and returns a copy at each call, so the updater sees changes a test
    // makes to settings after construction rather than a snapshot.
    std::function<TalvexUpdater::Settings()> readSettings() {
        return [this] { return settings; };
    }
    void serve(Reply reply) { server.route("GET", kFeedPath, std::move(reply)); }
    // Holds the reply back for the given seconds, so a check stays in flight long enough for a
    // test to act during it.
    static Reply slow(const char* body, double seconds) {
        Reply reply = Reply::json(body);
        reply.delaySeconds = seconds;
        return reply;
    }
};

TEST_F(UpdaterTest, TheControllerIsCreatedOnceAndStartsOneCheck) {
    serve(Reply::json(R"({"tag_name":"v2.0.0"})"));
    TalvexUpdater updater(readSettings());
    // The controller is created lazily: constructing the updater sends no request.
    EXPECT_FALSE(updater.hasController());
    EXPECT_EQ(server.requestCount(), 0u);

    // The first call creates the controller and starts a check; the second returns the same object
    // without starting another.
    ReleaseFeedController& first = updater.updaterController();
    ReleaseFeedController& second = updater.updaterController();
    EXPECT_EQ(&first, &second);
    EXPECT_TRUE(updater.hasController());
    ASSERT_TRUE(processEventsUntil([&] { return !first.isChecking(); }));
    // Extra time in which a second request would show up if one were sent.
    processEventsFor(100);
    EXPECT_EQ(server.requestCount(), 1u);
    // v2.0.0 equals the current version, so nothing is offered.
    EXPECT_FALSE(updater.availableUpdate().has_value());
}

TEST_F(UpdaterTest, TheBackgroundCheckReportsANewerRelease) {
    serve(Reply::json(kNewer));
    TalvexUpdater updater(readSettings());
    std::vector<ReleaseInfo> found;
    updater.onUpdateAvailable = [&](const ReleaseInfo& release) { found.push_back(release); };
    updater.updaterController();
    ASSERT_TRUE(processEventsUntil([&] { return !found.empty(); }));
    EXPECT_EQ(found[0].version, "2.1.0");
    EXPECT_EQ(found[0].htmlURL, "https://example.org/releases/tag/v2.1.0");
    ASSERT_TRUE(updater.availableUpdate().has_value());
    EXPECT_EQ(updater.availableUpdate()->tagName, "v2.1.0");
}

TEST_F(UpdaterTest, BackgroundChecksFollowTheSettingAtEachRun) {
    serve(Reply::json(kNewer));
    settings.updatesEnabled = false;
    // The second argument is the background interval, 50 ms here, so 400 ms covers the first check
    // and several timer runs.
    TalvexUpdater updater(readSettings(), 50ms);
    int notices = 0;
    updater.onUpdateAvailable = [&](const ReleaseInfo&) { ++notices; };
    updater.updaterController();
    processEventsFor(400);  // the first check and several timer runs
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(notices, 0);

    // Turned on while Talvex runs: the next runs fetch, and keep doing so.
    settings.updatesEnabled = true;
    // Two notices mean at least two runs fetched after the switch, so the setting is read again at
    // each run rather than once.
    ASSERT_TRUE(processEventsUntil([&] { return notices >= 2; }));
    EXPECT_GE(server.requestCount(), 2u);

    settings.updatesEnabled = false;
    // Lets a run already under way finish before the count is taken; the following 300 ms would
    // span several 50 ms runs.
    processEventsFor(150);
    const std::size_t requestsWhenOff = server.requestCount();
    processEventsFor(300);
    EXPECT_EQ(server.requestCount(), requestsWhenOff);
}

TEST_F(UpdaterTest, AManualCheckWorksWhenBackgroundChecksAreOff) {
    // The update item asks the controller directly; only the background check
    // follows updatesEnabled.
    serve(Reply::json(kNewer));
    settings.updatesEnabled = false;
    TalvexUpdater updater(readSettings());
    bool notified = false;
    updater.onUpdateAvailable = [&](const ReleaseInfo&) { notified = true; };
    std::optional<UpdateCheckResult> result;
    updater.updaterController().checkForUpdates([&](const UpdateCheckResult& r) { result = r; });
    ASSERT_TRUE(processEventsUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->kind, Kind::updateAvailable);
    EXPECT_EQ(result->currentVersion, "2.0.0");
    EXPECT_TRUE(notified);  // the notice comes before the answer
    EXPECT_EQ(server.requestCount(), 1u);
}

// The reply is delayed 0.4 s, so both requests below arrive while the background check is still
// waiting.
TEST_F(UpdaterTest, ARequestDuringACheckJoinsIt) {
    serve(slow(R"({"tag_name":"v2.0.0","html_url":"https://example.org/r"})", 0.4));
    TalvexUpdater updater(readSettings());
    ReleaseFeedController& controller = updater.updaterController();  // the background check starts
    ASSERT_TRUE(controller.isChecking());
    std::vector<UpdateCheckResult> answers;
    controller.checkForUpdates([&](const UpdateCheckResult& r) { answers.push_back(r); });
    controller.checkForUpdates([&](const UpdateCheckResult& r) { answers.push_back(r); });
    ASSERT_TRUE(processEventsUntil([&] { return answers.size() == 2; }));
    EXPECT_FALSE(controller.isChecking());
    // Both callers get the single fetch's result; v2.0.0 equals the current version, hence
    // upToDate.
    EXPECT_EQ(answers[0].kind, Kind::upToDate);
    EXPECT_EQ(answers[1].kind, Kind::upToDate);
    EXPECT_EQ(server.requestCount(), 1u);

    // The next request after the answer fetches again.
    answers.clear();
    controller.checkForUpdates([&](const UpdateCheckResult& r) { answers.push_back(r); });
    ASSERT_TRUE(processEventsUntil([&] { return answers.size() == 1; }));
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(UpdaterTest, ABackgroundFailureIsPrintedOnceUntilACheckSucceeds) {
    // Points the feed at a port where no connection can be made, so every background run fails.
    settings.latestReleaseAPIURL = "http://127.0.0.1:" + std::to_string(Server::closedPort()) + kFeedPath;
    TalvexUpdater updater(readSettings(), 40ms);
    ::testing::internal::CaptureStderr();
    updater.updaterController();
    processEventsFor(500);  // several failing runs
    std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(printed, HasSubstr("Update check failed: could not connect to 127.0.0.1:"));
    // With the substring present, an equal first and last position means the message was printed
    // exactly once across all the failing runs.
    EXPECT_EQ(printed.find("Update check failed"), printed.rfind("Update check failed")) << printed;

    // After a success the same failure is printed again.
    serve(Reply::json(R"({"tag_name":"v2.0.0"})"));
    settings.latestReleaseAPIURL = server.url(kFeedPath);
    // A successful fetch here clears the printed-once state, so the next failure is printed again.
    ASSERT_TRUE(processEventsUntil([&] { return server.requestCount() >= 1; }));
    processEventsFor(100);
    ::testing::internal::CaptureStderr();
    settings.latestReleaseAPIURL = "http://127.0.0.1:" + std::to_string(Server::closedPort()) + kFeedPath;
    processEventsFor(300);
    printed = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(printed, HasSubstr("Update check failed: could not connect"));
    EXPECT_EQ(printed.find("Update check failed"), printed.rfind("Update check failed")) << printed;
}

TEST_F(UpdaterTest, AnAnswerAfterTheUpdaterIsGoneCallsNothing) {
    serve(slow(kNewer, 0.3));
    auto updater = std::make_unique<TalvexUpdater>(readSettings());
    bool notified = false;
    bool answered = false;
    updater->onUpdateAvailable = [&](const ReleaseInfo&) { notified = true; };
    updater->updaterController().checkForUpdates([&](const UpdateCheckResult&) { answered = true; });
    // Waits until the request has reached the server, so the delayed reply is certain to arrive
    // after the updater is destroyed.
    ASSERT_TRUE(server.waitForRequests(1, 5));
    updater.reset();
    processEventsFor(800);  // the answer arrives and is posted to this thread
    EXPECT_FALSE(notified);
    EXPECT_FALSE(answered);
}

TEST_F(UpdaterTest, TheNoticeMayDestroyTheUpdater) {
    serve(slow(kNewer, 0.2));
    auto updater = std::make_unique<TalvexUpdater>(readSettings());
    bool notified = false;
    bool answered = false;
    updater->onUpdateAvailable = [&](const ReleaseInfo&) {
        notified = true;
        // Destroys the updater from inside its own notice; the test then expects the pointer to be
        // null and the answer callback never to have run.
        updater.reset();
    };
    updater->updaterController().checkForUpdates([&](const UpdateCheckResult&) { answered = true; });
    ASSERT_TRUE(processEventsUntil([&] { return notified; }));
    processEventsFor(100);
    EXPECT_EQ(updater, nullptr);
    EXPECT_FALSE(answered);  // its controller went with it
}

}  // namespace
}  // namespace talvex
