// Polygons on planes: windings, the classification of points against a
// plane and the one cut of a polygon by it.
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
#include "mathlib.h"
#include "records.h"
#include "shared.h"
#include "winding.h"

// ----------------------------------------------------------------------
// Windings
// ----------------------------------------------------------------------

constexpr int SIDE_FRONT = 0;
// The side values also index the three counts in PointSides, so they must stay 0, 1 and 2.
constexpr int SIDE_BACK = 1;
constexpr int SIDE_ON = 2;

// Builds a square with sides of 2 * halfsize around the point normal * dist, wound clockwise as
// seen from the side the normal points to. The normal must have unit length. For normal (0, 0, 1),
// dist 16 and halfsize 100 the corners are (100, 100, 16), (100, -100, 16), (-100, -100, 16) and
// (-100, 100, 16).
struct winding *BaseWindingForPlane(const struct plane *p, double halfsize, RecordSet *set)
{
    int x = -1;
    double max = -1;
    for (int i = 0; i < 3; i++) {
        double v = fabs(p->normal[i]);
        // A tie keeps the lower axis, since only a strictly larger component replaces it.
        if (v > max) {
            x = i;
            max = v;
        }
    }
    // Even a zero normal picks axis 0, because 0 > -1; x stays -1 only when every component is
    // NaN.
    if (x == -1)
        Error("BaseWindingForPlane: no axis found");

    vec3 vup = {0, 0, 0};
    // The up vector starts on an axis other than the dominant one, so it can't be parallel to the
    // normal and vanish in the projection below.
    switch (x) {
    case 0:
    case 1:
        vup[2] = 1;
        break;
    case 2:
        vup[0] = 1;
        break;
    }

    // Taking away the part along the normal lays vup in the plane.
    double v = DotProduct(vup, p->normal);
    VectorMA(vup, -v, p->normal, vup);
    VectorNormalize(vup);

    vec3 org, vright;
    VectorScale(p->normal, p->dist, org);
    CrossProduct(vup, p->normal, vright);
    VectorScale(vup, halfsize, vup);
    VectorScale(vright, halfsize, vright);

    struct winding *w = NewWinding(4, set);
    VectorSubtract(org, vright, w->points[0]);
    VectorAdd(w->points[0], vup, w->points[0]);
    VectorAdd(org, vright, w->points[1]);
    VectorAdd(w->points[1], vup, w->points[1]);
    VectorAdd(org, vright, w->points[2]);
    VectorSubtract(w->points[2], vup, w->points[2]);
    VectorSubtract(org, vright, w->points[3]);
    VectorSubtract(w->points[3], vup, w->points[3]);
    w->numpoints = 4;
    return w;
}

// Fills in the signed distance and side of each point, plus the totals per side that let callers
// skip a cut. Needs at least one point, because entry 0 is repeated at the end. For small polygons
// ps.dists and ps.sides point to buffers inside ps itself, so they are tied to that object.
void ClassifyPoints(const vec3 *points, int numpoints, const struct plane *split, struct PointSides &ps)
{
    if (numpoints > MAX_POINTS_ON_WINDING) {
        ps.dheap.resize((size_t)numpoints + 1);
        ps.sheap.resize((size_t)numpoints + 1);
        ps.dists = ps.dheap.data();
        ps.sides = ps.sheap.data();
    } else {
        ps.dists = ps.dbuf;
        ps.sides = ps.sbuf;
    }
    // The plane and the counts in locals: the stores to the distances and
    // sides cannot then be taken to change them. The distance is
    // DotProduct's sum, term by term in its order.
    double *dists = ps.dists;
    int *sides = ps.sides;
    const double nx = split->normal[0], ny = split->normal[1], nz = split->normal[2], dist = split->dist;
    int counts[3] = {0, 0, 0};
    for (int i = 0; i < numpoints; i++) {
        double dot = points[i][0] * nx + points[i][1] * ny + points[i][2] * nz - dist;
        dists[i] = dot;
        int side;
        // A distance of exactly ON_EPSILON, positive or negative, counts as on the plane.
        if (dot > ON_EPSILON)
            side = SIDE_FRONT;
        else if (dot < -ON_EPSILON)
            side = SIDE_BACK;
        else
            side = SIDE_ON;
        sides[i] = side;
        counts[side]++;
    }
    ps.counts[0] = counts[0];
    ps.counts[1] = counts[1];
    ps.counts[2] = counts[2];
    // The repeated first entry lets edge loops read i + 1 for the last point without wrapping.
    sides[numpoints] = sides[0];
    dists[numpoints] = dists[0];
}

