#include <cmath>
#include <cstdlib>
#include <cstring>

#include "compile.h"

unsigned char drawflag, notjunc, nofill, noclip, onlyents, allverbose, usehulls;
unsigned char verbose;
int hullnum;
unsigned char worldmodel;
struct brushset *brushset;
char projectpath[MAX_OS_PATH];
char bspfilename[MAX_OS_PATH];
char hullfilename[MAX_OS_PATH];
char portfilename[MAX_OS_PATH];
char pointfilename[MAX_OS_PATH];
void qprintf(const char *format, ...)
{
    Error("qprintf: not built yet");
}

void AllocGlobalTables()
{
    AllocLumpArrays();
    entities = (struct entity *)calloc(MAX_MAP_ENTITIES, sizeof(struct entity));
    miptex = (char(*)[MAX_TEXNAME])calloc(MAX_MAP_MIPTEXNAMES, MAX_TEXNAME);
    planes = (struct plane *)calloc(MAX_MAP_PLANES, sizeof(struct plane));
    validfaces = (struct face **)calloc(MAX_MAP_PLANES, sizeof(struct face *));
    edgefaces = (struct face *(*)[2])calloc(MAX_MAP_EDGES, sizeof(*edgefaces));
    if (!entities || !miptex || !planes || !validfaces || !edgefaces)
        Error("AllocGlobalTables: out of memory");
    num_entities = 0;
    nummapbrushes = 0;
    nummiptex = 0;
    numbrushplanes = 0;
}

int DriverMain(int argc, char **argv)
{
    Error("DriverMain: not built yet");
}

void MakeProjectPath(const char *source)
{
    Error("MakeProjectPath: not built yet");
}

void ProcessFile(const char *sourcebase, const char *destname)
{
    Error("ProcessFile: not built yet");
}

void CreateHulls()
{
    Error("CreateHulls: not built yet");
}

void CreateSingleHull()
{
    Error("CreateSingleHull: not built yet");
}

void ProcessEntity(int entnum)
{
    Error("ProcessEntity: not built yet");
}

void UpdateEntLump()
{
    Error("UpdateEntLump: not built yet");
}

void WriteClipHull()
{
    Error("WriteClipHull: not built yet");
}

void ReadClipHull(int hull)
{
    Error("ReadClipHull: not built yet");
}

int c_activefaces, c_peakfaces;
int c_activesurfaces, c_peaksurfaces;
int c_activewindings, c_peakwindings;
int c_activeportals, c_peakportals;
// ----------------------------------------------------------------------
// Compile records
// ----------------------------------------------------------------------

static void CountUp(int &active, int &peak)
{
    active++;
    if (active > peak)
        peak = active;
}

static void *AllocZeroed(size_t size)
{
    void *p = SafeMalloc(size);
    memset(p, 0, size);
    return p;
}

struct face *AllocFace()
{
    CountUp(c_activefaces, c_peakfaces);
    struct face *f = (struct face *)AllocZeroed(sizeof(struct face));
    f->planenum = -1;
    return f;
}

void FreeFace(struct face *f)
{
    c_activefaces--;
    free(f);
}

struct surface *AllocSurface()
{
    CountUp(c_activesurfaces, c_peaksurfaces);
    return (struct surface *)AllocZeroed(sizeof(struct surface));
}

void FreeSurface(struct surface *s)
{
    c_activesurfaces--;
    free(s);
}

struct portal *AllocPortal()
{
    CountUp(c_activeportals, c_peakportals);
    return (struct portal *)AllocZeroed(sizeof(struct portal));
}

void FreePortal(struct portal *p)
{
    c_activeportals--;
    free(p);
}

struct node *AllocNode()
{
    return (struct node *)AllocZeroed(sizeof(struct node));
}

struct brush *AllocBrush()
{
    return (struct brush *)AllocZeroed(sizeof(struct brush));
}

void PrintMemory()
{
    printf("faces   : %6i (%6i)\n", c_activefaces, c_peakfaces);
    printf("surfaces: %6i (%6i)\n", c_activesurfaces, c_peaksurfaces);
    printf("windings: %6i (%6i)\n", c_activewindings, c_peakwindings);
    printf("portals : %6i (%6i)\n", c_activeportals, c_peakportals);
}

// ----------------------------------------------------------------------
// Windings
// ----------------------------------------------------------------------

constexpr double ON_EPSILON = 0.01;
constexpr int SIDE_FRONT = 0;
constexpr int SIDE_BACK = 1;
constexpr int SIDE_ON = 2;

struct winding *NewWinding(int points)
{
    if (points > MAX_POINTS_ON_WINDING || points < 0)
        Error("NewWinding: %i points", points);
    CountUp(c_activewindings, c_peakwindings);
    size_t size = sizeof(struct winding) + (size_t)points * sizeof(vec3);
    struct winding *w = (struct winding *)AllocZeroed(size);
    w->maxpoints = points;
    w->points = (vec3 *)(w + 1);
    return w;
}

void FreeWinding(struct winding *w)
{
    c_activewindings--;
    free(w);
}

struct winding *BaseWindingForPlane(const struct plane *p)
{
    int x = -1;
    double max = -1;
    for (int i = 0; i < 3; i++) {
        double v = fabs(p->normal[i]);
        if (v > max) {
            x = i;
            max = v;
        }
    }
    if (x == -1)
        Error("BaseWindingForPlane: no axis found");

