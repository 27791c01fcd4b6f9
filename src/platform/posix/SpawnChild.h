#pragma once
// Starting a child process with the three given descriptors as its standard
// input, output and error, default signal handling and a process group of its
// own (so a deadline can stop everything it started). Shared by the one-shot
// and the long-lived child process runners.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace talvex::posix {

// 0 with the child's pid set, or the error number (posix_spawnp's).
int spawnChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnvironment,
               int stdinFd, int stdoutFd, int stderrFd, pid_t& pid);

}  // namespace talvex::posix
