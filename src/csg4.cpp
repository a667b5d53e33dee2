// Brush CSG: every brush face is clipped against every other overlapping
// brush of the entity, the pieces that end up inside another brush are
// dropped (or relabelled when a solid brush sits inside a liquid or sky),
// and the survivors are merged per plane and grouped into surfaces.
#include <cstring>

#include "compile.h"

struct face **validfaces;   // MAX_MAP_PLANES list heads
struct face *outside;
struct face *inside;
int brushfaces, csgfaces, csgmergefaces;

struct face *NewFaceFromFace(const struct face *in, int maxpoints)
{
    struct face *newf = AllocFace(maxpoints);
    newf->planenum = in->planenum;
    newf->planeside = in->planeside;
    newf->texturenum = in->texturenum;
    newf->contents[0] = in->contents[0];
    newf->contents[1] = in->contents[1];
    newf->original = in->original;
    return newf;
}

// Appends a point to a piece being built by SplitFace; a piece may never
// grow past the point table of a face.
static void AppendSplitPoint(struct face *f, const vec3 p)
{
    if (f->numpoints >= f->maxpoints)
        Error("SplitFace: numpoints > maxpoints");
    VectorCopy(p, f->pts[f->numpoints]);
    f->numpoints++;
}

void SplitFace(struct face *in, const struct plane *split, struct face **front, struct face **back)
{
    enum { SIDE_FRONT = 0, SIDE_BACK = 1, SIDE_ON = 2 };

    if (in->numpoints < 0)
        Error("SplitFace: freed face");
    int n = in->numpoints;
    struct PointSides ps;
    ClassifyPoints(in->pts, n, split, ps);
    const double *dists = ps.dists;
    const int *sides = ps.sides;
    const int *counts = ps.counts;

    // A face lying wholly on the plane goes to the back.
    if (!counts[SIDE_FRONT]) {
        *front = nullptr;
        *back = in;
        return;
    }
    if (!counts[SIDE_BACK]) {
        *front = in;
        *back = nullptr;
        return;
    }

    // Each crossing of the plane adds a point to both pieces.
    int crossings = 0;
    for (int i = 0; i < n; i++)
        if (sides[i] != SIDE_ON && sides[i + 1] != SIDE_ON && sides[i + 1] != sides[i])
            crossings++;
    struct face *newback = NewFaceFromFace(in, counts[SIDE_BACK] + counts[SIDE_ON] + crossings);
    struct face *newfront = NewFaceFromFace(in, counts[SIDE_FRONT] + counts[SIDE_ON] + crossings);

    for (int i = 0; i < n; i++) {
        const double *p1 = in->pts[i];

        if (sides[i] == SIDE_ON) {
            AppendSplitPoint(newfront, p1);
            AppendSplitPoint(newback, p1);
            continue;
        }
        if (sides[i] == SIDE_FRONT)
            AppendSplitPoint(newfront, p1);
        else
            AppendSplitPoint(newback, p1);

        if (sides[i + 1] == SIDE_ON || sides[i + 1] == sides[i])
            continue;

        // The edge to the next point crosses the plane.
        const double *p2 = in->pts[(i + 1) % n];
        vec3 mid;
        PlaneSplitPoint(p1, p2, dists[i], dists[i + 1], split, mid);
        AppendSplitPoint(newfront, mid);
        AppendSplitPoint(newback, mid);
    }

    FreeFace(in);
    *front = newfront;
    *back = newback;
}

void CopyFacesToOutside(struct brush *b)
{
    outside = nullptr;
    for (struct face *f = b->faces; f; f = f->next) {
        brushfaces++;
        struct face *newf = CopyFace(f);
        newf->contents[0] = CONTENTS_EMPTY;
        newf->contents[1] = b->contents;
        newf->next = outside;
        outside = newf;
    }
}

