#pragma once
// The release feed: one JSON object describing the newest release, with its
// tag ("v1.4.0") and its web page. Checking it tells whether a newer Talvex
// exists; installing stays with the package manager.
#include <string>

namespace talvex {

struct ReleaseInfo {
    std::string tagName;  // as the feed writes it ("v1.4.0")
    std::string version;  // the tag without its "v" ("1.4.0")
    std::string htmlURL;  // the release's web page; may be empty
};

struct UpdateCheckResult {
    enum class Kind { updateAvailable, upToDate, failed };
    Kind kind = Kind::failed;
    ReleaseInfo latest;  // for updateAvailable and upToDate
    std::string currentVersion;
    std::string reason;  // for failed: short and readable, for "Could not check for updates: " + reason
};

inline constexpr double kReleaseFeedTimeoutSeconds = 10;

// Any thread but the main one; blocks up to timeoutSeconds. GETs feedURL and
// compares its release with currentVersion. Never throws.
UpdateCheckResult checkLatestRelease(const std::string& feedURL, const std::string& currentVersion,
                                     double timeoutSeconds = kReleaseFeedTimeoutSeconds);

// A feed body: a JSON object with "tag_name" (a version, "v" optional) and
// "html_url". Throws std::runtime_error saying what is wrong with it.
ReleaseInfo parseReleaseFeed(const std::string& body);

// What the update item opens: the release's page when it is an https
// address, else releasesPageURL.
std::string releasePageToOpen(const ReleaseInfo& release, const std::string& releasesPageURL);

}  // namespace talvex
