#pragma once
// The deterministic clean-up every transcript passes through before it is
// inserted, stored or shown, and the steps it is made of. Text is UTF-8; bytes
// that are not valid UTF-8 come out as U+FFFD. Pure functions: any thread.
#include <string>
#include <vector>

namespace talvex {

struct FlowConfig;

// The whole pipeline, in its fixed order, gated by the configuration switches.
std::string postProcess(const std::string& text, const FlowConfig& config);

// Spoken "new line" / "new paragraph" commands become markers that survive
// collapseUnintendedLineBreaks; decodeFormattingCommands turns them into breaks.
std::string encodeFormattingCommands(const std::string& text);
std::string collapseUnintendedLineBreaks(const std::string& text);
std::string decodeFormattingCommands(const std::string& text);

std::string stripDisfluencies(const std::string& text);
std::string convertSpokenPunctuationWords(const std::string& text);
std::string applyReplacements(const std::string& text, const FlowConfig& config);
std::string normalizeAcronyms(const std::string& text, const std::vector<std::string>& acronyms);
std::string normalizeSpacing(const std::string& text);

// Sentence-level clean-up used when no language model formats the text.
std::string localFormat(const std::string& text);
}  // namespace talvex
