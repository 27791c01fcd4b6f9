#include "app/VantorService.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDate>
#include <QLocale>

#include <fstream>
#include <sstream>

using namespace talvex;

namespace {
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char tmpl[] = "/tmp/talvex-service-test.XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};
}  // namespace

TEST(StartupSummary, PrintsTheSettingsInOrder) {
    FlowConfig c = FlowConfig::defaults();
    c.languageMode = LanguageMode::autoDetect;
    c.scriptPreference = ScriptPreference::romanized;
    c.defaultStyleMode = StyleMode::formal;
    const std::string text = startupSummary(c, "/home/u/.talvex/config.json");
    EXPECT_EQ(text,
              "Talvex started\n"
              "Config: /home/u/.talvex/config.json\n"
              "Model: gemini-2.5-flash\n"
              "Language hint: en-US\n"
              "Language mode: auto\n"
              "Script preference: romanized\n"
              "Default style mode: formal\n"
              "Retry attempts: 0\n"
              "Minimum recording duration: 220ms\n"
              "Max recording duration: 90s\n");
}

TEST(VantorService, PersistConfigSavesAndAFailedSaveKeepsTheInMemoryCopy) {
    TempDir dir;
    auto service = VantorService::create(ConfigStore(dir.path / "config.json"));
    service->mutableConfig().geminiModel = "saved-model";
    service->persistConfig();
    EXPECT_EQ(ConfigStore(dir.path / "config.json").loadOrCreate().geminiModel, "saved-model");

    // A directory where the file should be makes the save fail, whoever runs the test.
    std::filesystem::remove(dir.path / "config.json");
    std::filesystem::create_directory(dir.path / "config.json");
    service->mutableConfig().geminiModel = "unsaved-model";
    ::testing::internal::CaptureStdout();
    service->persistConfig();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Config save failed: ", 0), 0u) << out;
    EXPECT_EQ(service->config().geminiModel, "unsaved-model");
}

TEST(VantorService, ConstructionFailsOnABrokenConfiguration) {
    TempDir dir;
    std::ofstream(dir.path / "config.json") << R"({"hotkey": {"keyCode": 58}})";
    EXPECT_THROW(VantorService::create(ConfigStore(dir.path / "config.json")), ConfigError);
}

TEST(Corrections, OnlyASingleChangedWordFromTheInsertedTextCounts) {
    using R = std::optional<std::pair<std::string, std::string>>;
    const std::tuple<const char*, const char*, const char*, R> cases[] = {
        {"Meet Jon at noon.", "Meet John at noon.", "Meet Jon at noon.", R({"jon", "john"})},
        {"Meet Jon at noon.", "Meet John at ten.", "Meet Jon at noon.", std::nullopt},     // two words changed
        {"Hello Jon. Meet Jon", "Hello Jon. Meet Jon", "Meet Jon", std::nullopt},         // nothing changed
        {"Dear Sir, thanks", "Dear Madam, thanks", "thanks", std::nullopt},               // not from the dictation
        {"one two", "one two three", "one two", std::nullopt},                            // word added
        {"café crème", "café brûlée", "café crème", R({"crème", "brûlée"})},
    };
    for (const auto& [before, after, inserted, expected] : cases)
        EXPECT_EQ(detectSingleWordReplacement(before, after, inserted), expected) << before << " -> " << after;
}

TEST(VantorService, DynamicExpansionsReplaceEveryTokenOnlyWhenEnabled) {
    TempDir dir;
    auto service = VantorService::create(ConfigStore(dir.path / "config.json"));
    const std::string text = service->performDynamicExpansions("On :date at :time, :name wrote :date");
    EXPECT_EQ(text.find(":date"), std::string::npos);
    EXPECT_EQ(text.find(":time"), std::string::npos);
    EXPECT_EQ(text.find(":name"), std::string::npos);
    const QDate today = QDate::currentDate();
    const std::string date = QLocale(QLocale::English).toString(today, "MMMM d, yyyy").toStdString();
    EXPECT_EQ(text.rfind("On " + date + " at ", 0), 0u) << text;
    EXPECT_NE(text.find(" wrote " + date), std::string::npos) << text;
    service->mutableConfig().dynamicExpansionsEnabled = false;
    EXPECT_EQ(service->performDynamicExpansions("On :date"), "On :date");
}
