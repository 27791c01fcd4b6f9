/*
 * Estimates how many bytes this process could still allocate. It takes the kernel's available
 * memory and caps it by the room left under the process's address-space limit.
 */
#include "platform/ProcessMemory.h"

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace talvex::platform {

namespace {

// A "Name:  N kB" line of a /proc file, in bytes.
std::optional<std::uint64_t> kilobytesField(const char* file, const std::string& name) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name, 0) != 0) continue;
        try {
            // stoull skips the spaces and stops at " kB"; a value that does not parse gives no
            // answer.
            return std::stoull(line.substr(name.size())) * 1024;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> memoryAvailableToProcess() {
    std::optional<std::uint64_t> available = kilobytesField("/proc/meminfo", "MemAvailable:");
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const std::uint64_t used = kilobytesField("/proc/self/status", "VmSize:").value_or(0);
        // With a 4 GiB limit and 1 GiB already mapped, the room is 3 GiB. If VmSize cannot be
        // read, the used amount counts as 0.
        const std::uint64_t room = limit.rlim_cur > used ? limit.rlim_cur - used : 0;
        available = available ? std::min(*available, room) : room;
    }
    return available;
}

}  // namespace talvex::platform
