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

// The built-ins that close applications or delete files. A stray phrase must
// never set them off: they act only when the whole dictation is their trigger
// (punctuation ignored) or, for the three that take one, the trigger followed
// by the name of an open application. Anything else is dictated text.
enum class DesktopAction { closeApp, closeAllApps, closeAllExcept, forceQuit, emptyDownloads, emptyTrash };

// The action of a built-in workflow; nothing for other built-ins and for every
// workflow a user wrote (those run as written).
std::optional<DesktopAction> desktopAction(const VoiceWorkflow& workflow);
bool takesApplicationName(DesktopAction action);

// Whether a dictation is the command at all: "" when it is exactly the trigger,
// the spoken application name (case kept, leading "the"/"a"… and trailing
// punctuation dropped) when the action takes one and a name follows, nothing
// when it is ordinary text that happens to begin with the trigger. The name
// still has to match an open application before anything acts on it.
std::optional<std::string> spokenDesktopActionTarget(const std::string& text, const std::string& trigger,
                                                     DesktopAction action);

std::string_view rawValue(VoiceWorkflow::ActionType v);
std::optional<VoiceWorkflow::ActionType> actionTypeFromRaw(std::string_view raw);

}  // namespace talvex
