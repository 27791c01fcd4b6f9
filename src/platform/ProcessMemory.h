#pragma once
// How much more memory this process can take: what the system has available
// and what its address-space limit leaves.
#include <cstdint>
#include <optional>

namespace talvex::platform {

// Any thread. The smaller of the system's available memory (MemAvailable)
// and the room under RLIMIT_AS; nothing when neither can be read.
std::optional<std::uint64_t> memoryAvailableToProcess();

}  // namespace talvex::platform
