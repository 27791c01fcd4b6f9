/*
 * Turns each configuration enum into the text stored in config.json and back, using one table of
 * value and text pairs per enum, searched in order. The same tables give the menu lists, built
 * once on first use in table order. `defaults()` fills a FlowConfig with the starting app
 * mappings, tones, word lists and built-in workflows, modes and utilities. The two query methods
 * only read fields that are already set.
 */
#include "config/FlowConfig.h"

#include <utility>

namespace talvex {

namespace {
// Scans the table in order. A value with no row gives the first row's text rather than an empty
// view, so the result always names some valid raw value.
template <typename E, std::size_t N>
std::string_view lookupRaw(const std::pair<E, const char*> (&table)[N], E v) {
    for (const auto& [value, raw] : table)
        if (value == v) return raw;
    return table[0].second;
}
// Exact, case-sensitive match: "Chat" does not match "chat" and gives nullopt, which fromRaw
// passes back so that callers can report an unknown value.
template <typename E, std::size_t N>
std::optional<E> lookupValue(const std::pair<E, const char*> (&table)[N], std::string_view raw) {
    for (const auto& [value, r] : table)
        if (raw == r) return value;
    return std::nullopt;
}

// Each table lists every enumerator once, with distinct texts, so rawValue followed by fromRaw
// gives back the same value. The row order is also the menu order, and the first row is
// lookupRaw's fallback.
const std::pair<TranscriptionBackend, const char*> kBackends[] = {
    {TranscriptionBackend::gemini, "gemini"},
    {TranscriptionBackend::openAIWhisper, "openai_whisper"},
    {TranscriptionBackend::appleBuiltIn, "apple_builtin"},
    {TranscriptionBackend::parakeet, "parakeet"},
    {TranscriptionBackend::parakeetGemini, "parakeet_gemini"},
    {TranscriptionBackend::onDeviceWhisper, "on_device_whisper"},
};
const std::pair<StyleMode, const char*> kStyles[] = {
    {StyleMode::natural, "natural"}, {StyleMode::chat, "chat"},   {StyleMode::email, "email"},
    {StyleMode::notes, "notes"},     {StyleMode::tasks, "tasks"}, {StyleMode::formal, "formal"},
};
const std::pair<LanguageMode, const char*> kLanguages[] = {
    {LanguageMode::autoDetect, "auto"},
    {LanguageMode::english, "english"},
    {LanguageMode::hindi, "hindi"},
    {LanguageMode::mixed, "mixed"},
};
const std::pair<ScriptPreference, const char*> kScripts[] = {
    {ScriptPreference::autoDetect, "auto"},
    {ScriptPreference::native, "native"},
    {ScriptPreference::romanized, "romanized"},
};
const std::pair<HotkeyModifier, const char*> kModifiers[] = {
    {HotkeyModifier::command, "command"},
    {HotkeyModifier::control, "control"},
    {HotkeyModifier::option, "option"},
    {HotkeyModifier::shift, "shift"},
};
// These texts are what existing files hold. Renaming one makes fromRaw return nothing for files
// written with the old text.
const std::pair<SoundMode, const char*> kSounds[] = {
    {SoundMode::chime, "chime"}, {SoundMode::bell, "bell"},       {SoundMode::softClick, "softClick"},
    {SoundMode::doubleTap, "doubleTap"}, {SoundMode::ping, "ping"}, {SoundMode::pop, "pop"},
    {SoundMode::glass, "glass"}, {SoundMode::woodblock, "woodblock"}, {SoundMode::whisper, "whisper"},
    {SoundMode::none, "none"},
};
}  // namespace

std::string_view rawValue(TranscriptionBackend v) { return lookupRaw(kBackends, v); }
std::string_view rawValue(StyleMode v) { return lookupRaw(kStyles, v); }
std::string_view rawValue(LanguageMode v) { return lookupRaw(kLanguages, v); }
std::string_view rawValue(ScriptPreference v) { return lookupRaw(kScripts, v); }
std::string_view rawValue(HotkeyModifier v) { return lookupRaw(kModifiers, v); }
std::string_view rawValue(SoundMode v) { return lookupRaw(kSounds, v); }

// Only these six types are specialised. fromRaw for any other type is declared but never defined,
// so such a call fails at link time.
template <> std::optional<TranscriptionBackend> fromRaw(std::string_view raw) { return lookupValue(kBackends, raw); }
template <> std::optional<StyleMode> fromRaw(std::string_view raw) { return lookupValue(kStyles, raw); }
template <> std::optional<LanguageMode> fromRaw(std::string_view raw) { return lookupValue(kLanguages, raw); }
template <> std::optional<ScriptPreference> fromRaw(std::string_view raw) { return lookupValue(kScripts, raw); }
template <> std::optional<HotkeyModifier> fromRaw(std::string_view raw) { return lookupValue(kModifiers, raw); }
template <> std::optional<SoundMode> fromRaw(std::string_view raw) { return lookupValue(kSounds, raw); }

const std::vector<TranscriptionBackend>& allTranscriptionBackends() {
    // A function-local static is initialised once and thread-safely, so the returned reference
    // stays valid for the whole program.
    static const std::vector<TranscriptionBackend> all = [] {
        std::vector<TranscriptionBackend> v;
        for (const auto& [b, raw] : kBackends) v.push_back(b);
        return v;
    }();
    return all;
}

const std::vector<SoundMode>& allSoundModes() {
    static const std::vector<SoundMode> all = [] {
        std::vector<SoundMode> v;
        for (const auto& [s, raw] : kSounds) v.push_back(s);
        return v;
    }();
    return all;
}

// Fields not assigned here keep their in-class initialisers from the header.
FlowConfig FlowConfig::defaults() {
    FlowConfig c;
    // Keys are app identifiers, given both in reverse-domain form and as plain names. The notes
    // apps get notes mode here but no tone line in appStyles below.
    c.appModeOverrides = {
        {"org.gnome.Evolution", StyleMode::email},
        {"org.mozilla.Thunderbird", StyleMode::email},
        {"thunderbird", StyleMode::email},
        {"org.kde.kmail2", StyleMode::email},
        {"org.gnome.Geary", StyleMode::email},
        {"org.telegram.desktop", StyleMode::chat},
        {"signal-desktop", StyleMode::chat},
        {"slack", StyleMode::chat},
        {"discord", StyleMode::chat},
        {"org.gnome.Fractal", StyleMode::chat},
        {"im.riot.Riot", StyleMode::chat},
        {"org.gnome.Notes", StyleMode::notes},
        {"md.obsidian.Obsidian", StyleMode::notes},
        {"com.github.xournalpp.xournalpp", StyleMode::notes},
        {"org.kde.knotes", StyleMode::notes},
    };
    // Email and chat apps share one tone text each. appStyles covers only the email and chat apps
    // from appModeOverrides.
    const std::string emailTone = "Polished professional email tone.";
    const std::string chatTone = "Short and natural chat tone.";
    c.appStyles = {
        {"org.gnome.Evolution", emailTone},
        {"org.mozilla.Thunderbird", emailTone},
        {"thunderbird", emailTone},
        {"org.kde.kmail2", emailTone},
        {"org.gnome.Geary", emailTone},
        {"org.telegram.desktop", chatTone},
        {"signal-desktop", chatTone},
        {"slack", chatTone},
        {"discord", chatTone},
        {"org.gnome.Fractal", chatTone},
        {"im.riot.Riot", chatTone},
    };
    c.updatesLatestReleaseAPIURL = "https://api.github.com/repos/talvex/talvex/releases/latest";
    c.updatesReleasesPageURL = "https://github.com/talvex/talvex/releases";
    // Starter entries only. The replacement maps "gemini" to "Gemini".
    c.acronyms = {"AI", "API", "GST", "UPI", "OTP", "ID", "URL"};
    c.replacements = {{"gemini", "Gemini"}};
    c.snippets = {{"/sig", "Best,\nAlex"}};
    c.voiceWorkflows = VoiceWorkflow::defaults();
    c.dictationModes = DictationMode::builtIn();
    // The workflows, modes and utilities come from their own types' built-in lists. The active
    // mode is set to the standard id.
    c.activeModeID = DictationMode::standardID;
    c.customUtilities = CustomUtility::builtIn();
    return c;
}

// Both optionals must be present and non-empty. An empty path counts as not configured, and no
// check is made that either file exists.
bool FlowConfig::isParakeetConfigured() const {
    return parakeetBinaryPath && !parakeetBinaryPath->empty() && parakeetModelPath && !parakeetModelPath->empty();
}

// Returns the first match, or nullptr when no mode has that id. The pointer points into
// dictationModes, so it is invalid once that vector changes or this config is destroyed.
const DictationMode* FlowConfig::activeMode() const {
    for (const auto& m : dictationModes)
        if (m.id == activeModeID) return &m;
    return nullptr;
}

}  // namespace talvex
