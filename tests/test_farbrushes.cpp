// Brushes that today's levels have and old tolerances did not expect:
// faces that reach far from where their plane meets a near-equal one,
// clip hull bevels whose normals are a hair off unit length, and geometry
// far from the origin anywhere in the file's range.
#include <cmath>
#include <sstream>

#include "testutil.h"

namespace {

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

struct Compiled {
    int status;
    std::string out;
    std::string err;
    std::string bsp;
    BspData data;
};

// Compiles the map text as sub/x.map with the bundled archive beside it.
Compiled CompileMap(const std::string &sub, const std::string &text, int threads)
{
    std::string dir = TestDir() + "/" + sub;
    SplitRunResult r = CompileInDir(sub, text, {"-threads", std::to_string(threads)});
    Compiled c;
    c.status = r.status;
    c.out = r.out;
    c.err = r.err;
    if (c.status == 0) {
        c.bsp = ReadFileText(dir + "/x.bsp");
        std::string error;
        EXPECT_TRUE(ReadBspFile(dir + "/x.bsp", c.data, error)) << error;
    }
    return c;
}

// A sealed room with inner corners lo and hi, walls 16 thick, the player in
// its middle; extra brushes go into the world.
std::string Room(double x0, double y0, double z0, double x1, double y1, double z1, const std::string &extra = "")
{
    std::string w = "{\n\"classname\" \"worldspawn\"\n\"wad\" \"torvex.wad\"\n";
    w += BoxBrush(x0 - 16, y0 - 16, z0 - 16, x1 + 16, y1 + 16, z0);
    w += BoxBrush(x0 - 16, y0 - 16, z1, x1 + 16, y1 + 16, z1 + 16);
    w += BoxBrush(x0 - 16, y0 - 16, z0, x0, y1 + 16, z1);
    w += BoxBrush(x1, y0 - 16, z0, x1 + 16, y1 + 16, z1);
    w += BoxBrush(x0, y0 - 16, z0, x1, y0, z1);
    w += BoxBrush(x0, y1, z0, x1, y1 + 16, z1);
    w += extra + "}\n";
    char start[160];
    snprintf(start, sizeof(start), "{\n\"classname\" \"info_player_start\"\n\"origin\" \"%g %g %g\"\n}\n",
             (x0 + x1) / 2, (y0 + y1) / 2, z0 + 40);
    return w + start;
}

// Small boxes along the floor, so that the world has enough brushes for
// the threaded brush build.
std::string Pebbles(double x0, double y0, double z0, int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += BoxBrush(x0 + i * 8, y0, z0, x0 + i * 8 + 4, y0 + 4, z0 + 4);
    return s;
}

std::string Side(const double p[3][3], const std::string &tex = "wall");

// The brush text with its last side (the +z side of BoxBrush) replaced.
std::string WithLastSide(const std::string &brush, const std::string &side)
{
    size_t end = brush.rfind("}\n");
    size_t start = brush.rfind("\n", end - 2) + 1;
    return brush.substr(0, start) + side + "}\n";
}

std::string Side(const double p[3][3], const std::string &tex)
{
    std::ostringstream s;
    s.precision(17);
    for (int i = 0; i < 3; i++)
        s << "( " << p[i][0] << " " << p[i][1] << " " << p[i][2] << " ) ";
    s << tex << " 0 0 0 1 1\n";
    return s.str();
}

// The contents at a point in hull 0 (drawing) or 1, 2 (clip hulls) of the
// world model.
int PointContents(const BspData &d, int hull, double x, double y, double z)
{
    int n = d.models[0].headnode[hull];
    while (n >= 0) {
        int planenum = hull ? d.clipnodes[(size_t)n].planenum : d.nodes[(size_t)n].planenum;
        const dplane &p = d.planes[(size_t)planenum];
        double dist = p.normal[0] * x + p.normal[1] * y + p.normal[2] * z - p.dist;
        n = hull ? d.clipnodes[(size_t)n].children[dist < 0] : d.nodes[(size_t)n].children[dist < 0];
        if (!hull && n < 0)
            return d.leafs[(size_t)(-n - 1)].contents;
    }
    return n;
}

// The largest distance of a face vertex from the plane its face names.
double WorstOffPlane(const BspData &d)
{
    double worst = 0;
    for (const dface &f : d.faces) {
        const dplane &p = d.planes[(size_t)f.planenum];
        for (int i = 0; i < f.numedges; i++) {
            int se = d.surfedges[(size_t)(f.firstedge + i)];
            const dedge &e = d.edges[(size_t)std::abs(se)];
            const dvertex &v = d.vertexes[e.verts[se < 0 ? 1 : 0]];
            double dist = p.normal[0] * v.point[0] + p.normal[1] * v.point[1] + p.normal[2] * v.point[2] - p.dist;
            worst = std::max(worst, std::fabs(dist));
        }
    }
    return worst;
}

// Compiles with one thread and with several (the threaded brush build
// needs 16 brushes in the entity), expects the same bytes from both and a
// sound file with every face on its plane.
Compiled CompileBoth(const std::string &name, const std::string &map)
{
    Compiled one = CompileMap(name + "1", map, 1);
    Compiled many = CompileMap(name + "4", map, 4);
    EXPECT_EQ(one.status, 0) << one.out;
    EXPECT_EQ(many.status, 0) << many.out;
    EXPECT_EQ(one.out, many.out);
    EXPECT_EQ(one.err, many.err);
    EXPECT_TRUE(one.bsp == many.bsp) << name << ": bytes differ between thread counts";
    if (one.status == 0) {
        EXPECT_EQ(CheckBspStructure(one.data, CheckOptions()), std::vector<std::string>()) << name;
        EXPECT_LT(WorstOffPlane(one.data), 0.02) << name;
    }
    return one;
}

}   // namespace

