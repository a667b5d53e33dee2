// Flood fill of the world from the outside: removes the space outside a
// sealed level, or traces the leak toward the entity it reached.
#include <algorithm>
#include <iterator>
#include <vector>

#include "cmdlib.h"
#include "driver.h"
#include "feedback.h"
#include "fill.h"
#include "hull.h"
#include "map.h"
#include "mathlib.h"
#include "outputlog.h"
#include "records.h"
#include "shared.h"
#include "tree.h"

static const char leakbanner[] = "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n";

using LeakSummary = FillState::LeakSummary;

// True when the leaf borders the outside node: it lies on the box around
// every brush, beyond the level.
bool LeafOnWorldBox(const Hull &h, const struct node *l)
{
    const struct node *outside_node = &h.portals.outside_node;
    for (const struct portal *p = l->portals; p;) {
        int side = p->nodes[0] == l ? 0 : 1;
        if (p->nodes[!side] == outside_node)
            return true;
        p = p->next[side];
    }
    return false;
}

struct node *PointInLeaf(const struct plane *planes, struct node *node, const vec3 point)
{
    while (!node->contents) {
        const struct plane *pl = &planes[node->planenum];
        double d = DotProduct(point, pl->normal) - pl->dist;
        node = d > 0 ? node->children[0] : node->children[1];
    }
    return node;
}

bool PlaceOccupant(const struct plane *planes, int num, const vec3 point, struct node *headnode)
{
    struct node *n = PointInLeaf(planes, headnode, point);
    if (n->contents == CONTENTS_SOLID)
        return false;
    n->occupied = num;
    return true;
}

// Mid point of a winding, weighted toward its later points.
static void WindingMidPoint(const struct winding *w, vec3 mid)
{
    VectorCopy(w->points[0], mid);
    for (int j = 1; j < w->numpoints; j++)
        for (int i = 0; i < 3; i++)
            mid[i] = (mid[i] + w->points[j][i]) / 2;
}

// One step of the path out of the occupied leaf: portal p leads from the
// leaf nearer the entity into l.
static void NoteLeakStep(Hull &h, const struct portal *p, const struct node *l)
{
    LeakSummary &leaksummary = h.fill.leaksummary;
    if (!p->winding)
        return;
    vec3 mid;
    WindingMidPoint(p->winding, mid);
    if (leaksummary.portals) {
        vec3 d;
        VectorSubtract(mid, leaksummary.lastmid, d);
        leaksummary.length += VectorLength(d);
    }
    VectorCopy(mid, leaksummary.lastmid);
    leaksummary.portals++;
    if (!leaksummary.reached && LeafOnWorldBox(h, l)) {
        leaksummary.reached = true;
        VectorCopy(mid, leaksummary.outsidepoint);
    }
}

void MarkLeakTrail(Hull &h, struct portal *n2)
{
    FillState &fs = h.fill;
    if (h.hullnum != 0 || !fs.leakfile)
        return;

    struct portal *n1 = fs.prevleaknode;
    fs.prevleaknode = n2;
    if (!n1)
        return;

    vec3 p1, p2, dir;
    WindingMidPoint(n2->winding, p1);
    WindingMidPoint(n1->winding, p2);

    VectorSubtract(p2, p1, dir);
    float len = VectorLength(dir);
    VectorNormalize(dir);

    while (len > 2) {
        fprintf(fs.leakfile, "%f %f %f\n", p1[0], p1[1], p1[2]);
        fs.leaksummary.points++;
        for (int i = 0; i < 3; i++)
            p1[i] = p1[i] + 2 * dir[i];
        len -= 2;
    }
}

