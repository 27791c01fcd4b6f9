// The UTF-8 helpers every layer trims, lowers and counts with.
#include "core/UnicodeText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvex {
namespace {

// e + combining acute; a family emoji (man ZWJ woman ZWJ girl); "namaste" in
// Devanagari (three clusters: na, ma, and the conjunct ste); a flag (two regional indicators).
const std::string kCombining = "e\xCC\x81";
const std::string kFamily = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
const std::string kNamaste = "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87";
const std::string kFlag = "\xF0\x9F\x87\xAE\xF0\x9F\x87\xB3";
// Not valid UTF-8. The cases below expect trimming and word splitting to keep these bytes as they
// are, full lower-casing to turn them into U+FFFD, and character counting to cover every byte.
const std::string kInvalid = "\xFF\xC3(\xE2\x82";

// trimmed strips Unicode white space, including no-break, ideographic and separator characters,
// from both ends only. It keeps everything inside, zero-width characters at the ends, and bytes
// that do not decode.
TEST(UnicodeText, TrimmedRemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {" \t\r\n", ""},
        {"  a b  ", "a b"},
        {"\u00A0\u2003\u3000word\u202F\u205F", "word"},        // no-break, em, ideographic, narrow spaces
        {"\u0085\u2028line\u2029\v\f", "line"},                 // NEL, line and paragraph separators
        {"\u200Bzero width\u200B", "\u200Bzero width\u200B"},   // ZWSP is not white space
        {" " + kCombining + " ", kCombining},
        {"\n" + kFamily + "\u00A0", kFamily},
        {"\u3000" + kNamaste + " \u0928", kNamaste + " \u0928"},
        {" \xFF x \xFE ", "\xFF x \xFE"},                        // bad bytes are kept, not white
        {kInvalid, kInvalid},
        {"\xC2", "\xC2"},                                         // truncated NBSP is no space
    };
    for (const auto& c : cases) EXPECT_EQ(trimmed(c.in), c.out) << c.in;
}

// Without a set, vertical tab and form feed are trimmed too. A set passed in replaces that
// default, so "\vx\f" stays whole. Multi-byte spaces such as NBSP are kept.
TEST(UnicodeText, AsciiTrimmedKeepsUnicodeSpacesAndHonoursTheSet) {
    EXPECT_EQ(asciiTrimmed(" \t\v\fkey=value\r\n"), "key=value");
    EXPECT_EQ(asciiTrimmed("\u00A0x\u00A0"), "\u00A0x\u00A0");
    EXPECT_EQ(asciiTrimmed(" \r\n"), "");
    EXPECT_EQ(asciiTrimmed(""), "");
    EXPECT_EQ(asciiTrimmed("\vx\f", " \t\r\n"), "\vx\f");
    EXPECT_EQ(asciiTrimmed(" " + kInvalid + "\t"), kInvalid);
}

