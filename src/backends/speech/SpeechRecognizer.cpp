/*
 * Routes a locale request to the local English recogniser when the locale is English, and forwards
 * preloading to that recogniser.
 */
#include "backends/speech/SpeechRecognizer.h"

#include "backends/speech/PocketSphinxRecognizer.h"

#include <cctype>

namespace talvex {

bool isEnglishLocale(std::string_view locale) {
    if (locale.size() < 2) return false;
    const bool en = std::tolower(static_cast<unsigned char>(locale[0])) == 'e' &&
                    std::tolower(static_cast<unsigned char>(locale[1])) == 'n';
    // The third character must be a separator, so "en-GB" and "EN_us" match but "eng" does not.
    return en && (locale.size() == 2 || locale[2] == '-' || locale[2] == '_');
}

std::shared_ptr<SpeechRecognizer> SpeechRecognizer::forLocale(std::string_view locale) {
    if (isEnglishLocale(locale)) return std::make_shared<PocketSphinxRecognizer>(std::string(locale));
    return nullptr;
}

void SpeechRecognizer::preload() { PocketSphinxRecognizer::preload(); }

}  // namespace talvex