// ----------------------------------------------------------------------
// The plane registry
// ----------------------------------------------------------------------

TEST(FacePlanes, FaceTakesAnEntryItLiesOn)
{
    ResetCompile();
    struct plane flat = {{0, 0, 1}, 0, 0};
    int side;
    ASSERT_EQ(FindPlane(TestPlanes(), &flat, &side), 0);

    // Tilted by 2e-5 about the y axis through the origin: within the
    // registry's tolerances of the flat plane, but 0.08 above it at x = 4000.
    double a = 2e-5;
    struct plane tilted = {{-sin(a), 0, cos(a)}, 0, 0};
    auto face = [&](double x0, double x1) {
        struct face *f = AllocFace(4);
        f->numpoints = 4;
        double pts[4][2] = {{x0, 0}, {x0, 64}, {x1, 64}, {x1, 0}};
        for (int i = 0; i < 4; i++) {
            f->pts[i][0] = pts[i][0];
            f->pts[i][1] = pts[i][1];
            f->pts[i][2] = pts[i][0] * tan(a);
        }
        return f;
    };

    // the lookup itself is unchanged, and a face near the crossing line
    // keeps the flat entry
    EXPECT_EQ(FindPlane(TestPlanes(), &tilted, &side), 0);
    EXPECT_EQ(FindFacePlane(TestPlanes(), &tilted, &side, face(0, 64)), 0);
    EXPECT_EQ(TestPlanes().count, 1);

    // a face reaching far gets the tilted plane as an entry of its own,
    // and the next such face finds that entry
    EXPECT_EQ(FindFacePlane(TestPlanes(), &tilted, &side, face(3900, 4000)), 1);
    EXPECT_EQ(side, 0);
    EXPECT_EQ(TestPlanes().count, 2);
    EXPECT_EQ(FindFacePlane(TestPlanes(), &tilted, &side, face(-4000, -3900)), 1);
    EXPECT_EQ(TestPlanes().count, 2);
    // the ordinary lookup still answers the first entry
    EXPECT_EQ(FindPlane(TestPlanes(), &tilted, &side), 0);
}

TEST(FacePlanes, TiltedSlabBesideAFlatOneCompiles)
{
    // A slab whose top tilts 1.5 units over 1440 through the edge where it
    // meets a flat slab: the top's plane matches the flat one in the
    // registry, though its far end lies 1.5 units above it.
    double top[3][3] = {{0, 0, 0}, {0, 256, 0}, {1440, 0, 1.5}};
    std::string tilted = WithLastSide(BoxBrush(0, 0, -16, 1440, 256, 0), Side(top));
    std::string flat = BoxBrush(-1440, 0, -16, 0, 256, 0);
    std::string map = Room(-1456, -16, -32, 1456, 272, 160, flat + tilted + Pebbles(-1400, 100, 0, 12));
    Compiled c = CompileBoth("tilted", map);
    EXPECT_FALSE(Contains(c.out, "WARNING")) << c.out;
    if (c.status == 0) {
        EXPECT_EQ(PointContents(c.data, 0, 1400, 128, -1), CONTENTS_SOLID);
        EXPECT_EQ(PointContents(c.data, 0, 1400, 128, 8), CONTENTS_EMPTY);
    }
}

