// Portals between the leaves of a tree, and the portal file.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "brush.h"
#include "cmdlib.h"
#include "driver.h"
#include "feedback.h"
#include "hull.h"
#include "mathlib.h"
#include "outputlog.h"
#include "portals.h"
#include "records.h"
#include "shared.h"
#include "threads.h"
#include "winding.h"

// Everything outside the world box. Its portal list holds the box portals.


// ----------------------------------------------------------------------
// Portal lists
// ----------------------------------------------------------------------

// Side of the portal on which the node lies, or -1 when it is neither.
static int PortalSide(const struct portal *p, const struct node *n)
{
    if (p->nodes[0] == n)
        return 0;
    if (p->nodes[1] == n)
        return 1;
    return -1;
}

// The lists are singly linked through next[]; prev[] runs the other way so
// that a portal can be unlinked without walking the list before it.
static void SetPrev(struct portal *p, const struct node *n, struct portal *prev)
{
    int side = PortalSide(p, n);
    if (side >= 0)
        p->prev[side] = prev;
}

void AddPortalToNodes(struct portal *p, struct node *front, struct node *back)
{
    if (p->nodes[0] || p->nodes[1])
        Error("AddPortalToNode: allready included");

    p->nodes[0] = front;
    p->next[0] = front->portals;
    p->prev[0] = nullptr;
    if (front->portals)
        SetPrev(front->portals, front, p);
    front->portals = p;

    p->nodes[1] = back;
    p->next[1] = back->portals;
    p->prev[1] = nullptr;
    if (back->portals)
        SetPrev(back->portals, back, p);
    back->portals = p;
}

// Unlinks a portal from l's list through its prev link, when that link
// shows the portal in place: l on the portal's side s, and the portal
// either the head of l's list (no prev) or right after its prev. In a list
// built by AddPortalToNodes and RemovePortalFromNode every portal bounds
// the node, so the walk of RemovePortalFromNode would reach this portal
// and unlink it the same way. False leaves everything to the walk.
static bool UnlinkByPrev(struct portal *portal, struct node *l)
{
    int s = PortalSide(portal, l);
    if (s < 0)
        return false;
    struct portal *q = portal->prev[s];
    struct portal **pp;
    if (!q) {
        if (l->portals != portal)
            return false;
        pp = &l->portals;
    } else {
        int qs = PortalSide(q, l);
        if (qs < 0 || q->next[qs] != portal)
            return false;
        pp = &q->next[qs];
    }
    *pp = portal->next[s];
    if (portal->next[s])
        SetPrev(portal->next[s], l, q);
    portal->nodes[s] = nullptr;
    return true;
}

void RemovePortalFromNode(struct portal *portal, struct node *l)
{
    if (UnlinkByPrev(portal, l))
        return;

    struct portal **pp = &l->portals;
    struct portal *before = nullptr;
    for (;;) {
        struct portal *t = *pp;
        if (!t)
            Error("RemovePortalFromNode: portal not in leaf");
        if (t == portal)
            break;
        int side = PortalSide(t, l);
        if (side < 0)
            Error("RemovePortalFromNode: portal not bounding leaf");
        pp = &t->next[side];
        before = t;
    }

    if (portal->nodes[0] == l) {
        *pp = portal->next[0];
        if (portal->next[0])
            SetPrev(portal->next[0], l, before);
        portal->nodes[0] = nullptr;
    } else if (portal->nodes[1] == l) {
        *pp = portal->next[1];
        if (portal->next[1])
            SetPrev(portal->next[1], l, before);
        portal->nodes[1] = nullptr;
    } else {
        // In the node's list without having the node on either side: the
        // list is corrupt.
        Error("RemovePortalFromNode: portal not bounding leaf");
    }
}

// ----------------------------------------------------------------------
// Portal generation
// ----------------------------------------------------------------------

// The half-size of the squares portals are cut from: the box around the
// world leaving +-8192 needs squares that reach across the file's range.
static double PortalSquareSize(const vec3 bounds[2])
{
    for (int j = 0; j < 2; j++)
        for (int i = 0; i < 3; i++)
            if (bounds[j][i] > BASE_WINDING_SIZE || bounds[j][i] < -BASE_WINDING_SIZE)
                return LARGE_WINDING_SIZE;
    return BASE_WINDING_SIZE;
}

static void HeadnodeBounds(const Hull &h, vec3 bounds[2])
{
    for (int i = 0; i < 3; i++) {
        bounds[0][i] = h.brushset->mins[i] - 24;
        bounds[1][i] = h.brushset->maxs[i] + 24;
    }
}

