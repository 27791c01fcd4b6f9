/*
 * Converts between the JSON configuration file and FlowConfig, and creates, reads and replaces
 * that file on disk. Decoding starts from FlowConfig::defaults() and overwrites only the keys the
 * file holds, each checked by JSONFileReader so a failure names the key and the expected shape;
 * decode() rewraps those failures as ConfigError. Encoding writes every field under sorted keys,
 * escapes each "/" and ends with a newline. loadOrCreate() reads the size-capped file and, when it
 * is absent, takes the store lock, reads again and writes defaults through save(), which creates
 * the folder and replaces the file atomically.
 */
#include "config/ConfigStore.h"

#include "config/JSONDecoding.h"
#include "config/StoreFiles.h"
#include "platform/AtomicFile.h"

#include <QString>
#include <nlohmann/json.hpp>
#include <pwd.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <system_error>

namespace talvex {

using nlohmann::json;

// Tries three sources in order: a non-empty HOME, then the password-database entry for the real
// user id, then "/". For example, HOME set to "" falls through to getpwuid rather than yielding an
// empty path.
std::filesystem::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

// With HOME=/home/a the file is /home/a/.talvex/config.json; configDirectory() is its parent,
// which is the folder ensureDirectory() creates.
ConfigStore::ConfigStore() : configURL_(homeDirectory() / ".talvex" / "config.json") {}
ConfigStore::ConfigStore(std::filesystem::path configURL) : configURL_(std::move(configURL)) {}

namespace {

// ---- decoding ---------------------------------------------------------------

using Reader = JSONFileReader;

// "one of "a", "b", "c"".
std::string oneOf(const std::vector<std::string_view>& allowed) {
    std::string list;
    // Only the first name gets a bare opening quote; later names get a comma, a space and an
    // opening quote, and every name gets a closing quote. For {"a", "b"} the result is "a", "b"
    // with no leading comma.
    for (std::size_t i = 0; i < allowed.size(); ++i) list += (i ? ", \"" : "\"") + std::string(allowed[i]) + "\"";
    return "one of " + list;
}

// The allowed list only builds the message handed to choice; which strings are accepted is decided
// by fromRaw<E>.
template <typename E>
E enumeration(const Reader& r, const json& v, const std::string& key, const std::vector<std::string_view>& allowed) {
    return r.choice(v, key, oneOf(allowed), [](std::string_view raw) { return fromRaw<E>(raw); });
}

// Maps each case to its raw string in the given order, so error messages list the names in that
// order.
template <typename Cases>
std::vector<std::string_view> rawValues(const Cases& cases) {
    std::vector<std::string_view> v;
    for (auto e : cases) v.push_back(rawValue(e));
    return v;
}

// A braced list such as rawValues({A, B}) cannot deduce the generic Cases parameter, so this
// overload deduces E and forwards to it.
template <typename E>
std::vector<std::string_view> rawValues(std::initializer_list<E> cases) {
    return rawValues<std::initializer_list<E>>(cases);
}

// Shared by defaultStyleMode and every appModeOverrides entry, so both report the same six names
// in their messages.
std::vector<std::string_view> styleValues() {
    return rawValues({StyleMode::natural, StyleMode::chat, StyleMode::email, StyleMode::notes, StyleMode::tasks,
                      StyleMode::formal});
}

// Modes and utilities share one record shape.
template <typename Record>
std::vector<Record> decodeRecords(const Reader& d, const json& v, const std::string& key) {
    // A non-array value fails before any item is read. Each item needs all five keys, and every
    // field key is built from the item key k, so a message points at the exact field. isBuiltIn is
    // read here, but mergeBuiltIns later drops stored entries marked built-in.
    if (!v.is_array()) d.fail(key, "an array of objects");
    return d.objects(v, key, [&](const json& item, const std::string& k) {
        Record r;
        r.id = d.uuid(d.required(item, "id", k), k + ".id");
        r.name = d.string(d.required(item, "name", k), k + ".name");
        r.emoji = d.string(d.required(item, "emoji", k), k + ".emoji");
        r.prompt = d.string(d.required(item, "prompt", k), k + ".prompt");
        r.isBuiltIn = d.boolean(d.required(item, "isBuiltIn", k), k + ".isBuiltIn");
        return r;
    });
}

// Same shape check as decodeRecords. actionType is decoded by hand because it goes through
// actionTypeFromRaw rather than the generic enumeration helper.
std::vector<VoiceWorkflow> decodeWorkflows(const Reader& d, const json& v, const std::string& key) {
    if (!v.is_array()) d.fail(key, "an array of objects");
    return d.objects(v, key, [&](const json& item, const std::string& k) {
        VoiceWorkflow w;
        w.id = d.uuid(d.required(item, "id", k), k + ".id");
        w.triggerPhrase = d.string(d.required(item, "triggerPhrase", k), k + ".triggerPhrase");
        const json& type = d.required(item, "actionType", k);
        // The is_string() guard keeps get<std::string> from throwing a json type error on a
        // number. A non-string and an unknown name therefore produce the same message listing the
        // five accepted names.
        auto parsed = type.is_string() ? actionTypeFromRaw(type.get<std::string>()) : std::nullopt;
        if (!parsed) d.fail(k + ".actionType", "one of \"webSearch\", \"openURL\", \"openApp\", \"openFolder\", \"runShell\"");
        w.actionType = *parsed;
        w.actionValue = d.string(d.required(item, "actionValue", k), k + ".actionValue");
        w.actionDescription = d.string(d.required(item, "actionDescription", k), k + ".actionDescription");
        w.isEnabled = d.boolean(d.required(item, "isEnabled", k), k + ".isEnabled");
        w.isBuiltIn = d.boolean(d.required(item, "isBuiltIn", k), k + ".isBuiltIn");
        return w;
    });
}

// Built-ins first, then the stored entries that are not built-in, in stored order.
template <typename Record>
std::vector<Record> mergeBuiltIns(std::vector<Record> builtIns, const std::vector<Record>& stored) {
    // Stored built-ins are discarded and the in-code built-ins take their place, so edits to
    // built-in entries in the file do not survive a load. Example: builtIns [A, B] and stored [A*,
    // X, B*, Y] (with * marking built-in) give [A, B, X, Y].
    for (const auto& r : stored)
        if (!r.isBuiltIn) builtIns.push_back(r);
    return builtIns;
}

// Trims and lowercases through QString, then maps an empty result to "record". For example, "  Hey
// There " becomes "hey there", and "   " becomes "record".
std::string normaliseWakeWord(const std::string& stored) {
    QString w = QString::fromStdString(stored).trimmed().toLower();
    return w.isEmpty() ? std::string("record") : w.toStdString();
}

// Fields whose keys are absent keep their defaults; the exception is optStr, which clears its
// field instead.
FlowConfig decodeConfig(const std::string& text, const std::string& fileName) {
    const Reader d(fileName, Reader::Rules::configuration);
    const json root = d.parse(text);
    // A top-level array or scalar is rejected with the file name before any key is read.
    if (!root.is_object()) throw JSONDecodeError(fileName + ": must hold one JSON object");
    FlowConfig c = FlowConfig::defaults();
    // A present key overrides the default, and a wrong type fails through d.string with the key
    // name.
    auto str = [&](const char* key, std::string& field) {
        if (const json* v = Reader::optional(root, key)) field = d.string(*v, key);
    };
    // Unlike str, an absent key resets the field even if the defaults set it. encode() omits unset
    // optionals, so an unset value reads back as nullopt.
    auto optStr = [&](const char* key, std::optional<std::string>& field) {
        if (const json* v = Reader::optional(root, key)) field = d.string(*v, key);
        else field.reset();
    };
    auto boolean = [&](const char* key, bool& field) {
        if (const json* v = Reader::optional(root, key)) field = d.boolean(*v, key);
    };
    auto integer = [&](const char* key, std::int64_t& field) {
        if (const json* v = Reader::optional(root, key)) field = d.integer(*v, key);
    };
    auto number = [&](const char* key, double& field) {
        if (const json* v = Reader::optional(root, key)) field = d.number(*v, key);
    };

    str("apiKeyEnvVar", c.apiKeyEnvVar);
    str("keychainService", c.keychainService);
    str("keychainAccount", c.keychainAccount);
    str("geminiModel", c.geminiModel);
    // One stored model name is rewritten to another on every load; the next save then writes the
    // new name.
    if (c.geminiModel == "gemini-3-flash-preview") c.geminiModel = "gemini-2.5-flash";
    str("languageHint", c.languageHint);
    if (const json* v = Reader::optional(root, "languageMode"))
        c.languageMode = enumeration<LanguageMode>(d, *v, "languageMode",
            rawValues({LanguageMode::autoDetect, LanguageMode::english, LanguageMode::hindi, LanguageMode::mixed}));
    if (const json* v = Reader::optional(root, "scriptPreference"))
        c.scriptPreference = enumeration<ScriptPreference>(d, *v, "scriptPreference",
            rawValues({ScriptPreference::autoDetect, ScriptPreference::native, ScriptPreference::romanized}));
    if (const json* v = Reader::optional(root, "defaultStyleMode"))
        c.defaultStyleMode = enumeration<StyleMode>(d, *v, "defaultStyleMode", styleValues());
    // A present map replaces the default overrides entirely rather than merging with them. Each
    // value must be a style name, and a failure names the key as "appModeOverrides." followed by
    // the app key.
    if (const json* v = Reader::optional(root, "appModeOverrides")) {
        if (!v->is_object()) d.fail("appModeOverrides", "an object of style names");
        c.appModeOverrides.clear();
        for (const auto& [k, item] : v->items())
            c.appModeOverrides[k] = enumeration<StyleMode>(d, item, "appModeOverrides." + k, styleValues());
    }
    // When hotkey is present, keyCode and modifiers are both required, and the result replaces
    // c.hotkey as a whole.
    if (const json* v = Reader::optional(root, "hotkey")) {
        if (!v->is_object()) d.fail("hotkey", "an object with \"keyCode\" and \"modifiers\"");
        HotkeyConfig h;
        h.keyCode = d.integer(d.required(*v, "keyCode", "hotkey"), "hotkey.keyCode");
        const json& mods = d.required(*v, "modifiers", "hotkey");
        if (!mods.is_array()) d.fail("hotkey.modifiers", "an array of modifier names");
        // Modifiers are appended in file order; duplicates are kept as listed.
        for (const auto& m : mods)
            h.modifiers.push_back(enumeration<HotkeyModifier>(d, m, "hotkey.modifiers",
                rawValues({HotkeyModifier::command, HotkeyModifier::control, HotkeyModifier::option,
                           HotkeyModifier::shift})));
        c.hotkey = h;
    }
    optStr("preferredInputDeviceUID", c.preferredInputDeviceUID);
    boolean("compressAudioForUpload", c.compressAudioForUpload);
    boolean("enableOfflineWhisperFallback", c.enableOfflineWhisperFallback);
    optStr("offlineWhisperBinaryPath", c.offlineWhisperBinaryPath);
    optStr("offlineWhisperModelPath", c.offlineWhisperModelPath);
    // Both the accepted names and the message follow allTranscriptionBackends(), so a new backend
    // needs no change here.
    if (const json* v = Reader::optional(root, "transcriptionBackend"))
        c.transcriptionBackend =
            enumeration<TranscriptionBackend>(d, *v, "transcriptionBackend", rawValues(allTranscriptionBackends()));
    optStr("parakeetBinaryPath", c.parakeetBinaryPath);
    optStr("parakeetModelPath", c.parakeetModelPath);
    boolean("updatesEnabled", c.updatesEnabled);
    str("updatesLatestReleaseAPIURL", c.updatesLatestReleaseAPIURL);
    str("updatesReleasesPageURL", c.updatesReleasesPageURL);
    boolean("stripFillers", c.stripFillers);
    boolean("autoPunctuation", c.autoPunctuation);
    boolean("convertSpokenFormattingCommands", c.convertSpokenFormattingCommands);
    boolean("enableVoiceEditingCommands", c.enableVoiceEditingCommands);
    boolean("blockInSensitiveFields", c.blockInSensitiveFields);
    boolean("captureFromKeyDown", c.captureFromKeyDown);
    // Kept as written even when unknown: the key source chooser says so and uses "auto".
    if (const json* v = Reader::optional(root, "keyboardBackend"))
        c.keyboardBackend = v->is_string() ? v->get<std::string>() : v->dump();
    boolean("enableConfidenceGuard", c.enableConfidenceGuard);
    integer("clipboardRestoreDelayMs", c.clipboardRestoreDelayMs);
    integer("minRecordingMs", c.minRecordingMs);
    integer("maxRecordingSeconds", c.maxRecordingSeconds);
    integer("maxTranscriptionRetries", c.maxTranscriptionRetries);
    number("maxWordsPerSecond", c.maxWordsPerSecond);
    boolean("formatSpokenLists", c.formatSpokenLists);
    str("listBulletStyle", c.listBulletStyle);
    // Each present collection replaces its default wholesale; entries are not merged.
    if (const json* v = Reader::optional(root, "acronyms")) c.acronyms = d.stringArray(*v, "acronyms");
    if (const json* v = Reader::optional(root, "replacements")) c.replacements = d.stringMap(*v, "replacements");
    if (const json* v = Reader::optional(root, "snippets")) c.snippets = d.stringMap(*v, "snippets");
    if (const json* v = Reader::optional(root, "appStyles")) c.appStyles = d.stringMap(*v, "appStyles");
    integer("commandModeKeyCode", c.commandModeKeyCode);
    if (const json* v = Reader::optional(root, "soundMode"))
        c.soundMode = enumeration<SoundMode>(d, *v, "soundMode", rawValues(allSoundModes()));
    boolean("silenceDetectionEnabled", c.silenceDetectionEnabled);
    number("silenceThresholdDb", c.silenceThresholdDb);
    number("silenceDurationSecs", c.silenceDurationSecs);
    boolean("continuousDictationEnabled", c.continuousDictationEnabled);
    integer("hudThemeIndex", c.hudThemeIndex);
    boolean("wakeWordEnabled", c.wakeWordEnabled);
    str("wakeWord", c.wakeWord);
    // Runs whether or not the key was present, so a default wake word is normalised too.
    c.wakeWord = normaliseWakeWord(c.wakeWord);

    // An absent key leaves storedWorkflows empty, so the result is just the defaults.
    std::vector<VoiceWorkflow> storedWorkflows;
    if (const json* v = Reader::optional(root, "voiceWorkflows")) storedWorkflows = decodeWorkflows(d, *v, "voiceWorkflows");
    c.voiceWorkflows = mergeBuiltIns(VoiceWorkflow::defaults(), storedWorkflows);
    std::vector<DictationMode> storedModes;
    if (const json* v = Reader::optional(root, "dictationModes"))
        storedModes = decodeRecords<DictationMode>(d, *v, "dictationModes");
    c.dictationModes = mergeBuiltIns(DictationMode::builtIn(), storedModes);
    if (const json* v = Reader::optional(root, "activeModeID")) c.activeModeID = d.uuid(*v, "activeModeID");
    std::vector<CustomUtility> storedUtilities;
    if (const json* v = Reader::optional(root, "customUtilities"))
        storedUtilities = decodeRecords<CustomUtility>(d, *v, "customUtilities");
    c.customUtilities = mergeBuiltIns(CustomUtility::builtIn(), storedUtilities);

    boolean("dynamicExpansionsEnabled", c.dynamicExpansionsEnabled);
    boolean("resourceEfficientMode", c.resourceEfficientMode);
    // The value must have exactly two numeric elements. For example, [120, 40.5] gives {120.0,
    // 40.5}, while [1] or ["a", 2] fail.
    if (const json* v = Reader::optional(root, "hudPosition")) {
        if (!v->is_array() || v->size() != 2 || !(*v)[0].is_number() || !(*v)[1].is_number())
            d.fail("hudPosition", "an array of two numbers [x, y]");
        c.hudPosition = {(*v)[0].get<double>(), (*v)[1].get<double>()};
    }
    boolean("autoDetectMeetingApps", c.autoDetectMeetingApps);
    boolean("meetingCaptureSystemSound", c.meetingCaptureSystemSound);
    boolean("liveCaptionsEnabled", c.liveCaptionsEnabled);
    boolean("liveCaptionsTranslationEnabled", c.liveCaptionsTranslationEnabled);
    str("liveCaptionsTargetLanguage", c.liveCaptionsTargetLanguage);
    boolean("geminiDictationThinkingEnabled", c.geminiDictationThinkingEnabled);
    integer("geminiDictationThinkingBudget", c.geminiDictationThinkingBudget);
    return c;
}
}  // namespace

// Only JSONDecodeError is translated, keeping its message, so callers catch one error type; other
// exceptions pass through unchanged.
FlowConfig ConfigStore::decode(const std::string& text, const std::string& fileName) {
    try {
        return decodeConfig(text, fileName);
    } catch (const JSONDecodeError& e) {
        throw ConfigError(e.what());
    }
}

// ---- encoding ---------------------------------------------------------------

namespace {
// Writes the same five keys decodeRecords reads. Built-in records are written too, even though
// loading replaces them with the in-code ones.
template <typename Record>
json encodeRecords(const std::vector<Record>& records) {
    json arr = json::array();
    for (const auto& r : records)
        arr.push_back({{"id", r.id}, {"name", r.name}, {"emoji", r.emoji}, {"prompt", r.prompt}, {"isBuiltIn", r.isBuiltIn}});
    return arr;
}
}  // namespace

std::string ConfigStore::encode(const FlowConfig& c) {
    json j = json::object();  // std::map underneath: keys come out sorted
    j["acronyms"] = c.acronyms;
    j["activeModeID"] = c.activeModeID;
    j["apiKeyEnvVar"] = c.apiKeyEnvVar;
    json overrides = json::object();
    // Each style is written as its raw name, the same string enumeration<StyleMode> accepts on
    // load.
    for (const auto& [k, v] : c.appModeOverrides) overrides[k] = rawValue(v);
    j["appModeOverrides"] = overrides;
    j["appStyles"] = c.appStyles;
    j["autoDetectMeetingApps"] = c.autoDetectMeetingApps;
    j["autoPunctuation"] = c.autoPunctuation;
    j["blockInSensitiveFields"] = c.blockInSensitiveFields;
    j["captureFromKeyDown"] = c.captureFromKeyDown;
    j["clipboardRestoreDelayMs"] = c.clipboardRestoreDelayMs;
    j["commandModeKeyCode"] = c.commandModeKeyCode;
    j["compressAudioForUpload"] = c.compressAudioForUpload;
    j["continuousDictationEnabled"] = c.continuousDictationEnabled;
    // Its position among the assignments has no effect on the output, since the keys come out
    // sorted.
    j["keyboardBackend"] = c.keyboardBackend;
    j["convertSpokenFormattingCommands"] = c.convertSpokenFormattingCommands;
    j["customUtilities"] = encodeRecords(c.customUtilities);
    j["defaultStyleMode"] = rawValue(c.defaultStyleMode);
    j["dictationModes"] = encodeRecords(c.dictationModes);
    j["dynamicExpansionsEnabled"] = c.dynamicExpansionsEnabled;
    j["enableConfidenceGuard"] = c.enableConfidenceGuard;
    j["enableOfflineWhisperFallback"] = c.enableOfflineWhisperFallback;
    j["enableVoiceEditingCommands"] = c.enableVoiceEditingCommands;
    j["formatSpokenLists"] = c.formatSpokenLists;
    j["geminiDictationThinkingBudget"] = c.geminiDictationThinkingBudget;
    j["geminiDictationThinkingEnabled"] = c.geminiDictationThinkingEnabled;
    j["geminiModel"] = c.geminiModel;
    json mods = json::array();
    for (auto m : c.hotkey.modifiers) mods.push_back(rawValue(m));
    j["hotkey"] = {{"keyCode", c.hotkey.keyCode}, {"modifiers", mods}};
    // Written as a two-element array, the exact shape the decoder requires.
    j["hudPosition"] = json::array({c.hudPosition[0], c.hudPosition[1]});
    j["hudThemeIndex"] = c.hudThemeIndex;
    j["keychainAccount"] = c.keychainAccount;
    j["keychainService"] = c.keychainService;
    j["languageHint"] = c.languageHint;
    j["languageMode"] = rawValue(c.languageMode);
    j["listBulletStyle"] = c.listBulletStyle;
    j["liveCaptionsEnabled"] = c.liveCaptionsEnabled;
    j["liveCaptionsTargetLanguage"] = c.liveCaptionsTargetLanguage;
    j["liveCaptionsTranslationEnabled"] = c.liveCaptionsTranslationEnabled;
    j["maxRecordingSeconds"] = c.maxRecordingSeconds;
    j["maxTranscriptionRetries"] = c.maxTranscriptionRetries;
    j["maxWordsPerSecond"] = c.maxWordsPerSecond;
    j["meetingCaptureSystemSound"] = c.meetingCaptureSystemSound;
    j["minRecordingMs"] = c.minRecordingMs;
    // Unset optionals are omitted rather than written as null; optStr reads an absent key back as
    // nullopt, so they round-trip.
    if (c.offlineWhisperBinaryPath) j["offlineWhisperBinaryPath"] = *c.offlineWhisperBinaryPath;
    if (c.offlineWhisperModelPath) j["offlineWhisperModelPath"] = *c.offlineWhisperModelPath;
    if (c.parakeetBinaryPath) j["parakeetBinaryPath"] = *c.parakeetBinaryPath;
    if (c.parakeetModelPath) j["parakeetModelPath"] = *c.parakeetModelPath;
    if (c.preferredInputDeviceUID) j["preferredInputDeviceUID"] = *c.preferredInputDeviceUID;
    j["replacements"] = c.replacements;
    j["resourceEfficientMode"] = c.resourceEfficientMode;
    j["scriptPreference"] = rawValue(c.scriptPreference);
    j["silenceDetectionEnabled"] = c.silenceDetectionEnabled;
    j["silenceDurationSecs"] = c.silenceDurationSecs;
    j["silenceThresholdDb"] = c.silenceThresholdDb;
    j["snippets"] = c.snippets;
    j["soundMode"] = rawValue(c.soundMode);
    j["stripFillers"] = c.stripFillers;
    j["transcriptionBackend"] = rawValue(c.transcriptionBackend);
    j["updatesEnabled"] = c.updatesEnabled;
    j["updatesLatestReleaseAPIURL"] = c.updatesLatestReleaseAPIURL;
    j["updatesReleasesPageURL"] = c.updatesReleasesPageURL;
    json workflows = json::array();
    for (const auto& w : c.voiceWorkflows)
        workflows.push_back({{"id", w.id},
                             {"triggerPhrase", w.triggerPhrase},
                             {"actionType", rawValue(w.actionType)},
                             {"actionValue", w.actionValue},
                             {"actionDescription", w.actionDescription},
                             {"isEnabled", w.isEnabled},
                             {"isBuiltIn", w.isBuiltIn}});
    j["voiceWorkflows"] = workflows;
    j["wakeWord"] = c.wakeWord;
    j["wakeWordEnabled"] = c.wakeWordEnabled;

    // Invalid UTF-8 that slipped into a string is replaced rather than failing the save.
    std::string out = j.dump(2, ' ', false, json::error_handler_t::replace);
    // "/" only occurs inside strings in JSON text, so escaping every one is exact.
    std::string escaped;
    // The extra 64 bytes cover a few escapes without reallocating; more escapes still work, they
    // only grow the string.
    escaped.reserve(out.size() + 64);
    for (char ch : out) {
        if (ch == '/') escaped += "\\/";
        else escaped += ch;
    }
    // The text ends with a newline.
    escaped += '\n';
    return escaped;
}

// An error from create_directories is ignored when the folder exists anyway, for example when
// another process created it at the same moment; otherwise it becomes a ConfigError naming the
// folder.
void ConfigStore::ensureDirectory() const {
    std::error_code ec;
    std::filesystem::create_directories(configDirectory(), ec);
    if (ec && !std::filesystem::is_directory(configDirectory()))
        throw ConfigError("Cannot create the folder " + configDirectory().string() + ": " + ec.message());
}

// The folder is created first, so both the lock below and save() can place files in it.
FlowConfig ConfigStore::loadOrCreate() const {
    ensureDirectory();
    auto readText = [this]() -> std::optional<std::string> {
        try {
            // A missing file comes back as nullopt. An unusable one, such as a file over
            // maxConfigFileBytes or one that is not a regular file, raises UnusableFileError, and
            // that path is left untouched.
            return readWholeFile(configURL_, maxConfigFileBytes);
        } catch (const UnusableFileError& e) {
            throw ConfigError(std::string(e.what()) +
                              ". Talvex leaves it as it is: put the configuration file there, or move it away to "
                              "start with defaults.");
        } catch (const std::system_error&) {
            throw ConfigError(configURL_.string() + ": cannot be read. Check its permissions.");
        }
    };
    std::optional<std::string> text = readText();
    if (!text) {
        // Two Talvex processes starting at once: the first creates the file, the
        // second reads it again under the same lock and finds it.
        const auto lock = lockStoreFile(configURL_);
        // Reads again under the lock, because another process may have created the file between
        // the first read and taking the lock.
        text = readText();
        if (!text) {
            FlowConfig c = FlowConfig::defaults();
            // Saved while the lock is still held, so a second process waiting on the lock finds
            // the file instead of writing defaults too.
            save(c);
            return c;
        }
    }
    // Decoding happens outside the lock, and a bad file surfaces as ConfigError; it is never
    // replaced by defaults.
    return decode(*text, configURL_.string());
}

// encode() runs before the write begins, so an exception from encoding leaves the existing file as
// it was.
void ConfigStore::save(const FlowConfig& config) const {
    ensureDirectory();
    try {
        writeFileAtomically(configURL_, encode(config));
    } catch (const std::system_error& e) {
        throw ConfigError(e.what());
    }
}

}  // namespace talvex
