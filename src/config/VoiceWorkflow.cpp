#include "config/VoiceWorkflow.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace talvex {

namespace {
QStringList words(const QString& text) { return text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts); }
}  // namespace

std::string VoiceWorkflow::normalise(const std::string& text) {
    static const QRegularExpression punctuation("[,;:.!?]");
    QString t = QString::fromStdString(text).toLower().trimmed();
    t.remove(punctuation);
    return words(t).join(' ').toStdString();
}

std::string VoiceWorkflow::extractQuery(const std::string& text, const std::string& trigger) {
    const std::string n = normalise(text);
    const std::string t = normalise(trigger);
    if (n.rfind(t, 0) != 0) return "";
    const qsizetype k = t.empty() ? 0 : words(QString::fromStdString(t)).size();
    QStringList all = words(QString::fromStdString(text).trimmed());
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
        if (n.size() == t.size() || n[t.size()] == ' ') return &w;
    }
    return nullptr;
}

}  // namespace talvex
