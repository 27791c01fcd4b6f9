#pragma once
// The deterministic clean-up every transcript passes through before it is
// inserted, stored or shown, and the steps it is made of. Text is UTF-8; bytes
// that are not valid UTF-8 come out as U+FFFD. Pure functions: any thread.
#include <cstddef>
#include <string>
#include <vector>

namespace talvex {

struct FlowConfig;

// The most text snippets may expand a dictation to, in UTF-8 bytes.
inline constexpr std::size_t kSnippetExpansionLimit = 1024 * 1024;
inline constexpr const char* kSnippetsTooLongMessage = "Snippets expand to more than 1 MB \u2014 shorten the snippet";

// What the clean-up left undone, for the caller to tell the user.
struct PostProcessNotes {
    // The snippets would have made the text longer than kSnippetExpansionLimit;
    // the text was kept unexpanded.
    bool snippetsOverLimit = false;
};

// The whole pipeline, in its fixed order, gated by the configuration switches.
// Throws std::bad_alloc when memory runs out, never returns a truncated or
// empty text in its place.
std::string postProcess(const std::string& text, const FlowConfig& config, PostProcessNotes* notes = nullptr);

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
