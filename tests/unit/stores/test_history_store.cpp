/*
 * Tests for DictationHistoryStore: the constructor makes the folder, and append and appendCommand
 * put each new entry at the front of a JSON array of at most 200 entries, returning the whole list
 * as written. replaceText edits one entry's text by id, clear deletes the file, and concurrent
 * appends from one store lose nothing. A file that cannot be read or decoded makes every operation
 * throw and is left byte for byte as it was. The static encode and decode are also checked on
 * files that carry keys the store does not write.
 */
#include "config/DictationHistoryStore.h"

#include "StoreTestSupport.h"
#include "config/Catalogues.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <sys/stat.h>
#include <thread>

using namespace talvex;
using nlohmann::json;

namespace talvex {
// Readable failure messages.
void PrintTo(const DictationHistoryEntry& e, std::ostream* os) {
    *os << DictationHistoryStore::encode({e});
}
}  // namespace talvex

namespace {

// Each test gets a fresh TempDir, and the store sits in its "talvex" subfolder so the constructor
// has to create it; dir is declared first, so it exists before store is built.
class HistoryStoreTest : public ::testing::Test {
protected:
    test::TempDir dir;
    DictationHistoryStore store{dir.path() / "talvex"};

    // Parses the file on disk directly instead of going through load, so tests see exactly what
    // was written.
    json fileJSON() const { return json::parse(test::readFile(store.historyURL())); }
};

}  // namespace

TEST_F(HistoryStoreTest, ConstructorCreatesTheFolderButNoFile) {
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "talvex"));
    EXPECT_EQ(store.historyURL(), dir.path() / "talvex" / "history.json");
    EXPECT_FALSE(std::filesystem::exists(store.historyURL()));
    EXPECT_TRUE(store.load().empty());
}

// A regular file stands where a parent folder must go, so creating the folder fails and the
// constructor itself throws.
TEST(HistoryStore, ConstructorFailsWhenTheFolderCannotBeCreated) {
    test::TempDir dir;
    test::writeFile(dir.path() / "file", "x");
    EXPECT_THROW(DictationHistoryStore(dir.path() / "file" / "talvex"), HistoryStoreError);
}

// The returned list is the whole history after the append, here one entry.
TEST_F(HistoryStoreTest, DictationEntryIsWrittenWithItsFieldsAndNoCommandKeys) {
    const auto before = std::chrono::system_clock::now();
    auto list = store.append("Hello https://example.com", "Mail", "gemini-2.5-flash", 420, 980);
    ASSERT_EQ(list.size(), 1u);
    const json file = fileJSON();
    ASSERT_TRUE(file.is_array());
    const json& e = file[0];
    EXPECT_EQ(e["text"], "Hello https://example.com");
    EXPECT_EQ(e["appName"], "Mail");
    EXPECT_EQ(e["model"], "gemini-2.5-flash");
    EXPECT_EQ(e["modelLatencyMs"], 420);
    EXPECT_EQ(e["pipelineLatencyMs"], 980);
    EXPECT_EQ(e["id"], list[0].id);
    // Passing the stored id through canonicalUUID leaves it unchanged, so ids are written already
    // in canonical form.
    EXPECT_EQ(canonicalUUID(e["id"].get<std::string>()), e["id"]);  // upper-case UUID
    // Dictation entries leave out the command-only keys entirely instead of writing them as null.
    EXPECT_FALSE(e.contains("entryKind"));
    EXPECT_FALSE(e.contains("instruction"));
    // Seconds since 2001-01-01, close to now.
    EXPECT_NEAR(e["createdAt"].get<double>(), secondsSinceReferenceDate(before), 5.0);
    // Pretty-printed, sorted keys, "/" escaped like the configuration file.
    const std::string text = test::readFile(store.historyURL());
    // Sorted keys put appName before createdAt.
    EXPECT_LT(text.find("\"appName\""), text.find("\"createdAt\""));
    EXPECT_NE(text.find("https:\\/\\/example.com"), std::string::npos);
    // Two-space indentation: the array element opens at depth one and its first key, appName, sits
    // at depth two.
    EXPECT_NE(text.find("\n  {\n    \"appName\""), std::string::npos);

    // Absent optionals stay absent.
    store.append("plain", "Notes", std::nullopt, std::nullopt, std::nullopt);
    // New entries go to the front, so index 0 is the "plain" entry just appended.
    const json first = fileJSON()[0];
    EXPECT_FALSE(first.contains("model"));
    EXPECT_FALSE(first.contains("modelLatencyMs"));
    EXPECT_FALSE(first.contains("pipelineLatencyMs"));
}

// 201 appends against a cap of 200: "entry 1" is dropped, leaving "entry 201" first and "entry 2"
// last.
TEST_F(HistoryStoreTest, The201stAppendDropsTheOldest) {
    std::vector<DictationHistoryEntry> list;
    for (int i = 1; i <= 201; ++i) list = store.append("entry " + std::to_string(i), "App", std::nullopt, 1, 2);
    ASSERT_EQ(list.size(), 200u);
    EXPECT_EQ(list.front().text, "entry 201");
    EXPECT_EQ(list.back().text, "entry 2");
    const json file = fileJSON();
    ASSERT_EQ(file.size(), 200u);
    EXPECT_EQ(file[0]["text"], "entry 201");
    EXPECT_EQ(file[199]["text"], "entry 2");
    // load returns the same list that the last append returned.
    EXPECT_EQ(store.load(), list);
}

