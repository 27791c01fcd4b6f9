#pragma once
// The fixed catalogues: dictation modes, AI utilities, meeting templates and
// HUD themes. Built once on first use; never change while the program runs.
#include <cstdint>
#include <string>
#include <vector>

namespace talvex {

struct DictationMode {
    std::string id;  // upper-case canonical UUID
    std::string name;
    std::string emoji;
    std::string prompt;
    bool isBuiltIn = false;
    bool operator==(const DictationMode&) const = default;

    static inline const std::string standardID = "00000000-0000-0000-0000-000000000001";
    static inline const std::string emailID = "00000000-0000-0000-0000-000000000002";
    static inline const std::string codeID = "00000000-0000-0000-0000-000000000003";
    static inline const std::string tweetID = "00000000-0000-0000-0000-000000000004";
    static inline const std::string meetingID = "00000000-0000-0000-0000-000000000005";
    static const std::vector<DictationMode>& builtIn();
};

struct CustomUtility {
    std::string id;
    std::string name;
    std::string emoji;
    std::string prompt;
    bool isBuiltIn = false;
    bool operator==(const CustomUtility&) const = default;

    static inline const std::string translateID = "AA000000-0000-0000-0000-000000000001";
    static inline const std::string summarizeID = "AA000000-0000-0000-0000-000000000002";
    static inline const std::string fixGrammarID = "AA000000-0000-0000-0000-000000000003";
    static inline const std::string simplifyID = "AA000000-0000-0000-0000-000000000004";
    static const std::vector<CustomUtility>& builtIn();
};

struct MeetingTemplate {
    std::string id;
    std::string name;
    std::string description;
    std::string systemPrompt;
    bool isBuiltIn = true;

    static const std::vector<MeetingTemplate>& builtIn();
    // The built-in template with this id, else the "default" one.
    static const MeetingTemplate& lookup(const std::string& id);
};

// Colour components in 0...1.
struct RGBA {
    double r = 0, g = 0, b = 0, a = 1;
    bool operator==(const RGBA&) const = default;
    static RGBA white(double w, double alpha = 1.0) { return {w, w, w, alpha}; }
    static RGBA clear() { return {0, 0, 0, 0}; }
};

struct HUDTheme {
    std::string name;
    RGBA background;
    RGBA textColor;
    RGBA borderColor;
    double borderWidth = 0;
    double cornerRadiusFraction = 0.5;  // corner radius = fraction × 46 points
    bool usesBlur = false;

    static const std::vector<HUDTheme>& themes();
    // themes()[clamp(index, 0, count - 1)]
    static const HUDTheme& forIndex(std::int64_t index);
};

// A fresh random UUID in upper-case canonical form.
std::string makeUUID();
// Upper-case canonical form of a UUID string, or empty when it is not one.
std::string canonicalUUID(const std::string& text);

}  // namespace talvex
