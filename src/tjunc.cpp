// T-junction repair: every face corner that lies inside a side of another
// face of the world is inserted into that side, so that output faces meet
// corner to corner. Faces that grow past 28 points are cut into pieces.

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <vector>

#include "cmdlib.h"
#include "csg.h"
#include "driver.h"
#include "hull.h"
#include "mathlib.h"
#include "records.h"
#include "shared.h"
#include "threads.h"
#include "tjunc.h"

namespace {

constexpr int NUM_HASH = 1024;
constexpr int MAX_TJUNC_POINTS = 28;   // most points a face may leave with
constexpr double HEAD_T = 99999;       // position of every line's list head

using wvert = TjuncState::wvert;
using wedge = TjuncState::wedge;
using workface = TjuncState::workface;

}  // namespace

// ----------------------------------------------------------------------
// World edge hash
// ----------------------------------------------------------------------

static void InitHash(TjuncState &tj, const vec3 mins, const vec3 maxs)
{
    vec3 size;
    VectorCopy(mins, tj.hash_min);
    VectorSubtract(maxs, mins, size);
    tj.hash.assign(NUM_HASH, nullptr);

    // A box without extent along x or y (a world flat in that direction)
    // is hashed as if it were one unit wide there, so the bucket grid stays
    // finite and every point still falls into a valid bucket.
    if (size[0] <= 0)
        size[0] = 1;
    if (size[1] <= 0)
        size[1] = 1;

    double scale = sqrt(size[0] * size[1] / NUM_HASH);
    int newsize[2];
    newsize[0] = (int)(size[0] / scale);
    newsize[1] = (int)(size[1] / scale);

    tj.hash_scale[0] = newsize[0] / size[0];
    tj.hash_scale[1] = newsize[1] / size[1];
    tj.hash_scale[2] = newsize[1];
}

static int HashVec(const TjuncState &tj, const vec3 vec)
{
    double h = (vec[0] - tj.hash_min[0]) * tj.hash_scale[0] * tj.hash_scale[2] +
               (vec[1] - tj.hash_min[1]) * tj.hash_scale[1];
    // The integer part must lie in 0..NUM_HASH-1; anything else (values at
    // or below -1, beyond the grid, or not a number) goes to the last bucket.
    if (!(h > -1.0 && h < NUM_HASH))
        return NUM_HASH - 1;
    return (int)h;
}

// ----------------------------------------------------------------------
// World edges
// ----------------------------------------------------------------------

// Normalises a direction so that its first clearly non-zero component is
// positive; nearly-zero components before it become exactly zero.
static void CanonicalVector(vec3 vec)
{
    VectorNormalize(vec);
    for (int i = 0; i < 3; i++) {
        if (vec[i] > EQUAL_EPSILON)
            return;
        if (vec[i] < -EQUAL_EPSILON) {
            vec[0] = -vec[0];
            vec[1] = -vec[1];
            vec[2] = -vec[2];
            return;
        }
        vec[i] = 0;
    }
    Error("CanonicalVector: degenerate");
}

// The line through p1 and p2: its canonical direction, its point nearest
// the world origin, and the two points' positions t1 <= t2 along it.
static void LineThrough(const vec3 p1, const vec3 p2, vec3 dir, vec3 origin, double *t1, double *t2)
{
    VectorSubtract(p2, p1, dir);
    CanonicalVector(dir);

    *t1 = DotProduct(p1, dir);
    *t2 = DotProduct(p2, dir);
    for (int i = 0; i < 3; i++)
        origin[i] = p1[i] - *t1 * dir[i];

    if (*t1 > *t2) {
        double temp = *t1;
        *t1 = *t2;
        *t2 = temp;
    }
}

// The first world edge of bucket h on the line, or null.
static wedge *EdgeInBucket(const TjuncState &tj, int h, const vec3 dir, const vec3 origin)
{
    for (wedge *w = tj.hash[h]; w; w = w->next) {
        bool same = true;
        for (int i = 0; i < 3 && same; i++)
            if (fabs(w->origin[i] - origin[i]) > EQUAL_EPSILON)
                same = false;
        for (int i = 0; i < 3 && same; i++)
            if (fabs(w->dir[i] - dir[i]) > EQUAL_EPSILON)
                same = false;
        if (same)
            return w;
    }
    return nullptr;
}

