/*
 * Works out which meeting application is in use. With autoDetect it looks through the given
 * applications in order for the first meeting keyword in the name, then in the identifier.
 * Otherwise, or when nothing matches, it falls back to the frontmost name or "".
 */
#include "meetings/MeetingAppDetection.h"

#include "core/UnicodeText.h"

namespace talvex {

namespace {

std::optional<std::string_view> keywordIn(const std::string& text) {
    const std::string lower = lowercased(text);
    for (std::string_view keyword : kMeetingAppKeywords) {
        if (lower.find(keyword) != std::string::npos) return keyword;
    }
    return std::nullopt;
}

}  // namespace

std::string detectMeetingApp(const std::vector<RunningApplication>& running, bool autoDetect,
                             const std::optional<std::string>& frontmostName) {
    if (autoDetect) {
        for (const auto& app : running) {
            if (keywordIn(app.name)) return app.name;
            // When the match is in the identifier and the name is empty, the matched keyword is
            // returned instead of an empty string.
            if (auto keyword = keywordIn(app.identifier)) return app.name.empty() ? std::string(*keyword) : app.name;
        }
    }
    return frontmostName.value_or("");
}

}  // namespace talvex
