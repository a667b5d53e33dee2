// Plane registry: canonical forms, sides, matching tolerances, limits and
// plane types.
#include <cmath>
#include <cstring>
#include <memory>

#include "treefixture.h"

namespace {

const double R2 = 1 / sqrt(2.0);

// A plane as given to the registry, with a type it ignores.
struct plane GivenPlane(double x, double y, double z, double dist)
{
    struct plane p = MakePlane(x, y, z, dist);
    p.type = -7;   // ignored by the registry
    return p;
}

struct CanonicalCase {
    double in[4];    // normal, dist as given
    double out[4];   // normal, dist as stored
    int type;
    int side;
};

}  // namespace

TEST(PlaneRegistry, StoresCanonicalFormTypeAndSide)
{
    const CanonicalCase cases[] = {
        {{0, 0, -1, 64}, {0, 0, 1, -64}, 2, 1},
        {{0, 0, 1, 32}, {0, 0, 1, 32}, 2, 0},
        {{1, 0, 0, 5}, {1, 0, 0, 5}, 0, 0},
        {{-1, 0, 0, 5}, {1, 0, 0, -5}, 0, 1},
        {{0, -1, 0, -3}, {0, 1, 0, 3}, 1, 1},
        {{0.6, -0.8, 0, 10}, {-0.6, 0.8, 0, -10}, 4, 1},
        {{0.6, 0.8, 0, 10}, {0.6, 0.8, 0, 10}, 4, 0},
        {{-R2, -R2, 0, 7}, {R2, R2, 0, -7}, 3, 1},
        {{0, 0.6, -0.8, 2}, {0, -0.6, 0.8, -2}, 5, 1},
        {{0.8, 0, 0.6, 2}, {0.8, 0, 0.6, 2}, 3, 0},
        {{0, R2, R2, 2}, {0, R2, R2, 2}, 4, 0},   // y wins the tie with z
    };
    for (const CanonicalCase &c : cases) {
        ResetCompile();
        struct plane given = GivenPlane(c.in[0], c.in[1], c.in[2], c.in[3]);
        struct plane copy = given;
        int side = -1;
        int n = FindPlane(TestPlanes(), &given, &side);
        SCOPED_TRACE(testing::Message() << "normal " << c.in[0] << " " << c.in[1] << " " << c.in[2]);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(TestPlanes().count, 1);
        EXPECT_EQ(side, c.side);
        EXPECT_EQ(TestPlaneTable()[0].normal[0], c.out[0]);
        EXPECT_EQ(TestPlaneTable()[0].normal[1], c.out[1]);
        EXPECT_EQ(TestPlaneTable()[0].normal[2], c.out[2]);
        EXPECT_EQ(TestPlaneTable()[0].dist, c.out[3]);
        EXPECT_EQ(TestPlaneTable()[0].type, c.type);
        // the caller's record is left alone
        EXPECT_EQ(memcmp(&given, &copy, sizeof(given)), 0);
    }
}

TEST(PlaneRegistry, OppositeOrientationsShareOneEntry)
{
    ResetCompile();
    int side;
    struct plane down = GivenPlane(0, 0, -1, 64);
    EXPECT_EQ(FindPlane(TestPlanes(), &down, &side), 0);
    EXPECT_EQ(side, 1);
    struct plane up = GivenPlane(0, 0, 1, -64);
    EXPECT_EQ(FindPlane(TestPlanes(), &up, &side), 0);
    EXPECT_EQ(side, 0);

    struct plane slope = GivenPlane(0.6, -0.8, 0, 3);
    EXPECT_EQ(FindPlane(TestPlanes(), &slope, &side), 1);
    EXPECT_EQ(side, 1);
    struct plane back = GivenPlane(-0.6, 0.8, 0, -3);
    EXPECT_EQ(FindPlane(TestPlanes(), &back, &side), 1);
    EXPECT_EQ(side, 0);
    EXPECT_EQ(TestPlanes().count, 2);
}

