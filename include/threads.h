// Worker threads (-threads N): the loops of a hull's stages (threads.cpp).
#pragma once

#include <functional>

struct Hull;

// The loops of a hull's stages run on the run's worker pool (pool.h), or
// in order on the calling thread when the hull has none (a unit test's).
// The number of threads the hull's loops may use.
int HullThreads(const struct Hull &h);
// work(item, worker) for item = 0 .. count-1; worker indexes per-worker
// scratch (below HullThreads). The lowest failing item's error is raised.
void RunParallel(const struct Hull &h, int count, const std::function<void(int item, int worker)> &work);
// work(item, worker) at most lookahead items ahead of consume(item), which
// runs on the calling thread in increasing order of item.
void RunOrdered(const struct Hull &h, int count, int lookahead, const std::function<void(int item, int worker)> &work,
                const std::function<void(int item)> &consume);
