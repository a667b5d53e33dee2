// Hand-built compile records shared by the unit tests: planes, texinfos,
// faces, windings, surfaces, map brushes, the world bounds and node trees.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "testutil.h"

struct Pt {
    double x, y, z;
};

// ---------------------------------------------------------------------
// Planes and texinfos
// ---------------------------------------------------------------------

// A plane record as given, not registered.
inline struct plane MakePlane(double nx, double ny, double nz, double dist)
{
    struct plane p = {};
    p.normal[0] = nx;
    p.normal[1] = ny;
    p.normal[2] = nz;
    p.dist = dist;
    return p;
}

// Appends a registry plane of the given type (FindPlane is not used).
inline int AddTestPlane(double nx, double ny, double nz, double dist, int type)
{
    struct plane *p = &TestPlaneTable()[TestPlanes().count];
    p->normal[0] = nx;
    p->normal[1] = ny;
    p->normal[2] = nz;
    p->dist = dist;
    p->type = type;
    return TestPlanes().count++;
}

// Appends a registry plane; the type follows the plane type rules (axial
// for an exact positive axis, else the dominant axis + 3).
inline int AddTestPlane(double nx, double ny, double nz, double dist)
{
    int type;
    if (nx == 1)
        type = 0;
    else if (ny == 1)
        type = 1;
    else if (nz == 1)
        type = 2;
    else {
        double ax = fabs(nx), ay = fabs(ny), az = fabs(nz);
        type = (ax >= ay && ax >= az) ? 3 : (ay >= az ? 4 : 5);
    }
    return AddTestPlane(nx, ny, nz, dist, type);
}

// Appends a texinfo with the given s and t axes (x, y, z, offset).
inline int AddTestTexinfo(std::initializer_list<float> s, std::initializer_list<float> t, int flags = 0)
{
    struct texinfo *tx = &TestRun().bsp.texinfo[TestRun().bsp.numtexinfo];
    int i = 0;
    for (float v : s)
        tx->vecs[0][i++] = v;
    i = 0;
    for (float v : t)
        tx->vecs[1][i++] = v;
    tx->flags = flags;
    return TestRun().bsp.numtexinfo++;
}

// Registers a texture name and appends a texinfo record that uses it.
inline int AddTex(const char *name)
{
    int m = FindMiptex(TestRun(), name);
    struct texinfo &t = TestRun().bsp.texinfo[TestRun().bsp.numtexinfo];
    memset(&t, 0, sizeof(t));
    t.miptex = m;
    return TestRun().bsp.numtexinfo++;
}

// ---------------------------------------------------------------------
// Faces, windings and surfaces
// ---------------------------------------------------------------------

inline struct face *MakeTestFace(int planenum, int side, const std::vector<Pt> &pts, int front = CONTENTS_EMPTY,
                                 int back = CONTENTS_SOLID, int tex = 0)
{
    struct face *f = AllocFace(std::max((int)pts.size(), MAXEDGES));
    f->planenum = planenum;
    f->planeside = side;
    f->texturenum = tex;
    f->contents[0] = front;
    f->contents[1] = back;
    f->numpoints = (int)pts.size();
    for (size_t i = 0; i < pts.size(); i++) {
        f->pts[i][0] = pts[i].x;
        f->pts[i][1] = pts[i].y;
        f->pts[i][2] = pts[i].z;
    }
    return f;
}

// Rectangle on the plane coordinate[axis] = c, spanning lo..hi on the two
// other axes (in increasing axis order).
inline std::vector<Pt> AxialRect(int axis, double c, double lo0, double hi0, double lo1, double hi1)
{
    auto at = [&](double u, double v) {
        double p[3];
        int a = (axis + 1) % 3, b = (axis + 2) % 3;
        if (a > b) {
            int t = a;
            a = b;
            b = t;
        }
        p[axis] = c;
        p[a] = u;
        p[b] = v;
        return Pt{p[0], p[1], p[2]};
    };
    return {at(lo0, lo1), at(hi0, lo1), at(hi0, hi1), at(lo0, hi1)};
}

