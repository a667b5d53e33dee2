// Level pictures: an orthographic top view and side view of the drawn
// faces, rasterized with a depth buffer, with the leak trail and portals
// drawn over them; and the readers of the trail and portal files.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "bspfile.h"
#include "bspinspect.h"
#include "shared.h"

// Turns a decoded level into one image with a top panel and a side panel below it. RenderLevel
// collects the face polygons, fits one scale to them, the trail and the portals, and calls
// DrawView for each panel. DrawView maps points through the ViewMapping and paints through a
// Canvas, whose depth buffer belongs to that panel alone. Faces go first; portals, trail and
// markers follow and ignore depth. The two readers produce the trail and portal lists, and return
// false with an error text on bad input.
bool ReadPointFile(const std::string &path, std::vector<Point3> &out, std::string &error)
{
    out.clear();
    std::ifstream f(path);
    if (!f) {
        error = "can't open " + path;
        return false;
    }
    std::string line;
    int n = 0;
    while (std::getline(f, line)) {
        // Blank lines count too, so the message gives the true line number in the file.
        n++;
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        Point3 p;
        char extra;
        // The %c catches anything but white space after the third number: "1 2 3 4" gives 4, not
        // 3, and is refused. The isfinite tests are needed because %lf also accepts "inf" and
        // "nan".
        if (sscanf(line.c_str(), "%lf %lf %lf %c", &p[0], &p[1], &p[2], &extra) != 3 ||
            !std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
            // Points read before the bad line stay in out.
            error = path + " line " + std::to_string(n) + ": three numbers expected";
            return false;
        }
        out.push_back(p);
    }
    return true;
}

// After the header each portal takes one line: a point count, two numbers that are read but not
// used, and the points. Lines beyond the announced count are not looked at. On failure out keeps
// the portals read so far.
bool ReadPortalFile(const std::string &path, std::vector<std::vector<Point3>> &out, std::string &error)
{
    out.clear();
    std::ifstream f(path);
    if (!f) {
        error = "can't open " + path;
        return false;
    }
    std::string magic;
    long numleafs = -1, numportals = -1;
    f >> magic >> numleafs >> numportals;
    if (magic != "PRT1" || numleafs < 0 || numportals < 0) {
        error = path + ": not a portal file (PRT1, leaf count, portal count)";
        return false;
    }
    std::string line;
    // The reads above stop right behind the portal count. Without this call the first getline in
    // the loop would return the rest of that line as portal 0.
    std::getline(f, line);
    for (long i = 0; i < numportals; i++) {
        if (!std::getline(f, line)) {
            error = path + ": " + std::to_string(numportals) + " portals announced, " + std::to_string(i) +
                    " found";
            return false;
        }
        // With the brackets blanked, "(0 0 64)" and "( 0 0 64 )" both read as three numbers.
        for (char &c : line)
            if (c == '(' || c == ')')
                c = ' ';
        std::istringstream in(line);
        long numpoints, a, b;
        // The limits are tested before the vector is sized, so a damaged count cannot ask for a
        // huge block of memory.
        if (!(in >> numpoints >> a >> b) || numpoints < 3 || numpoints > 65536) {
            error = path + ": portal " + std::to_string(i) + ": bad point count";
            return false;
        }
        std::vector<Point3> w(numpoints);
        for (Point3 &p : w)
            if (!(in >> p[0] >> p[1] >> p[2])) {
                error = path + ": portal " + std::to_string(i) + ": bad point";
                return false;
            }
        out.push_back(w);
    }
    return true;
}

// ----------------------------------------------------------------------
// Face contents
// ----------------------------------------------------------------------

// Higher wins when a face bounds leaves of several contents.
static int ContentsRank(int contents)
{
    // A water surface borders a water leaf and an empty one; rank 3 beats rank 1, so it counts as
    // water whichever leaf comes first.
    switch (contents) {
    case CONTENTS_LAVA: return 5;
    case CONTENTS_SLIME: return 4;
    case CONTENTS_WATER: return 3;
    case CONTENTS_SKY: return 2;
    case CONTENTS_EMPTY: return 1;
    default: return 0;
    }
}

