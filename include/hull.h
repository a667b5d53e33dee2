// The state of one hull's build: what the stages of the drawing hull (0)
// or of a clip hull (1, 2) read and write while its models are compiled.
// The driver makes one record per hull and hands it to every stage; each
// stage keeps its tables in a member record of its own. Large tables are
// allocated on first use and go with the record.
//
// Included by compile.h after the shared types (face, node, vec3).
#pragma once

#include <array>
#include <deque>
#include <vector>

struct brushset;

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

struct Hull {
    int hullnum = 0;
    bool worldmodel = false;   // the model being built is the world's
    struct brushset *brushset = nullptr;   // the brushes of the model being built

    TjuncState tjunc;
};