// A winding of exactly the given points.
inline struct winding *MakeTestWinding(const std::vector<Pt> &pts)
{
    struct winding *w = NewWinding((int)pts.size());
    for (size_t i = 0; i < pts.size(); i++) {
        w->points[i][0] = pts[i].x;
        w->points[i][1] = pts[i].y;
        w->points[i][2] = pts[i].z;
    }
    w->numpoints = (int)pts.size();
    return w;
}

// Surface of the given faces (linked in the order given), bounds computed.
inline struct surface *MakeTestSurface(int planenum, std::initializer_list<struct face *> fs, bool onnode = false)
{
    struct surface *s = AllocSurface();
    s->planenum = planenum;
    s->onnode = onnode;
    struct face **link = &s->faces;
    for (struct face *f : fs) {
        *link = f;
        link = &f->next;
    }
    *link = nullptr;
    if (s->faces)
        CalcSurfaceInfo(s);
    return s;
}

// Links surfaces in the order given.
inline struct surface *SurfaceList(std::initializer_list<struct surface *> ss)
{
    struct surface *head = nullptr;
    struct surface **link = &head;
    for (struct surface *s : ss) {
        *link = s;
        link = &s->next;
    }
    *link = nullptr;
    return head;
}

inline int CountFaces(const struct face *f)
{
    int n = 0;
    for (; f; f = f->next)
        n++;
    return n;
}

// The blocks of a brush: its record, its faces and the points a face
// moved to a block of their own.
inline std::vector<const void *> BrushBlocks(const struct brush *b)
{
    std::vector<const void *> blocks = {b};
    for (const struct face *f = b->faces; f; f = f->next) {
        blocks.push_back(f);
        if ((const void *)f->pts != (const void *)(f + 1))
            blocks.push_back(f->pts);
    }
    return blocks;
}

// ---------------------------------------------------------------------
// Map brushes
// ---------------------------------------------------------------------

inline struct mapbrush *NewMapBrush()
{
    return (struct mapbrush *)calloc(1, sizeof(struct mapbrush));
}

// Appends a side facing along (x, y, z) (normalized here) at the distance.
inline void AddSide(struct mapbrush *mb, double x, double y, double z, double dist, int tex = 0)
{
    if (mb->numfaces == mb->maxfaces) {
        mb->maxfaces = mb->maxfaces ? mb->maxfaces * 2 : 8;
        mb->faces = (struct mapface *)realloc(mb->faces, sizeof(struct mapface) * (size_t)mb->maxfaces);
    }
    struct mapface &f = mb->faces[mb->numfaces++];
    memset(&f, 0, sizeof(f));
    f.plane.normal[0] = x;
    f.plane.normal[1] = y;
    f.plane.normal[2] = z;
    VectorNormalize(f.plane.normal);
    f.plane.dist = dist;
    f.texinfo = tex;
}

// Axis-aligned box with outward sides in the order -x, +x, -y, +y, -z, +z.
inline struct mapbrush *BoxMapBrush(double x0, double y0, double z0, double x1, double y1, double z1, int tex)
{
    struct mapbrush *mb = NewMapBrush();
    AddSide(mb, -1, 0, 0, -x0, tex);
    AddSide(mb, 1, 0, 0, x1, tex);
    AddSide(mb, 0, -1, 0, -y0, tex);
    AddSide(mb, 0, 1, 0, y1, tex);
    AddSide(mb, 0, 0, -1, -z0, tex);
    AddSide(mb, 0, 0, 1, z1, tex);
    return mb;
}

// ---------------------------------------------------------------------
// Hull records and world bounds
// ---------------------------------------------------------------------

// The brush set the tree, portal and t-junction stages take their world
// bounds from (through the hull's brushset).
inline struct brushset test_brushset;

inline void SetWorldBox(Hull &h, double x0, double y0, double z0, double x1, double y1, double z1)
{
    test_brushset = {};
    test_brushset.mins[0] = x0;
    test_brushset.mins[1] = y0;
    test_brushset.mins[2] = z0;
    test_brushset.maxs[0] = x1;
    test_brushset.maxs[1] = y1;
    test_brushset.maxs[2] = z1;
    h.brushset = &test_brushset;
}

