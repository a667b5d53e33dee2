// The check of a compiled level against its source: which contents the
// file's hulls give to points the map's brushes and entities fix.
//
// The map is read independently of the compiler (mapread.cpp) and turned
// into brushes with the contents and the model the compile rules give
// them: grouping entities join the world, every func_detail_illusionary
// joins one func_illusionary after all other entities, editor layers
// marked to be left out are left out with the groups nested in them,
// brush entities take model numbers in order, an origin brush moves its
// model. Points are then drawn inside each brush, with a margin from its
// sides, by a fixed-seed generator, and looked up in the file's trees.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "bspinspect.h"
#include "levelcheck.h"
#include "pointcontents.h"
#include "shared.h"

namespace {

struct V3 {
    double x, y, z;
};

V3 Add(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 Sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 Scale(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Distance of sampled points from every side of their brush, and of the
// hull's box from its faces; a point of the grown brush thus lies twice
// this far inside it.
constexpr double kMargin = 0.5;
// An entity stands in open space when it is at least this far outside
// every brush that could hold it.
constexpr double kEntityMargin = 1.0;
// How far above its origin an entity on a floor is checked.
constexpr double kEntityLift = 2.0;
// Points drawn per brush.
constexpr int kSolidPoints = 8, kClipPoints = 4, kOpenPoints = 8;
// Entities tried when a point that should be open is found solid.
constexpr int kReachTries = 4;

struct Plane {
    V3 n;
    double d;
};

enum class Kind { Solid, Clip, Liquid, Hint, Origin, Dropped };

struct Brush {
    const MapEntity *ent;   // the entity of the map that holds it
    const MapBrush *src;
    int model;
    Kind kind;
    int contents;   // in hull 0: a contents code, 0 when not in hull 0
    bool clipsolid;   // solid in hulls 1 and 2
    std::vector<Plane> planes;
    std::vector<V3> verts;
    V3 mins, maxs;
    bool volume = false;
};

// One compiled entity: its keys and brushes after grouping.
struct Unit {
    const MapEntity *keys;   // null for the joined func_illusionary
    std::vector<std::pair<const MapEntity *, const MapBrush *>> brushes;
    bool world;
};

std::string Lower(const std::string &s)
{
    std::string o = s;
    for (char &c : o)
        c = (char)std::tolower((unsigned char)c);
    return o;
}

bool StartsWith(const std::string &s, const char *p) { return s.compare(0, strlen(p), p) == 0; }

// Splitmix64: the same numbers on every machine.
struct Rng {
    uint64_t s;
    uint64_t Next()
    {
        uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    double Unit() { return (double)(Next() >> 11) * (1.0 / 9007199254740992.0); }
};

// The corners of the brush: every point where three sides meet that lies
// behind or on all of them.
void BuildGeometry(Brush &b)
{
    for (const MapSide &s : b.src->sides)
        b.planes.push_back({{s.normal[0], s.normal[1], s.normal[2]}, s.dist});
    size_t n = b.planes.size();
    for (size_t i = 0; i < n; i++)
        for (size_t j = i + 1; j < n; j++)
            for (size_t k = j + 1; k < n; k++) {
                const Plane &a = b.planes[i], &c = b.planes[j], &e = b.planes[k];
                V3 ce = Cross(c.n, e.n);
                double det = Dot(a.n, ce);
                if (std::fabs(det) < 1e-9)
                    continue;
                V3 p = Scale(Add(Add(Scale(ce, a.d), Scale(Cross(e.n, a.n), c.d)), Scale(Cross(a.n, c.n), e.d)),
                             1.0 / det);
                bool inside = true;
                for (const Plane &q : b.planes)
                    if (Dot(q.n, p) - q.d > 0.01) {
                        inside = false;
                        break;
                    }
                if (!inside)
                    continue;
                bool known = false;
                for (const V3 &v : b.verts)
                    if (std::fabs(v.x - p.x) < 0.001 && std::fabs(v.y - p.y) < 0.001 && std::fabs(v.z - p.z) < 0.001)
                        known = true;
                if (!known)
                    b.verts.push_back(p);
            }
    if (b.verts.size() < 4)
        return;
    b.mins = b.maxs = b.verts[0];
    for (const V3 &v : b.verts) {
        b.mins = {std::min(b.mins.x, v.x), std::min(b.mins.y, v.y), std::min(b.mins.z, v.z)};
        b.maxs = {std::max(b.maxs.x, v.x), std::max(b.maxs.y, v.y), std::max(b.maxs.z, v.z)};
    }
    b.volume = b.maxs.x - b.mins.x > 0.01 && b.maxs.y - b.mins.y > 0.01 && b.maxs.z - b.mins.z > 0.01;
}

// The largest distance of the point in front of the brush's sides:
// negative inside, by how far from the nearest side.
double Outside(const Brush &b, V3 p)
{
    double worst = -1e300;
    for (const Plane &q : b.planes)
        worst = std::max(worst, Dot(q.n, p) - q.d);
    return worst;
}

bool NearBox(const Brush &b, V3 p, double m)
{
    return p.x >= b.mins.x - m && p.x <= b.maxs.x + m && p.y >= b.mins.y - m && p.y <= b.maxs.y + m &&
           p.z >= b.mins.z - m && p.z <= b.maxs.z + m;
}

// Clearly inside (all sides at least m away), clearly outside (at least m
// in front of one side), or too near a side to tell.
enum class Where { Inside, Outside, Unsure };
Where Locate(const Brush &b, V3 p, double m)
{
    if (!NearBox(b, p, m))
        return Where::Outside;
    double o = Outside(b, p);
    return o <= -m ? Where::Inside : o >= m ? Where::Outside : Where::Unsure;
}

// Up to `count` points inside the brush, each at least kMargin behind
// every side: weighted averages of its corners, the first the plain one.
std::vector<V3> SampleInside(const Brush &b, int count, Rng &rng)
{
    std::vector<V3> out;
    for (int attempt = 0; attempt < 12 * count && (int)out.size() < count; attempt++) {
        V3 p = {0, 0, 0};
        double total = 0;
        for (const V3 &v : b.verts) {
            double u = attempt == 0 ? 1 : rng.Unit();
            double w = u * u * u;
            p = Add(p, Scale(v, w));
            total += w;
        }
        if (total <= 0)
            continue;
        p = Scale(p, 1 / total);
        if (Outside(b, p) <= -kMargin)
            out.push_back(p);
    }
    return out;
}

const double hullbox[3][2][3] = {
    {{0, 0, 0}, {0, 0, 0}},
    {{-16, -16, -32}, {16, 16, 24}},
    {{-32, -32, -64}, {32, 32, 24}},
};

// Contents of the leaf of hull 0, 1 or 2 of the model holding the point (a
// point on a plane is in front of it); 1 when the walk leaves the file's
// arrays.
int HullContents(const BspData &d, int model, int hull, V3 p)
{
    int contents;
    std::string error;
    return BspPointContents(d, model, hull, {p.x, p.y, p.z}, contents, error) ? contents : 1;
}

int Hull0Contents(const BspData &d, int model, V3 p)
{
    return HullContents(d, model, 0, p);
}

int ClipContents(const BspData &d, int model, int hull, V3 p)
{
    return HullContents(d, model, hull, p);
}

std::string ContentsName(int c)
{
    switch (c) {
    case CONTENTS_EMPTY: return "empty";
    case CONTENTS_SOLID: return "solid";
    case CONTENTS_WATER: return "water";
    case CONTENTS_SLIME: return "slime";
    case CONTENTS_LAVA: return "lava";
    case CONTENTS_SKY: return "sky";
    case 1: return "outside the file's arrays";
    default: return "contents " + std::to_string(c);
    }
}

// Which of two non-solid contents holds where their brushes overlap.
int Strength(int c)
{
    switch (c) {
    case CONTENTS_SKY: return 4;
    case CONTENTS_LAVA: return 3;
    case CONTENTS_SLIME: return 2;
    case CONTENTS_WATER: return 1;
    default: return 0;
    }
}

bool AllSidesIn(const MapBrush &b, std::initializer_list<const char *> names, bool needfirst2)
{
    // needfirst2: at least one side must carry one of the first two names
    bool any = false;
    for (const MapSide &s : b.sides) {
        std::string t = Lower(s.texture);
        bool in = false;
        int i = 0;
        for (const char *n : names) {
            if (t == n) {
                in = true;
                any |= i < 2;
            }
            i++;
        }
        if (!in)
            return false;
    }
    return !b.sides.empty() && (any || !needfirst2);
}

void Classify(Brush &b, bool world)
{
    b.clipsolid = false;
    b.contents = 0;
    if (AllSidesIn(*b.src, {"hint", "hintskip", "skip"}, true)) {
        b.kind = Kind::Hint;
        return;
    }
    if (AllSidesIn(*b.src, {"origin"}, false)) {
        b.kind = world ? Kind::Dropped : Kind::Origin;
        return;
    }
    if (b.src->sides.empty()) {
        b.kind = Kind::Dropped;
        return;
    }
    std::string t = Lower(b.src->sides[0].texture);
    if (t == "clip") {
        b.kind = Kind::Clip;
        b.clipsolid = true;
        return;
    }
    b.kind = Kind::Solid;
    b.contents = CONTENTS_SOLID;
    b.clipsolid = true;
    if (!world)
        return;
    if (t[0] == '*') {
        b.kind = Kind::Liquid;
        b.clipsolid = false;
        b.contents = StartsWith(t, "*lava") ? CONTENTS_LAVA : StartsWith(t, "*slime") ? CONTENTS_SLIME : CONTENTS_WATER;
    } else if (StartsWith(t, "sky")) {
        b.kind = Kind::Liquid;
        b.contents = CONTENTS_SKY;
    }
}

// The entities as the compile sees them: grouping entities joined to the
// world, left-out layers removed, the illusionary details joined into one
// entity at the end.
std::vector<Unit> GroupEntities(const std::vector<MapEntity> &map)
{
    std::vector<Unit> units;
    if (map.empty())
        return units;

    std::set<std::string> omittedlayers;
    std::map<std::string, const MapEntity *> groups;
    for (size_t i = 1; i < map.size(); i++) {
        const MapEntity &e = map[i];
        if (MapValue(e, "classname") != "func_group")
            continue;
        if (MapValue(e, "_tb_layer_omit_from_export") == "1" && MapHasKey(e, "_tb_id"))
            omittedlayers.insert(MapValue(e, "_tb_id"));
        if (MapValue(e, "_tb_type") == "_tb_group" && MapHasKey(e, "_tb_id"))
            groups[MapValue(e, "_tb_id")] = &e;
    }
    // In a left-out layer: directly, or through the groups it is nested in.
    auto omitted = [&](const MapEntity *e) {
        std::set<const MapEntity *> seen;
        while (e && seen.insert(e).second) {
            if (MapValue(*e, "classname") == "func_group" && MapValue(*e, "_tb_layer_omit_from_export") == "1")
                return true;
            if (MapHasKey(*e, "_tb_layer") && omittedlayers.count(MapValue(*e, "_tb_layer")))
                return true;
            auto g = MapHasKey(*e, "_tb_group") ? groups.find(MapValue(*e, "_tb_group")) : groups.end();
            e = g == groups.end() ? nullptr : g->second;
        }
        return false;
    };

    units.push_back({&map[0], {}, true});
    for (const MapBrush &b : map[0].brushes)
        units[0].brushes.push_back({&map[0], &b});
    Unit illusionary{nullptr, {}, false};
    for (size_t i = 1; i < map.size(); i++) {
        const MapEntity &e = map[i];
        if (omitted(&e))
            continue;
        std::string cls = MapValue(e, "classname");
        Unit *to = nullptr;
        if (cls == "func_group" || cls == "func_detail" || cls == "func_detail_wall" || cls == "func_detail_fence")
            to = &units[0];
        else if (cls == "func_detail_illusionary")
            to = &illusionary;
        if (!to) {
            units.push_back({&e, {}, false});
            to = &units.back();
        }
        for (const MapBrush &b : e.brushes)
            to->brushes.push_back({&e, &b});
    }
    if (!illusionary.brushes.empty())
        units.push_back(illusionary);
    return units;
}

struct Context {
    const BspData &d;
    size_t shown;
    AgainstResult r;
    std::vector<Brush> brushes;
    std::vector<V3> shift;             // by model: map point minus this is the model's point
    std::vector<int> blockers;         // world brushes solid or sky in hull 0
    std::vector<int> clipblockers;     // world brushes solid in hulls 1 and 2
    std::vector<V3> openentities;      // point entities in open space, not in sky

    void Report(const std::string &text)
    {
        if (r.violations.size() < shown)
            r.violations.push_back(text);
    }
};

std::string Located(const Brush &b)
{
    char buf[256];
    snprintf(buf, sizeof(buf), "entity %d (%s, line %d), brush %d (line %d)", b.ent->number,
             MapValue(*b.ent, "classname").c_str(), b.ent->line, b.src->number, b.src->line);
    return buf;
}

std::string Point(V3 p)
{
    char buf[128];
    snprintf(buf, sizeof(buf), "(%.2f %.2f %.2f)", p.x, p.y, p.z);
    return buf;
}

// Whether the segment crosses the inside of the brush grown by g.
bool SegmentCrosses(const Brush &b, V3 a, V3 c, double g)
{
    double t0 = 0, t1 = 1;
    for (const Plane &q : b.planes) {
        double da = Dot(q.n, a) - q.d - g, dc = Dot(q.n, c) - q.d - g;
        if (da >= 0 && dc >= 0)
            return false;
        if (da < 0 && dc < 0)
            continue;
        double t = da / (da - dc);
        if (da >= 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 >= t1)
            return false;
    }
    return true;
}

// The brush's box grown by the box of a clip hull and by m.
void GrownBox(const Brush &b, int hull, double m, V3 &lo, V3 &hi)
{
    lo = {b.mins.x + hullbox[hull][0][0] - m, b.mins.y + hullbox[hull][0][1] - m, b.mins.z + hullbox[hull][0][2] - m};
    hi = {b.maxs.x + hullbox[hull][1][0] + m, b.maxs.y + hullbox[hull][1][1] + m, b.maxs.z + hullbox[hull][1][2] + m};
}

bool InBox(V3 p, V3 lo, V3 hi)
{
    return p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z;
}

// Whether the segment from a to e meets the box.
bool SegmentMeetsBox(V3 a, V3 e, V3 lo, V3 hi)
{
    double t0 = 0, t1 = 1;
    const double pa[3] = {a.x, a.y, a.z}, pe[3] = {e.x, e.y, e.z};
    const double l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
    for (int k = 0; k < 3; k++) {
        double dir = pe[k] - pa[k];
        if (dir == 0) {
            if (pa[k] < l[k] || pa[k] > h[k])
                return false;
            continue;
        }
        double u0 = (l[k] - pa[k]) / dir, u1 = (h[k] - pa[k]) / dir;
        if (u0 > u1)
            std::swap(u0, u1);
        t0 = std::max(t0, u0);
        t1 = std::min(t1, u1);
        if (t0 > t1)
            return false;
    }
    return true;
}

// No brush of the model solid in the clip hull can hold the point when
// it lies outside the brush's box grown by the hull's box.
bool ClearInHull(const Context &c, int model, int hull, V3 p, size_t self)
{
    for (size_t k = 0; k < c.brushes.size(); k++) {
        const Brush &o = c.brushes[k];
        if (k == self || o.model != model || !o.volume || !o.clipsolid)
            continue;
        V3 lo, hi;
        GrownBox(o, hull, kMargin, lo, hi);
        if (InBox(p, lo, hi))
            return false;
    }
    return true;
}

// A straight line through open space of the map joins the point to an
// entity standing in open space: the outside fill, which fills only what
// no entity reaches, cannot have filled it. In hull 0 the line misses
// every solid and sky brush of the world; in a clip hull it misses their
// boxes grown by the hull's box.
bool ReachesEntity(const Context &c, V3 p, int hull = 0)
{
    std::vector<std::pair<double, V3>> near;
    for (const V3 &e : c.openentities) {
        V3 v = Sub(e, p);
        near.push_back({Dot(v, v), e});
    }
    std::sort(near.begin(), near.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (size_t i = 0; i < near.size() && i < (size_t)kReachTries; i++) {
        V3 e = near[i].second;
        V3 lo = {std::min(p.x, e.x), std::min(p.y, e.y), std::min(p.z, e.z)};
        V3 hi = {std::max(p.x, e.x), std::max(p.y, e.y), std::max(p.z, e.z)};
        bool blocked = false;
        for (int k : hull ? c.clipblockers : c.blockers) {
            const Brush &b = c.brushes[k];
            if (hull) {
                V3 blo, bhi;
                GrownBox(b, hull, 0.1, blo, bhi);
                if (SegmentMeetsBox(p, e, blo, bhi)) {
                    blocked = true;
                    break;
                }
                continue;
            }
            if (b.maxs.x < lo.x - 1 || b.mins.x > hi.x + 1 || b.maxs.y < lo.y - 1 || b.mins.y > hi.y + 1 ||
                b.maxs.z < lo.z - 1 || b.mins.z > hi.z + 1)
                continue;
            if (SegmentCrosses(b, p, e, 0.1)) {
                blocked = true;
                break;
            }
        }
        if (!blocked)
            return true;
    }
    return false;
}

// A brush of the world without volume in the hull that holds the point
// (a hint brush, or in hull 0 a clip brush), which tells why an entity's
// place was found solid; "" when there is none.
std::string Holder(const Context &c, V3 p, int hull)
{
    for (const Brush &b : c.brushes) {
        if (b.model != 0 || !b.volume || !(b.kind == Kind::Hint || (b.kind == Kind::Clip && hull == 0)))
            continue;
        V3 lo, hi;
        GrownBox(b, hull, 0, lo, hi);
        if (hull ? InBox(p, lo, hi) : Locate(b, p, 0) != Where::Outside)
            return std::string(", inside the ") + (b.kind == Kind::Hint ? "hint" : "clip") + " brush of entity " +
                   std::to_string(b.ent->number) + ", brush " + std::to_string(b.src->number) + " (line " +
                   std::to_string(b.src->line) + ")" + (hull ? " grown by the hull's box" : "");
    }
    return "";
}

}   // namespace

AgainstResult CheckAgainstMap(const std::vector<MapEntity> &map, const BspData &d, size_t shown)
{
    Context c{d, shown, {}, {}, {}, {}, {}, {}};
    std::vector<Unit> units = GroupEntities(map);

    // Models in the order the compile numbers them: each entity with brushes.
    std::vector<int> unitmodel(units.size(), -1);
    int nummodels = 0;
    for (size_t u = 0; u < units.size(); u++)
        if (!units[u].brushes.empty())
            unitmodel[u] = nummodels++;
    if ((size_t)nummodels != d.models.size()) {
        c.r.badmodels = 1;
        c.Report("models: the map makes " + std::to_string(nummodels) + " brush models, the file has " +
                 std::to_string(d.models.size()));
    }
    c.shift.assign(nummodels, {0, 0, 0});

    for (size_t u = 0; u < units.size(); u++) {
        if (unitmodel[u] < 0)
            continue;
        size_t first = c.brushes.size();
        for (const auto &eb : units[u].brushes) {
            Brush b;
            b.ent = eb.first;
            b.src = eb.second;
            b.model = unitmodel[u];
            Classify(b, units[u].world);
            BuildGeometry(b);
            c.brushes.push_back(std::move(b));
        }
        // An origin brush: the model is built about the entity's "origin",
        // the centre of the brush's box unless the key is given.
        for (size_t i = first; i < c.brushes.size(); i++) {
            const Brush &b = c.brushes[i];
            if (b.kind != Kind::Origin || !b.volume)
                continue;
            V3 o = Scale(Add(b.mins, b.maxs), 0.5);
            if (units[u].keys && MapHasKey(*units[u].keys, "origin")) {
                double v[3] = {0, 0, 0};
                sscanf(MapValue(*units[u].keys, "origin").c_str(), "%lf %lf %lf", &v[0], &v[1], &v[2]);
                o = {v[0], v[1], v[2]};
            }
            c.shift[b.model] = o;
            break;
        }
    }
    for (size_t i = 0; i < c.brushes.size(); i++) {
        const Brush &b = c.brushes[i];
        if (b.model == 0 && units[0].world && b.volume &&
            (b.contents == CONTENTS_SOLID || b.contents == CONTENTS_SKY))
            c.blockers.push_back((int)i);
        if (b.model == 0 && units[0].world && b.volume && b.clipsolid)
            c.clipblockers.push_back((int)i);
    }
    bool worldmodel = !units.empty() && unitmodel[0] == 0;

    // Point entities in open space: not solid in the world's hull 0.
    for (size_t u = 1; u < units.size(); u++) {
        const Unit &e = units[u];
        if (!e.keys || !e.brushes.empty() || !MapHasKey(*e.keys, "origin") || !worldmodel || d.models.empty())
            continue;
        double v[3] = {0, 0, 0};
        if (sscanf(MapValue(*e.keys, "origin").c_str(), "%lf %lf %lf", &v[0], &v[1], &v[2]) != 3)
            continue;
        // Items and monsters rest on floors, their origin on the floor's
        // top: such an entity is checked a little above it.
        V3 p = {v[0], v[1], v[2]};
        bool open = false, insky = false;
        for (double lift : {0.0, kEntityLift}) {
            p = {v[0], v[1], v[2] + lift};
            open = true;
            insky = false;
            for (int k : c.blockers) {
                Where w = Locate(c.brushes[k], p, kEntityMargin);
                if (w == Where::Outside)
                    continue;
                if (c.brushes[k].contents == CONTENTS_SKY)
                    insky = true;
                else
                    open = false;
            }
            if (open)
                break;
        }
        if (!open)
            continue;
        if (!insky)
            c.openentities.push_back(p);
        c.r.entity++;
        int found = Hull0Contents(d, 0, p);
        if (found == CONTENTS_SOLID || found == 1) {
            c.r.badentity++;
            std::string holder = Holder(c, p, 0);
            char buf[512];
            snprintf(buf, sizeof(buf), "entity: entity %d (%s, line %d): origin %s%s in open space is %s in hull 0%s",
                     e.keys->number, MapValue(*e.keys, "classname").c_str(), e.keys->line,
                     Point({v[0], v[1], v[2]}).c_str(), p.z != v[2] ? " (checked 2 units above it)" : "",
                     ContentsName(found).c_str(), holder.c_str());
            c.Report(buf);
        }
        // Clear of every grown brush, it is open in the clip hulls too.
        for (int hull = 1; hull <= 2; hull++) {
            if (!ClearInHull(c, 0, hull, p, (size_t)-1))
                continue;
            c.r.entity++;
            int in = ClipContents(d, 0, hull, p);
            if (in == CONTENTS_SOLID || in == 1) {
                c.r.badentity++;
                char buf[512];
                snprintf(buf, sizeof(buf), "entity: entity %d (%s, line %d): origin %s%s clear of every brush is %s in hull %d%s",
                         e.keys->number, MapValue(*e.keys, "classname").c_str(), e.keys->line,
                         Point({v[0], v[1], v[2]}).c_str(), p.z != v[2] ? " (checked 2 units above it)" : "",
                         ContentsName(in).c_str(), hull, Holder(c, p, hull).c_str());
                c.Report(buf);
            }
        }
    }

    for (size_t i = 0; i < c.brushes.size(); i++) {
        const Brush &b = c.brushes[i];
        if (!b.volume || (size_t)b.model >= d.models.size())
            continue;
        V3 shift = c.shift[b.model];
        bool world = b.model == 0 && worldmodel;
        Rng rng{(uint64_t)i * 0x100000001b3ULL + 12345};

        if (b.contents == CONTENTS_SOLID) {
            for (V3 p : SampleInside(b, kSolidPoints, rng)) {
                c.r.solid++;
                int found = Hull0Contents(d, b.model, Sub(p, shift));
                if (found != CONTENTS_SOLID) {
                    c.r.badsolid++;
                    c.Report("solid: " + Located(b) + ": point " + Point(p) + " is " + ContentsName(found) +
                             " in hull 0 of model *" + std::to_string(b.model));
                }
            }
        }
        if (b.clipsolid) {
            for (int hull = 1; hull <= 2; hull++)
                for (V3 p : SampleInside(b, kClipPoints, rng)) {
                    V3 off;
                    double o[3];
                    for (int a = 0; a < 3; a++) {
                        double lo = hullbox[hull][0][a] + kMargin, hi = hullbox[hull][1][a] - kMargin;
                        o[a] = lo + rng.Unit() * (hi - lo);
                    }
                    off = {o[0], o[1], o[2]};
                    V3 q = Add(p, off);
                    c.r.clip++;
                    int found = ClipContents(d, b.model, hull, Sub(q, shift));
                    if (found != CONTENTS_SOLID) {
                        c.r.badclip++;
                        c.Report("clip: " + Located(b) + ": point " + Point(q) + " of the grown brush is " +
                                 ContentsName(found) + " in hull " + std::to_string(hull) + " of model *" +
                                 std::to_string(b.model));
                    }
                }
        }
        if (b.kind == Kind::Liquid && world) {
            for (V3 p : SampleInside(b, kOpenPoints, rng)) {
                // The strongest of the liquids and skies that hold it, unless
                // a solid brush holds it or it is too near another brush's side.
                int expected = b.contents;
                bool skip = false;
                for (size_t k = 0; k < c.brushes.size() && !skip; k++) {
                    const Brush &o = c.brushes[k];
                    if (k == i || o.model != 0 || !o.volume || o.contents == 0)
                        continue;
                    Where w = Locate(o, p, kMargin);
                    if (w == Where::Outside)
                        continue;
                    if (w == Where::Unsure || o.contents == CONTENTS_SOLID)
                        skip = true;
                    else if (Strength(o.contents) > Strength(expected))
                        expected = o.contents;
                }
                if (skip)
                    continue;
                c.r.liquid++;
                int found = Hull0Contents(d, 0, p);
                if (found == expected)
                    continue;
                if (found == CONTENTS_SOLID && (expected == CONTENTS_SKY || !ReachesEntity(c, p))) {
                    c.r.outside++;
                    continue;
                }
                c.r.badliquid++;
                c.Report("liquid: " + Located(b) + ": point " + Point(p) + " is " + ContentsName(found) +
                         " in hull 0, expected " + ContentsName(expected));
            }
        }
        if (b.kind == Kind::Hint) {
            for (V3 p : SampleInside(b, kOpenPoints, rng)) {
                bool skip = false;
                for (size_t k = 0; k < c.brushes.size() && !skip; k++) {
                    const Brush &o = c.brushes[k];
                    if (k != i && o.model == b.model && o.volume && o.contents != 0 &&
                        Locate(o, p, kMargin) != Where::Outside)
                        skip = true;
                }
                if (skip)
                    continue;
                c.r.hint++;
                int found = Hull0Contents(d, b.model, Sub(p, shift));
                if (found == CONTENTS_EMPTY)
                    continue;
                if (found == CONTENTS_SOLID && world && !ReachesEntity(c, p)) {
                    c.r.outside++;
                    continue;
                }
                c.r.badhint++;
                c.Report("hint: " + Located(b) + ": point " + Point(p) + " is " + ContentsName(found) +
                         " in hull 0 of model *" + std::to_string(b.model) + ", expected empty");
            }
            // In the clip hulls, where the point is clear of every grown brush.
            for (int hull = 1; hull <= 2; hull++)
                for (V3 p : SampleInside(b, kClipPoints, rng)) {
                    if (!ClearInHull(c, b.model, hull, p, i))
                        continue;
                    c.r.hint++;
                    int found = ClipContents(d, b.model, hull, Sub(p, shift));
                    if (found == CONTENTS_EMPTY)
                        continue;
                    if (found == CONTENTS_SOLID && world && !ReachesEntity(c, p, hull)) {
                        c.r.outside++;
                        continue;
                    }
                    c.r.badhint++;
                    c.Report("hint: " + Located(b) + ": point " + Point(p) + " is " + ContentsName(found) +
                             " in hull " + std::to_string(hull) + " of model *" + std::to_string(b.model) +
                             ", expected empty");
                }
        }
    }
    return c.r;
}
