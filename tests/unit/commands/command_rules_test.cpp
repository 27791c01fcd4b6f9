#include "commands/SelectionCopy.h"
#include "config/FlowConfig.h"

#include <gtest/gtest.h>

using namespace talvex;

TEST(CommandModeRules, TheCommandKeyClashesOnlyWithAHotkeyOfTheSameKeyAndNoModifiers) {
    struct Case {
        std::int64_t commandKey;
        HotkeyConfig hotkey;
        bool clashes;
    };
    const Case cases[] = {
        {61, {59, {}}, false},                          // the defaults: Right Alt and Left Control
        {61, {61, {}}, true},                           // both on Right Alt
        {61, {61, {HotkeyModifier::command}}, false},   // Super+Right Alt leaves Right Alt alone
        {59, {49, {HotkeyModifier::control}}, false},   // Ctrl+Space
    };
    for (const auto& c : cases)
        EXPECT_EQ(commandKeyClashesWithHotkey(c.commandKey, c.hotkey), c.clashes)
            << c.commandKey << " vs " << c.hotkey.keyCode << " with " << c.hotkey.modifiers.size() << " modifiers";
}

TEST(CommandModeRules, AnAnswerCutOffMidSentenceIsRejectedWhateverTheInstruction) {
    const std::pair<const char*, bool> cases[] = {
        {"Please send the report by Friday.", true},
        {"शुक्रवार तक रिपोर्ट भेज दीजिए।", true},
        {"  A short answer\n", true},
        // A summary may drop items and be much shorter than the selection: the
        // instruction is unknown, so neither counts against it.
        {"- milk", true},
        {"Please send the report by Friday,", false},
        {"Here is the list:", false},
        {"We should meet regarding", false},
        {"Subject: Report\nHi team,\nThe report", false},
        {"", false},
        {" \n\t", false},
    };
    for (const auto& [answer, complete] : cases)
        EXPECT_EQ(commandResultLooksComplete(answer), complete) << '"' << answer << '"';
}
