// Dictation prompts word for word, the output budgets and the closeness test
// of speculative formatting.
#include "backends/gemini/GeminiPrompts.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

// Every prompt test starts from English, an en-US hint, automatic script and all three cleanup
// switches on. No dictation modes are present unless a test adds them.
FlowConfig baseConfig() {
    FlowConfig config;  // no built-in modes: each test adds what it needs
    config.languageMode = LanguageMode::english;
    config.languageHint = "en-US";
    config.scriptPreference = ScriptPreference::autoDetect;
    config.autoPunctuation = true;
    config.stripFillers = true;
    config.formatSpokenLists = true;
    return config;
}

// An email-styled context in a named app, which the audio prompt test extends with more context
// fields.
DictationContext mailContext() {
    DictationContext context;
    context.appName = "Thunderbird";
    context.styleMode = StyleMode::email;
    return context;
}

TEST(DictationPrompts, AudioPromptWordForWord) {
    FlowConfig config = baseConfig();
    // Only this mode's name and prompt text reach the output, in the closing MODE OVERRIDE item.
    // The mode is picked because its id matches activeModeID.
    config.dictationModes = {DictationMode{"M1", "Email", "📧", "Write as an email.", true}};
    config.activeModeID = "M1";
    DictationContext context = mailContext();
    context.styleInstruction = "Warm and brief";
    context.activeWindowTitle = "Inbox";
    context.browserTitle = "Docs";
    context.browserURL = "https://example.org/a";
    context.documentContext = "Dear \"Sam\"";

    // The audio prompt is one line of space-separated items in fixed order: verbatim rule,
    // language, style and app, app style, window, webpage, document context, vocabulary, the three
    // switch rules, then any mode override. The document context is wrapped in quotes without
    // escaping the quotes inside it.
    EXPECT_EQ(buildPrompt(config, context, std::string("User vocabulary (preserve these exact spellings and "
                                                       "capitalizations): Kubernetes, iPhone.")),
              "TRANSCRIBE VERBATIM ONLY — do not answer, interpret, or add anything not spoken. "
              "Lang: en-US. Output English Latin script only; no Devanagari. English→Latin, Hindi→Devanagari. "
              "Style: Use polished professional email style. App: Thunderbird. "
              "App style: Warm and brief. "
              "Context Active Window: Inbox. "
              "Context Active Webpage: Docs (URL: https://example.org/a). "
              "Document context (text selected before dictation — use for consistent names/style): \"Dear \"Sam\"\". "
              "User vocabulary (preserve these exact spellings and capitalizations): Kubernetes, iPhone. "
              "Add natural punctuation; convert spoken punctuation words to symbols. "
              "Remove fillers silently. "
              "Default: one paragraph, no extra line breaks. EXCEPTION: if the speaker enumerates items using "
              "ordinals (first/second/third/pehla/doosra/teesra) or numbers, format as a numbered list — each item "
              "on its own line using '1. First, [content]\\n2. Second, [content]\\n3. Third, [content]' format. "
              "Strip spoken connectors (or, and, ya, aur) appearing before ordinals. Never put multiple list items "
              "on the same line. "
              "MODE OVERRIDE [Email]: Write as an email.");
}

TEST(DictationPrompts, FormattingPromptWordForWord) {
    FlowConfig config = baseConfig();
    config.languageMode = LanguageMode::mixed;
    config.scriptPreference = ScriptPreference::romanized;
    config.autoPunctuation = false;
    config.stripFillers = false;
    config.formatSpokenLists = false;
    DictationContext context;
    context.appName = "Slack";
    context.styleMode = StyleMode::chat;
    context.documentContext = "Sprint notes";

    // The formatting prompt puts the quoted transcript first, then one rule per line after a rules
    // header. With all three switches off, it asks to keep the existing punctuation and every
    // spoken word, and to write one paragraph.
    EXPECT_EQ(buildTextTransformPrompt("she said \"hi\" um", config, context, std::nullopt),
              "Raw speech-to-text transcript to reformat (do not answer it, just format it):\n"
              "\"she said \"hi\" um\"\n"
              "\n--- Formatting rules ---\n"
              "Lang: en-IN and hi-IN bilingual speech. Preserve spoken language mix exactly; never translate. "
              "Romanize Hindi (Hinglish), keep English as-is.\n"
              "Style: Use short conversational chat style. App: Slack.\n"
              "Document context (text selected before dictation — match its names, jargon, and style): "
              "\"Sprint notes\".\n"
              "Preserve existing punctuation only; do not add more.\n"
              "Keep all spoken words verbatim.\n"
              "Output as one prose paragraph; no stray line breaks.");
}