    vec3 vup = {0, 0, 0};
    switch (x) {
    case 0:
    case 1:
        vup[2] = 1;
        break;
    case 2:
        vup[0] = 1;
        break;
    }

    double v = DotProduct(vup, p->normal);
    VectorMA(vup, -v, p->normal, vup);
    VectorNormalize(vup);

    vec3 org, vright;
    VectorScale(p->normal, p->dist, org);
    CrossProduct(vup, p->normal, vright);
    VectorScale(vup, 8192, vup);
    VectorScale(vright, 8192, vright);

    struct winding *w = NewWinding(4);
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

// Distances and sides of every point of a winding against a plane; the
// entry after the last repeats the first, so edges can be walked
// without wrapping.
struct WindingSides {
    double dists[MAX_POINTS_ON_WINDING + 1];
    int sides[MAX_POINTS_ON_WINDING + 1];
    int counts[3];
};

static void ClassifyWinding(const struct winding *in, const struct plane *split, WindingSides &ws)
{
    ws.counts[0] = ws.counts[1] = ws.counts[2] = 0;
    for (int i = 0; i < in->numpoints; i++) {
        double dot = DotProduct(in->points[i], split->normal) - split->dist;
        ws.dists[i] = dot;
        if (dot > ON_EPSILON)
            ws.sides[i] = SIDE_FRONT;
        else if (dot < -ON_EPSILON)
            ws.sides[i] = SIDE_BACK;
        else
            ws.sides[i] = SIDE_ON;
        ws.counts[ws.sides[i]]++;
    }
    ws.sides[in->numpoints] = ws.sides[0];
    ws.dists[in->numpoints] = ws.dists[0];
}

// The point between p1 and p2 where the plane crosses; exact plane
// coordinates on axial components keep split points on axial planes.
static void SplitPoint(const vec3 p1, const vec3 p2, double d1, double d2, const struct plane *split,
                       vec3 mid)
{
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

static void AppendPoint(struct winding *w, const vec3 p, const char *what)
{
    if (w->numpoints >= w->maxpoints)
        Error("%s: points exceeded estimate", what);
    VectorCopy(p, w->points[w->numpoints]);
    w->numpoints++;
}

struct winding *ClipWinding(struct winding *in, const struct plane *split, bool keepon)
{
    if (in->numpoints > MAX_POINTS_ON_WINDING)
        Error("ClipWinding: points exceeded estimate");
    WindingSides ws;
    ClassifyWinding(in, split, ws);

    if (keepon && !ws.counts[SIDE_FRONT] && !ws.counts[SIDE_BACK])
        return in;
    if (!ws.counts[SIDE_FRONT]) {
        FreeWinding(in);
        return nullptr;
    }
    if (!ws.counts[SIDE_BACK])
        return in;

    struct winding *neww = NewWinding(in->numpoints + 4);
    for (int i = 0; i < in->numpoints; i++) {
        const double *p1 = in->points[i];
        if (ws.sides[i] == SIDE_ON) {
            AppendPoint(neww, p1, "ClipWinding");
            continue;
        }
        if (ws.sides[i] == SIDE_FRONT)
            AppendPoint(neww, p1, "ClipWinding");
        if (ws.sides[i + 1] == SIDE_ON || ws.sides[i + 1] == ws.sides[i])
            continue;
        const double *p2 = in->points[(i + 1) % in->numpoints];
        vec3 mid;
        SplitPoint(p1, p2, ws.dists[i], ws.dists[i + 1], split, mid);
        AppendPoint(neww, mid, "ClipWinding");
    }
    FreeWinding(in);
    return neww;
}

void DivideWinding(struct winding *in, const struct plane *split, struct winding **front,
                   struct winding **back)
{
    if (in->numpoints > MAX_POINTS_ON_WINDING)
        Error("DivideWinding: points exceeded estimate");
    WindingSides ws;
    ClassifyWinding(in, split, ws);

    *front = *back = nullptr;
    if (!ws.counts[SIDE_FRONT]) {
        *back = in;
        return;
    }
    if (!ws.counts[SIDE_BACK]) {
        *front = in;
        return;
    }

    struct winding *f = NewWinding(in->numpoints + 4);
    struct winding *b = NewWinding(in->numpoints + 4);
    *front = f;
    *back = b;
    for (int i = 0; i < in->numpoints; i++) {
        const double *p1 = in->points[i];
        if (ws.sides[i] == SIDE_ON) {
            AppendPoint(f, p1, "DivideWinding");
            AppendPoint(b, p1, "DivideWinding");
            continue;
        }
        if (ws.sides[i] == SIDE_FRONT)
            AppendPoint(f, p1, "DivideWinding");
        if (ws.sides[i] == SIDE_BACK)
            AppendPoint(b, p1, "DivideWinding");
        if (ws.sides[i + 1] == SIDE_ON || ws.sides[i + 1] == ws.sides[i])
            continue;
        const double *p2 = in->points[(i + 1) % in->numpoints];
        vec3 mid;
        SplitPoint(p1, p2, ws.dists[i], ws.dists[i + 1], split, mid);
        AppendPoint(f, mid, "DivideWinding");
        AppendPoint(b, mid, "DivideWinding");
    }
}


#ifndef TORVEX_NO_MAIN
int main(int argc, char **argv)
{
    return DriverMain(argc, argv);
}
#endif