// For every face, the contents FaceContents would pick from the leaves.
static std::vector<int> LeafContentsOfFaces(const BspData &d)
{
    // Solid has the lowest rank, so the first leaf of a higher rank replaces it. Faces that no
    // leaf lists stay solid.
    std::vector<int> out(d.faces.size(), CONTENTS_SOLID);
    // Leaf 0 is the common solid leaf of the format and lists no faces worth asking.
    for (size_t l = 1; l < d.leafs.size(); l++) {
        const dleaf &leaf = d.leafs[l];
        for (uint32_t i = 0; i < leaf.nummarksurfaces; i++) {
            size_t m = (size_t)leaf.firstmarksurface + i;
            if (m >= d.marksurfaces.size() || d.marksurfaces[m] >= d.faces.size())
                continue;
            int &c = out[d.marksurfaces[m]];
            if (ContentsRank(leaf.contents) > ContentsRank(c))
                c = leaf.contents;
        }
    }
    // A face that bounds only empty space is the side of something solid.
    for (int &c : out)
        if (c == CONTENTS_EMPTY)
            c = CONTENTS_SOLID;
    return out;
}

// Case-insensitive: does name begin with prefix?
static bool HasPrefix(const char *name, const char *prefix)
{
    // Only name is folded, so prefix must be given in lower case. A name shorter than prefix fails
    // at its closing zero, and nothing behind it is read.
    for (; *prefix; name++, prefix++)
        if (tolower((unsigned char)*name) != *prefix)
            return false;
    return true;
}

// Contents a drawn face shows: from its texture's name when the file holds
// it, else the most telling contents of the leaves it bounds; solid for a
// face that only bounds empty leaves.
static int FaceContents(const BspData &d, int face, const std::vector<BspTexture> &textures,
                        const std::vector<int> &leafcontents)
{
    const dface &f = d.faces[face];
    if (f.texinfo >= 0 && (size_t)f.texinfo < d.texinfos.size()) {
        int32_t m = d.texinfos[f.texinfo].miptex;
        if (m >= 0 && (size_t)m < textures.size() && textures[m].present) {
            const char *name = textures[m].name.c_str();
            if (name[0] == '*') {
                if (HasPrefix(name + 1, "lava"))
                    return CONTENTS_LAVA;
                if (HasPrefix(name + 1, "slime"))
                    return CONTENTS_SLIME;
                // Every other name with a leading star ends up here, "*teleport" for example.
                return CONTENTS_WATER;
            }
            if (HasPrefix(name, "sky"))
                return CONTENTS_SKY;
        }
    }
    return (size_t)face < leafcontents.size() ? leafcontents[face] : CONTENTS_SOLID;
}

static const uint8_t *ContentsColor(int contents)
{
    switch (contents) {
    case CONTENTS_WATER: return levelcolors::water;
    case CONTENTS_SLIME: return levelcolors::slime;
    case CONTENTS_LAVA: return levelcolors::lava;
    case CONTENTS_SKY: return levelcolors::sky;
    default: return levelcolors::solid;
    }
}

// ----------------------------------------------------------------------
// Rasterizing
// ----------------------------------------------------------------------

void ViewMapping::Map(const Point3 &p, double &px, double &py) const
{
    // World to image pixels. Rows count downward, so the vertical axis is flipped: a value of v0
    // lands on the panel's bottom edge and larger values land higher. With left 8, x0 -100 and
    // scale 0.5, an x of 0 gives px 58.
    px = left + (p[0] - x0) * scale;
    py = top + height - (p[vaxis] - v0) * scale;
}

namespace {

// Holds references to the image and the mapping, so both must outlive it. The depth buffer starts
// empty, which means that every panel needs a Canvas of its own.
struct Canvas {
    Image &img;
    const ViewMapping &view;
    std::vector<float> depth;   // per panel pixel; larger is nearer

    Canvas(Image &image, const ViewMapping &v)
        : img(image), view(v), depth((size_t)v.width * v.height, -INFINITY)
    {
    }

    // Takes image coordinates and clips to the whole image, not to the panel, so a marker at a
    // panel's edge can spill into the frame.
    void Put(int x, int y, const uint8_t c[3])
    {
        if (x < 0 || y < 0 || x >= img.width || y >= img.height)
            return;
        uint8_t *p = &img.rgb[((size_t)y * img.width + x) * 3];
        p[0] = c[0];
        p[1] = c[1];
        p[2] = c[2];
    }

