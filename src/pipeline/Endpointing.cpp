/*
 * Decides on each metering tick whether a hands-free recording should stop, using an adaptive
 * speech-peak level, a silence timer and whether the live transcript's word count is still
 * growing. A separate helper spots a spoken stop word at the end of the transcript.
 */
#include "pipeline/Endpointing.h"

#include "core/UnicodeText.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace talvex {

EndpointDecision endpointTick(EndpointState& s, double now, float level, const std::string& currentTranscript) {
    using Kind = EndpointDecision::Kind;
    const double elapsed = now - s.recordingStartedAt;
    if (elapsed < 0.5) return {};  // grace period
    // The peak jumps straight up to any louder level but decays slowly toward quieter ones: peak
    // -20 and level -40 give -20.06.
    s.speechPeakLevel = std::max(level, 0.997f * s.speechPeakLevel + 0.003f * level);
    if (level > -45.0f) s.hasHeardSpeech = true;
    if (!s.hasHeardSpeech) {
        if (elapsed >= 5.0) return {Kind::noSpeechTimeout, "[EndPoint] No speech in 5 s \u2192 stopping (timeout)."};
        return {};
    }
    // Silence is anything more than 12 dB under the peak, floored at -48 dB: peak -20 gives -32,
    // peak -50 gives -48.
    const float threshold = std::max(s.speechPeakLevel - 12.0f, -48.0f);
    if (level > threshold) s.silenceSince.reset();
    else if (!s.silenceSince) s.silenceSince = now;
    const double silence = s.silenceSince ? now - *s.silenceSince : 0.0;
    // Only a higher word count counts as progress, so rewording of the same length does not
    // restart the frozen-transcript timer.
    if (spaceSeparatedWordCount(currentTranscript) > spaceSeparatedWordCount(s.lastKnownTranscript)) {
        s.lastKnownTranscript = currentTranscript;
        s.lastTranscriptChangeTime = now;
    }
    const long ms = static_cast<long>(silence * 1000.0);
    // FAST needs both 0.7 s of silence and 0.7 s without new words; SURE below stops on 1.5 s of
    // silence alone.
    if (s.lastTranscriptChangeTime && silence >= 0.7 && now - *s.lastTranscriptChangeTime >= 0.7)
        return {Kind::fast, "[EndPoint] \u2713 FAST \u2014 silence " + std::to_string(ms) +
                                " ms + transcript frozen \u2192 stopping."};
    if (silence >= 1.5)
        return {Kind::sure, "[EndPoint] \u2713 SURE \u2014 silence " + std::to_string(ms) +
                                " ms (ASR may still refine) \u2192 stopping."};
    return {};
}

std::optional<std::string> handsFreeStopWord(const std::string& transcript) {
    static const QRegularExpression punctuation("[,;:.!?]");
    static const QRegularExpression whitespace("\\s+");
    const QStringList words = QString::fromStdString(transcript).toLower().trimmed().split(whitespace, Qt::SkipEmptyParts);
    if (words.isEmpty()) return std::nullopt;
    QString last = words.last();
    last.remove(punctuation);
    if (last == "stop" || last == "stopped" || last == "stopping") return last.toStdString();
    return std::nullopt;
}

}  // namespace talvex
