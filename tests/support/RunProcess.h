/*
 * Starts a program in a child process with its three standard streams tied to pipes, feeds it the
 * given input, then collects everything it prints on both outputs until they close and reports how
 * it exited. The environment changes apply only in the child.
 */
#pragma once
// Runs a program with arguments, extra environment and standard input, and
// collects its output and exit status. For tests of the command line.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace talvex::testing {

struct ProcessResult {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

inline ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env = {}, const std::string& input = "",
                                const std::vector<std::string>& unsetEnv = {}) {
    int inPipe[2], outPipe[2], errPipe[2];
    // If any pipe cannot be made, nothing runs and the default result, with exit status -1, comes
    // back.
    if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
        // Removals come first, so a name that is both in unsetEnv and in env ends up set.
        for (const auto& name : unsetEnv) unsetenv(name.c_str());
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execv does no PATH search, so program must be a path; if the exec fails, the child exits
        // with 127.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (!input.empty()) {
        [[maybe_unused]] auto n = write(inPipe[1], input.data(), input.size());
    }
    // Closing the write end gives the child end-of-file on its standard input.
    close(inPipe[1]);
    ProcessResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    char buf[4096];
    // Both outputs are polled together, so a child filling one pipe cannot stall while the other
    // is being read; the loop also ends after 30 seconds with no activity.
    while (open > 0 && poll(fds, 2, 30000) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal reports 128 plus the signal number, as shells do.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace talvex::testing
