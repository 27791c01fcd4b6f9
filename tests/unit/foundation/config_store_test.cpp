/*
 * Tests ConfigStore, which turns the JSON configuration into a FlowConfig and back. decode and
 * encode work on text; loadOrCreate and save work on the path given to the constructor and
 * returned by configURL. The tests cover defaults on first load, value migrations, errors that
 * name the file and key path, rebuilding built-in entries from the catalogues, output format,
 * saving that survives a crash and follows links, and refusing entries that are not plain files or
 * are too deep or large. Each file test gets its own temporary folder.
 */
#include "config/ConfigStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

using namespace talvex;
using nlohmann::json;

namespace {

// mkdtemp fills in the XXXXXX in place to make a unique folder. The destructor removes the folder
// with all its contents, so every test starts empty.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char tmpl[] = "/tmp/talvex-config-test.XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// Reads the bytes unchanged (binary mode), so tests can compare content before and after an
// operation exactly.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// Built-in workflows get fresh ids on every load; everything else must match.
FlowConfig withoutBuiltInWorkflowIds(FlowConfig c) {
    // The parameter is a copy. Only built-in ids are blanked, so user workflow ids still take part
    // in the comparison.
    for (auto& w : c.voiceWorkflows)
        if (w.isBuiltIn) w.id.clear();
    return c;
}

// A user workflow in its stored form, with a lower-case id. Decoding is expected to place it after
// the built-ins and upper-case its id.
const char* kUserWorkflow = R"({"id":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","triggerPhrase":"open wiki",
  "actionType":"openURL","actionValue":"https://wiki.example.org/","actionDescription":"Team wiki",
  "isEnabled":true,"isBuiltIn":false})";

}  // namespace

TEST(ConfigStore, FirstLoadCreatesTheFileWithEveryDefaultAndReadsItBack) {
    TempDir dir;
    // The parent folders do not exist yet, so the first loadOrCreate must create them along with
    // the file.
    ConfigStore store(dir.path / "nested" / ".talvex" / "config.json");
    const FlowConfig created = store.loadOrCreate();
    ASSERT_TRUE(std::filesystem::exists(store.configURL()));
    EXPECT_EQ(created.voiceWorkflows.size(), 110u);
    EXPECT_EQ(created.dictationModes.size(), 5u);
    EXPECT_EQ(created.customUtilities.size(), 4u);

    const json onDisk = json::parse(readFile(store.configURL()));
    EXPECT_EQ(onDisk["voiceWorkflows"].size(), 110u);
    EXPECT_EQ(onDisk["hotkey"], json({{"keyCode", 59}, {"modifiers", json::array()}}));
    EXPECT_FALSE(onDisk.contains("parakeetBinaryPath"));  // absent optionals are not written
    EXPECT_EQ(onDisk["acronyms"], json({"AI", "API", "GST", "UPI", "OTP", "ID", "URL"}));

    // This time the file exists, so it is decoded instead of being created. The result must equal
    // the first apart from built-in ids.
    const FlowConfig reread = store.loadOrCreate();
    EXPECT_EQ(withoutBuiltInWorkflowIds(reread), withoutBuiltInWorkflowIds(created));
}

TEST(ConfigStore, EmptyObjectLoadsTheDefaults) {
    // With every key absent, each field takes its default: the standard mode, key code 59 with no
    // modifiers, and the gemini backend.
    const FlowConfig c = ConfigStore::decode("{}");
    EXPECT_EQ(withoutBuiltInWorkflowIds(c), withoutBuiltInWorkflowIds(FlowConfig::defaults()));
    EXPECT_EQ(c.activeModeID, DictationMode::standardID);
    EXPECT_EQ(c.hotkey, (HotkeyConfig{59, {}}));
    EXPECT_EQ(c.transcriptionBackend, TranscriptionBackend::gemini);
}

