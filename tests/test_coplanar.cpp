// Surfaces whose plane is within the "same plane" normal tolerance of a
// node's partition but crosses it inside the node: compiled whole, every
// point inside the level's solid brushes must be solid in every hull.
#include <fstream>

#include <sys/stat.h>

#include "testutil.h"

namespace {

// A room 512 long, 64 wide and 512 high holding a ramp from z = 300 at
// x = 0 down to z = 16 at x = 512 (slope normal about (0.5054, 0, 0.8628)),
// and a second brush over x = 50..450 whose sloped side runs 0.25 below the
// ramp's top at x = 50 and 0.25 above it at x = 450: normals within 0.001 of
// each other, the planes crossing at x = 250.
const char *kRamp =
    "{\n"
    "( 0 0 0 ) ( 0 64 0 ) ( 0 0 300 ) wall 0 0 0 1 1\n"
    "( 512 0 0 ) ( 512 0 16 ) ( 512 64 0 ) wall 0 0 0 1 1\n"
    "( 0 0 0 ) ( 0 0 300 ) ( 512 0 0 ) wall 0 0 0 1 1\n"
    "( 0 64 0 ) ( 512 64 0 ) ( 0 64 300 ) wall 0 0 0 1 1\n"
    "( 0 0 0 ) ( 512 0 0 ) ( 0 64 0 ) wall 0 0 0 1 1\n"
    "( 0 0 300 ) ( 0 64 300 ) ( 512 0 16 ) wall 0 0 0 1 1\n"
    "}\n";

// A block resting on the ramp: its sloped bottom faces down, its top is
// flat at z = 448.
const char *kBlockOnRamp =
    "{\n"
    "( 50 0 272.016 ) ( 50 64 272.016 ) ( 50 0 448 ) wall 0 0 0 1 1\n"
    "( 450 0 50.6406 ) ( 450 0 448 ) ( 450 64 50.6406 ) wall 0 0 0 1 1\n"
    "( 50 0 272.016 ) ( 50 0 448 ) ( 450 0 50.6406 ) wall 0 0 0 1 1\n"
    "( 50 64 272.016 ) ( 450 64 50.6406 ) ( 50 64 448 ) wall 0 0 0 1 1\n"
    "( 50 0 272.016 ) ( 450 0 50.6406 ) ( 50 64 272.016 ) wall 0 0 0 1 1\n"
    "( 50 0 448 ) ( 50 64 448 ) ( 450 0 448 ) wall 0 0 0 1 1\n"
    "}\n";

// A wedge standing on the floor inside the ramp: its sloped top faces up,
// as the ramp's does, so the two planes stay close in the clip hulls too.
const char *kWedgeInRamp =
    "{\n"
    "( 50 0 0 ) ( 50 64 0 ) ( 50 0 272.016 ) wall 0 0 0 1 1\n"
    "( 450 0 0 ) ( 450 0 50.6406 ) ( 450 64 0 ) wall 0 0 0 1 1\n"
    "( 50 0 0 ) ( 50 0 272.016 ) ( 450 0 0 ) wall 0 0 0 1 1\n"
    "( 50 64 0 ) ( 450 64 0 ) ( 50 64 272.016 ) wall 0 0 0 1 1\n"
    "( 50 0 0 ) ( 450 0 0 ) ( 50 64 0 ) wall 0 0 0 1 1\n"
    "( 50 0 272.016 ) ( 50 64 272.016 ) ( 450 0 50.6406 ) wall 0 0 0 1 1\n"
    "}\n";

std::string RampRoom(const char *second)
{
    std::string s = "{\n\"classname\" \"worldspawn\"\n";
    s += BoxBrush(-16, -16, -16, 528, 80, 0);     // floor
    s += BoxBrush(-16, -16, 512, 528, 80, 528);   // ceiling
    s += BoxBrush(-16, -16, 0, 0, 80, 512);
    s += BoxBrush(512, -16, 0, 528, 80, 512);
    s += BoxBrush(0, -16, 0, 512, 0, 512);
    s += BoxBrush(0, 64, 0, 512, 80, 512);
    s += kRamp;
    s += second;
    s += "}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"480 32 448\"\n}\n";
    return s;
}

// Height of the ramp's top at x.
double RampTop(double x) { return 300 - 284 * x / 512; }

// Height of the second brush's sloped side at x (50 <= x <= 450).
double SecondSlope(double x)
{
    double z50 = 272.016, z450 = 50.6406;
    return z50 + (z450 - z50) * (x - 50) / 400;
}

}   // namespace

