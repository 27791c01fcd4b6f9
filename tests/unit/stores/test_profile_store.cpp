/*
 * Tests the user profile store's word filter, the camel-case check it relies on, and the store
 * instance itself. The filter decides which dictated words count as vocabulary. The store counts
 * those words across dictations, builds a prompt line from words seen at least twice, and saves
 * the counts as one-line JSON. Each fixture test gets a fresh temporary folder whose profile path
 * sits in a subfolder that does not exist yet. The shared-instance test needs the path to be fixed
 * on the first call to shared(), because HOME is restored before the path is compared.
 */
#include "config/UserProfileStore.h"

#include "StoreTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace talvex;
using nlohmann::json;
using Words = std::vector<std::string>;

// The opening word and the word after the full stop are dropped. What is kept is a capitalised
// word with its trailing period trimmed, a capitals-and-digit token and a camel-case word.
TEST(Vocabulary, ExampleSentenceCountsNamesAcronymsAndCamelCase) {
    EXPECT_EQ(UserProfileStore::vocabularyWords("We met Priya. Great call with GPT4 and the macOS team"),
              (Words{"Priya", "GPT4", "macOS"}));
}

TEST(Vocabulary, WordRules) {
    struct Case {
        const char* text;
        Words words;
    };
    // Each row pairs an input with the exact ordered list of words expected, so a change in order
    // or in trimming fails the row.
    const Case cases[] = {
        {"we shipped iOS builds", {}},                       // no lower-case letter after the first
        {"ask Bob about it", {"Bob"}},                       // capitalised mid-sentence
        {"Bob asked", {}},                                   // starts the text
        {"done! Next we go? Maybe", {}},                     // each follows a sentence end
        {"met (Priya), then \"Raj\".", {"Priya", "Raj"}},   // punctuation trimmed from both ends
        {"the API and the 2024 plan", {"API", "2024"}},      // upper case or digits only
        {"buy b12 and covid19 shots", {"b12", "covid19"}},   // digits with letters
        {"use the YouTube app", {"YouTube"}},
        {"ok so Thanks Please Hello", {}},                   // the ignore list, case-sensitive
        {"x X 7 $", {}},                                     // fewer than 2 characters
        {"call\tPriya  and   Raj", {"Priya", "Raj"}},        // tabs and runs of spaces separate
        {"line one\nPriya and\r\nRaj met Ana", {"Ana"}},      // a line break separates and starts a sentence
        {"\xC3\xA9t\xC3\xA9 \xC3\x89mile", {"\xC3\x89mile"}},  // accented capitals count
        {"", {}},
    };
    // Streaming the input text makes a failing row identifiable in the test output.
    for (const auto& c : cases) EXPECT_EQ(UserProfileStore::vocabularyWords(c.text), c.words) << c.text;
}

TEST(Vocabulary, HasCamelCase) {
    struct Case {
        const char* word;
        bool camel;
    };
    // A word is camel case when, after its first character, it has both an upper-case and a
    // lower-case letter. So "aBc" qualifies, while "aB" and "iOS" have no lower-case letter after
    // the first character.
    const Case cases[] = {{"iPhone", true}, {"macOS", true},  {"YouTube", true}, {"iOS", false},
                          {"API", false},   {"hello", false}, {"aBc", true},     {"aB", false}};
    for (const auto& c : cases) EXPECT_EQ(UserProfileStore::hasCamelCase(c.word), c.camel) << c.word;
}

namespace {
class ProfileStoreTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Declared after dir so that dir is constructed first. The subfolder in this path is created
    // by the store, not by the fixture.
    std::filesystem::path file = dir.path() / "talvex" / "profile.json";
};
}  // namespace

TEST_F(ProfileStoreTest, AWordSeenOnceIsNotInThePromptUntilItsSecondDictation) {
    UserProfileStore store(file);
    // An empty optional means no prompt line. A word recorded once has a count of 1, below the
    // threshold of 2.
    EXPECT_FALSE(store.buildProfileContext());
    store.recordDictation("Lunch with Priya tomorrow");
    EXPECT_FALSE(store.buildProfileContext());
    store.recordDictation("remind Priya about it");
    EXPECT_EQ(store.buildProfileContext(),
              "User vocabulary (preserve these exact spellings and capitalizations): Priya.");
}

