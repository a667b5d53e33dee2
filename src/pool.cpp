// The worker pool. Claiming and finishing an item take no lock: items are
// drawn from an atomic counter and an ordered loop's items are marked done
// in atomic flags. The pool's one mutex guards the list of active loops,
// which worker is attached to which loop, a loop's failure record, and
// every sleep and wake-up.
//
// Lost wake-ups are avoided in two ways. What is changed under the mutex
// (a new loop, a worker leaving a loop) is checked under it by the sleeper.
// What is changed without it (an item done, the consumer moving on) is
// stored before the changer reads the sleeper's flag (the item the consumer
// sleeps on, the mark workers wait for when a window is full), and the
// sleeper sets its flag, under the mutex, before it reads the state: with
// sequentially consistent atomics one of the two sees the other, and a
// changer that sees the flag takes the mutex before notifying, which it
// can only get once the sleeper is waiting.
#include "pool.h"

#include <algorithm>
#include <climits>
#include <exception>

// One call of RunParallel or RunOrdered, on the caller's stack. It stays
// on the active list until the caller has stopped claiming, and the caller
// returns only once no worker is attached to it any more.
struct PoolBatch {
    std::atomic<int> count{0};              // RunGrowing: raised under the lock
    int lookahead = 0;                      // RunParallel: count
    const std::function<void(int, int)> *work = nullptr;
    std::atomic<int> next{0};               // the next item to claim
    std::atomic<int> consumed{0};           // items consumed (RunOrdered)
    std::atomic<bool> halted{false};        // an item or consume failed: claim no more
    std::atomic<int> failat{0};             // lowest failed item, count if none
    std::exception_ptr error;               // its exception (under the lock)
    int attached = 0;                       // workers taking items (under the lock)
    std::vector<std::atomic<unsigned char>> done;  // per item, RunOrdered only
    std::atomic<int> waitingfor{-1};        // item the consumer sleeps on
    std::atomic<int> wakeat{INT_MAX};       // workers sleep for want of window until
                                            // this many items are consumed
    std::condition_variable changed;        // the caller sleeps here
    int rank = 0;                           // of the item the caller runs: lower first
    bool ranked = false;                    // RunRanked: item i runs with rank i
    bool growing = false;                   // RunGrowing: items may be added
    std::atomic<int> running{0};            // RunGrowing: threads claiming or running an item

    PoolBatch(int n, int ahead, const std::function<void(int, int)> &w, bool ordered)
        : count(n), lookahead(ahead), work(&w), failat(n), done(ordered ? n : 0)
    {
        for (std::atomic<unsigned char> &d : done)
            d.store(0, std::memory_order_relaxed);
    }
};

WorkerPool::~WorkerPool()
{
    StopPool(*this);
}

