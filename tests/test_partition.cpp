#include "treefixture.h"

namespace {

// Unit normal (0.6, 0.8, 0): a non-axial plane nearest to y.
constexpr double NX = 0.6, NY = 0.8;

// A vertical face on x = c spanning y lo..hi and z 0..10.
struct face *XFace(int planenum, double c, double lo, double hi)
{
    return MakeTestFace(planenum, 0, AxialRect(0, c, lo, hi, 0, 10));
}

// A vertical face on y = c spanning x lo..hi and z 0..10.
struct face *YFace(int planenum, double c, double lo, double hi)
{
    return MakeTestFace(planenum, 0, AxialRect(1, c, lo, hi, 0, 10));
}

const vec3 cube_mins = {0, 0, 0};
const vec3 cube_maxs = {100, 100, 100};

}  // namespace

TEST(PartitionFaceSide, Cases)
{
    ResetCompile();
    int px = AddTestPlane(1, 0, 0, 0);
    int pn = AddTestPlane(NX, NY, 0, 0);
    struct Case {
        int plane;
        std::vector<Pt> pts;
        int side;
    };
    // For the non-axial plane, (NX, NY, 0) * d is at signed distance d.
    auto n = [](double d) { return Pt{NX * d, NY * d, 0}; };
    std::vector<Case> cases = {
        {px, {{0.005, 0, 0}, {-0.009, 1, 0}, {0.01, 1, 1}}, 1},    // within tolerance
        {px, {{0.02, 0, 0}, {0, 1, 0}, {0, 1, 1}}, 0},             // one point in front
        {px, {{0.02, 0, 0}, {-0.02, 1, 0}, {0, 1, 1}}, 2},         // both sides
        {px, {{-0.02, 0, 0}, {-5, 1, 0}, {0, 1, 1}}, 1},           // behind
        {px, {}, 1},                                               // no points
        {px, {{5, 0, 0}, {-5, 0, 0}, {5, 1, 0}, {-5, 1, 0}}, 2},   // crossing early
        {pn, {n(0.005), n(-0.005), Pt{-NY, NX, 3}}, 1},
        {pn, {n(0.02), Pt{-NY, NX, 0}, Pt{-NY, NX, 3}}, 0},
        {pn, {n(0.02), n(-0.02), Pt{-NY, NX, 3}}, 2},
        {pn, {n(-0.02), n(-1), Pt{-NY, NX, 3}}, 1},
    };
    for (size_t i = 0; i < cases.size(); i++) {
        struct face *f = MakeTestFace(cases[i].plane, 0, cases[i].pts);
        EXPECT_EQ(FaceSide(f, &TestPlaneTable()[cases[i].plane]), cases[i].side) << "case " << i;
        FreeFace(f);
    }
}

TEST(PartitionSurfaceInfo, BoundsAndContents)
{
    ResetCompile();
    int p = AddTestPlane(0, 0, 1, 5);
    struct face *a = MakeTestFace(p, 0, AxialRect(2, 5, -3, 4, 10, 20));
    struct face *b = MakeTestFace(p, 1, AxialRect(2, 5, 1, 9, -7, 12));
    struct surface *s = MakeTestSurface(p, {a, b});
    EXPECT_EQ(s->mins[0], -3);
    EXPECT_EQ(s->mins[1], -7);
    EXPECT_EQ(s->mins[2], 5);
    EXPECT_EQ(s->maxs[0], 9);
    EXPECT_EQ(s->maxs[1], 20);
    EXPECT_EQ(s->maxs[2], 5);

    b->contents[1] = 0;
    EXPECT_FATAL(CalcSurfaceInfo(s), "Bad contents");
    b->contents[1] = CONTENTS_SOLID;
    a->contents[0] = 1;
    EXPECT_FATAL(CalcSurfaceInfo(s), "Bad contents");
    // The contents test comes before the points: a pointless face still fails.
    a->contents[0] = CONTENTS_EMPTY;
    b->numpoints = 0;
    b->contents[0] = 0;
    EXPECT_FATAL(CalcSurfaceInfo(s), "Bad contents");

    struct surface *empty = AllocSurface();
    EXPECT_FATAL(CalcSurfaceInfo(empty), "CalcSurfaceInfo: surface without a face");
}