// The box's side on axis i, low (j = 0) or high (j = 1), facing into it.
static void HeadnodeBoxPlane(const vec3 bounds[2], int i, int j, struct plane *pl)
{
    memset(pl, 0, sizeof(*pl));
    if (j) {
        pl->normal[i] = -1;
        pl->dist = -bounds[j][i];
    } else {
        pl->normal[i] = 1;
        pl->dist = bounds[j][i];
    }
}

void RegisterHeadnodePlanes(Hull &h)
{
    vec3 bounds[2];
    HeadnodeBounds(h, bounds);
    // In the order MakeHeadnodePortals looks them up. What is found is
    // what it would find: later planes are registered after these.
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 2; j++) {
            struct plane pl;
            HeadnodeBoxPlane(bounds, i, j, &pl);
            int n = j * 3 + i;
            h.portals.boxplanes[n] = FindPlane(h.run->planes, &pl, &h.portals.boxsides[n]);
        }
    }
    h.portals.boxplanesknown = true;
}

void MakeHeadnodePortals(Hull &h, struct node *node)
{
    vec3 bounds[2];
    HeadnodeBounds(h, bounds);
    double halfsize = PortalSquareSize(bounds);

    struct node &outside_node = h.portals.outside_node;
    outside_node.contents = CONTENTS_SOLID;
    outside_node.portals = nullptr;

    // Numbered low x, low y, low z, high x, high y, high z; every plane
    // faces into the box.
    struct portal *portals[6];
    struct plane bplanes[6];
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 2; j++) {
            int n = j * 3 + i;
            struct portal *p = AllocPortal(&h.portalrecords);
            portals[n] = p;

            struct plane *pl = &bplanes[n];
            HeadnodeBoxPlane(bounds, i, j, pl);
            int side;
            if (h.portals.boxplanesknown) {
                p->planenum = h.portals.boxplanes[n];
                side = h.portals.boxsides[n];
            } else {
                p->planenum = FindPlane(h.run->planes, pl, &side);
            }
            p->winding = BaseWindingForPlane(pl, halfsize, &h.portalrecords);
            if (side)
                AddPortalToNodes(p, &outside_node, node);
            else
                AddPortalToNodes(p, node, &outside_node);
        }
    }

    // Cut each huge square down to its face of the box.
    for (int i = 0; i < 6; i++) {
        for (int j = 0; j < 6; j++) {
            if (j == i)
                continue;
            portals[i]->winding = ClipWinding(portals[i]->winding, &bplanes[j], true);
            if (!portals[i]->winding)
                Error("MakeHeadnodePortals: box portal was clipped away");
        }
    }
}

// The counts of a PointSides: in front, behind.
constexpr int SIDE_FRONT = 0;
constexpr int SIDE_BACK = 1;

// Point tables a node's new portal is clipped in, kept for the whole walk.
struct PortalScratch {
    std::vector<double> pts[2];   // three per point
};

