/*
 * Matches dictated text against workflow trigger phrases and extracts what follows the trigger.
 * Comparisons use normalise, which lower-cases, strips , ; : . ! ? and collapses white space.
 * extractQuery counts the trigger's words, then takes the remaining words from the original
 * transcript so their case and punctuation survive. The desktop-action helpers recognise built-ins
 * by their exact trigger text and accept a dictation only when it is the bare trigger or, for the
 * three actions that take one, the trigger plus a name.
 */
#include "config/VoiceWorkflow.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace talvex {

namespace {
// Splits at runs of white space and skips empty pieces, so leading or repeated spaces give no
// empty words.
QStringList words(const QString& text) { return text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts); }
}  // namespace

std::string VoiceWorkflow::normalise(const std::string& text) {
    static const QRegularExpression punctuation("[,;:.!?]");
    QString t = QString::fromStdString(text).toLower().trimmed();
    // Punctuation is removed before splitting, so "Hello , world" becomes "hello world" after the
    // rejoin.
    t.remove(punctuation);
    return words(t).join(' ').toStdString();
}

std::string VoiceWorkflow::extractQuery(const std::string& text, const std::string& trigger) {
    const std::string n = normalise(text);
    const std::string t = normalise(trigger);
    // Trace: trigger "search", text "Search for Talvex docs." gives k = 1, rest "for Talvex
    // docs.", and after dropping the filler "for" returns "Talvex docs.".
    if (n.rfind(t, 0) != 0) return "";
    const qsizetype k = t.empty() ? 0 : words(QString::fromStdString(t)).size();
    QStringList all = words(QString::fromStdString(text).trimmed());
    // A dictation with nothing after the trigger's words yields "".
    if (k >= all.size()) return "";
    QStringList rest = words(all.mid(k).join(' ').trimmed());
    static const QStringList fillers = {"for", "about", "on", "with", "regarding", "the", "a", "an"};
    while (!rest.isEmpty() && fillers.contains(rest.first().toLower())) rest.removeFirst();
    return rest.join(' ').toStdString();
}

const VoiceWorkflow* VoiceWorkflow::match(const std::vector<VoiceWorkflow>& workflows, const std::string& text) {
    const std::string n = normalise(text);
    for (const auto& w : workflows) {
        if (!w.isEnabled) continue;
        const std::string t = normalise(w.triggerPhrase);
        if (n.rfind(t, 0) != 0) continue;
        // The boundary check rejects trigger "open" on "opener"; the first enabled match in vector
        // order wins.
        if (n.size() == t.size() || n[t.size()] == ' ') return &w;
    }
    return nullptr;
}

std::optional<DesktopAction> desktopAction(const VoiceWorkflow& workflow) {
    // Built-ins are recognised by exact, unnormalised trigger text.
    if (!workflow.isBuiltIn) return std::nullopt;
    static const std::pair<const char*, DesktopAction> kActions[] = {
        {"close app", DesktopAction::closeApp},
        {"close all apps", DesktopAction::closeAllApps},
        {"close all except", DesktopAction::closeAllExcept},
        {"force quit", DesktopAction::forceQuit},
        {"empty downloads", DesktopAction::emptyDownloads},
        {"empty trash", DesktopAction::emptyTrash},
    };
    for (const auto& [trigger, action] : kActions)
        if (workflow.triggerPhrase == trigger) return action;
    return std::nullopt;
}

bool takesApplicationName(DesktopAction action) {
    return action == DesktopAction::closeApp || action == DesktopAction::closeAllExcept ||
           action == DesktopAction::forceQuit;
}

std::optional<std::string> spokenDesktopActionTarget(const std::string& text, const std::string& trigger,
                                                     DesktopAction action) {
    const std::string n = VoiceWorkflow::normalise(text);
    const std::string t = VoiceWorkflow::normalise(trigger);
    if (t.empty()) return std::nullopt;
    if (n == t) return std::string();
    // For actions that take no name, any extra words make the dictation ordinary text.
    if (!takesApplicationName(action)) return std::nullopt;
    QString name = QString::fromStdString(VoiceWorkflow::extractQuery(text, trigger)).trimmed();
    static const QRegularExpression trailing("[,;:.!?]+$");
    // Trailing punctuation that extractQuery kept is removed, so "Close app Notes." gives "Notes".
    name.remove(trailing);
    name = name.trimmed();
    if (name.isEmpty()) return std::nullopt;  // "close app the": no name, and not the bare trigger either
    return name.toStdString();
}

}  // namespace talvex
