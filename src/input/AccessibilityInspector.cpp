#include "input/AccessibilityInspector.h"

#include "core/UnicodeText.h"
#include "input/PasteInjector.h"
#include "platform/Clipboard.h"
#include "platform/KeyPoster.h"
#include "platform/SessionType.h"
#include "platform/Workspace.h"

#include <QCoreApplication>
#include <QString>
#include <QTimer>

namespace talvex {
namespace {

constexpr std::uint16_t kKeyC = 8;
constexpr int kPollIntervalMs = 40;

bool isBlank(const std::string& s) { return trimmed(s).empty(); }

bool containsInsensitive(const std::string& haystack, const char* needle) {
    return QString::fromStdString(haystack).contains(QLatin1String(needle), Qt::CaseInsensitive);
}

// Puts the saved plain text back (or leaves the clipboard empty).
void putBack(const std::optional<std::string>& savedString) {
    namespace cb = platform::clipboard;
    cb::clear();
    if (savedString) cb::setText(*savedString);
}

}  // namespace

std::optional<std::string> AccessibilityInspector::readSelectedTextViaAX() {
    auto selection = platform::accessibility::selectedText();
    if (!selection || isBlank(*selection)) return std::nullopt;
    return selection;
}

void AccessibilityInspector::readSelectedTextViaClipboard(std::function<void(std::optional<std::string>)> completion) {
    namespace cb = platform::clipboard;
    namespace ws = platform::workspace;
    using Keys = PasteInjector::PasteKeys;
    Keys keys = Keys::controlV;
    if (auto front = ws::activeWindow()) {
        const auto identity = ws::identifyApplication(*front);
        keys = PasteInjector::pasteKeysFor(identity.identifier, front->wmInstance, front->wmClass);
    }

    if (keys == Keys::shiftInsert) {
        // xterm and urxvt have no copy key and no accessibility tree, but what
        // is selected there already is the primary selection. Without one, the
        // clipboard's text stands in, as when a copy brings nothing in time.
        std::optional<std::string> selected = cb::text(cb::Selection::primary);
        if (!selected || isBlank(*selected)) selected = cb::text(cb::Selection::clipboard);
        if (selected && isBlank(*selected)) selected.reset();
        QTimer::singleShot(0, QCoreApplication::instance(),
                           [selected = std::move(selected), completion = std::move(completion)]() mutable {
                               completion(std::move(selected));
                           });
        return;
    }

    std::optional<std::string> savedString = cb::text();
    cb::clear();
    const std::uint64_t beforeCount = cb::changeCount();

    // Ctrl+C would interrupt the program running in a terminal; terminals copy with Ctrl+Shift+C.
    const bool terminal = keys == Keys::controlShiftV;
    platform::keys::postShortcut(kKeyC, keyFlags::control | (terminal ? keyFlags::shift : 0));
    pollClipboard(beforeCount, std::move(savedString), 15, std::move(completion));
}

void AccessibilityInspector::pollClipboard(std::uint64_t beforeCount, std::optional<std::string> savedString,
                                           int attemptsLeft, std::function<void(std::optional<std::string>)> completion) {
    QTimer::singleShot(kPollIntervalMs, QCoreApplication::instance(),
                       [beforeCount, savedString = std::move(savedString), attemptsLeft,
                        completion = std::move(completion)]() mutable {
                           namespace cb = platform::clipboard;
                           if (cb::changeCount() != beforeCount) {
                               std::optional<std::string> copied = cb::text();
                               putBack(savedString);
                               if (copied && !isBlank(*copied)) completion(std::move(copied));
                               else completion(std::nullopt);
                               return;
                           }
                           if (attemptsLeft > 0) {
                               pollClipboard(beforeCount, std::move(savedString), attemptsLeft - 1, std::move(completion));
                               return;
                           }
                           putBack(savedString);
                           if (savedString && !isBlank(*savedString)) completion(std::move(savedString));
                           else completion(std::nullopt);
                       });
}

bool AccessibilityInspector::focusedFieldLooksSensitive() {
    auto traits = platform::accessibility::focusedFieldTraits();
    // On Wayland the accessibility tree is the only way to see the focused
    // field: when it shows none, a password field cannot be ruled out.
    if (!traits) return platform::isWaylandSession();
    return looksSensitive(*traits);
}

std::optional<std::string> AccessibilityInspector::readFocusedFieldText() { return platform::accessibility::focusedText(); }

bool AccessibilityInspector::containsSecureSignal(const platform::accessibility::FieldTraits& traits) {
    if (traits.passwordRole) return true;
    // Toolkits mark secure entry with an attribute of that name, or with an
    // input type of "password" (web content). Other attribute values are free
    // text (placeholders, labels) and say nothing about the field itself.
    for (const auto& [name, value] : traits.attributes) {
        if (containsInsensitive(name, "secure") || containsInsensitive(name, "password")) return true;
        const QString key = QString::fromStdString(name).toLower();
        if ((key == QLatin1String("text-input-type") || key == QLatin1String("input-type") || key == QLatin1String("type")) &&
            (containsInsensitive(value, "secure") || containsInsensitive(value, "password")))
            return true;
    }
    return false;
}

bool AccessibilityInspector::looksSensitive(const platform::accessibility::FieldTraits& traits) {
    if (containsSecureSignal(traits)) return true;
    if (containsInsensitive(traits.roleName, "secure")) return true;
    const QString description = QString::fromStdString(traits.localizedRoleName).toLower();
    return description.contains(QLatin1String("secure")) || description.contains(QLatin1String("password"));
}

}  // namespace talvex
