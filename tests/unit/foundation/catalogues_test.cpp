/*
 * Checks the fixed catalogues the configuration is built from: HUD themes, meeting templates,
 * built-in dictation modes and utilities, the voice workflow list, and the per-app overrides and
 * styles in the defaults. The tests only read lookups or freshly built default lists and keep no
 * state of their own, so they can run in any order.
 */
#include "config/VoiceWorkflow.h"
#include "config/Catalogues.h"
#include "config/FlowConfig.h"

#include <gtest/gtest.h>

#include <set>

using namespace talvex;

// forIndex clamps rather than wraps. With eight themes, 99 maps to the last one and -3 to the
// first; wrapping would give 99 % 8 = 3, Midnight Blue, which the first expectation rules out.
TEST(Catalogues, ThemeIndexIsClamped) {
    EXPECT_EQ(HUDTheme::forIndex(99).name, "Rounded Square");
    EXPECT_EQ(HUDTheme::forIndex(-3).name, "Dark Glass");
    EXPECT_EQ(HUDTheme::forIndex(3).name, "Midnight Blue");
    EXPECT_EQ(HUDTheme::themes().size(), 8u);
    EXPECT_DOUBLE_EQ(HUDTheme::forIndex(7).cornerRadiusFraction, 0.22);
}

// An unknown id falls back to the default template instead of failing. The default prompt is
// compared in full, so any change to its wording shows up here.
TEST(Catalogues, MeetingTemplateLookupFallsBackToDefault) {
    EXPECT_EQ(MeetingTemplate::lookup("standup").name, "Daily Stand-up");
    EXPECT_EQ(MeetingTemplate::lookup("nope").id, "default");
    const std::string& standup = MeetingTemplate::lookup("standup").systemPrompt;
    EXPECT_NE(standup.find("  \"decisions\": [],\n"), std::string::npos);
    EXPECT_EQ(MeetingTemplate::lookup("default").systemPrompt,
              "You are a meeting notes assistant. Read the transcript below and produce structured meeting notes.\n\n"
              "Return ONLY valid JSON in this exact schema (no markdown fences):\n{\n"
              "  \"title\": \"<4-8 word title>\",\n  \"summary\": \"<2-3 sentence executive summary>\",\n"
              "  \"keyPoints\": [\"<key discussion point>\", ...],\n  \"decisions\": [\"<decision made>\", ...],\n"
              "  \"actionItems\": [\"<Action Item (owner if known)>\", ...],\n"
              "  \"followUps\": [\"<follow-up item>\", ...]\n}");
}

TEST(Catalogues, BuiltInModesAndUtilitiesKeepTheirIdsAndOrder) {
    const auto& modes = DictationMode::builtIn();
    ASSERT_EQ(modes.size(), 5u);
    EXPECT_EQ(modes[0].id, DictationMode::standardID);
    EXPECT_EQ(modes[0].prompt, "");
    EXPECT_EQ(modes[4].name, "Meeting Notes");
    const auto& utilities = CustomUtility::builtIn();
    ASSERT_EQ(utilities.size(), 4u);
    EXPECT_EQ(utilities[3].id, CustomUtility::simplifyID);
    for (const auto& m : modes) EXPECT_TRUE(m.isBuiltIn);
}

// defaults() is called twice to show that ids are made per call. The same entry gets a different
// id in each list, every id is already canonical, and all 110 are distinct within one list.
// Exactly two entries start disabled.
TEST(VoiceWorkflowCatalogue, HasEveryTriggerInOrderWithFreshIds) {
    const auto first = VoiceWorkflow::defaults();
    const auto second = VoiceWorkflow::defaults();
    ASSERT_EQ(first.size(), 110u);
    EXPECT_EQ(first[0].triggerPhrase, "open google");
    EXPECT_EQ(first[19].triggerPhrase, "open chatgpt");
    EXPECT_EQ(first[60].triggerPhrase, "new email");
    EXPECT_EQ(first[109].triggerPhrase, "unmute mic");
    std::set<std::string> ids;
    for (std::size_t i = 0; i < first.size(); ++i) {
        ids.insert(first[i].id);
        EXPECT_NE(first[i].id, second[i].id);
        EXPECT_EQ(canonicalUUID(first[i].id), first[i].id);
        EXPECT_TRUE(first[i].isBuiltIn);
        EXPECT_FALSE(first[i].actionDescription.empty()) << first[i].triggerPhrase;
        const bool disabled = first[i].triggerPhrase == "ask perplexity" || first[i].triggerPhrase == "open duckduckgo";
        EXPECT_EQ(first[i].isEnabled, !disabled) << first[i].triggerPhrase;
    }
    EXPECT_EQ(ids.size(), 110u);
    // Duplicated triggers stay where they are; the first occurrence wins when matching.
    int github = 0, twitter = 0, figma = 0;
    for (const auto& w : first) {
        github += w.triggerPhrase == "search github";
        twitter += w.triggerPhrase == "search twitter";
        figma += w.triggerPhrase == "open figma";
    }
    EXPECT_EQ(github, 2);
    EXPECT_EQ(twitter, 2);
    EXPECT_EQ(figma, 2);
}

// Each web-search template must end where the query text goes, at '=' or '/', and must start with
// https. rfind with position 0 is a prefix test.
TEST(VoiceWorkflowCatalogue, WebSearchTemplatesEndWhereTheQueryGoes) {
    for (const auto& w : VoiceWorkflow::defaults()) {
        if (w.actionType != VoiceWorkflow::ActionType::webSearch) continue;
        const char last = w.actionValue.back();
        EXPECT_TRUE(last == '=' || last == '/') << w.triggerPhrase << ": " << w.actionValue;
        EXPECT_EQ(w.actionValue.rfind("https://", 0), 0u) << w.triggerPhrase;
    }
}

// What a Linux user reads in the built-in styles and modes names no macOS
// application or Apple platform.
TEST(Catalogues, BuiltInStylesAndModesNameNoApplePlatform) {
    // Gathers the ids from both per-app maps of the defaults. The ASSERT keeps the check from
    // passing with nothing to check.
    const FlowConfig defaults = FlowConfig::defaults();
    std::vector<std::string> appIDs;
    for (const auto& [id, mode] : defaults.appModeOverrides) appIDs.push_back(id);
    for (const auto& [id, style] : defaults.appStyles) appIDs.push_back(id);
    ASSERT_FALSE(appIDs.empty());
    for (const auto& id : appIDs) EXPECT_EQ(id.find("com.apple."), std::string::npos) << id;
    for (const auto& mode : DictationMode::builtIn())
        for (const char* word : {"Apple", "macOS", "iOS", "\u2318"})
            EXPECT_EQ(mode.prompt.find(word), std::string::npos) << mode.name << " names " << word;
}