namespace {

bool Claimable(const PoolBatch &b, int item)
{
    return item < b.count.load() && !b.halted.load() && item - b.consumed.load() < b.lookahead;
}

// The next item of the loop, or -1 when none may be started now.
int Claim(PoolBatch &b)
{
    int item = b.next.load();
    while (Claimable(b, item)) {
        if (b.next.compare_exchange_weak(item, item + 1))
            return item;
    }
    return -1;
}

void RunItem(WorkerPool &pool, PoolBatch &b, int item, int worker)
{
    // Only this thread reads or writes its rank slot.
    int &rank = pool.ranks[(size_t)worker];
    int outer = rank;
    if (b.ranked)
        rank = item;
    try {
        (*b.work)(item, worker);
        rank = outer;
    } catch (...) {
        rank = outer;
        std::lock_guard<std::mutex> held(pool.lock);
        if (item < b.failat.load()) {
            b.failat.store(item);
            b.error = std::current_exception();
        }
        b.halted.store(true);
    }
    if (!b.done.empty()) {
        b.done[item].store(1);
        if (b.waitingfor.load() == item) {
            std::lock_guard<std::mutex> held(pool.lock);
            b.changed.notify_all();
        }
    }
}

// Items of a growing loop until none is left to claim. A thread counts
// itself as running before it claims, so that a caller who sees no item
// left and no thread running knows that no item can be added any more.
void RunGrowingItems(WorkerPool &pool, PoolBatch &b, int worker)
{
    for (;;) {
        b.running.fetch_add(1);
        int item = Claim(b);
        if (item >= 0)
            RunItem(pool, b, item, worker);
        if (b.running.fetch_sub(1) == 1) {
            std::lock_guard<std::mutex> held(pool.lock);
            b.changed.notify_all();
        }
        if (item < 0)
            return;
    }
}

// Before a worker sleeps for want of items: every ordered loop with items
// left that it could not claim has a full window, and the consumer is to
// wake the workers once half of it is free again, so that they come back
// together instead of one per consumed item. True when a consumer has got
// there already.
bool WakeOnWindow(WorkerPool &pool)
{
    bool open = false;
    for (PoolBatch *b : pool.active) {
        if (b->done.empty() || b->halted.load() || b->next.load() >= b->count.load())
            continue;
        // A mark the consumer passed while it could not take the lock to
        // clear it is stale: it claimed the items it freed itself.
        int consumed = b->consumed.load();
        int at = consumed + std::max(1, b->lookahead / 2);
        if (at < b->wakeat.load() || b->wakeat.load() <= consumed)
            b->wakeat.store(at);
        if (b->consumed.load() >= b->wakeat.load())
            open = true;
    }
    return open;
}

// The active loop of the lowest rank with an item to claim, of those the
// newest: finishing inner loops first frees the threads waiting in them.
PoolBatch *FindWork(WorkerPool &pool)
{
    PoolBatch *best = nullptr;
    for (auto it = pool.active.rbegin(); it != pool.active.rend(); ++it)
        if ((!best || (*it)->rank < best->rank) && Claimable(**it, (*it)->next.load()))
            best = *it;
    return best;
}

void Worker(WorkerPool &pool, int worker)
{
    std::unique_lock<std::mutex> held(pool.lock);
    for (;;) {
        if (pool.stopping)
            return;
        pool.idle.fetch_add(1);
        PoolBatch *b = FindWork(pool);
        if (!b) {
            if (!WakeOnWindow(pool))
                pool.wake.wait(held);
            pool.idle.fetch_sub(1);
            continue;
        }
        pool.idle.fetch_sub(1);
        b->attached++;
        held.unlock();
        if (b->growing)
            RunGrowingItems(pool, *b, worker);
        else
            for (int item; (item = Claim(*b)) >= 0;)
                RunItem(pool, *b, item, worker);
        held.lock();
        if (--b->attached == 0)
            b->changed.notify_all();
    }
}

// Makes the loop's items available and wakes as many idle workers as there
// are items the caller cannot run at once.
void OpenBatch(WorkerPool &pool, PoolBatch &b, int worker)
{
    b.rank = pool.ranks[(size_t)worker];
    std::lock_guard<std::mutex> held(pool.lock);
    pool.active.push_back(&b);
    int helpers = std::min(std::min(b.count.load(), b.lookahead) - 1, pool.idle.load());
    for (int k = 0; k < helpers; k++)
        pool.wake.notify_one();
}

// Takes the loop off the active list and waits until no worker runs any of
// its items, after which it may leave the caller's stack.
void CloseBatch(WorkerPool &pool, PoolBatch &b)
{
    std::unique_lock<std::mutex> held(pool.lock);
    pool.active.erase(std::find(pool.active.begin(), pool.active.end(), &b));
    b.changed.wait(held, [&] { return b.attached == 0; });
}

}  // namespace

void StartPool(WorkerPool &pool, int threads)
{
    StopPool(pool);
    // The workers start by taking the lock, so they see the whole list of
    // ids before any of them can run an item.
    std::lock_guard<std::mutex> held(pool.lock);
    pool.stopping = false;
    pool.threads = threads < 1 ? 1 : threads;
    pool.ids.assign(1, std::this_thread::get_id());
    pool.ranks.assign((size_t)pool.threads, 0);
    for (int k = 1; k < pool.threads; k++) {
        pool.workers.emplace_back(Worker, std::ref(pool), k);
        pool.ids.push_back(pool.workers.back().get_id());
    }
}

void StopPool(WorkerPool &pool)
{
    {
        std::lock_guard<std::mutex> held(pool.lock);
        pool.stopping = true;
        pool.wake.notify_all();
    }
    for (std::thread &t : pool.workers)
        t.join();
    pool.workers.clear();
    pool.ids.clear();
    pool.threads = 1;
    pool.ranks.assign(1, 0);
}

int PoolThreads(const WorkerPool &pool)
{
    return pool.threads;
}

int PoolWorker(const WorkerPool &pool)
{
    std::thread::id me = std::this_thread::get_id();
    for (size_t k = 1; k < pool.ids.size(); k++)
        if (pool.ids[k] == me)
            return (int)k;
    return 0;
}

