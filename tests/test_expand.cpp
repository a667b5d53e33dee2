// Clip hull expansion: pushed-out sides, axial sides, bevels and the limits
// of the working tables.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "treefixture.h"

namespace {

// A prism standing on z = 0 with n vertical sides around the z axis.
struct mapbrush *PrismMapBrush(int n, int tex)
{
    struct mapbrush *mb = NewMapBrush();
    for (int k = 0; k < n; k++) {
        double a = 2 * 3.141592653589793 * k / n;
        AddSide(mb, cos(a), sin(a), 0, 64, tex);
    }
    AddSide(mb, 0, 0, -1, 0, tex);
    AddSide(mb, 0, 0, 1, 64, tex);
    return mb;
}

void StartEmptySideTable(BrushScratch &s)
{
    ResetCompile();
    s.numbrushfaces = 0;
    s.num_hull_points = 0;
    s.num_hull_edges = 0;
    ReserveBrushFaces(s, 64);
    memset(s.faces, 0, sizeof(*s.faces) * 64);
}

}  // namespace

TEST(ClipHullExpand, BoxGrowsByTheHullBox)
{
    BrushScratch s;
    struct {
        int hull;
        double mins[3], maxs[3];
        double dists[6];
    } cases[] = {
        {1, {-16, -16, -32}, {80, 80, 88}, {16, 80, 16, 80, 32, 88}},
        {2, {-32, -32, -64}, {96, 96, 88}, {32, 96, 32, 96, 64, 88}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hull);
        ResetCompile();
        int tex = AddTex("wall");
        struct mapbrush *mb = BoxMapBrush(0, 0, 0, 64, 64, 64, tex);
        // Built twice: the first registers the planes (the index brought up
        // to date after it) and grows the scratch tables, so that all the
        // second leaves is what it keeps.
        LoadHullBrush(s, mb, c.hull);
        FinishPlaneRegistry(TestPlanes());
        HeapWatch watch;
        struct brush *b = LoadHullBrush(s, mb, c.hull);
        watch.Close();
        ASSERT_NE(b, nullptr);
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(b->mins[k], c.mins[k]);
            EXPECT_EQ(b->maxs[k], c.maxs[k]);
        }
        // no side is added: the axial sides and bevels all exist already
        ASSERT_EQ(s.numbrushfaces, 6);
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(s.faces[i].plane.dist, c.dists[i]) << "side " << i;
        EXPECT_EQ(s.num_hull_points, 8);
        EXPECT_EQ(s.num_hull_edges, 12);
        EXPECT_EQ(CountFaces(b->faces), 6);
        // the faces of the brush as drawn and every winding were released
        ExpectLeftExactly(watch, BrushBlocks(b));
    }
}

TEST(ClipHullExpand, RampGetsAxialSidesAndOneBevel)
{
    BrushScratch s;
    ResetCompile();
    const double s2 = sqrt(2.0), s6 = sqrt(6.0);
    // 0 <= z <= (x + y) / 2, x + y <= 128, x - y <= 32, y - x <= 32
    struct mapbrush *mb = NewMapBrush();
    int tex = AddTex("ramp");
    AddSide(mb, 0, 0, -1, 0, tex);
    AddSide(mb, -1, -1, 2, 0, tex);
    AddSide(mb, 1, 1, 0, 128 / s2, tex);
    AddSide(mb, 1, -1, 0, 32 / s2, tex);
    AddSide(mb, -1, 1, 0, 32 / s2, tex);

    struct brush *drawn = LoadHullBrush(s, mb, 0);
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(CountFaces(drawn->faces), 5);

    struct brush *b = LoadHullBrush(s, mb, 1);
    ASSERT_NE(b, nullptr);
    const double expected[11][4] = {
        {0, 0, -1, 32},                     // pushed-out sides, in map order
        {-1 / s6, -1 / s6, 2 / s6, 80 / s6},
        {1 / s2, 1 / s2, 0, 160 / s2},
        {1 / s2, -1 / s2, 0, 64 / s2},
        {-1 / s2, 1 / s2, 0, 64 / s2},
        {-1, 0, 0, 32},                     // axial sides; the floor is one already
        {1, 0, 0, 96},
        {0, -1, 0, 32},
        {0, 1, 0, 96},
        {0, 0, 1, 88},
        {-1 / s2, -1 / s2, 0, 16 * s2},     // bevel along the foot: x + y = -32
    };
    ASSERT_EQ(s.numbrushfaces, 11);
    for (int i = 0; i < 11; i++) {
        SCOPED_TRACE(i);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(s.faces[i].plane.normal[k], expected[i][k], 1e-12);
        EXPECT_NEAR(s.faces[i].plane.dist, expected[i][3], 1e-9);
        EXPECT_EQ(s.faces[i].texinfo, 0);
    }
    EXPECT_EQ(s.num_hull_points, 6);
    EXPECT_EQ(s.num_hull_edges, 9);
    const double mins[3] = {-32, -32, -32}, maxs[3] = {96, 96, 88};
    for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(b->mins[k], mins[k], 1e-9);
        EXPECT_NEAR(b->maxs[k], maxs[k], 1e-9);
    }
    EXPECT_EQ(CountFaces(b->faces), 11);
}

