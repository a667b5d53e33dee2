// Face merging: coplanar faces with equal attributes that share an edge
// are joined while the union stays convex.
#include <cmath>
#include <vector>

#include "csg.h"
#include "driver.h"
#include "hull.h"
#include "mathlib.h"
#include "merge.h"
#include "records.h"
#include "shared.h"
#include "threads.h"

// TryMerge's first test: f2 is not merged away, and the two faces have the
// same side, texture and contents. The merge lists ask it before their box
// tests, so that a face they pass over is one TryMerge would refuse.
static inline bool MergeCandidate(const struct face *f1, const struct face *f2)
{
    return f2->numpoints != -1 && f1->planeside == f2->planeside && f1->texturenum == f2->texturenum &&
           f1->contents[0] == f2->contents[0] && f1->contents[1] == f2->contents[1];
}

// Both faces run clockwise seen from their front, so an edge they share is
// walked in opposite directions. Returns the merged face or nullptr.
struct face *TryMerge(const struct plane *planes, struct face *f1, struct face *f2)
{
    if (f1->numpoints == -1 || !MergeCandidate(f1, f2))
        return nullptr;
    // Too many points for one face, counted before shared corners are
    // dropped. Testing this first also keeps the edge search inside the
    // point tables.
    if (f1->numpoints + f2->numpoints > MAXEDGES)
        return nullptr;

    int n1 = f1->numpoints;
    int n2 = f2->numpoints;
    const double *p1 = nullptr;
    const double *p2 = nullptr;
    int i, j = 0;

    // Find a common edge: the first (i, j) in increasing i, then j, where
    // f1's edge i (p1 to p2) is f2's edge j walked backward (p3 to p4).
    // The successors are stepped rather than taken modulo the point count;
    // the pairs tried and the tests made on them are the same.
    for (i = 0; i < n1; i++) {
        p1 = f1->pts[i];
        p2 = f1->pts[i + 1 < n1 ? i + 1 : 0];
        for (j = 0; j < n2; j++) {
            const double *p3 = f2->pts[j];
            const double *p4 = f2->pts[j + 1 < n2 ? j + 1 : 0];
            int k;
            for (k = 0; k < 3; k++)
                if (fabs(p1[k] - p4[k]) > EQUAL_EPSILON)
                    break;
            if (k < 3)
                continue;
            for (k = 0; k < 3; k++)
                if (fabs(p2[k] - p3[k]) > EQUAL_EPSILON)
                    break;
            if (k == 3)
                break;
        }
        if (j < n2)
            break;
    }
    if (i == n1)
        return nullptr;   // no shared edge

    const struct plane *pl = &planes[f1->planenum];
    vec3 planenormal;
    VectorCopy(pl->normal, planenormal);
    if (f1->planeside) {
        planenormal[0] = -planenormal[0];
        planenormal[1] = -planenormal[1];
        planenormal[2] = -planenormal[2];
    }

    vec3 delta, normal;
    const double *back;
    double dot;

    // The corner at p1 (f1's point i).
    back = f1->pts[(i + n1 - 1) % n1];
    VectorSubtract(p1, back, delta);
    CrossProduct(planenormal, delta, normal);
    VectorNormalize(normal);

    back = f2->pts[(j + 2) % n2];
    VectorSubtract(back, p1, delta);
    dot = DotProduct(delta, normal);
    if (dot > CONTINUOUS_EPSILON)
        return nullptr;   // not convex
    bool keep1 = dot < -CONTINUOUS_EPSILON;

    // The corner at p2 (f1's point i+1).
    back = f1->pts[(i + 2) % n1];
    VectorSubtract(back, p2, delta);
    CrossProduct(planenormal, delta, normal);
    VectorNormalize(normal);

    back = f2->pts[(j + n2 - 1) % n2];
    VectorSubtract(back, p2, delta);
    dot = DotProduct(delta, normal);
    if (dot > CONTINUOUS_EPSILON)
        return nullptr;   // not convex
    bool keep2 = dot < -CONTINUOUS_EPSILON;

    // Build the new polygon; a corner on a straight line is dropped.
    struct face *newf = NewFaceFromFace(f1, n1 + n2, RecordSetOf(f1));

    for (int k = (i + 1) % n1; k != i; k = (k + 1) % n1) {
        if (k == (i + 1) % n1 && !keep2)
            continue;
        VectorCopy(f1->pts[k], newf->pts[newf->numpoints]);
        newf->numpoints++;
    }
    for (int l = (j + 1) % n2; l != j; l = (l + 1) % n2) {
        if (l == (j + 1) % n2 && !keep1)
            continue;
        VectorCopy(f2->pts[l], newf->pts[newf->numpoints]);
        newf->numpoints++;
    }

    return newf;
}

// The box is kept in locals while the points are read (the stores to lo
// and hi cannot then be taken to change the points); the comparisons are
// the same, in the same order.
void FaceBox(const struct face *f, vec3 lo, vec3 hi)
{
    const vec3 *pts = f->pts;
    int n = f->numpoints;
    double lo0 = pts[0][0], lo1 = pts[0][1], lo2 = pts[0][2];
    double hi0 = lo0, hi1 = lo1, hi2 = lo2;
    for (int i = 1; i < n; i++) {
        double x = pts[i][0], y = pts[i][1], z = pts[i][2];
        if (x < lo0)
            lo0 = x;
        if (x > hi0)
            hi0 = x;
        if (y < lo1)
            lo1 = y;
        if (y > hi1)
            hi1 = y;
        if (z < lo2)
            lo2 = z;
        if (z > hi2)
            hi2 = z;
    }
    lo[0] = lo0;
    lo[1] = lo1;
    lo[2] = lo2;
    hi[0] = hi0;
    hi[1] = hi1;
    hi[2] = hi2;
}

