#pragma once
// A voice workflow: a trigger phrase that turns a dictation into an action.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvex {

struct VoiceWorkflow {
    enum class ActionType { webSearch, openURL, openApp, openFolder, runShell };

    std::string id;  // upper-case canonical UUID
    std::string triggerPhrase;
    ActionType actionType = ActionType::webSearch;
    std::string actionValue;
    std::string actionDescription;
    bool isEnabled = true;
    bool isBuiltIn = false;
    bool operator==(const VoiceWorkflow&) const = default;

    // The built-in catalogue, built anew on every call: 110 entries in their
    // fixed order, fresh UUIDs, two of them disabled.
    static std::vector<VoiceWorkflow> defaults();
};

std::string_view rawValue(VoiceWorkflow::ActionType v);
std::optional<VoiceWorkflow::ActionType> actionTypeFromRaw(std::string_view raw);

}  // namespace talvex
