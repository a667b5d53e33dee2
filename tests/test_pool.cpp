// The worker pool: every item once, ordered consumption and its window,
// loops nested inside the items of other loops, which failure is rethrown
// and when, worker indexes, and threads that sleep instead of spinning.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <ctime>
#include <stdexcept>
#include <string>

#include "pool.h"

namespace {

void Pause(int microseconds)
{
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

// Keeps the thread busy, as a slow consumer does.
void Busy(int microseconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    while (std::chrono::steady_clock::now() < until) {
    }
}

// Claims a worker index for the running item: no other item may be
// running with it at the same time.
struct Occupied {
    std::vector<std::atomic<int>> &busy;
    int worker;
    Occupied(std::vector<std::atomic<int>> &b, int w) : busy(b), worker(w)
    {
        EXPECT_EQ(busy[worker].exchange(1), 0) << "worker " << worker << " runs two items at once";
    }
    ~Occupied() { busy[worker].store(0); }
};

TEST(Pool, EveryItemOnceAndOrderedConsumptionWithinItsWindow)
{
    for (int threads : {1, 2, 4, 8}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        WorkerPool pool;
        StartPool(pool, threads);
        ASSERT_EQ(PoolThreads(pool), threads);
        EXPECT_EQ(PoolWorker(pool), 0);
        for (int count : {0, 1, 2, 37, 2000}) {
            SCOPED_TRACE("count " + std::to_string(count));
            std::vector<std::atomic<int>> hits(count);
            for (auto &h : hits)
                h = 0;
            RunParallel(pool, count, [&](int i, int worker) {
                EXPECT_TRUE(worker >= 0 && worker < threads) << worker;
                EXPECT_EQ(worker, PoolWorker(pool));
                hits[i]++;
            });
            for (int i = 0; i < count; i++)
                ASSERT_EQ(hits[i], 1) << i;

            // A slow consumer fills the window again and again: the workers
            // sleep each time and must come back.
            for (int lookahead : {1, 3, 64, count})
                for (int slowconsumer : {0, 20}) {
                    if (slowconsumer && lookahead != 64)
                        continue;
                    std::vector<std::atomic<int>> done(count);
                    for (auto &d : done)
                        d = 0;
                    std::atomic<int> consumed{0}, lateworkers{0};
                    std::vector<int> order;
                    RunOrdered(
                        pool, count, lookahead,
                        [&](int i, int worker) {
                            EXPECT_LT(i - consumed.load(), lookahead < 1 ? 1 : lookahead) << i;
                            done[i]++;
                            lateworkers += worker != 0 && i >= count / 2;
                        },
                        [&](int i) {
                            EXPECT_EQ(done[i], 1) << i;
                            order.push_back(i);
                            consumed++;
                            Busy(slowconsumer);
                        });
                    ASSERT_EQ((int)order.size(), count);
                    for (int i = 0; i < count; i++)
                        ASSERT_EQ(order[i], i);
                    // Workers that slept for want of window came back: some
                    // took items of the second half (how many depends on
                    // what else the machine runs).
                    if (threads > 1 && slowconsumer && count > 1000) {
                        EXPECT_GT(lateworkers, 0) << "the workers stopped helping";
                    }
                }
        }
    }
    // One thread: no workers, and an ordered run alternates work and consume.
    for (int threads : {-3, 0, 1}) {
        WorkerPool pool;
        StartPool(pool, threads);
        EXPECT_EQ(PoolThreads(pool), 1);
        EXPECT_TRUE(pool.workers.empty());
        std::string trace;
        RunOrdered(
            pool, 3, 3, [&](int i, int worker) { trace += "w" + std::to_string(i) + std::to_string(worker); },
            [&](int i) { trace += "c" + std::to_string(i); });
        EXPECT_EQ(trace, "w00c0w10c1w20c2");
    }
}

TEST(Pool, WorkerIndexesAreDistinctAmongRunningItems)
{
    const int threads = 4;
    WorkerPool pool;
    StartPool(pool, threads);
    Pause(20000);   // the workers are asleep by now
    std::vector<std::atomic<int>> busy(threads), used(threads);
    for (int k = 0; k < threads; k++)
        busy[k] = used[k] = 0;
    RunParallel(pool, 200, [&](int, int worker) {
        Occupied hold(busy, worker);
        EXPECT_EQ(worker, PoolWorker(pool));
        used[worker] = 1;
        Pause(200);
    });
    // The items sleep, so every thread gets some.
    for (int k = 0; k < threads; k++)
        EXPECT_EQ(used[k], 1) << k;
    // A thread that is not the pool's counts as the starting thread.
    int other = -1;
    std::thread([&] { other = PoolWorker(pool); }).join();
    EXPECT_EQ(other, 0);
    StopPool(pool);
    EXPECT_EQ(PoolThreads(pool), 1);
}

TEST(Pool, NestedLoopsOnEveryThreadAllFinish)
{
    // Each outer item waits until all four have started, so that every
    // thread of the pool is inside an outer item when the inner loops
    // begin; inner items run loops of their own.
    const int threads = 4, inner = 60, innermost = 5;
    WorkerPool pool;
    StartPool(pool, threads);
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    std::vector<std::atomic<int>> hits(threads * inner * innermost);
    for (auto &h : hits)
        h = 0;
    std::vector<std::atomic<int>> outerbusy(threads), innerbusy(threads), innermostbusy(threads);
    for (int k = 0; k < threads; k++)
        outerbusy[k] = innerbusy[k] = innermostbusy[k] = 0;
    std::vector<std::vector<int>> consumed(threads);

    RunParallel(pool, threads, [&](int outer, int worker) {
        Occupied hold(outerbusy, worker);
        {
            std::unique_lock<std::mutex> held(m);
            arrived++;
            cv.notify_all();
            EXPECT_TRUE(cv.wait_for(held, std::chrono::seconds(20), [&] { return arrived == threads; }))
                << "outer items did not all start together";
        }
        RunParallel(pool, inner, [&](int i, int w) {
            EXPECT_EQ(w, PoolWorker(pool));
            Occupied hold2(innerbusy, w);
            RunOrdered(
                pool, innermost, 2,
                [&](int j, int w2) {
                    Occupied hold3(innermostbusy, w2);
                    hits[(outer * inner + i) * innermost + j]++;
                },
                [](int) {});
        });
        RunOrdered(
            pool, 40, 4, [&](int, int) { Pause(50); },
            [&](int j) { consumed[outer].push_back(j); });
    });
    for (size_t k = 0; k < hits.size(); k++)
        ASSERT_EQ(hits[k], 1) << k;
    for (int t = 0; t < threads; t++) {
        ASSERT_EQ(consumed[t].size(), 40u);
        for (int j = 0; j < 40; j++)
            ASSERT_EQ(consumed[t][j], j);
    }
}

TEST(Pool, IdleThreadServesTheLoopOfTheLowestRankFirst)
{
    // Three ranked items, one on each thread, meet first. Of the two that
    // run on workers, one only waits; the lower-ranked of the other two
    // opens its loop, then the higher-ranked opens a newer one. Once both
    // have begun, the waiting item returns, and its thread, idle now, must
    // take the items of the lower rank's loop before those of the newer.
    const int threads = 3, items = 50;
    WorkerPool pool;
    StartPool(pool, threads);
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    int workerof[3] = {-1, -1, -1};
    bool begun[3] = {false, false, false};
    auto wait = [&](const std::function<bool()> &ready) {
        std::unique_lock<std::mutex> held(m);
        EXPECT_TRUE(cv.wait_for(held, std::chrono::seconds(20), ready));
    };
    std::atomic<int> idler{-1}, sequence{0};
    std::vector<std::atomic<int>> ran[3];   // by item of the loop: the idle thread's sequence number
    for (auto &r : ran) {
        r = std::vector<std::atomic<int>>(items);
        for (auto &x : r)
            x = -1;
    }
    int lo = -1, hi = -1, waiter = -1;
    RunRanked(pool, 3, [&](int k, int worker) {
        {
            std::unique_lock<std::mutex> held(m);
            workerof[k] = worker;
            arrived++;
            cv.notify_all();
            EXPECT_TRUE(cv.wait_for(held, std::chrono::seconds(20), [&] { return arrived == 3; }));
            if (waiter < 0) {
                int caller = workerof[0] == 0 ? 0 : workerof[1] == 0 ? 1 : 2;
                waiter = caller == 0 ? 1 : 0;
                lo = 3 - caller - waiter < caller ? 3 - caller - waiter : caller;
                hi = 3 - waiter - lo;
            }
        }
        if (k == waiter) {
            wait([&] { return begun[lo] && begun[hi]; });
            idler = worker;
            return;
        }
        if (k == hi)
            wait([&] { return begun[lo]; });
        RunParallel(pool, items, [&](int i, int w) {
            if (w == idler)
                ran[k][i] = sequence++;
            if (i == 0) {
                std::lock_guard<std::mutex> held(m);
                begun[k] = true;
                cv.notify_all();
            }
            Pause(2000);
        });
    });
    int first[3] = {INT_MAX, INT_MAX, INT_MAX};
    for (int k = 0; k < 3; k++)
        for (int i = 0; i < items; i++)
            if (ran[k][i] >= 0)
                first[k] = std::min(first[k], (int)ran[k][i]);
    ASSERT_NE(first[lo], INT_MAX) << "the idle thread took nothing of the lower rank's loop";
    EXPECT_LT(first[lo], first[hi]);
}

TEST(Pool, GrowingLoopRunsEveryAddedItemAndLetsIdleThreadsGo)
{
    // Each item below 255 adds two, as a tree build hands out subtrees;
    // items run loops of their own now and then.
    for (int threads : {1, 2, 4, 8}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        WorkerPool pool;
        StartPool(pool, threads);
        std::vector<std::atomic<int>> hits(511), busy(threads);
        for (auto &h : hits)
            h = 0;
        for (auto &b : busy)
            b = 0;
        GrowingLoop loop{&pool};
        std::mutex m;
        std::vector<int> added;
        RunGrowing(loop, 1, [&](int i, int worker) {
            {
                Occupied hold(busy, worker);
                hits[i]++;
                Pause(50);
            }
            if (i % 16 == 0)
                RunParallel(pool, 8, [](int, int) { Pause(20); });
            if (i < 255)
                for (int k = 0; k < 2; k++) {
                    std::lock_guard<std::mutex> held(m);
                    added.push_back(AddItem(loop));
                }
        });
        for (int i = 0; i < 511; i++)
            ASSERT_EQ(hits[i], 1) << i;
        std::sort(added.begin(), added.end());
        for (int i = 0; i < 510; i++)
            ASSERT_EQ(added[i], i + 1);

        std::atomic<int> ran{0};
        GrowingLoop failing{&pool};
        try {
            RunGrowing(failing, 1, [&](int i, int) {
                ran++;
                if (i == 0)
                    throw std::runtime_error("item 0");
                AddItem(failing);
            });
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "item 0");
        }
        EXPECT_EQ(ran, 1);
    }

    // One item of a growing loop runs, waiting for another loop to finish:
    // the threads that found nothing to claim in the growing loop must be
    // free to serve the other one.
    WorkerPool pool;
    StartPool(pool, 3);
    std::mutex m;
    std::condition_variable cv;
    bool otherdone = false;
    std::vector<int> helpers;
    RunParallel(pool, 2, [&](int outer, int) {
        if (outer == 0) {
            GrowingLoop loop{&pool};
            RunGrowing(loop, 1, [&](int, int) {
                std::unique_lock<std::mutex> held(m);
                EXPECT_TRUE(cv.wait_for(held, std::chrono::seconds(20), [&] { return otherdone; }));
            });
            return;
        }
        Pause(20000);
        RunParallel(pool, 40, [&](int, int worker) {
            {
                std::lock_guard<std::mutex> held(m);
                if (std::find(helpers.begin(), helpers.end(), worker) == helpers.end())
                    helpers.push_back(worker);
            }
            Pause(2000);
        });
        std::lock_guard<std::mutex> held(m);
        otherdone = true;
        cv.notify_all();
    });
    EXPECT_EQ(helpers.size(), 2u) << "threads that ran the other loop's items";
}

TEST(Pool, LowestFailingItemIsRethrownOnceRunningItemsFinish)
{
    for (int threads : {1, 2, 4, 8}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        WorkerPool pool;
        StartPool(pool, threads);
        std::atomic<int> running{0};
        std::atomic<bool> laterfailed{false};
        // On several threads item 40 fails only once item 300 has failed.
        auto work = [&](int i, int) {
            running++;
            Pause(20);
            for (int wait = 0; i == 40 && threads > 1 && !laterfailed && wait < 5000; wait++)
                Pause(1000);
            running--;
            if (i == 300)
                laterfailed = true;
            if (i == 40 || i == 300 || i == 301)
                throw std::runtime_error("item " + std::to_string(i));
        };
        for (int lookahead : {0, 400}) {
            laterfailed = false;
            std::vector<int> consumed;
            std::string message;
            try {
                if (lookahead)
                    RunOrdered(pool, 1000, lookahead, work, [&](int i) { consumed.push_back(i); });
                else
                    RunParallel(pool, 1000, work);
            } catch (const std::runtime_error &e) {
                message = e.what();
                EXPECT_EQ(running, 0) << "returned while items were running";
            }
            EXPECT_EQ(message, "item 40");
            if (lookahead) {
                ASSERT_EQ(consumed.size(), 40u);
                for (int i = 0; i < 40; i++)
                    EXPECT_EQ(consumed[i], i);
            }
        }

        // Anything may be thrown. After a failure no new item starts.
        std::atomic<int> ran{0};
        try {
            RunParallel(pool, 10000, [&](int i, int) {
                ran++;
                if (i == 0)
                    throw 7;
                Pause(100);
            });
            ADD_FAILURE() << "nothing thrown";
        } catch (int v) {
            EXPECT_EQ(v, 7);
        }
        EXPECT_LT(ran, 100);

        // A failing consume ends the run there; later failures of work are
        // not what is rethrown.
        std::vector<int> consumed;
        running = 0;
        try {
            RunOrdered(
                pool, 500, 64,
                [&](int i, int) {
                    running++;
                    Pause(20);
                    running--;
                    if (i == 30)
                        throw std::runtime_error("work 30");
                },
                [&](int i) {
                    consumed.push_back(i);
                    if (i == 10)
                        throw std::logic_error("consume 10");
                });
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::logic_error &e) {
            EXPECT_STREQ(e.what(), "consume 10");
            EXPECT_EQ(running, 0);
        }
        EXPECT_EQ(consumed.size(), 11u);
    }
}

TEST(Pool, WaitingThreadsSleepAndWakeWhenTheirItemIsDone)
{
    using Clock = std::chrono::steady_clock;
    // Seven threads wait while one item at a time sleeps: spinning or
    // yielding would spend most of their wall time on the processor.
    WorkerPool pool;
    StartPool(pool, 8);
    std::clock_t start = std::clock();
    Pause(100000);
    RunParallel(pool, 2, [](int i, int) { Pause(i ? 100000 : 1000); });
    RunOrdered(
        pool, 4, 1, [](int, int) { Pause(30000); }, [](int) {});
    double cpu = double(std::clock() - start) / CLOCKS_PER_SEC;
    EXPECT_LT(cpu, 0.1) << "seconds of processor time";

    // The consumer sleeps on item 1, run by a worker for 20 ms while
    // another worker runs item 2 for half a second: it must wake when item 1
    // is done, not when the last worker leaves the loop. (Items the caller
    // runs itself take no time, so whoever claims what, item 1 is consumed
    // early.)
    std::atomic<int> started{0};
    Clock::time_point begin = Clock::now();
    double consumedat = 0;
    RunOrdered(
        pool, 3, 3,
        [&](int i, int worker) {
            started++;
            if (i == 0)
                for (int wait = 0; started < 3 && wait < 2000; wait++)
                    Pause(1000);
            if (worker != 0)
                Pause(i == 1 ? 20000 : i == 2 ? 500000 : 0);
        },
        [&](int i) {
            if (i == 1)
                consumedat = std::chrono::duration<double>(Clock::now() - begin).count();
        });
    EXPECT_LT(consumedat, 0.25) << "seconds until item 1 was consumed";
}

}  // namespace