TEST(ClipHullExpand, EdgeBevelsAreTurnedAwayFromTheCorners)
{
    BrushScratch s;
    StartEmptySideTable(s);
    s.faces[0].texinfo = 7;
    const vec3 a = {0, 0, 0}, b = {64, 0, 0};
    AddHullEdge(s, a, b, 1);
    EXPECT_EQ(s.num_hull_points, 2);
    EXPECT_EQ(s.num_hull_edges, 1);
    const double expected[4][4] = {
        {0, 0, -1, 32}, {0, 0, 1, 24}, {0, -1, 0, 16}, {0, 1, 0, 16}};
    ASSERT_EQ(s.numbrushfaces, 4);
    for (int i = 0; i < 4; i++) {
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(s.faces[i].plane.normal[k], expected[i][k]) << i;
        EXPECT_EQ(s.faces[i].plane.dist, expected[i][3]) << i;
        EXPECT_EQ(s.faces[i].texinfo, 7);
    }

    // the same edge in either direction is not offered again
    AddHullEdge(s, b, a, 1);
    EXPECT_EQ(s.num_hull_edges, 1);

    // a plane with corners on both sides is no bevel
    struct plane cut = {{1, 0, 0}, 32, 0};
    TestAddPlane(s, &cut);
    EXPECT_EQ(s.numbrushfaces, 4);
    // the opposite of an existing side is not added either
    struct plane opposite = {{0, 0, -1}, -24, 0};
    TestAddPlane(s, &opposite);
    EXPECT_EQ(s.numbrushfaces, 4);
    // a plane touching the corners is added facing away from them
    struct plane touch = {{1, 0, 0}, -16, 0};
    TestAddPlane(s, &touch);
    ASSERT_EQ(s.numbrushfaces, 5);
    EXPECT_EQ(s.faces[4].plane.normal[0], -1.0);
    EXPECT_EQ(s.faces[4].plane.dist, 16.0);
}

TEST(ClipHullExpand, DiagonalEdgeBevelsInCornerOrder)
{
    BrushScratch s;
    // An edge along (1, 1, 0) is perpendicular to z only. Of the four box
    // corners seen along z, (mins x, maxs y) and (maxs x, mins y) touch the
    // grown edge; the other two cut it. The first is offered first, and the
    // bevel through it is turned around (its zero z component becomes -0).
    StartEmptySideTable(s);
    const vec3 a = {0, 0, 0}, b = {64, 64, 0};
    AddHullEdge(s, a, b, 1);
    const double r = 64 / sqrt(8192.0);
    ASSERT_EQ(s.numbrushfaces, 2);
    EXPECT_EQ(s.faces[0].plane.normal[0], -r);
    EXPECT_EQ(s.faces[0].plane.normal[1], r);
    EXPECT_EQ(s.faces[0].plane.normal[2], 0.0);
    EXPECT_TRUE(std::signbit(s.faces[0].plane.normal[2]));
    EXPECT_DOUBLE_EQ(s.faces[0].plane.dist, 32 * r);
    EXPECT_EQ(s.faces[1].plane.normal[0], r);
    EXPECT_EQ(s.faces[1].plane.normal[1], -r);
    EXPECT_EQ(s.faces[1].plane.normal[2], 0.0);
    EXPECT_FALSE(std::signbit(s.faces[1].plane.normal[2]));
    EXPECT_DOUBLE_EQ(s.faces[1].plane.dist, 32 * r);
}

TEST(ClipHullExpand, SkewEdgeOffersNoBevel)
{
    BrushScratch s;
    StartEmptySideTable(s);
    const vec3 a = {0, 0, 0}, b = {10, 20, 30};
    AddHullEdge(s, a, b, 1);
    EXPECT_EQ(s.num_hull_edges, 1);
    EXPECT_EQ(s.numbrushfaces, 0);
}

TEST(ClipHullExpand, HullPointsAndCorners)
{
    BrushScratch s;
    StartEmptySideTable(s);
    const vec3 p = {10, 20, 30};
    EXPECT_EQ(AddHullPoint(s, p, 1), 0);
    const double corners[8][3] = {
        {-6, 4, -2}, {-6, 4, 54}, {-6, 36, -2}, {-6, 36, 54},
        {26, 4, -2}, {26, 4, 54}, {26, 36, -2}, {26, 36, 54},
    };
    for (int c = 0; c < 8; c++)
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(s.hull_corners[c][k], corners[c][k]) << c;

    const vec3 close = {10.0009, 19.9991, 30};
    EXPECT_EQ(AddHullPoint(s, close, 2), 0);
    const vec3 apart = {10, 20, 30.002};
    EXPECT_EQ(AddHullPoint(s, apart, 2), 1);
    EXPECT_EQ(s.hull_corners[8][2], 30.002 - 64);
    EXPECT_EQ(s.hull_corners[15][0], 10.0 + 32);
    EXPECT_EQ(s.num_hull_points, 2);
}

