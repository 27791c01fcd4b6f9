#pragma once
// A long-lived child process spoken to over its standard input and output
// (a line-protocol server). Standard error is read all the time by a thread
// of its own, so a chatty child never blocks on a full pipe; its first bytes
// are kept for error messages.
//
// Threads: start() on any thread. One thread at a time may write and read
// (the owner serialises requests); running(), stderrHead(), pid() and
// terminate() may be called from any thread.
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace talvex {

class PipedProcess {
public:
    enum class ReadResult { data, timedOut, closed };

    // Starts argv (looked up on PATH when argv[0] has no slash) with
    // childEnvironment(extraEnvironment) in its own process group. Throws
    // std::runtime_error naming the program when it cannot be started.
    static std::unique_ptr<PipedProcess> start(const std::vector<std::string>& argv,
                                               const std::map<std::string, std::string>& extraEnvironment,
                                               std::size_t stderrKeepBytes = 4096);

    // Kills the child's process group (when still running) and reaps it.
    ~PipedProcess();
    PipedProcess(const PipedProcess&) = delete;
    PipedProcess& operator=(const PipedProcess&) = delete;

    // Writes all of `bytes` to the child's standard input; blocks at most
    // timeoutSeconds. False when the child no longer reads (closed pipe) or
    // the time ran out.
    bool write(const std::string& bytes, double timeoutSeconds);

    // Waits at most timeoutSeconds for standard output and appends what is
    // there. `closed` once the child closed its output (it exited).
    ReadResult read(std::string& appendTo, double timeoutSeconds);

    // Whether the child has not exited yet (reaps it when it has).
    bool running();
    // SIGTERM to the group, then SIGKILL after graceSeconds; reaps the child.
    void terminate(double graceSeconds = 0.5);
    // The first bytes the child wrote to standard error. Waits up to
    // waitSeconds for the error pipe's end first (a child that just died).
    std::string stderrHead(double waitSeconds = 0);
    [[nodiscard]] pid_t pid() const { return pid_; }

private:
    PipedProcess() = default;
    void drainStderr(int fd);
    bool reap(bool block);

    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    std::size_t stderrKeep_ = 0;
    std::thread stderrThread_;

    std::mutex mutex_;  // must be locked for everything below
    std::condition_variable stderrDone_;
    bool exited_ = false;
    bool stderrClosed_ = false;
    std::string stderrHead_;
};

}  // namespace talvex