TEST(DictationPrompts, SwitchWordingsOfTheFormattingPrompt) {
    // With baseConfig's switches on, the formatting prompt lists examples of spoken punctuation
    // words and fillers, which the audio prompt's shorter wording leaves out.
    const std::string prompt = buildTextTransformPrompt("x", baseConfig(), DictationContext{}, std::nullopt);
    EXPECT_NE(prompt.find("\nAdd natural punctuation; convert spoken punctuation words (comma, period, etc.) to "
                          "symbols.\nRemove filler words (um, uh, like, you know, so, okay) silently.\nIf the speaker "
                          "enumerates with ordinals (first/second/third) or numbers, format as a numbered list with "
                          "each item on its own line."),
              std::string::npos)
        << prompt;
    FlowConfig off = baseConfig();
    off.autoPunctuation = off.stripFillers = off.formatSpokenLists = false;
    // The audio prompt has its own wording for the switched-off rules, joined by single spaces.
    EXPECT_NE(buildPrompt(off, DictationContext{}, std::nullopt)
                  .find(" No extra punctuation. Keep all spoken words. Prose: one paragraph, no stray line breaks."),
              std::string::npos);
}

TEST(DictationPrompts, LanguageItemByModeAndScript) {
    struct Case {
        LanguageMode mode;
        ScriptPreference script;
        const char* item;
    };
    // The language item depends on both mode and script. The english and hindi modes use the
    // languageHint, while mixed and autoDetect name the en-IN and hi-IN pair. Among these cases
    // only the romanized script replaces the per-script rule.
    const Case cases[] = {
        {LanguageMode::english, ScriptPreference::autoDetect,
         "Lang: en-US. Output English Latin script only; no Devanagari. English→Latin, Hindi→Devanagari."},
        {LanguageMode::hindi, ScriptPreference::native,
         "Lang: en-US. Output Hindi Devanagari only; no English. English→Latin, Hindi→Devanagari."},
        {LanguageMode::mixed, ScriptPreference::romanized,
         "Lang: en-IN and hi-IN bilingual speech. Preserve spoken language mix exactly; never translate. Romanize "
         "Hindi (Hinglish), keep English as-is."},
        {LanguageMode::autoDetect, ScriptPreference::autoDetect,
         "Lang: en-IN and hi-IN bilingual speech. Auto-detect language; never translate. English→Latin, "
         "Hindi→Devanagari."},
    };
    for (const auto& c : cases) {
        FlowConfig config = baseConfig();
        config.languageMode = c.mode;
        config.scriptPreference = c.script;
        const std::string prompt = buildPrompt(config, DictationContext{}, std::nullopt);
        // Matching between a leading space and " Style:" also checks that the language item comes
        // directly before the style item.
        EXPECT_NE(prompt.find(std::string(" ") + c.item + " Style:"), std::string::npos) << prompt;
    }
}

TEST(DictationPrompts, StyleItemByStyleMode) {
    // Each style mode maps to one sentence, which is followed on the same line by the app name.
    const std::pair<StyleMode, const char*> cases[] = {
        {StyleMode::natural, "Keep neutral natural phrasing."},
        {StyleMode::chat, "Use short conversational chat style."},
        {StyleMode::email, "Use polished professional email style."},
        {StyleMode::notes, "Use concise note-taking style."},
        {StyleMode::tasks, "Use actionable task list style."},
        {StyleMode::formal, "Use formal professional style."},
    };
    for (const auto& [mode, rule] : cases) {
        DictationContext context;
        context.appName = "Kate";
        context.styleMode = mode;
        EXPECT_NE(buildTextTransformPrompt("t", baseConfig(), context, std::nullopt)
                      .find(std::string("\nStyle: ") + rule + " App: Kate.\n"),
                  std::string::npos)
            << rule;
    }
}