// ClipWinding(w, plane of p as seen from the node, true) over the node's
// portals in list order, as the walk once did one winding at a time: each
// clip classifies the points and cuts them the same way, into a table of
// the caller's instead of a new winding of CutRoom's points, with the
// same room and the same errors. The winding that comes out has the
// points, count and room the last of those windings had. Null, with the
// warning, when a clip leaves nothing.
static struct winding *ClipToNodePortals(Hull &h, const struct node *node, struct winding *w,
                                         PortalScratch &scratch)
{
    const vec3 *cur = w->points;
    int n = w->numpoints;
    int room = w->maxpoints;
    int into = 0;   // the scratch table the next cut fills
    bool cut = false;
    struct PointSides ws;
    const struct plane *planes = h.run->planes.table.get();
    for (const struct portal *p = node->portals; p;) {
        struct plane clipplane = planes[p->planenum];
        int side = PortalSide(p, node);
        if (side < 0)
            Error("CutNodePortals_r: mislinked portal");
        if (side == 1) {
            clipplane.normal[0] = -clipplane.normal[0];
            clipplane.normal[1] = -clipplane.normal[1];
            clipplane.normal[2] = -clipplane.normal[2];
            clipplane.dist = -clipplane.dist;
        }
        ClassifyPoints(cur, n, &clipplane, ws);
        // Kept whole when nothing is behind (all on the plane included);
        // gone when something is behind and nothing in front.
        bool kept = !ws.counts[SIDE_BACK];
        if (!kept && !ws.counts[SIDE_FRONT]) {
            FreeWinding(w);
            hprintf(h, stdout, "WARNING: CutNodePortals_r:new portal was clipped away\n");
            LogNote(h.log, h.run->feedback, LocatedMessage{h.run->mapfilename, 0, -1, -1, "WARNING: CutNodePortals_r:new portal was clipped away"});
            return nullptr;
        }
        if (!kept) {
            int newroom = CutRoom(ws, n, SIDE_FRONT);
            if (newroom > MAX_FACE_POINTS + 8)
                Error("NewWinding: %i points", newroom);
            std::vector<double> &table = scratch.pts[into];
            if (table.size() < (size_t)newroom * 3)
                table.resize((size_t)newroom * 3);
            vec3 *out = reinterpret_cast<vec3 *>(table.data());
            int count = 0;
            PointList kept_points = {out, &count, newroom, "ClipWinding: points exceeded estimate"};
            CutPolygon(cur, n, ws, &clipplane, &kept_points, nullptr);
            cur = out;
            n = count;
            room = newroom;
            into = !into;
            cut = true;
        }
        p = p->next[side];
    }
    if (!cut)
        return w;
    RecordSet *set = RecordSetOf(w);
    FreeWinding(w);
    struct winding *neww = NewWinding(room, set);
    for (int i = 0; i < n; i++)
        VectorCopy(cur[i], neww->points[i]);
    neww->numpoints = n;
    return neww;
}

static void CutNodePortals(Hull &h, struct node *node, double halfsize, PortalScratch &scratch)
{
    if (node->contents)
        return;   // a leaf

    const struct plane *plane = &h.run->planes.table[node->planenum];
    struct node *f = node->children[0];
    struct node *b = node->children[1];

    // The new portal on the node's plane, bounded by the node's region.
    RecordSet *set = &h.portalrecords;
    struct portal *new_portal = AllocPortal(set);
    new_portal->planenum = node->planenum;

    struct winding *w = ClipToNodePortals(h, node, BaseWindingForPlane(plane, halfsize, set), scratch);
    if (w) {
        new_portal->winding = w;
        AddPortalToNodes(new_portal, f, b);
    } else {
        FreePortal(new_portal);   // linked nowhere
    }

    // Hand the node's portals down to the children, dividing those that
    // cross the node's plane.
    struct portal *next_portal;
    for (struct portal *p = node->portals; p; p = next_portal) {
        int side = PortalSide(p, node);
        if (side < 0)
            Error("CutNodePortals_r: mislinked portal");
        next_portal = p->next[side];
        struct node *other_node = p->nodes[!side];

        RemovePortalFromNode(p, p->nodes[0]);
        RemovePortalFromNode(p, p->nodes[1]);

        struct winding *frontwinding, *backwinding;
        DivideWinding(p->winding, plane, &frontwinding, &backwinding);

        if (!frontwinding) {
            if (side == 0)
                AddPortalToNodes(p, b, other_node);
            else
                AddPortalToNodes(p, other_node, b);
            continue;
        }
        if (!backwinding) {
            if (side == 0)
                AddPortalToNodes(p, f, other_node);
            else
                AddPortalToNodes(p, other_node, f);
            continue;
        }

        // Cut in two: the copy keeps the back part.
        struct portal *copy = AllocPortal(set);
        *copy = *p;
        copy->winding = backwinding;
        p->winding = frontwinding;   // DivideWinding took the old one

        if (side == 0) {
            AddPortalToNodes(p, f, other_node);
            AddPortalToNodes(copy, b, other_node);
        } else {
            AddPortalToNodes(p, other_node, f);
            AddPortalToNodes(copy, other_node, b);
        }
    }

    CutNodePortals(h, f, halfsize, scratch);
    CutNodePortals(h, b, halfsize, scratch);
}

void CutNodePortals_r(Hull &h, struct node *node, double halfsize)
{
    PortalScratch scratch;
    CutNodePortals(h, node, halfsize, scratch);
}

void PortalizeWorld(Hull &h, struct node *headnode)
{
    qprintf(h, "----- portalize ----\n");
    MakeHeadnodePortals(h, headnode);
    vec3 bounds[2];
    HeadnodeBounds(h, bounds);
    CutNodePortals_r(h, headnode, PortalSquareSize(bounds));
}

