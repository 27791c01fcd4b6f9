#pragma once
// Which meeting application a meeting is held in, from the applications that
// have a window on the desktop. Pure; any thread.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvex {

struct RunningApplication {
    std::string name;        // what the desktop calls it (may be empty)
    std::string identifier;  // desktop-file ID or WM_CLASS
};

// Matched in this order, anywhere in the lower-cased name or identifier.
inline constexpr std::array<std::string_view, 9> kMeetingAppKeywords = {
    "zoom", "teams", "webex", "slack", "skype", "facetime", "meet", "gotomeeting", "bluejeans"};

// With autoDetect, the first application (in the order given) whose name, else
// identifier, holds a keyword: its name, or the keyword when it has none.
// Otherwise, or when none matches, the frontmost application's name or "".
std::string detectMeetingApp(const std::vector<RunningApplication>& running, bool autoDetect,
                             const std::optional<std::string>& frontmostName);

}  // namespace talvex
