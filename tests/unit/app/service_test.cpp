#include "app/VantorService.h"

#include <gtest/gtest.h>
#include <unistd.h>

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