// Every portal on the lists of the nodes under node, once each, in the
// order the lists are walked. A portal's side is cleared once its list has
// been walked past it, so it is taken at its first visit (the other side
// still set) and not again at its second; a portal whose other side is not
// under node is visited once and keeps that side. Each list is emptied.
static void TakeAllPortals(struct node *node, std::vector<struct portal *> &taken)
{
    if (!node->contents) {
        TakeAllPortals(node->children[0], taken);
        TakeAllPortals(node->children[1], taken);
    }

    struct portal *nextp;
    for (struct portal *p = node->portals; p; p = nextp) {
        int side = p->nodes[0] == node ? 0 : 1;
        nextp = p->next[side];
        if (p->nodes[!side])
            taken.push_back(p);
        p->nodes[side] = nullptr;
    }
    node->portals = nullptr;
}

// Unlinking every portal from both of its nodes and freeing it leaves every
// list under node empty and takes from a list elsewhere (the outside node's)
// just the portals that also bound a node under node; which portal is
// unlinked first does not change what is left of a list, its order or its
// prev links. So the lists under node are emptied outright, and after
// that walk each portal in turn is unlinked from its side elsewhere and
// freed: a list elsewhere then only ever holds portals not yet freed, and
// the portals are freed in the order the walk once freed them.
std::vector<struct portal *> TakeTreePortals(struct node *node)
{
    std::vector<struct portal *> taken;
    TakeAllPortals(node, taken);
    return taken;
}

void FreeTakenPortals(std::vector<struct portal *> &taken)
{
    for (struct portal *p : taken) {
        for (int side = 0; side < 2; side++)
            if (p->nodes[side])
                RemovePortalFromNode(p, p->nodes[side]);
        if (p->winding)
            FreeWinding(p->winding);
        FreePortal(p);
    }
    taken.clear();
}

void FreeAllPortals(struct node *node)
{
    std::vector<struct portal *> taken = TakeTreePortals(node);
    FreeTakenPortals(taken);
}

// ----------------------------------------------------------------------
// Portal file
// ----------------------------------------------------------------------

void PlaneFromWinding(const struct winding *w, struct plane *pl)
{
    if (w->numpoints < 3)
        Error("PlaneFromWinding: winding with %i points", w->numpoints);
    vec3 v1, v2;
    VectorSubtract(w->points[0], w->points[1], v1);
    VectorSubtract(w->points[2], w->points[1], v2);
    CrossProduct(v1, v2, pl->normal);
    VectorNormalize(pl->normal);
    pl->dist = DotProduct(w->points[0], pl->normal);
}

// Appends v as WriteFloat writes it.
static void AppendFloat(std::string &out, double v)
{
    double r = Tv_rint(v);
    // Whole numbers print as integers; the range test keeps the
    // conversion defined for coordinates beyond an int.
    char buf[400];
    if (fabs(v - r) < 0.001 && fabs(r) < 2147483647.0) {
        // The decimal digits of the int, as "%i" prints them.
        std::to_chars_result res = std::to_chars(buf, buf + sizeof(buf), (int)r);
        out.append(buf, res.ptr);
        out.push_back(' ');
    } else {
        int n = snprintf(buf, sizeof(buf), "%f ", v);
        out.append(buf, (size_t)n);
    }
}

void WriteFloat(FILE *f, double v)
{
    std::string text;
    AppendFloat(text, v);
    fputs(text.c_str(), f);
}

// A portal is written from its front leaf, when both leaves have the same
// contents.
static bool PortalWritten(const struct portal *p, const struct node *leaf)
{
    return p->winding && p->nodes[0] == leaf && p->nodes[0]->contents == p->nodes[1]->contents;
}

static void AppendInt(std::string &out, int v)
{
    char buf[16];
    std::to_chars_result res = std::to_chars(buf, buf + sizeof(buf), v);
    out.append(buf, res.ptr);
}

// The lines of the portals a leaf writes, in the order of its list.
static void AppendLeafPortals(const struct plane *planes, const struct node *node, std::string &out)
{
    for (const struct portal *p = node->portals; p;) {
        const struct winding *w = p->winding;
        if (PortalWritten(p, node)) {
            // The leaf numbers follow the order of the winding's points.
            struct plane plane2;
            PlaneFromWinding(w, &plane2);
            bool reversed = DotProduct(planes[p->planenum].normal, plane2.normal) < 0.99;
            AppendInt(out, w->numpoints);
            out.push_back(' ');
            AppendInt(out, p->nodes[reversed ? 1 : 0]->visleafnum);
            out.push_back(' ');
            AppendInt(out, p->nodes[reversed ? 0 : 1]->visleafnum);
            out.push_back(' ');
            for (int i = 0; i < w->numpoints; i++) {
                out.push_back('(');
                AppendFloat(out, w->points[i][0]);
                AppendFloat(out, w->points[i][1]);
                AppendFloat(out, w->points[i][2]);
                out.append(") ");
            }
            out.push_back('\n');
        }
        p = p->nodes[0] == node ? p->next[0] : p->next[1];
    }
}

