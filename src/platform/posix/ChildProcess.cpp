/*
 * Runs other programs. runChild starts one through posix::spawnChild with three pipes, feeds it
 * input and collects its output until it ends or a deadline passes. spawnDetached starts one that
 * outlives this process. Both build the child's environment with childEnvironment, which drops the
 * names last given to withholdFromChildren. That set is shared process-wide behind a mutex, so it
 * can change while children are being started. spawnChild gives each child a process group of its
 * own, which lets runChild stop a child and everything it started with one signal.
 */
#include "platform/ChildProcess.h"

#include "core/SteadyClock.h"
#include "platform/posix/SpawnChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

extern char** environ;

namespace talvex {

namespace {

std::mutex& withheldMutex() {
    static std::mutex m;
    return m;
}

std::set<std::string>& withheldNames() {
    static std::set<std::string> names;
    return names;
}

// The char* array exec wants: pointers into `strings`, ended by nullptr. They stay valid only
// while `strings` is alive and unchanged.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

// Replaces the withheld set rather than adding to it, and skips empty names; an empty list
// withholds nothing.
void withholdFromChildren(std::vector<std::string> variableNames) {
    std::set<std::string> names;
    for (auto& n : variableNames)
        if (!n.empty()) names.insert(std::move(n));
    std::lock_guard lock(withheldMutex());
    withheldNames() = std::move(names);
}

std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& extra) {
    std::set<std::string> withheld;
    {
        std::lock_guard lock(withheldMutex());
        // Copied under the lock, so the scan of environ below runs without holding it.
        withheld = withheldNames();
    }
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        const auto eq = entry.find('=');
        const std::string name = entry.substr(0, eq);
        // An inherited entry is dropped when withheld or when `extra` sets the same name, so
        // `extra` overrides: with HOME=/a inherited and extra {HOME: /b}, the child sees only
        // HOME=/b. An entry without '=' has its whole text as its name.
        if (withheld.count(name) || extra.count(name)) continue;
        env.push_back(std::move(entry));
    }
    // Withholding also wins over `extra`.
    for (const auto& [k, v] : extra)
        if (!withheld.count(k)) env.push_back(k + "=" + v);
    return env;
}

ChildResult runChild(const std::vector<std::string>& argvIn, const ChildOptions& options) {
    ChildResult result;
    // An empty argv returns the default result without starting anything.
    if (argvIn.empty()) return result;
    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    // Close-on-exec keeps these ends out of the child, except where spawnChild copies them onto 0,
    // 1 and 2.
    if (::pipe2(inPipe, O_CLOEXEC) || ::pipe2(outPipe, O_CLOEXEC) || ::pipe2(errPipe, O_CLOEXEC)) {
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            if (fd >= 0) ::close(fd);
        return result;
    }
    pid_t pid = -1;
    // The child's ends are closed here right after the spawn; while a copy stayed open in this
    // process, reads on the output pipes would never see end-of-file.
    const int rc = posix::spawnChild(argvIn, options.extraEnvironment, inPipe[0], outPipe[1], errPipe[1], pid);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (rc != 0) {
        ::close(inPipe[1]);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return result;
    }
    result.started = true;

    // Feed standard input without blocking on a child that does not read it.
    std::string input = options.standardInput.value_or("");
    std::size_t written = 0;
    int inFd = inPipe[1];
    // With no input the pipe is closed at once, so a child reading stdin sees end-of-file instead
    // of waiting; the -1 makes poll skip fds[2].
    if (input.empty()) {
        ::close(inFd);
        inFd = -1;
    } else {
        ::fcntl(inFd, F_SETFL, O_NONBLOCK);
    }

    const auto start = std::chrono::steady_clock::now();
    pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    char buf[8192];
    // Loops until both output pipes reach end-of-file; stdin may still be open then and is closed
    // after the loop.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        int waitMs = -1;
        if (options.timeoutSeconds) {
            const double left = *options.timeoutSeconds - secondsSince(start);
            if (left <= 0) {
                result.timedOut = true;
                ::kill(-pid, SIGKILL);
                break;
            }
            // The extra millisecond keeps rounding down from giving poll a zero wait before the
            // deadline: 0.0004 s left gives 0 + 1 = 1 ms.
            waitMs = static_cast<int>(left * 1000) + 1;
        }
        const int n = ::poll(fds, 3, waitMs);
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR also lead to a read, which then returns 0 or an error and closes
            // that pipe.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                // Stderr is read even when not captured, so a child writing a lot to it never
                // blocks on a full pipe.
                if (i == 0) result.out.append(buf, static_cast<std::size_t>(got));
                else if (options.captureStderr) result.err.append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t w = ::write(fds[2].fd, input.data() + written, input.size() - written);
            if (w > 0) written += static_cast<std::size_t>(w);
            // A hard write error, such as EPIPE from a child that closed its input, counts as
            // everything written, which closes the pipe below.
            if (w < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
            if (written >= input.size()) {
                ::close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal reports 128 plus the signal number: SIGKILL (9) after a timeout
    // gives 137.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

bool spawnDetached(const std::vector<std::string>& argvIn) {
    if (argvIn.empty()) return false;
    // A double fork: the grandchild is adopted by init, so no zombie is left behind.
    std::vector<std::string> args = argvIn;
    auto argv = pointers(args);
    // Built before the fork: the child may only make async-signal-safe calls.
    std::vector<std::string> envStrings = childEnvironment();
    auto envp = pointers(envStrings);
    int status = 0;
    int errPipe[2];
    // This pipe reports whether exec worked. It is close-on-exec, so a successful exec closes the
    // grandchild's write end without writing, and a failed one writes one byte.
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(errPipe[0]);
        ::close(errPipe[1]);
        return false;
    }
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        // The middle child exits at once, with 0 only if the second fork worked; the waitpid below
        // reaps it.
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        // The detached program gets /dev/null as its standard streams instead of this process's.
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        ::signal(SIGPIPE, SIG_DFL);
        ::execvpe(argv[0], argv.data(), envp.data());
        const char failed = 1;
        [[maybe_unused]] auto n = ::write(errPipe[1], &failed, 1);
        ::_exit(127);
    }
    ::close(errPipe[1]);
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    char failed = 0;
    const ssize_t n = ::read(errPipe[0], &failed, 1);  // EOF (0) once exec succeeded
    ::close(errPipe[0]);
    // True only when the middle child exited with 0 and no failure byte arrived.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}


namespace posix {

// The pipe ends passed in are close-on-exec, but the dup2 copies on 0, 1 and 2 do not carry that
// flag, so the child keeps exactly those three.
int spawnChild(const std::vector<std::string>& argvIn, const std::map<std::string, std::string>& extraEnvironment,
               int stdinFd, int stdoutFd, int stderrFd, pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
    // Nothing else the parent has open reaches the child: libraries open
    // files without close-on-exec (the recogniser's dictionaries did).
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    // These three get default handling in the child, so a signal this process ignores is not
    // ignored there; the signal mask is emptied as well.
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // Process group 0 makes the child the leader of a new group whose id is its pid, which is why
    // callers signal -pid.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> args = argvIn;
    auto argv = pointers(args);
    std::vector<std::string> envStrings = childEnvironment(extraEnvironment);
    auto envp = pointers(envStrings);
    // posix_spawnp searches PATH for args[0]. It returns an error number rather than -1 with
    // errno.
    const int rc = ::posix_spawnp(&pid, args[0].c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc;
}

}  // namespace posix

}  // namespace talvex