namespace {

void RunBatch(WorkerPool &pool, int count, const std::function<void(int, int)> &work, bool ranked)
{
    if (count <= 0)
        return;
    int worker = PoolWorker(pool);
    if (pool.threads <= 1 || count == 1) {
        for (int i = 0; i < count; i++)
            work(i, worker);
        return;
    }

    PoolBatch b(count, count, work, false);
    b.ranked = ranked;
    OpenBatch(pool, b, worker);
    for (int item; (item = Claim(b)) >= 0;)
        RunItem(pool, b, item, worker);
    CloseBatch(pool, b);
    // Every writer of the failure record has let go of the lock since.
    if (b.failat.load() < count)
        std::rethrow_exception(b.error);
}

}  // namespace

void RunParallel(WorkerPool &pool, int count, const std::function<void(int, int)> &work)
{
    RunBatch(pool, count, work, false);
}

void RunRanked(WorkerPool &pool, int count, const std::function<void(int, int)> &work)
{
    RunBatch(pool, count, work, true);
}

void RunGrowing(GrowingLoop &loop, int count, const std::function<void(int, int)> &work, bool ranked)
{
    WorkerPool &pool = *loop.pool;
    loop.count = count;
    int worker = PoolWorker(pool);
    if (pool.threads <= 1) {
        for (int i = 0; i < loop.count; i++)
            work(i, worker);
        return;
    }

    PoolBatch b(count, INT_MAX, work, false);
    b.growing = true;
    b.ranked = ranked;
    b.failat.store(INT_MAX);
    loop.batch = &b;
    OpenBatch(pool, b, worker);
    for (;;) {
        RunGrowingItems(pool, b, worker);
        // Nothing to claim: wait until an item is added or the last running
        // one has finished without adding any.
        std::unique_lock<std::mutex> held(pool.lock);
        b.changed.wait(held, [&] { return Claimable(b, b.next.load()) || b.running.load() == 0; });
        if (!Claimable(b, b.next.load()))
            break;
    }
    CloseBatch(pool, b);
    loop.batch = nullptr;
    if (b.failat.load() < INT_MAX)
        std::rethrow_exception(b.error);
}

int AddItem(GrowingLoop &loop)
{
    if (!loop.batch)
        return loop.count++;
    WorkerPool &pool = *loop.pool;
    PoolBatch &b = *loop.batch;
    std::lock_guard<std::mutex> held(pool.lock);
    int item = b.count.load();
    b.count.store(item + 1);
    if (pool.idle.load() > 0)
        pool.wake.notify_one();
    b.changed.notify_all();
    return item;
}

void RunOrdered(WorkerPool &pool, int count, int lookahead, const std::function<void(int, int)> &work,
                const std::function<void(int)> &consume)
{
    if (count <= 0)
        return;
    int worker = PoolWorker(pool);
    if (pool.threads <= 1 || count == 1) {
        for (int i = 0; i < count; i++) {
            work(i, worker);
            consume(i);
        }
        return;
    }

    int ahead = lookahead < 1 ? 1 : (lookahead > count ? count : lookahead);
    PoolBatch b(count, ahead, work, true);
    OpenBatch(pool, b, worker);
    std::exception_ptr failure;
    for (int i = 0; i < count; i++) {
        // The caller works too while the item it needs is not ready. When
        // it can claim nothing, item i is running on another thread.
        while (!b.done[i].load()) {
            int item = Claim(b);
            if (item >= 0) {
                RunItem(pool, b, item, worker);
                continue;
            }
            std::unique_lock<std::mutex> held(pool.lock);
            b.waitingfor.store(i);
            b.changed.wait(held, [&] { return b.done[i].load() != 0; });
            b.waitingfor.store(-1);
        }
        // Every item before i was consumed, so a failure of i is the
        // lowest one, and later items cannot lower it.
        if (b.failat.load() == i)
            break;
        try {
            consume(i);
        } catch (...) {
            failure = std::current_exception();
            b.halted.store(true);
            break;
        }
        b.consumed.store(i + 1);
        // Workers asleep for want of window wait for this mark. If the
        // caller has claimed what was freed itself, the mark moves on.
        if (i + 1 >= b.wakeat.load()) {
            std::lock_guard<std::mutex> held(pool.lock);
            int open = std::min(count, i + 1 + ahead) - b.next.load();
            int helpers = pool.idle.load();
            if (open > 0 || helpers == 0) {
                b.wakeat.store(INT_MAX);
                for (int k = 0; k < helpers; k++)
                    pool.wake.notify_one();
            } else if (b.next.load() < count) {
                b.wakeat.store(i + 1 + std::max(1, ahead / 2));
            } else {
                b.wakeat.store(INT_MAX);
            }
        }
    }
    CloseBatch(pool, b);
    if (failure)
        std::rethrow_exception(failure);
    if (b.failat.load() < count)
        std::rethrow_exception(b.error);
}