// ----------------------------------------------------------------------
// Clip hull bevels
// ----------------------------------------------------------------------

TEST(Bevels, LeaningBlockFarDownIsSolidInEveryHull)
{
    // A block at z = -3136 whose +x side leans 1 in 228: the bevels along
    // that side have normals of length 0.99999, so they sit off their own
    // planes and repeat the block's top and bottom at a scaled distance.
    double z0 = -3136, z1 = -3072;
    std::string block = "{\n";
    double xlo[3][3] = {{0, 0, z0}, {0, 1, z0}, {0, 0, z0 + 1}};
    double lean[3][3] = {{64, 0, z0 + 1}, {65, 228, z0}, {64, 0, z0}};
    double ylo[3][3] = {{0, 0, z0 + 1}, {64, 0, z0}, {0, 0, z0}};
    double yhi[3][3] = {{0, 228, z0}, {64, 228, z0}, {0, 228, z0 + 1}};
    double bottom[3][3] = {{0, 0, z0}, {64, 0, z0}, {0, 1, z0}};
    double topside[3][3] = {{0, 1, z1}, {64, 0, z1}, {0, 0, z1}};
    block += Side(xlo) + Side(lean) + Side(ylo) + Side(yhi) + Side(bottom) + Side(topside) + "}\n";
    std::string map = Room(-64, -64, -3264, 192, 320, -2944, block + Pebbles(100, 250, -3264, 10));
    Compiled c = CompileBoth("lean", map);
    EXPECT_FALSE(Contains(c.err, "Leak")) << c.err;
    if (c.status != 0)
        return;
    for (int hull = 0; hull < 3; hull++) {
        EXPECT_EQ(PointContents(c.data, hull, 32, 100, -3100), CONTENTS_SOLID) << hull;
        EXPECT_EQ(PointContents(c.data, hull, 150, 100, -3100), CONTENTS_EMPTY) << hull;
    }
    // the grown top and bottom are where the hull boxes put them
    EXPECT_EQ(PointContents(c.data, 1, 32, 100, -3049), CONTENTS_SOLID);
    EXPECT_EQ(PointContents(c.data, 1, 32, 100, -3047), CONTENTS_EMPTY);
    EXPECT_EQ(PointContents(c.data, 2, 32, 100, -3199), CONTENTS_SOLID);
    EXPECT_EQ(PointContents(c.data, 2, 32, 100, -3201), CONTENTS_EMPTY);
}

// ----------------------------------------------------------------------
// A brush with a bad face
// ----------------------------------------------------------------------

TEST(BadFaces, BrushIsDroppedWithALocatedWarning)
{
    // A box whose corner two sides cut a few hundredths deep: the first of
    // them gets a face with an edge shorter than the face check allows.
    const std::string cut1 = "( 91.55831890130176 22.888588624780617 31.035177219193578 ) "
                             "( 46.191750613044647 21.709829451366545 101.81939270052698 ) "
                             "( 63.993943903845945 63.985295797792837 63.99311961416479 ) wall 0 0 0 1 1\n";
    const std::string cut2 = "( 80.315259895078356 56.751500568424319 1.1161539830904843 ) "
                             "( 105.58261210984115 16.230389498751812 80.255655919897634 ) "
                             "( 63.992151748104881 63.953235203084141 63.992392000404365 ) wall 0 0 0 1 1\n";
    std::string cut = BoxBrush(0, 0, 0, 64, 64, 64);
    cut.insert(cut.size() - 2, cut1 + cut2);
    std::string map = Room(-128, -128, 0, 320, 320, 128, cut + Pebbles(100, 100, 0, 12));
    Compiled r = CompileBoth("cut", map);
    // once for each hull, at the line of the side whose face failed
    std::istringstream in(map);
    std::string line;
    int sideline = 0;
    for (int n = 1; std::getline(in, line); n++)
        if (line + "\n" == cut1)
            sideline = n;
    std::string warning = "WARNING: CheckFace: degenerate edge, brush dropped\n";
    std::string where = "x.map:" + std::to_string(sideline) + ": entity 0, brush 6: ";
    int count = 0;
    for (size_t at = r.out.find(warning); at != std::string::npos; at = r.out.find(warning, at + 1))
        count++;
    EXPECT_EQ(count, 3) << r.out;
    EXPECT_EQ(r.err, where + warning + where + warning + where + warning);
    if (r.status == 0) {
        for (int hull = 0; hull < 3; hull++)
            EXPECT_EQ(PointContents(r.data, hull, 32, 32, 40), CONTENTS_EMPTY) << hull;
    }
}

