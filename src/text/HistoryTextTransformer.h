#pragma once
// The language-model operation the language-mode enforcement needs: convert a
// text to English or to Hindi. The Gemini client implements it.
#include <string>

namespace talvex {

enum class HistoryTransformMode { toEnglish, toHindi };

class HistoryTextTransformer {
public:
    virtual ~HistoryTextTransformer() = default;
    // Worker thread; blocks until the answer or the deadline. Throws on failure
    // (VantorError or another std::exception with a user-facing what()).
    virtual std::string transformHistoryText(const std::string& text, HistoryTransformMode mode) = 0;
};

}  // namespace talvex
