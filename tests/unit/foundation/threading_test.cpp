/*
 * Tests for the threading helpers. SerialQueue runs jobs on one thread in the order queued,
 * through async and sync. runOnMain and runOnMainAfter post work to the main thread's event loop.
 * Semaphore counts signals and offers timed waits, and globalAsync runs jobs on a pool. The
 * main-thread tests pump the loop with processEventsUntil, so posted jobs run only while it is
 * pumping.
 */
#include "core/GlobalPool.h"
#include "core/Semaphore.h"
#include "core/SerialQueue.h"
#include "core/Threading.h"

#include "EventLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace talvex;
using talvex::testing::processEventsUntil;

TEST(SerialQueue, RunsJobsOneAtATimeInTheOrderQueued) {
    SerialQueue queue("test.serial");
    std::vector<int> order;
    // concurrent counts the jobs running at this moment and maxConcurrent records the peak, which
    // stays 1 only if the queue is serial.
    std::atomic<int> concurrent{0}, maxConcurrent{0};
    for (int i = 0; i < 200; ++i) {
        queue.async([&, i] {
            const int now = ++concurrent;
            maxConcurrent = std::max(maxConcurrent.load(), now);
            order.push_back(i);  // unsynchronised on purpose: only safe if serial
            --concurrent;
        });
    }
    // The empty sync job is queued behind all the async ones, so returning from it means all 200
    // have run.
    queue.sync([] {});
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(maxConcurrent.load(), 1);
    EXPECT_EQ(queue.name(), "test.serial");
}

TEST(SerialQueue, SyncFromManyThreadsKeepsEachThreadsOrder) {
    SerialQueue queue("test.sync");
    std::mutex m;
    std::vector<std::pair<int, int>> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) queue.sync([&] {
                    std::lock_guard lock(m);
                    seen.emplace_back(t, i);
                });
        });
    for (auto& th : threads) th.join();
    ASSERT_EQ(seen.size(), 200u);
    int next[4] = {0, 0, 0, 0};
    // next[t] is the index thread t should show next. Each sync returns only after its job ran, so
    // every thread's i values appear as 0, 1, 2 and so on, even though the threads interleave.
    for (auto [t, i] : seen) EXPECT_EQ(i, next[t]++);
}

TEST(SerialQueue, SyncOnItsOwnThreadRunsInlineAndExceptionsReachTheCaller) {
    SerialQueue queue("test.inline");
    bool inner = false;
    // A nested sync from a job already on the queue's thread runs inline. Queuing it instead would
    // wait on the job that is waiting for it.
    queue.sync([&] { queue.sync([&] { inner = true; }); });
    EXPECT_TRUE(inner);
    // An exception thrown inside the job is rethrown to the caller of sync.
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    // The queue still works after a job threw.
    int value = 0;
    queue.sync([&] { value = 7; });
    EXPECT_EQ(value, 7);
}

TEST(SerialQueue, DestructionDrainsQueuedJobs) {
    std::atomic<int> ran{0};
    {
        SerialQueue queue("test.drain");
        for (int i = 0; i < 20; ++i) queue.async([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++ran;
            });
    }
    // All 20 jobs ran, so the destructor waited for the queued work rather than dropping it.
    EXPECT_EQ(ran.load(), 20);
}

TEST(MainThread, RunOnMainFromAWorkerRunsOnTheMainThreadInOrder) {
    std::vector<int> order;
    std::atomic<bool> allOnMain{true};
    SerialQueue worker("test.worker");
    worker.async([&] {
        EXPECT_FALSE(isMainThread());
        for (int i = 0; i < 10; ++i)
            runOnMain([&, i] {
                if (!isMainThread()) allOnMain = false;
                order.push_back(i);
            });
    });
    // The worker posts from its own thread. The jobs run only while processEventsUntil pumps the
    // main loop, and it returns true once the predicate holds.
    ASSERT_TRUE(processEventsUntil([&] { return order.size() == 10; }));
    EXPECT_TRUE(allOnMain.load());
    for (int i = 0; i < 10; ++i) EXPECT_EQ(order[i], i);
}

TEST(MainThread, RunOnMainAfterFiresInDeadlineOrderNotCallOrder) {
    std::vector<std::string> order;
    runOnMainAfter(0.15, [&] { order.push_back("late"); });
    runOnMainAfter(0.02, [&] { order.push_back("early"); });
    runOnMain([&] { order.push_back("now"); });
    ASSERT_TRUE(processEventsUntil([&] { return order.size() == 3; }));
    // The runOnMain job runs on the first pump, and the 0.02 s timer fires before the 0.15 s one.
    // That gives now, early, late, whatever the call order.
    EXPECT_EQ(order, (std::vector<std::string>{"now", "early", "late"}));
}

TEST(Semaphore, WaitForReturnsFalseAtTheDeadlineAndTrueWhenSignalled) {
    Semaphore sem;
    // Nothing has signalled yet, so a 0.05 s wait times out and returns false.
    EXPECT_FALSE(sem.waitFor(0.05));
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sem.signal();
    });
    EXPECT_TRUE(sem.waitFor(5.0));
    t.join();
    // A late signal after a timed-out wait only raises the count: the next wait takes it at once.
    Semaphore late;
    EXPECT_FALSE(late.waitFor(0.01));
    late.signal();
    EXPECT_TRUE(late.waitFor(0.0));
    // The one stored signal was consumed by the previous wait, so a second zero-second wait fails.
    EXPECT_FALSE(late.waitFor(0.0));
}

TEST(GlobalPool, RunsWorkConcurrently) {
    // Two jobs that each wait for the other can only finish if they run at once.
    Semaphore a, b, done;
    globalAsync([&] {
        a.signal();
        EXPECT_TRUE(b.waitFor(5));
        done.signal();
    });
    globalAsync([&] {
        b.signal();
        EXPECT_TRUE(a.waitFor(5));
        done.signal();
    });
    // done is signalled once per job, so two waits are needed to see both finish.
    EXPECT_TRUE(done.waitFor(5));
    EXPECT_TRUE(done.waitFor(5));
}
