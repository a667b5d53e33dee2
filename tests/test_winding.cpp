// Windings: the base square of a plane, clipping, dividing, counters.
#include <cmath>
#include <vector>

#include "treefixture.h"

namespace {

// Exact comparison of a winding's points with a list.
void ExpectPoints(const struct winding *w, const std::vector<Pt> &pts)
{
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->numpoints, (int)pts.size());
    for (size_t i = 0; i < pts.size(); i++) {
        EXPECT_EQ(w->points[i][0], pts[i].x) << "point " << i;
        EXPECT_EQ(w->points[i][1], pts[i].y) << "point " << i;
        EXPECT_EQ(w->points[i][2], pts[i].z) << "point " << i;
    }
}

// The square (0,0)-(64,64) at z = 0, clockwise seen from +z.
std::vector<Pt> Square() { return {{0, 0, 0}, {0, 64, 0}, {64, 64, 0}, {64, 0, 0}}; }

}   // namespace

TEST(Winding, BaseWindingForPlaneExamples)
{
    struct plane up = MakePlane(0, 0, 1, 0);
    struct winding *w = BaseWindingForPlane(&up);
    ExpectPoints(w, {{8192, 8192, 0}, {8192, -8192, 0}, {-8192, -8192, 0}, {-8192, 8192, 0}});
    EXPECT_EQ(w->maxpoints, 4);
    FreeWinding(w);

    struct plane east = MakePlane(1, 0, 0, 64);
    w = BaseWindingForPlane(&east);
    ExpectPoints(w, {{64, -8192, 8192}, {64, 8192, 8192}, {64, 8192, -8192}, {64, -8192, -8192}});
    FreeWinding(w);
}

TEST(Winding, BaseWindingIsClockwiseFromFront)
{
    const double s = std::sqrt(0.5);
    const struct plane planes[] = {
        MakePlane(0, 0, 1, 0),   MakePlane(0, 0, -1, 32), MakePlane(1, 0, 0, 64),
        MakePlane(0, -1, 0, 8), MakePlane(s, s, 0, 100),  MakePlane(0.6, 0, 0.8, -20),
    };
    for (const struct plane &p : planes) {
        struct winding *w = BaseWindingForPlane(&p);
        ASSERT_EQ(w->numpoints, 4);
        for (int i = 0; i < 4; i++) {
            const double *p0 = w->points[i], *p1 = w->points[(i + 1) % 4],
                         *p2 = w->points[(i + 2) % 4];
            EXPECT_NEAR(DotProduct(p0, p.normal), p.dist, 1e-6);
            vec3 a, b, c;
            VectorSubtract(p1, p0, a);
            VectorSubtract(p2, p1, b);
            CrossProduct(a, b, c);
            EXPECT_LT(DotProduct(c, p.normal), 0);
        }
        FreeWinding(w);
    }
}

TEST(Winding, BaseWindingTieAndBadNormal)
{
    // Equal x and z components: x wins, so up starts as (0, 0, 1) and the
    // first point lies at -x, +z (z would have given +x, -z).
    const double s = std::sqrt(0.5);
    struct plane p = MakePlane(s, 0, s, 0);
    struct winding *w = BaseWindingForPlane(&p);
    EXPECT_LT(w->points[0][0], -5000);
    EXPECT_NEAR(w->points[0][1], -8192, 1e-6);
    EXPECT_GT(w->points[0][2], 5000);
    FreeWinding(w);

    struct plane bad = MakePlane(NAN, NAN, NAN, 0);
    EXPECT_FATAL(BaseWindingForPlane(&bad), "BaseWindingForPlane: no axis found");
}