// The world edge of the line through p1 and p2, created when new; t1 <= t2
// receive the two points' positions along it. A bucket given a new edge is
// marked in `added` when there is one.
static wedge *FindEdge(TjuncState &tj, const vec3 p1, const vec3 p2, double *t1, double *t2,
                       std::vector<char> *added = nullptr)
{
    vec3 dir, origin;
    LineThrough(p1, p2, dir, origin, t1, t2);
    int h = HashVec(tj, origin);
    if (wedge *found = EdgeInBucket(tj, h, dir, origin))
        return found;

    tj.wedges.emplace_back();
    wedge *w = &tj.wedges.back();
    tj.numwedges++;
    if (added)
        (*added)[(size_t)h] = 1;

    w->next = tj.hash[h];
    tj.hash[h] = w;
    VectorCopy(origin, w->origin);
    VectorCopy(dir, w->dir);
    w->head.next = w->head.prev = &w->head;
    w->head.t = HEAD_T;
    return w;
}

// Inserts a position into a line's sorted list unless a known position lies
// within 0.01 of it.
static void AddVert(TjuncState &tj, wedge *w, double t)
{
    wvert *v = w->head.next;
    for (;;) {
        if (fabs(v->t - t) < T_EPSILON)
            return;
        // The head closes the list: a position beyond every stored one (even
        // one past the head's own value) is appended at the end.
        if (v->t > t || v == &w->head)
            break;
        v = v->next;
    }

    tj.wverts.emplace_back();
    wvert *newv = &tj.wverts.back();
    tj.numwverts++;

    newv->t = t;
    newv->next = v;
    newv->prev = v->prev;
    v->prev->next = newv;
    v->prev = newv;
}

static void AddEdge(TjuncState &tj, const vec3 p1, const vec3 p2)
{
    double t1, t2;
    wedge *w = FindEdge(tj, p1, p2, &t1, &t2);
    AddVert(tj, w, t1);
    AddVert(tj, w, t2);
}

static void AddFaceEdges(TjuncState &tj, const struct face *f)
{
    for (int i = 0; i < f->numpoints; i++) {
        int j = (i + 1) % f->numpoints;
        AddEdge(tj, f->pts[i], f->pts[j]);
    }
}

// ----------------------------------------------------------------------
// Fixing faces
// ----------------------------------------------------------------------

static void CopyWorkPoints(const workface &s, int first, int count, struct face *out)
{
    ReserveFacePoints(out, count);
    out->numpoints = count;
    for (int i = 0; i < count; i++)
        VectorCopy(s.pts[first + i].data(), out->pts[i]);
}

static void PushNewFace(TjuncState &tj, struct face *f)
{
    f->next = tj.newlist;
    tj.newlist = f;
}

// True when the unit direction e runs parallel to d within the tolerance
// used to find the corners of a face.
static bool SameDirection(const vec3 e, const vec3 d)
{
    double dot = DotProduct(e, d);
    return !(dot < 0.9999 || dot > 1.00001);
}

static void UnitDelta(const std::array<double, 3> &from, const std::array<double, 3> &to,
                      vec3 out)
{
    VectorSubtract(to.data(), from.data(), out);
    VectorNormalize(out);
}

// Cuts a work polygon of more than 28 points into faces of at most 28
// points. f's own record keeps the last piece; its `original` chain lists
// the pieces cut off, the most recent first. Every piece goes on newlist.
static void SplitFaceForTjunc(TjuncState &tj, workface &s, struct face *f)
{
    struct face *chain = nullptr;
    int n = (int)s.pts.size();

    while (n > MAX_TJUNC_POINTS) {
        tj.tjuncfaces++;

        int firstcorner, lastcorner;
        for (;;) {
            vec3 d, e;

            // Backward run of sides parallel to the closing side.
            UnitDelta(s.pts[0], s.pts[n - 1], d);
            int k;
            for (k = n - 1; k > 0; k--) {
                UnitDelta(s.pts[k], s.pts[k - 1], e);
                if (!SameDirection(e, d))
                    break;
            }
            lastcorner = k;

            // Forward run of sides parallel to the first side.
            UnitDelta(s.pts[0], s.pts[1], d);
            int j;
            for (j = 1; j < n - 1; j++) {
                UnitDelta(s.pts[j], s.pts[j + 1], e);
                if (!SameDirection(e, d))
                    break;
            }
            firstcorner = j;

            if (firstcorner + 2 < MAX_TJUNC_POINTS)
                break;

            // Too long a straight run from the first point: start one later.
            std::array<double, 3> first = s.pts[0];
            s.pts.erase(s.pts.begin());
            s.pts.push_back(first);
        }

        struct face *p = NewFaceFromFace(&s.attrs, MAX_TJUNC_POINTS, RecordSetOf(f));
        if (s.attrs.original)
            Error("SplitFaceForTjunc: f->original");
        p->original = chain;
        chain = p;
        PushNewFace(tj, p);

        int c;
        if (n - firstcorner <= MAX_TJUNC_POINTS)
            c = firstcorner + 2;
        else if (lastcorner + 2 < MAX_TJUNC_POINTS && n - lastcorner <= MAX_TJUNC_POINTS)
            c = lastcorner + 2;
        else
            c = MAX_TJUNC_POINTS;

        // The piece is pts[0] .. pts[c-1]; the cut runs along the diagonal
        // from pts[c-1] back to pts[0], which both stay in the remainder.
        CopyWorkPoints(s, 0, c, p);
        s.pts.erase(s.pts.begin() + 1, s.pts.begin() + (c - 1));
        n -= c - 2;
    }

    CopyWorkPoints(s, 0, n, f);
    f->original = chain;
    PushNewFace(tj, f);
}

