#pragma once
// Keeps dictated text in the script the user asked for, and recognises an
// utterance that is nothing but a line-break command. Text is UTF-8.
#include "text/HistoryTextTransformer.h"

#include <optional>
#include <string>

namespace talvex {

struct FlowConfig;

struct ScriptStats {
    int latinCount = 0;       // scalars A-Z, a-z
    int devanagariCount = 0;  // scalars U+0900-U+097F
};
// Any thread.
ScriptStats scriptStats(const std::string& text);

// Any-Latin, then diacritics and width variants folded away. Any thread.
std::string transliterateDevanagariToLatin(const std::string& text);

// Worker thread (blocks on the model call). Never throws: on any failure it
// falls back to transliteration.
std::string enforceEnglishMode(const std::string& text, const FlowConfig& config,
                               HistoryTextTransformer& geminiClient);
// Worker thread (blocks on the model call). Throws the client's errors and
// VantorError::transcriptionFailed when the answer is not Hindi.
std::string enforceHindiMode(const std::string& text, const FlowConfig& config,
                             HistoryTextTransformer& geminiClient);

enum class VoiceEditAction { newline, newParagraph };

// Any thread.
std::string canonicalCommandText(const std::string& text);
std::optional<VoiceEditAction> detectVoiceEditAction(const std::string& text);

}  // namespace talvex
