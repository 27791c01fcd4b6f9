/*
 * Holds the fixed catalogues as function-local statics: each list is built on its first call and
 * the same reference is returned afterwards. The meeting templates share one JSON-schema prompt
 * that templatePrompt assembles from each template's placeholder texts. HUD themes are looked up
 * by clamped index. The UUID helpers produce the upper-case canonical IDs used to identify
 * entries.
 */
#include "config/Catalogues.h"

#include <QUuid>

#include <algorithm>
#include <cctype>

namespace talvex {

// Entries are positional: id, name, emoji, prompt, isBuiltIn. The Standard entry carries an empty
// prompt.
const std::vector<DictationMode>& DictationMode::builtIn() {
    static const std::vector<DictationMode> modes = {
        {standardID, "Standard", "\U0001F399\uFE0F", "", true},
        {emailID, "Email", "\U0001F4E7",
         "Format as a professional email. Add a greeting and a sign-off. Keep it concise and clear.", true},
        {codeID, "Code", "\U0001F4BB",
         "Preserve all technical terms exactly. Use proper casing (API, Linux, GitHub, etc.). Do not soften "
         "or alter variable names, function names, or identifiers.",
         true},
        {tweetID, "Tweet", "\U0001F426",
         "Make this punchy and under 280 characters. Social media tone \u2014 no formal greetings or sign-offs.", true},
        {meetingID, "Meeting Notes", "\U0001F4CB",
         "Format as structured meeting notes. Label action items with 'Action:' prefix, decisions with "
         "'Decision:', and key points as bullets.",
         true},
    };
    return modes;
}

const std::vector<CustomUtility>& CustomUtility::builtIn() {
    static const std::vector<CustomUtility> utilities = {
        {translateID, "Translate to English", "\U0001F310",
         "Translate the following text to English. Return only the translated text, nothing else.", true},
        {summarizeID, "Summarize", "\U0001F4DD",
         "Summarize the following text into 2-3 concise sentences. Return only the summary.", true},
        {fixGrammarID, "Fix Grammar", "\u2705",
         "Fix all grammar, spelling, and punctuation errors in the following text. Preserve the original meaning "
         "and tone. Return only the corrected text.",
         true},
        {simplifyID, "Simplify Language", "\U0001F4A1",
         "Rewrite the following text in simple, plain language that anyone can understand. Avoid jargon. Return "
         "only the simplified text.",
         true},
    };
    return utilities;
}

namespace {
// Each placeholder is wrapped in "<…>", and list fields add ", ..." after their one sample. A null
// decisions pointer yields "decisions": [] instead of a placeholder. Example: title "4-8 word
// title" gives the line   "title": "<4-8 word title>",.
std::string templatePrompt(const std::string& role, const std::string& title, const std::string& summary,
                           const std::string& keyPoints, const std::string* decisions,
                           const std::string& actionItems, const std::string& followUps) {
    std::string decisionsLine = decisions ? "  \"decisions\": [\"<" + *decisions + ">\", ...],\n"
                                          : std::string("  \"decisions\": [],\n");
    return role + "\n\nReturn ONLY valid JSON in this exact schema (no markdown fences):\n{\n" +
           "  \"title\": \"<" + title + ">\",\n" + "  \"summary\": \"<" + summary + ">\",\n" +
           "  \"keyPoints\": [\"<" + keyPoints + ">\", ...],\n" + decisionsLine +
           "  \"actionItems\": [\"<" + actionItems + ">\", ...],\n" + "  \"followUps\": [\"<" + followUps +
           ">\", ...]\n}";
}
}  // namespace

const std::vector<MeetingTemplate>& MeetingTemplate::builtIn() {
    // An immediately invoked lambda lets the decision texts be locals whose addresses are passed
    // in. They are read only during each templatePrompt call, which copies them into the returned
    // string.
    static const std::vector<MeetingTemplate> templates = [] {
        const std::string defaultDecision = "decision made";
        const std::string clientDecision = "commitment or agreed outcome";
        const std::string oneOnOneDecision = "feedback exchanged";
        // The stand-up entry passes no decision text, so its schema asks for an empty decisions
        // list.
        return std::vector<MeetingTemplate>{
            {"default", "Meeting Notes", "Key points, decisions, action items, and follow-ups",
             templatePrompt("You are a meeting notes assistant. Read the transcript below and produce structured "
                            "meeting notes.",
                            "4-8 word title", "2-3 sentence executive summary", "key discussion point",
                            &defaultDecision, "Action Item (owner if known)", "follow-up item"),
             true},
            {"standup", "Daily Stand-up", "Yesterday, today, and blockers per person",
             templatePrompt("You are a stand-up meeting summarizer. Read the transcript below.",
                            "4-8 word title including date", "1-2 sentence summary",
                            "Person: what they completed yesterday", nullptr, "Person: what they plan today",
                            "blocker or offline discussion needed"),
             true},
            {"client_call", "Client Call", "Pain points, requirements, and next steps",
             templatePrompt("You are a client call analyst. Read the transcript below.", "Company name + Call type",
                            "2-3 sentence overview of company context and goals",
                            "pain point or requirement mentioned", &clientDecision, "Action Item (owner)",
                            "follow-up, demo, or proposal item"),
             true},
            {"one_on_one", "1:1 Meeting", "Wins, challenges, feedback, and career",
             templatePrompt("You are a 1:1 meeting summarizer. Read the transcript below.",
                            "Direct report name + date", "1-2 sentence summary of mood and focus",
                            "win or positive momentum item", &oneOnOneDecision, "Action Item (owner)",
                            "career or growth topic to revisit"),
             true},
        };
    }();
    return templates;
}

// The scan is linear. An unknown or empty id yields front(), the "default" template, because it is
// listed first.
const MeetingTemplate& MeetingTemplate::lookup(const std::string& id) {
    const auto& all = builtIn();
    for (const auto& t : all)
        if (t.id == id) return t;
    return all.front();
}

// Fields are positional: name, background, text, border, border width, corner fraction, blur.
// white(1, 0.12) is white at 0.12 alpha, and white(0.06) is an opaque near-black. Rounded Square
// matches Dark Glass except for its 0.22 corner fraction.
const std::vector<HUDTheme>& HUDTheme::themes() {
    static const std::vector<HUDTheme> list = {
        {"Dark Glass", {0, 0, 0, 1}, {1, 1, 1, 1}, RGBA::white(1, 0.12), 0.5, 0.5, true},
        {"Light Frost", {1, 1, 1, 1}, RGBA::white(0.06), RGBA::white(0.75), 1.0, 0.5, true},
        {"Solid Black", RGBA::white(0.06), {1, 1, 1, 1}, RGBA::clear(), 0.0, 0.5, false},
        {"Midnight Blue", {0.05, 0.09, 0.28, 1}, {0.55, 0.78, 1.0, 1}, {0.2, 0.4, 0.9, 0.45}, 1.0, 0.5, false},
        {"Forest Green", {0.04, 0.17, 0.07, 1}, {0.3, 0.92, 0.42, 1}, {0.1, 0.6, 0.2, 0.4}, 1.0, 0.5, false},
        {"Amber Warm", {0.14, 0.08, 0.01, 1}, {1.0, 0.78, 0.3, 1}, {0.8, 0.5, 0.1, 0.3}, 1.0, 0.5, false},
        {"Minimal Outline", RGBA::clear(), RGBA::white(0.92), RGBA::white(0.88, 0.8), 1.5, 0.5, false},
        {"Rounded Square", {0, 0, 0, 1}, {1, 1, 1, 1}, RGBA::white(1, 0.12), 0.5, 0.22, true},
    };
    return list;
}

// The clamp is done in int64 before converting to size_t, so negative indexes cannot wrap. With 8
// themes, -3 gives index 0 and 99 gives index 7.
const HUDTheme& HUDTheme::forIndex(std::int64_t index) {
    const auto& list = themes();
    const auto last = static_cast<std::int64_t>(list.size()) - 1;
    return list[static_cast<std::size_t>(std::min(std::max(index, std::int64_t{0}), last))];
}

std::string makeUUID() {
    // Produces the same braceless upper-case form that canonicalUUID returns, so generated and
    // parsed IDs compare equal as strings.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// Requires exactly 36 characters, with dashes at positions 8, 13, 18 and 23 and hex digits
// elsewhere. A braced 38-character form is therefore rejected, and a lower-case UUID comes back
// upper-cased. Bytes are cast to unsigned char because <cctype> needs that for non-ASCII values.
std::string canonicalUUID(const std::string& text) {
    // Exactly 8-4-4-4-12 hex digits, as a UUID string must be.
    if (text.size() != 36) return {};
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return {};
    }
    std::string upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

}  // namespace talvex