TEST(PlaneRegistry, DistanceToleranceIsStrictlyBelowOneHundredth)
{
    ResetCompile();
    int side;
    struct plane a = GivenPlane(0, 0, 1, 0);
    struct plane near = GivenPlane(0, 0, 1, 0.0099);
    struct plane apart = GivenPlane(0, 0, 1, 0.01);   // exactly 0.01 from the first
    struct plane below = GivenPlane(0, 0, 1, -0.01);
    EXPECT_EQ(FindPlane(TestPlanes(), &a, &side), 0);
    EXPECT_EQ(FindPlane(TestPlanes(), &near, &side), 0);
    EXPECT_EQ(TestPlaneTable()[0].dist, 0.0);   // the first plane's dist is kept
    EXPECT_EQ(FindPlane(TestPlanes(), &apart, &side), 1);
    EXPECT_EQ(TestPlaneTable()[1].dist, 0.01);
    // matches go to the first entry that fits
    struct plane between = GivenPlane(0, 0, 1, 0.005);
    EXPECT_EQ(FindPlane(TestPlanes(), &between, &side), 0);
    EXPECT_EQ(FindPlane(TestPlanes(), &below, &side), 2);
    EXPECT_EQ(TestPlanes().count, 3);
}

TEST(PlaneRegistry, NormalsMatchOnlyAboveTheDotTolerance)
{
    ResetCompile();
    int side;
    struct plane a = GivenPlane(1, 0, 0, 10);
    EXPECT_EQ(FindPlane(TestPlanes(), &a, &side), 0);

    double c = 0.999995;   // dot product just above 0.99999
    struct plane close = GivenPlane(c, sqrt(1 - c * c), 0, 10);
    EXPECT_EQ(FindPlane(TestPlanes(), &close, &side), 0);

    c = 0.99998;   // just below
    struct plane apart = GivenPlane(c, sqrt(1 - c * c), 0, 10);
    EXPECT_EQ(FindPlane(TestPlanes(), &apart, &side), 1);
    EXPECT_EQ(TestPlaneTable()[1].type, 3);
}

TEST(PlaneRegistry, TieBreakCanGiveTwoOppositeEntries)
{
    // Two almost identical normals on either side of the x/y tie: in the
    // first x dominates and is positive, in the second y dominates and is
    // negative, so they canonicalise to opposite orientations.
    ResetCompile();
    double e = 1e-4;
    struct plane a = GivenPlane(sqrt(0.5 + e), -sqrt(0.5 - e), 0, 5);
    struct plane b = GivenPlane(sqrt(0.5 - e), -sqrt(0.5 + e), 0, 5);
    ASSERT_GT(DotProduct(a.normal, b.normal), 0.99999);
    int side0, side1;
    EXPECT_EQ(FindPlane(TestPlanes(), &a, &side0), 0);
    EXPECT_EQ(FindPlane(TestPlanes(), &b, &side1), 1);
    EXPECT_EQ(side0, 0);
    EXPECT_EQ(side1, 1);
    EXPECT_LT(DotProduct(TestPlaneTable()[0].normal, TestPlaneTable()[1].normal), -0.99999);
}

TEST(PlaneRegistry, NormalizationError)
{
    ResetCompile();
    int side;
    struct plane ok = GivenPlane(0, 0, 1.000009, 0);
    EXPECT_EQ(FindPlane(TestPlanes(), &ok, &side), 0);
    struct plane longer = GivenPlane(0, 0, 1.001, 0);
    EXPECT_FATAL(FindPlane(TestPlanes(), &longer, &side), "FindPlane: normalization error");
    struct plane shorter = GivenPlane(0.6, 0.799, 0, 0);
    EXPECT_FATAL(FindPlane(TestPlanes(), &shorter, &side), "FindPlane: normalization error");
}

