// The pipeline and its basic steps, through each function and end to end.
#include "config/FlowConfig.h"
#include "core/UnicodeText.h"
#include "text/TranscriptPostProcessor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvex {
namespace {

// One input with its expected output, shared by the parameterised suite and the table tests.
struct Case {
    std::string input;
    std::string expected;
};

// Prints the input only, quoted, so gtest names the failing row in its messages.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << '"' << c.input << '"'; }

// Each Case from the instantiation below runs once through ProducesTheCleanedText, always with
// default settings.
class PostProcessDefaults : public ::testing::TestWithParam<Case> {};

TEST_P(PostProcessDefaults, ProducesTheCleanedText) {
    EXPECT_EQ(postProcess(GetParam().input, FlowConfig::defaults()), GetParam().expected);
}

// Notable rows: a CRLF blank line becomes a paragraph break while a lone CR is joined like any
// single break. A colon keeps the break after it, but the lines under it are joined. "sorry" and
// "no" keep only the later time. Commas stuck to times, decimals and e-mails get a space, while a
// comma inside a URL path stays attached. "500 rupees" becomes a currency sign.
INSTANTIATE_TEST_SUITE_P(
    EndToEnd, PostProcessDefaults,
    ::testing::Values(
        Case{"", ""},
        Case{"  \n\t ", ""},
        // Spoken commands: the comma before the command goes, the break survives the joiner.
        Case{"Dear team, new line thanks for coming", "Dear team\nthanks for coming"},
        Case{"Write hello new paragraph world", "Write hello\n\nworld"},
        Case{"hello comma world full stop", "hello, world."},
        Case{"um so uh I think", "so I think"},
        Case{"is this right question mark yes exclamation mark", "is this right? yes!"},
        // Breaks already in the text survive every step but the joiner.
        Case{"Hi John,\n\nThanks for the update.\n\nRegards", "Hi John,\n\nThanks for the update.\n\nRegards"},
        Case{"um first paragraph\n\nuh second paragraph", "first paragraph\n\nsecond paragraph"},
        Case{"Meet at 5 pm sorry 6 pm\n\nBring the report", "Meet at 6 PM\n\nBring the report"},
        Case{"line one\r\n\r\nline two\rline three", "line one\n\nline two line three"},
        Case{"the meeting was long and\nwe could not finish", "the meeting was long and we could not finish"},
        Case{"Agenda:\nbudget\nhiring", "Agenda:\nbudget hiring"},
        // Tokens the spacing rule must not split.
        Case{"my email is john dot doe at the rate gmail dot com", "my email is john.doe@gmail.com"},
        Case{"email a at the rate b dot com. Then call", "email a@b.com. Then call"},
        Case{"Mail sam_lee@example.co.in today,ok", "Mail sam_lee@example.co.in today, ok"},
        Case{"Visit www.example.com today.Thanks", "Visit www.example.com today. Thanks"},
        Case{"see https://example.com/a?b=1,2 now", "see https://example.com/a?b=1,2 now"},
        Case{"docs at example.org/help,then lunch", "docs at example.org/help,then lunch"},
        Case{"Call at 10:30,or at 11:45 pm", "Call at 10:30, or at 11:45 pm"},
        Case{"the ratio is 3.5,ok and 1,000 users", "the ratio is 3.5, ok and 1,000 users"},
        Case{"Meet at 5:30 pm no 6:00", "Meet at 6:00 PM"},
        Case{"Pay 500 rupees by 2 pm", "Pay ₹500 by 2 pm"},
        Case{"wait,what?really", "wait, what? really"},
        Case{"I have three things to do: first buy milk, second call mom, third email the report, thanks",
             "I have three things to do:\n- First, buy milk.\n- Second, call mom.\n- Third, email the report.\n\nthanks."},
        Case{"Plan:\n* draft the memo\n* send it", "Plan:\n- draft the memo.\n- send it."}));

// With these four switches off, spoken commands, fillers, spoken punctuation and lists come back
// word for word. No capital or final mark is added either.
TEST(PostProcess, SwitchesTurnTheirStepsOff) {
    FlowConfig config = FlowConfig::defaults();
    config.convertSpokenFormattingCommands = false;
    config.stripFillers = false;
    config.autoPunctuation = false;
    config.formatSpokenLists = false;
    EXPECT_EQ(postProcess("Dear team, new line thanks um comma bye", config), "Dear team, new line thanks um comma bye");
    EXPECT_EQ(postProcess("first buy milk, second call mom, third email the report", config),
              "first buy milk, second call mom, third email the report");
}

TEST(PostProcess, SnippetEqualToTheWholeTextWinsOverInnerKeys) {
    FlowConfig config = FlowConfig::defaults();
    // "sig" is also inside "my sig", so which key wins depends on the whole-text rule tested
    // below.
    config.snippets = {{"sig", "Best, Sam"}, {"my sig", "Cheers,\n\nSam Lee"}};
    // The whole text equals a key, so that key expands, and its blank line survives the line-break
    // joiner.
    EXPECT_EQ(postProcess("my sig", config), "Cheers,\n\nSam Lee");
    // Inside a longer text the inner key still expands in place.
    EXPECT_EQ(postProcess("thanks sig", config), "thanks Best, Sam");
}

// The limit is on the expanded text's UTF-8 size, worked out before expanding:
// each case is just under or just over it.
TEST(PostProcess, SnippetsThatWouldPassOneMegabyteLeaveTheTextUnexpanded) {
    // expands says whether the snippet should be written out. When it is false, the output must
    // equal the spoken words and the notes must flag the limit.
    struct SnippetCase {
        const char* name;
        std::string spoken;
        std::string value;
        bool expands;
    };
    const std::size_t limit = kSnippetExpansionLimit;
    // Each copy is limit/2 - 100 bytes. Two copies plus " and " make limit - 195, which is under
    // the limit; three copies pass it by about limit/2.
    const std::string half(limit / 2 - 100, 'x');
    const std::string accents = [&] {  // two bytes a letter in UTF-8, one unit in UTF-16
        std::string s;
        // Each copy is limit/2 + 2000 bytes but only limit/4 + 1000 UTF-16 units. Two copies are
        // under the limit in units and over it in bytes, so this case is refused only if bytes are
        // counted.
        for (std::size_t i = 0; i < limit / 4 + 1000; ++i) s += "\xC3\xA9";
        return s;
    }();
    const SnippetCase cases[] = {
        {"two triggers under the limit", "sig and sig", half, true},
        {"three triggers over it", "sig and sig and sig", half, false},
        {"the whole text, over it", "sig", std::string(limit + 1, 'y'), false},
        {"counted in UTF-8 bytes", "sig and sig", accents, false},
    };
    for (const auto& c : cases) {
        FlowConfig config = FlowConfig::defaults();
        // Without auto punctuation no capital or final mark is added, so a refused case can be
        // compared to the spoken text exactly.
        config.autoPunctuation = false;
        config.snippets = {{"sig", c.value}};
        PostProcessNotes notes;
        // The notes out-parameter is how a caller learns that expansion was skipped for size.
        const std::string out = postProcess(c.spoken, config, &notes);
        EXPECT_EQ(notes.snippetsOverLimit, !c.expands) << c.name;
        if (c.expands) {
            // An accepted expansion must still end within the limit, and must contain the value.
            EXPECT_LE(out.size(), limit) << c.name;
            EXPECT_NE(out.find(c.value), std::string::npos) << c.name;
        } else {
            EXPECT_EQ(out, c.spoken) << c.name;
        }
    }
}

TEST(PostProcess, SnippetsExpandInTextAlreadyLongerThanTheLimitWhenTheyDoNotLengthenIt) {
    FlowConfig config = FlowConfig::defaults();
    config.snippets = {{"brb", "ok"}, {"sig", "Best, Sam"}};
    const std::string words = [] {
        std::string s;
        while (s.size() < kSnippetExpansionLimit + 1000) s += "word ";
        return s;
    }();
    PostProcessNotes notes;
    // "brb" becomes "ok", which is no longer, so it expands although the text is already over the
    // limit.
    std::string out = postProcess(words + "brb", config, &notes);
    EXPECT_FALSE(notes.snippetsOverLimit);
    EXPECT_EQ(out.substr(out.size() - 3), " ok");

    // One that makes it longer still is refused.
    out = postProcess(words + "sig", config, &notes);
    EXPECT_TRUE(notes.snippetsOverLimit);
    // The refused trigger stays as spoken at the end.
    EXPECT_EQ(out.substr(out.size() - 4), " sig");
}

TEST(PostProcess, ReplacementsAndAcronymsApply) {
    FlowConfig config = FlowConfig::defaults();
    config.replacements = {{"gonna", "going to"}};
    config.acronyms = {"API", "NASA"};
    // The replacement may span several words, and acronyms match spoken words in any case.
    EXPECT_EQ(postProcess("we are gonna call the api and nasa", config), "we are going to call the API and NASA");
}

TEST(FormattingCommands, EncodeSwallowsSurroundingMarksAndKeepsExistingBreaks) {
    // The comma before the command and the semicolon after it are swallowed, leaving single blanks
    // around the marker.
    EXPECT_EQ(encodeFormattingCommands("Dear team, new line; thanks"), "Dear team __ZORVA_CMD_NL__ thanks");
    EXPECT_EQ(encodeFormattingCommands("a NEXT PARAGRAPH b"), "a __ZORVA_CMD_NP__ b");
    EXPECT_EQ(encodeFormattingCommands("नमस्ते नई लाइन दोस्तों"), "नमस्ते __ZORVA_CMD_NL__ दोस्तों");
    // The existing blank line is kept while the run of blanks shrinks to one, and "newline" as one
    // word is not a command.
    EXPECT_EQ(encodeFormattingCommands("first\n\nsecond   third"), "first\n\nsecond third");
    EXPECT_EQ(encodeFormattingCommands("the newline character"), "the newline character");
}

TEST(FormattingCommands, DecodeTurnsMarkersIntoBreaks) {
    EXPECT_EQ(decodeFormattingCommands("a __ZORVA_CMD_NL__ b"), "a\nb");
    EXPECT_EQ(decodeFormattingCommands("a __ZORVA_CMD_NP__ b"), "a\n\nb");
    // Two paragraph markers in a row give one paragraph break, not two.
    EXPECT_EQ(decodeFormattingCommands("a __ZORVA_CMD_NP__  __ZORVA_CMD_NP__ b"), "a\n\nb");
    // Blanks and tabs around an existing break are trimmed away.
    EXPECT_EQ(decodeFormattingCommands("a \t\n  b"), "a\nb");
}

TEST(CollapseUnintendedLineBreaks, JoinsSentenceLinesAndKeepsStructure) {
    // Lines after a colon, bullets and numbered or lettered lines keep their breaks. More than one
    // blank line shrinks to one, padding is trimmed, and a CRLF is joined like a plain break.
    const std::vector<Case> cases = {
        {"single line", "single line"},
        {"we went to\nthe market", "we went to the market"},
        {"Shopping:\nmilk", "Shopping:\nmilk"},
        {"- milk\n- bread", "- milk\n- bread"},
        {"intro\n1. first\n2) second\na) third", "intro\n1. first\n2) second\na) third"},
        {"para one\n\npara two", "para one\n\npara two"},
        {"para one\n\n\n\npara two", "para one\n\npara two"},
        {"  padded  \n  line  ", "padded line"},
        {"a\r\nb", "a b"},
    };
    for (const auto& c : cases) EXPECT_EQ(collapseUnintendedLineBreaks(c.input), c.expected) << c;
}

TEST(StripDisfluencies, RemovesOnlyListedFillersAndKeepsBreaks) {
    // Whole words only: "umbrella" and "hummus" stay. A stretched "ummm" goes, the blanks inside
    // the parentheses are tidied, and repeated marks shrink. In the last row the blank before the
    // removed filler stays in front of the break.
    const std::vector<Case> cases = {
        {"um so uh I think", "so I think"},
        {"so hmm, well, you know, it works", "so, well, it works"},
        {"the umbrella and the hummus", "the umbrella and the hummus"},
        {"yeah ummm ( uh ok )", "yeah (ok)"},
        {"मतलब हम चलते हैं", "हम चलते हैं"},
        {"stop!!! now??", "stop! now?"},
        {"one um\n\ntwo", "one \n\ntwo"},
    };
    for (const auto& c : cases) EXPECT_EQ(stripDisfluencies(c.input), c.expected) << c;
}

TEST(ConvertSpokenPunctuationWords, ReplacesWholeWordsOnly) {
    // The marks are left with blanks on both sides for the spacing step to repair. "periodic" is
    // not a match, and matching ignores case.
    const std::vector<Case> cases = {
        {"hello comma world full stop", "hello , world ."},
        {"a periodic table", "a periodic table"},
        {"done Question Mark", "done ?"},
        {"नमस्ते कॉमा दोस्त पूर्ण विराम", "नमस्ते , दोस्त ."},
    };
    for (const auto& c : cases) EXPECT_EQ(convertSpokenPunctuationWords(c.input), c.expected) << c;
}

TEST(ApplyReplacements, MatchesWholeWordsInAnyCase) {
    FlowConfig config;
    // The empty key is skipped, since "never" never appears in the output. The dot in "e.g"
    // matches only a dot, which is why "eag" stays.
    config.replacements = {{"gonna", "going to"}, {"e.g", "for example"}, {"", "never"}};
    EXPECT_EQ(applyReplacements("Gonna do it, GONNA win, not gonnabe", config), "going to do it, going to win, not gonnabe");
    EXPECT_EQ(applyReplacements("e.g this but not eag", config), "for example this but not eag");
}

TEST(ApplyReplacements, ValueIsATemplateAndAnInvalidOneIsInsertedAsWritten) {
    FlowConfig config;
    // "$0" inserts the matched word as written, so "Price" keeps its capital, and "\\$" gives a
    // literal "$". "$5" names a group the match does not have, so it is inserted literally.
    config.replacements = {{"price", "$0 (\\$5)"}, {"fee", "$5"}};
    EXPECT_EQ(applyReplacements("the Price and the fee", config), "the Price ($5) and the $5");
}

TEST(NormalizeAcronyms, WritesTheConfiguredForm) {
    // Whole words only, so "rapid" and "apis" stay as they are.
    EXPECT_EQ(normalizeAcronyms("api, Api and rapid apis", {"API"}), "API, API and rapid apis");
    // The empty acronym is skipped, and "C.I" does not match "ci", so the dot is literal.
    EXPECT_EQ(normalizeAcronyms("use c.i and ci", {"C.I", ""}), "use C.I and ci");
}

TEST(NormalizeSpacing, RepairsMarksAndSparesTokens) {
    // The rows check that a mark gets its blank in the right place, while times, decimals,
    // versions, e-mails and URLs are not split at their dots. Blank runs shrink to one, and blank
    // lines are limited to one.
    const std::vector<Case> cases = {
        {"hello ,world", "hello, world"},
        {"a  b\t\tc", "a b c"},
        {"end.Next", "end. Next"},
        {"at 10:30 and 3.5 kg", "at 10:30 and 3.5 kg"},
        {"v1.2.3 ready", "v1.2.3 ready"},
        {"mail john.doe@gmail.com,then", "mail john.doe@gmail.com, then"},
        {"go to www.site.org/a.b now", "go to www.site.org/a.b now"},
        {"one\n\n\n\ntwo", "one\n\ntwo"},
        {" x \n y ", "x\ny"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeSpacing(c.input), c.expected) << c;
}

TEST(LocalFormat, CapitalisesAndEndsTheSentence) {
    // "ß" capitalises to two letters, and only the first character changes. An accented first
    // letter is capitalised too.
    const std::vector<Case> cases = {
        {"", ""},
        {"what time is it", "What time is it."},
        {"you are coming right", "You are coming right?"},
        {"is that OK", "Is that OK?"},
        {"done already.", "Done already."},
        {"ßtraße", "SStraße."},
        {"éclair please", "Éclair please."},
    };
    for (const auto& c : cases) EXPECT_EQ(localFormat(c.input), c.expected) << c;
}

TEST(WordCount, CountsRunsBetweenBlanksAndBreaks) {
    EXPECT_EQ(wordCount(""), 0);
    EXPECT_EQ(wordCount("one\t\ntwo"), 2);
    EXPECT_EQ(wordCount("  spaced   out  "), 2);
    // A line separator and a no-break space count as breaks between words, while Devanagari vowel
    // signs stay inside their word.
    EXPECT_EQ(wordCount("a\u2028b\u00a0c"), 3);
    EXPECT_EQ(wordCount("नमस्ते दुनिया"), 2);
}

}  // namespace
}  // namespace talvex
