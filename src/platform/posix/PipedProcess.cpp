/*
 * Runs a long-lived child connected by pipes. start spawns it in its own process group, keeps the
 * ends for its standard input and output, and starts a thread that drains its standard error into
 * a bounded head. write and read then talk to the child over non-blocking descriptors, with a
 * deadline for each call. The mutex guards the stderr head, its closed flag and the exited flag,
 * which that thread, callers and the destructor share. reap records when the child has been waited
 * for, so running, terminate and the destructor never wait for it twice.
 */
#include "platform/PipedProcess.h"

#include "core/SteadyClock.h"
#include "platform/ChildProcess.h"
#include "platform/posix/SpawnChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace talvex {

namespace {

int millisecondsLeft(std::chrono::steady_clock::time_point start, double timeoutSeconds) {
    const double left = timeoutSeconds - secondsSince(start);
    if (left <= 0) return 0;
    // The extra millisecond lets a fraction of a millisecond still wait: 0.0004 s left gives 1 ms.
    // 0 means the deadline has passed.
    return static_cast<int>(left * 1000) + 1;
}

void closeAll(std::initializer_list<int> fds) {
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
}

}  // namespace

std::unique_ptr<PipedProcess> PipedProcess::start(const std::vector<std::string>& argvIn,
                                                  const std::map<std::string, std::string>& extraEnvironment,
                                                  std::size_t stderrKeepBytes) {
    if (argvIn.empty()) throw std::runtime_error("No program to start");
    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    if (::pipe2(inPipe, O_CLOEXEC) || ::pipe2(outPipe, O_CLOEXEC) || ::pipe2(errPipe, O_CLOEXEC)) {
        const std::string why = std::strerror(errno);
        closeAll({inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]});
        throw std::runtime_error("Cannot start " + argvIn[0] + ": " + why);
    }
    pid_t pid = -1;
    const int rc = posix::spawnChild(argvIn, extraEnvironment, inPipe[0], outPipe[1], errPipe[1], pid);
    // The child's ends are closed here so that reads of its stdout see end-of-file once the child
    // exits.
    closeAll({inPipe[0], outPipe[1], errPipe[1]});
    if (rc != 0) {
        closeAll({inPipe[1], outPipe[0], errPipe[0]});
        throw std::runtime_error("Cannot start " + argvIn[0] + ": " + std::strerror(rc));
    }
    std::unique_ptr<PipedProcess> p(new PipedProcess);
    p->pid_ = pid;
    p->stdinFd_ = inPipe[1];
    p->stdoutFd_ = outPipe[0];
    p->stderrKeep_ = stderrKeepBytes;
    ::fcntl(p->stdinFd_, F_SETFL, O_NONBLOCK);
    ::fcntl(p->stdoutFd_, F_SETFL, O_NONBLOCK);
    const int errFd = errPipe[0];
    // The thread keeps a raw pointer; the destructor joins it, which keeps the object alive for
    // the thread's whole run.
    p->stderrThread_ = std::thread([raw = p.get(), errFd] { raw->drainStderr(errFd); });
    return p;
}

PipedProcess::~PipedProcess() {
    // If the child has not already exited, its group is killed and waited for; closing stdin first
    // lets a child that reads it see end-of-file.
    closeAll({stdinFd_, stdoutFd_});
    if (!reap(false)) {
        ::kill(-pid_, SIGKILL);
        reap(true);
    }
    // The error pipe ends once the child and everything it started are gone.
    bool stderrOpen;
    {
        std::lock_guard lock(mutex_);
        stderrOpen = !stderrClosed_;
    }
    // A descendant can keep the error pipe open after the child itself is gone, and the join would
    // wait on it; killing the group again ends such descendants.
    if (stderrOpen) ::kill(-pid_, SIGKILL);
    if (stderrThread_.joinable()) stderrThread_.join();
}

void PipedProcess::drainStderr(int fd) {
    char buf[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        std::lock_guard lock(mutex_);
        // Only the first stderrKeep_ bytes are kept; later ones are still read and dropped, so the
        // child never blocks on a full pipe.
        if (stderrHead_.size() < stderrKeep_)
            stderrHead_.append(buf, std::min<std::size_t>(static_cast<std::size_t>(got), stderrKeep_ - stderrHead_.size()));
    }
    ::close(fd);
    {
        std::lock_guard lock(mutex_);
        stderrClosed_ = true;
    }
    stderrDone_.notify_all();
}

bool PipedProcess::reap(bool block) {
    {
        std::lock_guard lock(mutex_);
        if (exited_) return true;
    }
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    // 0 from WNOHANG means still running. Any other result, including an error such as ECHILD,
    // marks the child as exited.
    if (r == 0) return false;
    std::lock_guard lock(mutex_);
    exited_ = true;  // reaped now, or by someone else (ECHILD)
    return true;
}

bool PipedProcess::running() { return !reap(false); }

void PipedProcess::terminate(double graceSeconds) {
    if (reap(false)) return;
    ::kill(-pid_, SIGTERM);
    const auto start = std::chrono::steady_clock::now();
    // Checks every 5 ms for an exit within the grace period, then kills the group and waits.
    while (secondsSince(start) < graceSeconds) {
        if (reap(false)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(-pid_, SIGKILL);
    reap(true);
}

bool PipedProcess::write(const std::string& bytes, double timeoutSeconds) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(stdinFd_, bytes.data() + done, bytes.size() - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN) return false;  // EPIPE: the child is gone
        pollfd pfd{stdinFd_, POLLOUT, 0};
        // A timeout of 0 writes only what fits now and fails if anything is left.
        const int waitMs = millisecondsLeft(start, timeoutSeconds);
        if (waitMs == 0) return false;
        if (::poll(&pfd, 1, waitMs) < 0 && errno != EINTR) return false;
        // A hang-up means the child closed its end, so the write fails instead of waiting out the
        // deadline.
        if (pfd.revents & (POLLERR | POLLHUP)) return false;
    }
    return true;
}

PipedProcess::ReadResult PipedProcess::read(std::string& appendTo, double timeoutSeconds) {
    if (stdoutFd_ < 0) return ReadResult::closed;
    const auto start = std::chrono::steady_clock::now();
    char buf[16384];
    for (;;) {
        const ssize_t got = ::read(stdoutFd_, buf, sizeof buf);
        if (got > 0) {
            appendTo.append(buf, static_cast<std::size_t>(got));
            // Returns as soon as any bytes arrive, not when the buffer is full; callers loop for
            // more.
            return ReadResult::data;
        }
        if (got == 0) return ReadResult::closed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return ReadResult::closed;
        pollfd pfd{stdoutFd_, POLLIN, 0};
        const int waitMs = millisecondsLeft(start, timeoutSeconds);
        if (waitMs == 0) return ReadResult::timedOut;
        if (::poll(&pfd, 1, waitMs) < 0 && errno != EINTR) return ReadResult::closed;
    }
}

std::string PipedProcess::stderrHead(double waitSeconds) {
    std::unique_lock lock(mutex_);
    if (waitSeconds > 0)
        stderrDone_.wait_for(lock, std::chrono::duration<double>(waitSeconds), [this] { return stderrClosed_; });
    return stderrHead_;
}

}  // namespace talvex