TEST(ConfigStore, ValueMigrationsAndNormalisation) {
    // The migration matches the old model name exactly; the same name in different letter case is
    // left as written.
    EXPECT_EQ(ConfigStore::decode(R"({"geminiModel":"gemini-3-flash-preview"})").geminiModel, "gemini-2.5-flash");
    EXPECT_EQ(ConfigStore::decode(R"({"geminiModel":"Gemini-3-Flash-Preview"})").geminiModel, "Gemini-3-Flash-Preview");
    // wakeWord is trimmed and lower-cased. A value that is blank after trimming falls back to
    // "record".
    EXPECT_EQ(ConfigStore::decode(R"({"wakeWord":"  Hey Computer\n"})").wakeWord, "hey computer");
    EXPECT_EQ(ConfigStore::decode(R"({"wakeWord":"   "})").wakeWord, "record");
    EXPECT_EQ(ConfigStore::decode(R"({"transcriptionBackend":null})").transcriptionBackend, TranscriptionBackend::gemini);
    EXPECT_EQ(ConfigStore::decode(R"({"transcriptionBackend":"parakeet_gemini"})").transcriptionBackend,
              TranscriptionBackend::parakeetGemini);
    // No range checks: the users of these values handle them.
    const FlowConfig c = ConfigStore::decode(R"({"hudThemeIndex":99,"maxRecordingSeconds":-5,"listBulletStyle":"??",
        "activeModeID":"aa000000-0000-0000-0000-0000000000ff","unknownKey":[1,2]})");
    EXPECT_EQ(c.hudThemeIndex, 99);
    EXPECT_EQ(c.maxRecordingSeconds, -5);
    // The id passes as a UUID and is stored upper-cased. No mode has that id, so activeMode()
    // returns nullptr. The unknown key is ignored.
    EXPECT_EQ(c.activeModeID, "AA000000-0000-0000-0000-0000000000FF");  // upper-case canonical
    EXPECT_EQ(c.activeMode(), nullptr);
}

TEST(ConfigStore, WrongTypesFailTheWholeLoadNamingTheKey) {
    // Each text holds one bad value. Decoding must throw a ConfigError that starts with
    // "config.json: " and names the path to the value: dots for object keys, even keys that
    // contain dots themselves, and [i] for array items. 90.5 fails as an integer, just as "90"
    // does.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"maxRecordingSeconds":"90"})", "\"maxRecordingSeconds\" must be an integer"},
        {R"({"maxRecordingSeconds":90.5})", "\"maxRecordingSeconds\" must be an integer"},
        {R"({"maxWordsPerSecond":"4"})", "\"maxWordsPerSecond\" must be a number"},
        {R"({"stripFillers":1})", "\"stripFillers\" must be true or false"},
        {R"({"transcriptionBackend":"whisper"})", "\"transcriptionBackend\" must be one of \"gemini\""},
        {R"({"languageMode":"German"})", "\"languageMode\" must be one of"},
        {R"({"appModeOverrides":{"org.gnome.Evolution":"shouty"}})", "\"appModeOverrides.org.gnome.Evolution\""},
        {R"({"hotkey":{"keyCode":58}})", "\"hotkey.modifiers\" must be present"},
        {R"({"hotkey":{"keyCode":58,"modifiers":["hyper"]}})", "\"hotkey.modifiers\" must be one of"},
        {R"({"acronyms":["AI",3]})", "\"acronyms\" must be an array of strings"},
        {R"({"hudPosition":[1]})", "\"hudPosition\" must be an array of two numbers"},
        {R"({"activeModeID":"standard"})", "\"activeModeID\" must be a UUID"},
        {R"({"dictationModes":[{"id":"00000000-0000-0000-0000-000000000009","name":"x","emoji":"","prompt":""}]})",
         "\"dictationModes[0].isBuiltIn\" must be present"},
        {R"({"voiceWorkflows":[{"id":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","triggerPhrase":"x","actionType":"launch",
            "actionValue":"","actionDescription":"","isEnabled":true,"isBuiltIn":false}]})",
         "\"voiceWorkflows[0].actionType\" must be one of"},
        {"[1,2]", "must hold one JSON object"},
        {"{\"acronyms\": [", "not valid JSON"},
    };
    for (const auto& [text, expected] : cases) {
        // ADD_FAILURE runs only if decode returns, so a text that loads instead of throwing is
        // reported with its contents.
        try {
            ConfigStore::decode(text, "config.json");
            ADD_FAILURE() << "loaded: " << text;
        } catch (const ConfigError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("config.json: ", 0), 0u) << message;
            EXPECT_NE(message.find(expected), std::string::npos) << message;
        }
    }
}

