// The engine registry as the tray, the Settings list, the history and the
// dictation's local fallback read it: the built-in engines' names, the
// fallback rule, and a new engine registered in one place showing up in
// every list that offers engines.
#include "backends/engines/EngineRegistry.h"
#include "text/TranscriptPostProcessor.h"
#include "ui/DictationHistoryWindow.h"
#include "ui/MenuBarModel.h"
#include "ui/SettingsWindowControls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TempDir.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace talvex {
namespace {

using ::testing::ElementsAre;

// Reads the shared registry on each call, so names registered later show up.
std::vector<std::string> chainNames() {
    std::vector<std::string> names;
    for (const auto& e : EngineRegistry::shared().localFallbackChain()) names.emplace_back(e->name());
    return names;
}

// The engine names as the menu offers them, in menu order.
std::vector<std::string> menuNames() {
    std::vector<std::string> names;
    for (const auto& choice : menuBackends()) names.push_back(choice.displayName);
    return names;
}

// The titles as the Settings list shows them, in its order.
std::vector<std::string> settingsTitles() {
    std::vector<std::string> titles;
    for (TranscriptionBackend b : settingsui::settingsBackends()) titles.push_back(settingsui::backendTitle(b).toStdString());
    return titles;
}

// Each row ties one built-in engine's raw value to its short name and its Settings title. The menu
// and the Settings list must both list the engines in table order.
TEST(EngineRegistry, BuiltInEnginesKeepTheirValuesAndTakeTheirNames) {
    const struct {
        const char* value;
        const char* name;
        const char* settingsTitle;
    } table[] = {
        {"gemini", "Gemini", "Gemini (cloud \u2014 most accurate)"},
        {"openai_whisper", "OpenAI Whisper", "OpenAI Whisper (cloud \u2014 bring your own key)"},
        {"apple_builtin", "PocketSphinx", "PocketSphinx (offline \u2014 private, no key needed)"},
        {"parakeet", "Parakeet", "Parakeet (offline \u2014 fastest, raw output)"},
        {"parakeet_gemini", "Parakeet+Gemini", "Parakeet + Gemini (on-device ASR + cloud cleanup \u2014 best balance)"},
        {"on_device_whisper", "whisper.cpp", "whisper.cpp (on-device \u2014 multilingual, 99 languages)"},
    };
    const auto menu = menuBackends();
    const auto settings = settingsui::settingsBackends();
    // Equal sizes are asserted first so the indexing below stays in range.
    ASSERT_EQ(menu.size(), std::size(table));
    ASSERT_EQ(settings.size(), std::size(table));
    for (std::size_t i = 0; i < std::size(table); ++i) {
        SCOPED_TRACE(table[i].value);
        EXPECT_EQ(rawValue(menu[i].backend), table[i].value);
        EXPECT_EQ(menu[i].displayName, table[i].name);
        EXPECT_EQ(rawValue(settings[i]), table[i].value);
        EXPECT_EQ(settingsui::backendTitle(settings[i]).toStdString(), table[i].settingsTitle);
        EXPECT_EQ(backendDisplayName(settings[i]), table[i].name);
        // engineFor resolves the value to the registry's engine object, whose name must match the
        // menu's name.
        EXPECT_EQ(std::string(engineFor(settings[i])->name()), table[i].name);
    }
}

TEST(EngineRegistry, HistoryShowsFormerEngineNamesAsTheCurrentOnes) {
    const struct {
        const char* stored;
        const char* shown;
    } cases[] = {
        {"Apple Speech", "PocketSphinx"},
        {"Whisper", "OpenAI Whisper"},
        {"PocketSphinx", "PocketSphinx"},
        {"whisper-1", "whisper-1"},
        {"Parakeet (Gemini fallback)", "Parakeet (Gemini fallback)"},
        {"whisper.cpp [de]", "whisper.cpp [de]"},
        {"apple speech", "apple speech"},  // only the exact label an engine stored
        {"models/gemini-x", "gemini-x"},
    };
    // Only exact former labels are mapped, so a lowercase variant stays as it is, and a "models/"
    // prefix is dropped.
    for (const auto& c : cases)
        EXPECT_EQ(DictationHistoryWindow::prettifyModelName(std::string(c.stored)), std::string(c.shown)) << c.stored;
}

// The fallback rule against stand-in clients: which engine's text a dictation
// keeps when the language model did not format it.
struct FallbackCase {
    // Raw value of the engine the user chose.
    const char* chosen;
    bool parakeetConfigured;
    const char* audioExtension;
    const char* parakeetAnswer;  // nullptr: the server fails
    bool offlineWhisperOn;
    bool whisperModelAtHand;
    // Label the fallback is expected to report.
    const char* expectedLabel;
    const char* expectedText;  // nullptr: the raw text formatted locally
};

TEST(EngineRegistry, LocalFallbackRuleIsTheChainForLiveEnginesAndTheEngineItselfOtherwise) {
    // For the engines that fall back locally: Parakeet is tried first, but only when it is
    // configured, the audio is WAV and the answer is not blank. The offline whisper is next, only
    // when it is on and its model is at hand. Otherwise the raw text is formatted locally. Every
    // other engine keeps its own name and the locally formatted raw text.
    const FallbackCase cases[] = {
        {"gemini", false, ".wav", "", false, false, "PocketSphinx", nullptr},
        {"gemini", true, ".wav", "from parakeet", true, true, "Parakeet (Gemini fallback)", "from parakeet"},
        {"apple_builtin", true, ".wav", "from parakeet", false, false, "Parakeet (Gemini fallback)", "from parakeet"},
        {"gemini", true, ".m4a", "from parakeet", false, false, "PocketSphinx", nullptr},  // Parakeet reads WAV only
        {"gemini", true, ".wav", nullptr, true, true, "whisper.cpp (Gemini fallback)", "from whisper"},
        {"gemini", true, ".wav", "  ", true, true, "whisper.cpp (Gemini fallback)", "from whisper"},
        {"gemini", false, ".wav", "", true, false, "PocketSphinx", nullptr},  // never a download mid-dictation
        {"gemini", false, ".wav", "", false, true, "PocketSphinx", nullptr},  // the fallback is off
        {"parakeet", true, ".wav", "from parakeet", true, true, "Parakeet", nullptr},
        {"parakeet_gemini", true, ".wav", "from parakeet", true, true, "Parakeet+Gemini", nullptr},
        {"openai_whisper", true, ".wav", "from parakeet", true, true, "OpenAI Whisper", nullptr},
        {"on_device_whisper", false, ".wav", "", true, true, "whisper.cpp", nullptr},
    };
    const std::string raw = "hello there new line";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.chosen) + " " + c.expectedLabel);
        FlowConfig config;
        // fromRaw returns an optional. Every chosen value in the table is a known one, so it is
        // dereferenced directly.
        config.transcriptionBackend = *fromRaw<TranscriptionBackend>(c.chosen);
        if (c.parakeetConfigured) {
            config.parakeetBinaryPath = "/opt/parakeet/python3";
            config.parakeetModelPath = "/opt/parakeet/model";
        }
        config.enableOfflineWhisperFallback = c.offlineWhisperOn;
        int parakeetCalls = 0, whisperCalls = 0;
        std::vector<std::string> printed;
        StandInRequest request;
        request.audio = std::string("/tmp/take") + c.audioExtension;
        request.config = config;
        request.rawTranscript = raw;
        // Counts calls, checks the configured binary path, and throws when the case gives no
        // answer, so the chain sees a failing server.
        request.parakeetTranscribe = [&](const ParakeetPaths& paths, const std::filesystem::path&, double) {
            ++parakeetCalls;
            EXPECT_EQ(paths.binaryPath, "/opt/parakeet/python3");
            if (!c.parakeetAnswer) throw std::runtime_error("server gone");
            return std::string(c.parakeetAnswer);
        };
        // The model's presence comes from the case alone, with no file on disk.
        request.onDeviceModelAtHand = [&](const FlowConfig&) { return c.whisperModelAtHand; };
        request.onDeviceTranscribe = [&](const std::filesystem::path&, const FlowConfig&) {
            ++whisperCalls;
            // The blanks around the answer check that the fallback trims it.
            return TranscriptionOutput{" from whisper ", std::nullopt};
        };
        request.print = [&](const std::string& line) { printed.push_back(line); };

        const EnginePtr chosen = engineFor(config.transcriptionBackend);
        const EngineTranscript result = EngineRegistry::shared().localFallback(*chosen, request);
        EXPECT_EQ(result.label, c.expectedLabel);
        EXPECT_EQ(result.text, c.expectedText ? std::string(c.expectedText) : localFormat(raw));
        // Engines that keep their own text must not call either callback.
        if (!chosen->fallsBackLocally()) {
            EXPECT_EQ(parakeetCalls + whisperCalls, 0) << "an engine's own text needs no stand-in";
        }
        // Whether whisper may run is decided without transcribing, so a missing model or a
        // switched-off fallback never reaches it.
        if (!c.offlineWhisperOn || !c.whisperModelAtHand) {
            EXPECT_EQ(whisperCalls, 0);
        }
    }
}