    // Depth-tested pixel inside the panel; slack lets outlines win over
    // the face they lie on.
    void PutDepth(int x, int y, float z, const uint8_t c[3], float slack)
    {
        int px = x - view.left, py = y - view.top;
        if (px < 0 || py < 0 || px >= view.width || py >= view.height)
            return;
        float &d = depth[(size_t)py * view.width + px];
        // The buffer starts at -INFINITY, so the first pixel passes. With slack 1 an outline at
        // 63.5 still shows over a face at 64, while one at 62 is hidden, since 63 < 64.
        if (z + slack < d)
            return;
        // A pixel let in by slack alone must not lower the stored depth, or later lines could
        // creep through from further and further behind.
        if (z > d)
            d = z;
        Put(x, y, c);
    }

    // Filled triangle with depth interpolated across it; pixel centres
    // on an edge count as inside.
    void Triangle(const double (&x)[3], const double (&y)[3], const double (&z)[3], const uint8_t c[3])
    {
        // Twice the signed area. The weights below are divided by it, so they come out positive
        // inside for either winding and callers need not order the corners. Triangles seen edge-on
        // are dropped before that division.
        double area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
        if (std::fabs(area) < 1e-9)
            return;
        // The bounding box is cut to the panel; for a triangle wholly outside it the loops do not
        // run.
        int x0 = std::max(view.left, (int)std::floor(std::min({x[0], x[1], x[2]})));
        int x1 = std::min(view.left + view.width - 1, (int)std::ceil(std::max({x[0], x[1], x[2]})));
        int y0 = std::max(view.top, (int)std::floor(std::min({y[0], y[1], y[2]})));
        int y1 = std::min(view.top + view.height - 1, (int)std::ceil(std::max({y[0], y[1], y[2]})));
        for (int py = y0; py <= y1; py++)
            for (int px = x0; px <= x1; px++) {
                double cx = px + 0.5, cy = py + 0.5;
                // Each weight is 1 at its own corner and 0 on the opposite edge, and the three add
                // up to 1. One negative weight therefore puts the pixel centre outside.
                double w0 = ((x[1] - cx) * (y[2] - cy) - (x[2] - cx) * (y[1] - cy)) / area;
                double w1 = ((x[2] - cx) * (y[0] - cy) - (x[0] - cx) * (y[2] - cy)) / area;
                double w2 = 1 - w0 - w1;
                if (w0 < 0 || w1 < 0 || w2 < 0)
                    continue;
                PutDepth(px, py, (float)(w0 * z[0] + w1 * z[1] + w2 * z[2]), c, 0);
            }
    }

    // A line; with depth, hidden parts are left out.
    void Line(double xa, double ya, double za, double xb, double yb, double zb, const uint8_t c[3],
              bool usedepth, int thickness)
    {
        // Steps follow the longer axis, so neighbouring samples are at most a pixel apart and the
        // line has no gaps: from (0, 0) to (10, 4) it takes 10 steps. The minimum of 1 keeps a
        // line of no length from dividing by zero.
        double len = std::max(std::fabs(xb - xa), std::fabs(yb - ya));
        int steps = std::max(1, (int)std::ceil(len));
        for (int i = 0; i <= steps; i++) {
            double t = (double)i / steps;
            int px = (int)std::floor(xa + (xb - xa) * t), py = (int)std::floor(ya + (yb - ya) * t);
            // The block grows right and down from the sample, so callers with thickness 2 shift
            // their end points up and left to centre it.
            for (int dy = 0; dy < thickness; dy++)
                for (int dx = 0; dx < thickness; dx++) {
                    if (usedepth)
                        PutDepth(px + dx, py + dy, (float)(za + (zb - za) * t), c, 1.0f);
                    else
                        Put(px + dx, py + dy, c);
                }
        }
    }

