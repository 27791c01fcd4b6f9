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

    // Lower-cased, trimmed, without , ; : . ! ? and with single spaces.
    static std::string normalise(const std::string& text);
    // The words after the trigger, keeping the transcript's case and punctuation,
    // without leading "for", "about", "the" and similar; "" when nothing is left
    // or the text does not start with the trigger.
    static std::string extractQuery(const std::string& text, const std::string& trigger);
    // The first enabled workflow whose trigger starts the text on a word boundary.
    static const VoiceWorkflow* match(const std::vector<VoiceWorkflow>& workflows, const std::string& text);
};

std::string_view rawValue(VoiceWorkflow::ActionType v);
std::optional<VoiceWorkflow::ActionType> actionTypeFromRaw(std::string_view raw);

}  // namespace talvex