TEST(PartitionSelect, SingleCandidateAndNone)
{
    Hull h = RunHull();
    ResetCompile();
    int px = AddTestPlane(1, 0, 0, 0);
    int pn = AddTestPlane(NX, NY, 0, 0);
    struct surface *a = MakeTestSurface(px, {XFace(px, 0, 0, 10)}, true);
    struct surface *b = MakeTestSurface(pn, {MakeTestFace(pn, 0, {{0, 0, 0}, {-NY, NX, 0}, {-NY, NX, 1}})});
    struct surface *c = MakeTestSurface(px, {XFace(px, 0, 20, 30)}, true);
    struct surface *list = SurfaceList({a, b, c});

    // The only unused surface wins at once, even a non-axial one under the
    // balance chooser.
    for (int mid = 0; mid < 2; mid++) {
        h.tree.usemidsplit = mid;
        EXPECT_EQ(SelectPartition(h, list), b);
    }

    b->onnode = 1;
    for (int mid = 0; mid < 2; mid++) {
        h.tree.usemidsplit = mid;
        EXPECT_EQ(SelectPartition(h, list), nullptr);
        EXPECT_EQ(SelectPartition(h, nullptr), nullptr);
    }
    EXPECT_FATAL(ChooseMidPlaneFromList(TestPlaneTable(), list, cube_mins, cube_maxs), "ChooseMidPlaneFromList: no valid planes");
}

TEST(PartitionMidSplit, NonAxialOnlyTakesFirstUnused)
{
    ResetCompile();
    int px = AddTestPlane(1, 0, 0, 0);
    int pn1 = AddTestPlane(NX, NY, 0, 0);
    int pn2 = AddTestPlane(NY, NX, 0, 3);
    struct surface *a = MakeTestSurface(px, {XFace(px, 0, 0, 10)}, true);
    struct surface *b = MakeTestSurface(pn1, {MakeTestFace(pn1, 0, {{0, 0, 0}, {-NY, NX, 0}, {-NY, NX, 1}})});
    struct surface *c = MakeTestSurface(pn2, {MakeTestFace(pn2, 0, {{0, 0, 0}, {-NX, NY, 0}, {-NX, NY, 1}})});
    EXPECT_EQ(ChooseMidPlaneFromList(TestPlaneTable(), SurfaceList({a, b, c}), cube_mins, cube_maxs), b);
}

TEST(PartitionMidSplit, DistributionExample)
{
    Hull h = RunHull();
    ResetCompile();
    // Bounds (0,0,0)-(256,128,64): x = 128 distributes half as much as y = 64.
    int px = AddTestPlane(1, 0, 0, 128);
    int py = AddTestPlane(0, 1, 0, 64);
    struct surface *sx = MakeTestSurface(px, {XFace(px, 128, 0, 128)});
    struct surface *sy = MakeTestSurface(py, {YFace(py, 64, 0, 256)});
    sy->maxs[2] = 64;   // the list bounds reach z = 64
    const vec3 mins = {0, 0, 0};
    const vec3 maxs = {256, 128, 64};
    EXPECT_EQ(ChooseMidPlaneFromList(TestPlaneTable(), SurfaceList({sx, sy}), mins, maxs), sx);
    EXPECT_EQ(ChooseMidPlaneFromList(TestPlaneTable(), SurfaceList({sy, sx}), mins, maxs), sx);

    // Through SelectPartition the bounds come from the surfaces.
    h.tree.usemidsplit = 1;
    EXPECT_EQ(SelectPartition(h, SurfaceList({sx, sy})), sx);
    EXPECT_EQ(SelectPartition(h, SurfaceList({sy, sx})), sx);
}

TEST(PartitionMidSplit, DistributionAboveStartValueIsNeverChosen)
{
    ResetCompile();
    // In a 16000-unit box every axial cut distributes more than 6 * 8192^2,
    // so the chooser falls back to the first unused surface, not the later
    // of two equal candidates.
    int px = AddTestPlane(1, 0, 0, 8000);
    int py = AddTestPlane(0, 1, 0, 8000);
    int pn = AddTestPlane(NX, NY, 0, 0);
    struct surface *used = MakeTestSurface(px, {XFace(px, 8000, 0, 10)}, true);
    struct surface *sx = MakeTestSurface(px, {XFace(px, 8000, 0, 10)});
    struct surface *sy = MakeTestSurface(py, {YFace(py, 8000, 0, 10)});
    struct surface *sn = MakeTestSurface(pn, {MakeTestFace(pn, 0, {{0, 0, 0}, {-NY, NX, 0}, {-NY, NX, 1}})});
    const vec3 mins = {0, 0, 0};
    const vec3 maxs = {16000, 16000, 16000};
    EXPECT_EQ(ChooseMidPlaneFromList(TestPlaneTable(), SurfaceList({used, sx, sy}), mins, maxs), sx);
    EXPECT_EQ(ChooseMidPlaneFromList(TestPlaneTable(), SurfaceList({used, sn, sy, sx}), mins, maxs), sn);
}

