// Brush geometry: the plane registry, building convex brushes from map
// brushes, and growing brushes by the box of a clip hull.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <vector>

#include "brush.h"
#include "bspfile.h"
#include "cmdlib.h"
#include "driver.h"
#include "hull.h"
#include "map.h"
#include "mathlib.h"
#include "planeregistry.h"
#include "records.h"
#include "shared.h"
#include "threads.h"
#include "tooltex.h"
#include "winding.h"

[[noreturn]] static void BrushError(const BrushScratch &s, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// ======================================================================
// Plane registry
// ======================================================================

// The vector functions of mathlib where they run for every point, edge and
// side of every brush: the same operations in the same order, so the same
// values, without a call into another file.
static inline bool NearVector(const vec3 a, const vec3 b)
{
    for (int i = 0; i < 3; i++)
        if (fabs(a[i] - b[i]) > EQUAL_EPSILON)
            return false;
    return true;
}

static inline double LengthOf(const vec3 v)
{
    double length = 0;
    for (int i = 0; i < 3; i++)
        length += v[i] * v[i];
    return sqrt(length);
}

static inline void NormalizeVector(vec3 v)
{
    double length = LengthOf(v);
    if (length == 0)
        return;
    for (int i = 0; i < 3; i++)
        v[i] /= length;
}

static inline void Cross(const vec3 a, const vec3 b, vec3 out)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Dominant-axis plane type (3, 4 or 5) from the absolute values of a
// non-axial normal; ties go to x before y before z.
template <typename T>
static int DominantType(T ax, T ay, T az)
{
    if (ax >= ay && ax >= az)
        return 3;
    if (ay >= ax && ay >= az)
        return 4;
    return 5;
}

void NormalizePlane(struct plane *dp)
{
    for (int i = 0; i < 3; i++) {
        if (dp->normal[i] == -1.0) {
            dp->normal[i] = 1.0;
            dp->dist = -dp->dist;
        }
    }

    if (dp->normal[0] == 1.0) {
        dp->type = 0;
        return;
    }
    if (dp->normal[1] == 1.0) {
        dp->type = 1;
        return;
    }
    if (dp->normal[2] == 1.0) {
        dp->type = 2;
        return;
    }

    double ax = fabs(dp->normal[0]);
    double ay = fabs(dp->normal[1]);
    double az = fabs(dp->normal[2]);
    dp->type = DominantType(ax, ay, az);

    // the dominant component of a stored normal is positive
    if (dp->normal[dp->type - 3] < 0) {
        dp->normal[0] = -dp->normal[0];
        dp->normal[1] = -dp->normal[1];
        dp->normal[2] = -dp->normal[2];
        dp->dist = -dp->dist;
    }
}

int PlaneTypeForNormal(const vec3 normal)
{
    if (normal[0] == 1.0)
        return 0;
    if (normal[1] == 1.0)
        return 1;
    if (normal[2] == 1.0)
        return 2;
    if (normal[0] == -1.0 || normal[1] == -1.0 || normal[2] == -1.0)
        Error("PlaneTypeForNormal: not a canonical vector");

    float ax = (float)fabs(normal[0]);
    float ay = (float)fabs(normal[1]);
    float az = (float)fabs(normal[2]);
    return DominantType(ax, ay, az);
}

PlaneRegistry::PlaneRegistry() : table(new struct plane[MAX_MAP_PLANES]) {}

// Registry entries by distance (PlaneRegistry::Index).
//
// An entry matches only when |entry dist - dist| < 0.01 as computed. Then
// the true difference is below 0.0100000001, fifty times it below
// 0.500000005, and for distances below 1e12 in size the rounding of the
// two products adds less than 0.03: their floors, the bucket keys, differ
// by at most one. So every matching entry is in the key's bucket or in one
// of its two neighbours (entries with larger or non-finite distances are
// kept aside and always tested, and such a distance is looked up by the
// scan). Each candidate gets the scan's own test, and the lowest matching
// index is the one the scan from 0 upward returns first. Entries are only
// appended and never change; the index follows the table by itself (fewer
// entries than indexed rebuilds it; entries appended by others are indexed
// at the next lookup).
constexpr double PLANE_BUCKETS_PER_UNIT = 50;
constexpr double PLANE_BUCKET_RANGE = 1e12;

static bool PlaneBucket(double dist, long long *key)
{
    if (!(fabs(dist) < PLANE_BUCKET_RANGE))
        return false;
    *key = (long long)floor(dist * PLANE_BUCKETS_PER_UNIT);
    return true;
}

bool PlanesMatch(const struct plane *dp, const struct plane *pl)
{
    return DotProduct(dp->normal, pl->normal) > 1 - NORMAL_EPSILON &&
           fabs(dp->dist - pl->dist) < DIST_EPSILON;
}

static void SyncPlaneIndex(PlaneRegistry &r)
{
    PlaneRegistry::Index &x = r.index;
    if (x.count > r.count) {
        x.count = 0;
        x.buckets.clear();
        x.aside.clear();
    }
    for (; x.count < r.count; x.count++) {
        long long key;
        if (PlaneBucket(r.table[x.count].dist, &key))
            x.buckets[key].push_back(x.count);
        else
            x.aside.push_back(x.count);
    }
}

void FinishPlaneRegistry(PlaneRegistry &r)
{
    SyncPlaneIndex(r);
}

// The lowest registry index matching the canonical plane, or -1.
static int FirstMatchingPlane(PlaneRegistry &r, const struct plane &pl)
{
    const struct plane *planes = r.table.get();
    long long key;
    if (!PlaneBucket(pl.dist, &key)) {
        for (int i = 0; i < r.count; i++)
            if (PlanesMatch(&planes[i], &pl))
                return i;
        return -1;
    }
    SyncPlaneIndex(r);
    int found = -1;
    for (long long k = key - 1; k <= key + 1; k++) {
        auto b = r.index.buckets.find(k);
        if (b == r.index.buckets.end())
            continue;
        for (int i : b->second) {
            if (found >= 0 && i >= found)
                break;
            if (PlanesMatch(&planes[i], &pl))
                found = i;
        }
    }
    for (int i : r.index.aside) {
        if (found >= 0 && i >= found)
            break;
        if (PlanesMatch(&planes[i], &pl))
            found = i;
    }
    return found;
}

// Appends the canonical plane to the registry.
static int AddRegistryPlane(PlaneRegistry &r, const struct plane &pl)
{
    if (r.count == MAX_MAP_PLANES)
        Error("numbrushplanes == MAX_MAP_PLANES");
    r.table[r.count] = pl;
    r.count++;
    return r.count - 1;
}

int FindPlane(PlaneRegistry &r, const struct plane *dplane, int *side, const BrushScratch *brush)
{
    double len = LengthOf(dplane->normal);
    if (len < 1 - NORMAL_EPSILON || len > 1 + NORMAL_EPSILON) {
        if (brush)
            BrushError(*brush, "FindPlane: normalization error");
        Error("FindPlane: normalization error");
    }

    struct plane pl = *dplane;
    NormalizePlane(&pl);
    if (DotProduct(pl.normal, dplane->normal) > 0)
        *side = 0;
    else
        *side = 1;

    int found = FirstMatchingPlane(r, pl);
    if (found >= 0)
        return found;
    return AddRegistryPlane(r, pl);
}

// ======================================================================
// Brush construction
// ======================================================================


// ----------------------------------------------------------------------
// Building brushes on worker threads
//
// Everything about a brush's geometry depends only on its own sides: the
// face windings, the grown sides of a clip hull and the faces of those.
// What depends on the run so far is the plane registry, whose numbering is
// the order of the FindPlane calls, the checks of each face against its
// registry plane, and the messages. So a worker builds the geometry and
// records it, and the main thread replays the rest brush by brush in list
// order, in the order a single thread would have done it: per face set, per
// side, FindPlane then CheckFace; a set without faces warns; the faces of
// the first set are freed after a clip hull has grown the sides. A fatal
// error met by the worker is recorded with the place where it happened (the
// side whose winding was being made, or the growing of the sides) and
// raised when the replay reaches that place, after everything that comes
// before it; its location message, if it has one, is printed then.
// ----------------------------------------------------------------------

struct BuiltSide {
    int side;   // index in the set's sides
    struct face *f;
    struct plane plane;   // the side's plane, as the face was built on it
    int line;
    // The canonical plane FindPlane stores for a new entry, with the side
    // it gives, and whether CheckFace passed against it. When the registry
    // entry found in the replay has exactly these values, the check
    // against it is the same check and passes.
    struct plane guess;
    int guessside;
    bool checked;
};

enum { BUILD_FIRST, BUILD_GROW, BUILD_SECOND };

struct BrushBuild {
    bool skip = false;   // not built in this hull (LoadBrush returns null)
    int contents = 0;
    int sets = 0;        // face sets made: 1, or 2 for a clip hull
    std::vector<BuiltSide> built[2];
    vec3 mins[2], maxs[2];
    // where the worker was, and a fatal error it met there
    int stage = BUILD_FIRST;
    int side = 0;
    bool open = false;   // the first set does not close a volume
    bool failed = false;
    std::string message;
    bool located = false;
    int locline = 0;
};

BrushScratch::~BrushScratch()
{
    free(faces);
    free(hull_points);
    free(hull_corners);
    free(hull_edges);
}

void ReserveBrushFaces(BrushScratch &s, int n)
{
    GrowTable(s.faces, s.maxbrushfaces, n);
}

// A fatal error about the brush being built, with its location on
// standard error.
static void BrushError(const BrushScratch &s, const char *format, ...)
{
    char message[1024];
    va_list argptr;
    va_start(argptr, format);
    vsnprintf(message, sizeof(message), format, argptr);
    va_end(argptr);
    if (s.recording) {
        // Printed when the replay reaches the error.
        s.recording->located = s.currentbrush != nullptr;
        s.recording->locline = s.currentbrush ? (s.currentline ? s.currentline : s.currentbrush->line) : 0;
        Error("%s", message);
    }
    // A brush named for its location is built for a hull (Brush_LoadEntity).
    if (s.currentbrush && s.hull)
        PrintBrushLocation(*s.hull, s.currentbrush, s.currentline ? s.currentline : s.currentbrush->line, "%s", message);
    Error("%s", message);
}
constexpr double GROWN_REACH = 64;   // the largest extent of a clip hull's box

void ClearBounds(vec3 mins, vec3 maxs)
{
    for (int i = 0; i < 3; i++) {
        mins[i] = 99999;
        maxs[i] = -99999;
    }
}

void AddToBounds(vec3 mins, vec3 maxs, const vec3 v)
{
    for (int i = 0; i < 3; i++) {
        if (v[i] < mins[i])
            mins[i] = v[i];
        if (v[i] > maxs[i])
            maxs[i] = v[i];
    }
}

static void FreeFaceList(struct face *list)
{
    while (list) {
        struct face *next = list->next;
        FreeFace(list);
        list = next;
    }
}

int FindFacePlane(PlaneRegistry &r, const struct plane *dplane, int *side, const struct face *f,
                  const BrushScratch *brush)
{
    int before = r.count;
    int found = FindPlane(r, dplane, side, brush);
    if (r.count != before || PointsOnPlane(f->pts, f->numpoints, &r.table[found]))
        return found;

    // The entry found is within the registry's tolerances of the side's
    // plane, but the face reaches far enough from where the two cross to
    // leave it: take the first matching entry the face does lie on, or the
    // side's own plane.
    struct plane pl = *dplane;
    NormalizePlane(&pl);
    const struct plane *planes = r.table.get();
    for (int i = 0; i < r.count; i++)
        if (PlanesMatch(&planes[i], &pl) && PointsOnPlane(f->pts, f->numpoints, &planes[i]))
            return i;
    if (!PointsOnPlane(f->pts, f->numpoints, &pl))
        return found;   // on neither: the face check reports it
    return AddRegistryPlane(r, pl);
}

// What is wrong with a face on a given plane and side, as a message, or
// nothing: a function of the face's points and of the plane's values
// alone. *range is set when a point lies beyond the file's range.
static bool FaceFault(const struct face *f, const struct plane *pl, int planeside, double limit,
                      std::string *message, bool *range)
{
    char text[256];
    *range = false;
    if (f->numpoints < 3) {
        snprintf(text, sizeof(text), "CheckFace: %i points", f->numpoints);
        *message = text;
        return true;
    }

    vec3 facenormal;
    VectorCopy(pl->normal, facenormal);
    if (planeside) {
        facenormal[0] = -facenormal[0];
        facenormal[1] = -facenormal[1];
        facenormal[2] = -facenormal[2];
    }

    for (int i = 0; i < f->numpoints; i++) {
        const double *p1 = f->pts[i];

        // node and leaf boxes are 16-bit in the file
        for (int j = 0; j < 3; j++) {
            if (p1[j] > limit || p1[j] < -limit) {
                snprintf(text, sizeof(text), "CheckFace: BUGUS_RANGE: %c = %f is beyond the file's range of -%g to %g",
                         "xyz"[j], p1[j], MAX_MAP_COORD, MAX_MAP_COORD);
                *message = text;
                *range = true;
                return true;
            }
        }

        double d = DotProduct(p1, pl->normal) - pl->dist;
        if (d < -ON_EPSILON || d > ON_EPSILON) {
            *message = "CheckFace: point off plane";
            return true;
        }

        int j = i + 1 == f->numpoints ? 0 : i + 1;
        const double *p2 = f->pts[j];
        vec3 dir;
        VectorSubtract(p2, p1, dir);
        if (LengthOf(dir) < ON_EPSILON) {
            *message = "CheckFace: degenerate edge";
            return true;
        }

        vec3 edgenormal;
        Cross(facenormal, dir, edgenormal);
        NormalizeVector(edgenormal);
        double edgedist = DotProduct(p1, edgenormal) + ON_EPSILON;

        // every other point must lie behind the edge
        for (int k = 0; k < f->numpoints; k++) {
            if (k == i)
                continue;
            if (DotProduct(f->pts[k], edgenormal) > edgedist) {
                *message = "CheckFace: non-convex";
                return true;
            }
        }
    }
    return false;
}

void CheckFace(const BrushScratch &s, struct face *f)
{
    std::string message;
    bool range;
    if (FaceFault(f, &s.planes->table[f->planenum], f->planeside, MAX_MAP_COORD, &message, &range))
        BrushError(s, "%s", message.c_str());
}


static bool CheckBrushFace(const BrushScratch &s, const struct face *f, double limit, FaceSetFault *fault)
{
    std::string message;
    bool range;
    if (!FaceFault(f, &s.planes->table[f->planenum], f->planeside, limit, &message, &range))
        return true;
    if (range)
        BrushError(s, "%s", message.c_str());
    fault->bad = true;
    fault->message = message;
    fault->line = s.currentline;
    return false;
}

// Whether every point of side i's winding lies on at least two other
// sides. The corners of a closed brush all lie where three or more of its
// sides meet; a point on fewer can only be a piece of the base winding's
// border, which the sides of an open brush leave standing far out.
static bool SideWindingClosed(const struct mapface *sides, int numsides, int i, const struct winding *w)
{
    for (int p = 0; p < w->numpoints; p++) {
        int on = 0;
        for (int j = 0; j < numsides && on < 2; j++) {
            if (j == i)
                continue;
            double d = DotProduct(w->points[p], sides[j].plane.normal) - sides[j].plane.dist;
            if (d >= -ON_EPSILON && d <= ON_EPSILON)
                on++;
        }
        if (on < 2)
            return false;
    }
    return true;
}


// The part of side i's plane behind every other side, cut from a square of
// the given half-size; none when nothing remains. Its coordinates within a
// thousandth of a whole number are snapped to it.
static struct winding *SideWinding(const struct mapface *sides, int numsides, int i, double halfsize, RecordSet *set)
{
    struct winding *w = BaseWindingForPlane(&sides[i].plane, halfsize, set);

    // keep the part behind every other side
    for (int j = 0; j < numsides && w; j++) {
        if (j == i)
            continue;
        struct plane clipplane;
        clipplane.normal[0] = -sides[j].plane.normal[0];
        clipplane.normal[1] = -sides[j].plane.normal[1];
        clipplane.normal[2] = -sides[j].plane.normal[2];
        clipplane.dist = -sides[j].plane.dist;
        clipplane.type = sides[j].plane.type;
        w = ClipWinding(w, &clipplane, false);
    }
    if (!w)
        return nullptr;

    for (int j = 0; j < w->numpoints; j++) {
        for (int k = 0; k < 3; k++) {
            double c = w->points[j][k];
            double r = Tv_rint(c);
            if (fabs(c - r) < EQUAL_EPSILON)
                w->points[j][k] = r;
        }
    }
    return w;
}

// One winding per side (none for a side that gives no face).
static void SideWindings(const struct mapface *sides, int numsides, double halfsize,
                         std::vector<struct winding *> &ws, RecordSet *set)
{
    ws.assign((size_t)numsides, nullptr);
    for (int i = 0; i < numsides; i++)
        ws[(size_t)i] = SideWinding(sides, numsides, i, halfsize, set);
}

// Rewrites every side whose normal is not of unit length as the same plane
// with a unit normal, and drops a side that then repeats an earlier one
// (as AddBrushPlane would have); whether anything changed.
static bool NormalizeSides(struct mapface *sides, int *numsides)
{
    bool changed = false;
    int kept = 0;
    for (int i = 0; i < *numsides; i++) {
        struct plane *pl = &sides[i].plane;
        double len = LengthOf(pl->normal);
        if (len > 0 && len != 1) {
            pl->normal[0] = pl->normal[0] / len;
            pl->normal[1] = pl->normal[1] / len;
            pl->normal[2] = pl->normal[2] / len;
            pl->dist = pl->dist / len;
            changed = true;
        }
        bool repeat = false;
        for (int k = 0; k < kept && !repeat; k++)
            repeat = NearVector(sides[k].plane.normal, pl->normal) && fabs(sides[k].plane.dist - pl->dist) < ON_EPSILON;
        if (repeat) {
            changed = true;
            continue;
        }
        if (kept != i)
            sides[kept] = sides[i];
        kept++;
    }
    *numsides = kept;
    return changed;
}

// The windings of the sides from squares of the given half-size. A clip
// hull bevel keeps a normal of length 1 +- 1e-5: the square it starts from
// is off its own plane by dist * (1 - |n|^2), and its distance, scaled by
// |n|, can keep it apart from the side it repeats, which the two then cut
// away from each other. So when some winding leaves its own plane, the
// sides are rewritten with unit normals, repeats dropped, and the brush is
// built again.
static void BuildWindings(struct mapface *sides, int *numsides, double halfsize, std::vector<struct winding *> &ws,
                          RecordSet *set)
{
    SideWindings(sides, *numsides, halfsize, ws, set);
    for (int i = 0; i < *numsides; i++) {
        if (ws[(size_t)i] && !PointsOnPlane(ws[(size_t)i]->points, ws[(size_t)i]->numpoints, &sides[i].plane)) {
            if (NormalizeSides(sides, numsides)) {
                for (struct winding *w : ws)
                    if (w)
                        FreeWinding(w);
                SideWindings(sides, *numsides, halfsize, ws, set);
            }
            return;
        }
    }
}

static void FreeWindings(std::vector<struct winding *> &ws)
{
    for (struct winding *&w : ws) {
        if (w)
            FreeWinding(w);
        w = nullptr;
    }
}

static bool WindingsOpen(const struct mapface *sides, int numsides, const std::vector<struct winding *> &ws)
{
    for (int i = 0; i < numsides; i++)
        if (ws[(size_t)i] && !SideWindingClosed(sides, numsides, i, ws[(size_t)i]))
            return true;
    return false;
}

// The windings of a brush's sides. They are cut from squares of half-size
// 8192 around each plane's point nearest the origin, which is what the
// brushes of most levels need and what their output has always been built
// from. A brush that reaches a coordinate of magnitude 8191 or more from
// them, or some of whose sides give no face, may have lost parts beyond
// the square's edge: it is built again from squares of half-size 2^20 (far
// beyond the file's range), and that build is taken when it closes a volume
// and reaches that far too or has a face for a side the first lost.
// set: where the windings come from (null: the heap).
static void BrushWindings(struct mapface *sides, int *numsidesp, std::vector<struct winding *> &ws,
                          RecordSet *set = nullptr)
{
    BuildWindings(sides, numsidesp, BASE_WINDING_SIZE, ws, set);
    bool far = false, lost = false;
    for (const struct winding *w : ws) {
        if (!w) {
            lost = true;
            continue;
        }
        for (int j = 0; j < w->numpoints && !far; j++)
            for (int k = 0; k < 3; k++)
                if (fabs(w->points[j][k]) >= FAR_COORD)
                    far = true;
    }
    if (!far && !lost)
        return;

    // the large build may rewrite the sides; they are put back unless it is taken
    int numsides = *numsidesp;
    std::vector<struct mapface> saved(sides, sides + numsides);
    std::vector<struct winding *> large;
    BuildWindings(sides, numsidesp, LARGE_WINDING_SIZE, large, set);
    bool take = false;
    if (!WindingsOpen(sides, *numsidesp, large)) {
        take = far || *numsidesp != numsides;
        for (size_t i = 0; i < ws.size() && !take; i++)
            if (!ws[i] && large[i])
                take = true;
    }
    if (take) {
        ws.swap(large);
    } else {
        std::copy(saved.begin(), saved.end(), sides);
        *numsidesp = numsides;
    }
    FreeWindings(large);
}

bool MapBrushBounds(const struct mapbrush *mb, vec3 mins, vec3 maxs)
{
    ClearBounds(mins, maxs);
    std::vector<struct mapface> sides(mb->faces, mb->faces + mb->numfaces);
    std::vector<struct winding *> ws;
    int numsides = mb->numfaces;
    BrushWindings(sides.data(), &numsides, ws);
    bool any = false;
    bool open = WindingsOpen(sides.data(), numsides, ws);
    for (const struct winding *w : ws) {
        if (!w)
            continue;
        any = true;
        for (int j = 0; j < w->numpoints; j++)
            AddToBounds(mins, maxs, w->points[j]);
    }
    FreeWindings(ws);
    return any && !open;   // an open brush builds nothing
}

// The range a face's points must lie in: the file's, and for a brush grown
// by a clip hull's box that box's reach beyond it (clip nodes have no box).
static double FaceRange(bool grown)
{
    return grown ? MAX_MAP_COORD + GROWN_REACH : MAX_MAP_COORD;
}

// The faces of the sides in s.faces; grown: the sides of a brush grown by
// a clip hull's box.
static void CreateBrushFaces(BrushScratch &s, bool grown = false)
{
    ClearBounds(s.brush_mins, s.brush_maxs);
    s.brush_faces = nullptr;
    s.brush_fault = FaceSetFault();

    // an error while cutting the windings comes before any face of the set
    if (s.recording)
        s.recording->side = 0;
    std::vector<struct winding *> ws;
    BrushWindings(s.faces, &s.numbrushfaces, ws, s.records);
    s.brush_open = WindingsOpen(s.faces, s.numbrushfaces, ws);

    for (int i = 0; i < s.numbrushfaces; i++) {
        struct winding *w = ws[(size_t)i];
        if (!w)
            continue;   // this side gives no face
        if (s.recording)
            s.recording->side = i;

        struct face *f = AllocFace(w->numpoints, RecordSetOf(w));
        f->numpoints = w->numpoints;
        for (int j = 0; j < w->numpoints; j++) {
            VectorCopy(w->points[j], f->pts[j]);
            AddToBounds(s.brush_mins, s.brush_maxs, f->pts[j]);
        }
        FreeWinding(w);
        ws[(size_t)i] = nullptr;

        s.currentline = s.faces[i].line;
        f->texturenum = s.faces[i].texinfo;
        if (s.recording) {
            // FindPlane comes with the replay; CheckFace too, unless the
            // plane found is the one checked against here.
            BuiltSide b = {i, f, s.faces[i].plane, s.faces[i].line, s.faces[i].plane, 0, false};
            NormalizePlane(&b.guess);
            b.guessside = DotProduct(b.guess.normal, s.faces[i].plane.normal) > 0 ? 0 : 1;
            std::string message;
            bool range;
            b.checked = !FaceFault(f, &b.guess, b.guessside, FaceRange(grown), &message, &range);
            s.recording->built[s.recording->stage == BUILD_FIRST ? 0 : 1].push_back(b);
            f->next = s.brush_faces;
            s.brush_faces = f;
            continue;
        }
        f->planenum = FindFacePlane(*s.planes, &s.faces[i].plane, &f->planeside, f, &s);
        f->next = s.brush_faces;
        s.brush_faces = f;
        if (!CheckBrushFace(s, f, FaceRange(grown), &s.brush_fault))
            break;
    }
    FreeWindings(ws);
    s.currentline = 0;
}

// The contents of a map brush in this hull; false when the brush is not
// built in it at all (clip brushes in hull 0, liquids in the clip hulls).
static bool BrushContents(const Hull &h, const struct mapbrush *mb, int *result)
{
    int hullnum = h.hullnum;
    int contents = CONTENTS_SOLID;

    if (mb->numfaces > 0) {
        const char *name = h.run->map.miptex[h.run->bsp.texinfo[mb->faces[ContentsSide(*h.run, mb)].texinfo].miptex];

        if (!Tv_strcasecmp(name, "clip")) {
            if (hullnum == 0)
                return false;   // clip brushes only block movement
            contents = CONTENTS_SOLID;
        } else if (name[0] == '*') {
            if (!Tv_strncasecmp(name + 1, "lava", 4))
                contents = CONTENTS_LAVA;
            else if (!Tv_strncasecmp(name + 1, "slime", 5))
                contents = CONTENTS_SLIME;
            else
                contents = CONTENTS_WATER;
        } else if (!Tv_strncasecmp(name, "sky", 3)) {
            contents = CONTENTS_SKY;
        }

        // brush entities are solid whatever their texture, and the clip
        // hulls know nothing of sky
        if (!h.worldmodel)
            contents = CONTENTS_SOLID;
        else if (hullnum != 0 && contents == CONTENTS_SKY)
            contents = CONTENTS_SOLID;

        // liquids are not in the clip hulls
        if (hullnum != 0 && contents != CONTENTS_SOLID && contents != CONTENTS_SKY)
            return false;
    }
    *result = contents;
    return true;
}

// Copies the map brush's sides into the side table of this thread.
static void LoadBrushSides(BrushScratch &s, const struct mapbrush *mb, int hullnum)
{
    ReserveBrushFaces(s, mb->numfaces);
    for (int i = 0; i < mb->numfaces; i++) {
        s.faces[i] = mb->faces[i];
        if (hullnum)
            s.faces[i].texinfo = 0;
    }
    s.numbrushfaces = mb->numfaces;
}

// Whether the first face set of a brush makes a brush: a brush without
// faces, or one whose faces reach out to the base windings' extent (a huge
// open solid that would swamp the level), or one with a face that fails its
// check, is dropped with a warning.
static bool FaceSetChecked(Hull &h, const struct mapbrush *mb, struct face *list, const FaceSetFault &fault);

static bool FaceSetMakesBrush(Hull &h, const struct mapbrush *mb, struct face *list, bool open, const FaceSetFault &fault)
{
    if (!list) {
        hprintf(h, stdout, "WARNING: couldn't create brush faces\n");
        PrintBrushLocation(h, mb, mb->line, "WARNING: couldn't create brush faces");
        return false;
    }
    if (open) {
        hprintf(h, stdout, "WARNING: brush does not close a volume, dropped\n");
        PrintBrushLocation(h, mb, mb->line, "WARNING: brush does not close a volume, dropped");
        FreeFaceList(list);
        return false;
    }
    return FaceSetChecked(h, mb, list, fault);
}

// Whether no face of a set failed its check; a brush with one that did is
// dropped with a warning at the side's line.
static bool FaceSetChecked(Hull &h, const struct mapbrush *mb, struct face *list, const FaceSetFault &fault)
{
    if (!fault.bad)
        return true;
    hprintf(h, stdout, "WARNING: %s, brush dropped\n", fault.message.c_str());
    PrintBrushLocation(h, mb, fault.line ? fault.line : mb->line, "WARNING: %s, brush dropped", fault.message.c_str());
    FreeFaceList(list);
    return false;
}

static void ExpandBrush(BrushScratch &s, int hullnum);

struct brush *LoadBrush(Hull &h, BrushScratch &s, struct mapbrush *mb)
{
    int hullnum = h.hullnum;
    int contents;
    if (!BrushContents(h, mb, &contents))
        return nullptr;

    s.brush_faces = nullptr;
    s.planes = &h.run->planes;
    LoadBrushSides(s, mb, hullnum);

    CreateBrushFaces(s);
    if (!FaceSetMakesBrush(h, mb, s.brush_faces, s.brush_open, s.brush_fault)) {
        s.brush_faces = nullptr;
        return nullptr;
    }

    if (hullnum) {
        ExpandBrush(s, hullnum);
        // the faces as drawn only served the expansion
        FreeFaceList(s.brush_faces);
        s.brush_faces = nullptr;
        CreateBrushFaces(s, true);
        if (!FaceSetChecked(h, mb, s.brush_faces, s.brush_fault)) {
            s.brush_faces = nullptr;
            return nullptr;
        }
    }

    struct brush *b = AllocBrush(&h.records);
    b->contents = contents;
    b->faces = s.brush_faces;
    VectorCopy(s.brush_mins, b->mins);
    VectorCopy(s.brush_maxs, b->maxs);
    return b;
}

// The worker's part of LoadBrush: the geometry of every face set.
static void PrepareBrush(const Hull &h, BrushScratch &s, struct mapbrush *mb, BrushBuild &r)
{
    int hullnum = h.hullnum;
    if (!BrushContents(h, mb, &r.contents)) {
        r.skip = true;
        return;
    }
    s.currentbrush = mb;
    s.recording = &r;
    try {
        s.brush_faces = nullptr;
        LoadBrushSides(s, mb, hullnum);
        r.stage = BUILD_FIRST;
        CreateBrushFaces(s);
        r.sets = 1;
        r.open = s.brush_open;
        VectorCopy(s.brush_mins, r.mins[0]);
        VectorCopy(s.brush_maxs, r.maxs[0]);
        if (s.brush_faces && !r.open && hullnum) {
            r.stage = BUILD_GROW;
            ExpandBrush(s, hullnum);
            // the first set is freed by the replay, which still checks it
            s.brush_faces = nullptr;
            r.stage = BUILD_SECOND;
            CreateBrushFaces(s, true);
            r.sets = 2;
            VectorCopy(s.brush_mins, r.mins[1]);
            VectorCopy(s.brush_maxs, r.maxs[1]);
        }
    } catch (const fatalerror &e) {
        r.failed = true;
        r.message = e.message;
    }
    s.recording = nullptr;
    s.currentbrush = nullptr;
    s.brush_faces = nullptr;
}

[[noreturn]] static void RaiseRecorded(Hull &h, const struct mapbrush *mb, const BrushBuild &r)
{
    if (r.located)
        PrintBrushLocation(h, mb, r.locline, "%s", r.message.c_str());
    Error("%s", r.message.c_str());
}

// The faces of one set, registered and checked side by side; stops before
// the side where the worker met an error, and raises it, or at the first
// face that fails its check (recorded in fault).
static struct face *ReplayFaceSet(BrushScratch &s, const struct mapbrush *mb, const BrushBuild &r, int set, FaceSetFault *fault)
{
    int stage = set == 0 ? BUILD_FIRST : BUILD_SECOND;
    bool fails = r.failed && r.stage == stage;
    struct face *list = nullptr;
    *fault = FaceSetFault();
    for (const BuiltSide &b : r.built[set]) {
        if (fails && b.side >= r.side)
            break;
        struct face *f = b.f;
        s.currentline = b.line;
        f->planenum = FindFacePlane(*s.planes, &b.plane, &f->planeside, f, &s);
        f->next = list;
        list = f;
        // The same values bit for bit (zeros of either sign included).
        const struct plane *p = &s.planes->table[f->planenum];
        bool same = b.checked && f->planeside == b.guessside &&
                    !memcmp(p->normal, b.guess.normal, sizeof(vec3)) && !memcmp(&p->dist, &b.guess.dist, sizeof(double));
        if (!same && !CheckBrushFace(s, f, FaceRange(set == 1), fault))
            break;
    }
    s.currentline = 0;
    if (fault->bad) {
        // the faces after the failing one are in no list
        bool after = false;
        for (const BuiltSide &b : r.built[set]) {
            if (after)
                FreeFace(b.f);
            else if (b.f == list)
                after = true;
        }
        return list;
    }
    if (fails)
        RaiseRecorded(*s.hull, mb, r);
    return list;
}

static void FreeBuiltSet(const BrushBuild &r, int set)
{
    for (const BuiltSide &b : r.built[set])
        FreeFace(b.f);
}

// The main thread's part of LoadBrush, in the single-threaded order.
static struct brush *ReplayBrush(BrushScratch &s, struct mapbrush *mb, int hullnum, BrushBuild &r)
{
    if (r.skip)
        return nullptr;
    FaceSetFault fault;
    struct face *list = ReplayFaceSet(s, mb, r, 0, &fault);
    if (!FaceSetMakesBrush(*s.hull, mb, list, r.open, fault)) {
        FreeBuiltSet(r, 1);   // the grown set, if the worker made it
        return nullptr;
    }
    int last = 0;
    if (hullnum) {
        if (r.failed && r.stage == BUILD_GROW)
            RaiseRecorded(*s.hull, mb, r);
        FreeFaceList(list);
        list = ReplayFaceSet(s, mb, r, 1, &fault);
        if (!FaceSetChecked(*s.hull, mb, list, fault))
            return nullptr;
        last = 1;
    }

    struct brush *b = AllocBrush(s.records);
    b->contents = r.contents;
    b->faces = list;
    VectorCopy(r.mins[last], b->mins);
    VectorCopy(r.maxs[last], b->maxs);
    return b;
}

void FreeBrushes(struct brushset *bs)
{
    struct brush *next;
    for (struct brush *b = bs->brushes; b; b = next) {
        next = b->next;
        FreeFaceList(b->faces);
        FreeRecord(b);
    }
    bs->brushes = nullptr;
}

// Brush records for the workers: an item takes one no other item is
// using and gives it back when it is done; they keep the room they grew
// to, so that a worker's tables grow once, not once per brush.
namespace {
class ScratchPool {
public:
    BrushScratch *Take()
    {
        std::lock_guard<std::mutex> g(lock);
        if (idle.empty()) {
            all.push_back(std::make_unique<BrushScratch>());
            return all.back().get();
        }
        BrushScratch *s = idle.back();
        idle.pop_back();
        return s;
    }
    void Give(BrushScratch *s)
    {
        std::lock_guard<std::mutex> g(lock);
        idle.push_back(s);
    }

private:
    std::mutex lock;
    std::vector<std::unique_ptr<BrushScratch>> all;
    std::vector<BrushScratch *> idle;
};

struct ScratchLoan {
    ScratchPool &pool;
    BrushScratch *s;
    explicit ScratchLoan(ScratchPool &p) : pool(p), s(p.Take()) {}
    ~ScratchLoan() { pool.Give(s); }
    ScratchLoan(const ScratchLoan &) = delete;
    ScratchLoan &operator=(const ScratchLoan &) = delete;
};
}  // namespace

struct brushset *Brush_LoadEntity(Hull &h, struct entity *ent)
{
    struct brushset *bset = (struct brushset *)AllocRecord(sizeof(struct brushset));
    ClearBounds(bset->mins, bset->maxs);

    qprintf(h, "--- Brush_LoadEntity ---\n");

    struct brush *solid = nullptr;
    struct brush *other = nullptr;
    int count = 0;
    auto keep = [&](struct brush *b) {
        if (!b)
            return;
        count++;
        if (b->contents == CONTENTS_SOLID) {
            b->next = solid;
            solid = b;
        } else {
            b->next = other;
            other = b;
        }
        AddToBounds(bset->mins, bset->maxs, b->mins);
        AddToBounds(bset->mins, bset->maxs, b->maxs);
    };

    std::vector<struct mapbrush *> list;
    for (struct mapbrush *mb = ent->brushes; mb; mb = mb->next)
        list.push_back(mb);
    // The brush built here, by the single-threaded build or the replay.
    BrushScratch s;
    s.hull = &h;
    s.planes = &h.run->planes;
    s.records = &h.records;
    // With two threads the replay keeps the worker waiting half the time.
    int threads = HullThreads(h);
    if (threads > 2 && list.size() >= 16) {
        std::vector<BrushBuild> builds(list.size());
        ScratchPool pool;
        RunOrdered(
            h, (int)list.size(), 64 + 8 * threads,
            [&](int k, int) {
                ScratchLoan w(pool);
                PrepareBrush(h, *w.s, list[k], builds[k]);
            },
            [&](int k) {
                s.currentbrush = list[k];
                struct brush *b = ReplayBrush(s, list[k], h.hullnum, builds[k]);
                s.currentbrush = nullptr;
                builds[k] = BrushBuild();
                keep(b);
            });
    } else {
        for (struct mapbrush *mb : list) {
            s.currentbrush = mb;
            struct brush *b = LoadBrush(h, s, mb);
            s.currentbrush = nullptr;
            keep(b);
        }
    }

    // non-solid brushes go first, so CSG clips them before the solids
    while (other) {
        struct brush *next = other->next;
        other->next = solid;
        solid = other;
        other = next;
    }
    bset->brushes = solid;

    h.brushset = bset;
    qprintf(h, "%i brushes read\n", count);
    return bset;
}

// ======================================================================
// Clip hull expansion
// ======================================================================

static const vec3 hull_size[3][2] = {
    {{0, 0, 0}, {0, 0, 0}},
    {{-16, -16, -32}, {16, 16, 24}},
    {{-32, -32, -64}, {32, 32, 24}},
};

// The box of a hull; only hulls 0 to 2 have one.
static const vec3 *HullBox(int hullnum, const char *caller)
{
    if (hullnum < 0 || hullnum > 2)
        Error("%s: bad hull number %i", caller, hullnum);
    return hull_size[hullnum];
}

void AddBrushPlane(BrushScratch &s, struct plane *pl)
{
    double l = LengthOf(pl->normal);
    if (l < 0.999 || l > 1.001)
        BrushError(s, "AddBrushPlane: bad normal");
    ReserveBrushFaces(s, s.numbrushfaces + 1);

    for (int i = 0; i < s.numbrushfaces; i++) {
        const struct plane *side = &s.faces[i].plane;
        if (NearVector(side->normal, pl->normal) && fabs(side->dist - pl->dist) < ON_EPSILON)
            return;
    }
    // Added sides take the texture of side 0.
    int tex = s.faces[0].texinfo;
    int line = s.faces[0].line;
    memset(&s.faces[s.numbrushfaces], 0, sizeof(s.faces[s.numbrushfaces]));
    s.faces[s.numbrushfaces].plane = *pl;
    s.faces[s.numbrushfaces].texinfo = tex;
    s.faces[s.numbrushfaces].line = line;
    s.numbrushfaces++;
}

void TestAddPlane(BrushScratch &s, struct plane *pl)
{
    // already a side, in either orientation
    vec3 inv;
    inv[0] = -pl->normal[0];
    inv[1] = -pl->normal[1];
    inv[2] = -pl->normal[2];
    for (int i = 0; i < s.numbrushfaces; i++) {
        const struct plane *side = &s.faces[i].plane;
        if (NearVector(side->normal, pl->normal) && fabs(side->dist - pl->dist) < ON_EPSILON)
            return;
        if (NearVector(side->normal, inv) && fabs(side->dist + pl->dist) < ON_EPSILON)
            return;
    }

    // a plane that cuts the grown brush is no bevel
    int points_front = 0;
    int points_back = 0;
    for (int i = 0; i < s.num_hull_points * 8; i++) {
        double d = DotProduct(s.hull_corners[i], pl->normal) - pl->dist;
        if (d < -ON_EPSILON) {
            if (points_front)
                return;
            points_back = 1;
        } else if (d > ON_EPSILON) {
            if (points_back)
                return;
            points_front = 1;
        }
    }

    struct plane flip = *pl;
    if (points_front) {
        flip.normal[0] = -flip.normal[0];
        flip.normal[1] = -flip.normal[1];
        flip.normal[2] = -flip.normal[2];
        flip.dist = -flip.dist;
    }
    AddBrushPlane(s, &flip);
}

int AddHullPoint(BrushScratch &s, const vec3 p, int hullnum)
{
    const vec3 *box = HullBox(hullnum, "AddHullPoint");

    for (int i = 0; i < s.num_hull_points; i++)
        if (NearVector(p, s.hull_points[i]))
            return i;

    int n = s.num_hull_points;
    GrowTable(s.hull_points, s.maxhullpoints, n + 1);
    GrowTable(s.hull_corners, s.maxhullcorners, (n + 1) * 8);
    VectorCopy(p, s.hull_points[n]);
    for (int x = 0; x < 2; x++)
        for (int y = 0; y < 2; y++)
            for (int z = 0; z < 2; z++) {
                double *c = s.hull_corners[n * 8 + x * 4 + y * 2 + z];
                c[0] = p[0] + box[x][0];
                c[1] = p[1] + box[y][1];
                c[2] = p[2] + box[z][2];
            }
    s.num_hull_points++;
    return n;
}

// AddHullEdge for points already added, at hull point indices pt1, pt2.
static void AddHullEdgeAt(BrushScratch &s, const vec3 p1, const vec3 p2, int pt1, int pt2, const vec3 *box)
{
    for (int i = 0; i < s.num_hull_edges; i++)
        if ((s.hull_edges[i][0] == pt1 && s.hull_edges[i][1] == pt2) ||
            (s.hull_edges[i][0] == pt2 && s.hull_edges[i][1] == pt1))
            return;

    GrowTable(s.hull_edges, s.maxhulledges, s.num_hull_edges + 1);
    s.hull_edges[s.num_hull_edges][0] = pt1;
    s.hull_edges[s.num_hull_edges][1] = pt2;
    s.num_hull_edges++;

    vec3 edgevec;
    VectorSubtract(p1, p2, edgevec);
    NormalizeVector(edgevec);

    // planes through the edge, moved by each corner of the box seen along
    // an axis the edge is perpendicular to
    for (int a = 0; a < 3; a++) {
        int b = (a + 1) % 3;
        int c = (a + 2) % 3;
        for (int d = 0; d < 2; d++) {
            for (int e = 0; e < 2; e++) {
                vec3 planeorg;
                VectorCopy(p1, planeorg);
                planeorg[b] += box[d][b];
                planeorg[c] += box[e][c];

                vec3 planevec = {0, 0, 0};
                planevec[a] = 1;

                struct plane pl;
                memset(&pl, 0, sizeof(pl));
                Cross(planevec, edgevec, pl.normal);
                double length = LengthOf(pl.normal);
                if (length < 1 - NORMAL_EPSILON || length > 1 + NORMAL_EPSILON)
                    continue;
                pl.dist = DotProduct(planeorg, pl.normal);
                TestAddPlane(s, &pl);
            }
        }
    }
}

void AddHullEdge(BrushScratch &s, const vec3 p1, const vec3 p2, int hullnum)
{
    const vec3 *box = HullBox(hullnum, "AddHullEdge");

    int pt1 = AddHullPoint(s, p1, hullnum);
    int pt2 = AddHullPoint(s, p2, hullnum);
    AddHullEdgeAt(s, p1, p2, pt1, pt2, box);
}

static void ExpandBrush(BrushScratch &s, int hullnum)
{
    const vec3 *box = HullBox(hullnum, "ExpandBrush");

    s.num_hull_points = 0;
    s.num_hull_edges = 0;

    // The points of the brush as drawn, with the index each gets. Adding a
    // point again later returns the same index: the scan returns the first
    // entry within VectorCompare's tolerance, and a point either met such
    // an entry, which stays the first, or became the entry after all those
    // it is not near, and is near itself (a difference that is not a
    // number passes that test too). So the edges take these indices.
    std::vector<int> &pointindex = s.pointindex;
    pointindex.clear();
    for (struct face *f = s.brush_faces; f; f = f->next)
        for (int i = 0; i < f->numpoints; i++)
            pointindex.push_back(AddHullPoint(s, f->pts[i], hullnum));

    // push every side out by the box corner that reaches furthest along it
    for (int i = 0; i < s.numbrushfaces; i++) {
        struct plane *p = &s.faces[i].plane;
        vec3 corner;
        for (int x = 0; x < 3; x++) {
            if (p->normal[x] > 0)
                corner[x] = box[1][x];
            else if (p->normal[x] < 0)
                corner[x] = box[0][x];
            else
                corner[x] = 0;
        }
        p->dist += DotProduct(corner, p->normal);
    }

    // the axial sides of the grown bounding box
    for (int i = 0; i < 3; i++) {
        struct plane pl;
        memset(&pl, 0, sizeof(pl));
        pl.normal[i] = -1;
        pl.dist = -s.brush_mins[i] - box[0][i];
        AddBrushPlane(s, &pl);

        memset(&pl, 0, sizeof(pl));
        pl.normal[i] = 1;
        pl.dist = s.brush_maxs[i] + box[1][i];
        AddBrushPlane(s, &pl);
    }

    // bevels along the edges
    size_t first = 0;
    for (struct face *f = s.brush_faces; f; f = f->next) {
        for (int i = 0; i < f->numpoints; i++) {
            int j = (i + 1) % f->numpoints;
            AddHullEdgeAt(s, f->pts[i], f->pts[j], pointindex[first + (size_t)i], pointindex[first + (size_t)j], box);
        }
        first += (size_t)f->numpoints;
    }
}
