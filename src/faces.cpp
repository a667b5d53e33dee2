// Face services of the tree stage (subdivision by texture extent, regathering
// a finished tree's node faces) and the welding of a model's node faces into
// shared output vertexes and edges.
#include <deque>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <unordered_map>
#include <vector>
#include <cstdint>

#include "bspfile.h"
#include "cmdlib.h"
#include "csg.h"
#include "driver.h"
#include "faces.h"
#include "hull.h"
#include "map.h"
#include "mathlib.h"
#include "records.h"
#include "region.h"
#include "shared.h"

// ======================================================================
// Face subdivision
// ======================================================================

constexpr float SUBDIVIDE_SIZE = 240;   // largest texel extent left whole
constexpr float SUBDIVIDE_CUT = 224;    // cut position above the minimum

int64_t SubdivisionPieces(const struct face *f, const struct texinfo *tex)
{
    // Every piece spans at most SUBDIVIDE_SIZE texels along both axes, so
    // no fewer pieces than the extents along each axis, and the area in
    // texture space, allow. (The pieces cover the face.)
    if (f->numpoints < 3)
        return 1;
    auto texel = [&](int i, int k) {
        return f->pts[i][0] * tex->vecs[k][0] + f->pts[i][1] * tex->vecs[k][1] + f->pts[i][2] * tex->vecs[k][2];
    };
    double smin = INFINITY, smax = -INFINITY, tmin = INFINITY, tmax = -INFINITY;
    for (int i = 0; i < f->numpoints; i++) {
        double s = texel(i, 0), t = texel(i, 1);
        smin = std::min(smin, s);
        smax = std::max(smax, s);
        tmin = std::min(tmin, t);
        tmax = std::max(tmax, t);
    }
    const double piece = (double)SUBDIVIDE_SIZE * SUBDIVIDE_SIZE;
    double pieces = std::max({ceil((smax - smin) / SUBDIVIDE_SIZE), ceil((tmax - tmin) / SUBDIVIDE_SIZE), 1.0});
    // The area is no more than that of the box around the face.
    if ((smax - smin) * (tmax - tmin) / piece > pieces) {
        double area = 0;
        for (int i = 0; i < f->numpoints; i++) {
            int j = (i + 1) % f->numpoints;
            area += (texel(i, 0) - smin) * (texel(j, 1) - tmin) - (texel(j, 0) - smin) * (texel(i, 1) - tmin);
        }
        pieces = std::max(pieces, floor(fabs(area) / 2 / piece));
    }
    if (!std::isfinite(pieces) || pieces > 1e15)
        return (int64_t)1e15;
    return (int64_t)pieces;
}

// The map side a face comes from, for the location of a message: the first
// side with the face's projection and facing its way.
static const struct mapbrush *SideOfFace(const Hull &h, const struct face *f, int *line)
{
    vec3 normal;
    VectorCopy(h.run->planes.table[f->planenum].normal, normal);
    if (f->planeside)
        VectorScale(normal, -1, normal);
    for (int i = 0; i < h.run->map.nummapbrushes; i++) {
        const struct mapbrush *mb = h.run->map.mapbrushes[i];
        for (int j = 0; mb && j < mb->numfaces; j++) {
            const struct mapface *side = &mb->faces[j];
            if (side->texinfo == f->texturenum && DotProduct(side->plane.normal, normal) > 0.999) {
                *line = side->line;
                return mb;
            }
        }
    }
    return nullptr;
}

