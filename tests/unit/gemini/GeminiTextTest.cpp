// Unicode helpers behind the prompts and reply checks.
#include "backends/gemini/GeminiText.h"
#include "core/UnicodeText.h"

#include <gtest/gtest.h>

namespace talvex::geminitext {
namespace {

TEST(GeminiText, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trimmed("\u00A0\u2003 \n text \u2028\t"), "text");
    EXPECT_EQ(trimmed("  "), "");
    EXPECT_EQ(trimmed("\xff x \xfe"), "\xff x \xfe");  // bad bytes are not white space
}

TEST(GeminiText, CharactersAreGraphemeClusters) {
    EXPECT_EQ(characterCount("e\u0301a"), 2u);  // e + combining acute, a
    EXPECT_EQ(prefixCharacters("e\u0301abc", 2), "e\u0301a");
    // A long body: only the start is read, never cut inside a character.
    std::string body;
    for (int i = 0; i < 100000; ++i) body += "é";
    const std::string head = prefixCharacters(body, 500);
    EXPECT_EQ(characterCount(head), 500u);
    EXPECT_TRUE(isValidUTF8(head));
}

TEST(GeminiText, LinesAndBlanks) {
    EXPECT_EQ(splitLines("a\r\nb\u2029c"), (std::vector<std::string>{"a", "", "b", "c"}));
    EXPECT_EQ(splitAtBlanks("  a  b\tc "), (std::vector<std::string>{"a", "b\tc"}));
    EXPECT_EQ(removingCodeFences("```JSON{x}``` ```jsonx"), "{x} x");
    EXPECT_EQ(foldedForSearch("Café RÉSUMÉ"), "cafe resume");
}

}  // namespace
}  // namespace talvex::geminitext
