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

#include "compile.h"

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
static const struct mapbrush *SideOfFace(const struct face *f, int *line)
{
    vec3 normal;
    VectorCopy(planes[f->planenum].normal, normal);
    if (f->planeside)
        VectorScale(normal, -1, normal);
    for (int i = 0; i < nummapbrushes; i++) {
        const struct mapbrush *mb = mapbrushes[i];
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
static void CheckSubdivision(const struct face *f, const struct texinfo *tex)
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
    const char *name = tex->miptex >= 0 && tex->miptex < nummiptex ? miptex[tex->miptex] : "?";
    int line = 0;
    if (const struct mapbrush *mb = SideOfFace(f, &line))
        PrintBrushLocation(mb, line,
                           "texture %s with scale %g %g: the face would be subdivided into at least %lld "
                           "faces, more than the file can hold (%i)",
                           name, scale[0], scale[1], (long long)pieces, MAX_MAP_FACES);
    Error("SubdivideFace: the face of texture %s around (%.0f %.0f %.0f) with texture scale %g %g would "
          "be subdivided into at least %lld faces, more than the file can hold (%i)",
          name, mid[0], mid[1], mid[2], scale[0], scale[1], (long long)pieces, MAX_MAP_FACES);
}

void CheckSubdivisionSizes(const struct surface *surfaces)
{
    // The tree cuts faces into fragments and subdivides each: all of them
    // together need at least as many pieces as the whole face would.
    for (const struct surface *s = surfaces; s; s = s->next)
        for (const struct face *f = s->faces; f; f = f->next) {
            const struct texinfo *tex = &texinfo[f->texturenum];
            if (!(tex->flags & TEXFLAG_SKY_LIQUID))
                CheckSubdivision(f, tex);
        }
}

void SubdivideFace(struct face *f, struct face **prevptr)
{
    const struct texinfo *tex = &texinfo[f->texturenum];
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

void GatherNodeFaces_r(struct node *node)
{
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
        GatherNodeFaces_r(node->children[0]);
        GatherNodeFaces_r(node->children[1]);
    } else {
        // The leaf's face references point at node faces now owned by the
        // gathered lists; the array itself is not needed again.
        FreeRecord(node->markfaces);
    }
    FreeNode(node);
}

struct surface *GatherNodeFaces(struct node *headnode)
{
    memset(validfaces, 0, sizeof(struct face *) * MAX_MAP_PLANES);
    GatherNodeFaces_r(headnode);
    return BuildSurfaces();
}

// ======================================================================
// Vertex and edge welding
// ======================================================================

constexpr int NUM_HASH = 4096;
constexpr double POINT_SNAP_EPSILON = 0.001;
constexpr double POINT_EQUAL_EPSILON = 0.01;

struct hashvert {
    struct hashvert *next;
    vec3 point;
    int num;
};

struct hashvert *hashverts[NUM_HASH];
// The pool of hash records, reused from its start for every model; a deque
// so that growing it keeps the records the buckets point to in place.
static std::deque<struct hashvert> hvertex;
static size_t hvertused;
vec3 hash_min;
double hash_scale[3];

int firstmodeledge = 1;   // edge 0 is reserved
int firstmodelface = 0;
struct face *(*edgefaces)[2];   // MAX_MAP_EDGES rows

void InitHash()
{
    memset(hashverts, 0, sizeof(hashverts));

    vec3 size;
    for (int i = 0; i < 3; i++) {
        hash_min[i] = -8000;
        size[i] = 16000;
    }

    double volume = size[0] * size[1];
    double scale = sqrt(volume / NUM_HASH);
    int newsize[2];
    newsize[0] = (int)(size[0] / scale);
    newsize[1] = (int)(size[1] / scale);

    hash_scale[0] = newsize[0] / size[0];
    hash_scale[1] = newsize[1] / size[1];
    hash_scale[2] = newsize[1];

    hvertused = 0;
}

int HashVec(const vec3 point)
{
    double h = (point[0] - hash_min[0]) * hash_scale[0] * hash_scale[2] +
               (point[1] - hash_min[1]) * hash_scale[1];
    // Only values whose integer part lies in 0..NUM_HASH-1 have a bucket of
    // their own; everything else (NaN included) shares the last one.
    if (!(h > -1.0 && h < NUM_HASH))
        return NUM_HASH - 1;
    return (int)h;
}

int GetVertex(const vec3 in)
{
    vec3 vert;
    for (int i = 0; i < 3; i++) {
        double r = Tv_rint(in[i]);
        if (fabs(in[i] - r) < POINT_SNAP_EPSILON)
            vert[i] = r;
        else
            vert[i] = in[i];
    }

    int h = HashVec(vert);
    for (struct hashvert *hv = hashverts[h]; hv; hv = hv->next) {
        if (fabs(hv->point[0] - vert[0]) < POINT_EQUAL_EPSILON &&
            fabs(hv->point[1] - vert[1]) < POINT_EQUAL_EPSILON &&
            fabs(hv->point[2] - vert[2]) < POINT_EQUAL_EPSILON)
            return hv->num;
    }

    if (numvertexes >= LumpLimit(LUMP_VERTEXES))
        LumpLimitError(LUMP_VERTEXES, "GetVertex: MAX_MAP_VERTS");
    GrowLump(LUMP_VERTEXES, numvertexes);
    if (hvertused == hvertex.size())
        hvertex.emplace_back();
    struct hashvert *hv = &hvertex[hvertused++];
    VectorCopy(vert, hv->point);
    hv->num = numvertexes;
    hv->next = hashverts[h];
    hashverts[h] = hv;

    struct dvertex *dv = &dvertexes[numvertexes];
    dv->point[0] = (float)vert[0];
    dv->point[1] = (float)vert[1];
    dv->point[2] = (float)vert[2];
    numvertexes++;

    return hv->num;
}

// The edges of the current model by their two vertexes, so that GetEdge
// need not scan them all. Every edge e from firstmodeledge to numedges - 1
// is on the chain of its (verts[0], verts[1]) pair, newest first. An edge
// GetEdge may share has the pair (v2, v1), so it is on that one chain; of
// the chain's edges that pass the scan's test, the lowest number is the
// one the scan from firstmodeledge upward would stop at. The index follows
// the edge table by itself: a new model (firstmodeledge moved), a table
// that shrank or was replaced, and edges appended by others are all seen
// at the next lookup. Edges never change once written.
struct EdgeIndex {
    const struct dedge *table = nullptr;
    int first = 0;   // firstmodeledge when built
    int count = 0;   // edges indexed: first .. count-1
    std::unordered_map<uint64_t, int> heads;
    std::vector<int> next;   // by edge - first: the next older edge of the pair
};
static EdgeIndex edgeindex;

static uint64_t EdgeKey(uint32_t a, uint32_t b)
{
    return (uint64_t)a << 32 | b;
}

static void SyncEdgeIndex()
{
    EdgeIndex &x = edgeindex;
    if (x.table != dedges || x.first != firstmodeledge || x.count > numedges || x.count < x.first) {
        x.table = dedges;
        x.first = firstmodeledge;
        x.count = firstmodeledge;
        x.heads.clear();
        x.next.clear();
    }
    for (; x.count < numedges; x.count++) {
        uint64_t key = EdgeKey(dedges[x.count].verts[0], dedges[x.count].verts[1]);
        auto h = x.heads.find(key);
        x.next.push_back(h == x.heads.end() ? -1 : h->second);
        x.heads[key] = x.count;
    }
}

void ClearEdgeIndex()
{
    edgeindex = EdgeIndex();
}

// Rows of edgefaces: MAX_MAP_EDGES at the start, more when a BSP2 level
// has more edges.
static int edgefacerows;

void AllocEdgeFaces()
{
    free(edgefaces);
    edgefaces = (struct face *(*)[2])calloc(MAX_MAP_EDGES, sizeof(*edgefaces));
    edgefacerows = edgefaces ? MAX_MAP_EDGES : 0;
}

// Makes room for row e of edgefaces.
static void GrowEdgeFaces(int e)
{
    if (e < edgefacerows)
        return;
    int want = edgefacerows * 2 > e ? edgefacerows * 2 : e + 1;
    auto p = (struct face *(*)[2])realloc(edgefaces, (size_t)want * sizeof(*edgefaces));
    if (!p)
        Error("GetEdge: out of memory for %i edges", want);
    memset(p + edgefacerows, 0, (size_t)(want - edgefacerows) * sizeof(*p));
    edgefaces = p;
    edgefacerows = want;
}

int GetEdge(const vec3 p1, const vec3 p2, struct face *f)
{
    if (!f->contents[0])
        Error("GetEdge: 0 contents");

    int v1 = GetVertex(p1);
    int v2 = GetVertex(p2);

    // Share an edge of this model walked the other way by a face with the
    // same front contents, when it has no second face yet: the first such
    // edge from firstmodeledge up.
    SyncEdgeIndex();
    int found = -1;
    auto chain = edgeindex.heads.find(EdgeKey((uint32_t)v2, (uint32_t)v1));
    if (chain != edgeindex.heads.end()) {
        for (int i = chain->second; i >= 0; i = edgeindex.next[i - edgeindex.first]) {
            if (dedges[i].verts[0] == (uint32_t)v2 && dedges[i].verts[1] == (uint32_t)v1 && !edgefaces[i][1] &&
                edgefaces[i][0] && edgefaces[i][0]->contents[0] == f->contents[0])
                found = i;   // the chain runs downward: the last hit is the first edge
        }
    }
    if (found >= 0) {
        edgefaces[found][1] = f;
        return -found;
    }

    if (numedges >= LumpLimit(LUMP_EDGES))
        LumpLimitError(LUMP_EDGES, "numedges == MAX_MAP_EDGES");
    int e = numedges;
    GrowLump(LUMP_EDGES, e);
    GrowEdgeFaces(e);
    dedges[e].verts[0] = (uint32_t)v1;
    dedges[e].verts[1] = (uint32_t)v2;
    numedges++;
    edgefaces[e][0] = f;
    edgefaces[e][1] = nullptr;
    SyncEdgeIndex();
    return e;
}

void FindFaceEdges(struct face *face)
{
    face->outputnumber = -1;
    if (face->numpoints > MAX_FACE_POINTS)
        Error("WriteFace: %i points", face->numpoints);

    for (int i = 0; i < face->numpoints; i++)
        face->edges[i] = GetEdge(face->pts[i], face->pts[(i + 1) % face->numpoints], face);
}

void MakeFaceEdges_r(struct node *node)
{
    while (node->planenum != -1) {
        for (struct face *f = node->faces; f; f = f->next)
            FindFaceEdges(f);
        MakeFaceEdges_r(node->children[0]);
        node = node->children[1];
    }
}

void MakeFaceEdges(struct node *headnode)
{
    qprintf("----- MakeFaceEdges -----\n");

    InitHash();
    MakeFaceEdges_r(headnode);
    GrowNodeRegions(headnode);

    firstmodeledge = numedges;
    firstmodelface = numfaces;
}