// Stops before a face is cut into more pieces than the file can hold: the
// cutting alone would run for a long time and fill the memory. Run on the
// calling thread before the tree is built, so that the first such face in
// list order is the one named, whatever the thread count.
static void CheckSubdivision(Hull &h, const struct face *f, const struct texinfo *tex)
{
    int64_t pieces = SubdivisionPieces(f, tex);
    if (pieces <= MAX_MAP_FACES)
        return;
    double scale[2];
    for (int k = 0; k < 2; k++) {
        double len = sqrt(tex->vecs[k][0] * tex->vecs[k][0] + tex->vecs[k][1] * tex->vecs[k][1] +
                          tex->vecs[k][2] * tex->vecs[k][2]);
        scale[k] = len > 0 ? 1 / len : 0;
    }
    vec3 mid = {0, 0, 0};
    for (int i = 0; i < f->numpoints; i++)
        VectorAdd(mid, f->pts[i], mid);
    VectorScale(mid, 1.0 / f->numpoints, mid);
    const char *name = tex->miptex >= 0 && tex->miptex < h.run->map.nummiptex ? h.run->map.miptex[tex->miptex] : "?";
    int line = 0;
    if (const struct mapbrush *mb = SideOfFace(h, f, &line))
        PrintBrushLocation(h, mb, line,
                           "texture %s with scale %g %g: the face would be subdivided into at least %lld "
                           "faces, more than the file can hold (%i)",
                           name, scale[0], scale[1], (long long)pieces, MAX_MAP_FACES);
    Error("SubdivideFace: the face of texture %s around (%.0f %.0f %.0f) with texture scale %g %g would "
          "be subdivided into at least %lld faces, more than the file can hold (%i)",
          name, mid[0], mid[1], mid[2], scale[0], scale[1], (long long)pieces, MAX_MAP_FACES);
}

void CheckSubdivisionSizes(Hull &h, const struct surface *surfaces)
{
    // The tree cuts faces into fragments and subdivides each: all of them
    // together need at least as many pieces as the whole face would.
    for (const struct surface *s = surfaces; s; s = s->next)
        for (const struct face *f = s->faces; f; f = f->next) {
            const struct texinfo *tex = &h.run->bsp.texinfo[f->texturenum];
            if (!(tex->flags & TEXFLAG_SKY_LIQUID))
                CheckSubdivision(h, f, tex);
        }
}

void SubdivideFace(const Hull &h, struct face *f, struct face **prevptr)
{
    const struct texinfo *tex = &h.run->bsp.texinfo[f->texturenum];
    if (tex->flags & TEXFLAG_SKY_LIQUID)
        return;

    for (int axis = 0; axis < 2; axis++) {
        for (;;) {
            // The range starts empty, so that a face lying wholly beyond
            // any fixed start value still gets its own range.
            float mins = INFINITY;
            float maxs = -INFINITY;
            vec3 temp;
            for (int i = 0; i < 3; i++)
                temp[i] = tex->vecs[axis][i];
            for (int i = 0; i < f->numpoints; i++) {
                double v = DotProduct(f->pts[i], temp);
                if (v < mins)
                    mins = (float)v;
                if (v > maxs)
                    maxs = (float)v;
            }

            if (maxs - mins <= SUBDIVIDE_SIZE)
                break;

            // Cut SUBDIVIDE_CUT texels above the minimum along this axis.
            struct plane plane;
            double v = VectorLength(temp);
            VectorCopy(temp, plane.normal);
            VectorNormalize(plane.normal);
            plane.dist = (mins + SUBDIVIDE_CUT) / v;
            plane.type = 0;   // unused by the splitter

            struct face *next = f->next;
            struct face *front, *back;
            SplitFace(f, &plane, &front, &back);
            if (!front || !back)
                Error("SubdivideFace: didn't split the polygon");

            *prevptr = back;
            back->next = front;
            front->next = next;

            f = back;
        }
    }
}

// ======================================================================
// Regathering
// ======================================================================

static void GatherNodeFaces_r(Hull &h, struct node *node)
{
    std::vector<struct face *> &validfaces = h.csg.validfaces;
    if (node->planenum != -1) {
        struct face *next;
        for (struct face *f = node->faces; f; f = next) {
            next = f->next;
            if (!f->numpoints) {
                FreeFace(f);   // emptied by the outside fill
            } else {
                f->next = validfaces[f->planenum];
                validfaces[f->planenum] = f;
            }
        }
        GatherNodeFaces_r(h, node->children[0]);
        GatherNodeFaces_r(h, node->children[1]);
    } else {
        // The leaf's face references point at node faces now owned by the
        // gathered lists; the array itself is not needed again.
        FreeRecord(node->markfaces);
    }
    FreeNode(node);
}