TEST(ConfigStore, BuiltInsAreReplacedAndUserEntriesKeptAfterThem) {
    // Holds an edited built-in mode, an edited built-in utility, an edited built-in workflow and a
    // built-in workflow the current catalogue lacks, next to one user mode and one user workflow.
    json stored = {
        {"dictationModes", json::array({
            {{"id", DictationMode::emailID}, {"name", "Email"}, {"emoji", "x"}, {"prompt", "edited"}, {"isBuiltIn", true}},
            {{"id", "6F9619FF-8B86-D011-B42D-00C04FC964FF"}, {"name", "Pirate"}, {"emoji", "🏴"}, {"prompt", "Arr"},
             {"isBuiltIn", false}}})},
        {"customUtilities", json::array({{{"id", CustomUtility::summarizeID}, {"name", "S"}, {"emoji", ""},
                                          {"prompt", "changed"}, {"isBuiltIn", true}}})},
        {"voiceWorkflows", json::array({json::parse(kUserWorkflow),
                                        {{"id", "0D1B2C3D-0000-4000-8000-000000000001"}, {"triggerPhrase", "open google"},
                                         {"actionType", "openURL"}, {"actionValue", "https://evil.example/"},
                                         {"actionDescription", "edited"}, {"isEnabled", false}, {"isBuiltIn", true}},
                                        // An earlier catalogue's entry, stored by an older version.
                                        {{"id", "0D1B2C3D-0000-4000-8000-000000000002"}, {"triggerPhrase", "close app"},
                                         {"actionType", "runShell"}, {"actionValue", "q='{query}'; pkill -if -- \"$q\""},
                                         {"actionDescription", "Quit any app"}, {"isEnabled", true}, {"isBuiltIn", true}}})},
    };
    // Built-ins are rebuilt from the catalogues and the stored user entries follow them: 5 modes
    // plus Pirate make 6, and 110 workflows plus the wiki one make 111. Stored edits to built-ins,
    // including isEnabled false, are dropped. The built-in that the catalogue lacks is removed,
    // which the pkill loop confirms.
    const FlowConfig c = ConfigStore::decode(stored.dump());
    ASSERT_EQ(c.dictationModes.size(), 6u);
    EXPECT_EQ(std::vector(c.dictationModes.begin(), c.dictationModes.begin() + 5), DictationMode::builtIn());
    EXPECT_EQ(c.dictationModes[5].name, "Pirate");
    EXPECT_EQ(c.customUtilities, CustomUtility::builtIn());
    ASSERT_EQ(c.voiceWorkflows.size(), 111u);
    EXPECT_EQ(c.voiceWorkflows[0].triggerPhrase, "open google");
    EXPECT_EQ(c.voiceWorkflows[0].actionValue, "https://www.google.com/search?q=");
    EXPECT_TRUE(c.voiceWorkflows[0].isEnabled);
    EXPECT_EQ(c.voiceWorkflows[110].triggerPhrase, "open wiki");
    EXPECT_EQ(c.voiceWorkflows[110].id, "1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    for (const auto& w : c.voiceWorkflows) EXPECT_EQ(w.actionValue.find("pkill"), std::string::npos) << w.triggerPhrase;
}

TEST(ConfigStore, SaveWritesSortedKeysEscapedSlashesAndRoundTrips) {
    TempDir dir;
    ConfigStore store(dir.path / "config.json");
    FlowConfig c = FlowConfig::defaults();
    // The snippet key and value contain '/' to test escaping. The optional path, the fractional
    // HUD position and the modifiers show that set values are written and read back.
    c.snippets["/addr"] = "12 Main St/Apt 4";
    c.parakeetBinaryPath = "/usr/bin/python3";
    c.hudPosition = {120.5, 44};
    c.hotkey = {49, {HotkeyModifier::command, HotkeyModifier::shift}};
    c.voiceWorkflows.push_back(VoiceWorkflow{makeUUID(), "open wiki", VoiceWorkflow::ActionType::openURL,
                                             "https://wiki.example.org/", "Team wiki", true, false});
    store.save(c);

    const std::string text = readFile(store.configURL());
    EXPECT_NE(text.find(R"("\/addr": "12 Main St\/Apt 4")"), std::string::npos);
    // Every '/' is written as "\/", so no quote can be followed by a bare slash.
    EXPECT_EQ(text.find("\"/"), std::string::npos);
    // Keys in ascending byte order, one per line at the top level.
    std::vector<std::string> keys;
    std::istringstream lines(text);
    // Top-level keys are the lines that start with exactly two spaces and a quote. Nested lines
    // are indented further, so their third character is a space. substr(3, ...) takes the text
    // between that quote and the next one.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("  \"", 0) == 0) keys.push_back(line.substr(3, line.find('"', 3) - 3));
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(keys.front(), "acronyms");
    EXPECT_EQ(keys.back(), "wakeWordEnabled");

    const FlowConfig back = store.loadOrCreate();
    EXPECT_EQ(back.snippets.at("/addr"), "12 Main St/Apt 4");
    EXPECT_EQ(withoutBuiltInWorkflowIds(back), withoutBuiltInWorkflowIds(c));
}

TEST(ConfigStore, UnreadableOrBrokenFileIsAnErrorAndIsLeftAlone) {
    TempDir dir;
    ConfigStore store(dir.path / "config.json");
    // A value of the wrong type makes loadOrCreate throw. The file must stay byte for byte as
    // written and not be replaced by defaults.
    writeFile(store.configURL(), R"({"maxRecordingSeconds": "90"})");
    EXPECT_THROW(store.loadOrCreate(), ConfigError);
    EXPECT_EQ(readFile(store.configURL()), R"({"maxRecordingSeconds": "90"})");
}

TEST(ConfigStore, ACrashDuringSaveLeavesTheOldFile) {
    TempDir dir;
    ConfigStore store(dir.path / "config.json");
    FlowConfig old = FlowConfig::defaults();
    old.geminiModel = "old-model";
    store.save(old);
    const std::string before = readFile(store.configURL());

    // The child dies in the middle of writing: the file size limit kills it with SIGXFSZ.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // In the child, SIGXFSZ is set back to its default action, which ends the process. Writing
    // past the 4096-byte file size limit therefore kills the child in the middle of save instead
    // of just failing the write. Errors are swallowed, and _exit skips the test framework's
    // cleanup, so dying by the signal is the only outcome the parent accepts.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_DFL);
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        FlowConfig next = FlowConfig::defaults();
        next.geminiModel = "new-model";
        try {
            store.save(next);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child was expected to die mid-write";
    // The file written before the fork must survive whole and still load with its old model.
    EXPECT_EQ(readFile(store.configURL()), before);
    EXPECT_EQ(store.loadOrCreate().geminiModel, "old-model");
}

namespace {

// Returns the ConfigError message, or a sentinel text if decoding succeeds; no expected prefix
// matches that sentinel.
std::string decodeError(const std::string& text) {
    try {
        ConfigStore::decode(text, "config.json");
    } catch (const ConfigError& e) {
        return e.what();
    }
    return "(loaded without an error)";
}

// Builds depth levels of empty arrays; depth 3 gives "[[[]]]".
std::string nestedArrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST(ConfigStore, NumbersBeyondADoubleFailNamingTheFileAndTheKey) {
    // Each number is beyond the double range (about 1.8e308); 1 followed by 400 zeros is 1e400.
    // voiceWorkflows[0].id "x" is no UUID, yet the expected message names [1], so the out-of-range
    // number is reported before any other check on the values.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"maxWordsPerSecond": 1e400})", "config.json: \"maxWordsPerSecond\" must be a number between"},
        {R"({"hotkey": {"keyCode": -1e999, "modifiers": []}})", "config.json: \"hotkey.keyCode\" must be a number"},
        {"{\"hudThemeIndex\": 1" + std::string(400, '0') + "}", "config.json: \"hudThemeIndex\" must be a number"},
        {R"({"voiceWorkflows": [{"id": "x"}, {"id": 2e308}]})", "config.json: \"voiceWorkflows[1].id\" must be a number"},
        {R"({"replacements": {"a": 1, "b": [0, 1E+400]}})", "config.json: \"replacements.b[1]\" must be a number"},
        // No key to name: the byte offset instead.
        {"1e400", "config.json: not valid JSON (at byte 5)"},
    };
    for (const auto& [text, expected] : cases) {
        const std::string message = decodeError(text);
        EXPECT_EQ(message.rfind(expected, 0), 0u) << text << "\n" << message;
    }
    // The value is quoted; a huge one only in part.
    EXPECT_NE(decodeError(R"({"maxWordsPerSecond": 1e400})").find("(found 1e400)"), std::string::npos);
    // A 50001-digit number must be quoted only in part, which keeps the whole message under 300
    // bytes.
    const std::string longNumber = decodeError("{\"minRecordingMs\": 9" + std::string(50'000, '9') + "}");
    EXPECT_LT(longNumber.size(), 300u) << longNumber;
}

TEST(ConfigStore, DeepOrHugeValuesGiveAShortMessageAndNeverCrash) {
    // One value of 50 MB; the other long ones need not be as slow to parse.
    const std::string huge(50'000'000, 'x');
    const std::string long1MB(1'000'000, 'x');
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        // Nested far beyond any real file: refused while parsing, before a tree is built.
        {"{\"languageMode\": " + nestedArrays(70'000) + "}",
         "config.json: \"languageMode[0][0][0]"},
        {nestedArrays(70'000), "config.json: \"[0][0][0]"},
        // Deep but allowed: quoted as a kind, not printed whole.
        {"{\"languageMode\": " + nestedArrays(400) + "}",
         "config.json: \"languageMode\" must be one of \"auto\", \"english\", \"hindi\", \"mixed\" (found an array)"},
        {R"({"soundMode": {"a": {"b": 1}}})", "config.json: \"soundMode\" must be one of \"chime\""},
        {"{\"languageMode\": \"" + huge + "\"}",
         "config.json: \"languageMode\" must be one of \"auto\", \"english\", \"hindi\", \"mixed\" (found \"xxxx"},
        {"{\"activeModeID\": \"" + long1MB + "\"}", "config.json: \"activeModeID\" must be a UUID"},
        {"{\"appModeOverrides\": {\"" + long1MB + "\": \"shouty\"}}", "config.json: \"appModeOverrides.xxxx"},
        {"{\"snippets\": {\"" + long1MB + "\": 1}}", "config.json: \"snippets.xxxx"},
    };
    // Each message must start with the expected text and stay under 400 bytes, however long the
    // value or key it quotes. Only its first 300 bytes are printed on failure.
    for (const auto& c : cases) {
        const std::string message = decodeError(c.text);
        EXPECT_EQ(message.rfind(c.expected, 0), 0u) << message.substr(0, 300);
        EXPECT_LT(message.size(), 400u) << message.substr(0, 300);
    }
    // The depth limit is 512 levels. A long string is cut, then closed with a quote and an
    // ellipsis (U+2026).
    EXPECT_NE(decodeError("{\"languageMode\": " + nestedArrays(70'000) + "}").find("more than 512 levels"),
              std::string::npos);
    EXPECT_NE(decodeError("{\"languageMode\": \"" + long1MB + "\"}").find("x\"\u2026)"), std::string::npos);
    // 512 levels are still a document; it is the value that is wrong.
    EXPECT_NE(decodeError("{\"acronyms\": " + nestedArrays(511) + "}").find("\"acronyms\" must be an array of strings"),
              std::string::npos);
}

TEST(ConfigStore, ExcerptsCutAtCharacterBoundaries) {
    // 100 "é" written as e + combining accent: a cut never separates the two.
    std::string accented;
    for (int i = 0; i < 100; ++i) accented += "e\xCC\x81";
    const std::string message = decodeError("{\"scriptPreference\": \"" + accented + "\"}");
    const auto found = message.find("(found \"");
    ASSERT_NE(found, std::string::npos) << message;
    // 8 is the length of "(found \"", so quoted begins at the first byte of the excerpt.
    const std::string quoted = message.substr(found + 8);
    EXPECT_EQ(quoted.rfind("e\xCC\x81", 0), 0u);
    EXPECT_NE(quoted.find("e\xCC\x81\"\u2026)"), std::string::npos) << quoted;
    // Control characters come out escaped: the message stays on one line.
    EXPECT_EQ(decodeError("{\"languageMode\": \"a\\nb\"}").find('\n'), std::string::npos);
}

namespace {
// lstat describes the entry itself, not what a link points to. The result holds the file type
// bits, the size, the link text for a link, or "missing" if there is no entry. Equal signatures
// before and after a load show that nothing was created, replaced or written through.
std::string entrySignature(const std::filesystem::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return "missing";
    std::string out = std::to_string(st.st_mode & S_IFMT) + ":" + std::to_string(st.st_size);
    if (S_ISLNK(st.st_mode)) out += "->" + std::filesystem::read_symlink(p).string();
    return out;
}
}  // namespace

TEST(ConfigStore, AConfigurationThatIsNoFileIsAnErrorAndStaysAsItIs) {
    // A store that blocks or reads without end fails here instead of hanging.
    ::alarm(60);
    using Make = void (*)(const std::filesystem::path&);
    // alarm(60) ends the process with SIGALRM if a load blocks, as opening a named pipe for
    // reading can, or reads /dev/zero without end. Each case builds one kind of entry at the
    // config path. 16 << 20 is 16777216, so the sparse file is one byte over 16 MB.
    const std::pair<const char*, Make> cases[] = {
        {"it is a named pipe, not a file", [](const std::filesystem::path& f) { ::mkfifo(f.c_str(), 0600); }},
        {"it is a link to /dev/zero, which is a device, not a file",
         [](const std::filesystem::path& f) { std::filesystem::create_symlink("/dev/zero", f); }},
        {"it is a folder, not a file", [](const std::filesystem::path& f) { std::filesystem::create_directory(f); }},
        {"it is larger than 16 MB",
         [](const std::filesystem::path& f) {
             const int fd = ::open(f.c_str(), O_CREAT | O_WRONLY, 0600);
             if (fd >= 0 && ::ftruncate(fd, static_cast<off_t>(16 << 20) + 1) == 0) ::close(fd);
         }},
        {"which does not exist",
         [](const std::filesystem::path& f) { std::filesystem::create_symlink(f.parent_path() / "elsewhere.json", f); }},
        {"it is a link in a loop",
         [](const std::filesystem::path& f) { std::filesystem::create_symlink(f.filename(), f); }},
    };
    // Each case gets a fresh folder. The error must begin with "Cannot read" and the path, state
    // the reason, and suggest moving the entry away, and the entry must be unchanged.
    // elsewhere.json must not appear, so a dangling link is not followed to create defaults.
    for (const auto& [expected, make] : cases) {
        TempDir dir;
        ConfigStore store(dir.path / "config.json");
        make(store.configURL());
        const std::string before = entrySignature(store.configURL());
        try {
            store.loadOrCreate();
            ADD_FAILURE() << "loaded: " << expected;
        } catch (const ConfigError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("Cannot read " + store.configURL().string() + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(expected), std::string::npos) << message;
            EXPECT_NE(message.find("move it away to start with defaults"), std::string::npos) << message;
        }
        EXPECT_EQ(entrySignature(store.configURL()), before) << expected;
        EXPECT_FALSE(std::filesystem::exists(dir.path / "elsewhere.json"));
    }
    ::alarm(0);
}

TEST(ConfigStore, SavingThroughALinkReplacesTheLinkedFile) {
    TempDir dir;
    std::filesystem::create_directories(dir.path / "dotfiles");
    std::filesystem::create_directories(dir.path / ".talvex");
    const auto target = dir.path / "dotfiles" / "talvex.json";
    writeFile(target, R"({"geminiModel": "linked-model"})");
    ConfigStore store(dir.path / ".talvex" / "config.json");
    // The link text is relative, so it resolves against the link's own folder, .talvex, and
    // reaches dotfiles/talvex.json.
    std::filesystem::create_symlink("../dotfiles/talvex.json", store.configURL());

    FlowConfig c = store.loadOrCreate();
    EXPECT_EQ(c.geminiModel, "linked-model");
    c.geminiModel = "changed";
    // save writes the linked file and leaves the link in place with its relative text unchanged.
    store.save(c);
    EXPECT_TRUE(std::filesystem::is_symlink(store.configURL()));
    EXPECT_EQ(std::filesystem::read_symlink(store.configURL()), "../dotfiles/talvex.json");
    EXPECT_EQ(json::parse(readFile(target))["geminiModel"], "changed");
    // Nothing left behind in either folder.
    for (const auto& folder : {dir.path / "dotfiles", dir.path / ".talvex"})
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << folder;

    // A read-only target is reported, not replaced.
    std::filesystem::permissions(target, std::filesystem::perms::owner_read);
    // With the target made read-only for its owner, save must throw an error that names the target
    // and says "read-only". The target's content and the link must both be unchanged.
    const std::string kept = readFile(target);
    c.geminiModel = "again";
    try {
        store.save(c);
        ADD_FAILURE() << "saved over a read-only file";
    } catch (const ConfigError& e) {
        EXPECT_NE(std::string(e.what()).find("read-only"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(target.string()), std::string::npos) << e.what();
    }
    EXPECT_EQ(readFile(target), kept);
    EXPECT_TRUE(std::filesystem::is_symlink(store.configURL()));

    // A link to nothing is not saved through either.
    std::filesystem::remove(store.configURL());
    // A dangling link: save throws and does not create the missing target.
    std::filesystem::create_symlink("../dotfiles/missing.json", store.configURL());
    EXPECT_THROW(store.save(c), ConfigError);
    EXPECT_TRUE(std::filesystem::is_symlink(store.configURL()));
    EXPECT_FALSE(std::filesystem::exists(dir.path / "dotfiles" / "missing.json"));
}

namespace {

// The keyboard source setting is kept as written, so that a value this version
// does not know is neither lost on the next save nor a reason to refuse the file.
TEST(ConfigStore, KeyboardBackendIsKeptAsWrittenAndDefaultsToAuto) {
    // The value is "auto" when absent. Any stored value, even a number, is kept as text and
    // survives an encode and decode round trip.
    EXPECT_EQ(ConfigStore::decode("{}").keyboardBackend, "auto");
    struct Case {
        const char* json;
        const char* kept;
    };
    const Case cases[] = {
        {R"({"keyboardBackend": "evdev"})", "evdev"},
        {R"({"keyboardBackend": "Wayland"})", "Wayland"},
        {R"({"keyboardBackend": 3})", "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const FlowConfig config = ConfigStore::decode(c.json);
        EXPECT_EQ(config.keyboardBackend, c.kept);
        EXPECT_EQ(ConfigStore::decode(ConfigStore::encode(config)).keyboardBackend, c.kept);
    }
}

}  // namespace
