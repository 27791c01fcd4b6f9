// Data kept to its owner: folder modes, and key memory left out of core dumps.
#include "platform/Privacy.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace talvex;
namespace fs = std::filesystem;

namespace {

// The VmFlags of the mapping holding `address`, from /proc/self/smaps.
std::string vmFlagsOf(const void* address) {
    // A header line starts with a hex range `start-end` and decides whether the field lines after
    // it belong to the mapping holding `address`. That mapping's VmFlags line is returned, or an
    // empty string when none matches.
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t start = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        // In a header the range's dash comes before the first colon, which is in the device field;
        // field lines such as `Size:` have their colon first.
        if (line.find(':') == std::string::npos || line.find('-') < line.find(':')) {
            if (head >> std::hex >> start >> dash >> end && dash == '-') inside = start <= at && at < end;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0) return line;
    }
    return {};
}

bool leftOutOfDumps(const void* address) {
    // `dd` is the kernel's flag for a mapping left out of core dumps. The added trailing space
    // lets it match as ` dd ` even when it is the last flag on the line.
    const std::string flags = vmFlagsOf(address) + " ";
    return flags.find(" dd ") != std::string::npos;
}

}  // namespace

TEST(CoreDumps, SecretsAndMarkedBuffersAreLeftOut) {
    const platform::SecretString key = platform::secretString("AIzaTESTKEY-never-in-a-core-dump-0123456789");
    ASSERT_FALSE(vmFlagsOf(key.data()).empty());
    EXPECT_TRUE(leftOutOfDumps(key.data())) << vmFlagsOf(key.data());
    // Copies made from it stay on such pages.
    const platform::SecretString header = "x-goog-api-key: " + key;
    EXPECT_TRUE(leftOutOfDumps(header.data())) << vmFlagsOf(header.data());

    // A buffer of its own mapping, marked afterwards.
    std::vector<char> ordinary(1 << 20, 'k');
    // The middle byte is probed so that the 16 marked bytes lie well inside the buffer. Before
    // marking, its mapping must not carry `dd`.
    const char* middle = ordinary.data() + ordinary.size() / 2;
    EXPECT_FALSE(leftOutOfDumps(middle)) << vmFlagsOf(middle);
    platform::excludeFromCoreDumps(middle, 16);
    EXPECT_TRUE(leftOutOfDumps(middle)) << vmFlagsOf(middle);
}

// Restricting the data folder leaves every folder and file under `.talvex` at owner-only access,
// while the target of a link pointing outside keeps its wide mode.
TEST(DataFolder, LosesGroupAndOtherAccessButNoLinkIsFollowed) {
    talvex::testing::TempDir dir;
    const fs::path base = dir.path / ".talvex";
    const fs::path meeting = base / "meetings" / "M1";
    const fs::path outside = dir.path / "shared.txt";
    fs::create_directories(meeting);
    std::ofstream(meeting / "chunk-0001.wav") << "RIFF";
    std::ofstream(outside) << "someone else's";
    fs::create_symlink(outside, meeting / "link.wav");
    // Group and others are granted access first, so any bit still set afterwards shows that a path
    // was missed.
    const fs::perms wide = fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                           fs::perms::others_exec;
    for (const fs::path& p : {base, base / "meetings", meeting, meeting / "chunk-0001.wav", outside})
        fs::permissions(p, wide);

    platform::restrictDataFolderToOwner(base);

    auto mode = [](const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::mask; };
    for (const fs::path& p : {base, base / "meetings", meeting, meeting / "chunk-0001.wav"})
        EXPECT_EQ(mode(p), fs::perms::owner_all) << p;
    EXPECT_EQ(mode(outside), wide);
}
