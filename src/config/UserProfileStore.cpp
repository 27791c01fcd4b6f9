/*
 * Learns the user's unusual words from dictated text and keeps their counts in profile.json.
 * recordDictation queues the work on a serial queue: vocabularyWords splits the text at white
 * space and line breaks, trims punctuation and keeps words that look like names, acronyms, camel
 * case or digit-letter mixes; the counts, the dictation total and the time are then saved whole
 * under a file lock. buildProfileContext and snapshot read through the same queue, so they see
 * every earlier update. Character classes come from ICU properties, judged on the first code point
 * of each user-perceived character.
 */
#include "config/UserProfileStore.h"

#include "config/ConfigStore.h"
#include "platform/AtomicFile.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <set>
#include <system_error>

namespace talvex {

using nlohmann::json;

namespace {

// Words too common to be vocabulary; compared exactly, case included.
const std::set<std::string, std::less<>>& ignoredWords() {
    // Built once on first use; std::less<> lets the lookup in vocabularyWords take a string_view
    // without building a std::string.
    static const std::set<std::string, std::less<>> words = {
        "I",     "A",     "The",   "This",    "That",   "It",     "He",       "She",     "We",    "They",
        "You",   "My",    "Your",  "His",     "Her",    "Our",    "Its",      "Their",   "Is",    "Are",
        "Was",   "Were",  "Be",    "Been",    "Being",  "Have",   "Has",      "Had",     "Do",    "Does",
        "Did",   "Will",  "Would", "Can",     "Could",  "Should", "May",      "Might",   "To",    "Of",
        "In",    "On",    "At",    "By",      "For",    "From",   "With",     "About",   "And",   "Or",
        "But",   "So",    "Yet",   "Nor",     "If",     "When",   "While",    "Because", "Since", "Although",
        "Though", "Also", "Then",  "Just",    "Now",    "Here",   "There",    "Please",  "Thank", "Thanks",
        "Hello", "Hi",    "Okay",  "Ok"};
    return words;
}

// One user-perceived character is judged by its first code point, as a
// character's properties are for the letters and digits that matter here.
struct CodePoints {
    std::vector<UChar32> points;
    std::vector<std::size_t> offsets;  // byte offset of each code point
};

// offsets[i] is the byte where points[i] starts; a malformed sequence becomes U+FFFD, and U8_NEXT
// always advances i, so the loop ends.
CodePoints decodeUTF8(std::string_view s) {
    CodePoints cp;
    int32_t i = 0;
    const auto length = static_cast<int32_t>(s.size());
    while (i < length) {
        cp.offsets.push_back(static_cast<std::size_t>(i));
        UChar32 c;
        U8_NEXT(s.data(), i, length, c);
        cp.points.push_back(c < 0 ? 0xFFFD : c);
    }
    return cp;
}

// Line breaks are not tested here, so the caller can tell them apart and mark the next word as
// starting a line.
bool isWordSeparator(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

bool isLineBreak(UChar32 c) {
    // 0x85, 0x2028 and 0x2029 are the Unicode next-line, line-separator and paragraph-separator
    // characters.
    return c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Every punctuation and symbol general category counts; letters, digits and combining marks do
// not, so they survive trimming.
bool isPunctuationOrSymbol(UChar32 c) {
    switch (u_charType(c)) {
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
        return true;
    default:
        return false;
    }
}

bool isUpper(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_UPPERCASE); }
bool isLower(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_LOWERCASE); }
// Any character with a numeric type counts, not only ASCII digits.
bool isNumber(UChar32 c) { return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE; }
bool isLetter(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_ALPHABETIC); }

// The first code point of each user-perceived character of `word`.
std::vector<UChar32> characterHeads(std::string_view word) {
    std::vector<UChar32> heads;
    std::size_t start = 0;
    // Decoding one code point from each character's start gives its head, so an e written with a
    // combining accent is judged as e.
    for (std::size_t end : characterEnds(word)) {
        int32_t i = static_cast<int32_t>(start);
        UChar32 c;
        U8_NEXT(word.data(), i, static_cast<int32_t>(end), c);
        heads.push_back(c < 0 ? 0xFFFD : c);
        start = end;
    }
    return heads;
}

// The word without punctuation and symbols at either end.
std::string_view trimPunctuationAndSymbols(std::string_view word) {
    const CodePoints cp = decodeUTF8(word);
    std::size_t first = 0, last = cp.points.size();
    while (first < last && isPunctuationOrSymbol(cp.points[first])) ++first;
    while (last > first && isPunctuationOrSymbol(cp.points[last - 1])) --last;
    // A word made only of punctuation or symbols, such as "--", trims to an empty view.
    if (first == last) return {};
    const std::size_t begin = cp.offsets[first];
    // When nothing was trimmed at the end, last equals the code-point count and the slice runs to
    // the word's end.
    const std::size_t end = last < cp.offsets.size() ? cp.offsets[last] : word.size();
    return word.substr(begin, end - begin);
}

bool endsSentence(std::string_view word) {
    // Only the last byte is read, and only ASCII . ! ? count.
    if (word.empty()) return false;
    const char c = word.back();
    return c == '.' || c == '!' || c == '?';
}

}  // namespace