// The cube lo..hi on every axis.
inline void SetWorldBounds(Hull &h, double lo, double hi)
{
    SetWorldBox(h, lo, lo, lo, hi, hi, hi);
}

// ---------------------------------------------------------------------
// Node trees. In a namespace of their own (files opt in with a using
// directive): the emission tests have leaves and nodes that carry bounds.
// ---------------------------------------------------------------------

namespace nodetree {

inline struct node *Leaf(int contents = CONTENTS_EMPTY)
{
    struct node *n = AllocNode();
    n->planenum = -1;
    n->contents = contents;
    return n;
}

inline struct node *Split(int planenum, struct node *front, struct node *back)
{
    struct node *n = AllocNode();
    n->planenum = planenum;
    n->children[0] = front;
    n->children[1] = back;
    return n;
}

// Registers the plane coordinate[axis] = dist; its positive axis normal
// is kept as given, so the plane faces the way the number says.
inline int AxisPlane(int axis, double dist)
{
    struct plane p = {};
    p.normal[axis] = 1;
    p.dist = dist;
    int side;
    int n = FindPlane(TestPlanes(), &p, &side);
    EXPECT_EQ(side, 0);
    return n;
}

// A decision node on registry plane 0 whose face list holds the faces in
// the order given.
inline struct node *FaceNode(const std::vector<struct face *> &fs, struct node *front, struct node *back)
{
    struct node *n = AllocNode();
    n->planenum = 0;
    struct face **link = &n->faces;
    for (struct face *f : fs) {
        *link = f;
        link = &f->next;
    }
    *link = nullptr;
    n->children[0] = front;
    n->children[1] = back;
    return n;
}

// The faces of every decision node, node before its front and back subtrees.
inline void CollectNodeFaces(struct node *n, std::vector<struct face *> &out)
{
    if (n->planenum == -1)
        return;
    for (struct face *f = n->faces; f; f = f->next)
        out.push_back(f);
    CollectNodeFaces(n->children[0], out);
    CollectNodeFaces(n->children[1], out);
}

// The portals in the lists of the tree's nodes (node before its front and
// back subtrees) and then of the extra node (the outside, when given),
// each once, in the order met.
inline std::vector<struct portal *> TreePortals(struct node *root, struct node *extra = nullptr)
{
    std::vector<struct portal *> found;
    std::vector<struct node *> stack = {root};
    std::vector<struct node *> nodes;
    while (!stack.empty()) {
        struct node *n = stack.back();
        stack.pop_back();
        nodes.push_back(n);
        if (n->planenum != -1) {
            stack.push_back(n->children[1]);
            stack.push_back(n->children[0]);
        }
    }
    if (extra)
        nodes.push_back(extra);
    for (struct node *n : nodes) {
        int steps = 0;
        for (struct portal *p = n->portals; p; p = p->nodes[0] == n ? p->next[0] : p->next[1]) {
            if (p->nodes[0] != n && p->nodes[1] != n) {
                ADD_FAILURE() << "portal in the list does not bound the node";
                break;
            }
            if (++steps > 100000) {
                ADD_FAILURE() << "portal list does not end";
                break;
            }
            if (std::find(found.begin(), found.end(), p) == found.end())
                found.push_back(p);
        }
    }
    return found;
}

// The blocks of the portals and of their windings, taken while they are
// allocated, for ExpectReleased once they should have gone.
inline std::vector<const void *> PortalBlocks(const std::vector<struct portal *> &portals)
{
    std::vector<const void *> blocks;
    for (const struct portal *p : portals) {
        blocks.push_back(p);
        if (p->winding)
            blocks.push_back(p->winding);
    }
    return blocks;
}

inline void ExpectReleased(const std::vector<const void *> &blocks)
{
    for (const void *b : blocks)
        EXPECT_RELEASED(b);
}

}  // namespace nodetree