TEST(PartitionSelect, BoundsIncludeUsedSurfaces)
{
    Hull h = RunHull();
    ResetCompile();
    // x = 50 and y = 50 tie within the faces' own bounds (0..100 square), so
    // the later one wins; a used surface reaching y = 300 makes y = 50 the
    // better cut.
    int px = AddTestPlane(1, 0, 0, 50);
    int py = AddTestPlane(0, 1, 0, 50);
    int pz = AddTestPlane(0, 0, 1, 5);
    struct surface *sy = MakeTestSurface(py, {YFace(py, 50, 0, 100)});
    struct surface *sx = MakeTestSurface(px, {XFace(px, 50, 0, 100)});
    h.tree.usemidsplit = 1;
    EXPECT_EQ(SelectPartition(h, SurfaceList({sy, sx})), sx);
    struct surface *used = MakeTestSurface(pz, {MakeTestFace(pz, 0, AxialRect(2, 5, 0, 100, 0, 300))}, true);
    EXPECT_EQ(SelectPartition(h, SurfaceList({sy, sx, used})), sy);
}

TEST(PartitionChoosers, EqualDistributionGoesToLater)
{
    ResetCompile();
    // x = 128 and y = 128 in a square box; neither face crosses the other plane.
    int px = AddTestPlane(1, 0, 0, 128);
    int py = AddTestPlane(0, 1, 0, 128);
    struct surface *sx = MakeTestSurface(px, {XFace(px, 128, 0, 64)});
    struct surface *sy = MakeTestSurface(py, {YFace(py, 128, 0, 64)});
    const vec3 mins = {0, 0, 0};
    const vec3 maxs = {256, 256, 64};
    EXPECT_EQ(ChooseMidPlaneFromList(TestPlaneTable(), SurfaceList({sx, sy}), mins, maxs), sy);
    EXPECT_EQ(ChooseMidPlaneFromList(TestPlaneTable(), SurfaceList({sy, sx}), mins, maxs), sx);
    EXPECT_EQ(ChoosePlaneFromList(TestPlaneTable(), SurfaceList({sx, sy}), mins, maxs), sy);
    EXPECT_EQ(ChoosePlaneFromList(TestPlaneTable(), SurfaceList({sy, sx}), mins, maxs), sx);
}

// Candidates, in list order, within the box (0,0,0)-(100,100,100):
//   A: x = 10, axial, cuts 2 faces (those of B and C), distribution 48200;
//   B: 0.6x + 0.8y = 20, non-axial, cuts 1 face (A's);
//   C: y = 5 (distribution 49050) or y = 50 (distribution 45000), axial,
//      cuts 1 face (A's).
struct SplitSequence {
    struct surface *a, *b, *c;
    struct surface *list;
};

static SplitSequence MakeSplitSequence(double cy)
{
    SplitSequence s;
    int pa = AddTestPlane(1, 0, 0, 10);
    int pb = AddTestPlane(NX, NY, 0, 20);
    int pc = AddTestPlane(0, 1, 0, cy);
    s.a = MakeTestSurface(pa, {XFace(pa, 10, 0, 60)});
    // B's face on its plane from (5, 21.25) to (15, 13.75), above both y values.
    s.b = MakeTestSurface(pb, {MakeTestFace(pb, 0, {{5, 21.25, 0}, {15, 13.75, 0}, {15, 13.75, 10}, {5, 21.25, 10}})});
    s.c = MakeTestSurface(pc, {YFace(pc, cy, 0, 20)});
    s.list = SurfaceList({s.a, s.b, s.c});
    return s;
}