static bool RecursiveFillOutside(Hull &h, struct node *l, bool fill)
{
    FillState &fs = h.fill;
    if (l->contents == CONTENTS_SOLID)
        return false;
    if (l->valid == fs.valid)
        return false;
    l->valid = fs.valid;

    // An entity standing in sky does not count as reached.
    if (l->occupied && l->contents != CONTENTS_SKY) {
        fs.hit_occupied = l->occupied;
        fs.backdraw = 4000;
        fs.leaksummary = LeakSummary();
        if (LeafOnWorldBox(h, l)) {
            fs.leaksummary.reached = true;
            VectorCopy(h.run->map.entities[l->occupied].origin, fs.leaksummary.outsidepoint);
        }
        return true;
    }

    int contents = l->contents;
    if (fill)
        l->contents = CONTENTS_SOLID;
    fs.outleafs++;

    struct portal *next;
    for (struct portal *p = l->portals; p; p = next) {
        int side = p->nodes[0] == l ? 0 : 1;
        next = p->next[side];
        struct node *other = p->nodes[!side];

        // From sky the flood continues only into sky.
        if (contents == CONTENTS_SKY && other->contents != CONTENTS_SKY)
            continue;

        if (RecursiveFillOutside(h, other, fill)) {
            NoteLeakStep(h, p, l);
            int b = fs.backdraw;
            fs.backdraw--;
            if (b > 0)
                MarkLeakTrail(h, p);
            return true;
        }
    }
    return false;
}

// ----------------------------------------------------------------------
// Faces on both sides of the fill
//
// The fill empties every node face that a filled leaf refers to. A face
// whose front looks into a filled leaf and into a leaf left open at once
// (the two leaves touch the face but not each other, such as two pockets
// of one liquid parted by a brush edge lying on the face) would then take
// with it the part that bounds the open leaf, and the rebuilt tree would
// let that leaf's contents into the volume behind the face. Such a face
// keeps the pieces that front open leaves: it is carried down the tree
// from its node the way its pieces went when the tree was built, and the
// pieces that end in open leaves join the node's face list beside it.
// ----------------------------------------------------------------------

// A set of faces: sorted by address, looked up with binary_search.
using FaceSet = std::vector<const struct face *>;

// The node faces referred to by open leaves, and those referred to by solid
// ones (filled by the flood, as solid leaves built so have no faces), each
// once or more.
static void FacesByLeafKind(const struct node *node, FaceSet &open, FaceSet &filled)
{
    while (node->planenum != -1) {
        FacesByLeafKind(node->children[0], open, filled);
        node = node->children[1];
    }
    if (!node->markfaces)
        return;
    FaceSet &set = node->contents == CONTENTS_SOLID ? filled : open;
    for (struct face **fp = node->markfaces; *fp; fp++)
        set.push_back(*fp);
}

// Divides the surface down the subtree as the tree's construction divides
// surfaces, releasing what reaches a solid leaf and collecting the faces
// that reach an open one.
static void CarryDown(const struct plane *planes, struct node *node, struct surface *s, std::vector<struct face *> &kept)
{
    if (node->planenum == -1) {
        struct face *next;
        for (struct face *f = s->faces; f; f = next) {
            next = f->next;
            if (node->contents == CONTENTS_SOLID)
                FreeFace(f);
            else
                kept.push_back(f);
        }
        FreeSurface(s);
        return;
    }
    struct surface *front, *back;
    DividePlane(planes, s, &planes[node->planenum], &front, &back);
    if (front)
        CarryDown(planes, node->children[0], front, kept);
    if (back)
        CarryDown(planes, node->children[1], back, kept);
}

// both: the faces referred to by open and by solid leaves.
static void KeepOpenParts(const struct plane *planes, struct node *node, const FaceSet &both)
{
    while (node->planenum != -1) {
        for (struct face *f = node->faces; f; f = f->next) {
            if (f->numpoints <= 0 || !std::binary_search(both.begin(), both.end(), f))
                continue;
            // On its own node a face goes down the side it faces.
            struct surface *s = AllocSurface();
            s->planenum = f->planenum;
            s->faces = CopyFace(f);
            s->faces->next = nullptr;
            CalcSurfaceInfo(s);
            std::vector<struct face *> kept;
            CarryDown(planes, node->children[f->planeside ? 1 : 0], s, kept);
            // The pieces follow the face, which the fill then empties.
            struct face *after = f->next;
            for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
                (*it)->next = after;
                after = *it;
            }
            f->next = after;
            for (size_t i = 0; i < kept.size(); i++)
                f = f->next;
        }
        KeepOpenParts(planes, node->children[0], both);
        node = node->children[1];
    }
}