// The point between p1 and p2 (at distances d1, d2) where the plane
// crosses; axial components take the plane's coordinate exactly.
static void PlaneSplitPoint(const vec3 p1, const vec3 p2, double d1, double d2, const struct plane *split, vec3 mid)
{
    // The caller passes distances of opposite sign, so the divisor is never zero. With d1 = 30 and
    // d2 = -10 the point lies 0.75 of the way from p1 to p2.
    double dot = d1 / (d1 - d2);
    for (int j = 0; j < 3; j++) {
        if (split->normal[j] == 1)
            mid[j] = split->dist;
        else if (split->normal[j] == -1)
            mid[j] = -split->dist;
        else
            mid[j] = p1[j] + dot * (p2[j] - p1[j]);
    }
}

static void AppendCutPoint(PointList &l, const vec3 p)
{
    if (*l.count >= l.max)
        Error("%s", l.overflow);
    VectorCopy(p, l.pts[*l.count]);
    (*l.count)++;
}

// Walks the edges once, sending points on the plane and crossing points to both lists; a null list
// drops its side. Cutting the square (0,0), (0,64), (64,64), (64,0) at x = 16, normal +x, gives
// back (0,0), (0,64), (16,64), (16,0) and front (16,64), (64,64), (64,0), (16,0). The output must
// not overlap pts.
void CutPolygon(const vec3 *pts, int n, const struct PointSides &ps, const struct plane *split, PointList *front,
                PointList *back)
{
    for (int i = 0; i < n; i++) {
        const double *p1 = pts[i];
        if (ps.sides[i] == SIDE_ON) {
            if (front)
                AppendCutPoint(*front, p1);
            if (back)
                AppendCutPoint(*back, p1);
            continue;
        }
        if (ps.sides[i] == SIDE_FRONT) {
            if (front)
                AppendCutPoint(*front, p1);
        } else if (back) {
            AppendCutPoint(*back, p1);
        }
        // An end point on the plane is appended in its own turn, so a crossing point here would
        // duplicate it.
        if (ps.sides[i + 1] == SIDE_ON || ps.sides[i + 1] == ps.sides[i])
            continue;
        // The edge to the next point crosses the plane.
        const double *p2 = pts[(i + 1) % n];
        vec3 mid;
        PlaneSplitPoint(p1, p2, ps.dists[i], ps.dists[i + 1], split, mid);
        if (front)
            AppendCutPoint(*front, mid);
        if (back)
            AppendCutPoint(*back, mid);
    }
}

// Counts what CutPolygon appends for one side, so its crossing test must match the one there. The
// square cut at x = 16 needs 2 + 0 + 2 = 4 on either side.
int CutRoomExact(const struct PointSides &ps, int n, int side)
{
    int room = ps.counts[side] + ps.counts[SIDE_ON];
    for (int i = 0; i < n; i++)
        if (ps.sides[i] != SIDE_ON && ps.sides[i + 1] != SIDE_ON && ps.sides[i + 1] != ps.sides[i])
            room++;
    return room;
}

// A room held to the cap of n + 4.
static int CappedRoom(int room, int n)
{
    return room < n + 4 ? room : n + 4;
}