// A new engine: one object and one registration. It must appear wherever
// engines are offered or chosen, and stand in at its place in the chain.
class StandInEngine final : public TranscriptionEngine {
public:
    // The value is cast into TranscriptionBackend and is the key used for registering and
    // removing.
    static constexpr auto kValue = static_cast<TranscriptionBackend>(100);
    TranscriptionBackend value() const override { return kValue; }
    std::string_view name() const override { return "Stand-in"; }
    std::string_view settingsTitle() const override { return "Stand-in (offline \u2014 for tests)"; }
    std::optional<int> fallbackPosition() const override { return 30; }  // after whisper.cpp
    // Counts every call. It declines anything but FLAC with nullopt, so the chain moves on to the
    // next engine.
    std::optional<EngineTranscript> standIn(const StandInRequest& request) const override {
        ++calls;
        if (request.audio.extension() != ".flac") return std::nullopt;
        return EngineTranscript{"from the stand-in", "Stand-in (Gemini fallback)"};
    }
    // Mutable because standIn is const.
    mutable int calls = 0;
};

// Adds the engine on construction and removes it on destruction, so the shared registry is back to
// its built-ins when the scope ends.
class RegisteredStandIn {
public:
    RegisteredStandIn() : engine_(std::make_shared<StandInEngine>()) { EngineRegistry::shared().add(engine_); }
    ~RegisteredStandIn() { EngineRegistry::shared().remove(StandInEngine::kValue); }
    const StandInEngine& engine() const { return *engine_; }

private:
    std::shared_ptr<StandInEngine> engine_;
};

