#pragma once
// Runs a child process with pipes: arguments are passed as a vector (no shell
// unless the caller asks for one), standard output is collected, standard
// error is always drained so the child can never block on a full pipe.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace talvex {

struct ChildResult {
    bool started = false;     // false: the program could not be run
    int exitStatus = -1;      // exit code, or 128 + signal
    bool timedOut = false;    // killed at the deadline
    std::string out;
    std::string err;
};

struct ChildOptions {
    std::map<std::string, std::string> extraEnvironment;  // added to (or replacing in) ours
    std::optional<std::string> standardInput;             // written, then closed
    std::optional<double> timeoutSeconds;                 // kill the child after this
    bool captureStderr = false;                           // otherwise drained and dropped
};

// Names of environment variables no child ever gets (an API key read from the
// environment, say). Replaces the names given before; the program's own
// environment is left as it is. Any thread.
void withholdFromChildren(std::vector<std::string> variableNames);

// The environment every child starts with: ours without the withheld names,
// with `extra` added (or replacing). Any thread.
std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& extra = {});

// Any thread; blocks until the child exits (or the deadline passes). The
// program is looked up on PATH when it has no slash.
ChildResult runChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

// Any thread; starts the child detached (it is not waited for; its output goes
// to /dev/null) with childEnvironment(). Returns false when it could not be started.
bool spawnDetached(const std::vector<std::string>& argv);

}  // namespace talvex
