/*
 * Checks the exclusive lock file through FileLock::tryExclusive. A second attempt fails while a
 * holder lives, and moving a lock hands the hold over. The file is created readable and writable
 * by its owner only, and programs started while the lock is held do not keep it once the holder
 * goes. A FIFO or a folder at the path makes the call return or throw rather than block.
 */
#include "platform/ChildProcess.h"
#include "platform/FileLock.h"

#include "TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

using namespace talvex;
using talvex::testing::TempDir;

TEST(FileLock, OneHolderAtATimeAndReleasedWithTheHolder) {
    TempDir dir("talvex-lock-test");
    const auto file = dir.path / "talvex.lock";
    {
        auto first = FileLock::tryExclusive(file);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        EXPECT_FALSE(FileLock::tryExclusive(file).has_value());
        // Moving hands the hold to `moved`, so the file stays locked after the optional is reset
        // and is freed only when `moved` leaves the block.
        FileLock moved = std::move(*first);
        first.reset();  // the moved-from lock releases nothing
        EXPECT_FALSE(FileLock::tryExclusive(file).has_value());
    }
    EXPECT_TRUE(FileLock::tryExclusive(file).has_value());
}

TEST(FileLock, ProgramsStartedWhileItIsHeldNeverKeepIt) {
    TempDir dir("talvex-lock-test");
    const auto file = dir.path / "talvex.lock";
    {
        auto lock = FileLock::tryExclusive(file);
        ASSERT_TRUE(lock.has_value());
        // Both the detached sleep and the shell's background sleep outlive this block; the lock at
        // the end can be taken only if neither of them inherited the held descriptor.
        ASSERT_TRUE(spawnDetached({"sleep", "5"}));
        ChildOptions background;
        background.timeoutSeconds = 5;
        // A child that would still hold an inherited descriptor after we let go.
        ASSERT_TRUE(runChild({"/bin/sh", "-c", "sleep 5 >/dev/null 2>&1 </dev/null & exit 0"}, background).started);
    }
    EXPECT_TRUE(FileLock::tryExclusive(file).has_value());
}

TEST(FileLock, AFifoOrAFolderInItsPlaceFailsWithoutHanging) {
    TempDir dir("talvex-lock-test");
    ASSERT_EQ(::mkfifo((dir.path / "fifo.lock").c_str(), 0600), 0);
    // Opened without blocking; a FIFO cannot be flock'ed by every kernel, so either answer is fine — it must return.
    try {
        (void)FileLock::tryExclusive(dir.path / "fifo.lock");
    } catch (const std::system_error&) {
    }
    std::filesystem::create_directory(dir.path / "folder.lock");
    EXPECT_THROW(FileLock::tryExclusive(dir.path / "folder.lock"), std::system_error);
}
