// Files the stores cannot use — numbers no double holds, nesting beyond any
// real file, pipes, devices, folders, files too large, links to nowhere — and
// files reached through a link. Each store meets them the same way: it is
// opened on a folder, reads, and saves one record. The history never
// overwrites its file and throws; the statistics, profile and meeting notes
// move an undecodable file aside with one printed line, and leave a file they
// cannot read as it is, saving nothing over it.
#include "config/DictationHistoryStore.h"
#include "config/Catalogues.h"
#include "config/TalvexStats.h"
#include "config/UserProfileStore.h"
#include "meetings/MeetingNoteStore.h"

#include "StoreTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

using namespace talvex;
namespace fs = std::filesystem;

namespace {

struct Outcome {
    std::string printed;      // the store's lines on stdout
    std::string thrown;       // the first error it threw, if any
    std::size_t recordsHeld;  // after the save, as the store reports them
};

struct StoreKind {
    const char* name;
    const char* fileName;
    bool throwsAndNeverMoves;  // the history's rule
    // Opens the store on `dir`, reads, saves one record and reads again.
    std::function<Outcome(const fs::path& dir)> openReadAndSave;
    // How many records the file at `path` holds (it must decode).
    std::function<std::size_t(const fs::path& path)> recordsInFile;
};

template <typename F>
std::string capturingThrown(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

MeetingNote newNote() {
    MeetingNote n;
    n.id = makeUUID();
    n.title = "Weekly";
    n.startedAt = Date(std::chrono::seconds(1738311300));
    return n;
}

const StoreKind kStores[] = {
    {"history", "history.json", true,
     [](const fs::path& dir) {
         Outcome o;
         testing::internal::CaptureStderr();
         DictationHistoryStore store(dir);
         o.thrown = capturingThrown([&] { store.load(); });
         const std::string appendError = capturingThrown([&] { store.append("new", "App", std::nullopt, 1, 1); });
         if (o.thrown.empty()) o.thrown = appendError;
         o.recordsHeld = 0;
         capturingThrown([&] { o.recordsHeld = store.load().size(); });
         o.printed = testing::internal::GetCapturedStderr();
         return o;
     },
     [](const fs::path& p) { return DictationHistoryStore::decode(test::readFile(p)).size(); }},
    {"statistics", "stats.json", false,
     [](const fs::path& dir) {
         Outcome o;
         testing::internal::CaptureStderr();
         {
             DictationStatsStore store(dir);
             store.record("org.example.app", "App", 3, 100);
             o.recordsHeld = store.snapshot().size();
         }
         o.printed = testing::internal::GetCapturedStderr();
         return o;
     },
     [](const fs::path& p) { return DictationStatsStore::decode(test::readFile(p)).size(); }},
    {"profile", "profile.json", false,
     [](const fs::path& dir) {
         Outcome o;
         testing::internal::CaptureStderr();
         {
             UserProfileStore store(dir / "profile.json");
             store.recordDictation("ask Priya");
             o.recordsHeld = static_cast<std::size_t>(store.snapshot().totalDictations);
         }
         o.printed = testing::internal::GetCapturedStderr();
         return o;
     },
     [](const fs::path& p) {
         return static_cast<std::size_t>(UserProfileStore::decode(test::readFile(p)).totalDictations);
     }},
    {"meeting notes", "meetings.json", false,
     [](const fs::path& dir) {
         Outcome o;
         testing::internal::CaptureStderr();
         {
             MeetingNoteStore store(dir);
             store.loadAll();
             store.save(newNote());
             o.recordsHeld = store.loadAll().size();
         }
         o.printed = testing::internal::GetCapturedStderr();
         return o;
     },
     [](const fs::path& p) { return MeetingNoteStore::decode(test::readFile(p)).size(); }},
};

std::string nestedArrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A file of each store whose value at `key` is `value` (spliced in as JSON text).
struct BadValue {
    const char* fileName;
    std::string text;
    const char* key;
};

std::vector<BadValue> badValues(const std::string& value) {
    return {
        {"history.json",
         R"([{"id": "00000000-0000-0000-0000-000000000001", "text": "t", "appName": "a", "createdAt": )" + value + "}]",
         "[0].createdAt"},
        {"stats.json",
         R"([{"timestamp": "2025-01-31T08:15:00Z", "appBundleID": "a", "appName": "A", "wordCount": )" + value +
             R"(, "pipelineLatencyMs": 1}])",
         "[0].wordCount"},
        {"profile.json", R"({"wordFrequency": {"Priya": )" + value + R"(}, "totalDictations": 1, "lastUpdated": 0})",
         "wordFrequency.Priya"},
        {"meetings.json",
         R"([{"id": "00000000-0000-0000-0000-000000000001", "title": "t", "durationSeconds": )" + value + "}]",
         "[0].durationSeconds"},
    };
}

const StoreKind& storeFor(const std::string& fileName) {
    return *std::find_if(std::begin(kStores), std::end(kStores),
                         [&](const StoreKind& s) { return fileName == s.fileName; });
}

}  // namespace

TEST(HostileStoreFiles, UndecodableValuesFollowEachFilesRuleAndNameTheKey) {
    // Beyond a double (nlohmann refuses it while parsing), and nested past the limit.
    for (const std::string& value : {std::string("1e400"), std::string("-1") + std::string(400, '0'), nestedArrays(70'000)}) {
        for (const BadValue& bad : badValues(value)) {
            const StoreKind& store = storeFor(bad.fileName);
            SCOPED_TRACE(std::string(store.name) + " with " + value.substr(0, 8));
            test::TempDir dir;
            const fs::path file = dir.path() / bad.fileName;
            test::writeFile(file, bad.text);

            const Outcome o = store.openReadAndSave(dir.path());

            const std::string& report = store.throwsAndNeverMoves ? o.thrown : o.printed;
            EXPECT_NE(report.find(file.filename().string()), std::string::npos) << report;
            const std::string quotedKey = std::string(1, '"') + bad.key;
            EXPECT_NE(report.find(quotedKey), std::string::npos) << report;
            EXPECT_LT(report.size(), 600u) << report.substr(0, 600);
            if (store.throwsAndNeverMoves) {
                EXPECT_NE(o.thrown.find(". Talvex leaves the file as it is"), std::string::npos) << o.thrown;
                EXPECT_EQ(test::readFile(file), bad.text);
                EXPECT_TRUE(test::corruptCopies(file).empty());
            } else {
                EXPECT_EQ(o.thrown, "");
                EXPECT_EQ(std::count(o.printed.begin(), o.printed.end(), '\n'), 1) << o.printed;
                const auto copies = test::corruptCopies(file);
                ASSERT_EQ(copies.size(), 1u);
                EXPECT_EQ(test::readFile(copies[0]), bad.text);
                EXPECT_EQ(o.recordsHeld, 1u);
                EXPECT_EQ(store.recordsInFile(file), 1u);
            }
        }
    }
}

namespace {

// What the file's own entry looks like: type, size and where a link points.
std::string entrySignature(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return "missing";
    std::string out = std::to_string(st.st_mode & S_IFMT) + ":" + std::to_string(st.st_size);
    if (S_ISLNK(st.st_mode)) out += "->" + fs::read_symlink(p).string();
    return out;
}

struct UnusableEntry {
    const char* what;
    std::function<void(const fs::path& file)> make;
};

const UnusableEntry kUnusable[] = {
    {"a named pipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
    {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
    {"a folder", [](const fs::path& f) { fs::create_directory(f); }},
    {"a file over the size limit",
     [](const fs::path& f) {
         // Sparse: no disk is used, and nothing may read it.
         const int fd = ::open(f.c_str(), O_CREAT | O_WRONLY, 0600);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(maxStoreFileBytes) + 1), 0);
         ::close(fd);
     }},
    {"a link to nothing", [](const fs::path& f) { fs::create_symlink(f.parent_path() / "gone" / "x.json", f); }},
    {"a link to itself", [](const fs::path& f) { fs::create_symlink(f.filename(), f); }},
};

}  // namespace

TEST(HostileStoreFiles, FilesThatCannotBeReadAreLeftAsTheyAreAndNeverSavedOver) {
    // A store that blocks or reads without end fails here instead of hanging.
    ::alarm(120);
    for (const StoreKind& store : kStores) {
        for (const UnusableEntry& entry : kUnusable) {
            SCOPED_TRACE(std::string(store.name) + ", " + entry.what);
            test::TempDir dir;
            const fs::path file = dir.path() / store.fileName;
            entry.make(file);
            const std::string before = entrySignature(file);

            const Outcome o = store.openReadAndSave(dir.path());

            EXPECT_EQ(entrySignature(file), before);
            EXPECT_TRUE(test::corruptCopies(file).empty());
            const std::string& report = store.throwsAndNeverMoves ? o.thrown : o.printed;
            EXPECT_EQ(report.rfind("Cannot read " + file.string(), 0), 0u) << report;
            EXPECT_NE(report.find("leaves"), std::string::npos) << report;
            if (!store.throwsAndNeverMoves) {
                EXPECT_EQ(o.thrown, "");
                EXPECT_EQ(std::count(o.printed.begin(), o.printed.end(), '\n'), 1) << o.printed;
            }
        }
    }
    ::alarm(0);
}

TEST(HostileStoreFiles, ALinkedFileIsSavedThroughTheLinkAndAReadOnlyOneIsKept) {
    const std::pair<const char*, const char*> emptyFiles[] = {
        {"history.json", "[]"},
        {"stats.json", "[]"},
        {"profile.json", R"({"wordFrequency": {}, "totalDictations": 0, "lastUpdated": 0})"},
        {"meetings.json", "[]"},
    };
    for (const auto& [fileName, empty] : emptyFiles) {
        const StoreKind& store = storeFor(fileName);
        SCOPED_TRACE(store.name);
        test::TempDir dir;
        fs::create_directories(dir.path() / "synced");
        fs::create_directories(dir.path() / "talvex");
        const fs::path target = dir.path() / "synced" / fileName;
        const fs::path link = dir.path() / "talvex" / fileName;
        test::writeFile(target, empty);
        fs::create_symlink(fs::path("..") / "synced" / fileName, link);

        const Outcome o = store.openReadAndSave(dir.path() / "talvex");
        EXPECT_EQ(o.thrown, "");
        EXPECT_EQ(o.printed, "");
        ASSERT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), fs::path("..") / "synced" / fileName);
        EXPECT_EQ(store.recordsInFile(target), 1u);
        // No temporary file left in either folder (the writers' lock file aside).
        const auto filesIn = [](const fs::path& folder) {
            return std::count_if(fs::directory_iterator(folder), {}, [](const fs::directory_entry& e) {
                return e.path().extension() != ".lock";
            });
        };
        EXPECT_EQ(filesIn(dir.path() / "synced"), 1);
        EXPECT_EQ(filesIn(dir.path() / "talvex"), 1);

        // Read-only: kept as it is; the history says why.
        fs::permissions(target, fs::perms::owner_read);
        const std::string kept = test::readFile(target);
        const Outcome again = store.openReadAndSave(dir.path() / "talvex");
        EXPECT_EQ(test::readFile(target), kept);
        EXPECT_TRUE(fs::is_symlink(link));
        if (store.throwsAndNeverMoves) {
            EXPECT_NE(again.thrown.find("read-only"), std::string::npos) << again.thrown;
        }
    }
}
