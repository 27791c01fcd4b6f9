/*
 * Exercises three purges of leftovers: the temporary folder, half-written files beside the stores,
 * and interrupted downloads or unpacking in a models folder. Each test builds entries, backdates
 * some of them by an hour, runs one purge and checks which paths remain. Entries left fresh stand
 * for work still in progress and must survive, and a link must be removed without its target being
 * touched.
 */
#include "platform/ChildProcess.h"
#include "platform/TempDirectory.h"

#include "TempDir.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace talvex;
using talvex::testing::TempDir;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& p, const std::string& text = "x") { std::ofstream(p) << text; }

// Sets the file's modification time `age` into the past.
void age(const fs::path& p, std::chrono::seconds by) {
    // Access and modification times are both set `by` seconds before now. AT_SYMLINK_NOFOLLOW
    // dates a link itself rather than its target.
    const timespec when{std::time(nullptr) - by.count(), 0};
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

}  // namespace

TEST(TemporaryFolderPurge, TakesOnlyOldFilesNobodyHasOpen) {
    talvex::testing::RuntimeDirScope runtime("talvex-purge-test");
    const auto temp = ensureTalvexTemporaryDirectory();
    ASSERT_TRUE(temp.has_value());
    const auto oldLeftover = *temp / "dictation-OLD.wav";
    const auto fresh = *temp / "dictation-FRESH.wav";
    const auto oldButOpen = *temp / "talvex_extract_ABCDEF12.m4a";
    const auto oldFolder = *temp / "talvex-diag-OLD";
    const auto outside = runtime.dir.path / "outside.txt";
    write(oldLeftover);
    write(fresh);
    write(oldButOpen);
    fs::create_directory(oldFolder);
    write(oldFolder / "config.json");
    write(outside);
    fs::create_symlink(outside, *temp / "link-out");
    // Aging runs after every write, because creating a file inside a folder renews the folder's
    // time.
    for (const auto& p : {oldLeftover, oldButOpen, oldFolder / "config.json", oldFolder, *temp / "link-out"})
        age(p, std::chrono::hours(1));

    // Another process (another Talvex, say) still has this one open.
    ChildOptions holder;
    holder.timeoutSeconds = 20;
    // The shell holds the file open on descriptor 3 for three seconds. The half-second wait lets
    // it open the file before the purge runs, and the purge must then leave the file where it is.
    std::thread keeper([&] { runChild({"/bin/sh", "-c", "exec 3<\"$1\"; sleep 3", "sh", oldButOpen.string()}, holder); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    purgeTalvexTemporaryDirectory();
    keeper.join();

    EXPECT_FALSE(fs::exists(oldLeftover));
    EXPECT_FALSE(fs::exists(oldFolder));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(oldButOpen));
    EXPECT_FALSE(fs::is_symlink(*temp / "link-out"));
    EXPECT_TRUE(fs::exists(outside)) << "a link was followed out of the folder";
    EXPECT_TRUE(fs::is_directory(*temp));
}

TEST(TemporaryFolderPurge, InterruptedWritesBesideTheStoresGoOnceOld) {
    TempDir dir("talvex-purge-test");
    // Only the old name of the form dot, store name and six-character suffix goes; the plain store
    // and the unrelated dotfile stay at any age.
    const auto oldTemp = dir.path / ".history.json.Ab3xYz";
    const auto freshTemp = dir.path / ".stats.json.Q1w2E3";
    const auto store = dir.path / "history.json";
    const auto dotfile = dir.path / ".keep";
    for (const auto& p : {oldTemp, freshTemp, store, dotfile}) write(p);
    for (const auto& p : {oldTemp, store, dotfile}) age(p, std::chrono::hours(1));

    purgeInterruptedWrites(dir.path);

    EXPECT_FALSE(fs::exists(oldTemp));
    EXPECT_TRUE(fs::exists(freshTemp));  // another process may be writing it right now
    EXPECT_TRUE(fs::exists(store));
    EXPECT_TRUE(fs::exists(dotfile));
}

TEST(TemporaryFolderPurge, InterruptedDownloadsAndUnpackingInAModelsFolderGoOnceOld) {
    TempDir dir("talvex-purge-test");
    struct Entry {
        const char* name;
        bool folder, old, removed;
    };
    // An entry goes only when it is old and is either a download named after a file with a
    // six-character suffix or an `.extract-` folder with such a suffix. Installed models and other
    // names stay.
    const Entry entries[] = {
        {".ggml-base.bin.download-Ab3xYz", false, true, true},
        {".extract-Q1w2E3", true, true, true},
        {".ggml-small.bin.download-Zz9Yy8", false, false, false},  // still being written
        {".extract-R4t5Y6", true, false, false},
        {"ggml-base.bin", false, true, false},                       // an installed model
        {"sherpa-onnx-nemo", true, true, false},
        {".extract-notes", true, true, false},                       // not a name mkdtemp makes
        {".download-Ab3xYz", false, true, false},
    };
    for (const auto& e : entries) {
        const fs::path p = dir.path / e.name;
        if (e.folder) {
            fs::create_directory(p);
            write(p / "part");
            // Inside old folders the file is backdated too, so nothing in them looks recent.
            if (e.old) age(p / "part", std::chrono::hours(1));
        } else {
            write(p);
        }
        if (e.old) age(p, std::chrono::hours(1));
    }

    purgeInterruptedDownloads(dir.path);

    for (const auto& e : entries) EXPECT_EQ(fs::exists(dir.path / e.name), !e.removed) << e.name;
}
