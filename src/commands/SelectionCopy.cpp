/*
 * Copies the focused application's selection by sending its copy shortcut and watching the
 * clipboard's change counter, then puts the earlier clipboard back. copySelectedText chooses the
 * keys from the paste keys known for the active window. Windows that paste with Shift+Insert have
 * their primary selection read directly. For the others, a shared PendingCopy carries the
 * snapshot, the counter taken after clearing, the polls left and the completion through the poll
 * timers until finish restores the snapshot and calls the completion. The remaining functions are
 * small pure helpers for command mode and HUD texts.
 */
#include "commands/SelectionCopy.h"

#include "backends/gemini/GeminiClient.h"
#include "core/UnicodeText.h"
#include "input/PasteInjector.h"
#include "platform/Clipboard.h"
#include "platform/KeyEvent.h"
#include "platform/KeyPoster.h"
#include "platform/Workspace.h"

#include <QCoreApplication>
#include <QTimer>

#include <memory>

namespace talvex {

namespace {

namespace cb = platform::clipboard;

constexpr std::uint16_t kKeyC = 8;

// Whitespace-only text becomes nullopt, so callers see no selection rather than an empty rewrite
// target.
std::optional<std::string> nonBlank(std::optional<std::string> text) {
    if (text && trimmed(*text).empty()) text.reset();
    return text;
}

// One copy in progress: the clipboard as it was, and where the answer goes.
struct PendingCopy {
    cb::Snapshot saved;
    std::uint64_t clearedCount = 0;
    int pollsLeft = selectioncopy::kPolls;
    std::function<void(std::optional<std::string>)> completion;
};

// The clipboard is restored before the completion runs. The completion is moved out of the shared
// state before it is called.
void finish(const std::shared_ptr<PendingCopy>& copy, std::optional<std::string> copied) {
    cb::restore(copy->saved);
    auto completion = std::move(copy->completion);
    completion(nonBlank(std::move(copied)));
}

// Each call arms one single-shot check. The lambda's shared_ptr copy keeps the PendingCopy alive
// between shots. With 16 polls 40 ms apart, a counter that never moves ends in nullopt at the 16th
// check, about 640 ms in.
void poll(std::shared_ptr<PendingCopy> copy) {
    QTimer::singleShot(selectioncopy::kPollIntervalMs, QCoreApplication::instance(), [copy] {
        // Any change since clearing counts as the copy, even one with no text; nonBlank then turns
        // blank text into nullopt.
        if (cb::changeCount() != copy->clearedCount) return finish(copy, cb::text());
        if (--copy->pollsLeft > 0) return poll(copy);
        // Nothing was copied: there is no selection. What the clipboard held
        // before is the user's, not a selection.
        finish(copy, std::nullopt);
    });
}

}  // namespace

namespace selectioncopy {

void copySelectedText(std::function<void(std::optional<std::string>)> completion) {
    namespace ws = platform::workspace;
    using Keys = PasteInjector::PasteKeys;
    // With no active window, Ctrl+C is sent.
    Keys keys = Keys::controlV;
    if (auto front = ws::activeWindow()) {
        const auto identity = ws::identifyApplication(*front);
        keys = PasteInjector::pasteKeysFor(identity.identifier, front->wmInstance, front->wmClass);
    }
    if (keys == Keys::shiftInsert) {
        // xterm and urxvt: the selection is the primary selection; nothing is copied.
        auto selected = nonBlank(cb::text(cb::Selection::primary));
        // A zero-delay timer makes the completion run later from the event loop, never inside this
        // call, as on the copy route.
        QTimer::singleShot(0, QCoreApplication::instance(),
                           [selected = std::move(selected), completion = std::move(completion)]() mutable {
                               completion(std::move(selected));
                           });
        return;
    }
    auto copy = std::make_shared<PendingCopy>();
    copy->saved = cb::snapshot();
    copy->completion = std::move(completion);
    // Clearing first and recording the counter afterwards means only a change made after this
    // point ends the polling, so earlier clipboard text is never returned.
    cb::clear();
    copy->clearedCount = cb::changeCount();
    // Ctrl+C would interrupt the program running in a terminal; terminals copy with Ctrl+Shift+C.
    const bool terminal = keys == Keys::controlShiftV;
    platform::keys::postShortcut(kKeyC, keyFlags::control | (terminal ? keyFlags::shift : 0));
    poll(std::move(copy));
}

}  // namespace selectioncopy

// A hotkey with any modifier never clashes, even on the same key code.
bool commandKeyClashesWithHotkey(std::int64_t commandKeyCode, const HotkeyConfig& hotkey) {
    return commandKeyCode == hotkey.keyCode && hotkey.modifiers.empty();
}

bool commandResultLooksComplete(std::string_view result) {
    return !trimmed(result).empty() && !GeminiClient::looksAbruptlyCutOff(result);
}

std::string utilityStartMessage(const CustomUtility& utility) { return utility.emoji + " " + utility.name + "\u2026"; }

std::string utilityAppliedMessage(const CustomUtility& utility) { return utility.emoji + " Applied"; }

// Every mode other than toEnglish gets the Hindi text.
std::string transformStartMessage(HistoryTransformMode mode) {
    return mode == HistoryTransformMode::toEnglish ? "Converting to English..." : "Converting to Hindi...";
}

std::string transformDoneMessage(HistoryTransformMode mode) {
    return mode == HistoryTransformMode::toEnglish ? "Converted to English" : "Converted to Hindi";
}

}  // namespace talvex
