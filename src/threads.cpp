// Worker threads for the stages that split their work into independent
// items (-threads N). The output never depends on the number of threads:
// every item computes the same thing on whatever thread runs it, the
// results are used in the order of the single-threaded run, and a fatal
// error met by an item is reported only when that item's turn comes, so
// the message is the one the single-threaded run prints.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "compile.h"
#include "pool.h"

namespace {

// One ordered run. Items are handed out one at a time through `next`; a
// worker that draws an item too far ahead of the consumer waits until the
// consumer catches up. The consumer waits on `itemdone` only for the item
// it needs next, so a finished item wakes nobody else.
struct OrderedRun {
    int count;
    int lookahead;
    const std::function<void(int)> *work;
    std::vector<std::atomic<unsigned char>> done;
    std::vector<std::string> errors;   // message of an item that failed
    std::vector<unsigned char> failed;
    std::atomic<int> next{0};
    std::atomic<int> consumed{0};
    std::atomic<int> waitingfor{-1};   // item the consumer sleeps on
    std::atomic<int> windowwaiters{0};
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::condition_variable itemdone;
    std::condition_variable window;

    OrderedRun(int n) : done(n), errors(n), failed(n, 0)
    {
        for (auto &d : done)
            d.store(0, std::memory_order_relaxed);
    }
};

void RunItem(OrderedRun &r, int item)
{
    try {
        (*r.work)(item);
    } catch (const fatalerror &e) {
        r.errors[item] = e.message;
        r.failed[item] = 1;
    }
    r.done[item].store(1);
    if (r.waitingfor.load() == item) {
        std::lock_guard<std::mutex> g(r.lock);
        r.itemdone.notify_all();
    }
}

void Worker(OrderedRun &r)
{
    for (;;) {
        int item = r.next.fetch_add(1);
        if (item >= r.count || r.stop.load())
            return;
        for (int spin = 0; spin < 200 && item >= r.consumed.load() + r.lookahead; spin++)
            std::this_thread::yield();
        if (item >= r.consumed.load() + r.lookahead) {
            std::unique_lock<std::mutex> held(r.lock);
            r.windowwaiters++;
            r.window.wait(held, [&] { return r.stop.load() || item < r.consumed.load() + r.lookahead; });
            r.windowwaiters--;
            if (r.stop.load())
                return;
        }
        RunItem(r, item);
    }
}

void StopWorkers(OrderedRun &r, std::vector<std::thread> &pool)
{
    {
        std::lock_guard<std::mutex> g(r.lock);
        r.stop.store(true);
        r.window.notify_all();
    }
    for (std::thread &t : pool)
        t.join();
}

}  // namespace

void RunOrdered(int count, int lookahead, const std::function<void(int)> &work,
                const std::function<void(int)> &consume)
{
    int threads = numthreads < count ? numthreads : count;
    if (threads <= 1) {
        for (int i = 0; i < count; i++) {
            work(i);
            consume(i);
        }
        return;
    }

    OrderedRun r(count);
    r.count = count;
    r.lookahead = lookahead < 1 ? 1 : lookahead;
    r.work = &work;

    std::vector<std::thread> pool;
    for (int t = 0; t < threads - 1; t++)
        pool.emplace_back(Worker, std::ref(r));

    for (int i = 0; i < count; i++) {
        // The calling thread works too while the item it needs is not ready.
        while (!r.done[i].load()) {
            int item = r.next.load();
            if (item < count && item < r.consumed.load() + r.lookahead &&
                r.next.compare_exchange_strong(item, item + 1)) {
                RunItem(r, item);
                continue;
            }
            // Items are often small: wait a little without sleeping first,
            // which saves a wake-up per item.
            for (int spin = 0; spin < 200 && !r.done[i].load(); spin++)
                std::this_thread::yield();
            if (r.done[i].load())
                break;
            std::unique_lock<std::mutex> held(r.lock);
            r.waitingfor.store(i);
            r.itemdone.wait(held, [&] { return r.done[i].load() != 0; });
            r.waitingfor.store(-1);
        }
        if (r.failed[i]) {
            // Report the error of the first failing item, as the
            // single-threaded run would, once the workers have stopped.
            StopWorkers(r, pool);
            Error("%s", r.errors[i].c_str());
        }
        try {
            consume(i);
        } catch (...) {
            // A deferred error of an enclosing parallel stage: stop the
            // workers before it leaves.
            StopWorkers(r, pool);
            throw;
        }
        r.consumed.store(i + 1);
        if (r.windowwaiters.load()) {
            std::lock_guard<std::mutex> g(r.lock);
            r.window.notify_all();
        }
    }
    StopWorkers(r, pool);
}

void RunParallel(int count, const std::function<void(int)> &work)
{
    RunOrdered(count, count, work, [](int) {});
}

int HullThreads(const Hull &h)
{
    return h.pool ? PoolThreads(*h.pool) : 1;
}

void RunParallel(const Hull &h, int count, const std::function<void(int item, int worker)> &work)
{
    if (h.pool) {
        RunParallel(*h.pool, count, work);
        return;
    }
    for (int i = 0; i < count; i++)
        work(i, 0);
}

void RunOrdered(const Hull &h, int count, int lookahead, const std::function<void(int item, int worker)> &work,
                const std::function<void(int item)> &consume)
{
    if (h.pool) {
        RunOrdered(*h.pool, count, lookahead, work, consume);
        return;
    }
    for (int i = 0; i < count; i++) {
        work(i, 0);
        consume(i);
    }
}