// asciiLowercased maps only A to Z, so É, Ü and Greek capitals stay as they are. lowercased
// applies full Unicode case mapping, so "İ" grows from two bytes to three (i plus U+0307) and
// undecodable bytes become U+FFFD. uppercased can also lengthen text: "ß" becomes "SS".
TEST(UnicodeText, LetterCase) {
    struct Case {
        std::string in, ascii, full;
    };
    const std::vector<Case> cases = {
        {"", "", ""},
        {"Org.Gnome.Terminal", "org.gnome.terminal", "org.gnome.terminal"},
        {"ÉCOLE Über", "École Über", "école über"},
        {"ΣΟΦΙΑ", "ΣΟΦΙΑ", "σοφια"},
        {"İ", "İ", "i\u0307"},
        {kNamaste, kNamaste, kNamaste},
        {"AB" + kInvalid, "ab" + kInvalid, "ab\uFFFD\uFFFD(\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(asciiLowercased(c.in), c.ascii) << c.in;
        EXPECT_EQ(lowercased(c.in), c.full) << c.in;
    }
    EXPECT_EQ(uppercased("straße"), "STRASSE");
}

TEST(UnicodeText, Validity) {
    EXPECT_TRUE(isValidUTF8(""));
    EXPECT_TRUE(isValidUTF8(kFamily + kNamaste + kCombining));
    EXPECT_FALSE(isValidUTF8(kInvalid));
    EXPECT_FALSE(isValidUTF8("\xED\xA0\x80"));  // an encoded surrogate
    EXPECT_FALSE(isValidUTF8("\xC0\xAF"));      // overlong '/'
}

// wordCount splits at any Unicode white space, so "one\ntwo" counts 2 and the NBSP, line separator
// and ideographic space case counts 4. In these cases the other two split only at U+0020, so tab
// and newline stay inside a piece, and runs of spaces give no empty pieces. Undecodable bytes join
// the word they touch.
TEST(UnicodeText, WordCounts) {
    struct Case {
        std::string in;
        int words, spaceSeparated;
        std::vector<std::string> pieces;
    };
    const std::vector<Case> cases = {
        {"", 0, 0, {}},
        {"   ", 0, 0, {}},
        {"  a  b\tc ", 3, 2, {"a", "b\tc"}},
        {"one\ntwo", 2, 1, {"one\ntwo"}},
        {"a\u00A0b\u2028c\u3000d", 4, 1, {"a\u00A0b\u2028c\u3000d"}},
        {kNamaste + " " + kFamily, 2, 2, {kNamaste, kFamily}},
        {"x\u200By", 1, 1, {"x\u200By"}},  // ZWSP separates nothing
        {"a\xFF b " + kInvalid, 3, 3, {"a\xFF", "b", kInvalid}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wordCount(c.in), c.words) << c.in;
        EXPECT_EQ(spaceSeparatedWordCount(c.in), c.spaceSeparated) << c.in;
        EXPECT_EQ(splitAtBlanks(c.in), c.pieces) << c.in;
    }
}

// characterEnds gives the byte offset just past each extended grapheme cluster. For "a" +
// kCombining the ends are 1 and 4, because the three-byte e-plus-accent is one cluster. "\r\n\n"
// gives 2 and 3, because CR LF forms a single cluster.
TEST(UnicodeText, CharactersAreExtendedGraphemeClusters) {
    struct Case {
        std::string in;
        std::vector<std::size_t> ends;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"abc", {1, 2, 3}},
        {"a" + kCombining, {1, 4}},
        {kCombining + "\xCC\x81", {5}},  // two combining marks stay with their base
        {kFamily + "x", {18, 19}},
        {kNamaste, {3, 6, 18}},
        {kFlag + kFlag, {8, 16}},
        {"\r\n\n", {2, 3}},
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", {8}},  // thumbs up with a skin tone
    };
    for (const auto& c : cases) {
        EXPECT_EQ(characterEnds(c.in), c.ends) << c.in;
        EXPECT_EQ(characterCount(c.in), c.ends.size()) << c.in;
        // n runs one past the count. n = 0 must give an empty string, n from 1 to the count cuts
        // at ends[n - 1], and a larger n returns the whole text; for example, n = 4 on "abc"
        // yields "abc".
        for (std::size_t n = 0; n <= c.ends.size() + 1; ++n) {
            const std::size_t cut = n == 0 ? 0 : n <= c.ends.size() ? c.ends[n - 1] : c.in.size();
            EXPECT_EQ(prefixCharacters(c.in, n), c.in.substr(0, cut)) << c.in << " n=" << n;
        }
    }
}

// Malformed input must still give strictly rising ends that finish at the last byte. That way
// every byte belongs to some character, and a prefix of all of them is the input.
TEST(UnicodeText, InvalidBytesAreCountedNotCrashedOn) {
    for (const std::string& s : {kInvalid, std::string("\xE0\xA4"), std::string("a\xF0\x9F"), std::string("\x80\x80")}) {
        const auto ends = characterEnds(s);
        ASSERT_FALSE(ends.empty()) << s;
        EXPECT_EQ(ends.back(), s.size()) << s;
        for (std::size_t i = 1; i < ends.size(); ++i) EXPECT_LT(ends[i - 1], ends[i]) << s;
        EXPECT_EQ(characterCount(s), ends.size());
        EXPECT_EQ(prefixCharacters(s, ends.size()), s);
    }
}

// 200000 copies of the three-byte cluster make 600000 bytes, so 500 characters must be exactly
// 1500 bytes. Only the result is checked, not how much of the text is read.
TEST(UnicodeText, PrefixOfALongTextReadsOnlyItsStart) {
    std::string body;
    for (int i = 0; i < 200000; ++i) body += kCombining;
    const std::string head = prefixCharacters(body, 500);
    EXPECT_EQ(head.size(), 500 * kCombining.size());
    EXPECT_EQ(characterCount(head), 500u);
}

}  // namespace
}  // namespace talvex
