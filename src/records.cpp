// The compile's records: faces with their points, surfaces, portals,
// nodes and brushes, zero-filled when made.
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "cmdlib.h"
#include "pool.h"
#include "records.h"
#include "shared.h"

// ----------------------------------------------------------------------
// Record storage
// ----------------------------------------------------------------------

#if defined(TORVEX_TRACK_RECORDS) || defined(__SANITIZE_ADDRESS__)
#define TORVEX_RECORDS_FROM_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TORVEX_RECORDS_FROM_HEAP 1
#endif
#endif

void RecordSetEnd(RecordSet &set)
{
    for (RecordCache &c : set.caches)
        for (void *p : c.storage)
            free(p);
    for (void *p : set.storage)
        free(p);
    set.caches.clear();
    set.storage.clear();
    set.threads.clear();
    for (int k = 0; k < RECORD_CLASSES; k++) {
        set.shared[k] = nullptr;
        set.sharedcount[k] = 0;
    }
}

RecordSet &RecordSet::operator=(const RecordSet &other)
{
    if (this != &other)
        RecordSetEnd(*this);
    return *this;
}

RecordSet::~RecordSet()
{
    RecordSetEnd(*this);
}

#ifdef TORVEX_RECORDS_FROM_HEAP

void RecordSetBegin(RecordSet &, const WorkerPool &)
{
}

bool RecordSetsServe()
{
    return false;
}

RecordSet *RecordSetOf(const void *)
{
    return nullptr;
}

void *AllocRecordIn(RecordSet *, size_t size)
{
    return AllocRecord(size);
}

#ifndef TORVEX_TRACK_RECORDS
void TrackRecords(bool)
{
}

void *AllocRecord(size_t size)
{
    void *p = SafeMalloc(size);
    memset(p, 0, size);
    return p;
}

void FreeRecord(void *p)
{
    free(p);
}

void FreeTrackedRecords()
{
}
#endif

#else

// Every record is preceded by a word that holds its set (null: none) and,
// in the top 16 bits, the class of its block: its size in 8-byte units, 0
// for a block of the heap's.
namespace {

constexpr size_t RECORD_HEADER = 8;
constexpr int CLASS_SHIFT = 48;
constexpr uint64_t SET_MASK = ((uint64_t)1 << CLASS_SHIFT) - 1;
constexpr size_t STORAGE_BYTES = 256 * 1024;
constexpr int CACHE_KEEPS = 1024;   // free blocks of a class a cache keeps
constexpr int BATCH = 512;          // blocks passed to or taken from the shared store at a time

RecordCache *CacheOf(RecordSet &set)
{
    std::thread::id me = std::this_thread::get_id();
    for (size_t k = 0; k < set.threads.size(); k++)
        if (set.threads[k] == me)
            return &set.caches[k];
    return nullptr;
}

void *&NextOf(void *block)
{
    return *static_cast<void **>(block);
}

// Moves up to n blocks from the head of list (count) to the head of to.
void MoveBlocks(void *&from, int &fromcount, void *&to, int &tocount, int n)
{
    for (int i = 0; i < n && from; i++) {
        void *b = from;
        from = NextOf(b);
        NextOf(b) = to;
        to = b;
        fromcount--;
        tocount++;
    }
}

char *TakeBlock(RecordSet &set, RecordCache &c, int cls)
{
    if (!c.free[cls]) {
        std::lock_guard<std::mutex> held(set.lock);
        MoveBlocks(set.shared[cls], set.sharedcount[cls], c.free[cls], c.count[cls], BATCH);
    }
    if (void *b = c.free[cls]) {
        c.free[cls] = NextOf(b);
        c.count[cls]--;
        return static_cast<char *>(b);
    }
    size_t bytes = (size_t)cls * 8;
    if ((size_t)(c.end - c.cut) < bytes) {
        c.cut = static_cast<char *>(SafeMalloc(STORAGE_BYTES));
        c.end = c.cut + STORAGE_BYTES;
        c.storage.push_back(c.cut);
    }
    char *b = c.cut;
    c.cut += bytes;
    return b;
}

void GiveBlock(RecordSet &set, char *block, int cls)
{
    RecordCache *c = CacheOf(set);
    if (!c) {
        std::lock_guard<std::mutex> held(set.lock);
        NextOf(block) = set.shared[cls];
        set.shared[cls] = block;
        set.sharedcount[cls]++;
        return;
    }
    NextOf(block) = c->free[cls];
    c->free[cls] = block;
    if (++c->count[cls] > CACHE_KEEPS) {
        std::lock_guard<std::mutex> held(set.lock);
        MoveBlocks(c->free[cls], c->count[cls], set.shared[cls], set.sharedcount[cls], BATCH);
    }
}

uint64_t &HeaderOf(const void *record)
{
    return *reinterpret_cast<uint64_t *>(static_cast<char *>(const_cast<void *>(record)) - RECORD_HEADER);
}

}   // namespace

void RecordSetBegin(RecordSet &set, const WorkerPool &pool)
{
    // Begun again (for another pool): what the caches cut stays, for the
    // records made from it; their free blocks are left unused.
    for (RecordCache &c : set.caches)
        set.storage.insert(set.storage.end(), c.storage.begin(), c.storage.end());
    set.threads = pool.ids;
    set.caches = std::vector<RecordCache>(set.threads.size());
}