TEST(NearCoplanar, SolidInsideRampAndCrossingBrushInEveryHull)
{
    struct Case {
        const char *name;
        const char *second;
        bool block;   // the second brush lies above its slope (else below)
    } cases[] = {
        {"block on the ramp", kBlockOnRamp, true},
        {"wedge in the ramp", kWedgeInRamp, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = TestDir();
        ASSERT_EQ(RunMkwad({dir + "/torvex.wad"}, dir).status, 0);
        std::string map = WriteTestFile("ramp.map", RampRoom(c.second));
        RunResult r = RunTorvex({map}, dir);
        ASSERT_EQ(r.status, 0) << r.output;
        BspData d;
        ASSERT_TRUE(ReadBsp(dir + "/ramp.bsp", d));
        ExpectSoundBsp(d);

        // Solid: the floor, the ramp a unit or more inside its sides, and
        // the second brush likewise; a point inside a brush is inside its
        // grown copies in the clip hulls too.
        std::vector<Point3> solid;
        for (double x = 8; x < 512; x += 16) {
            for (double y = 8; y < 64; y += 16) {
                solid.push_back({x, y, -8});
                for (double f : {0.02, 0.5, 0.98})
                    solid.push_back({x, y, 1 + f * (RampTop(x) - 2)});
                if (x > 51 && x < 449) {
                    double lo = c.block ? SecondSlope(x) + 1 : 1;
                    double hi = c.block ? 447 : SecondSlope(x) - 1;
                    for (double f : {0.0, 0.5, 1.0})
                        solid.push_back({x, y, lo + f * (hi - lo)});
                }
            }
        }
        int wrong = 0;
        for (const Point3 &p : solid) {
            for (int hull = 0; hull < 3; hull++) {
                int contents = BspHullContents(d, 0, hull, p);
                if (contents != CONTENTS_SOLID && wrong++ < 10)
                    ADD_FAILURE() << "hull " << hull << " at (" << p[0] << ", " << p[1] << ", " << p[2]
                                  << "): contents " << contents;
            }
        }
        EXPECT_EQ(wrong, 0);

        // The open space stays open where a player fits: in hull 0 and the
        // smaller clip hull (the larger one's box, 64 wide, fills the room).
        for (const Point3 &p : {Point3{480, 32, 448}, Point3{480, 32, 100}, Point3{32, 32, 470}})
            for (int hull = 0; hull < 2; hull++)
                EXPECT_EQ(BspHullContents(d, 0, hull, p), CONTENTS_EMPTY)
                    << "hull " << hull << " at (" << p[0] << ", " << p[1] << ", " << p[2] << ")";
    }
}

namespace {

// Three slabs side by side filling x = 32..224 up to z = 64, the middle one
// one unit wide (x = 128..129), and on them a block over x = 64..129 whose
// bottom falls from z = 64.5 at x = 64 to z = 64 at x = 128, 1 in 128: a
// plane of its own, crossing the slabs' top at x = 128. Left of the line
// the block leaves a thin wedge open above the first slab; right of it, the
// middle slab's top lies inside the block, never more than 0.0078 under its
// bottom.
std::string PressedSlabRoom()
{
    std::string s = RoomWorld();
    s.erase(s.size() - 2);   // the world's closing brace
    s += BoxBrush(32, 32, 0, 128, 224, 64);
    s += BoxBrush(128, 32, 0, 129, 224, 64);
    s += BoxBrush(129, 32, 0, 224, 224, 64);
    s += "{\n"
         "( 64 64 0 ) ( 64 192 0 ) ( 64 64 112 ) wall 0 0 0 1 1\n"
         "( 129 64 0 ) ( 129 64 112 ) ( 129 192 0 ) wall 0 0 0 1 1\n"
         "( 64 64 0 ) ( 64 64 112 ) ( 129 64 0 ) wall 0 0 0 1 1\n"
         "( 64 192 0 ) ( 129 192 0 ) ( 64 192 112 ) wall 0 0 0 1 1\n"
         "( 64 64 64.5 ) ( 128 64 64 ) ( 64 192 64.5 ) wall 0 0 0 1 1\n"
         "( 64 64 112 ) ( 64 192 112 ) ( 129 64 112 ) wall 0 0 0 1 1\n"
         "}\n";
    s += "}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"220 128 80\"\n}\n";
    return s;
}

}   // namespace

// The middle slab's top lies within 0.01 of the block's bottom, looking
// into the block: it is no face, and the block it lies in stays solid.
TEST(NearCoplanar, FacePressedIntoABrushIsDropped)
{
    std::string dir = TestDir();
    ASSERT_EQ(RunMkwad({dir + "/torvex.wad"}, dir).status, 0);
    std::string map = WriteTestFile("pressed.map", PressedSlabRoom());
    RunResult r = RunTorvex({map}, dir);
    ASSERT_EQ(r.status, 0) << r.output;
    BspData d;
    ASSERT_TRUE(ReadBsp(dir + "/pressed.bsp", d));
    ExpectSoundBsp(d);

    // No face of the slabs' top covers the strip under the block's edge.
    for (const dface &f : d.faces) {
        const dplane &p = d.planes[(size_t)f.planenum];
        if (p.type != 2 || p.dist != 64)
            continue;
        double lo[2] = {1e9, 1e9}, hi[2] = {-1e9, -1e9};
        for (int i = 0; i < f.numedges; i++) {
            int se = d.surfedges[(size_t)(f.firstedge + i)];
            const dvertex &v = d.vertexes[d.edges[(size_t)std::abs(se)].verts[se < 0 ? 1 : 0]];
            for (int k = 0; k < 2; k++) {
                lo[k] = std::min(lo[k], (double)v.point[k]);
                hi[k] = std::max(hi[k], (double)v.point[k]);
            }
        }
        EXPECT_FALSE(lo[0] < 128.5 && hi[0] > 128.5 && lo[1] < 128 && hi[1] > 128)
            << "a face at z = 64 over x = " << lo[0] << ".." << hi[0];
    }

    // Solid: the block and the slabs, a unit inside their sides; the room
    // above the slabs beside the block stays open.
    int wrong = 0;
    for (double y = 68; y < 192; y += 8) {
        for (double z = 66; z < 111; z += 4)
            for (double x = 65; x < 129; x += 4)
                for (int hull = 0; hull < 3; hull++)
                    if (BspHullContents(d, 0, hull, {x, y, z}) != CONTENTS_SOLID && wrong++ < 10)
                        ADD_FAILURE() << "block, hull " << hull << " at (" << x << ", " << y << ", " << z << ")";
        for (double z = 1; z < 63; z += 4)
            for (double x = 33; x < 224; x += 8)
                if (BspHullContents(d, 0, 0, {x, y, z}) != CONTENTS_SOLID && wrong++ < 10)
                    ADD_FAILURE() << "slab at (" << x << ", " << y << ", " << z << ")";
    }
    EXPECT_EQ(wrong, 0);
    for (const Point3 &p : {Point3{200, 128, 100}, Point3{140, 128, 70}, Point3{100, 40, 70}})
        EXPECT_EQ(BspHullContents(d, 0, 0, p), CONTENTS_EMPTY) << "(" << p[0] << ", " << p[1] << ", " << p[2] << ")";
}
