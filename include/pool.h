// One set of worker threads for a whole run. Every parallel loop of the
// compile hands its items to the same threads, loops may run inside the
// items of other loops (several hulls at once, each with parallel stages),
// and a thread with nothing to do sleeps on a condition variable.
//
// A loop's items are claimed in increasing order through an atomic counter.
// The thread that called the loop claims and runs items too; once none are
// left to claim it sleeps until the items other threads took are done. It
// never takes items of other loops while it waits, so a loop returns as
// soon as its own items are finished.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct PoolBatch;

struct WorkerPool {
    int threads = 1;                       // as given to StartPool, at least 1
    std::vector<std::thread> workers;      // threads - 1 of them
    std::vector<std::thread::id> ids;      // [0] the starting thread, [k] worker k
    std::vector<int> ranks{0};             // [k] the rank of what thread k runs (RunRanked)
    std::mutex lock;
    std::condition_variable wake;          // idle workers sleep here
    std::vector<PoolBatch *> active;       // loops whose items may be claimed, oldest first
    std::atomic<int> idle{0};              // workers looking for work or asleep (changed under lock)
    bool stopping = false;

    WorkerPool() = default;
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;
    ~WorkerPool();
};

// Starts threads-1 worker threads; the thread that calls the Run functions
// is the other one. threads <= 1 starts none, and every Run function then
// runs its items inline, in order. A pool already started is stopped first.
void StartPool(WorkerPool &pool, int threads);
// Stops and joins the workers; no loop may be running. The pool then runs
// everything inline until it is started again.
void StopPool(WorkerPool &pool);
// The number given to StartPool (at least 1).
int PoolThreads(const WorkerPool &pool);
// The calling thread's index in [0, PoolThreads): 0 for the thread that
// started the pool and for any thread that is not one of the pool's, 1..
// for the workers. A nested loop's items run with the index of the thread
// running them, the same index as the enclosing item on that thread.
int PoolWorker(const WorkerPool &pool);

// work(item, worker) for item = 0 .. count-1 on the pool's threads, worker
// being PoolWorker of the thread that runs the item. Returns when every
// item is done. May be called from inside an item of another loop.
//
// An exception thrown by an item is kept and no further items are started;
// once the items already running have finished, the exception of the
// lowest-numbered failed item is rethrown. Items are started in increasing
// order, so that is the first item that fails in a sequential run.
void RunParallel(WorkerPool &pool, int count, const std::function<void(int item, int worker)> &work);

// RunParallel whose items are ranked by urgency: the loops item i opens,
// and the loops those open, have rank i, and an idle thread serves the
// open loop of the lowest rank first (of equal ranks, the newest). Loops
// outside any ranked item have rank 0.
void RunRanked(WorkerPool &pool, int count, const std::function<void(int item, int worker)> &work);

// A loop whose items may add items while it runs (AddItem), for work that
// splits as it goes. Make one per loop: GrowingLoop loop{&pool}.
struct GrowingLoop {
    WorkerPool *pool = nullptr;
    PoolBatch *batch = nullptr;   // while RunGrowing runs on several threads
    int count = 0;                // the items so far, while they run inline
};

// work(item, worker) for item = 0 .. count-1 and for every item added by
// AddItem before the loop ends; returns when no item is left to run and
// none is running. Items are started in increasing order. A thread with no
// item to claim goes back to the pool's other loops (the caller waits), so
// a loop that has only one item running holds only one thread. Items should
// catch their own errors: an exception stops the loop from starting further
// items and the lowest failed item's is rethrown. With one thread the items
// run inline, in order. ranked: the items are ranked as RunRanked's are.
void RunGrowing(GrowingLoop &loop, int count, const std::function<void(int item, int worker)> &work,
                bool ranked = false);
// Adds an item to the running loop of the calling item and returns its
// number; it is started by an idle thread or once the items before it are.
int AddItem(GrowingLoop &loop);

// work(item, worker) as above, and consume(item) on the calling thread in
// increasing order, each after that item's work has finished. Work runs at
// most `lookahead` items ahead of the consumer: item i's work starts only
// after consume(i - lookahead) has returned. work must not depend on what
// consume does. With one thread it is work(0), consume(0), work(1),
// consume(1), ...
//
// When item i's work throws, consume is called for the items before it and
// not for i or later ones, and i's exception is rethrown once the items
// already running have finished. An exception of consume is rethrown the
// same way, after the running items have finished.
void RunOrdered(WorkerPool &pool, int count, int lookahead,
                const std::function<void(int item, int worker)> &work,
                const std::function<void(int item)> &consume);