bool UserProfileStore::hasCamelCase(std::string_view word) {
    const std::vector<UChar32> heads = characterHeads(word);
    // Example: "iPhone" has heads i P h o n e, and from index 1 there is an upper P and a lower h,
    // so true; "Hello" has no upper after the first, and "Ab" is too short.
    if (heads.size() < 3) return false;
    bool upper = false, lower = false;
    for (std::size_t i = 1; i < heads.size(); ++i) {
        upper = upper || isUpper(heads[i]);
        lower = lower || isLower(heads[i]);
    }
    return upper && lower;
}

std::vector<std::string> UserProfileStore::vocabularyWords(std::string_view text) {
    // Words are the runs between white space. A line break also separates
    // words, and the word after it starts a sentence (lines begin capitalised);
    // keeping it inside a word would put "one\nPriya" into the vocabulary.
    struct Word {
        std::string_view text;
        bool startsLine;
    };
    std::vector<Word> words;
    {
        const CodePoints cp = decodeUTF8(text);
        std::size_t start = std::string_view::npos;
        bool lineBreakBefore = false;
        // The loop runs one past the last code point so that the final word is flushed, with
        // offset taken as text.size().
        for (std::size_t i = 0; i <= cp.points.size(); ++i) {
            const bool end = i == cp.points.size();
            const bool lineBreak = !end && isLineBreak(cp.points[i]);
            const bool separator = end || lineBreak || isWordSeparator(cp.points[i]);
            const std::size_t offset = i < cp.offsets.size() ? cp.offsets[i] : text.size();
            if (separator) {
                if (start != std::string_view::npos) {
                    words.push_back({text.substr(start, offset - start), lineBreakBefore});
                    lineBreakBefore = false;
                }
                start = std::string_view::npos;
                // The flag survives a run of several separators and is cleared only once a word is
                // emitted, so in "one\n  Priya" Priya still starts a line.
                lineBreakBefore = lineBreakBefore || lineBreak;
            } else if (start == std::string_view::npos) {
                start = offset;
            }
        }
    }

    std::vector<std::string> found;
    for (std::size_t position = 0; position < words.size(); ++position) {
        const bool sentenceStart =
            position == 0 || words[position].startsLine || endsSentence(words[position - 1].text);
        const std::string_view w = trimPunctuationAndSymbols(words[position].text);
        const std::vector<UChar32> heads = characterHeads(w);
        // Single-character words and the exact-case ignored words are skipped before any rule is
        // tried.
        if (heads.size() < 2 || ignoredWords().count(w)) continue;

        const bool allUpperOrNumber =
            std::all_of(heads.begin(), heads.end(), [](UChar32 c) { return isNumber(c) || isUpper(c); });
        const bool nameMidSentence = isUpper(heads.front()) && !sentenceStart;
        // A word such as "mp3" matches here: it has both a numeric and an alphabetic head.
        const bool numberAndLetter = std::any_of(heads.begin(), heads.end(), isNumber) &&
                                     std::any_of(heads.begin(), heads.end(), isLetter);
        if (allUpperOrNumber || nameMidSentence || numberAndLetter || hasCamelCase(w)) found.emplace_back(w);
    }
    return found;
}

