#include "pipeline/DictationContextCapture.h"

#include "input/AccessibilityInspector.h"
#include "platform/Workspace.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace talvex {
namespace {

constexpr int32_t kMaxContextCharacters = 500;

icu::UnicodeString trimmedWhiteSpace(const icu::UnicodeString& s) {
    int32_t start = 0, end = s.length();
    while (start < end) {
        const UChar32 c = s.char32At(start);
        if (!u_isUWhiteSpace(c)) break;
        start += U16_LENGTH(c);
    }
    while (end > start) {
        const UChar32 c = s.char32At(end - 1);
        if (!u_isUWhiteSpace(c)) break;
        end -= U16_LENGTH(c);
    }
    return icu::UnicodeString(s, start, end - start);
}

}  // namespace

std::optional<std::string> documentContextFromSelection(const std::optional<std::string>& selectedText) {
    if (!selectedText) return std::nullopt;
    const icu::UnicodeString trimmed = trimmedWhiteSpace(icu::UnicodeString::fromUTF8(*selectedText));
    if (trimmed.isEmpty()) return std::nullopt;

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    icu::UnicodeString result = trimmed;
    if (U_SUCCESS(status) && it) {
        it->setText(trimmed);
        int32_t count = 0;
        int32_t cut = -1;
        for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) {
            if (++count == kMaxContextCharacters) cut = p;
            if (count > kMaxContextCharacters) {
                result = icu::UnicodeString(trimmed, 0, cut) + icu::UnicodeString::fromUTF8("…");
                break;
            }
        }
    }
    std::string out;
    result.toUTF8String(out);
    return out;
}

DictationContext makeDictationContext(const std::optional<FrontApplication>& front, const FlowConfig& config,
                                      const std::optional<std::string>& selectedText) {
    DictationContext context;
    context.styleMode = config.defaultStyleMode;
    if (!front) return context;

    context.bundleIdentifier = front->identifier;
    if (auto it = config.appModeOverrides.find(front->identifier); it != config.appModeOverrides.end())
        context.styleMode = it->second;
    context.activeWindowTitle = front->windowTitle;
    context.documentContext = documentContextFromSelection(selectedText);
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
    if (front) selection = AccessibilityInspector::readSelectedTextViaAX();
    return makeDictationContext(front, config, selection);
}

}  // namespace talvex
