// Worker threads for the stages that split their work into independent
// items (-threads N). The output never depends on the number of threads:
// every item computes the same thing on whatever thread runs it, the
// results are used in the order of the single-threaded run, and a fatal
// error met by an item is reported only when that item's turn comes, so
// the message is the one the single-threaded run prints.
#include <functional>

#include "hull.h"
#include "pool.h"
#include "threads.h"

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
