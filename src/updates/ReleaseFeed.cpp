/*
 * Fetches the latest-release JSON from a feed URL, reads the release tag as a version and compares
 * it with the running version. parseReleaseFeed reports malformed answers by throwing, and
 * checkLatestRelease catches those throws, like fetch errors, and turns them into a reason string
 * instead of throwing. releasePageToOpen chooses which page a browser should show for a release.
 */
#include "updates/ReleaseFeed.h"

#include "backends/net/HttpFetch.h"
#include "backends/net/URLRules.h"
#include "updates/ReleaseVersion.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace talvex {

namespace {

// Adds a hint for common failures. For example, 429 gives "the server answered 429 (too many
// checks; try again later)". Codes without a hint, such as 301, give only the number.
std::string statusReason(long status) {
    const std::string answered = "the server answered " + std::to_string(status);
    if (status == 404 || status == 410)
        return answered + " (no release found; check updatesLatestReleaseAPIURL in config.json)";
    if (status == 403 || status == 429) return answered + " (too many checks; try again later)";
    if (status >= 500) return answered + " (a problem on the server; try again later)";
    return answered;
}

}  // namespace

ReleaseInfo parseReleaseFeed(const std::string& body) {
    // Parsing without exceptions returns a discarded value for input that is not JSON, which is
    // checked next.
    const nlohmann::json feed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (feed.is_discarded()) throw std::runtime_error("the answer is not a release feed (not JSON)");
    if (!feed.is_object()) throw std::runtime_error("the answer is not a release (not a JSON object)");
    const auto tag = feed.find("tag_name");
    if (tag == feed.end() || !tag->is_string() || tag->get_ref<const std::string&>().empty())
        throw std::runtime_error("the answer is not a release (no tag_name)");
    ReleaseInfo release;
    release.tagName = tag->get<std::string>();
    // A tag that normalizedVersion cannot read yields an empty optional and is reported as an
    // error.
    const auto version = normalizedVersion(release.tagName);
    if (!version) throw std::runtime_error("the newest release's tag \"" + release.tagName + "\" is not a version number");
    release.version = *version;
    // html_url is optional and stays empty when it is missing or not a string.
    if (const auto page = feed.find("html_url"); page != feed.end() && page->is_string())
        release.htmlURL = page->get<std::string>();
    return release;
}

UpdateCheckResult checkLatestRelease(const std::string& feedURL, const std::string& currentVersion,
                                     double timeoutSeconds) {
    // Each early return leaves kind at its default and fills only reason.
    UpdateCheckResult result;
    result.currentVersion = currentVersion;
    if (feedURL.empty()) {
        result.reason = "no release feed is set (updatesLatestReleaseAPIURL in config.json)";
        return result;
    }
    try {
        HttpFetchOptions options;
        options.timeoutSeconds = timeoutSeconds;
        options.headers = {"Accept: application/vnd.github+json"};
        const HttpResponse response = httpGet(feedURL, options);
        if (response.status < 200 || response.status > 299) {
            result.reason = statusReason(response.status);
            return result;
        }
        result.latest = parseReleaseFeed(response.body);
    } catch (const std::exception& e) {
        result.reason = e.what();
        // The config hint is added only when the URL fails isAllowedFetchURL.
        if (!isAllowedFetchURL(feedURL)) result.reason += " (check updatesLatestReleaseAPIURL in config.json)";
        return result;
    }
    // Only a strictly newer release counts as an update; an equal or older one is reported as up
    // to date.
    result.kind = compareVersions(result.latest.version, currentVersion) > 0 ? UpdateCheckResult::Kind::updateAvailable
                                                                             : UpdateCheckResult::Kind::upToDate;
    return result;
}

// Only an https html_url is opened. An empty, unparsable or non-https one falls back to
// releasesPageURL.
std::string releasePageToOpen(const ReleaseInfo& release, const std::string& releasesPageURL) {
    const auto parts = net::splitURL(release.htmlURL);
    if (parts && parts->scheme == "https") return release.htmlURL;
    return releasesPageURL;
}

}  // namespace talvex