struct surface *GatherNodeFaces(Hull &h, struct node *headnode)
{
    ClearValidFaces(h.csg, HullPlaneCount(h));
    GatherNodeFaces_r(h, headnode);
    return BuildSurfaces(h);
}

// ======================================================================
// Vertex and edge welding
// ======================================================================

constexpr int NUM_HASH = 4096;

using hashvert = EdgeState::hashvert;

void InitVertexHash(Hull &h)
{
    EdgeState &e = h.edges;
    e.hashverts.assign(NUM_HASH, nullptr);

    vec3 size;
    for (int i = 0; i < 3; i++) {
        e.hash_min[i] = -8000;
        size[i] = 16000;
    }

    double volume = size[0] * size[1];
    double scale = sqrt(volume / NUM_HASH);
    int newsize[2];
    newsize[0] = (int)(size[0] / scale);
    newsize[1] = (int)(size[1] / scale);

    e.hash_scale[0] = newsize[0] / size[0];
    e.hash_scale[1] = newsize[1] / size[1];
    e.hash_scale[2] = newsize[1];

    e.hvertused = 0;
}

int VertexHash(const Hull &h, const vec3 point)
{
    const EdgeState &e = h.edges;
    double v = (point[0] - e.hash_min[0]) * e.hash_scale[0] * e.hash_scale[2] +
               (point[1] - e.hash_min[1]) * e.hash_scale[1];
    // Only values whose integer part lies in 0..NUM_HASH-1 have a bucket of
    // their own; everything else (NaN included) shares the last one.
    if (!(v > -1.0 && v < NUM_HASH))
        return NUM_HASH - 1;
    return (int)v;
}

int GetVertex(Hull &h, const vec3 in)
{
    EdgeState &e = h.edges;
    BspTables &t = *h.out;
    vec3 vert;
    for (int i = 0; i < 3; i++) {
        double r = Tv_rint(in[i]);
        if (fabs(in[i] - r) < POINT_SNAP_EPSILON)
            vert[i] = r;
        else
            vert[i] = in[i];
    }

    if (e.hashverts.empty())
        InitVertexHash(h);
    int b = VertexHash(h, vert);
    for (hashvert *hv = e.hashverts[b]; hv; hv = hv->next) {
        if (fabs(hv->point[0] - vert[0]) < POINT_EQUAL_EPSILON &&
            fabs(hv->point[1] - vert[1]) < POINT_EQUAL_EPSILON &&
            fabs(hv->point[2] - vert[2]) < POINT_EQUAL_EPSILON)
            return hv->num;
    }

    if (t.numvertexes >= LumpLimit(t, LUMP_VERTEXES))
        LumpLimitError(t, LUMP_VERTEXES, "GetVertex: MAX_MAP_VERTS");
    GrowLump(t, LUMP_VERTEXES, t.numvertexes);
    if (e.hvertused == e.hvertex.size())
        e.hvertex.emplace_back();
    hashvert *hv = &e.hvertex[e.hvertused++];
    VectorCopy(vert, hv->point);
    hv->num = t.numvertexes;
    hv->next = e.hashverts[b];
    e.hashverts[b] = hv;

    struct dvertex *dv = &t.dvertexes[t.numvertexes];
    dv->point[0] = (float)vert[0];
    dv->point[1] = (float)vert[1];
    dv->point[2] = (float)vert[2];
    t.numvertexes++;

    return hv->num;
}

static uint64_t EdgeKey(uint32_t a, uint32_t b)
{
    return (uint64_t)a << 32 | b;
}

