// The compile's records: faces with their points, surfaces, portals,
// nodes and brushes, zero-filled when made.
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "cmdlib.h"
#include "records.h"
#include "shared.h"

// ----------------------------------------------------------------------
// Compile records
// ----------------------------------------------------------------------

struct face *AllocFace(int maxpoints)
{
    if (maxpoints < 0 || maxpoints > MAX_FACE_POINTS + 8)
        Error("AllocFace: %i points", maxpoints);
    // The points and edge numbers follow the record in one allocation.
    size_t size = sizeof(struct face) + (size_t)maxpoints * (sizeof(vec3) + sizeof(int));
    struct face *f = (struct face *)AllocRecord(size);
    f->planenum = -1;
    f->maxpoints = maxpoints;
    f->pts = (vec3 *)(f + 1);
    f->edges = (int *)(f->pts + maxpoints);
    return f;
}

struct face *CopyFace(const struct face *in)
{
    struct face *f = AllocFace(in->numpoints);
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
    void *block = AllocRecord((size_t)n * (sizeof(vec3) + sizeof(int)));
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

struct surface *AllocSurface()
{
    return (struct surface *)AllocRecord(sizeof(struct surface));
}

void FreeSurface(struct surface *s)
{
    FreeRecord(s);
}

struct portal *AllocPortal()
{
    return (struct portal *)AllocRecord(sizeof(struct portal));
}

void FreePortal(struct portal *p)
{
    FreeRecord(p);
}

struct node *AllocNode()
{
    return (struct node *)AllocRecord(sizeof(struct node));
}

void FreeNode(struct node *n)
{
    FreeRecord(n);
}

struct brush *AllocBrush()
{
    return (struct brush *)AllocRecord(sizeof(struct brush));
}

struct winding *NewWinding(int points)
{
    if (points > MAX_FACE_POINTS + 8 || points < 0)
        Error("NewWinding: %i points", points);
    size_t size = sizeof(struct winding) + (size_t)points * sizeof(vec3);
    struct winding *w = (struct winding *)AllocRecord(size);
    w->maxpoints = points;
    w->points = (vec3 *)(w + 1);
    return w;
}

void FreeWinding(struct winding *w)
{
    FreeRecord(w);
}