    void Disk(double cx, double cy, double r, const uint8_t c[3])
    {
        for (int y = (int)std::floor(cy - r); y <= (int)std::ceil(cy + r); y++)
            for (int x = (int)std::floor(cx - r); x <= (int)std::ceil(cx + r); x++) {
                // A pixel belongs to the disk when its centre lies within r.
                double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                if (dx * dx + dy * dy <= r * r)
                    Put(x, y, c);
            }
    }
};

struct FacePolygon {
    std::vector<Point3> points;
    Point3 normal;
    int contents;
};

// The leaf of the world's draw tree that holds the point, -1 when the
// tree cannot be walked.
int WorldLeafAt(const BspData &d, const Point3 &p)
{
    if (d.models.empty())
        return -1;
    int n = d.models[0].headnode[0];
    // A path without a loop visits each node at most once and needs one more pass to see the leaf,
    // hence <= and not <.
    for (size_t steps = 0; steps <= d.nodes.size(); steps++) {
        // Child -1 stands for leaf 0, child -2 for leaf 1.
        if (n < 0)
            return -(n + 1);
        if ((size_t)n >= d.nodes.size() || d.nodes[n].planenum < 0 ||
            (size_t)d.nodes[n].planenum >= d.planes.size())
            return -1;
        const dplane &pl = d.planes[d.nodes[n].planenum];
        double dist = p[0] * pl.normal[0] + p[1] * pl.normal[1] + p[2] * pl.normal[2] - pl.dist;
        // A point exactly on the plane goes to the back child here, whereas BspPointContents sends
        // it to the front.
        n = d.nodes[n].children[dist > 0 ? 0 : 1];
    }
    return -1;
}

// True for a world face that looks into the void around a leaking level
// or into its sky, both of which the outside fill of a sealed level
// removes: the leaf in front of it is sky, or reaches beyond the world's
// bounds, outside every brush (the outside was not removed, so the first
// tree's leaves are cut by the outer faces). Leaving those faces out shows
// the inside as in a sealed level. Not for a sealed level, whose rebuilt
// tree has leaves reaching into the filled outside.
bool LooksOutward(const BspData &d, size_t face, const std::vector<Point3> &points, const Point3 &normal)
{
    const dmodel &world = d.models[0];
    // Faces of the other models are kept, whatever they look at.
    if ((int)face < world.firstface || (int)face >= world.firstface + world.numfaces)
        return false;
    Point3 c = {0, 0, 0};
    for (const Point3 &p : points)
        for (int k = 0; k < 3; k++)
            c[k] += p[k] / points.size();
    // Half a unit along the normal takes the centre off the face's own plane and into the leaf in
    // front of it.
    for (int k = 0; k < 3; k++)
        c[k] += normal[k] * 0.5;
    int l = WorldLeafAt(d, c);
    // The face is kept when the walk fails or ends in leaf 0, as neither tells what lies in front.
    if (l <= 0 || (size_t)l >= d.leafs.size())
        return false;
    const dleaf &leaf = d.leafs[l];
    if (leaf.contents == CONTENTS_SKY)
        return true;
    // Leaf bounds get a unit of play beyond the rounded world bounds. With world.mins at -128.5
    // the floor is -129, so a leaf has to reach below -130 to count as outside.
    for (int k = 0; k < 3; k++)
        if (leaf.mins[k] < std::floor(world.mins[k]) - 1 || leaf.maxs[k] > std::ceil(world.maxs[k]) + 1)
            return true;
    return false;
}

// The drawn faces whose edges and vertexes are all in range.
std::vector<FacePolygon> FacePolygons(const BspData &d, bool leaking)
{
    std::vector<FacePolygon> out;
    std::vector<BspTexture> textures = BspTextures(d);
    std::vector<int> leafcontents = LeafContentsOfFaces(d);
    for (size_t fi = 0; fi < d.faces.size(); fi++) {
        const dface &f = d.faces[fi];
        // A face with a bad reference is left out alone; the rest of the level is still drawn.
        if (f.planenum < 0 || (size_t)f.planenum >= d.planes.size() || f.numedges < 3 || f.firstedge < 0 ||
            (size_t)f.firstedge + f.numedges > d.surfedges.size())
            continue;
        FacePolygon poly;
        bool ok = true;
        for (int i = 0; i < f.numedges && ok; i++) {
            // The sign of a surfedge gives its direction: 7 starts at verts[0] of edge 7, -7 at
            // verts[1] of the same edge. Taking the start of each edge yields the corners in
            // order. In 64 bits even the lowest 32-bit value can be negated.
            int64_t e = d.surfedges[f.firstedge + i];
            int64_t a = e < 0 ? -e : e;
            // Zero has no sign and so no direction, which is why edge 0 is refused.
            if (e == 0 || (size_t)a >= d.edges.size()) {
                ok = false;
                break;
            }
            unsigned v = e > 0 ? d.edges[a].verts[0] : d.edges[a].verts[1];
            if (v >= d.vertexes.size()) {
                ok = false;
                break;
            }
            const float *p = d.vertexes[v].point;
            poly.points.push_back({p[0], p[1], p[2]});
            // One infinite coordinate would ruin the bounds, and with them the scale of the whole
            // picture.
            for (int k = 0; k < 3; k++)
                ok = ok && std::isfinite(p[k]);
        }
        if (!ok)
            continue;
        const dplane &pl = d.planes[f.planenum];
        // A face on the back of its plane looks against the plane's normal, so the normal is
        // turned to the visible side.
        double s = f.side ? -1 : 1;
        poly.normal = {s * pl.normal[0], s * pl.normal[1], s * pl.normal[2]};
        if (leaking && LooksOutward(d, fi, poly.points, poly.normal))
            continue;
        poly.contents = FaceContents(d, (int)fi, textures, leafcontents);
        out.push_back(poly);
    }
    return out;
}

// Callers start with lo at INFINITY and hi at -INFINITY, so the first point sets both.
void Expand(Point3 &lo, Point3 &hi, const Point3 &p)
{
    for (int k = 0; k < 3; k++) {
        lo[k] = std::min(lo[k], p[k]);
        hi[k] = std::max(hi[k], p[k]);
    }
}

// Depth along the view: height for the top view, nearness (-y) for the
// side view, which looks along +y.
double ViewDepth(const ViewMapping &v, const Point3 &p) { return v.vaxis == 1 ? p[2] : -p[1]; }

}   // namespace

