// The state of one hull's build: what the stages of the drawing hull (0)
// or of a clip hull (1, 2) read and write while its models are compiled.
// The driver makes one record per hull and hands it to every stage; each
// stage keeps its tables in a member record of its own. Large tables are
// allocated on first use and go with the record.
//
// Every hull belongs to one compile (Compile, run.h): its options, file
// names and feedback are reached through Hull::run.
//
// The plane registry (Compile::planes, brush.cpp) stays the run's: the
// hulls share it, and the order in which they register planes decides which entry a
// later face matches, so it is part of the output.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <unordered_map>
#include <exception>
#include <vector>

#include "bspfile.h"
#include "outputlog.h"
#include "records.h"

struct brushset;
struct WorkerPool;
struct Compile;

// T-junction repair (tjunc.cpp): the lines of the model's faces, the
// positions of face corners along them and the hash that finds a line.
struct TjuncState {
    // One position on a line; the list of a line is circular, doubly
    // linked, sorted by increasing t, and headed by the line's own `head`.
    struct wvert {
        double t;
        struct wvert *prev, *next;
    };
    // A distinct line in space: all sides of all faces on it share it.
    struct wedge {
        struct wedge *next;
        vec3 dir;       // canonical unit direction
        vec3 origin;    // the point of the line nearest the world origin
        struct wvert head;
    };
    // The work polygon: a face's attributes and a point list that may grow
    // past a face record's capacity while corners are inserted.
    struct workface {
        struct face attrs;   // planenum, planeside, texturenum, contents, original
        std::vector<std::array<double, 3>> pts;
    };

    // A deque keeps every record where it is, so the lists may point into it.
    std::deque<struct wedge> wedges;
    int numwedges = 0;
    std::deque<struct wvert> wverts;
    int numwverts = 0;

    std::vector<struct wedge *> hash;   // the buckets, allocated by the repair
    vec3 hash_min = {0, 0, 0};
    double hash_scale[3] = {0, 0, 0};

    workface superface = {};
    struct face *newlist = nullptr;

    // What the last repair did.
    int tjuncs = 0;       // corners inserted
    int tjuncfaces = 0;   // faces cut off
};

// Vertex and edge welding of the drawing hull's models (faces.cpp).
struct EdgeState {
    struct hashvert {
        struct hashvert *next;
        vec3 point;
        int num;
    };
    std::vector<struct hashvert *> hashverts;   // the buckets, allocated by the first model
    // The pool of hash records, reused from its start for every model; a
    // deque so that growing it keeps the records the buckets point to in
    // place.
    std::deque<struct hashvert> hvertex;
    size_t hvertused = 0;
    vec3 hash_min = {0, 0, 0};
    double hash_scale[3] = {0, 0, 0};

    // The edges of the current model by their two vertexes, so that GetEdge
    // need not scan them all. Every edge e from firstmodeledge to
    // numedges - 1 is on the chain of its (verts[0], verts[1]) pair, newest
    // first. An edge GetEdge may share has the pair (v2, v1), so it is on
    // that one chain; of the chain's edges that pass the scan's test, the
    // lowest number is the one the scan from firstmodeledge upward would
    // stop at. The index follows the edge table by itself: a new model
    // (firstmodeledge moved), a table that shrank or was replaced, and
    // edges appended by others are all seen at the next lookup. Edges never
    // change once written.
    struct EdgeIndex {
        const struct dedge *table = nullptr;
        int first = 0;   // firstmodeledge when built
        int count = 0;   // edges indexed: first .. count-1
        std::unordered_map<uint64_t, int> heads;
        std::vector<int> next;   // by edge - first: the next older edge of the pair
    };
    EdgeIndex index;

    int firstmodeledge = 1;   // edge 0 is reserved
    int firstmodelface = 0;
    // By output edge: the face that made it and the face that shares it.
    // Grows with the edges.
    std::vector<std::array<struct face *, 2>> edgefaces;
};

// Brush CSG (csg.cpp): the faces filed by plane, the piece lists of the
// clipping steps run one at a time, and what the last pass counted.
struct CsgState {
    // By registry plane: its faces, the head of a list. Grows with the
    // registry; allocated by the first pass.
    std::vector<struct face *> validfaces;
    struct face *outside = nullptr;
    struct face *inside = nullptr;
    int brushfaces = 0;      // faces of the brushes clipped
    int csgfaces = 0;        // pieces filed
    int csgmergefaces = 0;   // faces left on the surfaces
};

// The tree stage (tree.cpp): how partitions are chosen and what the
// last tree built holds.
struct TreeState {
    bool usemidsplit = false;   // the partition splits the surfaces' box in the middle
    int splitnodes = 0, c_solid = 0, c_empty = 0, c_water = 0, leaffaces = 0, nodefaces = 0;
};

