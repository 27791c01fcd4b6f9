#pragma once
// A frequency table of unusual words the user dictates (names, acronyms, camel
// case, words with digits), in ~/.talvex/profile.json. Its most frequent words
// go into the model prompts so that they keep their spelling. File errors are
// ignored; an unreadable file is moved aside before the store starts fresh.
#include "core/SerialQueue.h"
#include "config/StoreFiles.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvex {

class UserProfileStore {
public:
    struct Profile {
        std::map<std::string, std::int64_t> wordFrequency;
        std::int64_t totalDictations = 0;
        Date lastUpdated = std::chrono::system_clock::now();
        bool operator==(const Profile&) const = default;
    };

    static constexpr std::size_t maxContextWords = 25;

    // Any thread. The one instance of the program, created on first use from
    // ~/.talvex/profile.json.
    static UserProfileStore& shared();

    // Any thread. Loads the file: a missing one gives a fresh profile; an
    // unreadable or undecodable one is moved aside as
    // "profile.json.corrupt-TIMESTAMP" (one printed line) and a fresh one is
    // used. One that is not a regular file or is too large (see readWholeFile)
    // is left as it is (one printed line) and never saved over.
    explicit UserProfileStore(std::filesystem::path profileURL);
    ~UserProfileStore() = default;

    [[nodiscard]] const std::filesystem::path& profileURL() const { return profileURL_; }

    // Any thread; returns at once. Counts the text's vocabulary words, then
    // saves on "com.talvex.profile".
    void recordDictation(const std::string& text);
    // Any thread except the store's queue; waits for earlier records.
    // "User vocabulary (preserve these exact spellings and capitalizations): "
    // + up to 25 words counted more than once, most frequent first; nothing
    // when there are none. Equal counts are in alphabetical order.
    std::optional<std::string> buildProfileContext();
    // Any thread except the store's queue; waits for earlier records.
    Profile snapshot();

    // The vocabulary words of one dictation, in text order, repeats kept.
    // Words are split at white space; a word that starts the text, follows a
    // word ending in ".", "!" or "?", or begins a line starts a sentence.
    static std::vector<std::string> vocabularyWords(std::string_view text);
    // At least 3 characters and, after the first, both an upper-case and a
    // lower-case letter (iPhone, macOS, YouTube).
    static bool hasCamelCase(std::string_view word);

    // The file format (compact JSON). Any thread; decode throws StoreDecodeError.
    static std::string encode(const Profile& profile);
    static Profile decode(const std::string& json, const std::string& fileName = "profile.json");

private:
    void extractVocabulary(const std::string& text);  // on queue_
    void save();                                      // on queue_

    std::filesystem::path profileURL_;
    Profile profile_;  // touched only on queue_ after construction
    bool saving_ = true;  // false while an unusable file is in the way
    // Last member: destroyed first, so queued updates finish while the rest is alive.
    SerialQueue queue_{"com.talvex.profile"};
};

}  // namespace talvex
