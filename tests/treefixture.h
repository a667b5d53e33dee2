// Hand-built planes, faces and surfaces for the tree, subdivision and
// welding tests.
#pragma once

#include <cmath>
#include <initializer_list>
#include <vector>

#include "testutil.h"

struct Pt {
    double x, y, z;
};

// Appends a registry plane; the type follows the plane type rules (axial
// for an exact positive axis, else the dominant axis + 3).
inline int AddTestPlane(double nx, double ny, double nz, double dist)
{
    struct plane *p = &planes[numbrushplanes];
    p->normal[0] = nx;
    p->normal[1] = ny;
    p->normal[2] = nz;
    p->dist = dist;
    if (nx == 1)
        p->type = 0;
    else if (ny == 1)
        p->type = 1;
    else if (nz == 1)
        p->type = 2;
    else {
        double ax = fabs(nx), ay = fabs(ny), az = fabs(nz);
        p->type = (ax >= ay && ax >= az) ? 3 : (ay >= az ? 4 : 5);
    }
    return numbrushplanes++;
}

// Appends a texinfo with the given s and t axes (x, y, z, offset).
inline int AddTestTexinfo(std::initializer_list<float> s, std::initializer_list<float> t, int flags = 0)
{
    struct texinfo *tx = &texinfo[numtexinfo];
    int i = 0;
    for (float v : s)
        tx->vecs[0][i++] = v;
    i = 0;
    for (float v : t)
        tx->vecs[1][i++] = v;
    tx->flags = flags;
    return numtexinfo++;
}

inline struct face *MakeTestFace(int planenum, int side, const std::vector<Pt> &pts, int front = CONTENTS_EMPTY,
                                 int back = CONTENTS_SOLID, int tex = 0)
{
    struct face *f = AllocFace();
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