static void SyncEdgeIndex(EdgeState &e, const BspTables &t)
{
    EdgeState::EdgeIndex &x = e.index;
    if (x.table != t.dedges || x.first != e.firstmodeledge || x.count > t.numedges || x.count < x.first) {
        x.table = t.dedges;
        x.first = e.firstmodeledge;
        x.count = e.firstmodeledge;
        x.heads.clear();
        x.next.clear();
    }
    for (; x.count < t.numedges; x.count++) {
        uint64_t key = EdgeKey(t.dedges[x.count].verts[0], t.dedges[x.count].verts[1]);
        auto h = x.heads.find(key);
        x.next.push_back(h == x.heads.end() ? -1 : h->second);
        x.heads[key] = x.count;
    }
}

// Makes room for row n of edgefaces, doubling the rows as edges are added.
static void GrowEdgeFaces(EdgeState &e, int n)
{
    size_t rows = e.edgefaces.size();
    if ((size_t)n < rows)
        return;
    size_t want = rows ? rows * 2 : 4096;
    if (want <= (size_t)n)
        want = (size_t)n + 1;
    e.edgefaces.resize(want, {nullptr, nullptr});
}

int GetEdge(Hull &h, const vec3 p1, const vec3 p2, struct face *f)
{
    EdgeState &es = h.edges;
    BspTables &t = *h.out;
    if (!f->contents[0])
        Error("GetEdge: 0 contents");

    int v1 = GetVertex(h, p1);
    int v2 = GetVertex(h, p2);

    // Share an edge of this model walked the other way by a face with the
    // same front contents, when it has no second face yet: the first such
    // edge from firstmodeledge up.
    SyncEdgeIndex(es, t);
    auto &edgefaces = es.edgefaces;
    int found = -1;
    auto chain = es.index.heads.find(EdgeKey((uint32_t)v2, (uint32_t)v1));
    if (chain != es.index.heads.end()) {
        for (int i = chain->second; i >= 0; i = es.index.next[i - es.index.first]) {
            if (t.dedges[i].verts[0] == (uint32_t)v2 && t.dedges[i].verts[1] == (uint32_t)v1 && !edgefaces[i][1] &&
                edgefaces[i][0] && edgefaces[i][0]->contents[0] == f->contents[0])
                found = i;   // the chain runs downward: the last hit is the first edge
        }
    }
    if (found >= 0) {
        edgefaces[found][1] = f;
        return -found;
    }

    if (t.numedges >= LumpLimit(t, LUMP_EDGES))
        LumpLimitError(t, LUMP_EDGES, "numedges == MAX_MAP_EDGES");
    int e = t.numedges;
    GrowLump(t, LUMP_EDGES, e);
    GrowEdgeFaces(es, e);
    t.dedges[e].verts[0] = (uint32_t)v1;
    t.dedges[e].verts[1] = (uint32_t)v2;
    t.numedges++;
    edgefaces[e][0] = f;
    edgefaces[e][1] = nullptr;
    SyncEdgeIndex(es, t);
    return e;
}

void FindFaceEdges(Hull &h, struct face *face)
{
    face->outputnumber = -1;
    if (face->numpoints > MAX_FACE_POINTS)
        Error("WriteFace: %i points", face->numpoints);

    for (int i = 0; i < face->numpoints; i++)
        face->edges[i] = GetEdge(h, face->pts[i], face->pts[(i + 1) % face->numpoints], face);
}

static void MakeFaceEdges_r(Hull &h, struct node *node)
{
    while (node->planenum != -1) {
        for (struct face *f = node->faces; f; f = f->next)
            FindFaceEdges(h, f);
        MakeFaceEdges_r(h, node->children[0]);
        node = node->children[1];
    }
}

void MakeFaceEdges(Hull &h, struct node *headnode)
{
    const BspTables &t = *h.out;
    qprintf(h, "----- MakeFaceEdges -----\n");

    InitVertexHash(h);
    MakeFaceEdges_r(h, headnode);
    GrowNodeRegions(h, headnode);

    h.edges.firstmodeledge = t.numedges;
    h.edges.firstmodelface = t.numfaces;
}