TEST(Winding, ClipThroughTheMiddle)
{
    struct winding *in = MakeTestWinding(Square());
    struct plane split = MakePlane(1, 0, 0, 32);
    struct winding *out = ClipWinding(in, &split, false);
    ExpectPoints(out, {{32, 64, 0}, {64, 64, 0}, {64, 0, 0}, {32, 0, 0}});
    EXPECT_EQ(out, in);   // the square's record has the room
    FreeWinding(out);

    // A cut that needs more room than the record has takes a new one of
    // exactly that room: cutting a corner off the square leaves 5 points.
    in = MakeTestWinding(Square());
    struct plane corner = MakePlane(-sqrt(0.5), -sqrt(0.5), 0, -sqrt(0.5) * 100);
    out = ClipWinding(in, &corner, false);
    ASSERT_NE(out, in);
    EXPECT_RELEASED(in);
    EXPECT_EQ(out->numpoints, 5);
    EXPECT_EQ(out->maxpoints, 5);
    FreeWinding(out);

    // The back side of the same plane keeps the other half.
    in = MakeTestWinding(Square());
    struct plane back = MakePlane(-1, 0, 0, -32);
    out = ClipWinding(in, &back, false);
    ExpectPoints(out, {{0, 0, 0}, {0, 64, 0}, {32, 64, 0}, {32, 0, 0}});
    FreeWinding(out);
}

TEST(Winding, ClipKeeponAndTolerance)
{
    struct plane floor = MakePlane(0, 0, 1, 0);

    // Lying in the plane: kept with keepon, dropped (and released) without.
    struct winding *in = MakeTestWinding(Square());
    EXPECT_EQ(ClipWinding(in, &floor, true), in);
    EXPECT_ALLOCATED(in);
    EXPECT_EQ(ClipWinding(in, &floor, false), nullptr);
    EXPECT_RELEASED(in);

    // 0.01 from the plane is still on it; a little more is in front.
    in = MakeTestWinding({{0, 0, 0.01}, {0, 64, -0.01}, {64, 64, 0.01}});
    EXPECT_EQ(ClipWinding(in, &floor, true), in);
    FreeWinding(in);
    in = MakeTestWinding({{0, 0, 0.0101}, {0, 64, 0}, {64, 64, 0}});
    EXPECT_EQ(ClipWinding(in, &floor, false), in);   // nothing behind
    FreeWinding(in);

    // Wholly behind: released.
    in = MakeTestWinding(Square());
    struct plane above = MakePlane(0, 0, 1, 16);
    EXPECT_EQ(ClipWinding(in, &above, true), nullptr);
    EXPECT_RELEASED(in);
}

TEST(Winding, ClipKeepsPointsOnThePlane)
{
    // A diagonal through two corners: both stay, no split point is made.
    const double s = std::sqrt(0.5);
    struct winding *in = MakeTestWinding(Square());
    struct plane diag = MakePlane(s, -s, 0, 0);
    struct winding *out = ClipWinding(in, &diag, false);
    ExpectPoints(out, {{0, 0, 0}, {64, 64, 0}, {64, 0, 0}});
    FreeWinding(out);
}

TEST(Winding, SplitPointsExactOnAxialPlanes)
{
    // 3.3 is not a double that interpolation between 0 and 100.3 hits.
    const double t = (0 - 3.3) / ((0 - 3.3) - (100.3 - 3.3));
    ASSERT_NE(0 + t * (100.3 - 0), 3.3);
    const std::vector<Pt> quad = {{0, 0, 0}, {0, 7, 3}, {100.3, 9, 5}, {100.3, -1, 2}};
    struct plane planes[] = {MakePlane(1, 0, 0, 3.3), MakePlane(-1, 0, 0, -3.3)};
    for (struct plane &p : planes) {
        struct winding *out = ClipWinding(MakeTestWinding(quad), &p, false);
        ASSERT_EQ(out->numpoints, 4);
        int splits = 0;
        for (int i = 0; i < out->numpoints; i++)
            if (out->points[i][0] != 0 && out->points[i][0] != 100.3) {
                EXPECT_EQ(out->points[i][0], 3.3);
                splits++;
            }
        EXPECT_EQ(splits, 2);
        FreeWinding(out);

        struct winding *in = MakeTestWinding(quad), *front, *back;
        DivideWinding(in, &p, &front, &back);
        for (struct winding *w : {front, back}) {
            ASSERT_NE(w, nullptr);
            ASSERT_EQ(w->numpoints, 4);
            int on = 0;
            for (int i = 0; i < w->numpoints; i++)
                on += w->points[i][0] == 3.3;
            EXPECT_EQ(on, 2);
        }
        FreeWinding(front);   // one of them in the input's record
        FreeWinding(back);
    }

    // The other components are interpolated along the edge
    // (0,7,3)-(100.3,9,5).
    struct plane p = MakePlane(1, 0, 0, 3.3);
    struct winding *out = ClipWinding(MakeTestWinding(quad), &p, false);
    EXPECT_EQ(out->points[0][1], 7 + t * (9 - 7));
    EXPECT_EQ(out->points[0][2], 3 + t * (5 - 3));
    FreeWinding(out);
}

