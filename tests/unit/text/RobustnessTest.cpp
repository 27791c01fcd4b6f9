// Hostile input: invalid UTF-8, patterns that backtrack without end, threads.
#include "config/FlowConfig.h"
#include "core/UnicodeText.h"
#include "text/EntityNormalizers.h"
#include "text/LanguageMode.h"
#include "text/SpokenLists.h"
#include "text/TextRegex.h"
#include "text/TranscriptPostProcessor.h"

#include <gtest/gtest.h>
#include "Utf8Check.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace talvex {
namespace {

using talvex::testing::isValidUtf8;

// Every input goes through every function, and the only check here is that the output is valid
// UTF-8. Two exact results at the end then pin down what is kept.
TEST(InvalidUtf8, EveryFunctionReturnsValidUtf8AndKeepsTheRest) {
    // The length arguments matter. Without the 10, the NUL would end the string at "nul" and the
    // bytes after it would never reach the functions. The other strings carry the kinds of
    // malformed sequences their own words name, set among ordinary words, so the functions must
    // keep the rest.
    const std::vector<std::string> inputs = {
        std::string("um hello\xFF comma world"),
        std::string("\xC3\x28 first buy milk, second call\xE2\x82 mom, third pay\xF0\x9F the bill"),
        std::string("\xED\xA0\x80 surrogate half, new line \xC0\xAF overlong"),
        std::string("मीटिंग\xE0\xA4 at 5 pm sorry 6 pm"),
        std::string("\x80\x80\x80", 3),
        std::string("nul\0inside", 10),
    };
    // One default config is shared by the postProcess lambda through its reference capture. It
    // outlives every call in the loops.
    const FlowConfig config = FlowConfig::defaults();
    using Fn = std::function<std::string(const std::string&)>;
    // Each entry pairs a label for the failure message with a callable. The lambdas adapt
    // functions that need a config or a bullet style to the one-argument Fn shape.
    const std::vector<std::pair<const char*, Fn>> functions = {
        {"postProcess", [&](const std::string& s) { return postProcess(s, config); }},
        {"encode", encodeFormattingCommands},
        {"collapse", collapseUnintendedLineBreaks},
        {"strip", stripDisfluencies},
        {"spacing", normalizeSpacing},
        {"localFormat", localFormat},
        {"list", [](const std::string& s) { return formatSpokenListIfNeeded(s, "dash"); }},
        {"bullets", [](const std::string& s) { return normalizeBulletedLines(s, "dash"); }},
        {"contact", normalizeContactAndWebTokensIfNeeded},
        {"corrections", resolveSelfCorrections},
        {"leakage", normalizeDevanagariEnglishLeakage},
        {"transliterate", transliterateDevanagariToLatin},
        {"canonical", canonicalCommandText},
    };
    for (const auto& input : inputs) {
        for (const auto& [name, fn] : functions) {
            const std::string out = fn(input);
            // PrintToString prints the input with its bytes escaped, so a failing case shows which
            // malformed sequence caused it.
            EXPECT_TRUE(isValidUtf8(out)) << name << " on " << ::testing::PrintToString(input);
        }
    }
    // The filler, the spoken comma and the stray byte are handled together here. The byte is
    // replaced by a three-byte sequence rather than dropped, the comma attaches to "hello", and
    // "world" survives.
    EXPECT_EQ(postProcess(std::string("um hello\xFF comma world"), config), "hello\xEF\xBF\xBD, world");
    // A bad byte stuck to a word neither splits it nor hides the next word: "a\xFF" and "b" count
    // as two.
    EXPECT_EQ(wordCount(std::string("a\xFF b")), 2);
}

// A pass that runs out of its match budget leaves its step's input as it was;
// here the command pattern backtracks over a long run of blanks that is not
// followed by the command and gives up, so the spoken words stay.
TEST(MatchBudget, AFailedPassLeavesTheTextUnchanged) {
    // The input has 30000 blanks between "a" and "b". In the expected output the blanks are still
    // reduced to one while "new line" stays as words, so only the command replacement gives up on
    // its budget.
    const std::string hostile = "a" + std::string(30000, ' ') + "b new line c";
    EXPECT_EQ(encodeFormattingCommands(hostile), "a b new line c");
    // A short run is matched normally.
    std::string shortRun(1, 'a');
    // Same shape as the hostile input: "a", ten blanks, then "b new line c".
    shortRun.append(10, ' ').append("b new line c");
    // With ten blanks the same pattern ends within budget, so the command becomes the newline
    // marker and the blanks still collapse.
    EXPECT_EQ(encodeFormattingCommands(shortRun), "a b __ZORVA_CMD_NL__ c");
}

// ICU marks a string it could not allocate as bogus and reads it as empty:
// the conversions and passes turn one into std::bad_alloc.
TEST(OutOfMemory, ABogusStringIsAnAllocationFailureNotAnEmptyText) {
    text::UStr bogus(u"lost");
    bogus.setToBogus();
    // toUtf8 throws instead of returning "", so a failed allocation cannot pass as an empty
    // transcript.
    EXPECT_THROW(text::toUtf8(bogus), std::bad_alloc);
    text::UStr fine(u"kept");
    EXPECT_EQ(text::toUtf8(fine), "kept");
    // A default-constructed UStr is empty but not bogus, so the check lets it through. Empty and
    // bogus stay two different cases.
    EXPECT_NO_THROW(text::throwIfBogus(text::UStr()));
}

TEST(MatchBudget, AnUncompilablePatternLeavesTheTextUnchanged) {
    // The unbalanced parenthesis cannot compile, yet the object is still built; it reports the
    // failure through ok().
    const text::Regex bad(u"(unclosed");
    text::UStr t(u"some text");
    EXPECT_FALSE(bad.ok());
    // replaceAll returns false and leaves t as it was, which the next line confirms.
    EXPECT_FALSE(bad.replaceAll(t, u"x"));
    EXPECT_EQ(t, text::UStr(u"some text"));
    // search and findAll on a broken pattern answer as "no match" rather than throwing.
    EXPECT_FALSE(bad.search(t));
    EXPECT_TRUE(bad.findAll(t).empty());
}

TEST(Threads, ConcurrentCallsGiveTheSameResults) {
    // The immediately invoked lambda yields a const config carrying an acronym and a replacement,
    // so the threads also run those lookups.
    const FlowConfig config = [] {
        FlowConfig c = FlowConfig::defaults();
        c.acronyms = {"API"};
        c.replacements = {{"gonna", "going to"}};
        return c;
    }();
    const std::vector<std::string> inputs = {
        "um I'm gonna call the api comma ok",
        "I have three things to do: first buy milk, second call mom, third email the report, thanks",
        "मीटिंग at 5 pm sorry 6 pm new paragraph email a at the rate b dot com",
        "नमस्ते दुनिया",
    };
    std::vector<std::string> expected;
    // Expected strings are computed on one thread first. Joining both functions' outputs with "|"
    // lets one comparison cover both.
    for (const auto& in : inputs) expected.push_back(postProcess(in, config) + "|" + transliterateDevanagariToLatin(in));

    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so the counters need no lock. They are read only after
    // every join.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value so each thread keeps its own index. Inputs, config and expected
        // are shared by reference and only read.
        threads.emplace_back([&, t] {
            // 50 rounds of 4 inputs give 200 calls per thread, 800 in all.
            for (int round = 0; round < 50; ++round) {
                for (size_t i = 0; i < inputs.size(); ++i) {
                    const std::string got = postProcess(inputs[i], config) + "|" + transliterateDevanagariToLatin(inputs[i]);
                    if (got != expected[i]) ++mismatches[t];
                }
            }
        });
    }
    // Joining before the checks makes each thread's counter final when it is read.
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace talvex
