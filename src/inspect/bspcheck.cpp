// Structural checker of finished BSP files. Every array access is guarded:
// the checker runs on damaged files too and reports what it finds.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

#include "bspfile.h"
#include "bspinspect.h"
#include "shared.h"

namespace {

struct V3 {
    double x, y, z;
};

V3 Sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Len(V3 a) { return std::sqrt(Dot(a, a)); }

struct Checker {
    const BspData &d;
    size_t limit;
    std::vector<std::string> found;

    bool Full() const { return found.size() >= limit; }

    // Records a violation; returns false so that a failed precondition
    // can end the check that needed it.
    bool Fail(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (Full())
            return false;
        char buf[512];
        va_list ap;
        va_start(ap, format);
        vsnprintf(buf, sizeof(buf), format, ap);
        va_end(ap);
        found.push_back(buf);
        return false;
    }
};

bool Finite(const float *v, int n)
{
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

// Signed edge number to the vertex the face's walk leaves from (start) or
// arrives at (end); the edge must exist.
int EdgeStart(const BspData &d, int32_t e) { return e > 0 ? d.edges[e].verts[0] : d.edges[-(int64_t)e].verts[1]; }
int EdgeEnd(const BspData &d, int32_t e) { return e > 0 ? d.edges[e].verts[1] : d.edges[-(int64_t)e].verts[0]; }

bool EdgeInRange(const BspData &d, int32_t e)
{
    int64_t a = e < 0 ? -(int64_t)e : e;
    return e != 0 && (size_t)a < d.edges.size();
}

void CheckLumpArrays(Checker &c)
{
    const BspData &d = c.d;
    if (d.hdr.version != BSPVERSION && d.hdr.version != BSP2VERSION)
        c.Fail("version %i, not %i", d.hdr.version, BSPVERSION);
    if (d.entities.empty() || d.entities.back() != '\0')
        c.Fail("entity text is not terminated by a NUL byte");
    else {
        std::vector<BspEntity> ents;
        std::string error;
        if (!ParseEntityText(d.entities, ents, error))
            c.Fail("%s", error.c_str());
    }

    std::vector<BspTexture> textures = BspTextures(d);
    int nummiptex = d.textures.size() < 4 ? -1 : (int)textures.size();
    if (d.textures.size() >= 4) {
        int32_t count;
        memcpy(&count, d.textures.data(), 4);
        if (count != (int32_t)textures.size())
            c.Fail("texture lump: %i textures do not fit its %zu bytes", count, d.textures.size());
    }
    for (size_t i = 0; i < textures.size(); i++)
        if (textures[i].offset != -1 && !textures[i].present)
            c.Fail("texture %zu: data offset %i outside the lump", i, textures[i].offset);

    for (size_t i = 0; i < d.texinfos.size(); i++) {
        const struct texinfo &t = d.texinfos[i];
        if (nummiptex >= 0 && (t.miptex < 0 || t.miptex >= nummiptex))
            c.Fail("texinfo %zu: texture %i of %i", i, t.miptex, nummiptex);
        if (!Finite(&t.vecs[0][0], 8))
            c.Fail("texinfo %zu: axis is not a number", i);
    }
    for (size_t i = 0; i < d.vertexes.size(); i++)
        if (!Finite(d.vertexes[i].point, 3))
            c.Fail("vertex %zu is not a number", i);
    for (size_t i = 1; i < d.edges.size(); i++)
        for (int k = 0; k < 2; k++)
            if (d.edges[i].verts[k] >= d.vertexes.size())
                c.Fail("edge %zu: vertex %u of %zu", i, d.edges[i].verts[k], d.vertexes.size());
    for (size_t i = 0; i < d.surfedges.size(); i++)
        if (!EdgeInRange(d, d.surfedges[i]))
            c.Fail("surfedge %zu: edge %i of %zu", i, d.surfedges[i], d.edges.size());
    for (size_t i = 0; i < d.marksurfaces.size(); i++)
        if (d.marksurfaces[i] >= d.faces.size())
            c.Fail("marksurface %zu: face %u of %zu", i, d.marksurfaces[i], d.faces.size());
    for (size_t i = 0; i < d.leafs.size(); i++) {
        const dleaf &l = d.leafs[i];
        if (l.contents > CONTENTS_EMPTY || l.contents < CONTENTS_SKY)
            c.Fail("leaf %zu: contents %i", i, l.contents);
        if ((size_t)l.firstmarksurface + l.nummarksurfaces > d.marksurfaces.size())
            c.Fail("leaf %zu: marksurfaces %u + %u of %zu", i, l.firstmarksurface, l.nummarksurfaces,
                   d.marksurfaces.size());
    }
    for (size_t i = 0; i < d.clipnodes.size(); i++) {
        const dclipnode &cn = d.clipnodes[i];
        if (cn.planenum < 0 || (size_t)cn.planenum >= d.planes.size())
            c.Fail("clipnode %zu: plane %i of %zu", i, cn.planenum, d.planes.size());
        for (int k = 0; k < 2; k++) {
            int child = cn.children[k];
            if (child >= 0 && (size_t)child >= d.clipnodes.size())
                c.Fail("clipnode %zu: child %i of %zu", i, child, d.clipnodes.size());
            else if (child < CONTENTS_SKY)
                c.Fail("clipnode %zu: child contents %i", i, child);
        }
    }
    for (size_t i = 0; i < d.planes.size(); i++) {
        const dplane &p = d.planes[i];
        if (!Finite(p.normal, 3) || !Finite(&p.dist, 1)) {
            c.Fail("plane %zu is not a number", i);
            continue;
        }
        double len = std::sqrt((double)p.normal[0] * p.normal[0] + (double)p.normal[1] * p.normal[1] +
                               (double)p.normal[2] * p.normal[2]);
        if (std::fabs(len - 1.0) > 1e-4)
            c.Fail("plane %zu: normal of length %g", i, len);
        if (p.type < 0 || p.type > 5)
            c.Fail("plane %zu: type %i", i, p.type);
    }
    for (size_t i = 0; i < d.nodes.size(); i++)
        if (d.nodes[i].planenum < 0 || (size_t)d.nodes[i].planenum >= d.planes.size())
            c.Fail("node %zu: plane %i of %zu", i, d.nodes[i].planenum, d.planes.size());
}

// How far a face's corner may lie from the straight line of its neighbours
// and still count as a point on that side: the distance at which the
// compiler takes a point to be on a line or a plane. T-junction repair puts
// a neighbour's corner into a side when it lies within that distance of the
// side, and output vertexes are floats, so such a corner next to a short side
// can turn the wrong way by a visible angle though it is only a few
// thousandths of a unit off the side.
const double kOnSide = 0.01;

// Distance from p to the segment a-b.
double SegmentDistance(V3 p, V3 a, V3 b)
{
    V3 ab = Sub(b, a), ap = Sub(p, a);
    double ll = Dot(ab, ab);
    double t = ll > 0 ? std::max(0.0, std::min(1.0, Dot(ap, ab) / ll)) : 0.0;
    return Len(Sub(ap, {ab.x * t, ab.y * t, ab.z * t}));
}

// A face is convex when, once the corners that lie on a side (within kOnSide
// of the segment joining the corners before and after them) are set aside,
// it turns clockwise seen from the front at every remaining corner, and each
// corner set aside lies within kOnSide of the remaining side it was on.
// Returns the index of the first corner that breaks this, or -1.
int ConvexFault(const std::vector<V3> &pts, V3 n)
{
    size_t count = pts.size();
    std::vector<V3> q(count);   // the corners in the face's plane
    for (size_t i = 0; i < count; i++) {
        double h = Dot(pts[i], n);
        q[i] = {pts[i].x - n.x * h, pts[i].y - n.y * h, pts[i].z - n.z * h};
    }
    std::vector<size_t> keep(count);
    for (size_t i = 0; i < count; i++)
        keep[i] = i;
    for (bool dropped = true; dropped && keep.size() > 3;) {
        dropped = false;
        for (size_t k = 0; k < keep.size() && keep.size() > 3; k++) {
            size_t before = keep[(k + keep.size() - 1) % keep.size()], after = keep[(k + 1) % keep.size()];
            if (SegmentDistance(q[keep[k]], q[before], q[after]) <= kOnSide) {
                keep.erase(keep.begin() + k);
                dropped = true;
                k--;
            }
        }
    }
    size_t m = keep.size();
    for (size_t k = 0; k < m; k++) {
        V3 a = q[keep[k]], b = q[keep[(k + 1) % m]], c = q[keep[(k + 2) % m]];
        V3 e1 = Sub(b, a), e2 = Sub(c, b);
        // Clockwise seen from the front: each turn points against the normal.
        if (!(Dot(Cross(e1, e2), n) <= 1e-3 * Len(e1) * Len(e2) + 1e-4))
            return (int)keep[(k + 1) % m];
        for (size_t i = (keep[k] + 1) % count; i != keep[(k + 1) % m]; i = (i + 1) % count)
            if (!(SegmentDistance(q[i], a, b) <= kOnSide))
                return (int)i;
    }
    return -1;
}

void CheckFaces(Checker &c)
{
    const BspData &d = c.d;
    std::map<int, int> forward, backward;   // edge -> uses
    for (size_t fi = 0; fi < d.faces.size() && !c.Full(); fi++) {
        const dface &f = d.faces[fi];
        if (f.planenum < 0 || (size_t)f.planenum >= d.planes.size()) {
            c.Fail("face %zu: plane %i of %zu", fi, f.planenum, d.planes.size());
            continue;
        }
        if (f.texinfo < 0 || (size_t)f.texinfo >= d.texinfos.size()) {
            c.Fail("face %zu: texinfo %i of %zu", fi, f.texinfo, d.texinfos.size());
            continue;
        }
        if (f.side != 0 && f.side != 1) {
            c.Fail("face %zu: side %i", fi, f.side);
            continue;
        }
        if (f.numedges < 3 || f.firstedge < 0 || (size_t)f.firstedge + f.numedges > d.surfedges.size()) {
            c.Fail("face %zu: surfedges %i + %i of %zu", fi, f.firstedge, f.numedges, d.surfedges.size());
            continue;
        }
        if (d.lightdata.empty()) {
            if (f.lightoffset != -1)
                c.Fail("face %zu: light offset %i without lighting", fi, f.lightoffset);
            for (int k = 0; k < 4; k++)
                if (f.styles[k] != 255)
                    c.Fail("face %zu: light style %i without lighting", fi, f.styles[k]);
        } else if (f.lightoffset < -1 || (f.lightoffset >= 0 && (size_t)f.lightoffset >= d.lightdata.size()))
            c.Fail("face %zu: light offset %i of %zu", fi, f.lightoffset, d.lightdata.size());

        bool edgesok = true;
        for (int i = 0; i < f.numedges; i++) {
            int32_t e = d.surfedges[f.firstedge + i];
            if (!EdgeInRange(d, e))
                edgesok = false;
            else
                for (int k = 0; k < 2; k++)
                    edgesok = edgesok && d.edges[e < 0 ? -(int64_t)e : e].verts[k] < d.vertexes.size();
        }
        if (!edgesok)
            continue;   // reported with the surfedges and edges
        std::vector<int> vs;
        for (int i = 0; i < f.numedges; i++) {
            int32_t e = d.surfedges[f.firstedge + i];
            int32_t next = d.surfedges[f.firstedge + (i + 1) % f.numedges];
            if (EdgeEnd(d, e) != EdgeStart(d, next))
                c.Fail("face %zu: surfedges %i and %i do not share a vertex", fi, e, next);
            (e > 0 ? forward : backward)[e < 0 ? -e : e]++;
            vs.push_back(EdgeStart(d, e));
        }

        const dplane &pl = d.planes[f.planenum];
        V3 n = {pl.normal[0], pl.normal[1], pl.normal[2]};
        if (f.side)
            n = {-n.x, -n.y, -n.z};
        auto vert = [&](int v) {
            const dvertex &dv = d.vertexes[v];
            return V3{dv.point[0], dv.point[1], dv.point[2]};
        };
        for (int v : vs) {
            double dist = Dot(vert(v), {pl.normal[0], pl.normal[1], pl.normal[2]});
            if (!(std::fabs(dist - pl.dist) <= 0.02)) {
                c.Fail("face %zu is not planar: vertex %i lies %g off its plane", fi, v, dist - pl.dist);
                break;
            }
        }
        std::vector<V3> pts;
        for (int v : vs)
            pts.push_back(vert(v));
        int bad = ConvexFault(pts, n);
        if (bad >= 0)
            c.Fail("face %zu is not convex at vertex %i", fi, vs[bad]);
        const struct texinfo &tx = d.texinfos[f.texinfo];
        if (!(tx.flags & TEXFLAG_SKY_LIQUID)) {
            for (int axis = 0; axis < 2; axis++) {
                double lo = 1e30, hi = -1e30;
                for (int v : vs) {
                    V3 p = vert(v);
                    double s = p.x * tx.vecs[axis][0] + p.y * tx.vecs[axis][1] + p.z * tx.vecs[axis][2];
                    lo = std::min(lo, s);
                    hi = std::max(hi, s);
                }
                if (!(hi - lo <= 256.0))
                    c.Fail("face %zu: %g texels along texture axis %i (256 at most)", fi, hi - lo, axis);
            }
        }
    }
    // An edge is used at most once each way, and a reversed use always
    // follows the face that created it.
    for (auto &fw : forward)
        if (fw.second != 1)
            c.Fail("edge %i used forward %i times", fw.first, fw.second);
    for (auto &bw : backward) {
        if (bw.second != 1)
            c.Fail("edge %i used backward %i times", bw.first, bw.second);
        if (!forward.count(bw.first))
            c.Fail("edge %i only used reversed", bw.first);
    }
}

// Walks the draw tree of a model from its head: nodes must be numbered in
// pre-order, each non-solid leaf child must be the next leaf, solid
// children name leaf 0, node faces lie in the model's face range.
struct TreeWalk {
    int nextnode;
    int nextleaf;
    int facelo, facehi;
    int leavesseen;
};

bool WalkTree(Checker &c, size_t model, TreeWalk &w, int head)
{
    const BspData &d = c.d;
    // Items are node indices (>= 0) or leaf children (node child values
    // < 0), visited in the order of a front-first recursive walk.
    std::vector<int> stack = {head};
    while (!stack.empty()) {
        int item = stack.back();
        stack.pop_back();
        if (item >= 0) {
            if (item != w.nextnode)
                return c.Fail("model %zu: node %i where node %i comes in pre-order", model, item, w.nextnode);
            if ((size_t)item >= d.nodes.size())
                return c.Fail("model %zu: node %i of %zu", model, item, d.nodes.size());
            w.nextnode++;
            const dnode &nd = d.nodes[item];
            if ((int64_t)nd.firstface < w.facelo || (int64_t)nd.firstface + nd.numfaces > w.facehi)
                c.Fail("node %i: faces %u + %u outside the model's %i .. %i", item, nd.firstface, nd.numfaces,
                       w.facelo, w.facehi);
            stack.push_back(nd.children[1]);
            stack.push_back(nd.children[0]);
            continue;
        }
        int leaf = -(item + 1);
        if ((size_t)leaf >= d.leafs.size())
            return c.Fail("model %zu: leaf %i of %zu", model, leaf, d.leafs.size());
        if (leaf == 0)
            continue;   // the shared solid leaf
        if (leaf != w.nextleaf)
            c.Fail("model %zu: leaf %i where leaf %i comes in pre-order", model, leaf, w.nextleaf);
        if (d.leafs[leaf].contents == CONTENTS_SOLID)
            c.Fail("leaf %i: solid, but not leaf 0", leaf);
        w.nextleaf = leaf + 1;
        w.leavesseen++;
    }
    return true;
}

void CheckModels(Checker &c, const CheckOptions &opt)
{
    const BspData &d = c.d;
    // Models: consecutive face ranges, pre-order trees, leaf ranges.
    int face = 0, leaf = 1, node = 0;
    for (size_t m = 0; m < d.models.size(); m++) {
        const dmodel &md = d.models[m];
        if (md.firstface != face)
            c.Fail("model %zu: first face %i, the previous model ends at %i", m, md.firstface, face);
        if (md.numfaces < 0 || md.firstface < 0 || (size_t)md.firstface + md.numfaces > d.faces.size()) {
            c.Fail("model %zu: faces %i + %i of %zu", m, md.firstface, md.numfaces, d.faces.size());
            return;
        }
        face = md.firstface + md.numfaces;
        for (int h = 1; h <= 2; h++)
            if (md.headnode[h] < 0 || (size_t)md.headnode[h] > d.clipnodes.size())
                c.Fail("model %zu: hull %i head %i of %zu clipnodes", m, h, md.headnode[h], d.clipnodes.size());
        if (md.headnode[3] != 0)
            c.Fail("model %zu: hull 3 head %i", m, md.headnode[3]);
        if (md.headnode[0] != node) {
            c.Fail("model %zu: head node %i, the previous model ends at %i", m, md.headnode[0], node);
            return;
        }
        // A model whose tree is a single leaf writes no node: its head is
        // the node count at that moment, which the next model's head repeats.
        bool singleleaf = node == (int)d.nodes.size() ||
                          (m + 1 < d.models.size() && d.models[m + 1].headnode[0] == node);
        TreeWalk w{node, leaf, md.firstface, md.firstface + md.numfaces, 0};
        if (!singleleaf) {
            if (!WalkTree(c, m, w, node))
                return;
            if (w.leavesseen != md.numleafs)
                c.Fail("model %zu: %i leaves in its tree, %i in its record", m, w.leavesseen, md.numleafs);
        } else {
            if (md.numleafs != 1)
                c.Fail("model %zu: a single-leaf tree with %i leaves in its record", m, md.numleafs);
            w.nextleaf = leaf + 1;
        }
        node = w.nextnode;
        leaf = w.nextleaf;
        if (m == 0 && opt.sealedworld) {
            for (int f = md.firstface; f < md.firstface + md.numfaces; f++)
                if (d.faces[f].numedges > 28)
                    c.Fail("world face %i has %i edges (28 at most)", f, d.faces[f].numedges);
        }
    }
    if (face != (int)d.faces.size())
        c.Fail("the models hold %i faces of %zu", face, d.faces.size());
    if (leaf != (int)d.leafs.size())
        c.Fail("the models hold %i leaves of %zu", leaf, d.leafs.size());
    if (node != (int)d.nodes.size())
        c.Fail("the models hold %i nodes of %zu", node, d.nodes.size());
}

}   // namespace

std::vector<std::string> CheckBspStructure(const BspData &d, const CheckOptions &opt, size_t limit)
{
    Checker c{d, limit, {}};
    bool basics = true;
    if (d.leafs.empty())
        basics = c.Fail("no leaves: leaf 0 is missing");
    else if (d.leafs[0].contents != CONTENTS_SOLID)
        c.Fail("leaf 0: contents %i, not solid", d.leafs[0].contents);
    if (d.edges.empty())
        basics = c.Fail("no edges: edge 0 is missing");
    if (d.models.empty())
        basics = c.Fail("no models");
    if (!basics)
        return c.found;
    CheckLumpArrays(c);
    CheckFaces(c);
    CheckModels(c, opt);
    return c.found;
}
