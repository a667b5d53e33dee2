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

// Set on a thread while it runs work whose fatal errors are deferred.
static thread_local bool deferrederrors;
std::atomic<int> parallelactive;

bool ErrorsDeferred()
{
    return deferrederrors;
}

DeferErrors::DeferErrors() : saved(deferrederrors)
{
    deferrederrors = true;
}

DeferErrors::~DeferErrors()
{
    deferrederrors = saved;
}

namespace {

struct OrderedRun {
    int count;
    int lookahead;
    const std::function<void(int)> *work;
    std::vector<unsigned char> done;        // guarded by lock
    std::vector<std::string> errors;        // message of an item that failed
    std::vector<unsigned char> failed;
    int next = 0;        // next item to hand out
    int consumed = 0;    // items consumed so far
    bool stop = false;
    std::mutex lock;
    std::condition_variable changed;
};

// Takes the next item allowed by the look-ahead, or -1 when there is none
// now (more may come once the consumer moves on) or -2 when all are taken.
int ClaimItem(OrderedRun &r)
{
    if (r.stop || r.next >= r.count)
        return -2;
    if (r.next >= r.consumed + r.lookahead)
        return -1;
    return r.next++;
}

void RunItem(OrderedRun &r, int item, std::unique_lock<std::mutex> &held)
{
    held.unlock();
    std::string message;
    bool failed = false;
    {
        DeferErrors defer;
        try {
            (*r.work)(item);
        } catch (const DeferredError &e) {
            message = e.message;
            failed = true;
        }
    }
    held.lock();
    r.done[item] = 1;
    if (failed) {
        r.failed[item] = 1;
        r.errors[item] = message;
    }
    r.changed.notify_all();
}

void Worker(OrderedRun &r)
{
    std::unique_lock<std::mutex> held(r.lock);
    for (;;) {
        int item = ClaimItem(r);
        if (item == -2)
            return;
        if (item == -1) {
            r.changed.wait(held);
            continue;
        }
        RunItem(r, item, held);
    }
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

    OrderedRun r;
    r.count = count;
    r.lookahead = lookahead < 1 ? 1 : lookahead;
    r.work = &work;
    r.done.assign(count, 0);
    r.failed.assign(count, 0);
    r.errors.resize(count);

    parallelactive++;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads - 1; t++)
        pool.emplace_back(Worker, std::ref(r));

    std::unique_lock<std::mutex> held(r.lock);
    for (int i = 0; i < count; i++) {
        // The calling thread helps while the item it needs is not ready.
        while (!r.done[i]) {
            int item = ClaimItem(r);
            if (item >= 0)
                RunItem(r, item, held);
            else
                r.changed.wait(held);
        }
        if (r.failed[i]) {
            // Report the error of the first failing item, as the
            // single-threaded run would, once the workers have stopped.
            r.stop = true;
            r.changed.notify_all();
            held.unlock();
            for (std::thread &t : pool)
                t.join();
            parallelactive--;
            Error("%s", r.errors[i].c_str());
        }
        held.unlock();
        try {
            consume(i);
        } catch (...) {
            // A deferred error of an enclosing parallel stage: stop the
            // workers before it leaves.
            held.lock();
            r.stop = true;
            r.changed.notify_all();
            held.unlock();
            for (std::thread &t : pool)
                t.join();
            parallelactive--;
            throw;
        }
        held.lock();
        r.consumed = i + 1;
        r.changed.notify_all();
    }
    r.stop = true;
    r.changed.notify_all();
    held.unlock();
    for (std::thread &t : pool)
        t.join();
    parallelactive--;
}

void RunParallel(int count, const std::function<void(int)> &work)
{
    RunOrdered(count, count, work, [](int) {});
}