TEST(PlaneRegistry, FullRegistry)
{
    ResetCompile();
    int side;
    for (int i = 0; i < MAX_MAP_PLANES; i++) {
        struct plane p = GivenPlane(0, 0, 1, i);
        ASSERT_EQ(FindPlane(TestPlanes(), &p, &side), i);
    }
    EXPECT_EQ(TestPlanes().count, MAX_MAP_PLANES);
    // existing planes are still found, in either orientation
    struct plane again = GivenPlane(0, 0, -1, -5);
    EXPECT_EQ(FindPlane(TestPlanes(), &again, &side), 5);
    EXPECT_EQ(side, 1);
    struct plane last = GivenPlane(0, 0, 1, MAX_MAP_PLANES - 1);
    EXPECT_EQ(FindPlane(TestPlanes(), &last, &side), MAX_MAP_PLANES - 1);
    struct plane extra = GivenPlane(0, 0, 1, MAX_MAP_PLANES);
    EXPECT_FATAL(FindPlane(TestPlanes(), &extra, &side), "numbrushplanes == MAX_MAP_PLANES");
}

// Two compile records alive at once number their planes apart: neither
// finds the other's entries, through the table or its lookup index.
TEST(PlaneRegistry, EachCompileHasItsOwn)
{
    auto a = std::make_unique<Compile>();
    auto b = std::make_unique<Compile>();
    int side;
    for (int i = 0; i < 100; i++) {
        struct plane p = GivenPlane(0, 0, 1, 8 * i);
        ASSERT_EQ(FindPlane(a->planes, &p, &side), i);
    }
    FinishPlaneRegistry(a->planes);
    struct plane slope = GivenPlane(0.6, 0.8, 0, 40);
    struct plane floor = GivenPlane(0, 0, -1, -40);   // a's entry 5, turned round
    EXPECT_EQ(FindPlane(b->planes, &slope, &side), 0);
    EXPECT_EQ(FindPlane(b->planes, &floor, &side), 1);
    EXPECT_EQ(side, 1);
    EXPECT_EQ(b->planes.count, 2);
    EXPECT_EQ(b->planes.table[1].dist, 40.0);

    EXPECT_EQ(FindPlane(a->planes, &floor, &side), 5);
    EXPECT_EQ(FindPlane(a->planes, &slope, &side), 100);
    EXPECT_EQ(a->planes.count, 101);
    EXPECT_EQ(b->planes.count, 2);
}

TEST(PlaneRegistry, NormalizePlaneFlipsOnlyMinusOneComponents)
{
    struct plane p = GivenPlane(0, -1, 0, 4);
    NormalizePlane(&p);
    EXPECT_EQ(p.normal[1], 1.0);
    EXPECT_EQ(p.dist, -4.0);
    EXPECT_EQ(p.type, 1);

    // a dominant negative component that is not exactly -1 flips the whole plane
    struct plane q = GivenPlane(0, 0, -0.8, 4);
    q.normal[0] = -0.6;
    NormalizePlane(&q);
    EXPECT_EQ(q.normal[0], 0.6);
    EXPECT_EQ(q.normal[2], 0.8);
    EXPECT_EQ(q.dist, -4.0);
    EXPECT_EQ(q.type, 5);
}

TEST(PlaneRegistry, PlaneTypeForNormal)
{
    struct {
        vec3 n;
        int type;
    } cases[] = {
        {{1, 0, 0}, 0},
        {{0, 1, 0}, 1},
        {{0, 0, 1}, 2},
        {{0.6, 0.8, 0}, 4},
        {{R2, R2, 0}, 3},
        {{0, 0.6, 0.8}, 5},
        {{0.8, 0, 0.6}, 3},
        {{-0.8, 0.6, 0}, 3},   // the sign of the dominant component is not checked
        // equal once rounded to single precision: x wins the tie
        {{0.70710678, 0.70710678 + 1e-12, 0}, 3},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PlaneTypeForNormal(c.n), c.type) << c.n[0] << " " << c.n[1] << " " << c.n[2];

    const vec3 down = {0, -1, 0};
    EXPECT_FATAL(PlaneTypeForNormal(down), "PlaneTypeForNormal: not a canonical vector");
    const vec3 back = {-1, 0, 0};
    EXPECT_FATAL(PlaneTypeForNormal(back), "PlaneTypeForNormal: not a canonical vector");
}