int CutRoom(const struct PointSides &ps, int n, int side)
{
    return CappedRoom(CutRoomExact(ps, n, side), n);
}

// A cut piece can go back into the record of the polygon it is cut from
// when the record has room for every point the cut gives it (an exact
// room below the cap: a cut that needs more takes a record of its own and
// stops where it always has).
static bool PieceFits(int exactroom, int n, int maxpoints)
{
    return exactroom < n + 4 && exactroom <= maxpoints;
}

// Keeps the front part and takes over the input: the result is the same record, a new one with the
// input freed, or null with the input freed. Callers must go on with the returned pointer only.
struct winding *ClipWinding(struct winding *in, const struct plane *split, bool keepon)
{
    struct PointSides ws;
    ClassifyPoints(in->points, in->numpoints, split, ws);

    // Without keepon, a polygon lying wholly on the plane has no front points and is freed by the
    // next test.
    if (keepon && !ws.counts[SIDE_FRONT] && !ws.counts[SIDE_BACK])
        return in;
    if (!ws.counts[SIDE_FRONT]) {
        FreeWinding(in);
        return nullptr;
    }
    if (!ws.counts[SIDE_BACK])
        return in;

    int n = in->numpoints;
    int exact = CutRoomExact(ws, n, SIDE_FRONT);
    if (PieceFits(exact, n, in->maxpoints)) {
        // Cutting in place needs a copy: if point 0 is in front and point 1 behind, the crossing
        // point goes into slot 1 before point 1 is read.
        PointCopy copy;
        const vec3 *pts = copy.Of(in->points, n);
        // The cut appends through this count, so it restarts at zero; n keeps the old value.
        in->numpoints = 0;
        PointList kept = {in->points, &in->numpoints, in->maxpoints, "ClipWinding: points exceeded estimate"};
        CutPolygon(pts, n, ws, split, &kept, nullptr);
        return in;
    }
    struct winding *neww = NewWinding(CappedRoom(exact, n), RecordSetOf(in));
    PointList kept = {neww->points, &neww->numpoints, neww->maxpoints, "ClipWinding: points exceeded estimate"};
    CutPolygon(in->points, n, ws, split, &kept, nullptr);
    // Freed only now, since the cut reads its points.
    FreeWinding(in);
    return neww;
}

// Splits the input into both sides and takes it over. An uncut polygon is handed on whole with the
// other output null; one lying on the plane goes to the back.
void DivideWinding(struct winding *in, const struct plane *split, struct winding **front,
                   struct winding **back)
{
    struct PointSides ws;
    ClassifyPoints(in->points, in->numpoints, split, ws);

    *front = *back = nullptr;
    if (!ws.counts[SIDE_FRONT]) {
        *back = in;
        return;
    }
    if (!ws.counts[SIDE_BACK]) {
        *front = in;
        return;
    }

    int n = in->numpoints;
    int frontexact = CutRoomExact(ws, n, SIDE_FRONT);
    bool reuse = PieceFits(frontexact, n, in->maxpoints);
    RecordSet *set = RecordSetOf(in);
    // Only the front piece can take over the input's record; the back piece gets a new one.
    struct winding *f = reuse ? in : NewWinding(CappedRoom(frontexact, n), set);
    struct winding *b = NewWinding(CutRoom(ws, n, SIDE_BACK), set);
    *front = f;
    *back = b;
    PointCopy copy;
    const vec3 *pts = reuse ? copy.Of(in->points, n) : in->points;
    if (reuse)
        in->numpoints = 0;
    PointList fl = {f->points, &f->numpoints, f->maxpoints, "DivideWinding: points exceeded estimate"};
    PointList bl = {b->points, &b->numpoints, b->maxpoints, "DivideWinding: points exceeded estimate"};
    CutPolygon(pts, n, ws, split, &fl, &bl);
    // The input now is the front piece, so it must not be freed.
    if (reuse)
        return;
    FreeWinding(in);
}
