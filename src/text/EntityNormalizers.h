#pragma once
// Normalisers that know particular kinds of content: spoken e-mail and web
// tokens, amounts and units, self-corrected clock times, and English words a
// recogniser wrote in Devanagari. Text is UTF-8. Pure functions: any thread.
#include <optional>
#include <string>

namespace talvex {

std::string normalizeContactAndWebTokensIfNeeded(const std::string& text);
std::string normalizeCurrencyAndUnits(const std::string& text);
std::string resolveSelfCorrections(const std::string& text);
// "AM", "PM" or nothing.
std::optional<std::string> meridiemFromTimeExpression(const std::string& text);
std::string canonicalizeTimeExpression(const std::string& text, const std::optional<std::string>& fallbackMeridiem);
std::string normalizeDevanagariEnglishLeakage(const std::string& text);

}  // namespace talvex