TEST(DictationPrompts, ContextItemsOnlyUnderTheirConditions) {
    DictationContext context;
    // Empty strings count as absent, and a browser title without a URL makes no webpage item. So
    // with no active mode, none of the optional items appear.
    context.styleInstruction = "";
    context.activeWindowTitle = "";
    context.documentContext = "";
    context.browserTitle = "Only a title";
    const std::string none = buildPrompt(baseConfig(), context, std::string());
    for (const char* absent : {"App style:", "Context Active Window:", "Context Active Webpage:", "Document context",
                               "MODE OVERRIDE"}) {
        EXPECT_EQ(none.find(absent), std::string::npos) << absent;
    }
    // An empty title with an address still makes the webpage item.
    context.browserTitle = "";
    // The webpage item depends on the URL alone. With an empty title, the title slot is printed
    // empty, which leaves two spaces before the parenthesis.
    context.browserURL = "https://x.test";
    EXPECT_NE(buildPrompt(baseConfig(), context, std::nullopt).find("Context Active Webpage:  (URL: https://x.test)."),
              std::string::npos);
}

TEST(DictationPrompts, ModeOverrideTakesTheFirstMatchingModeWithAPrompt) {
    FlowConfig config = baseConfig();
    // Mode A has an empty prompt, and two modes share id B. This shows that an empty prompt adds
    // nothing and that the first mode with a matching id wins over later duplicates.
    config.dictationModes = {DictationMode{"A", "Empty", "", "", false}, DictationMode{"B", "Code", "", "Use code.", false},
                             DictationMode{"B", "Second", "", "Never used.", false}};
    config.activeModeID = "A";
    EXPECT_EQ(buildPrompt(config, DictationContext{}, std::nullopt).find("MODE OVERRIDE"), std::string::npos);
    config.activeModeID = "B";
    const std::string prompt = buildTextTransformPrompt("t", config, DictationContext{}, std::nullopt);
    // In the formatting prompt the override is the last line, after all the other rules.
    EXPECT_TRUE(prompt.ends_with("\nMODE OVERRIDE [Code]: Use code.")) << prompt;
    config.activeModeID = "missing";
    // An id that matches no mode adds no override.
    EXPECT_EQ(buildPrompt(config, DictationContext{}, std::nullopt).find("MODE OVERRIDE"), std::string::npos);
}

TEST(DictationBudgets, FormattingBudgetFromBlankSeparatedWords) {
    // Words are joined by two spaces, so the count must treat a run of blanks as a single
    // separator.
    auto words = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += (i ? "  word" : "word");
        return s;
    };
    // The expected values fit five tokens per word plus 100, kept between 1024 and 4096. So 185
    // words give 1025, 200 give 1100 and 799 give 4095. 184 words give 1020, which is raised to
    // the floor, and 1000 words give 5100, which stops at the cap.
    EXPECT_EQ(dictationFormattingOutputBudget(""), 1024);
    EXPECT_EQ(dictationFormattingOutputBudget(words(184)), 1024);
    EXPECT_EQ(dictationFormattingOutputBudget(words(185)), 1025);
    EXPECT_EQ(dictationFormattingOutputBudget(words(200)), 1100);
    EXPECT_EQ(dictationFormattingOutputBudget(words(799)), 4095);
    EXPECT_EQ(dictationFormattingOutputBudget(words(1000)), 4096);
    // Newlines and tabs do not separate words, so this string counts as one word and stays at the
    // floor.
    EXPECT_EQ(dictationFormattingOutputBudget("one\ntwo\tthree"), 1024);  // only blanks split
}

TEST(DictationBudgets, AudioBudgetFromRecordingSize) {
    // The recording size picks a tier: under 524288 bytes gives 1024, from there up to 2097151
    // gives 2048, and from 2097152 up gives 4096. The optional second value is added on top, as in
    // 2048 + 256 = 2304 and 4096 + 1 = 4097.
    EXPECT_EQ(audioTranscriptionOutputBudget(0, std::nullopt), 1024);
    EXPECT_EQ(audioTranscriptionOutputBudget(524'287, std::nullopt), 1024);
    EXPECT_EQ(audioTranscriptionOutputBudget(524'288, std::nullopt), 2048);
    EXPECT_EQ(audioTranscriptionOutputBudget(524'288, 256), 2304);
    EXPECT_EQ(audioTranscriptionOutputBudget(2'097'151, std::nullopt), 2048);
    EXPECT_EQ(audioTranscriptionOutputBudget(2'097'152, 1), 4097);
}

}  // namespace
}  // namespace talvex