TEST(EngineRegistry, NewEngineAppearsInTheMenuTheSettingsListAndTheFallbackChain) {
    // The built-in chain is checked first, so the "before" lists below are the built-in ones.
    ASSERT_THAT(chainNames(), ElementsAre("Parakeet", "whisper.cpp", "PocketSphinx"));
    const auto menuBefore = menuNames();
    const auto settingsBefore = settingsTitles();
    {
        const RegisteredStandIn standIn;
        auto menu = menuBefore;
        menu.push_back("Stand-in");
        EXPECT_EQ(menuNames(), menu);
        auto settings = settingsBefore;
        settings.push_back("Stand-in (offline \u2014 for tests)");
        EXPECT_EQ(settingsTitles(), settings);
        EXPECT_EQ(backendDisplayName(StandInEngine::kValue), "Stand-in");

        MenuBarSnapshot snapshot;
        snapshot.backend = StandInEngine::kValue;
        EXPECT_EQ(describeMenuBar(snapshot).backendTitle, "Backend: Stand-in");

        // Position 30 puts the new engine before the last built-in fallback.
        EXPECT_THAT(chainNames(), ElementsAre("Parakeet", "whisper.cpp", "Stand-in", "PocketSphinx"));
        StandInRequest request;
        request.config.transcriptionBackend = TranscriptionBackend::gemini;
        request.rawTranscript = "raw words";
        request.print = [](const std::string&) {};
        request.audio = "/tmp/take.flac";
        EXPECT_EQ(EngineRegistry::shared().localFallback(*engineFor(TranscriptionBackend::gemini), request).label,
                  "Stand-in (Gemini fallback)");
        request.audio = "/tmp/take.wav";
        EXPECT_EQ(EngineRegistry::shared().localFallback(*engineFor(TranscriptionBackend::gemini), request).label,
                  "PocketSphinx");
        // Both lookups reached the new engine: the FLAC one accepted, and the WAV one declined and
        // fell through to the next.
        EXPECT_EQ(standIn.engine().calls, 2);

        // Chosen itself, a file it cannot read says so by its name.
        EngineServices none;
        // An engine without file transcription throws a runtime_error that begins with its own
        // name.
        try {
            (void)engineFor(StandInEngine::kValue)->transcribeFile("/tmp/take.wav", FlowConfig{}, {}, none);
            ADD_FAILURE() << "the stand-in has no file transcription";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), ::testing::StartsWith("Stand-in transcription is not available"));
        }
    }
    // After the scope ends, every list is back to what it was before.
    EXPECT_EQ(menuNames(), menuBefore);
    EXPECT_EQ(settingsTitles(), settingsBefore);
    EXPECT_THAT(chainNames(), ElementsAre("Parakeet", "whisper.cpp", "PocketSphinx"));
}

TEST(EngineRegistry, LocalEnginesFindTheirModelFiles) {
    // TempDir gives a fresh directory, so the model file does not exist yet.
    testing::TempDir dir;
    const std::filesystem::path model = dir.path / "ggml-test.bin";
    FlowConfig config;
    config.offlineWhisperModelPath = model.string();
    const EnginePtr whisper = engineFor(TranscriptionBackend::onDeviceWhisper);
    EXPECT_FALSE(whisper->needsPresent(config));
    { std::ofstream(model) << "ggml"; }
    EXPECT_TRUE(whisper->needsPresent(config));
    // Clears the model file held by the client shared across tests.
    OnDeviceWhisperClient::shared().setModelFile(std::nullopt);

    const EnginePtr sphinx = engineFor(TranscriptionBackend::appleBuiltIn);
    ::setenv("TALVEX_POCKETSPHINX_MODEL", (dir.path / "missing").c_str(), 1);
    EXPECT_FALSE(sphinx->needsPresent(config));
    ::setenv("TALVEX_POCKETSPHINX_MODEL", dir.path.c_str(), 1);
    EXPECT_TRUE(sphinx->needsPresent(config));
    ::unsetenv("TALVEX_POCKETSPHINX_MODEL");
}

}  // namespace
}  // namespace talvex