// The leaves that are not solid, in the order of the tree walk that
// numbers them and writes their portals.
static void GatherOpenLeaves(struct node *node, std::vector<const struct node *> &leaves)
{
    while (!node->contents) {
        GatherOpenLeaves(node->children[0], leaves);
        node = node->children[1];
    }
    if (node->contents != CONTENTS_SOLID)
        leaves.push_back(node);
}

static void NumberLeafs_r(Hull &h, struct node *node)
{
    PortalState &ps = h.portals;
    if (!node->contents) {
        node->visleafnum = -99;
        NumberLeafs_r(h, node->children[0]);
        NumberLeafs_r(h, node->children[1]);
        return;
    }

    if (node->contents == CONTENTS_SOLID) {
        node->visleafnum = -1;
        return;
    }

    node->visleafnum = ps.num_visleafs++;
    for (struct portal *p = node->portals; p;) {
        if (PortalWritten(p, node))
            ps.num_visportals++;
        p = p->nodes[0] == node ? p->next[0] : p->next[1];
    }
}

void WritePortalFile_r(Hull &h, struct node *node)
{
    std::vector<const struct node *> leaves;
    GatherOpenLeaves(node, leaves);
    std::string text;
    const struct plane *planes = h.run->planes.table.get();
    for (const struct node *leaf : leaves) {
        text.clear();
        AppendLeafPortals(planes, leaf, text);
        fputs(text.c_str(), h.portals.file);
    }
}

void WritePortalfile(Hull &h, struct node *headnode)
{
    PortalState &ps = h.portals;
    ps.num_visleafs = 0;
    ps.num_visportals = 0;
    NumberLeafs_r(h, headnode);

    hprintf(h, stdout, "writing %s\n", h.run->portfilename);
    ps.file = OpenOutputFile(h.run->outputs, h.run->portfilename);
    if (!ps.file)
        Error("Error opening %s", h.run->portfilename);

    fprintf(ps.file, "PRT1\n");
    fprintf(ps.file, "%i\n", ps.num_visleafs);
    fprintf(ps.file, "%i\n", ps.num_visportals);

    // The text of each run of leaves is made on the hull's threads and
    // written in the order of the runs. A leaf's lines depend only on its
    // portals and the leaf numbers, all fixed by now, so the file is the
    // one the walk writes leaf by leaf. A run's text goes in slot
    // run % lookahead: its work starts only once the run lookahead before
    // it has been written, the last user of the slot. A run that fails
    // keeps the lines made before the failing portal (its plane is found
    // before any of its text is made), and they are written before the
    // error goes on, as the walk would have written them.
    std::vector<const struct node *> leaves;
    GatherOpenLeaves(headnode, leaves);
    const size_t per_run = 64;
    int runs = (int)((leaves.size() + per_run - 1) / per_run);
    int lookahead = 4 * HullThreads(h);
    struct RunText {
        std::string text;
        std::exception_ptr error;
    };
    std::vector<RunText> slots((size_t)lookahead);
    const struct plane *planes = h.run->planes.table.get();
    RunOrdered(
        h, runs, lookahead,
        [&](int run, int) {
            RunText &slot = slots[(size_t)(run % lookahead)];
            slot.text.clear();
            slot.error = nullptr;
            size_t last = std::min(leaves.size(), ((size_t)run + 1) * per_run);
            try {
                for (size_t i = (size_t)run * per_run; i < last; i++)
                    AppendLeafPortals(planes, leaves[i], slot.text);
            } catch (...) {
                slot.error = std::current_exception();
            }
        },
        [&](int run) {
            RunText &slot = slots[(size_t)(run % lookahead)];
            fwrite(slot.text.data(), 1, slot.text.size(), ps.file);
            if (slot.error)
                std::rethrow_exception(slot.error);
        });

    FILE *f = ps.file;
    ps.file = nullptr;
    CloseOutputFile(h.run->outputs, f);
}