TEST(PartitionSplitChooser, FewerSplitsThenDistribution)
{
    ResetCompile();
    SplitSequence s = MakeSplitSequence(5);
    // Sanity of the layout: the counts claimed above.
    EXPECT_EQ(FaceSide(s.b->faces, &TestPlaneTable()[s.a->planenum]), 2);
    EXPECT_EQ(FaceSide(s.c->faces, &TestPlaneTable()[s.a->planenum]), 2);
    EXPECT_EQ(FaceSide(s.a->faces, &TestPlaneTable()[s.b->planenum]), 2);
    EXPECT_NE(FaceSide(s.c->faces, &TestPlaneTable()[s.b->planenum]), 2);
    EXPECT_EQ(FaceSide(s.a->faces, &TestPlaneTable()[s.c->planenum]), 2);
    EXPECT_NE(FaceSide(s.b->faces, &TestPlaneTable()[s.c->planenum]), 2);

    // A accepted, B accepted with fewer splits, C rejected: equal splits and
    // 49050 > 48200, the distribution of A (B left it unchanged).
    EXPECT_EQ(ChoosePlaneFromList(TestPlaneTable(), s.list, cube_mins, cube_maxs), s.b);

    ResetCompile();
    s = MakeSplitSequence(50);
    // 45000 <= 48200: C is accepted.
    EXPECT_EQ(ChoosePlaneFromList(TestPlaneTable(), s.list, cube_mins, cube_maxs), s.c);

    // With A used above this node its faces are not counted and it is no
    // candidate: B is accepted with 0 splits, and C ties with it while no
    // axial distribution is known yet (9e30), so C wins despite its balance.
    ResetCompile();
    s = MakeSplitSequence(5);
    s.a->onnode = 1;
    EXPECT_EQ(ChoosePlaneFromList(TestPlaneTable(), s.list, cube_mins, cube_maxs), s.c);
}

TEST(PartitionSplitChooser, NonAxialNeedsStrictlyFewerSplits)
{
    ResetCompile();
    // Two disjoint surfaces that cut nothing: an axial first, then a
    // non-axial with the same (zero) split count.
    int px = AddTestPlane(1, 0, 0, 10);
    int pn = AddTestPlane(NX, NY, 0, 80);
    struct surface *a = MakeTestSurface(px, {XFace(px, 10, 0, 10)});
    struct surface *b = MakeTestSurface(pn, {MakeTestFace(pn, 0, {{48, 64, 0}, {56, 58, 0}, {56, 58, 10}})});
    EXPECT_EQ(ChoosePlaneFromList(TestPlaneTable(), SurfaceList({a, b}), cube_mins, cube_maxs), a);
    // In the other order the non-axial one is accepted first (0 < 99999) and
    // the axial one then wins by distribution at equal splits.
    EXPECT_EQ(ChoosePlaneFromList(TestPlaneTable(), SurfaceList({b, a}), cube_mins, cube_maxs), a);
    // A second non-axial surface at equal splits never replaces the first.
    int pn2 = AddTestPlane(NY, NX, 0, 3);
    struct surface *b2 = MakeTestSurface(pn2, {MakeTestFace(pn2, 0, {{0, 5, 0}, {3.75, 0, 0}, {3.75, 0, 10}})});
    EXPECT_EQ(ChoosePlaneFromList(TestPlaneTable(), SurfaceList({b, b2}), cube_mins, cube_maxs), b);
}

TEST(PartitionSplitChooser, EarlyStopCountsPerSurface)
{
    // A: x = 10 cuts one face (C's). C: y = 50 cuts two faces. When both lie
    // in one surface the count stops at the best (1) inside it, so C ties on
    // splits and wins on distribution (45000 <= 48200). When the second lies
    // in another surface the count goes on to 2 and C is rejected. E (z = 5)
    // cuts C's face only and loses on distribution (49050) in both layouts.
    for (int separate = 0; separate < 2; separate++) {
        ResetCompile();
        int pa = AddTestPlane(1, 0, 0, 10);
        int pc = AddTestPlane(0, 1, 0, 50);
        int pe = AddTestPlane(0, 0, 1, 5);
        struct face *a1 = MakeTestFace(pa, 0, AxialRect(0, 10, 40, 60, 0, 5));
        struct surface *sa, *se;
        if (separate) {
            sa = MakeTestSurface(pa, {a1});
            se = MakeTestSurface(pe, {MakeTestFace(pe, 0, AxialRect(2, 5, 30, 40, 40, 60))});
        } else {
            sa = MakeTestSurface(pa, {a1, MakeTestFace(pa, 0, AxialRect(0, 10, 40, 60, 5, 10))});
            se = MakeTestSurface(pe, {MakeTestFace(pe, 0, AxialRect(2, 5, 30, 40, 70, 80))});
        }
        struct surface *sc = MakeTestSurface(pc, {YFace(pc, 50, 0, 20)});
        struct surface *list = SurfaceList({sa, sc, se});
        EXPECT_EQ(ChoosePlaneFromList(TestPlaneTable(), list, cube_mins, cube_maxs), separate ? sa : sc) << "separate " << separate;
    }
}
