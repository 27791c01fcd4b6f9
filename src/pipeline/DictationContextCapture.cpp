/*
 * Builds the DictationContext for a recording from the front window, the configuration and the
 * selected text. captureDictationContext asks the platform for the active window and, only when
 * there is one, reads the selection through accessibility. It then hands both to
 * makeDictationContext. That function applies the per-application style mode and style
 * instruction, both looked up by the application's identifier.
 */
#include "pipeline/DictationContextCapture.h"

#include "core/UnicodeText.h"
#include "input/AccessibilityInspector.h"
#include "platform/Workspace.h"

namespace talvex {
namespace {

constexpr std::size_t kMaxContextCharacters = 500;

}  // namespace

std::optional<std::string> documentContextFromSelection(const std::optional<std::string>& selectedText) {
    if (!selectedText) return std::nullopt;
    std::string text = trimmed(*selectedText);
    if (text.empty()) return std::nullopt;
    // prefixCharacters counts user-perceived characters, so the byte size shrinks only when
    // something was actually cut. For example, 600 characters become 500 plus the ellipsis, while
    // exactly 500 stay as they are.
    std::string head = prefixCharacters(text, kMaxContextCharacters);
    if (head.size() < text.size()) return head + "\u2026";  // an ellipsis after the cut
    return text;
}

DictationContext makeDictationContext(const std::optional<FrontApplication>& front, const FlowConfig& config,
                                      const std::optional<std::string>& selectedText) {
    DictationContext context;
    context.styleMode = config.defaultStyleMode;
    // Without a front application the context carries only the default style mode.
    if (!front) return context;

    context.bundleIdentifier = front->identifier;
    // An override for this identifier replaces the default style mode. An empty identifier matches
    // only an entry stored under the empty key.
    if (auto it = config.appModeOverrides.find(front->identifier); it != config.appModeOverrides.end())
        context.styleMode = it->second;
    context.activeWindowTitle = front->windowTitle;
    context.documentContext = documentContextFromSelection(selectedText);
    // An application without a name is recorded as "Unknown".
    context.appName = front->name.empty() ? "Unknown" : front->name;
    context.processIdentifier = front->pid;
    if (auto it = config.appStyles.find(front->identifier); it != config.appStyles.end())
        context.styleInstruction = it->second;
    return context;
}

DictationContext captureDictationContext(const FlowConfig& config) {
    namespace ws = platform::workspace;
    std::optional<FrontApplication> front;
    if (auto window = ws::activeWindow()) {
        const auto identity = ws::identifyApplication(*window);
        front = FrontApplication{identity.name, identity.identifier, window->pid, window->title};
    }
    // Browser tab title and address are not available on this desktop yet.
    std::optional<std::string> selection;
    // The selection is read only when a window is in front; otherwise makeDictationContext never
    // sees selected text.
    if (front) selection = AccessibilityInspector::readSelectedTextViaAX();
    return makeDictationContext(front, config, selection);
}

}  // namespace talvex
