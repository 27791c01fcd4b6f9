/*
 * Tests runChild and spawnDetached against real programs. The checks cover arguments passed
 * verbatim without a shell, standard input larger than a pipe buffer, and output, error text and
 * exit status. They also cover extra environment variables, a deadline that also stops the child's
 * own children, and how a missing program is reported.
 */
#include "platform/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace talvex;

TEST(ChildProcess, CollectsOutputStatusAndInputWithoutAShell) {
    // "a b" and "$HOME" come back literally, so the arguments are neither split nor expanded.
    auto r = runChild({"printf", "%s|", "a b", "$HOME"});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "a b|$HOME|");

    ChildOptions withInput;
    withInput.standardInput = std::string(200000, 'x');  // larger than a pipe buffer
    r = runChild({"wc", "-c"}, withInput);
    EXPECT_EQ(r.out, "200000\n");

    // Setting the fourth option to true keeps standard error; without it, err stays empty, as the
    // next test shows.
    r = runChild({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, ChildOptions{{}, {}, {}, true});
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
}

TEST(ChildProcess, LargeStderrNeverBlocksAndMissingProgramsAreReported) {
    // The child writes a megabyte to standard error that nobody keeps; the call still has to drain
    // or discard it so the child can finish.
    auto r = runChild({"/bin/sh", "-c", "head -c 1000000 /dev/zero >&2; echo done"});
    EXPECT_EQ(r.out, "done\n");
    EXPECT_TRUE(r.err.empty());
    r = runChild({"/nonexistent/program"});
    EXPECT_FALSE(r.started);
    ChildOptions env;
    env.extraEnvironment = {{"TALVEX_X", "1 2"}};
    EXPECT_EQ(runChild({"/bin/sh", "-c", "printf %s \"$TALVEX_X\""}, env).out, "1 2");
}

TEST(ChildProcess, TheDeadlineKillsTheChildAndWhatItStarted) {
    ChildOptions options;
    options.timeoutSeconds = 0.3;
    const auto start = std::chrono::steady_clock::now();
    // The backgrounded sleep must also be ended, or the call could wait out the full 30 seconds.
    const auto r = runChild({"/bin/sh", "-c", "sleep 30 & sleep 30"}, options);
    EXPECT_TRUE(r.timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(ChildProcess, DetachedChildrenStartAndMissingOnesFail) {
    EXPECT_TRUE(spawnDetached({"true"}));
    EXPECT_FALSE(spawnDetached({"/nonexistent/program"}));
}
