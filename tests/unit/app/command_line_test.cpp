/*
 * Checks the command-line layer: how parseCommand picks one command from the argument list and the
 * exact text of its errors. It also covers how readAPIKeyFromStdin and requireUTF8APIKey trim and
 * validate a key, and the line layout of usageText.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace talvex;
using Kind = StartupCommand::Kind;

TEST(ParseCommand, SelectsTheCommandFromTheFirstArgumentOnly) {
    // Only the first argument chooses the command and trailing arguments are ignored, so "--help
    // --clear-api-key" means help. A key value is kept verbatim, including surrounding spaces and
    // the empty string.
    const std::pair<std::vector<std::string>, StartupCommand> cases[] = {
        {{}, {Kind::run, ""}},
        {{"--set-api-key", "  abc  "}, {Kind::setAPIKey, "  abc  "}},
        {{"--set-api-key", ""}, {Kind::setAPIKey, ""}},
        {{"--set-api-key-stdin", "extra"}, {Kind::setAPIKeyStdin, ""}},
        {{"--clear-api-key"}, {Kind::clearAPIKey, ""}},
        {{"--help", "--clear-api-key"}, {Kind::help, ""}},
        {{"-h"}, {Kind::help, ""}},
        {{"--version"}, {Kind::version, ""}},
        {{"--post-process", "x"}, {Kind::postProcess, ""}},
        {{"--transcribe", "a b.wav", "extra"}, {Kind::transcribe, "a b.wav"}},
    };
    for (const auto& [args, expected] : cases) EXPECT_EQ(parseCommand(args), expected);
}

TEST(ParseCommand, ErrorsCarryTheirFlagOrArgument) {
    try {
        parseCommand({"--set-api-key"});
        FAIL();
    } catch (const CLIError& e) {
        EXPECT_STREQ(e.what(), "Missing value for --set-api-key.");
    }
    // Each bad first argument fails even with a valid "--help" after it. Matching is case
    // sensitive, needs the leading dashes, and accepts no "--flag=value" form.
    for (const std::string arg : {"--Help", "help", "", "--set-api-key=abc"}) {
        try {
            parseCommand({arg, "--help"});
            FAIL() << arg;
        } catch (const CLIError& e) {
            EXPECT_EQ(std::string(e.what()), "Unknown argument: " + arg + ". Use --help to list commands.");
        }
    }
}

TEST(ReadAPIKeyFromStdin, TrimsAndRejectsEmptyOrUndecodableInput) {
    // Leading and trailing newlines, spaces and tabs are trimmed, while inner spaces stay.
    std::istringstream padded("\n  key-123 \t\n");
    EXPECT_EQ(readAPIKeyFromStdin(padded), "key-123");
    std::istringstream inner("a b");
    EXPECT_EQ(readAPIKeyFromStdin(inner), "a b");
    const struct {
        std::string input;
        const char* message;
    } bad[] = {
        {"  \n\t ", "API key cannot be empty."},
        {"", "API key cannot be empty."},
        {"\xff\xfe key", "API key must be valid UTF-8 text."},
        {"key\xc3", "API key must be valid UTF-8 text."},  // cut in the middle of a character
    };
    // Whitespace-only and empty input both count as empty; stray bytes and a multibyte sequence
    // cut short both fail the UTF-8 check.
    for (const auto& c : bad) {
        std::istringstream in(c.input);
        try {
            readAPIKeyFromStdin(in);
            ADD_FAILURE() << "accepted " << c.input;
        } catch (const CLIError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_NO_THROW(requireUTF8APIKey("clé-ключ"));
    try {
        requireUTF8APIKey("key\xff");
        ADD_FAILURE() << "a key that is not UTF-8 was accepted";
    } catch (const CLIError& e) {
        EXPECT_STREQ(e.what(), "API key must be valid UTF-8 text.");
    }
}

// The first five lines are fixed in order, and any further line must start with "  talvex --", so
// extras can only add flags.
TEST(UsageText, KeepsItsFourCommandLinesAndAddsTheExtras) {
    const std::string text = usageText("talvex");
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "talvex usage:");
    EXPECT_EQ(lines[1].substr(0, 9), "  talvex ");
    EXPECT_NE(lines[2].find("talvex --set-api-key <KEY>"), std::string::npos);
    EXPECT_NE(lines[2].find("(less secure: may end up in shell history)"), std::string::npos);
    EXPECT_EQ(lines[3], "  printf '%s' 'KEY' | talvex --set-api-key-stdin");
    EXPECT_EQ(lines[4], "  talvex --clear-api-key");
    for (std::size_t i = 5; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("  talvex --", 0), 0u) << lines[i];
}