TEST_F(HistoryStoreTest, CommandEntryKeepsTheFirst120CharactersOfTheSelection) {
    // 130 characters, each an "e" with a combining accent: a byte cut would split them.
    std::string snippet;
    // Each pass adds 3 bytes for one character, so 130 characters make 390 bytes.
    for (int i = 0; i < 130; ++i) snippet += "e\xCC\x81";
    auto list = store.appendCommand("Rewritten text", "Editor", "gemini-2.5-flash", snippet, 1234);
    const json e = fileJSON()[0];
    EXPECT_EQ(e["entryKind"], "cmd");
    EXPECT_EQ(e["text"], "Rewritten text");
    EXPECT_EQ(e["pipelineLatencyMs"], 1234);
    // Command entries carry only the pipeline latency.
    EXPECT_FALSE(e.contains("modelLatencyMs"));
    ASSERT_TRUE(list[0].instruction);
    // The cut counts characters, not bytes: 120 characters of 3 bytes each is the first 360 bytes.
    EXPECT_EQ(characterCount(*list[0].instruction), 120u);
    EXPECT_EQ(*list[0].instruction, snippet.substr(0, 120 * 3));
    EXPECT_EQ(e["instruction"], *list[0].instruction);

    // A short selection is kept whole; an empty one leaves no instruction key.
    store.appendCommand("Short", "Editor", std::nullopt, "fix this", 10);
    EXPECT_EQ(fileJSON()[0]["instruction"], "fix this");
    // An empty selection drops the instruction key but still marks the entry as a command.
    store.appendCommand("Result", "Editor", std::nullopt, "", 10);
    EXPECT_FALSE(fileJSON()[0].contains("instruction"));
    EXPECT_EQ(fileJSON()[0]["entryKind"], "cmd");
}

TEST_F(HistoryStoreTest, ReplaceTextChangesOnlyThatTextAndUnknownIdsWriteNothing) {
    store.append("first", "A", "m", 1, 2);
    auto list = store.appendCommand("second", "B", "m", "sel", 3);
    const DictationHistoryEntry target = list[0];

    const std::string before = test::readFile(store.historyURL());
    // The inode is taken before the calls; if the file were replaced, even with identical bytes,
    // the inode would differ.
    struct stat st1 {};
    ::stat(store.historyURL().c_str(), &st1);
    // A well-formed but unknown UUID and a string that is not a UUID at all both return the
    // current list unchanged.
    auto unchanged = store.replaceText("00000000-0000-0000-0000-0000000000FF", "nope");
    auto notAUUID = store.replaceText("garbage", "nope");
    EXPECT_EQ(unchanged, list);
    EXPECT_EQ(notAUUID, list);
    struct stat st2 {};
    ::stat(store.historyURL().c_str(), &st2);
    EXPECT_EQ(test::readFile(store.historyURL()), before);
    EXPECT_EQ(st1.st_ino, st2.st_ino);  // not even rewritten with the same bytes

    // Ids match whatever their letter case.
    std::string lower = target.id;
    // Lower-casing the id checks that matching ignores letter case.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto replaced = store.replaceText(lower, "second, corrected");
    DictationHistoryEntry expected = target;
    expected.text = "second, corrected";
    // Only the text changes; the id and every other field stay as they were, and the other entry
    // is untouched.
    EXPECT_EQ(replaced[0], expected);
    EXPECT_EQ(replaced[1], list[1]);
    EXPECT_EQ(store.load(), replaced);
}

TEST_F(HistoryStoreTest, ClearDeletesTheFile) {
    store.append("x", "A", std::nullopt, std::nullopt, std::nullopt);
    // clear returns an empty list, and clearing again with no file present does not throw.
    EXPECT_TRUE(store.clear().empty());
    EXPECT_FALSE(std::filesystem::exists(store.historyURL()));
    EXPECT_TRUE(store.clear().empty());  // nothing to delete is fine
}

// Both threads share one store object; 120 distinct texts and ids show that no append overwrote
// another.
TEST_F(HistoryStoreTest, TwoThreadsAppendingLoseNoEntry) {
    constexpr int perThread = 60;
    auto worker = [&](const std::string& name) {
        for (int i = 0; i < perThread; ++i) store.append(name + std::to_string(i), "App", std::nullopt, 1, 1);
    };
    std::thread a(worker, "a"), b(worker, "b");
    a.join();
    b.join();
    const auto list = store.load();
    ASSERT_EQ(list.size(), 2u * perThread);
    std::set<std::string> texts, ids;
    for (const auto& e : list) {
        texts.insert(e.text);
        ids.insert(e.id);
    }
    EXPECT_EQ(texts.size(), 2u * perThread);
    EXPECT_EQ(ids.size(), 2u * perThread);
    // Each thread's entries stay newest first.
    int lastA = perThread, lastB = perThread;
    for (const auto& e : list) {
        // The first letter picks the thread, and the rest of the text is its counter.
        int& last = e.text[0] == 'a' ? lastA : lastB;
        const int n = std::stoi(e.text.substr(1));
        EXPECT_LT(n, last);
        last = n;
    }
}

