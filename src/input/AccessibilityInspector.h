#pragma once
// Reads what the user has selected in the focused application, tells whether
// the focused field looks like a password field, and reads a field's text.
#include "platform/Accessibility.h"

#include <functional>
#include <optional>
#include <string>

namespace talvex {

class AccessibilityInspector {
public:
    // Main thread. The focused field's selected text, untrimmed, when its
    // trimmed form is not empty; nothing otherwise.
    static std::optional<std::string> readSelectedTextViaAX();

    // Main thread. Copies the selection through the clipboard (Ctrl+C, or
    // Ctrl+Shift+C in a terminal emulator) and watches the clipboard for up to
    // about 0.64 s. `completion` runs exactly once, on the main thread, with the
    // copied text, or with the previous clipboard text when nothing was copied
    // in time; blank results give nothing. The previous plain text is put back.
    // xterm, uxterm and urxvt have no copy key: there the primary selection is
    // read instead (the clipboard's text when it is blank), and neither
    // selection is touched.
    static void readSelectedTextViaClipboard(std::function<void(std::optional<std::string>)> completion);

    // Main thread. Whether the focused field looks secure (password entry).
    // In a Wayland session also true when no focused field can be found.
    static bool focusedFieldLooksSensitive();

    // Main thread. The focused text field's whole text, if it exposes one.
    static std::optional<std::string> readFocusedFieldText();

    // The judgement behind focusedFieldLooksSensitive, on traits already read.
    static bool looksSensitive(const platform::accessibility::FieldTraits& traits);

private:
    static bool containsSecureSignal(const platform::accessibility::FieldTraits& traits);
    static void pollClipboard(std::uint64_t beforeCount, std::optional<std::string> savedString, int attemptsLeft,
                              std::function<void(std::optional<std::string>)> completion);
};

}  // namespace talvex