static void KeepOpenFaceParts(const struct plane *planes, struct node *headnode)
{
    FaceSet open, filled, both;
    FacesByLeafKind(headnode, open, filled);
    std::sort(open.begin(), open.end());
    std::sort(filled.begin(), filled.end());
    std::set_intersection(open.begin(), open.end(), filled.begin(), filled.end(), std::back_inserter(both));
    both.erase(std::unique(both.begin(), both.end()), both.end());
    KeepOpenParts(planes, headnode, both);
}

void ClearOutFaces(struct node *node)
{
    while (node->planenum != -1) {
        ClearOutFaces(node->children[0]);
        node = node->children[1];
    }
    if (node->contents != CONTENTS_SOLID)
        return;
    if (node->markfaces)
        for (struct face **fp = node->markfaces; *fp; fp++)
            (*fp)->numpoints = 0;
    node->faces = nullptr;
}

// The leak in a few lines on standard error, in every hull (the report on
// standard output is silent after the first hull): the entity reached,
// the path's length, where it meets the outside, and the trail file.
static void PrintLeakSummary(Hull &h, const LeakReport &report)
{
    const int hullnum = h.hullnum;
    const struct entity *ent = &h.run->map.entities[h.fill.hit_occupied];
    const char *classname = ValueForKey(ent, "classname");
    const LeakSummary &s = h.fill.leaksummary;
    char what[MAX_OS_PATH + 128];
    snprintf(what, sizeof(what), "Leak in hull %i: the outside reaches %s at (%g %g %g)", hullnum,
             classname[0] ? classname : "an entity without classname", ent->origin[0], ent->origin[1],
             ent->origin[2]);
    // Where the entity is in the map, in the form editors jump to.
    if (ent->line > 0)
        PrintEntityLocation(h, ent, "%s", what);
    else
        hprintf(h, stderr, "%s\n", what);
    hprintf(h, stderr, "  path: %i portal%s, %.0f units", s.portals, s.portals == 1 ? "" : "s", s.length);
    if (s.reached)
        hprintf(h, stderr, ", out of the level at (%.0f %.0f %.0f)", s.outsidepoint[0], s.outsidepoint[1],
                s.outsidepoint[2]);
    hprintf(h, stderr, "\n");
    const LeakRoute &r = report.shortest;
    if (r.reached) {
        hprintf(h, stderr, "  shortest: %i portal%s, %.0f units, out of the level at (%.0f %.0f %.0f)\n", r.portals,
                r.portals == 1 ? "" : "s", r.length, r.out[0], r.out[1], r.out[2]);
    }
    if (hullnum == 0)
        hprintf(h, stderr, "  trail: %i points in %s (load it in the editor)\n", report.trailpoints, h.run->pointfilename);
}

