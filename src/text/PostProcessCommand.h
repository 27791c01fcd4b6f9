#pragma once
// `talvex --post-process`: cleans text from other tools or scripts with the
// same pipeline dictations go through. Main thread, before the event loop.
#include <iosfwd>

namespace talvex {

struct FlowConfig;

// Reads all of `in`, runs postProcess with `config` and writes the result and
// a final line feed to `out` (nothing for an empty result). Returns the exit
// status: 0, or 1 after an error message on standard error.
int runPostProcessCommand(const FlowConfig& config, std::istream& in, std::ostream& out);

}  // namespace talvex