TEST(ClipHullExpand, TablesGrowWithTheBrush)
{
    BrushScratch s;
    StartEmptySideTable(s);
    for (int i = 0; i < 300; i++) {
        const vec3 p = {(double)i, 0, 0};
        ASSERT_EQ(AddHullPoint(s, p, 1), i);
    }
    const vec3 again = {5, 0, 0};
    EXPECT_EQ(AddHullPoint(s, again, 1), 5);
    EXPECT_EQ(s.hull_corners[299 * 8 + 7][0], 299.0 + 16);
    EXPECT_EQ(s.num_hull_points, 300);

    // edges along (1, 2, 3) offer no bevels
    StartEmptySideTable(s);
    vec3 pts[12];
    for (int i = 0; i < 12; i++) {
        pts[i][0] = 10 * i;
        pts[i][1] = 20 * i;
        pts[i][2] = 30 * i;
    }
    for (int i = 0; i < 12; i++)
        for (int j = i + 1; j < 12; j++)
            AddHullEdge(s, pts[i], pts[j], 1);
    EXPECT_EQ(s.num_hull_edges, 66);
    EXPECT_EQ(s.numbrushfaces, 0);
    AddHullEdge(s, pts[1], pts[0], 1);   // known edge
    EXPECT_EQ(s.num_hull_edges, 66);
    EXPECT_EQ(s.hull_edges[65][0], 10);
    EXPECT_EQ(s.hull_edges[65][1], 11);
}

TEST(ClipHullExpand, AddBrushPlane)
{
    BrushScratch s;
    StartEmptySideTable(s);
    s.faces[0].texinfo = 3;
    struct plane p = {{0, 0, 1}, 0, 0};
    AddBrushPlane(s, &p);
    ASSERT_EQ(s.numbrushfaces, 1);
    EXPECT_EQ(s.faces[0].texinfo, 3);

    // within both tolerances of the first side
    struct plane same = {{0.001, 0, 1}, 0.009, 0};
    AddBrushPlane(s, &same);
    EXPECT_EQ(s.numbrushfaces, 1);
    struct plane tilted = {{0.002, 0, 1}, 0, 0};
    AddBrushPlane(s, &tilted);
    EXPECT_EQ(s.numbrushfaces, 2);
    struct plane further = {{0, 0, 1}, 0.01, 0};
    AddBrushPlane(s, &further);
    EXPECT_EQ(s.numbrushfaces, 3);
    EXPECT_EQ(s.faces[2].texinfo, 3);

    struct plane bad = {{0, 0, 0.998}, 0, 0};
    EXPECT_FATAL(AddBrushPlane(s, &bad), "AddBrushPlane: bad normal");

    // the side table grows past any fixed size
    for (int i = 0; i < 40; i++) {
        struct plane up = {{0, 0, 1}, 100.0 + i, 0};
        AddBrushPlane(s, &up);
    }
    EXPECT_EQ(s.numbrushfaces, 43);
    EXPECT_EQ(s.faces[42].plane.dist, 139);
    EXPECT_EQ(s.faces[42].texinfo, 3);
}

TEST(ClipHullExpand, ManySidedBrushesBuildInEveryHull)
{
    BrushScratch s;
    ResetCompile();
    int tex = AddTex("wall");
    struct mapbrush *mb = PrismMapBrush(14, tex);
    ASSERT_EQ(mb->numfaces, 16);
    struct brush *b = LoadHullBrush(s, mb, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(CountFaces(b->faces), 16);
    b = LoadHullBrush(s, mb, 1);
    ASSERT_NE(b, nullptr);
    EXPECT_GT(CountFaces(b->faces), 16);

    // a 64-sided prism: its caps have 64 points, its grown form more sides
    // and points than any fixed table held
    mb = PrismMapBrush(62, tex);
    ASSERT_EQ(mb->numfaces, 64);
    b = LoadHullBrush(s, mb, 0);
    ASSERT_NE(b, nullptr);
    int most = 0;
    for (struct face *f = b->faces; f; f = f->next)
        most = std::max(most, f->numpoints);
    EXPECT_EQ(most, 62);
    for (int hull = 1; hull <= 2; hull++) {
        b = LoadHullBrush(s, mb, hull);
        ASSERT_NE(b, nullptr);
        EXPECT_GE(CountFaces(b->faces), 64);
        EXPECT_GT(s.num_hull_points, 32);
    }
}

TEST(ClipHullExpand, OnlyHullsWithABox)
{
    BrushScratch s;
    ResetCompile();
    int tex = AddTex("wall");
    EXPECT_FATAL(LoadHullBrush(s, BoxMapBrush(0, 0, 0, 64, 64, 64, tex), 3),
                 "ExpandBrush: bad hull number 3");
    const vec3 p = {0, 0, 0};
    EXPECT_FATAL(AddHullPoint(s, p, -1), "AddHullPoint: bad hull number -1");
}
