// The parallel loop and the thread count the task asks for.
#include "parallel.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ParallelFor, RunsEveryIndexOnceWhateverTheThreadCount) {
    struct Case {
        std::size_t count;
        unsigned threads;
    };
    for (const Case& c : {Case{0, 1}, Case{0, 4}, Case{1, 4}, Case{5, 1}, Case{1000, 2}, Case{1000, 7},
                          Case{3, 16}}) {
        SCOPED_TRACE(std::to_string(c.count) + " on " + std::to_string(c.threads));
        std::vector<std::atomic<int>> calls(c.count);
        std::atomic<bool> workerInRange{true};
        parallelFor(c.count, c.threads, [&](std::size_t i, unsigned worker) {
            calls[i].fetch_add(1);
            if (worker >= c.threads) workerInRange = false;
        });
        for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(calls[i].load(), 1) << i;
        EXPECT_TRUE(workerInRange);
    }
}

// Several threads do run at once: each of two iterations waits for the other.
TEST(ParallelFor, TwoThreadsRunTwoIterationsAtOnce) {
    std::atomic<int> arrived{0};
    parallelFor(2, 2, [&](std::size_t, unsigned) {
        arrived.fetch_add(1);
        while (arrived.load() < 2) sched_yield();
    });
    EXPECT_EQ(arrived.load(), 2);
}

// The threads come from one pool shared by every loop: a loop started from
// inside a body, or from another thread while one runs, still runs every
// index once (on its caller when the pool is taken) instead of waiting for
// the pool for ever.
TEST(ParallelFor, LoopsInsideABodyAndOnOtherThreadsRunToTheEnd) {
    std::atomic<int> inner{0};
    parallelFor(4, 4, [&](std::size_t, unsigned) {
        parallelFor(10, 4, [&](std::size_t, unsigned) { inner.fetch_add(1); });
    });
    EXPECT_EQ(inner.load(), 40);

    std::atomic<int> calls{0};
    auto loop = [&] { parallelFor(1000, 3, [&](std::size_t, unsigned) { calls.fetch_add(1); }); };
    std::thread other(loop);
    loop();
    other.join();
    EXPECT_EQ(calls.load(), 2000);
}

TEST(ParallelFor, ExceptionOfABodyReachesTheCaller) {
    for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        std::atomic<int> calls{0};
        EXPECT_THROW(parallelFor(100, threads,
                                 [&](std::size_t i, unsigned) {
                                     calls.fetch_add(1);
                                     if (i == 10) throw std::runtime_error("bin 10");
                                 }),
                     std::runtime_error);
        // On one thread the hand-out stops at the failing iteration. With
        // more, the others may finish every index while the exception is
        // still being thrown (how far they get depends on the machine's
        // load), but none runs twice.
        if (threads == 1)
            EXPECT_EQ(calls.load(), 11);
        else
            EXPECT_LE(calls.load(), 100);
    }
}

class ThreadsAsked : public ::testing::Test {
protected:
    void TearDown() override { unsetenv("ZORMKARF_THREADS"); }
};

// With no setting, the cores of the affinity mask count, not the machine's.
TEST_F(ThreadsAsked, UnsetOrEmptyGivesTheCoresOfTheAffinityMask) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const int first = [&] {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &all)) return cpu;
        return -1;
    }();
    ASSERT_GE(first, 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(coresAvailable(), 1u);
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        if (value)
            setenv("ZORMKARF_THREADS", value, 1);
        else
            unsetenv("ZORMKARF_THREADS");
        unsigned threads = 0;
        std::string error;
        EXPECT_TRUE(threadsAsked(threads, error));
        EXPECT_EQ(threads, 1u);
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(coresAvailable(), static_cast<unsigned>(CPU_COUNT(&all)));
}

TEST_F(ThreadsAsked, WholeNumbersFromOneTo1024) {
    struct Case {
        const char* value;
        unsigned threads;  // 0: refused
    };
    const Case cases[] = {{"1", 1},     {"2", 2},   {"16", 16}, {"1024", 1024}, {"007", 7},
                          {"0", 0},     {"1025", 0}, {"-1", 0},  {"+2", 0},      {" 2", 0},
                          {"2 ", 0},    {"2x", 0},   {"two", 0}, {"1.5", 0},     {"99999999999999999999", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        setenv("ZORMKARF_THREADS", c.value, 1);
        unsigned threads = 0;
        std::string error;
        EXPECT_EQ(threadsAsked(threads, error), c.threads != 0);
        if (c.threads != 0) {
            EXPECT_EQ(threads, c.threads);
        } else {
            EXPECT_EQ(error, std::string("ZORMKARF_THREADS is \"") + c.value +
                                 "\", not a number of threads from 1 to 1024");
        }
    }
}

}  // namespace
