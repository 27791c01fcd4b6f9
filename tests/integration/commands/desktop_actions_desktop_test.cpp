// The closing and deleting workflows against the real test desktop: windows
// of a stand-in application closed through their WM_CLASS by the window
// manager, a process whose command line merely holds the spoken word left
// alone, and a Downloads folder moved into a Trash by `gio trash`.
#include "commands/DesktopActions.h"

#include "EventLoop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace talvex {
namespace {

using testing::processEventsUntil;

// A child process with its standard output readable line by line.
struct Child {
    // pid stays -1 when pipe or fork fails; out stays -1 when no pipe was opened. The destructor
    // skips both in that case.
    pid_t pid = -1;
    int out = -1;
    int status = 0;
    bool reaped = false;

    Child() = default;
    // The source is left with pid -1 and out -1 so that its destructor neither kills the child nor
    // closes the pipe; start relies on this when it returns by value.
    Child(Child&& o) noexcept : pid(o.pid), out(o.out), status(o.status), reaped(o.reaped) {
        o.pid = -1;
        o.out = -1;
    }
    Child& operator=(Child&&) = delete;

    // In the child, stdout becomes the write end of the pipe before exec. The parent keeps only
    // the read end. execvp searches PATH, and 127 is the exit status when exec fails.
    static Child start(const std::vector<std::string>& argv) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return {};
        Child c;
        c.pid = fork();
        if (c.pid == 0) {
            dup2(pipeFds[1], 1);
            close(pipeFds[0]);
            close(pipeFds[1]);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        // The parent closes its write end so that reads see end-of-file once the child and its
        // copies have exited.
        close(pipeFds[1]);
        c.out = pipeFds[0];
        return c;
    }
    // The next line, or "" after the timeout.
    std::string readLine(int timeoutMs = 10000) {
        std::string line;
        char ch;
        while (true) {
            pollfd p{out, POLLIN, 0};
            // Reads one byte per poll so nothing past the newline is consumed. The timeout applies
            // to each byte, not the whole line. On timeout, EOF or error the partial line is
            // returned, so "READY 12" followed by EOF yields "READY 12".
            if (poll(&p, 1, timeoutMs) <= 0 || read(out, &ch, 1) != 1) return line;
            if (ch == '\n') return line;
            line += ch;
        }
    }
    bool exited() {
        // WNOHANG keeps this from blocking. The result is cached because a child, once reaped,
        // cannot be waited for again and `status` must keep its value.
        if (!reaped && waitpid(pid, &status, WNOHANG) == pid) reaped = true;
        return reaped;
    }
    ~Child() {
        // Any child still running is killed and reaped, so a failed assertion leaves no helper
        // processes behind.
        if (pid > 0 && !exited()) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        if (out >= 0) close(out);
    }
};

// X_APP_WINDOW is the helper's path; instance and klass become the window's WM_CLASS.
Child appWindow(const std::string& instance, const std::string& klass, bool ignoreClose = false) {
    std::vector<std::string> argv = {X_APP_WINDOW, instance, klass};
    if (ignoreClose) argv.push_back("--ignore-close");
    return Child::start(argv);
}

struct Shown {
    std::vector<std::string> messages;
    desktopactions::Environment env() {
        // The callback captures `this`, so an Environment made here must not outlive its Shown.
        return desktopactions::linuxEnvironment([this](const std::string& m) { messages.push_back(m); });
    }
};

TEST(DesktopActionsOnTheDesktop, CloseAppClosesTheWindowsOfThatClassAndNoProcessByName) {
    Child ledger = appWindow("ledgerpad", "Ledgerpad");
    // rfind(..., 0) == 0 is a starts-with test. It waits for the helper to report that the window
    // manager lists its window.
    ASSERT_EQ(ledger.readLine().rfind("READY ", 0), 0u);
    Child other = appWindow("sketchboard", "Sketchboard");
    ASSERT_EQ(other.readLine().rfind("READY ", 0), 0u);
    // A process whose command line holds the spoken word, with no window.
    Child namesake = Child::start({"bash", "-c", "exec -a ledgerpad-sync sleep 60"});

    Shown shown;
    // "LEDGERPAD" closes class "Ledgerpad", so the match ignores case, and the message repeats the
    // name as given.
    desktopactions::run(DesktopAction::closeApp, "LEDGERPAD", shown.env());
    EXPECT_EQ(shown.messages, (std::vector<std::string>{"\u2705 Closed: LEDGERPAD"}));
    EXPECT_EQ(ledger.readLine(), "CLOSE REQUESTED");
    ASSERT_TRUE(processEventsUntil([&] { return ledger.exited(); }, 10000));
    // Exit status 0 shows the helper ended after its own WM_DELETE_WINDOW handling rather than by
    // a signal.
    EXPECT_TRUE(WIFEXITED(ledger.status) && WEXITSTATUS(ledger.status) == 0) << "closed by its own choice, not killed";

    // The other application and the namesake process are untouched; a name
    // that is only part of a class matches nothing.
    desktopactions::run(DesktopAction::closeApp, "ledger", shown.env());
    EXPECT_EQ(shown.messages.back(), "\u274C No open app called ledger");
    // Waits until no window named ledgerpad is listed, so the next call cannot find the window
    // that is still closing.
    ASSERT_TRUE(processEventsUntil(
        [&] { return desktopactions::windowsNamed(shown.env().windows(), "ledgerpad").empty(); }, 5000));
    desktopactions::run(DesktopAction::closeApp, "ledgerpad", shown.env());
    EXPECT_EQ(shown.messages.back(), "\u274C No open app called ledgerpad");
    // The pause gives any close request or signal sent by mistake time to arrive before the two
    // processes are checked.
    usleep(300 * 1000);
    EXPECT_FALSE(other.exited());
    EXPECT_FALSE(namesake.exited());
}

TEST(DesktopActionsOnTheDesktop, ForceQuitEndsAWindowThatStaysOpenOnlyAfterTheGraceTime) {
    Child stubborn = appWindow("ledgerpad", "Ledgerpad", /*ignoreClose=*/true);
    ASSERT_EQ(stubborn.readLine().rfind("READY ", 0), 0u);
    Shown shown;
    auto env = shown.env();
    // A half-second grace keeps the test short; the close request comes first, and the process
    // ends only after this time.
    env.graceSeconds = 0.5;
    desktopactions::run(DesktopAction::forceQuit, "ledgerpad", env);
    EXPECT_EQ(stubborn.readLine(), "CLOSE REQUESTED");
    EXPECT_FALSE(stubborn.exited()) << "asked first, not ended at once";
    ASSERT_TRUE(processEventsUntil([&] { return stubborn.exited(); }, 10000));
    // Ended by SIGTERM specifically, not SIGKILL and not its own exit.
    EXPECT_TRUE(WIFSIGNALED(stubborn.status) && WTERMSIG(stubborn.status) == SIGTERM);
}

TEST(DesktopActionsOnTheDesktop, EmptyDownloadsMovesEverythingIntoTheTrash) {
    // mkdtemp rewrites the XXXXXX in place, so tmpl then holds the created directory's path.
    char tmpl[] = "/tmp/talvex-trash-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path home = tmpl;
    const auto downloads = home / "Downloads";
    std::filesystem::create_directories(downloads / "photos");
    std::ofstream(downloads / "report.pdf") << "pdf";
    std::ofstream(downloads / "photos" / "a.jpg") << "jpg";
    // gio finds the Trash under XDG_DATA_HOME, which the child inherits.
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    std::filesystem::create_directories(home / ".local/share");

    Shown shown;
    auto env = shown.env();
    // Pointing the action at the temporary folder keeps the real home untouched.
    env.downloadsFolder = [&] { return downloads; };
    desktopactions::run(DesktopAction::emptyDownloads, "", env);
    // The message arrives through the event loop once gio has finished, hence the long wait.
    ASSERT_TRUE(processEventsUntil([&] { return !shown.messages.empty(); }, 30000));
    // Two items means the top-level entries report.pdf and photos; the file inside photos is not
    // counted separately.
    EXPECT_EQ(shown.messages[0], "\U0001F5D1\uFE0F Moved 2 items from Downloads to the Trash");
    EXPECT_TRUE(std::filesystem::is_empty(downloads));
    const auto trashed = home / ".local/share/Trash/files";
    EXPECT_TRUE(std::filesystem::exists(trashed / "report.pdf"));
    EXPECT_TRUE(std::filesystem::exists(trashed / "photos" / "a.jpg"));
    EXPECT_TRUE(std::filesystem::exists(home / ".local/share/Trash/info/report.pdf.trashinfo"));
    unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace talvex