static bool BoxesApart(const vec3 lo1, const vec3 hi1, const struct face *f2)
{
    if (f2->numpoints <= 0)
        return false;
    vec3 lo2, hi2;
    FaceBox(f2, lo2, hi2);
    return BoxesApartOf(lo1, hi1, lo2, hi2);
}

struct face *MergeFaceToList(const struct plane *planes, struct face *face, struct face *list)
{
    vec3 lo = {0, 0, 0}, hi = {0, 0, 0};
    bool boxed = face->numpoints > 0;
    if (boxed)
        FaceBox(face, lo, hi);

    struct face *f = list;
    while (f) {
        // The attribute tests of TryMerge, then the box test, before the
        // edge search.
        if (!MergeCandidate(face, f) || (boxed && BoxesApart(lo, hi, f))) {
            f = f->next;
            continue;
        }
        struct face *newf = TryMerge(planes, face, f);
        if (!newf) {
            f = f->next;
            continue;
        }
        FreeFace(face);
        f->numpoints = -1;   // merged away; cleaned out later
        face = newf;
        f = list;            // the bigger face may now merge with others
        boxed = face->numpoints > 0;
        if (boxed)
            FaceBox(face, lo, hi);
    }

    face->next = list;
    return face;
}

struct face *FreeMergeListScraps(struct face *merged)
{
    struct face *head = nullptr;
    struct face *next;
    for (; merged; merged = next) {
        next = merged->next;
        if (merged->numpoints == -1) {
            FreeFace(merged);
        } else {
            merged->next = head;
            head = merged;
        }
    }
    return head;
}

// The box of one entry of a merge list, as BoxesApart computes it: valid
// when the face had points (numpoints > 0) when it went on the list.
struct ListBox {
    vec3 lo, hi;
    bool valid;
};

// MergeFaceToList for a list built only by earlier calls of this function
// with the same boxes: boxes[k] is the box of the list's k-th entry counted
// from its tail, so the head is boxes.back(). An entry's points never
// change while it is on the list (TryMerge only reads them; an entry
// merged away keeps them and gets numpoints -1, which the attribute test
// rejects before any box test), so the kept box is the one FaceBox would
// give at the time of each test, and every test, merge and restart is the
// one MergeFaceToList makes.
static struct face *MergeFaceToBoxedList(const struct plane *planes, struct face *face, struct face *list,
                                         std::vector<ListBox> &boxes)
{
    vec3 lo = {0, 0, 0}, hi = {0, 0, 0};
    bool boxed = face->numpoints > 0;
    if (boxed)
        FaceBox(face, lo, hi);

    struct face *f = list;
    size_t k = boxes.size();
    while (f) {
        const ListBox &b = boxes[--k];
        if (!MergeCandidate(face, f) || (boxed && b.valid && BoxesApartOf(lo, hi, b.lo, b.hi))) {
            f = f->next;
            continue;
        }
        struct face *newf = TryMerge(planes, face, f);
        if (!newf) {
            f = f->next;
            continue;
        }
        FreeFace(face);
        f->numpoints = -1;
        face = newf;
        f = list;
        k = boxes.size();
        boxed = face->numpoints > 0;
        if (boxed)
            FaceBox(face, lo, hi);
    }

    ListBox nb;
    nb.valid = boxed;
    for (int i = 0; i < 3; i++) {
        nb.lo[i] = boxed ? lo[i] : 0;
        nb.hi[i] = boxed ? hi[i] : 0;
    }
    boxes.push_back(nb);
    face->next = list;
    return face;
}

// boxes is scratch of the caller's, left with one entry per face merged.
static void MergePlaneFacesBoxed(const struct plane *planes, struct surface *plane, std::vector<ListBox> &boxes)
{
    boxes.clear();
    struct face *merged = nullptr;
    struct face *next;
    for (struct face *f1 = plane->faces; f1; f1 = next) {
        next = f1->next;
        merged = MergeFaceToBoxedList(planes, f1, merged, boxes);
    }
    plane->faces = FreeMergeListScraps(merged);
}

void MergePlaneFaces(const struct plane *planes, struct surface *plane)
{
    std::vector<ListBox> boxes;
    MergePlaneFacesBoxed(planes, plane, boxes);
}

void MergeAll(Hull &h, struct surface *surfhead)
{
    hprintf(h, stdout, "---- MergeAll ----\n");

    // Each surface's faces are merged among themselves only: a surface's
    // merge reads and writes its own list and the faces on it, and makes
    // new faces of its own, so the surfaces can be merged at once in any
    // order and each list comes out as the one-by-one merge leaves it. The
    // count is taken afterwards, in list order.
    std::vector<struct surface *> surfs;
    for (struct surface *surf = surfhead; surf; surf = surf->next)
        surfs.push_back(surf);
    std::vector<std::vector<ListBox>> boxes(HullThreads(h));
    const struct plane *planes = h.run->planes.table.get();
    RunParallel(h, (int)surfs.size(),
                [&](int i, int worker) { MergePlaneFacesBoxed(planes, surfs[i], boxes[worker]); });

    int mergefaces = 0;
    for (struct surface *surf : surfs)
        for (struct face *f = surf->faces; f; f = f->next)
            mergefaces++;

    hprintf(h, stdout, "%i mergefaces\n", mergefaces);
}