bool RecordSetsServe()
{
    return true;
}

RecordSet *RecordSetOf(const void *record)
{
    return reinterpret_cast<RecordSet *>(HeaderOf(record) & SET_MASK);
}

void *AllocRecordIn(RecordSet *set, size_t size)
{
    size_t need = size + RECORD_HEADER;
    size_t cls = (need + 7) / 8;
    RecordCache *c = set && cls < RECORD_CLASSES ? CacheOf(*set) : nullptr;
    char *block;
    if (c) {
        block = TakeBlock(*set, *c, (int)cls);
    } else {
        block = static_cast<char *>(SafeMalloc(need));
        cls = 0;
        // A set not begun (or ended) is not noted: it may not outlive the
        // record, and what is made from the record comes from the heap too.
        if (set && set->threads.empty())
            set = nullptr;
    }
    char *p = block + RECORD_HEADER;
    HeaderOf(p) = (uint64_t)reinterpret_cast<uintptr_t>(set) | (uint64_t)cls << CLASS_SHIFT;
    memset(p, 0, size);
    return p;
}

void TrackRecords(bool)
{
}

void *AllocRecord(size_t size)
{
    return AllocRecordIn(nullptr, size);
}

void FreeRecord(void *p)
{
    if (!p)
        return;
    uint64_t h = HeaderOf(p);
    int cls = (int)(h >> CLASS_SHIFT);
    char *block = static_cast<char *>(p) - RECORD_HEADER;
    if (!cls) {
        free(block);
        return;
    }
    GiveBlock(*reinterpret_cast<RecordSet *>(h & SET_MASK), block, cls);
}

void FreeTrackedRecords()
{
}

#endif

// ----------------------------------------------------------------------
// Compile records
// ----------------------------------------------------------------------

struct face *AllocFace(int maxpoints, RecordSet *set)
{
    if (maxpoints < 0 || maxpoints > MAX_FACE_POINTS + 8)
        Error("AllocFace: %i points", maxpoints);
    // The points and edge numbers follow the record in one allocation.
    size_t size = sizeof(struct face) + (size_t)maxpoints * (sizeof(vec3) + sizeof(int));
    struct face *f = (struct face *)AllocRecordIn(set, size);
    f->planenum = -1;
    f->maxpoints = maxpoints;
    f->pts = (vec3 *)(f + 1);
    f->edges = (int *)(f->pts + maxpoints);
    return f;
}

struct face *CopyFace(const struct face *in)
{
    struct face *f = AllocFace(in->numpoints, RecordSetOf(in));
    vec3 *pts = f->pts;
    int *edges = f->edges;
    *f = *in;
    f->maxpoints = in->numpoints;
    f->pts = pts;
    f->edges = edges;
    memcpy(pts, in->pts, sizeof(vec3) * (size_t)in->numpoints);
    memcpy(edges, in->edges, sizeof(int) * (size_t)in->numpoints);
    return f;
}

void ReserveFacePoints(struct face *f, int n)
{
    if (n <= f->maxpoints)
        return;
    if (n > MAX_FACE_POINTS + 8)
        Error("ReserveFacePoints: %i points", n);
    // The record's address must not change (leaves and chains name it),
    // so only its points move, to a block of their own.
    void *block = AllocRecordIn(RecordSetOf(f), (size_t)n * (sizeof(vec3) + sizeof(int)));
    vec3 *pts = (vec3 *)block;
    int *edges = (int *)(pts + n);
    memcpy(pts, f->pts, sizeof(vec3) * (size_t)f->numpoints);
    memcpy(edges, f->edges, sizeof(int) * (size_t)f->numpoints);
    if (f->pts != (vec3 *)(f + 1))
        FreeRecord(f->pts);
    f->pts = pts;
    f->edges = edges;
    f->maxpoints = n;
}

void FreeFace(struct face *f)
{
    if (f->pts != (vec3 *)(f + 1))
        FreeRecord(f->pts);
    FreeRecord(f);
}

struct surface *AllocSurface(RecordSet *set)
{
    return (struct surface *)AllocRecordIn(set, sizeof(struct surface));
}

void FreeSurface(struct surface *s)
{
    FreeRecord(s);
}

struct portal *AllocPortal(RecordSet *set)
{
    return (struct portal *)AllocRecordIn(set, sizeof(struct portal));
}

void FreePortal(struct portal *p)
{
    FreeRecord(p);
}

struct node *AllocNode(RecordSet *set)
{
    return (struct node *)AllocRecordIn(set, sizeof(struct node));
}

void FreeNode(struct node *n)
{
    FreeRecord(n);
}

struct brush *AllocBrush(RecordSet *set)
{
    return (struct brush *)AllocRecordIn(set, sizeof(struct brush));
}

struct winding *NewWinding(int points, RecordSet *set)
{
    if (points > MAX_FACE_POINTS + 8 || points < 0)
        Error("NewWinding: %i points", points);
    size_t size = sizeof(struct winding) + (size_t)points * sizeof(vec3);
    struct winding *w = (struct winding *)AllocRecordIn(set, size);
    w->maxpoints = points;
    w->points = (vec3 *)(w + 1);
    return w;
}

void FreeWinding(struct winding *w)
{
    FreeRecord(w);
}
