// Point and segment lookups in a compiled clip hull (the clip nodes of
// the BSP file), as the game's own collision does them: a point exactly
// on a plane counts as in front of it.
#include <vector>

#include "bspfile.h"
#include "gamerules.h"
#include "shared.h"

// A stretch [t0, t1] of a segment (0 at its start, 1 at its end) in one
// leaf of the hull.
struct TracePiece {
    double t0, t1;
    int contents;
};

static double PlaneDistance(const struct dplane *pl, const double p[3])
{
    return p[0] * pl->normal[0] + p[1] * pl->normal[1] + p[2] * pl->normal[2] - pl->dist;
}

// A child that is a node must lie inside the lump; anything else ends
// the walk as solid, so a broken hull never loops or reads past its end.
static bool ValidNode(const ClipHull &h, int num)
{
    return num >= 0 && num < h.numnodes && h.nodes[num].planenum >= 0 && h.nodes[num].planenum < h.numplanes;
}

int ClipPointContents(const ClipHull &h, const double p[3])
{
    int num = h.head;
    for (int steps = 0; num >= 0; steps++) {
        if (!ValidNode(h, num) || steps > h.numnodes)
            return CONTENTS_SOLID;
        const struct dclipnode &n = h.nodes[num];
        num = PlaneDistance(&h.planes[n.planenum], p) >= 0 ? n.children[0] : n.children[1];
    }
    return num;
}

static void TraceSegment_r(const ClipHull &h, int num, double t0, double t1, const double a[3], const double b[3],
                           int depth, std::vector<TracePiece> &pieces)
{
    if (num < 0 || depth > h.numnodes || !ValidNode(h, num)) {
        pieces.push_back({t0, t1, num < 0 ? num : CONTENTS_SOLID});
        return;
    }
    const struct dclipnode &n = h.nodes[num];
    const struct dplane *pl = &h.planes[n.planenum];
    double p0[3], p1[3];
    for (int i = 0; i < 3; i++) {
        p0[i] = a[i] + t0 * (b[i] - a[i]);
        p1[i] = a[i] + t1 * (b[i] - a[i]);
    }
    double d0 = PlaneDistance(pl, p0), d1 = PlaneDistance(pl, p1);
    if (d0 >= 0 && d1 >= 0) {
        TraceSegment_r(h, n.children[0], t0, t1, a, b, depth + 1, pieces);
        return;
    }
    if (d0 < 0 && d1 < 0) {
        TraceSegment_r(h, n.children[1], t0, t1, a, b, depth + 1, pieces);
        return;
    }
    // The segment crosses the plane: the part on the start's side first.
    double t = t0 + (t1 - t0) * (d0 / (d0 - d1));
    int nearside = d0 >= 0 ? 0 : 1;
    TraceSegment_r(h, n.children[nearside], t0, t, a, b, depth + 1, pieces);
    TraceSegment_r(h, n.children[!nearside], t, t1, a, b, depth + 1, pieces);
}

// The leaves the segment from a to b passes through, in order from a.
static void TraceClipSegment(const ClipHull &h, const double a[3], const double b[3], std::vector<TracePiece> &pieces)
{
    pieces.clear();
    TraceSegment_r(h, h.head, 0, 1, a, b, 0, pieces);
}

int DropOnFloor(const ClipHull &h, const double start[3], double depth)
{
    double end[3] = {start[0], start[1], start[2] - depth};
    std::vector<TracePiece> pieces;
    TraceClipSegment(h, start, end, pieces);
    bool open = false;
    for (const TracePiece &p : pieces) {
        if (p.contents != CONTENTS_SOLID)
            open = true;
        else if (open)
            return DROP_LANDS;
    }
    return open ? DROP_NO_FLOOR : DROP_IN_SOLID;
}
