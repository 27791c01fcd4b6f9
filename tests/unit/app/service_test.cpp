/*
 * Exercises the service layer against a temporary config file. It checks the startup summary text,
 * saving the config and surviving a failed save, and rejecting a bad config at creation. It also
 * checks single-word correction detection, token expansion, and keeping the configured API key
 * variable out of child process environments.
 */
#include "app/VantorService.h"
#include "commands/VoiceWorkflowActions.h"
#include "platform/ChildProcess.h"

#include "TempDir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDate>
#include <QLocale>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

using namespace talvex;
using talvex::testing::TempDir;

// Apart from the three modes set here, every line shows a value taken from FlowConfig::defaults,
// such as the model and the 220 ms minimum.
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
    TempDir dir("talvex-service-test");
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
    // The failure is reported on standard output, and the value set before the failed save stays
    // in memory.
    EXPECT_EQ(out.rfind("Config save failed: ", 0), 0u) << out;
    EXPECT_EQ(service->config().geminiModel, "unsaved-model");
}

TEST(VantorService, ConstructionFailsOnABrokenConfiguration) {
    TempDir dir("talvex-service-test");
    std::ofstream(dir.path / "config.json") << R"({"hotkey": {"keyCode": 58}})";
    // A hotkey object holding only keyCode is enough for create to throw ConfigError instead of
    // returning a service.
    EXPECT_THROW(VantorService::create(ConfigStore(dir.path / "config.json")), ConfigError);
}

TEST(Corrections, OnlyASingleChangedWordFromTheInsertedTextCounts) {
    using R = std::optional<std::pair<std::string, std::string>>;
    // Each case gives the text before, the text after and the inserted dictation. A lowercased
    // pair comes back only when exactly one word of the inserted text changed into one other word,
    // as "Jon" into "John"; non-ASCII words work the same way.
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
    TempDir dir("talvex-service-test");
    auto service = VantorService::create(ConfigStore(dir.path / "config.json"));
    // ":date" appears twice and both occurrences must be replaced, along with :time and :name.
    const std::string text = service->performDynamicExpansions("On :date at :time, :name wrote :date");
    EXPECT_EQ(text.find(":date"), std::string::npos);
    EXPECT_EQ(text.find(":time"), std::string::npos);
    EXPECT_EQ(text.find(":name"), std::string::npos);
    const QDate today = QDate::currentDate();
    // The date is expected in English long form, built with the same QLocale pattern the check
    // uses.
    const std::string date = QLocale(QLocale::English).toString(today, "MMMM d, yyyy").toStdString();
    EXPECT_EQ(text.rfind("On " + date + " at ", 0), 0u) << text;
    EXPECT_NE(text.find(" wrote " + date), std::string::npos) << text;
    service->mutableConfig().dynamicExpansionsEnabled = false;
    // With expansions disabled, the text comes back untouched.
    EXPECT_EQ(service->performDynamicExpansions("On :date"), "On :date");
}

TEST(VantorService, TheAPIKeyInTheEnvironmentNeverReachesChildProcesses) {
    TempDir dir("talvex-service-test");
    const std::filesystem::path bin = dir.path / "bin";
    std::filesystem::create_directory(bin);
    // A stand-in for xdg-open that writes what it was started with.
    const std::filesystem::path opener = bin / "xdg-open";
    {
        std::ofstream script(opener);
        // The script writes env to a .part file and then renames it, so the polling loop never
        // reads a half-written file.
        script << "#!/bin/sh\nenv > \"" << (dir.path / "opener.env").string() << ".part\"\n"
               << "mv \"" << (dir.path / "opener.env").string() << ".part\" \"" << (dir.path / "opener.env").string()
               << "\"\n";
    }
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    // The old PATH is kept for restoring afterwards; prepending bin puts this script ahead of any
    // system xdg-open.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
    ::setenv("TALVEX_TEST_SECRET_KEY", "sk-test-secret", 1);

    {
        std::ofstream config(dir.path / "config.json");
        // apiKeyEnvVar names the variable holding the key, which is already set in this process
        // before create.
        config << R"({"apiKeyEnvVar": "TALVEX_TEST_SECRET_KEY"})";
    }
    auto service = VantorService::create(ConfigStore(dir.path / "config.json"));
    ASSERT_EQ(service->config().apiKeyEnvVar, "TALVEX_TEST_SECRET_KEY");

    const WorkflowEnvironment env = linuxWorkflowEnvironment();
    const std::string shellEnv = env.shell("env", {{"TALVEX_QUERY", "weather"}});
    ASSERT_TRUE(env.openURL("https://example.invalid/"));
    std::string openerEnv;
    // The opener's file is polled up to 200 times with 20 ms pauses, about 4 seconds, since it
    // appears only after that child has run.
    for (int i = 0; i < 200 && openerEnv.empty(); ++i) {
        std::ifstream in(dir.path / "opener.env");
        openerEnv.assign(std::istreambuf_iterator<char>(in), {});
        if (openerEnv.empty()) ::usleep(20000);
    }
    ::setenv("PATH", oldPath.c_str(), 1);

    // Finding PATH= proves each child got an environment, so the absence of the key and of the
    // variable name is meaningful.
    for (const std::string* seen : {&shellEnv, static_cast<const std::string*>(&openerEnv)}) {
        EXPECT_NE(seen->find("PATH="), std::string::npos) << "the child saw no environment";
        EXPECT_EQ(seen->find("sk-test-secret"), std::string::npos) << *seen;
        EXPECT_EQ(seen->find("TALVEX_TEST_SECRET_KEY"), std::string::npos);
    }
    // The program's own environment keeps the key: requests read it from there.
    EXPECT_STREQ(std::getenv("TALVEX_TEST_SECRET_KEY"), "sk-test-secret");
    ::unsetenv("TALVEX_TEST_SECRET_KEY");
    withholdFromChildren({});
}