TEST(Winding, DivideWhollyOnOneSide)
{
    struct winding *in = MakeTestWinding(Square());
    struct winding *front = in, *back = in;

    // The input itself is the side it lies on: nothing is copied.
    struct plane below = MakePlane(0, 0, 1, -8);
    DivideWinding(in, &below, &front, &back);
    EXPECT_EQ(front, in);
    EXPECT_EQ(back, nullptr);

    struct plane above = MakePlane(0, 0, 1, 8);
    DivideWinding(in, &above, &front, &back);
    EXPECT_EQ(front, nullptr);
    EXPECT_EQ(back, in);

    // Lying in the plane goes to the back.
    struct plane floor = MakePlane(0, 0, 1, 0);
    DivideWinding(in, &floor, &front, &back);
    EXPECT_EQ(front, nullptr);
    EXPECT_EQ(back, in);
    EXPECT_ALLOCATED(in);
    ExpectPoints(in, Square());
    FreeWinding(in);
}

TEST(Winding, DivideThroughTheMiddle)
{
    // A point on the plane goes to both halves. The input is taken: its
    // record has the room for the front half and carries it; the back half
    // gets a record of exactly its room.
    struct winding *in = MakeTestWinding({{0, 0, 0}, {0, 64, 0}, {32, 64, 0}, {64, 64, 0}, {64, 0, 0}});
    struct plane split = MakePlane(1, 0, 0, 32);
    struct winding *front, *back;
    DivideWinding(in, &split, &front, &back);
    ExpectPoints(front, {{32, 64, 0}, {64, 64, 0}, {64, 0, 0}, {32, 0, 0}});
    ExpectPoints(back, {{0, 0, 0}, {0, 64, 0}, {32, 64, 0}, {32, 0, 0}});
    EXPECT_EQ(front, in);
    EXPECT_EQ(back->maxpoints, 4);
    FreeWinding(front);
    FreeWinding(back);

    // A front of 5 points does not fit the square's record: both halves
    // are new and the square is freed.
    in = MakeTestWinding(Square());
    struct plane corner = MakePlane(-sqrt(0.5), -sqrt(0.5), 0, -sqrt(0.5) * 100);
    DivideWinding(in, &corner, &front, &back);
    EXPECT_RELEASED(in);
    ASSERT_TRUE(front && back);
    EXPECT_EQ(front->numpoints, 5);
    EXPECT_EQ(front->maxpoints, 5);
    EXPECT_EQ(back->numpoints, 3);
    FreeWinding(front);
    FreeWinding(back);
}

TEST(Winding, SizesAndLimits)
{
    struct winding *a = NewWinding(64);
    EXPECT_EQ(a->numpoints, 0);
    EXPECT_EQ(a->maxpoints, 64);
    EXPECT_EQ(a->points[63][2], 0);
    struct winding *b = NewWinding(0);
    EXPECT_EQ(b->maxpoints, 0);
    FreeWinding(a);
    FreeWinding(b);
    EXPECT_RELEASED(a);
    EXPECT_RELEASED(b);

    EXPECT_FATAL(NewWinding(-1), "NewWinding: -1 points");

    // Windings of any size are cut; a 200-gon cut through its centre
    // leaves 101 points on each side.
    std::vector<Pt> ring;
    for (int i = 0; i < 200; i++) {
        double angle = -2 * 3.14159265358979323846 * (i + 0.5) / 200;
        ring.push_back({100 * std::cos(angle), 100 * std::sin(angle), 0});
    }
    struct plane split = MakePlane(1, 0, 0, 0);
    struct winding *w = MakeTestWinding(ring);
    struct winding *f, *k;
    DivideWinding(w, &split, &f, &k);
    ASSERT_TRUE(f && k);
    EXPECT_EQ(f->numpoints, 102);
    EXPECT_EQ(k->numpoints, 102);
    w = ClipWinding(w, &split, false);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->numpoints, 102);
}