void ClipInside(int splitplane, int frontside, bool precedence)
{
    const struct plane *split = &planes[splitplane];
    struct face *insidelist = nullptr;
    struct face *next;

    for (struct face *f = inside; f; f = next) {
        next = f->next;
        struct face *outpiece;
        struct face *inpiece;

        if (f->planenum == splitplane) {
            // Coplanar with the clipping face: a face of the same facing on
            // an earlier brush stays out, everything else counts as inside.
            if (f->planeside == frontside && !precedence) {
                outpiece = f;
                inpiece = nullptr;
            } else {
                outpiece = nullptr;
                inpiece = f;
            }
        } else {
            struct face *frags[2];
            SplitFace(f, split, &frags[0], &frags[1]);
            outpiece = frags[frontside];
            inpiece = frags[!frontside];
        }

        if (outpiece) {
            outpiece->next = outside;
            outside = outpiece;
        }
        if (inpiece) {
            inpiece->next = insidelist;
            insidelist = inpiece;
        }
    }

    inside = insidelist;
}

void FreeInside(int contents)
{
    struct face *next;
    for (struct face *f = inside; f; f = next) {
        next = f->next;
        if (contents == CONTENTS_SOLID) {
            FreeFace(f);
        } else {
            f->contents[0] = contents;
            f->next = outside;
            outside = f;
        }
    }
    inside = nullptr;
}

void SaveOutside(bool mirror)
{
    struct face *next;
    for (struct face *f = outside; f; f = next) {
        next = f->next;
        csgfaces++;
        Draw_DrawFace(f);
        int planenum = f->planenum;

        struct face *twin = nullptr;
        if (mirror) {
            // The twin faces into the non-solid brush.
            twin = NewFaceFromFace(f, f->numpoints);
            twin->numpoints = f->numpoints;
            twin->planeside = f->planeside ^ 1;
            twin->contents[0] = f->contents[1];
            twin->contents[1] = f->contents[0];
            for (int i = 0; i < f->numpoints; i++)
                VectorCopy(f->pts[f->numpoints - 1 - i], twin->pts[i]);
        }

        validfaces[planenum] = MergeFaceToList(f, validfaces[planenum]);
        if (twin)
            validfaces[planenum] = MergeFaceToList(twin, validfaces[planenum]);
        validfaces[planenum] = FreeMergeListScraps(validfaces[planenum]);
    }
    outside = nullptr;
}

struct surface *BuildSurfaces()
{
    struct surface *surfhead = nullptr;

    for (int i = 0; i < numbrushplanes; i++) {
        if (!validfaces[i])
            continue;
        struct surface *s = AllocSurface();
        s->planenum = i;
        s->next = surfhead;
        surfhead = s;
        s->faces = validfaces[i];
        for (struct face *f = s->faces; f; f = f->next)
            csgmergefaces++;
        CalcSurfaceInfo(s);
    }

    return surfhead;
}

struct surface *CSGFaces(struct brushset *bs)
{
    qprintf("---- CSGFaces ----\n");

    memset(validfaces, 0, sizeof(struct face *) * MAX_MAP_PLANES);
    csgmergefaces = 0;
    brushfaces = 0;
    csgfaces = 0;
    Draw_ClearWindow();

    for (struct brush *b1 = bs->brushes; b1; b1 = b1->next) {
        CopyFacesToOutside(b1);

        // Brushes after b1 in the list win coplanar faces facing the same way.
        bool precedence = false;
        for (struct brush *b2 = bs->brushes; b2; b2 = b2->next) {
            if (b2 == b1) {
                precedence = true;
                continue;
            }

            int i;
            for (i = 0; i < 3; i++)
                if (b1->mins[i] > b2->maxs[i] || b1->maxs[i] < b2->mins[i])
                    break;
            if (i < 3)
                continue;   // disjoint boxes

            inside = outside;
            outside = nullptr;

            for (struct face *f = b2->faces; f; f = f->next)
                ClipInside(f->planenum, f->planeside, precedence);

            // What is left lies inside b2: a solid brush face inside a
            // liquid or sky keeps that as its front contents.
            if (b1->contents == CONTENTS_SOLID && b2->contents <= CONTENTS_WATER)
                FreeInside(b2->contents);
            else
                FreeInside(CONTENTS_SOLID);
        }

        SaveOutside(b1->contents != CONTENTS_SOLID);
    }

    struct surface *surfaces = BuildSurfaces();

    qprintf("%5i brushfaces\n", brushfaces);
    qprintf("%5i csgfaces\n", csgfaces);
    qprintf("%5i mergedfaces\n", csgmergefaces);

    return surfaces;
}