// The leak as the report and the summary see it: both routes of the
// entity reached. Under -leakpath shortest the hull 0 trail is the
// shortest route, written to the trail file still open.
static LeakReport DescribeLeak(Hull &h, struct node *headnode, FILE *trail)
{
    const LeakSummary &leaksummary = h.fill.leaksummary;
    const struct entity *ent = &h.run->map.entities[h.fill.hit_occupied];
    LeakReport report;
    report.hull = h.hullnum;
    report.entity = ent->mapnum;
    report.line = ent->line;
    report.classname = ValueForKey(ent, "classname");
    VectorCopy(ent->origin, report.origin);
    report.fill.portals = leaksummary.portals;
    report.fill.length = leaksummary.length;
    report.fill.reached = leaksummary.reached;
    VectorCopy(leaksummary.outsidepoint, report.fill.out);
    report.trailpoints = leaksummary.points;

    std::vector<const struct portal *> route;
    struct node *leaf = PointInLeaf(h.run->planes.table.get(), headnode, ent->origin);
    ShortestLeakRoute(h, leaf, ent->origin, route, report.shortest);
    report.route.push_back({ent->origin[0], ent->origin[1], ent->origin[2]});
    for (const struct portal *p : route) {
        std::array<double, 3> c;
        PortalCentre(p, c.data());
        report.route.push_back(c);
    }
    if (trail && h.run->feedback.leakpath == LEAKPATH_SHORTEST && report.shortest.reached)
        report.trailpoints = WriteRouteTrail(trail, ent->origin, route);
    return report;
}

static void CloseLeakFile(Hull &h)
{
    FILE *f = h.fill.leakfile;
    h.fill.leakfile = nullptr;
    CloseOutputFile(h.run->outputs, f);
}

bool FillOutside(Hull &h, struct node *headnode)
{
    const int hullnum = h.hullnum;
    FillState &fs = h.fill;
    qprintf(h, "----- FillOutside ----\n");

    if (h.run->nofill) {
        hprintf(h, stdout, "skipped\n");
        return false;
    }

    bool inside = false;
    for (int i = 1; i < h.run->map.num_entities; i++) {
        if (!VectorCompare(h.run->map.entities[i].origin, vec3_origin)) {
            if (PlaceOccupant(h.run->planes.table.get(), i, h.run->map.entities[i].origin, headnode))
                inside = true;
        }
    }

    if (!inside) {
        hprintf(h, stdout, "Hullnum %i: No entities in empty space -- no filling performed\n", hullnum);
        return false;
    }

    const struct node *outside_node = &h.portals.outside_node;
    const struct portal *first = outside_node->portals;
    if (!first)
        Error("FillOutside: the world has no portals");
    struct node *start = first->nodes[0] == outside_node ? first->nodes[1] : first->nodes[0];

    fs.outleafs = 0;
    fs.prevleaknode = nullptr;
    fs.valid++;

    FILE *trail = nullptr;
    if (hullnum == 0) {
        trail = OpenOutputFile(h.run->outputs, h.run->pointfilename);
        if (!trail)
            Error("Couldn't open %s\n", h.run->pointfilename);
        // The fill's own trail goes to the file only when it is the one
        // asked for.
        fs.leakfile = h.run->feedback.leakpath == LEAKPATH_FILL ? trail : nullptr;
    }

    bool leaked = RecursiveFillOutside(h, start, false);
    fs.leakfile = trail;
    if (leaked) {
        LeakReport report = DescribeLeak(h, headnode, trail);
        LogLeak(h.log, h.run->feedback, report);
        const double *v = h.run->map.entities[fs.hit_occupied].origin;
        qprintf(h, "%s", leakbanner);
        qprintf(h, "reached occupant at: (%4.0f,%4.0f,%4.0f)\n", v[0], v[1], v[2]);
        qprintf(h, "no filling performed\n");
        if (hullnum == 0)
            CloseLeakFile(h);
        qprintf(h, "leak file written to %s\n", h.run->pointfilename);
        qprintf(h, "%s", leakbanner);
        PrintLeakSummary(h, report);
        return false;
    }

    if (hullnum == 0)
        CloseLeakFile(h);

    // Sealed: flood again and make everything reached solid.
    if (hullnum >= 0 && hullnum < 3)
        h.run->feedback.filled[hullnum] = true;
    fs.valid++;
    RecursiveFillOutside(h, start, true);

    KeepOpenFaceParts(h.run->planes.table.get(), headnode);
    ClearOutFaces(headnode);

    qprintf(h, "%4i outleafs\n", fs.outleafs);
    return true;
}