// ----------------------------------------------------------------------
// Far geometry
// ----------------------------------------------------------------------

TEST(FarGeometry, SealedRoomsAnywhereInTheFileRange)
{
    // Rooms reaching past the 8192 squares windings used to start from, up
    // to the file's +-32767; each is sealed (no leak) and solid where its
    // walls are in every hull.
    struct {
        double x, y, z;
    } cases[] = {{7936, 0, 0}, {20000, -400, 64}, {-32600, 32400, -32700}};
    for (const auto &k : cases) {
        std::string map = Room(k.x, k.y, k.z, k.x + 256, k.y + 256, k.z + 128, Pebbles(k.x + 8, k.y + 8, k.z, 12));
        Compiled c = CompileBoth("far", map);
        EXPECT_FALSE(Contains(c.err, "Leak")) << c.err;
        EXPECT_FALSE(Contains(c.out, "WARNING")) << c.out;
        if (c.status != 0)
            continue;
        double mx = k.x + 128, my = k.y + 128, mz = k.z + 40;
        for (int hull = 0; hull < 3; hull++) {
            EXPECT_EQ(PointContents(c.data, hull, mx, my, mz), CONTENTS_EMPTY) << k.x << " hull " << hull;
            // inside each of the six walls
            double walls[6][3] = {{mx, my, k.z - 8},      {mx, my, k.z + 136},     {k.x - 8, my, mz},
                                  {k.x + 264, my, mz}, {mx, k.y - 8, mz},       {mx, k.y + 264, mz}};
            for (const auto &w : walls)
                EXPECT_EQ(PointContents(c.data, hull, w[0], w[1], w[2]), CONTENTS_SOLID)
                    << k.x << " hull " << hull << " at " << w[0] << " " << w[1] << " " << w[2];
        }
    }
}

TEST(FarGeometry, LargeSquaresKeepTheCornersExact)
{
    // A slanted brush near the edge of the range, built from the 2^20
    // squares: every corner comes out within a millionth of where the
    // planes meet.
    ResetCompile();
    LoadMapText("{\n\"classname\" \"worldspawn\"\n"
                "{\n"
                "( 30000 0 0 ) ( 30000 64 0 ) ( 30000 0 64 ) wall 0 0 0 1 1\n"
                "( 30000 0 0 ) ( 30000 0 64 ) ( 30064 0 0 ) wall 0 0 0 1 1\n"
                "( 30000 0 0 ) ( 30064 0 0 ) ( 30000 64 0 ) wall 0 0 0 1 1\n"
                "( 30064 0 0 ) ( 30000 0 64 ) ( 30000 64 0 ) wall 0 0 0 1 1\n"
                "}\n}\n");
    struct brush *b = LoadHullBrush(TestRun().map.mapbrushes[0], 0);
    ASSERT_NE(b, nullptr);
    const double corners[4][3] = {{30000, 0, 0}, {30064, 0, 0}, {30000, 64, 0}, {30000, 0, 64}};
    int count = 0;
    for (struct face *f = b->faces; f; f = f->next, count++) {
        for (int i = 0; i < f->numpoints; i++) {
            const double *p = f->pts[i];
            double best = 1e9;
            for (const auto &c : corners)
                best = std::min(best, std::fabs(p[0] - c[0]) + std::fabs(p[1] - c[1]) + std::fabs(p[2] - c[2]));
            EXPECT_LT(best, 1e-6) << p[0] << " " << p[1] << " " << p[2];
        }
    }
    EXPECT_EQ(count, 4);
}