// Portals of the world tree and the portal file (portals.cpp).
struct PortalState {
    // The leaf beyond the box around every brush: the far side of the
    // box's portals.
    struct node outside_node = {};
    // The planes of the box's portals, found when the world's brushes were
    // prepared (RegisterHeadnodePlanes), so that the portals need not look
    // them up while other hulls register planes.
    bool boxplanesknown = false;
    int boxplanes[6] = {0, 0, 0, 0, 0, 0};
    int boxsides[6] = {0, 0, 0, 0, 0, 0};
    int num_visleafs = 0;     // leaves the portal file numbers
    int num_visportals = 0;   // portals it lists
    FILE *file = nullptr;     // the portal file while it is written
};

// The outside fill and the leak trail (fill.cpp).
struct FillState {
    int valid = 0;                          // number of the current flood pass
    int outleafs = 0;                       // leaves entered by the floods
    int hit_occupied = 0;                   // entity whose leaf the checking pass reached
    int backdraw = 0;                       // portals that may still add to the leak trail
    struct portal *prevleaknode = nullptr;  // portal of the previous trail step
    FILE *leakfile = nullptr;               // the leak trail while the drawing hull is checked

    // What the leak summary on standard error reports, gathered while the
    // checking pass unwinds from the entity's leaf toward the start leaf.
    struct LeakSummary {
        int portals = 0;          // portals on the path
        double length = 0;        // along the portals' mid points
        vec3 lastmid = {0, 0, 0}; // mid point of the previous portal
        bool reached = false;     // the outside point is known
        vec3 outsidepoint = {0, 0, 0};   // where the path enters a leaf on the world box
        int points = 0;           // trail points written
    };
    LeakSummary leaksummary;
};

// Tree emission (emit.cpp).
struct EmitState {
    // By registry plane: its number in the output planes, -1 while it has
    // none. MAX_MAP_PLANES entries, allocated by the first model; each
    // model starts with all -1 again, by resetting only the entries the
    // model before set (mappedplanes).
    std::vector<int> planemapping;
    std::vector<int> mappedplanes;
    int headclipnode = 0;   // the clip node the last model's tree starts at
    int firstface = 0;      // the first output face of the next drawn model
};

// The brush set one entity's brush build made for a hull, what the build
// printed meanwhile, and the error it stopped with.
struct PreparedBrushes {
    struct brushset *bs = nullptr;
    OutputLog log;
    std::exception_ptr error;
};

// Thrown by StopIfAsked: the build of a hull that is no longer wanted.
struct HullStopped {};

struct Hull {
    // Where the hull's records come from (first: it outlives every other
    // member). Begun only for a build on one thread (see RecordSet); its
    // storage goes back to the heap once the hull is built: no record of a
    // hull outlives its build.
    mutable RecordSet records;
    // Where its portals and their windings come from: begun for each portal
    // stage and ended once its portals are freed.
    mutable RecordSet portalrecords;
    Compile *run = nullptr;   // the compile the hull is built for
    int hullnum = 0;
    // What the hull prints; held while hulls before it in the run's order
    // are still being built.
    OutputLog log;
    bool verbose = false;   // the stages report their counts (qprintf)
    // The run's worker threads, shared by the hulls built at once; none
    // for a hull built alone on the calling thread.
    WorkerPool *pool = nullptr;
    // Whether the hull gives brush entities their "model" key: every hull
    // built in turn does, of hulls built at once only the drawing hull.
    bool setsmodels = true;
    // The brushes of each entity built before the hull's build starts (by
    // entity number), when the hulls are built at once: empty when the
    // build makes them itself.
    std::vector<struct PreparedBrushes> prepared;
    // Set when a hull before this one in the run's order failed: the
    // build stops at its next stage (StopIfAsked), for nothing of it is
    // kept.
    const std::atomic<bool> *stop = nullptr;
    // The planes its build may name, when later hulls register theirs
    // while it is built: the registry's count once its brushes were
    // prepared. -1 when nothing grows the registry beside it: its count as
    // it stands is used.
    int planecount = -1;
    bool worldmodel = false;   // the model being built is the world's
    struct brushset *brushset = nullptr;   // the brushes of the model being built
    // The tables its models are written to: the run's (those of its BSP
    // file, Compile::bsp) unless it is given tables of its own.
    BspTables *out = nullptr;

    CsgState csg;
    TreeState tree;
    PortalState portals;
    FillState fill;
    EdgeState edges;
    EmitState emit;
    TjuncState tjunc;
};
