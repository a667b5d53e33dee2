// The shortest leak route: Dijkstra's search over the portals of the
// leaking hull, from the leaf of the entity the outside fill reached to
// the first leaf that borders the outside node.
#include <algorithm>
#include <cmath>
#include <map>
#include <queue>

#include "bspfile.h"
#include "feedback.h"
#include "gamerules.h"
#include "hull.h"
#include "mathlib.h"
#include "outputlog.h"
#include "records.h"
#include "shared.h"

void PortalCentre(const struct portal *p, double centre[3])
{
    const struct winding *w = p->winding;
    centre[0] = centre[1] = centre[2] = 0;
    for (int i = 0; i < w->numpoints; i++)
        for (int j = 0; j < 3; j++)
            centre[j] += w->points[i][j];
    for (int j = 0; j < 3; j++)
        centre[j] /= w->numpoints;
}

// A leaf the route may enter: the fill runs from the outside inward and
// never from sky into anything else, so walking outward from a non-sky
// leaf never enters sky; solid stops both.
static bool Enterable(const Hull &h, const struct node *l)
{
    return l != &h.portals.outside_node && l->contents != CONTENTS_SOLID && l->contents != CONTENTS_SKY;
}

static double Distance(const double a[3], const double b[3])
{
    vec3 d;
    VectorSubtract(a, b, d);
    return VectorLength(d);
}

namespace {
struct Step {
    const struct portal *portal;
    struct node *into;   // the leaf this step enters
    double centre[3];
    double cost;         // length from the origin to this portal's centre
    int prev;            // step before this one, -1 for the first
    bool done;
};
}  // namespace

bool ShortestLeakRoute(const Hull &h, struct node *start, const double origin[3], std::vector<const struct portal *> &route,
                       LeakRoute &summary)
{
    route.clear();
    summary = LeakRoute();
    if (LeafOnWorldBox(h, start)) {
        summary.reached = true;
        VectorCopy(origin, summary.out);
        return true;
    }

    // A step is a portal crossed in one direction; steps are numbered in
    // the order they are first met, and equal lengths go to the lower
    // number, so the route does not depend on where records lie in memory.
    std::vector<Step> steps;
    std::map<std::pair<const struct portal *, const struct node *>, int> index;
    typedef std::pair<double, int> Entry;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;

    auto offer = [&](const struct portal *p, struct node *into, double from[3], double base, int prev) {
        if (!p->winding || p->winding->numpoints < 1 || !Enterable(h, into))
            return;
        double c[3];
        PortalCentre(p, c);
        double cost = base + Distance(c, from);
        auto key = std::make_pair(p, (const struct node *)into);
        auto it = index.find(key);
        if (it == index.end()) {
            Step s;
            s.portal = p;
            s.into = into;
            VectorCopy(c, s.centre);
            s.cost = cost;
            s.prev = prev;
            s.done = false;
            index[key] = (int)steps.size();
            steps.push_back(s);
            open.push(Entry(cost, (int)steps.size() - 1));
        } else if (!steps[it->second].done && cost < steps[it->second].cost) {
            steps[it->second].cost = cost;
            steps[it->second].prev = prev;
            open.push(Entry(cost, it->second));
        }
    };
    auto expand = [&](struct node *l, double from[3], double base, int prev, const struct portal *came) {
        for (const struct portal *p = l->portals; p;) {
            int side = p->nodes[0] == l ? 0 : 1;
            if (p != came)
                offer(p, p->nodes[!side], from, base, prev);
            p = p->next[side];
        }
    };

    double o[3] = {origin[0], origin[1], origin[2]};
    expand(start, o, 0, -1, nullptr);
    while (!open.empty()) {
        Entry e = open.top();
        open.pop();
        Step &s = steps[e.second];
        if (s.done || e.first != s.cost)
            continue;
        s.done = true;
        if (LeafOnWorldBox(h, s.into)) {
            for (int i = e.second; i >= 0; i = steps[i].prev)
                route.push_back(steps[i].portal);
            std::reverse(route.begin(), route.end());
            summary.portals = (int)route.size();
            summary.length = s.cost;
            summary.reached = true;
            VectorCopy(s.centre, summary.out);
            return true;
        }
        double c[3];
        VectorCopy(s.centre, c);
        double cost = s.cost;
        expand(s.into, c, cost, e.second, s.portal);
    }
    return false;
}