// Index of the last point of the first unbroken run; 2.01 allows for rounding of points 2 units
// apart. For x at 0, 2, 4, 100, 102 the answer is 2. An empty trail gives 0, which is no valid
// index there.
size_t TrailStart(const std::vector<Point3> &trail)
{
    size_t k = 0;
    while (k + 1 < trail.size()) {
        double dx = trail[k + 1][0] - trail[k][0], dy = trail[k + 1][1] - trail[k][1],
               dz = trail[k + 1][2] - trail[k][2];
        if (dx * dx + dy * dy + dz * dz > 2.01 * 2.01)
            break;
        k++;
    }
    return k;
}

// Tells two kinds of trail apart. A route starts at its first point and leaves the level at its
// last. For the other kind the start is the end of the first run, and the exit is the first point
// outside the world's bounds, if there is one.
TrailShape ShapeOfTrail(const BspData &d, const std::vector<Point3> &trail)
{
    TrailShape shape;
    if (trail.empty())
        return shape;
    // A route starts on an entity's origin and runs without a jump.
    std::vector<BspEntity> ents;
    std::string error;
    bool onentity = false;
    // When the entity text does not parse, no origin can match and the trail is treated as the
    // second kind.
    if (ParseEntityText(d.entities, ents, error))
        for (const BspEntity &e : ents) {
            double o[3];
            if (sscanf(EntityValue(e, "origin").c_str(), "%lf %lf %lf", &o[0], &o[1], &o[2]) == 3 &&
                std::fabs(o[0] - trail[0][0]) < 0.001 && std::fabs(o[1] - trail[0][1]) < 0.001 &&
                std::fabs(o[2] - trail[0][2]) < 0.001)
                onentity = true;
        }
    // TrailStart gives the last index only when no jump was found.
    if (onentity && TrailStart(trail) + 1 == trail.size()) {
        shape.route = true;
        shape.start = 0;
        shape.leaves = true;
        shape.exit = trail.back();
        return shape;
    }
    shape.start = TrailStart(trail);
    if (d.models.empty())
        return shape;
    const dmodel &world = d.models[0];
    for (const Point3 &p : trail) {
        bool inside = true;
        for (int k = 0; k < 3; k++)
            inside = inside && p[k] >= world.mins[k] && p[k] <= world.maxs[k];
        if (!inside) {
            shape.leaves = true;
            shape.exit = p;
            break;
        }
    }
    return shape;
}