// Inserts into the points every registered corner that lies strictly
// inside one of their sides, counting the corners in *tjuncs. find gives
// the world edge of a side as FindEdge does; when it gives null the
// insertion stops there and returns false.
template <typename Find>
static bool InsertCorners(std::vector<std::array<double, 3>> &pts, int *tjuncs, Find &&find)
{
    for (int i = 0; i < (int)pts.size();) {
        int j = (i + 1) % (int)pts.size();
        double t1, t2;
        wedge *w = find(pts[i].data(), pts[j].data(), &t1, &t2);
        if (!w)
            return false;

        // The first known position at least T_EPSILON past the side's start;
        // reaching the head means the line holds no further position.
        wvert *v = w->head.next;
        while (v != &w->head && v->t < t1 + T_EPSILON)
            v = v->next;

        if (v != &w->head && v->t < t2 - T_EPSILON) {
            (*tjuncs)++;
            std::array<double, 3> np;
            for (int k = 0; k < 3; k++)
                np[k] = w->origin[k] + v->t * w->dir[k];
            pts.insert(pts.begin() + j, np);
            i = 0;   // rescan from the start: every side may have changed
            continue;
        }
        i++;
    }
    return true;
}

static void StartWorkFace(workface &superface, const struct face *f)
{
    superface.attrs = *f;
    superface.pts.resize(f->numpoints > 0 ? f->numpoints : 0);
    for (int i = 0; i < f->numpoints; i++)
        for (int k = 0; k < 3; k++)
            superface.pts[i][k] = f->pts[i][k];
}

// Files the face with the work polygon's points (or its pieces) into
// newlist.
static void FinishWorkFace(TjuncState &tj, struct face *f)
{
    workface &superface = tj.superface;
    if ((int)superface.pts.size() <= MAX_TJUNC_POINTS) {
        CopyWorkPoints(superface, 0, (int)superface.pts.size(), f);
        PushNewFace(tj, f);
        return;
    }
    SplitFaceForTjunc(tj, superface, f);
}

// Inserts into the face every registered corner that lies strictly inside
// one of its sides, then files the result (or its pieces) into newlist.
static void FixFaceEdges(TjuncState &tj, struct face *f, std::vector<char> *added = nullptr)
{
    StartWorkFace(tj.superface, f);
    InsertCorners(tj.superface.pts, &tj.tjuncs, [&](const vec3 p1, const vec3 p2, double *t1, double *t2) {
        return FindEdge(tj, p1, p2, t1, t2, added);
    });
    FinishWorkFace(tj, f);
}

// A face's corners worked out on a worker, with the world edges as the
// edge pass left them: its points, the corners inserted and the buckets
// its lookups read. Not usable when a lookup found no edge (the repair
// in turn adds one there) or the work failed.
struct FaceFix {
    std::vector<std::array<double, 3>> pts;
    std::vector<int> buckets;
    int tjuncs = 0;
    bool usable = false;
};

static void WorkOutFix(const TjuncState &tj, const struct face *f, FaceFix &x)
{
    workface w;
    StartWorkFace(w, f);
    try {
        x.usable = InsertCorners(w.pts, &x.tjuncs, [&](const vec3 p1, const vec3 p2, double *t1, double *t2) {
            vec3 dir, origin;
            LineThrough(p1, p2, dir, origin, t1, t2);
            int h = HashVec(tj, origin);
            x.buckets.push_back(h);
            return EdgeInBucket(tj, h, dir, origin);
        });
    } catch (const fatalerror &) {
        x.usable = false;   // met again, and reported, in turn
    }
    x.pts = std::move(w.pts);
}

// ----------------------------------------------------------------------
// Tree passes
// ----------------------------------------------------------------------

static void tjunc_find_r(TjuncState &tj, struct node *node)
{
    while (node->planenum != -1) {
        for (struct face *f = node->faces; f; f = f->next)
            AddFaceEdges(tj, f);
        tjunc_find_r(tj, node->children[0]);
        node = node->children[1];
    }
}