int WriteRouteTrail(FILE *f, const double origin[3], const std::vector<const struct portal *> &route)
{
    int points = 0;
    vec3 a;
    VectorCopy(origin, a);
    for (const struct portal *p : route) {
        vec3 b, dir;
        PortalCentre(p, b);
        VectorSubtract(b, a, dir);
        double len = VectorLength(dir);
        VectorNormalize(dir);
        for (double t = 0; t < len; t += 2) {
            fprintf(f, "%f %f %f\n", a[0] + t * dir[0], a[1] + t * dir[1], a[2] + t * dir[2]);
            points++;
        }
        VectorCopy(b, a);
    }
    fprintf(f, "%f %f %f\n", a[0], a[1], a[2]);
    return points + 1;
}

void PrintLeakNotes(const CompileFeedback &fb, const BspTables &t, bool cliphulls)
{
    bool drawing = false, clip[3] = {false, false, false};
    const LeakReport *hull0 = nullptr;
    for (const LeakReport &l : fb.leaks) {
        if (l.hull == 0) {
            drawing = true;
            hull0 = &l;
        } else if (l.hull > 0 && l.hull < 3)
            clip[l.hull] = true;
    }
    // A clip hull that filled its outside while hull 0 leaks, and is solid
    // all along hull 0's shortest route: its fill met no entity in its open
    // space (one standing on a grown floor or near a grown wall does not
    // count there), so it took the rooms the hole opens for outside.
    bool swallowed[3] = {false, false, false};
    if (hull0 && cliphulls && t.nummodels > 0 && t.numclipnodes > 0 && !hull0->route.empty())
        for (int h = 1; h < 3; h++) {
            if (!fb.filled[h])
                continue;
            ClipHull hull = {t.dclipnodes, t.numclipnodes, t.dplanes, t.numplanes, t.dmodels[0].headnode[h]};
            // A point counts as open when it or a point 1 unit away along an
            // axis is: route points often lie on a grown plane exactly.
            swallowed[h] = true;
            for (const std::array<double, 3> &p : hull0->route)
                for (int k = 0; k < 7 && swallowed[h]; k++) {
                    double q[3] = {p[0], p[1], p[2]};
                    if (k)
                        q[(k - 1) / 2] += k % 2 ? 1 : -1;
                    if (ClipPointContents(hull, q) != CONTENTS_SOLID)
                        swallowed[h] = false;
                }
        }
    if (swallowed[1] || swallowed[2]) {
        bool both = swallowed[1] && swallowed[2];
        fflush(stdout);
        fprintf(stderr,
                "Leak note: %s found no leak although hull 0 leaks: the entities there stand on or in the\n"
                "  grown brushes (on a floor, near a wall or ceiling) and do not count, so the outside fill took\n"
                "  the rooms the hole opens for outside, and they are solid to the game (items there fall out\n"
                "  of the level). Seal the hull 0 leak (follow its trail).\n",
                both ? "hulls 1 and 2" : swallowed[1] ? "hull 1" : "hull 2");
    }
    if (!clip[1] && !clip[2])
        return;
    const char *which = clip[1] && clip[2] ? "hulls 1 and 2" : clip[1] ? "hull 1" : "hull 2";
    fflush(stdout);
    bool plural = clip[1] && clip[2];
    if (drawing) {
        fprintf(stderr,
                "Leak note: %s leak%s too: the collision hulls are the world grown by the player's box (hull 1,\n"
                "  32 x 32 x 56) and by the large box (hull 2, 64 x 64 x 88), so their open space lies inside\n"
                "  hull 0's and they leak through hull 0's holes, perhaps from another entity. Seal the hull 0\n"
                "  leak (follow its trail) and they close.\n",
                which, plural ? "" : "s");
    } else {
        fprintf(stderr,
                "Leak note: hull 0 is sealed, but %s leak%s: the grown brushes let the outside through where\n"
                "  hull 0 has no way, most likely a crack where brushes meet at an angle, so it reaches the\n"
                "  entity named. The level plays; to seal it, thicken or overlap the brushes where the route\n"
                "  leaves the level.\n",
                which, plural ? "" : "s");
    }
}
