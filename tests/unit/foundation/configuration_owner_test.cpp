/*
 * Tests for ConfigurationOwner, which holds the current FlowConfig, saves each edit through its
 * ConfigStore, then makes the edit current, then calls its observers with the before and after
 * values. Edits arrive either through change, which runs a mutating lambda and returns a result
 * with saved and error, or through changeFieldsEdited, which applies only the fields that differ
 * between an editor's snapshot and its edited copy. The tests check that order of steps, that an
 * edit changing nothing announces nothing, and that a refused value or a failed save leaves both
 * the file and memory untouched.
 */
#include "config/ConfigurationOwner.h"

#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>
#include <set>
#include <sstream>

using namespace talvex;

namespace {

using Dir = talvex::testing::TempDir;

// Reads the whole file as raw bytes, so a test can compare the file before and after a refused
// change byte for byte.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(ConfigurationOwner, TheFieldListNamesEveryStoredSetting) {
    // Each FlowConfig field is stored under its own name; the list the owner
    // carries edits with must name them all, or an edit would be lost.
    FlowConfig c = FlowConfig::defaults();
    // Sets the string fields to non-empty values before encoding, so the stored key set comes from
    // a config where these fields hold data.
    c.preferredInputDeviceUID = "mic";
    c.offlineWhisperBinaryPath = c.offlineWhisperModelPath = c.parakeetBinaryPath = c.parakeetModelPath = "/x";
    std::set<std::string> stored;
    // The keys of the encoded JSON object are the stored names. Comparing them as sets ignores
    // order and catches both unlisted and extra names.
    const auto encoded = nlohmann::json::parse(ConfigStore::encode(c));
    for (const auto& item : encoded.items()) stored.insert(item.key());
    std::set<std::string> listed;
// The X-macro expands TALVEX_LIST_FIELD once per field, and the preprocessor's # operator turns
// each field name into a string.
#define TALVEX_LIST_FIELD(name) listed.insert(#name);
    TALVEX_FLOW_CONFIG_FIELDS(TALVEX_LIST_FIELD)
#undef TALVEX_LIST_FIELD
    EXPECT_EQ(listed, stored);
}

TEST(ConfigurationOwner, AChangeIsSavedThenMadeCurrentThenAnnounced) {
    Dir dir("talvex-owner-test");
    ConfigurationOwner owner(ConfigStore(dir.path / "config.json"), FlowConfig::defaults());
    std::vector<std::vector<std::string>> seen;
    // observe returns a token that stopObserving later takes to detach this callback.
    const auto token = owner.observe([&](const FlowConfig& before, const FlowConfig& after) {
        // Observers run after the file holds the new value.
        EXPECT_EQ(ConfigStore(dir.path / "config.json").loadOrCreate().soundMode, after.soundMode);
        // changedFieldNames names the fields whose values differ between before and after. The
        // expected result below holds one notice naming one field.
        seen.push_back(changedFieldNames(before, after));
    });
    EXPECT_TRUE(owner.change([](FlowConfig& c) { c.soundMode = SoundMode::none; }).saved);
    EXPECT_EQ(owner.current().soundMode, SoundMode::none);
    EXPECT_TRUE(owner.change([](FlowConfig& c) { c.soundMode = SoundMode::none; }).saved);  // no change: no notice
    owner.stopObserving(token);
    // After stopObserving this callback is gone, so the wakeWord change is saved but not recorded,
    // and seen ends with only the first soundMode notice.
    EXPECT_TRUE(owner.change([](FlowConfig& c) { c.wakeWord = "forward"; }).saved);
    EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"soundMode"}}));
}

TEST(ConfigurationOwner, AFailedSaveOrAnUnreadableValueLeavesFileAndMemoryAsTheyWere) {
    Dir dir("talvex-owner-test");
    const auto file = dir.path / "config.json";
    ConfigurationOwner owner(ConfigStore(file), FlowConfig::defaults());
    // The first save creates the file, giving a known on-disk baseline for the byte comparison
    // below.
    ASSERT_TRUE(owner.change([](FlowConfig& c) { c.wakeWord = "forward"; }).saved);
    const std::string onDisk = readFile(file);
    int notices = 0;
    owner.observe([&](const FlowConfig&, const FlowConfig&) { ++notices; });

    // A value the file could not be read back with is refused before saving.
    const auto refused = owner.change([](FlowConfig& c) {
        c.wakeWord = "lost";
        c.hudPosition = {std::numeric_limits<double>::quiet_NaN(), 0};  // written as null
    });
    // The whole edit is refused, so the wakeWord set in the same lambda does not get through
    // either, and the error names the field that could not be read back.
    EXPECT_FALSE(refused.saved);
    EXPECT_NE(refused.error.find("hudPosition"), std::string::npos) << refused.error;
    EXPECT_EQ(owner.current().wakeWord, "forward");
    EXPECT_TRUE(readFile(file) == onDisk) << "the file was rewritten";

    // A save that fails (the file's folder cannot be made: a file is in its place).
    std::ofstream(dir.path / "taken") << "not a folder";
    // The second owner starts from the first owner's current value, so wakeWord is forward in
    // both. Its store points below a plain file, so making the folder fails.
    ConfigurationOwner blocked(ConfigStore(dir.path / "taken" / "config.json"), owner.current());
    blocked.observe([&](const FlowConfig&, const FlowConfig&) { ++notices; });
    const auto failed = blocked.change([](FlowConfig& c) { c.wakeWord = "lost"; });
    EXPECT_FALSE(failed.saved);
    EXPECT_FALSE(failed.error.empty());
    EXPECT_EQ(blocked.current().wakeWord, "forward");
    // The blocking file is still a regular file: the failed save neither replaced nor removed it.
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path / "taken"));
    // notices counts calls from both observers. Zero means neither the refused change nor the
    // failed one announced anything.
    EXPECT_EQ(notices, 0);
}

TEST(ConfigurationOwner, AnEditorsCopyCarriesOnlyWhatItChanged) {
    Dir dir("talvex-owner-test");
    ConfigurationOwner owner(ConfigStore(dir.path / "config.json"), FlowConfig::defaults());
    // A window took its copy, then the tray chose another engine and the HUD moved.
    const FlowConfig shown = owner.current();
    ASSERT_TRUE(owner.change([](FlowConfig& c) {
                         c.transcriptionBackend = TranscriptionBackend::parakeet;
                         c.hudPosition = {10, 20};
                     }).saved);
    // edited is taken from the stale copy, so it still holds the old backend and HUD position.
    // changeFieldsEdited has to diff against shown, not against current, to leave those two alone.
    FlowConfig edited = shown;
    edited.autoPunctuation = !shown.autoPunctuation;
    edited.voiceWorkflows.front().isEnabled = !shown.voiceWorkflows.front().isEnabled;
    ASSERT_TRUE(owner.changeFieldsEdited(shown, edited).saved);
    // The fields changed by the tray and the HUD survive, and the two fields the window edited are
    // applied on top of them.
    EXPECT_EQ(owner.current().transcriptionBackend, TranscriptionBackend::parakeet);
    EXPECT_EQ(owner.current().hudPosition, (std::array<double, 2>{10, 20}));
    EXPECT_EQ(owner.current().autoPunctuation, edited.autoPunctuation);
    EXPECT_EQ(owner.current().voiceWorkflows, edited.voiceWorkflows);
    // Reloading from disk shows that the merged value was saved, not just kept in memory.
    EXPECT_EQ(ConfigStore(dir.path / "config.json").loadOrCreate().transcriptionBackend, TranscriptionBackend::parakeet);
}