UserProfileStore& UserProfileStore::shared() {
    // Never destroyed: updates may still be queued while the process exits.
    static auto* instance = new UserProfileStore(homeDirectory() / ".talvex" / "profile.json");
    return *instance;
}

UserProfileStore::UserProfileStore(std::filesystem::path profileURL) : profileURL_(std::move(profileURL)) {
    // The actual file name goes to decode so that error messages name this file.
    const std::string name = profileURL_.filename().string();
    auto loaded = loadStoreFile(profileURL_,
                                "and keeps the vocabulary profile in memory only: put a regular file there or "
                                "remove it, then restart Talvex.",
                                [&](const std::string& text) { return decode(text, name); });
    if (loaded.contents) profile_ = std::move(*loaded.contents);
    saving_ = loaded.reportAndMaySave();
}

std::string UserProfileStore::encode(const Profile& p) {
    json j = json::object();
    j["wordFrequency"] = p.wordFrequency;
    j["totalDictations"] = p.totalDictations;
    j["lastUpdated"] = secondsSinceReferenceDate(p.lastUpdated);
    return encodeStoreJSON(j, /*pretty=*/false);
}

UserProfileStore::Profile UserProfileStore::decode(const std::string& text, const std::string& fileName) {
    const JSONFileReader r(fileName, JSONFileReader::Rules::store);
    const json root = r.parse(text);
    if (!root.is_object()) throw StoreDecodeError(fileName + " must hold one JSON object");
    Profile p;
    // wordFrequency must be present and an object, and every count must be an integer; a bad one
    // is reported as "wordFrequency.<word>".
    const json& table = r.required(root, "wordFrequency", "");
    if (!table.is_object()) r.fail("wordFrequency", "an object of word counts");
    for (const auto& [word, count] : table.items()) p.wordFrequency[word] = r.integer(count, "wordFrequency." + word);
    p.totalDictations = r.integer(r.required(root, "totalDictations", ""), "totalDictations");
    p.lastUpdated = r.referenceDate(r.required(root, "lastUpdated", ""), "lastUpdated");
    return p;
}

void UserProfileStore::extractVocabulary(const std::string& text) {
    // operator[] inserts a new word at zero before the increment, so its first occurrence counts
    // 1.
    for (auto& word : vocabularyWords(text)) ++profile_.wordFrequency[word];
}

void UserProfileStore::save() {
    if (!saving_) return;  // an unusable file is in the way
    std::error_code ec;
    // The folder may not exist yet; a failure to create it is ignored here and surfaces as a write
    // error caught below.
    if (profileURL_.has_parent_path()) std::filesystem::create_directories(profileURL_.parent_path(), ec);
    try {
        const auto lock = lockStoreFile(profileURL_);
        writeFileAtomically(profileURL_, encode(profile_));
    } catch (const std::exception&) {
        // The profile stays in memory; the next dictation tries again.
    }
}

void UserProfileStore::recordDictation(const std::string& text) {
    // The text is captured by value because the caller's string may be gone when the task runs.
    queue_.async([this, text] {
        extractVocabulary(text);
        profile_.totalDictations += 1;
        profile_.lastUpdated = representableDate(std::chrono::system_clock::now());
        save();
    });
}

std::optional<std::string> UserProfileStore::buildProfileContext() {
    std::vector<std::pair<std::string, std::int64_t>> frequent;
    queue_.sync([&] {
        for (const auto& [word, count] : profile_.wordFrequency)
            if (count > 1) frequent.emplace_back(word, count);
    });
    // Stable sort over the map's alphabetical order keeps equal counts alphabetical.
    std::stable_sort(frequent.begin(), frequent.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    // Trimming after sorting keeps the 25 most frequent words.
    if (frequent.size() > maxContextWords) frequent.resize(maxContextWords);
    if (frequent.empty()) return std::nullopt;
    std::string out = "User vocabulary (preserve these exact spellings and capitalizations): ";
    for (std::size_t i = 0; i < frequent.size(); ++i) {
        if (i) out += ", ";
        out += frequent[i].first;
    }
    out += ".";
    return out;
}

UserProfileStore::Profile UserProfileStore::snapshot() {
    Profile p;
    queue_.sync([&] { p = profile_; });
    return p;
}

}  // namespace talvex