// The pieces of a cut have exactly the room their points take, and hold
// the points of the cut into the old room of n + 4 points: points on the
// plane, cuts through corners and edges, a polygon on one side with a
// corner on the plane, and a many-sided ring.
TEST(Winding, CutPiecesHaveTheRoomTheyNeed)
{
    std::vector<Pt> ring;
    for (int i = 0; i < 40; i++) {
        double angle = -2 * 3.14159265358979323846 * (i + 0.5) / 40;
        ring.push_back({100 * std::cos(angle), 100 * std::sin(angle), 0});
    }
    struct Case {
        const char *what;
        std::vector<Pt> polygon;
        struct plane split;
    } cases[] = {
        {"through two edges", Square(), MakePlane(1, 0, 0, 32)},
        {"through two corners", Square(), MakePlane(0.70710678118654746, -0.70710678118654746, 0, 0)},
        {"through a corner and an edge", Square(), MakePlane(0.89442719099991586, -0.44721359549995793, 0, 0)},
        {"a corner on the plane", {{0, 0, 0}, {0, 64, 0}, {32, 64, 0}, {64, 64, 0}, {64, 0, 0}}, MakePlane(1, 0, 0, 32)},
        {"an edge on the plane, the rest in front", Square(), MakePlane(1, 0, 0, 0)},
        {"within the tolerance of the plane", Square(), MakePlane(1, 0, 0, 63.995)},
        {"a ring", ring, MakePlane(0.6, 0.8, 0, 10)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int n = (int)c.polygon.size();
        // The cut into the old room.
        struct winding *in = MakeTestWinding(c.polygon);
        struct PointSides ps;
        ClassifyPoints(in->points, n, &c.split, ps);
        std::vector<vec3> fpts((size_t)n + 4), bpts((size_t)n + 4);
        int fn = 0, bn = 0;
        PointList fl = {fpts.data(), &fn, n + 4, "front"};
        PointList bl = {bpts.data(), &bn, n + 4, "back"};
        CutPolygon(in->points, n, ps, &c.split, &fl, &bl);
        // A piece in a record of its own has exactly its room; one in the
        // input's record has the input's.
        const struct winding *old = in;
        auto expect = [&](const struct winding *w, const std::vector<vec3> &pts, int count) {
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->maxpoints, w == old ? n : count);
            ASSERT_EQ(w->numpoints, count);
            for (int i = 0; i < count; i++)
                for (int k = 0; k < 3; k++)
                    EXPECT_EQ(w->points[i][k], pts[(size_t)i][k]) << "point " << i;
        };

        struct winding *front, *back;
        DivideWinding(in, &c.split, &front, &back);
        if (front && back) {
            expect(front, fpts, fn);
            expect(back, bpts, bn);
            EXPECT_NE(back, old);
            FreeWinding(front);
            FreeWinding(back);
        } else {
            EXPECT_EQ(front ? front : back, in);   // one side: the input itself
            FreeWinding(in);
        }
        in = MakeTestWinding(c.polygon);
        old = in;
        struct winding *clipped = ClipWinding(in, &c.split, false);
        if (clipped && ps.counts[0] && ps.counts[1])
            expect(clipped, fpts, fn);
        if (clipped)
            FreeWinding(clipped);
    }
}

// A polygon whose edges cross the plane more often than a convex one can
// needs more room than n + 4 on a side: the cut stops as it always did.
TEST(Winding, CutBeyondTheOldRoomFails)
{
    std::vector<Pt> zigzag;
    for (int i = 0; i < 10; i++)
        zigzag.push_back({i % 2 ? 10.0 : -10.0, (double)(i * 8), 0});
    struct plane split = MakePlane(1, 0, 0, 0);
    struct winding *front, *back;
    struct winding *in = MakeTestWinding(zigzag);
    EXPECT_FATAL(DivideWinding(in, &split, &front, &back), "DivideWinding: points exceeded estimate");
    EXPECT_FATAL(ClipWinding(in, &split, false), "ClipWinding: points exceeded estimate");
    FreeWinding(in);
}