TEST_F(ProfileStoreTest, PromptListsAtMost25WordsMostFrequentFirst) {
    UserProfileStore store(file);
    std::string text = "words";
    // Builds 30 distinct tokens from NameA0 to NameD29. The letter wraps after Z, but the index
    // suffix keeps every token unique.
    for (int i = 0; i < 30; ++i) text += " Name" + std::string(1, static_cast<char>('A' + i % 26)) + std::to_string(i);
    store.recordDictation(text);
    store.recordDictation(text);
    // After both texts are recorded twice, 30 tokens have count 2 and Zed ends with count 3. That
    // gives 31 candidates, so the cap of 25 applies and Zed must come first.
    store.recordDictation("see Zed and Zed");  // Zed counted twice in one dictation...
    store.recordDictation("see Zed");          // ...and a third time here
    const auto context = store.buildProfileContext();
    ASSERT_TRUE(context);
    const std::string prefix = "User vocabulary (preserve these exact spellings and capitalizations): ";
    ASSERT_EQ(context->rfind(prefix, 0), 0u);
    ASSERT_EQ(context->back(), '.');
    const std::string list = context->substr(prefix.size(), context->size() - prefix.size() - 1);
    Words words;
    // When no separator is left, find returns npos and substr clamps to the end of the list. The
    // last word is pushed before the loop breaks.
    for (std::size_t start = 0;;) {
        const auto comma = list.find(", ", start);
        words.push_back(list.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 2;
    }
    EXPECT_EQ(words.size(), 25u);
    EXPECT_EQ(words.front(), "Zed");
}

TEST_F(ProfileStoreTest, ProfileIsSavedCompactlyAndReadBack) {
    {
        UserProfileStore store(file);
        store.recordDictation("ping Priya about the API");
        store.recordDictation("the API again");
        const auto p = store.snapshot();
        EXPECT_EQ(p.totalDictations, 2);
        // "the" is lower case and is not counted. "API" is all upper case and counts once per
        // dictation, giving 2.
        EXPECT_EQ(p.wordFrequency, (std::map<std::string, std::int64_t>{{"API", 2}, {"Priya", 1}}));
    }
    const std::string text = test::readFile(file);
    // No newline means the profile is written in compact form, not pretty-printed.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    const json j = json::parse(text);
    EXPECT_EQ(j["totalDictations"], 2);
    EXPECT_TRUE(j["lastUpdated"].is_number());

    UserProfileStore again(file);
    const auto p = again.snapshot();
    EXPECT_EQ(p.totalDictations, 2);
    EXPECT_EQ(p.wordFrequency.at("API"), 2);
    // Exact equality works because lastUpdated is stored as reference seconds and converted back
    // without loss.
    EXPECT_EQ(secondsSinceReferenceDate(p.lastUpdated), j["lastUpdated"].get<double>());
}

TEST_F(ProfileStoreTest, CorruptProfileIsMovedAsideAndAFreshOneUsed) {
    std::filesystem::create_directories(file.parent_path());
    // The three rows are truncated JSON, an array where an object is expected, and a count given
    // as a string.
    const std::string cases[] = {"{\"wordFrequency\": {\"Priya\": 3}, ", "[]",
                                 "{\"wordFrequency\": {\"Priya\": \"many\"}, \"totalDictations\": 1, \"lastUpdated\": 0}"};
    for (const auto& content : cases) {
        // Copies left by the previous row are removed, so exactly one copy belongs to the current
        // content.
        for (const auto& old : test::corruptCopies(file)) std::filesystem::remove(old);
        test::writeFile(file, content);
        testing::internal::CaptureStderr();
        UserProfileStore store(file);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(store.snapshot().totalDictations, 0) << content;
        const auto copies = test::corruptCopies(file);
        ASSERT_EQ(copies.size(), 1u) << content;
        EXPECT_EQ(test::readFile(copies[0]), content);
        EXPECT_NE(printed.find("profile.json"), std::string::npos);
        // The store starts from zero, so one dictation gives a total of 1. Saving must write a new
        // file and leave the moved-aside copy unchanged.
        store.recordDictation("hello Priya");
        EXPECT_EQ(store.snapshot().totalDictations, 1);
        EXPECT_EQ(test::readFile(copies[0]), content);
    }
}

TEST(ProfileStoreShared, LivesInTheTalvexFolderOfHome) {
    test::TempDir home;
    const char* saved = std::getenv("HOME");
    const std::string savedHome = saved ? saved : "";
    ::setenv("HOME", home.path().c_str(), 1);
    UserProfileStore& shared = UserProfileStore::shared();
    if (savedHome.empty()) ::unsetenv("HOME");
    else ::setenv("HOME", savedHome.c_str(), 1);
    EXPECT_EQ(&shared, &UserProfileStore::shared());
    EXPECT_EQ(shared.profileURL(), home.path() / ".talvex" / "profile.json");
    shared.recordDictation("ask Priya");
    EXPECT_EQ(shared.snapshot().totalDictations, 1);
    // Recording a dictation writes the profile into the dot folder under the temporary home.
    EXPECT_TRUE(std::filesystem::exists(home.path() / ".talvex" / "profile.json"));
}