namespace {

// shape must come from this same trail, since shape.start is used as an index into it. depthlo and
// depthhi are in ViewDepth's terms and only set the brightness; they clip nothing.
void DrawView(Image &img, const ViewMapping &view, const std::vector<FacePolygon> &faces,
              const std::vector<Point3> &trail, const TrailShape &shape,
              const std::vector<std::vector<Point3>> &portals, double depthlo, double depthhi)
{
    Canvas cv(img, view);
    // Light from above, behind the viewer's left shoulder.
    const double light[3] = {-0.36, -0.48, 0.8};
    // The viewer looks along -z (top) or +y (side): faces must point back.
    auto facing = [&](const Point3 &n) { return view.vaxis == 1 ? n[2] > 1e-6 : n[1] < -1e-6; };
    double range = std::max(depthhi - depthlo, 1.0);
    // All fills come before the first outline. In a single pass, the fill of a neighbouring face
    // would paint over an edge already drawn.
    for (int pass = 0; pass < 2; pass++) {
        for (const FacePolygon &f : faces) {
            // Leaving out faces that point away opens the rooms to view: a ceiling's normal points
            // down, so the top view shows the floor beneath it.
            if (!facing(f.normal))
                continue;
            // From 0.45 for faces turned away from the light up to 1. A level floor gets 0.45 +
            // 0.55 * 0.8 = 0.89.
            double lit = 0.45 + 0.55 * std::max(0.0, f.normal[0] * light[0] + f.normal[1] * light[1] +
                                                          f.normal[2] * light[2]);
            std::vector<double> px(f.points.size()), py(f.points.size()), pz(f.points.size());
            for (size_t i = 0; i < f.points.size(); i++) {
                view.Map(f.points[i], px[i], py[i]);
                pz[i] = ViewDepth(view, f.points[i]);
            }
            // Nearer parts are brighter, so that heights read at a glance.
            double mid = 0;
            for (double z : pz)
                mid += z / pz.size();
            // The height factor runs from 0.55 at depthlo to 1 at depthhi; halfway it is 0.775.
            double shade = lit * (0.55 + 0.45 * (mid - depthlo) / range);
            const uint8_t *base = ContentsColor(f.contents);
            uint8_t c[3];
            // Outlines use the face's own colour at 70 percent, so they stand out against the
            // fill.
            for (int k = 0; k < 3; k++)
                c[k] = (uint8_t)std::min(255.0, base[k] * shade * (pass ? 0.7 : 1.0));
            if (pass == 0) {
                // A fan around point 0, which suits the convex faces of a BSP: five points give
                // the triangles 0 1 2, 0 2 3 and 0 3 4.
                for (size_t i = 1; i + 1 < f.points.size(); i++) {
                    double x[3] = {px[0], px[i], px[i + 1]}, y[3] = {py[0], py[i], py[i + 1]};
                    double z[3] = {pz[0], pz[i], pz[i + 1]};
                    cv.Triangle(x, y, z, c);
                }
            } else {
                for (size_t i = 0; i < f.points.size(); i++) {
                    size_t j = (i + 1) % f.points.size();
                    cv.Line(px[i], py[i], pz[i], px[j], py[j], pz[j], c, true, 1);
                }
            }
        }
    }
    for (const std::vector<Point3> &w : portals)
        for (size_t i = 0; i < w.size(); i++) {
            double xa, ya, xb, yb;
            view.Map(w[i], xa, ya);
            view.Map(w[(i + 1) % w.size()], xb, yb);
            // The depth test is off, so the zeros passed as depth have no effect and portals show
            // through walls.
            cv.Line(xa, ya, 0, xb, yb, 0, levelcolors::portal, false, 1);
        }
    // The trail: points 2 units apart within each run between two portals,
    // joined only inside a run.
    for (size_t i = 0; i < trail.size(); i++) {
        double xa, ya;
        view.Map(trail[i], xa, ya);
        cv.Disk(xa, ya, 1.5, levelcolors::trail);
        if (i + 1 < trail.size()) {
            double dx = trail[i + 1][0] - trail[i][0], dy = trail[i + 1][1] - trail[i][1],
                   dz = trail[i + 1][2] - trail[i][2];
            // The same limit as in TrailStart, so a jump that ends a run there leaves a gap in the
            // line here.
            if (dx * dx + dy * dy + dz * dz <= 2.01 * 2.01) {
                double xb, yb;
                view.Map(trail[i + 1], xb, yb);
                cv.Line(xa - 0.5, ya - 0.5, 0, xb - 0.5, yb - 0.5, 0, levelcolors::trail, false, 2);
            }
        }
    }
    if (!trail.empty()) {
        double x, y;
        view.Map(trail[shape.start], x, y);
        // The smaller disk covers the middle of the larger one, which leaves a rim 2 pixels wide.
        cv.Disk(x, y, 6, levelcolors::trailstart);
        cv.Disk(x, y, 4, levelcolors::trail);
    }
    // shape.exit holds a point only when leaves is set.
    if (shape.leaves) {
        // A ring where the route leaves the level.
        double x, y;
        view.Map(shape.exit, x, y);
        const double r = 9;
        // 48 chords of 7.5 degrees, each about 1.2 pixels long at this radius, look round.
        for (int i = 0; i < 48; i++) {
            double a0 = 2 * M_PI * i / 48, a1 = 2 * M_PI * (i + 1) / 48;
            cv.Line(x + r * std::cos(a0) - 1, y + r * std::sin(a0) - 1, 0, x + r * std::cos(a1) - 1,
                    y + r * std::sin(a1) - 1, 0, levelcolors::trailstart, false, 2);
        }
    }
}

}   // namespace

