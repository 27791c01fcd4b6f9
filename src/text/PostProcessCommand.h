#pragma once
// `talvex --post-process`: cleans text from other tools or scripts with the
// same pipeline dictations go through. Main thread, before the event loop.
#include <cstddef>
#include <iosfwd>

namespace talvex {

struct FlowConfig;

// The most text --post-process takes in one run.
inline constexpr std::size_t kPostProcessInputLimit = 16 * 1024 * 1024;

// Reads the file descriptor `input` to its end as it comes (a pipe, a terminal
// or a file; never more than `limit` bytes), runs postProcess with `config`
// and writes the result and a final line feed to `out` (nothing for an empty
// result). A directory, input over the limit, or a read error writes a message
// to `err` instead. Returns the exit status: 0, or 1 after such a message.
int runPostProcessCommand(const FlowConfig& config, int input, std::ostream& out, std::ostream& err,
                          std::size_t limit = kPostProcessInputLimit);

}  // namespace talvex
