// The records of the compile: windings, faces, surfaces, nodes, portals,
// brushes and brush sets, and their allocation (records.cpp).
//
// Two record types share their name with another: `struct texinfo` (the
// record) and `texinfo` (the table, bspfile.h), `struct brushset` (the
// record) and `Hull::brushset` (the hull's current set). Name those types
// with the `struct` keyword.
#pragma once

#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "shared.h"

// Convex polygon; the points live in the same allocation, right after the
// record. `maxpoints` is the number of points it was allocated for.
struct winding {
    int numpoints;
    int maxpoints;
    vec3 *points;
};

// The pointers first and the numbers after them: the record has no
// padding, and the points that follow it start aligned.
struct face {
    struct face *next;
    struct face *original;
    vec3 *pts;
    int *edges;
    int planenum;
    int planeside;
    int texturenum;
    int contents[2];   // [0] front (outward), [1] back
    int outputnumber;
    int numpoints;
    int maxpoints;   // room in pts and edges, allocated with the record
};
static_assert(sizeof(struct face) == 4 * sizeof(void *) + 8 * sizeof(int), "face record without padding");

struct surface {
    struct surface *next;
    int planenum;
    vec3 mins, maxs;
    unsigned char onnode;
    struct face *faces;
};

struct portal;

// The contents sit with the other numbers at the end, so that the record
// has no padding.
struct node {
    vec3 mins, maxs;
    int planenum;          // -1 for a leaf
    int outputplanenum;
    int firstface, numfaces;
    struct node *children[2];
    struct face *faces;
    struct face **markfaces;
    struct portal *portals;
    int contents;          // 0 for a decision node
    int visleafnum;
    int valid;
    int occupied;
};
static_assert(sizeof(struct node) == 6 * sizeof(double) + 5 * sizeof(void *) + 8 * sizeof(int),
              "node record without padding");

struct portal {
    int planenum;
    struct node *nodes[2];
    struct portal *next[2];
    struct portal *prev[2];   // the portal before this one in nodes[i]'s list
    struct winding *winding;
};

struct brush {
    struct brush *next;
    vec3 mins, maxs;
    struct face *faces;
    int contents;
};

struct brushset {
    vec3 mins, maxs;
    struct brush *brushes;
};

// Storage of records for a part of a compile (a hull's build on one
// thread, a portal stage). Each thread of the pool takes records from a
// cache of its own and gives back there what it frees, whatever thread
// made it, without a lock; a cache that holds many free records of one
// size passes a batch to the set's shared store, and one that runs out
// takes a batch from there before it cuts new storage. A record notes the
// set it came from, so that what is made from it (the pieces of a cut, a
// copy, a merge) comes from the same set. Records made with no set, or
// before the set is begun, or on a thread not of the pool, come from the
// heap. The storage goes back to the heap with the set: it must outlive
// every record made from it.
//
// Under AddressSanitizer and in the fuzz targets' build every record comes
// from the heap, where the sanitizer sees each one and the tracking keeps
// them.
constexpr int RECORD_CLASSES = 257;   // blocks by 8 bytes, up to 2048
struct alignas(64) RecordCache {
    void *free[RECORD_CLASSES] = {};   // free blocks by class, linked through their first word
    int count[RECORD_CLASSES] = {};
    char *cut = nullptr, *end = nullptr;   // the storage being cut into blocks
    std::vector<void *> storage;
};
struct RecordSet {
    std::vector<std::thread::id> threads;   // the pool's, by index; empty before RecordSetBegin
    std::vector<RecordCache> caches;        // by pool thread
    std::mutex lock;                        // the shared store
    void *shared[RECORD_CLASSES] = {};
    int sharedcount[RECORD_CLASSES] = {};
    std::vector<void *> storage;   // cut by the caches of an earlier begin

    RecordSet() = default;
    // A copy (of a hull record that has made no records yet) is a new,
    // empty set; one assigned to gives its storage back (RecordSetEnd).
    RecordSet(const RecordSet &) : RecordSet() {}
    RecordSet &operator=(const RecordSet &);
    ~RecordSet();
};
struct WorkerPool;
// Records made from the set come from caches of the pool's threads from now
// on; the pool runs until the set's records are no longer made or freed
// on its workers.
void RecordSetBegin(RecordSet &set, const WorkerPool &pool);
// Gives the set's storage back to the heap: no record made from it may be
// used or freed any more. Records made from the set afterwards come from
// the heap.
void RecordSetEnd(RecordSet &set);
inline bool RecordSetBegun(const RecordSet &set)
{
    return !set.threads.empty();
}
// Whether this build serves records from sets (not under AddressSanitizer
// nor in the fuzz targets' build).
bool RecordSetsServe();
// The set a record was made from (null: the heap).
RecordSet *RecordSetOf(const void *record);
// A zero-filled record of size bytes from the set (null: the heap).
void *AllocRecordIn(RecordSet *set, size_t size);

// Compile records. Those made from another take its set.
// A face with room for maxpoints points and edges.
struct face *AllocFace(int maxpoints, RecordSet *set = nullptr);
// A new face with f's fields and points in storage of its own.
struct face *CopyFace(const struct face *f);
// Room for n points in f, keeping its points and its address.
void ReserveFacePoints(struct face *f, int n);
void FreeFace(struct face *f);
struct surface *AllocSurface(RecordSet *set = nullptr);
void FreeSurface(struct surface *s);
struct portal *AllocPortal(RecordSet *set = nullptr);
void FreePortal(struct portal *p);
struct node *AllocNode(RecordSet *set = nullptr);
void FreeNode(struct node *n);
struct brush *AllocBrush(RecordSet *set = nullptr);
struct winding *NewWinding(int points, RecordSet *set = nullptr);
void FreeWinding(struct winding *w);
