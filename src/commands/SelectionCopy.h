#pragma once
// Reads the text selected in the focused application for a rewrite (command
// mode and the AI utilities), where the answer replaces the selection.
//
// A rewrite must act on what the user selected and on nothing else: text that
// was already on the clipboard is never taken for a selection, and whatever
// the clipboard held before (images and rich text included) is there again
// afterwards.
//
// Threads: main thread; the completion runs on the main thread.
#include "config/Catalogues.h"
#include "config/FlowConfig.h"
#include "text/HistoryTextTransformer.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace talvex {

namespace selectioncopy {

// How long the copy route waits for the application to answer the copy key:
// 16 looks, 40 ms apart.
inline constexpr int kPollIntervalMs = 40;
inline constexpr int kPolls = 16;

// Sends the copy key (Ctrl+C, Ctrl+Shift+C in a terminal emulator) to the
// focused application and watches the clipboard for about 0.64 s. `completion`
// runs exactly once with the newly copied text, or with nothing when nothing
// was copied in time or the copy is blank. Every format of the previous
// clipboard is put back before the completion runs. xterm, uxterm and urxvt
// have no copy key: their selection is the primary selection, read as it is.
void copySelectedText(std::function<void(std::optional<std::string>)> completion);

}  // namespace selectioncopy

// ---- Pure rules of command mode and the utilities (any thread) ----

// Whether the command-mode key would clash with the dictation hotkey: the same
// key, and a hotkey without modifiers.
bool commandKeyClashesWithHotkey(std::int64_t commandKeyCode, const HotkeyConfig& hotkey);

// Whether a command-mode answer may replace the selection. The spoken
// instruction is inside the audio, so only what holds for every instruction is
// checked: the answer is not blank and was not cut off mid-sentence (it does
// not end in ",", ":", ";" or "-", nor in an unfinished phrase or letter).
bool commandResultLooksComplete(std::string_view result);

// HUD texts.
std::string utilityStartMessage(const CustomUtility& utility);    // "✍️ Fix Grammar…"
std::string utilityAppliedMessage(const CustomUtility& utility);  // "✍️ Applied"
std::string transformStartMessage(HistoryTransformMode mode);     // "Converting to English..."
std::string transformDoneMessage(HistoryTransformMode mode);      // "Converted to English"

}  // namespace talvex