// Each content is written raw; load, append, appendCommand and replaceText must all throw, and the
// file must stay identical with no corrupt copy made.
TEST_F(HistoryStoreTest, CorruptFileFailsEveryOperationAndIsNeverOverwritten) {
    const std::string cases[] = {
        "{ not json",
        "{\"id\": \"x\"}",                                                   // not an array
        "[{\"text\": \"t\", \"appName\": \"a\", \"createdAt\": 1}]",          // no id
        "[{\"id\": \"not-a-uuid\", \"text\": \"t\", \"appName\": \"a\", \"createdAt\": 1}]",
        "[{\"id\": \"00000000-0000-0000-0000-000000000001\", \"text\": 5, \"appName\": \"a\", \"createdAt\": 1}]",
        "[{\"id\": \"00000000-0000-0000-0000-000000000001\", \"text\": \"t\", \"appName\": \"a\", \"createdAt\": \"yesterday\"}]",
        // Year 2290: past what the clock holds.
        "[{\"id\": \"00000000-0000-0000-0000-000000000001\", \"text\": \"t\", \"appName\": \"a\", \"createdAt\": 9.0e9}]",
    };
    for (const auto& content : cases) {
        test::writeFile(store.historyURL(), content);
        try {
            store.load();
            ADD_FAILURE() << "load accepted " << content;
        } catch (const HistoryStoreError& e) {
            const std::string message = e.what();
            // The message must name the file's path and say that it is left as it is.
            EXPECT_NE(message.find(store.historyURL().string()), std::string::npos) << message;
            EXPECT_NE(message.find(". Talvex leaves the file as it is"), std::string::npos) << message;
        }
        EXPECT_THROW(store.append("new", "A", std::nullopt, 1, 1), HistoryStoreError) << content;
        EXPECT_THROW(store.appendCommand("new", "A", std::nullopt, "s", 1), HistoryStoreError) << content;
        EXPECT_THROW(store.replaceText("00000000-0000-0000-0000-000000000001", "n"), HistoryStoreError) << content;
        EXPECT_EQ(test::readFile(store.historyURL()), content);
        // Unlike the meeting notes, the history never moves a bad file aside.
        EXPECT_TRUE(test::corruptCopies(store.historyURL()).empty());
    }
}

// A folder in the file's place makes load fail with a "Cannot read <path>" message; append fails
// too, and the folder survives.
TEST_F(HistoryStoreTest, UnreadableFileIsAnError) {
    // A folder in the file's place cannot be read, even by root.
    std::filesystem::create_directories(store.historyURL() / "inside");
    try {
        store.load();
        ADD_FAILURE() << "load read a folder";
    } catch (const HistoryStoreError& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot read " + store.historyURL().string()), std::string::npos)
            << e.what();
    }
    EXPECT_THROW(store.append("x", "A", std::nullopt, 1, 1), HistoryStoreError);
    EXPECT_TRUE(std::filesystem::is_directory(store.historyURL() / "inside"));
}

TEST(HistoryStoreFormat, ReadsFilesWrittenByOtherVersions) {
    // Lower-case id, null and unknown keys, integral and fractional dates.
    const std::string text = R"([
      {"id": "7d9e2b1a-0c4f-4e8b-9a51-3f2d6c7b8e90", "text": "hi", "appName": "Mail",
       "createdAt": 787654321.5, "model": null, "extra": true},
      {"id": "00000000-0000-0000-0000-000000000002", "text": "cmd", "appName": "Editor",
       "createdAt": 787654000, "entryKind": "cmd", "instruction": "sel", "pipelineLatencyMs": 12.0}
    ])";
    // decode is static, so no store or folder is needed.
    const auto entries = DictationHistoryStore::decode(text);
    ASSERT_EQ(entries.size(), 2u);
    // A lower-case id is read into canonical upper-case form.
    EXPECT_EQ(entries[0].id, "7D9E2B1A-0C4F-4E8B-9A51-3F2D6C7B8E90");
    // A null value reads as absent, and the unknown "extra" key is ignored.
    EXPECT_FALSE(entries[0].model);
    EXPECT_EQ(secondsSinceReferenceDate(entries[0].createdAt), 787654321.5);
    // A whole-valued double such as 12.0 is accepted as an integer latency.
    EXPECT_EQ(entries[1].pipelineLatencyMs, 12);
    EXPECT_EQ(entries[1].instruction, "sel");
    // Encoding the decoded entries and decoding them again gives back the same entries.
    EXPECT_EQ(DictationHistoryStore::decode(DictationHistoryStore::encode(entries)), entries);
}
