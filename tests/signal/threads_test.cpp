/*
 * Checks how a thread count is chosen, from the KOE_THREADS text, the usable CPUs or a cgroup CPU
 * quota, and how a ThreadPool shares out loop iterations. The pool tests give each iteration and
 * each thread its own slot to write, then read the slots after the loop call has returned, so they
 * also rely on that call waiting for all the work. Warnings are caught by pointing the printer
 * stream at a temporary file, which is put back before the text is read. The environment, the
 * printer stream and the simulated start failures are process-wide, so a test that changes one
 * restores it.
 */
#include "signal/threads.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "signal/printer.h"
#include "signal/thread_pool.h"

namespace {

namespace fs = std::filesystem;

// Zero is the answer for every refused text, since no valid count is 0. Blanks around the number
// are accepted, but a sign, a fraction, trailing letters, a value above 256 or one too long for an
// integer is not.
TEST(ThreadCount, ParsesWholeNumbersInRange) {
    const struct {
        const char* text;
        int count;
    } cases[] = {
        {"1", 1},   {"15", 15}, {" 4 ", 4}, {"256", 256}, {"0", 0},   {"-2", 0},     {"", 0},
        {"abc", 0}, {"3x", 0},  {"2.5", 0}, {"257", 0},   {"+3", 0},  {"99999999999999999999", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parseThreadCount(c.text), c.count) << '"' << c.text << '"';
    EXPECT_EQ(parseThreadCount(nullptr), 0);
}

TEST(ThreadCount, EnvironmentSetsItAndABadValueIsReportedOnce) {
    setenv("KOE_THREADS", "3", 1);
    EXPECT_EQ(defaultThreadCount(), 3);
    setenv("KOE_THREADS", "lots", 1);
    FILE* capture = std::tmpfile();
    FILE* previous = spSetPrinterStream(capture);
    EXPECT_EQ(defaultThreadCount(), usableCpuCount());
    // The second call must fall back to the same count without printing again; the exact
    // comparison of the captured text below would fail on a repeated line.
    EXPECT_EQ(defaultThreadCount(), usableCpuCount());
    spSetPrinterStream(previous);
    std::rewind(capture);
    char text[256] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, capture);
    std::fclose(capture);
    EXPECT_EQ(std::string(text, n), "KOE_THREADS=lots is not a whole number from 1 to 256; using " +
                                        std::to_string(usableCpuCount()) + " threads\n");
    // Clearing the variable tests the unset case and keeps the bad value from reaching later tests
    // in this process.
    unsetenv("KOE_THREADS");
    EXPECT_EQ(defaultThreadCount(), usableCpuCount());
    EXPECT_GE(usableCpuCount(), 1);
}

// A cgroup tree under a temporary root.
struct CgroupTree : ::testing::Test {
    // The process id keeps test programs running at the same time out of each other's trees.
    fs::path root = fs::temp_directory_path() / ("koe-cgroup-" + std::to_string(::getpid()));
    void TearDown() override { fs::remove_all(root); }
    void write(const std::string& relative, const std::string& text) {
        fs::create_directories((root / relative).parent_path());
        // Opening the stream truncates the file, so writing the same path again replaces the
        // earlier quota.
        std::ofstream(root / relative) << text;
    }
};

TEST_F(CgroupTree, TheTightestQuotaOnThePathCounts) {
    // v2: the parent allows 2.5 CPUs, the process's own group has no quota.
    write("user/cpu.max", "250000 100000\n");
    write("user/job/cpu.max", "max 100000\n");
    // 250000 / 100000 is 2.5 CPUs, rounded up to 3. The group's own "max" does not hide the limit
    // of its parent.
    EXPECT_EQ(cgroupCpuQuota("0::/user/job\n", root.string()), 3);
    write("user/job/cpu.max", "100000 100000\n");
    // Now the group's own quota of 1 CPU is tighter than the parent's 2.5 and decides the result.
    EXPECT_EQ(cgroupCpuQuota("0::/user/job\n", root.string()), 1);
    // No quota anywhere, unreadable files and garbage give none.
    EXPECT_EQ(cgroupCpuQuota("0::/elsewhere\n", root.string()), 0);
    write("bad/cpu.max", "lots\n");
    EXPECT_EQ(cgroupCpuQuota("0::/bad\n", root.string()), 0);
    EXPECT_EQ(cgroupCpuQuota("garbage", root.string()), 0);
    // v1: the cpu controller's hierarchy, quota -1 = none.
    write("cpu,cpuacct/box/cpu.cfs_quota_us", "150000\n");
    write("cpu,cpuacct/box/cpu.cfs_period_us", "100000\n");
    // 150000 / 100000 is 1.5, rounded up to 2. The memory line comes first and must be passed
    // over, and the directory carries the joined name of the controllers, "cpu,cpuacct".
    EXPECT_EQ(cgroupCpuQuota("5:memory:/box\n4:cpu,cpuacct:/box\n", root.string()), 2);
    write("cpu,cpuacct/box/cpu.cfs_quota_us", "-1\n");
    // The period file is still there, so the negative quota alone makes the answer 0.
    EXPECT_EQ(cgroupCpuQuota("4:cpu,cpuacct:/box\n", root.string()), 0);
}

// Counts of 0, 1 and 5 leave some pools with fewer iterations than threads, and 1000 gives every
// pool size plenty to share.
TEST(ThreadPool, RunsEveryIterationOnceOnDistinctThreads) {
    for (int threads : {1, 2, 6}) {
        SCOPED_TRACE(threads);
        ThreadPool pool(threads);
        EXPECT_EQ(pool.size(), threads);
        for (bool withBeside : {false, true}) {
            for (long count : {0L, 1L, 5L, 1000L}) {
                SCOPED_TRACE(withBeside ? "beside" : "plain");
                std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
                std::vector<std::thread::id> owner(static_cast<size_t>(threads));
                // busy and owner are deliberately not atomic: they are sound only if each index
                // belongs to one thread, which is the rule under test. runs is atomic because any
                // thread may take any iteration.
                std::vector<int> busy(static_cast<size_t>(threads), 0);
                std::atomic<bool> overlap{false};
                auto task = [&](long i, int thread) {
                    // A fatal assertion returns from the lambda only, not from the test, so a bad
                    // index ends this iteration before it can reach outside the vectors.
                    ASSERT_GE(thread, 0);
                    ASSERT_LT(thread, threads);
                    // One task at a time per thread index, and each index is one thread.
                    if (busy[thread]++ != 0) overlap = true;
                    if (owner[thread] == std::thread::id()) owner[thread] = std::this_thread::get_id();
                    if (owner[thread] != std::this_thread::get_id()) overlap = true;
                    ++runs[i];
                    --busy[thread];
                };
                // beside runs once, on the calling thread, whatever the count.
                int besides = 0;
                std::thread::id besideThread;
                if (withBeside) {
                    // Even with a count of 0 the second callable must run, and the plain int
                    // besides is enough because it runs on the calling thread.
                    pool.parallelForBeside(count, task, [&] {
                        ++besides;
                        besideThread = std::this_thread::get_id();
                    });
                    EXPECT_EQ(besides, 1);
                    EXPECT_EQ(besideThread, std::this_thread::get_id());
                } else {
                    pool.parallelFor(count, task);
                }
                for (long i = 0; i < count; ++i) EXPECT_EQ(runs[i], 1) << i;
                EXPECT_FALSE(overlap);
                if (threads == 1 && count > 0) {
                    // A pool of one has no worker to hand work to, so index 0 is the caller.
                    EXPECT_EQ(owner[0], std::this_thread::get_id());
                }
            }
        }
    }
}

// A system that refuses threads (`ulimit -u`, `ulimit -v`) leaves a smaller pool that
// still runs every iteration, with one warning per process, never an exception.
TEST(ThreadPool, KeepsTheThreadsItCouldStart) {
    FILE* capture = std::tmpfile();
    FILE* previous = spSetPrinterStream(capture);
    // The caller counts as a thread, so 2 successful starts give a pool of 3, and none gives a
    // pool of 1. The order matters: the single warning comes from the first pool, and the text
    // expected below names 3.
    for (int starts : {2, 0}) {
        SCOPED_TRACE(starts);
        ThreadPool::failStartsAfterForTesting(starts);
        ThreadPool pool(6);
        EXPECT_EQ(pool.size(), starts + 1);
        std::vector<std::atomic<int>> runs(100);
        pool.parallelFor(100, [&](long i, int thread) {
            EXPECT_LE(thread, starts);
            ++runs[i];
        });
        for (long i = 0; i < 100; ++i) EXPECT_EQ(runs[i], 1) << i;
    }
    // The start limit is static and would shrink later pools too; -1 lifts it, as the full pool of
    // 3 confirms.
    ThreadPool::failStartsAfterForTesting(-1);
    EXPECT_EQ(ThreadPool(3).size(), 3);
    spSetPrinterStream(previous);
    std::rewind(capture);
    char text[256] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, capture);
    std::fclose(capture);
    EXPECT_EQ(std::string(text, n),
              "warning: cannot start more than 3 of 6 threads (Resource temporarily unavailable); going on with 3\n");
}

TEST(ThreadPool, LoopsBackToBackAndAfterThePoolFellAsleep) {
    // Loops that start while the workers still spin, and loops that must wake them (the
    // pauses outlast the spin): a lost wake-up hangs here, a loop that returns early loses sums.
    ThreadPool pool(4);
    std::vector<long> sums(static_cast<size_t>(pool.size()));
    long expected = 0;
    for (int round = 0; round < 400; ++round) {
        // Rounds 49, 99 and so on up to 399 begin after a pause; the others follow the previous
        // loop directly.
        if (round % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(3));
        // The count cycles from 1 to 7, so with 4 threads some loops leave threads without an
        // iteration.
        const long count = 1 + round % 7;
        // Each thread adds to its own element, so no lock is needed as long as the call returns
        // only after the last iteration.
        pool.parallelFor(count, [&](long i, int thread) { sums[static_cast<size_t>(thread)] += i + 1; });
        // Iteration i adds i + 1, so a count of 7 adds 28. The sums are never reset, and an
        // iteration lost or run twice shows up in the same round.
        expected += count * (count + 1) / 2;
        long total = 0;
        for (long s : sums) total += s;
        ASSERT_EQ(total, expected) << round;
    }
}

}  // namespace
