// The records of the compile: windings, faces, surfaces, nodes, portals,
// brushes and brush sets, and their allocation (records.cpp).
//
// Two record types share their name with another: `struct texinfo` (the
// record) and `texinfo` (the table, bspfile.h), `struct brushset` (the
// record) and `Hull::brushset` (the hull's current set). Name those types
// with the `struct` keyword.
#pragma once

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

// Compile records.
// A face with room for maxpoints points and edges.
struct face *AllocFace(int maxpoints);
// A new face with f's fields and points in storage of its own.
struct face *CopyFace(const struct face *f);
// Room for n points in f, keeping its points and its address.
void ReserveFacePoints(struct face *f, int n);
void FreeFace(struct face *f);
struct surface *AllocSurface();
void FreeSurface(struct surface *s);
struct portal *AllocPortal();
void FreePortal(struct portal *p);
struct node *AllocNode();
void FreeNode(struct node *n);
struct brush *AllocBrush();
struct winding *NewWinding(int points);
void FreeWinding(struct winding *w);