LevelPicture RenderLevel(const BspData &d, const std::vector<Point3> &trail,
                         const std::vector<std::vector<Point3>> &portals, int size)
{
    // A trail is taken as the mark of a leaking level, so passing one also drops the faces that
    // look outward.
    std::vector<FacePolygon> faces = FacePolygons(d, !trail.empty());
    Point3 lo = {INFINITY, INFINITY, INFINITY}, hi = {-INFINITY, -INFINITY, -INFINITY};
    for (const FacePolygon &f : faces)
        for (const Point3 &p : f.points)
            Expand(lo, hi, p);
    for (const Point3 &p : trail)
        Expand(lo, hi, p);
    for (const auto &w : portals)
        for (const Point3 &p : w)
            Expand(lo, hi, p);
    // With no points at all lo is still INFINITY and hi -INFINITY; a 64 unit cube then keeps the
    // arithmetic below finite.
    if (!(lo[0] <= hi[0]))
        lo = {0, 0, 0}, hi = {64, 64, 64};
    // The longest axis sets one scale for both panels, so x lines up between them. An extent of
    // 1000 gets a margin of 28 on each side, 1056 in all; a size of 528 then gives scale 0.5.
    double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2], 1.0});
    double margin = extent * 0.02 + 8;
    for (int k = 0; k < 3; k++) {
        lo[k] -= margin;
        hi[k] += margin;
    }
    extent += 2 * margin;
    // The clamp bounds the image's memory whatever size is asked for.
    size = std::max(16, std::min(size, 8192));
    double scale = size / extent;

    const int pad = 8;
    LevelPicture pic;
    ViewMapping &top = pic.top, &side = pic.side;
    top.scale = side.scale = scale;
    top.x0 = side.x0 = lo[0];
    top.v0 = lo[1];
    side.v0 = lo[2];
    top.vaxis = 1;
    side.vaxis = 2;
    top.width = side.width = std::max(1, (int)std::ceil((hi[0] - lo[0]) * scale));
    top.height = std::max(1, (int)std::ceil((hi[1] - lo[1]) * scale));
    side.height = std::max(1, (int)std::ceil((hi[2] - lo[2]) * scale));
    top.left = side.left = pad;
    top.top = pad;
    side.top = pad + top.height + pad;

    Image &img = pic.image;
    img.width = top.width + 2 * pad;
    // Three strips of padding: above the top view, between the panels and below the side view.
    img.height = top.height + side.height + 3 * pad;
    img.rgb.assign((size_t)img.width * img.height * 3, 0);
    for (size_t i = 0; i < img.rgb.size(); i += 3)
        memcpy(&img.rgb[i], levelcolors::background, 3);
    // Panels a shade lighter than the frame around them.
    for (const ViewMapping *v : {&top, &side})
        for (int y = v->top; y < v->top + v->height; y++)
            for (int x = v->left; x < v->left + v->width; x++)
                memset(&img.rgb[((size_t)y * img.width + x) * 3], 40, 3);

    pic.trail = ShapeOfTrail(d, trail);
    DrawView(img, top, faces, trail, pic.trail, portals, lo[2], hi[2]);
    // Depth in the side view is -y, so the bounds swap places and change sign: y from -100 to 300
    // becomes -300 to 100.
    DrawView(img, side, faces, trail, pic.trail, portals, -hi[1], -lo[1]);
    return pic;
}