static void tjunc_fix_r(TjuncState &tj, struct node *node)
{
    while (node->planenum != -1) {
        tj.newlist = nullptr;
        struct face *next;
        for (struct face *f = node->faces; f; f = next) {
            next = f->next;
            FixFaceEdges(tj, f);
        }
        node->faces = tj.newlist;

        tjunc_fix_r(tj, node->children[0]);
        node = node->children[1];
    }
}

// The faces in the order tjunc_fix_r meets them.
static void CollectFaces(struct node *node, std::vector<struct face *> &faces)
{
    while (node->planenum != -1) {
        for (struct face *f = node->faces; f; f = f->next)
            faces.push_back(f);
        CollectFaces(node->children[0], faces);
        node = node->children[1];
    }
}

// tjunc_fix_r with the faces' corners worked out beforehand. A face's fix
// is what the walk in turn computes as long as none of the buckets it read
// has been given an edge since the edge pass: its lookups then see the
// same edges. Otherwise, and where the fix is not usable, the face is
// fixed here as tjunc_fix_r fixes it, and the buckets it adds edges to
// are marked.
static void ApplyFixes(TjuncState &tj, struct node *node, std::vector<FaceFix> &fixes, size_t &next,
                       std::vector<char> &added)
{
    while (node->planenum != -1) {
        tj.newlist = nullptr;
        struct face *following;
        for (struct face *f = node->faces; f; f = following) {
            following = f->next;
            FaceFix &x = fixes[next++];
            bool same = x.usable;
            for (size_t k = 0; k < x.buckets.size() && same; k++)
                same = !added[(size_t)x.buckets[k]];
            if (!same) {
                FixFaceEdges(tj, f, &added);
            } else {
                tj.superface.attrs = *f;
                tj.superface.pts = std::move(x.pts);
                tj.tjuncs += x.tjuncs;
                FinishWorkFace(tj, f);
            }
            x = FaceFix();
        }
        node->faces = tj.newlist;

        ApplyFixes(tj, node->children[0], fixes, next, added);
        node = node->children[1];
    }
}

void tjunc(Hull &h, struct node *headnode)
{
    qprintf(h, "---- tjunc ----\n");
    if (h.run->notjunc)
        return;

    // Hash the lines over a box centred on the origin that holds the world.
    vec3 maxs, mins;
    for (int i = 0; i < 3; i++) {
        double a = fabs(h.brushset->maxs[i]);
        double b = fabs(h.brushset->mins[i]);
        maxs[i] = a > b ? a : b;
        mins[i] = -maxs[i];
    }
    TjuncState &tj = h.tjunc;
    InitHash(tj, mins, maxs);

    tj.wverts.clear();
    tj.wedges.clear();
    tj.numwverts = 0;
    tj.numwedges = 0;
    tjunc_find_r(tj, headnode);
    qprintf(h, "%i world edges  %i edge points\n", tj.numwedges, tj.numwverts);

    tj.tjuncfaces = 0;
    tj.tjuncs = 0;
    if (HullThreads(h) > 1) {
        // The corners of every face are worked out in parallel against the
        // edges the pass above found, then applied in the walk's order.
        std::vector<struct face *> faces;
        CollectFaces(headnode, faces);
        std::vector<FaceFix> fixes(faces.size());
        constexpr int FACES_PER_ITEM = 64;
        int items = (int)((faces.size() + FACES_PER_ITEM - 1) / FACES_PER_ITEM);
        RunParallel(h, items, [&](int item, int) {
            size_t end = std::min(faces.size(), (size_t)(item + 1) * FACES_PER_ITEM);
            for (size_t k = (size_t)item * FACES_PER_ITEM; k < end; k++)
                WorkOutFix(tj, faces[k], fixes[k]);
        });
        std::vector<char> added(tj.hash.size(), 0);
        size_t next = 0;
        ApplyFixes(tj, headnode, fixes, next, added);
    } else {
        tjunc_fix_r(tj, headnode);
    }
    qprintf(h, "%i edges added by tjunctions\n", tj.tjuncs);
    qprintf(h, "%i faces added by tjunctions\n", tj.tjuncfaces);

    // The lines served this model only; their room goes too.
    tj.wverts = std::deque<wvert>();
    tj.wedges = std::deque<wedge>();
    tj.hash = std::vector<wedge *>();
    tj.superface.pts = std::vector<std::array<double, 3>>();
}

// Entry points for the unit tests of the hash (declared by the tests).
void TjuncInitHash(Hull &h, const vec3 mins, const vec3 maxs)
{
    InitHash(h.tjunc, mins, maxs);
}

int TjuncHashVec(Hull &h, const vec3 vec)
{
    return HashVec(h.tjunc, vec);
}
