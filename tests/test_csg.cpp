// Brush CSG: face splitting, clipping against brushes, filing pieces into
// plane lists, surface building, and whole CSG passes over small maps.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "treefixture.h"

namespace {

std::vector<double> FacePoints(const struct face *f)
{
    std::vector<double> v;
    for (int i = 0; i < f->numpoints; i++)
        v.insert(v.end(), f->pts[i], f->pts[i] + 3);
    return v;
}

// A face on the registry plane, front empty and back solid.
struct face *MakeFace(int planenum, const std::vector<Pt> &pts, int planeside = 0)
{
    return MakeTestFace(planenum, planeside, pts);
}

void ExpectPoints(const struct face *f, const std::vector<Pt> &want)
{
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->numpoints, (int)want.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_DOUBLE_EQ(f->pts[i][0], want[i].x) << "point " << i;
        EXPECT_DOUBLE_EQ(f->pts[i][1], want[i].y) << "point " << i;
        EXPECT_DOUBLE_EQ(f->pts[i][2], want[i].z) << "point " << i;
    }
}

// A regular polygon of n points around the origin on z = 0, point 0 at (r, 0).
struct face *RegularPolygon(int n, double r)
{
    std::vector<Pt> pts;
    for (int i = 0; i < n; i++) {
        double a = -2 * M_PI * i / n;   // clockwise from above
        pts.push_back({r * cos(a), r * sin(a), 0});
    }
    return MakeFace(0, pts);
}

// ---------------------------------------------------------------------
// SplitFace
// ---------------------------------------------------------------------

class FaceSplit : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetCompile();
        AddTestPlane(0, 0, 1, 0, 2);
    }
};

TEST_F(FaceSplit, AxialSplitWalksPointsInOrder)
{
    struct face *in = MakeFace(0, {{0, 0, 0}, {0, 64, 0}, {64, 64, 0}, {64, 0, 0}});
    in->texturenum = 4;
    in->contents[0] = CONTENTS_WATER;
    struct face marker;
    in->original = &marker;
    in->next = &marker;
    in->outputnumber = 7;
    for (int i = 0; i < in->numpoints; i++)
        in->edges[i] = 9;
    struct plane split = MakePlane(1, 0, 0, 16);
    struct face *front, *back;
    SplitFace(in, &split, &front, &back);

    ExpectPoints(front, {{16, 64, 0}, {64, 64, 0}, {64, 0, 0}, {16, 0, 0}});
    ExpectPoints(back, {{0, 0, 0}, {0, 64, 0}, {16, 64, 0}, {16, 0, 0}});
    // The input's record carries the back piece; both carry its
    // attributes, and neither has edges or a link yet.
    EXPECT_EQ(back, in);
    EXPECT_NE(front, in);
    for (struct face *f : {front, back}) {
        EXPECT_EQ(f->next, nullptr);
        EXPECT_EQ(f->outputnumber, 0);
        for (int i = 0; i < f->numpoints; i++)
            EXPECT_EQ(f->edges[i], 0);
        EXPECT_EQ(f->planenum, 0);
        EXPECT_EQ(f->texturenum, 4);
        EXPECT_EQ(f->contents[0], CONTENTS_WATER);
        EXPECT_EQ(f->contents[1], CONTENTS_SOLID);
        EXPECT_EQ(f->original, &marker);
    }
}

TEST_F(FaceSplit, PointsOnThePlaneGoToBothPieces)
{
    // The diagonal through (0, 0) and (64, 64) cuts the square into two
    // triangles without any crossing point.
    struct face *in = MakeFace(0, {{0, 0, 0}, {0, 64, 0}, {64, 64, 0}, {64, 0, 0}});
    double s = sqrt(0.5);
    struct plane split = MakePlane(s, -s, 0, 0);
    struct face *front, *back;
    SplitFace(in, &split, &front, &back);
    ExpectPoints(front, {{0, 0, 0}, {64, 64, 0}, {64, 0, 0}});
    ExpectPoints(back, {{0, 0, 0}, {0, 64, 0}, {64, 64, 0}});
}

TEST_F(FaceSplit, SlantedPlaneCrossingPointsLieOnEdgeAndPlane)
{
    struct face *in = MakeFace(0, {{0, 0, 0}, {0, 64, 0}, {64, 64, 0}, {64, 0, 0}});
    struct plane split = MakePlane(0.6, 0.8, 0, 30);
    struct face *front, *back;
    SplitFace(in, &split, &front, &back);
    // (0, 0) is behind; the edges to (0, 64) and from (64, 0) cross.
    ASSERT_NE(front, nullptr);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->numpoints, 3);
    ASSERT_EQ(front->numpoints, 5);
    double t1 = -30.0 / (-30.0 - (0.8 * 64 - 30));
    double t2 = (0.6 * 64 - 30) / ((0.6 * 64 - 30) - -30.0);
    ExpectPoints(back, {{0, 0, 0}, {0, 0 + t1 * 64, 0}, {64 + t2 * (0 - 64), 0, 0}});
    ExpectPoints(front, {{0, t1 * 64, 0}, {0, 64, 0}, {64, 64, 0}, {64, 0, 0},
                         {64 + t2 * (0 - 64), 0, 0}});
    for (int i = 1; i < 3; i++)
        EXPECT_NEAR(DotProduct(back->pts[i], split.normal) - split.dist, 0, 1e-9);
}

TEST_F(FaceSplit, AxialPlanesGiveTheExactCoordinate)
{
    // Interpolating along these edges would miss x = 0.3 by a rounding step.
    const double a = 1.11, b = -7.3, c = 0.3;
    double t = (a - c) / ((a - c) - (b - c));
    ASSERT_NE(a + t * (b - a), c);

    for (double sign : {1.0, -1.0}) {
        struct face *in = MakeFace(0, {{a, 0, 0}, {b, 5, 0}, {b, -5, 0}});
        struct plane split = MakePlane(sign, 0, 0, sign * c);
        struct face *front, *back;
        SplitFace(in, &split, &front, &back);
        struct face *tip = sign > 0 ? front : back;   // the piece holding x = 1.11
        struct face *rest = sign > 0 ? back : front;
        ASSERT_NE(tip, nullptr);
        ASSERT_NE(rest, nullptr);
        ASSERT_EQ(tip->numpoints, 3);
        ASSERT_EQ(rest->numpoints, 4);
        EXPECT_EQ(tip->pts[1][0], c) << "sign " << sign;
        EXPECT_EQ(tip->pts[2][0], c) << "sign " << sign;
        // The other coordinates are interpolated.
        EXPECT_NEAR(tip->pts[1][1], 5 * t, 1e-12);
        EXPECT_NEAR(tip->pts[2][1], -5 * t, 1e-12);
        EXPECT_EQ(rest->pts[0][0], c);
        EXPECT_EQ(rest->pts[3][0], c);
    }
}

TEST_F(FaceSplit, FacesWithinTheToleranceAreNotCut)
{
    struct plane split = MakePlane(0, 1, 0, 10);
    struct face *front, *back;

    // Every point within 0.01 of the plane: the whole face goes to the back,
    // as it is.
    struct face *on = MakeFace(0, {{0, 10.01, 0}, {5, 9.99, 0}, {10, 10.005, 0}, {5, 10, 0}});
    SplitFace(on, &split, &front, &back);
    EXPECT_EQ(front, nullptr);
    EXPECT_EQ(back, on);
    EXPECT_ALLOCATED(on);
    EXPECT_EQ(on->numpoints, 4);

    // One point just beyond the tolerance in front, none behind.
    struct face *ahead = MakeFace(0, {{0, 10.011, 0}, {5, 9.99, 0}, {10, 10, 0}});
    SplitFace(ahead, &split, &front, &back);
    EXPECT_EQ(front, ahead);
    EXPECT_EQ(back, nullptr);

    struct face *behind = MakeFace(0, {{0, 9.989, 0}, {5, 10.01, 0}, {10, 10, 0}});
    SplitFace(behind, &split, &front, &back);
    EXPECT_EQ(front, nullptr);
    EXPECT_EQ(back, behind);
}

TEST_F(FaceSplit, PieceOfThirtyTwoPointsIsAllowed)
{
    // Cutting one corner off a 31-gon leaves 30 + 2 points.
    struct face *in = RegularPolygon(31, 100);
    struct plane split = MakePlane(1, 0, 0, 99.9);
    struct face *front, *back;
    SplitFace(in, &split, &front, &back);
    ASSERT_NE(front, nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(front->numpoints, 3);
    EXPECT_EQ(back->numpoints, 32);
}

TEST_F(FaceSplit, FatalErrors)
{
    struct plane split = MakePlane(1, 0, 0, 99.9);
    struct face *front, *back;

    struct face *freed = MakeFace(0, {{0, 0, 0}, {0, 64, 0}, {64, 64, 0}});
    freed->numpoints = -1;
    EXPECT_FATAL(SplitFace(freed, &split, &front, &back), "SplitFace: freed face");

    // Pieces may have more points than faces merge to: cutting one corner
    // off a 40-gon leaves 39 + 2 points.
    struct face *big = RegularPolygon(40, 100);
    SplitFace(big, &split, &front, &back);
    ASSERT_TRUE(front && back);
    EXPECT_EQ(front->numpoints + back->numpoints, 40 + 4);
    EXPECT_EQ(std::max(front->numpoints, back->numpoints), 41);
}

// ---------------------------------------------------------------------
// Clipping and filing by hand
// ---------------------------------------------------------------------

class CsgPieces : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetCompile();
        AddTestPlane(0, 0, 1, 0, 2);    // 0: z = 0
        AddTestPlane(1, 0, 0, 32, 0);   // 1: x = 32
    }
    Hull h = RunHull();   // its piece lists and plane lists
};

TEST_F(CsgPieces, ClipInsideCoplanarRules)
{
    struct Case {
        int faceside, clipside;
        bool precedence;
        bool out;
    };
    const Case cases[] = {
        {0, 0, false, true},    // same facing, the other brush comes earlier
        {0, 0, true, false},    // same facing, the other brush comes later
        {1, 1, false, true},
        {0, 1, false, false},   // opposite facing never lets it out
        {1, 0, true, false},
    };
    for (const Case &c : cases) {
        struct face *f = MakeFace(0, {{0, 0, 0}, {0, 64, 0}, {64, 64, 0}, {64, 0, 0}}, c.faceside);
        h.csg.inside = f;
        f->next = nullptr;
        h.csg.outside = nullptr;
        ClipInside(h, 0, c.clipside, c.precedence);
        EXPECT_EQ(h.csg.outside, c.out ? f : nullptr);
        EXPECT_EQ(h.csg.inside, c.out ? nullptr : f);
    }
}

TEST_F(CsgPieces, ClipInsideSplitsByTheOutsideSide)
{
    for (int frontside : {0, 1}) {
        struct face *f = MakeFace(0, {{0, 0, 0}, {0, 64, 0}, {64, 64, 0}, {64, 0, 0}});
        struct face *g = MakeFace(0, {{0, 100, 0}, {0, 164, 0}, {16, 164, 0}, {16, 100, 0}});
        f->next = g;
        h.csg.inside = f;
        h.csg.outside = nullptr;
        ClipInside(h, 1, frontside, false);
        // f is cut at x = 32; g lies wholly behind the plane.
        ASSERT_EQ(CountFaces(h.csg.outside) + CountFaces(h.csg.inside), 3);
        if (frontside == 0) {
            ASSERT_EQ(CountFaces(h.csg.outside), 1);
            EXPECT_GE(h.csg.outside->pts[0][0], 32);
            // Pieces are prepended: g's was filed last.
            ASSERT_EQ(CountFaces(h.csg.inside), 2);
            EXPECT_EQ(h.csg.inside, g);
        } else {
            ASSERT_EQ(CountFaces(h.csg.outside), 2);
            EXPECT_EQ(h.csg.outside, g);
            EXPECT_LE(h.csg.outside->next->pts[2][0], 32);
            ASSERT_EQ(CountFaces(h.csg.inside), 1);
        }
    }
}

TEST_F(CsgPieces, FreeInsideDropsOrRelabels)
{
    struct face *a = MakeFace(0, {{0, 0, 0}, {0, 64, 0}, {64, 64, 0}});
    struct face *b = MakeFace(0, {{0, 0, 0}, {0, 64, 0}, {64, 64, 0}});
    a->next = b;
    h.csg.inside = a;
    struct face *kept = MakeFace(0, {{0, 0, 0}, {0, 64, 0}, {64, 64, 0}});
    h.csg.outside = kept;
    b->contents[0] = CONTENTS_SKY;   // already inside a stronger brush
    FreeInside(h, CONTENTS_LAVA);
    // Prepended one by one onto outside; each keeps the strongest front.
    EXPECT_EQ(h.csg.outside, b);
    EXPECT_EQ(b->next, a);
    EXPECT_EQ(a->next, kept);
    EXPECT_EQ(a->contents[0], CONTENTS_LAVA);
    EXPECT_EQ(b->contents[0], CONTENTS_SKY);
    EXPECT_EQ(a->contents[1], CONTENTS_SOLID);
    EXPECT_EQ(kept->contents[0], CONTENTS_EMPTY);
    EXPECT_EQ(h.csg.inside, nullptr);

    // Inside a solid: released.
    struct face *c = MakeFace(0, {{0, 0, 0}, {0, 64, 0}, {64, 64, 0}});
    struct face *d = MakeFace(0, {{0, 0, 0}, {0, 64, 0}, {64, 64, 0}});
    c->next = d;
    h.csg.inside = c;
    FreeInside(h, CONTENTS_SOLID);
    EXPECT_EQ(h.csg.inside, nullptr);
    EXPECT_RELEASED(c);
    EXPECT_RELEASED(d);
    EXPECT_EQ(h.csg.outside, b);
    EXPECT_EQ(CountFaces(h.csg.outside), 3);
}

TEST_F(CsgPieces, CopyFacesToOutsideCopiesWholeFaces)
{
    struct brush b = {};
    b.contents = CONTENTS_SKY;
    struct face *f1 = MakeFace(0, {{0, 0, 0}, {0, 64, 0}, {64, 64, 0}});
    struct face *f2 = MakeFace(1, {{32, 0, 0}, {32, 0, 64}, {32, 64, 0}}, 1);
    f1->texturenum = 2;
    f1->contents[0] = CONTENTS_WATER;
    f1->edges[1] = 17;
    f1->next = f2;
    b.faces = f1;
    h.csg.brushfaces = 0;
    CopyFacesToOutside(h, &b);
    EXPECT_EQ(h.csg.brushfaces, 2);
    ASSERT_EQ(CountFaces(h.csg.outside), 2);
    struct face *c2 = h.csg.outside, *c1 = h.csg.outside->next;
    EXPECT_NE(c1, f1);
    EXPECT_NE(c2, f2);
    EXPECT_EQ(c1->texturenum, 2);
    EXPECT_EQ(c1->edges[1], 17);
    EXPECT_EQ(c1->contents[0], CONTENTS_EMPTY);
    EXPECT_EQ(c1->contents[1], CONTENTS_SKY);
    ExpectPoints(c1, {{0, 0, 0}, {0, 64, 0}, {64, 64, 0}});
    EXPECT_EQ(c2->planenum, 1);
    EXPECT_EQ(c2->planeside, 1);
    // The brush keeps its own faces as they were.
    EXPECT_EQ(f1->contents[0], CONTENTS_WATER);
    EXPECT_EQ(f1->next, f2);
}

TEST_F(CsgPieces, FilingPrependsThenReverses)
{
    // Four disjoint pieces a, b, c, d filed one after another.
    struct face *p[4];
    for (int i = 0; i < 4; i++)
        p[i] = MakeFace(0, {{100.0 * i, 0, 0}, {100.0 * i, 10, 0}, {100.0 * i + 10, 10, 0},
                            {100.0 * i + 10, 0, 0}});
    for (int i = 0; i < 3; i++)
        p[i]->next = p[i + 1];
    h.csg.outside = p[0];
    h.csg.csgfaces = 0;
    SaveOutside(h, false);
    EXPECT_EQ(h.csg.csgfaces, 4);
    EXPECT_EQ(h.csg.outside, nullptr);
    struct face *l = h.csg.validfaces[0];
    ASSERT_EQ(CountFaces(l), 4);
    EXPECT_EQ(l, p[2]);
    EXPECT_EQ(l->next, p[0]);
    EXPECT_EQ(l->next->next, p[1]);
    EXPECT_EQ(l->next->next->next, p[3]);
}

TEST_F(CsgPieces, MirroredTwinFacesTheOtherWay)
{
    struct face *f = MakeFace(1, {{32, 0, 0}, {32, 0, 64}, {32, 64, 64}, {32, 64, 0}});
    f->contents[1] = CONTENTS_WATER;
    f->texturenum = 3;
    h.csg.outside = f;
    h.csg.csgfaces = 0;
    SaveOutside(h, true);
    EXPECT_EQ(h.csg.csgfaces, 1);   // the twin is not counted
    struct face *l = h.csg.validfaces[1];
    ASSERT_EQ(CountFaces(l), 2);
    EXPECT_EQ(l, f);
    struct face *twin = l->next;
    EXPECT_EQ(twin->planenum, 1);
    EXPECT_EQ(twin->planeside, 1);
    EXPECT_EQ(twin->texturenum, 3);
    EXPECT_EQ(twin->contents[0], CONTENTS_WATER);
    EXPECT_EQ(twin->contents[1], CONTENTS_EMPTY);
    ExpectPoints(twin, {{32, 64, 0}, {32, 64, 64}, {32, 0, 64}, {32, 0, 0}});
}

TEST_F(CsgPieces, BuildSurfacesRunsFromTheHighestPlane)
{
    AddTestPlane(0, 1, 0, 0, 1);   // 2
    h.csg.validfaces.resize(3);
    h.csg.validfaces[0] = MakeFace(0, {{0, 0, 0}, {0, 64, 0}, {64, 64, 0}});
    h.csg.validfaces[0]->next = MakeFace(0, {{100, 0, 0}, {100, 64, 0}, {164, 64, 0}});
    h.csg.validfaces[2] = MakeFace(2, {{0, 0, 0}, {0, 0, 64}, {64, 0, 0}});
    h.csg.csgmergefaces = 5;
    struct surface *s = BuildSurfaces(h);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->planenum, 2);
    EXPECT_EQ(s->faces, h.csg.validfaces[2]);
    ASSERT_NE(s->next, nullptr);
    EXPECT_EQ(s->next->planenum, 0);
    EXPECT_EQ(s->next->faces, h.csg.validfaces[0]);
    EXPECT_EQ(s->next->next, nullptr);
    EXPECT_EQ(h.csg.csgmergefaces, 8);
    // Bounds come from the faces.
    EXPECT_EQ(s->next->mins[0], 0);
    EXPECT_EQ(s->next->maxs[0], 164);
}

// ---------------------------------------------------------------------
// Whole CSG passes over brushes read from map text
// ---------------------------------------------------------------------

std::string World(const std::string &brushes)
{
    return "{\n\"classname\" \"worldspawn\"\n" + brushes + "}\n";
}

struct brushset *LoadEntityBrushes(int entnum)
{
    Hull h = TestHull(0, entnum == 0);
    return Brush_LoadEntity(h, &TestRun().map.entities[entnum]);
}

double Area(const struct face *f)
{
    vec3 sum = {0, 0, 0};
    for (int i = 0; i < f->numpoints; i++) {
        const double *a = f->pts[i];
        const double *b = f->pts[(i + 1) % f->numpoints];
        vec3 c;
        CrossProduct(a, b, c);
        VectorAdd(sum, c, sum);
    }
    return VectorLength(sum) / 2;
}

void Centroid(const struct face *f, vec3 c)
{
    c[0] = c[1] = c[2] = 0;
    for (int i = 0; i < f->numpoints; i++)
        VectorAdd(c, f->pts[i], c);
    VectorScale(c, 1.0 / f->numpoints, c);
}

bool StrictlyInside(const vec3 p, const struct brush *b)
{
    for (int i = 0; i < 3; i++)
        if (p[i] <= b->mins[i] + 0.01 || p[i] >= b->maxs[i] - 0.01)
            return false;
    return true;
}

const char *TextureName(const struct face *f)
{
    return TestRun().map.miptex[TestRun().bsp.texinfo[f->texturenum].miptex];
}

int CountBrushFaces(const struct brushset *bs)
{
    int n = 0;
    for (const struct brush *b = bs->brushes; b; b = b->next)
        n += CountFaces(b->faces);
    return n;
}

struct Csg {
    struct brushset *bs = nullptr;
    struct surface *surfaces = nullptr;
    std::vector<struct surface *> list;
    std::vector<struct face *> faces;
};

// Runs CSG over the entity's brushes and checks what holds for every
// result: one surface per plane, highest plane first, every face on its
// surface's plane, and no piece left over outside the surfaces.
void RunCsg(Hull &h, Csg &r, int entnum = 0, struct brushset *loaded = nullptr)
{
    r.bs = loaded ? loaded : LoadEntityBrushes(entnum);
    ASSERT_NE(r.bs, nullptr);
    r.surfaces = CSGFaces(h, r.bs);
    int last = TestPlanes().count;
    for (struct surface *s = r.surfaces; s; s = s->next) {
        r.list.push_back(s);
        EXPECT_LT(s->planenum, last);
        last = s->planenum;
        ASSERT_NE(s->faces, nullptr);
        for (struct face *f = s->faces; f; f = f->next) {
            EXPECT_EQ(f->planenum, s->planenum);
            EXPECT_GE(f->numpoints, 3);
            r.faces.push_back(f);
        }
    }
    // No piece is left outside the surfaces: none in the clipping lists,
    // every plane's filed list is the faces of its surface, and no face is
    // on two surfaces.
    EXPECT_EQ(h.csg.outside, nullptr);
    EXPECT_EQ(h.csg.inside, nullptr);
    for (size_t i = 0; i < h.csg.validfaces.size(); i++) {
        if (!h.csg.validfaces[i])
            continue;
        auto on = std::find_if(r.list.begin(), r.list.end(),
                               [&](const struct surface *s) { return s->planenum == (int)i; });
        ASSERT_NE(on, r.list.end()) << "faces filed on plane " << i << " have no surface";
        EXPECT_EQ((*on)->faces, h.csg.validfaces[i]) << "plane " << i;
    }
    std::vector<struct face *> sorted = r.faces;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(h.csg.brushfaces, CountBrushFaces(r.bs));
    EXPECT_EQ(h.csg.csgmergefaces, (int)r.faces.size());
}

// The surface on the plane of a point with normal n, or nullptr.
struct surface *SurfaceAt(const Csg &r, double nx, double ny, double nz, double dist)
{
    for (struct surface *s : r.list) {
        const struct plane &p = TestPlaneTable()[s->planenum];
        if (fabs(p.normal[0] - nx) < 1e-9 && fabs(p.normal[1] - ny) < 1e-9 &&
            fabs(p.normal[2] - nz) < 1e-9 && fabs(p.dist - dist) < 1e-9)
            return s;
    }
    return nullptr;
}

class BrushCsg : public ::testing::Test {
protected:
    void SetUp() override { ResetCompile(); }
    Hull h = RunHull();
};

TEST_F(BrushCsg, OverlappingSolidBoxesKeepTheOuterShell)
{
    LoadMapText(World(BoxBrush(0, 0, 0, 64, 64, 64) + BoxBrush(32, 32, 32, 96, 96, 96)));
    Csg r;
    RunCsg(h, r);
    ASSERT_EQ(r.list.size(), 12u);
    EXPECT_EQ(h.csg.brushfaces, 12);
    // A face is cut by the other box's planes, in that box's face order,
    // until one of them lets it out: 12 pieces per box. Merging joins the
    // pieces of the three far faces again; each near face keeps two pieces
    // outside the other box.
    EXPECT_EQ(h.csg.csgfaces, 24);
    EXPECT_EQ(r.faces.size(), 18u);
    double area = 0;
    const struct brush *b1 = r.bs->brushes, *b2 = b1->next;
    for (struct face *f : r.faces) {
        area += Area(f);
        EXPECT_EQ(f->contents[0], CONTENTS_EMPTY);
        EXPECT_EQ(f->contents[1], CONTENTS_SOLID);
        vec3 c;
        Centroid(f, c);
        EXPECT_FALSE(StrictlyInside(c, b1));
        EXPECT_FALSE(StrictlyInside(c, b2));
    }
    // Two surfaces of 6 * 64² less the quarter faces inside the other box.
    EXPECT_DOUBLE_EQ(area, 2 * 6 * 64.0 * 64 - 6 * 32.0 * 32);
}

TEST_F(BrushCsg, TouchingFacesVanishAndCoplanarSidesMerge)
{
    LoadMapText(World(BoxBrush(0, 0, 0, 64, 64, 64) + BoxBrush(64, 0, 0, 128, 64, 64)));
    Csg r;
    RunCsg(h, r);
    EXPECT_EQ(SurfaceAt(r, 1, 0, 0, 64), nullptr);
    EXPECT_EQ(h.csg.csgfaces, 10);
    ASSERT_EQ(r.list.size(), 6u);
    ASSERT_EQ(r.faces.size(), 6u);
    struct {
        double n[3], dist, area;
    } want[] = {
        {{1, 0, 0}, 0, 64 * 64},     {{1, 0, 0}, 128, 64 * 64},
        {{0, 1, 0}, 0, 128 * 64},    {{0, 1, 0}, 64, 128 * 64},
        {{0, 0, 1}, 0, 128 * 64},    {{0, 0, 1}, 64, 128 * 64},
    };
    for (const auto &w : want) {
        struct surface *s = SurfaceAt(r, w.n[0], w.n[1], w.n[2], w.dist);
        ASSERT_NE(s, nullptr) << w.n[0] << " " << w.n[1] << " " << w.n[2] << " " << w.dist;
        ASSERT_EQ(CountFaces(s->faces), 1);
        EXPECT_EQ(s->faces->numpoints, 4);
        EXPECT_DOUBLE_EQ(Area(s->faces), w.area);
    }
}

TEST_F(BrushCsg, LaterBrushWinsOverlappingCoplanarFaces)
{
    // Two boxes sharing their top, bottom, front and back planes, overlapping
    // in x from 32 to 64; the order of the two brushes in the map decides
    // which keeps the shared region.
    const std::string a = BoxBrush(0, 0, 0, 64, 64, 64, "texa");
    const std::string b = BoxBrush(32, 0, 0, 96, 64, 64, "texb");
    for (bool aFirst : {true, false}) {
        ResetCompile();
        LoadMapText(World(aFirst ? a + b : b + a));
        Csg r;
        RunCsg(h, r);
        struct surface *top = SurfaceAt(r, 0, 0, 1, 64);
        ASSERT_NE(top, nullptr);
        double areaA = 0, areaB = 0;
        for (struct face *f = top->faces; f; f = f->next) {
            std::string tex = TextureName(f);
            vec3 c;
            Centroid(f, c);
            if (tex == "texa") {
                areaA += Area(f);
                if (aFirst) {
                    EXPECT_LT(c[0], 32);
                }
            } else {
                areaB += Area(f);
                if (!aFirst) {
                    EXPECT_GT(c[0], 64);
                }
            }
        }
        EXPECT_DOUBLE_EQ(areaA, (aFirst ? 32 : 64) * 64.0) << "a first " << aFirst;
        EXPECT_DOUBLE_EQ(areaB, (aFirst ? 64 : 32) * 64.0) << "a first " << aFirst;
        // Neither box keeps a face inside the other.
        EXPECT_EQ(SurfaceAt(r, 1, 0, 0, 32), nullptr);
        EXPECT_EQ(SurfaceAt(r, 1, 0, 0, 64), nullptr);
    }
}

TEST_F(BrushCsg, SolidBoxHalfInWater)
{
    LoadMapText(World(BoxBrush(-64, -64, 0, 128, 128, 64, "*water") +
                      BoxBrush(0, 0, 32, 64, 64, 96, "wall")));
    Csg r;
    RunCsg(h, r);
    double wetArea = 0, dryArea = 0, waterOut = 0, waterIn = 0;
    for (struct face *f : r.faces) {
        vec3 c;
        Centroid(f, c);
        if (std::string(TextureName(f)) == "wall") {
            EXPECT_EQ(f->contents[1], CONTENTS_SOLID);
            if (c[2] < 64) {
                EXPECT_EQ(f->contents[0], CONTENTS_WATER);
                wetArea += Area(f);
            } else {
                EXPECT_EQ(f->contents[0], CONTENTS_EMPTY);
                dryArea += Area(f);
            }
        } else {
            // Water faces inside the box are gone, the rest face both ways.
            EXPECT_FALSE(c[0] > 0 && c[0] < 64 && c[1] > 0 && c[1] < 64 && c[2] > 32)
                << c[0] << " " << c[1] << " " << c[2];
            if (f->contents[0] == CONTENTS_EMPTY) {
                EXPECT_EQ(f->contents[1], CONTENTS_WATER);
                waterOut += Area(f);
            } else {
                EXPECT_EQ(f->contents[0], CONTENTS_WATER);
                EXPECT_EQ(f->contents[1], CONTENTS_EMPTY);
                waterIn += Area(f);
            }
        }
    }
    // Four half sides and the bottom below the surface, the same above.
    EXPECT_DOUBLE_EQ(wetArea, 4 * 64.0 * 32 + 64 * 64);
    EXPECT_DOUBLE_EQ(dryArea, 4 * 64.0 * 32 + 64 * 64);
    const double waterShell = 2 * 192.0 * 192 + 4 * 192.0 * 64 - 64 * 64;
    EXPECT_DOUBLE_EQ(waterOut, waterShell);
    EXPECT_DOUBLE_EQ(waterIn, waterShell);
    // The box's bottom sits wholly in the water.
    struct surface *bottom = SurfaceAt(r, 0, 0, 1, 32);
    ASSERT_NE(bottom, nullptr);
    ASSERT_EQ(CountFaces(bottom->faces), 1);
    EXPECT_EQ(bottom->faces->contents[0], CONTENTS_WATER);
}

TEST_F(BrushCsg, BoxInsideAnotherBrushTakesItsContentsOnlyWhenSolidInNonSolid)
{
    // A small box wholly inside a big one: its faces survive, facing the big
    // brush's contents, only when it is solid and the big one is a liquid or
    // sky; otherwise they are dropped.
    struct Case {
        const char *inner, *outer;
        int front;   // contents[0] of the inner faces, 0 when dropped
    } cases[] = {
        {"wall", "*water", CONTENTS_WATER}, {"wall", "*slime", CONTENTS_SLIME},
        {"wall", "*lava", CONTENTS_LAVA},   {"wall", "sky1", CONTENTS_SKY},
        {"wall", "wall2", 0},               {"*water", "*lava", 0},
        {"*water", "wall2", 0},
    };
    for (const Case &c : cases) {
        ResetCompile();
        LoadMapText(World(BoxBrush(-64, -64, -64, 128, 128, 128, c.outer) +
                          BoxBrush(0, 0, 0, 64, 64, 64, c.inner)));
        Csg r;
        RunCsg(h, r);
        int innerFaces = 0;
        for (struct face *f : r.faces) {
            if (std::string(TextureName(f)) != c.inner)
                continue;
            innerFaces++;
            EXPECT_EQ(f->contents[0], c.front) << c.inner << " in " << c.outer;
            EXPECT_EQ(f->contents[1], CONTENTS_SOLID) << c.inner << " in " << c.outer;
        }
        EXPECT_EQ(innerFaces, c.front ? 6 : 0) << c.inner << " in " << c.outer;
    }
}

TEST_F(BrushCsg, LoneWaterBoxFilesEveryFaceTwice)
{
    LoadMapText(World(BoxBrush(0, 0, 0, 64, 64, 64, "*water")));
    Csg r;
    RunCsg(h, r);
    EXPECT_EQ(h.csg.brushfaces, 6);
    EXPECT_EQ(h.csg.csgfaces, 6);
    ASSERT_EQ(r.list.size(), 6u);
    for (struct surface *s : r.list) {
        ASSERT_EQ(CountFaces(s->faces), 2);
        struct face *f = s->faces, *twin = f->next;
        EXPECT_EQ(f->contents[0], CONTENTS_EMPTY);
        EXPECT_EQ(f->contents[1], CONTENTS_WATER);
        EXPECT_EQ(twin->contents[0], CONTENTS_WATER);
        EXPECT_EQ(twin->contents[1], CONTENTS_EMPTY);
        EXPECT_EQ(twin->planeside, 1 - f->planeside);
        ASSERT_EQ(twin->numpoints, f->numpoints);
        for (int k = 0; k < f->numpoints; k++)
            for (int j = 0; j < 3; j++)
                EXPECT_EQ(twin->pts[k][j], f->pts[f->numpoints - 1 - k][j]);
        // The outward face is the brush face itself.
        bool found = false;
        for (struct face *bf = r.bs->brushes->faces; bf; bf = bf->next)
            if (bf->planenum == f->planenum) {
                found = true;
                EXPECT_EQ(bf->planeside, f->planeside);
                EXPECT_EQ(memcmp(bf->pts, f->pts, sizeof(vec3) * (size_t)f->numpoints), 0);
            }
        EXPECT_TRUE(found);
    }
}

TEST_F(BrushCsg, DisjointBoxesKeepTheirFaces)
{
    LoadMapText(World(BoxBrush(0, 0, 0, 64, 64, 64) + BoxBrush(128, 0, 0, 192, 64, 64)));
    struct brushset *bs = LoadEntityBrushes(0);
    // Snapshot of the brush faces, which CSG must leave alone.
    std::vector<std::vector<double>> before;
    std::vector<int> beforecontents;
    for (struct brush *b = bs->brushes; b; b = b->next)
        for (struct face *f = b->faces; f; f = f->next) {
            before.push_back(FacePoints(f));
            beforecontents.push_back(f->contents[0]);
        }
    Csg r;
    RunCsg(h, r, 0, bs);
    ASSERT_EQ(r.faces.size(), 12u);
    EXPECT_EQ(r.list.size(), 8u);
    size_t k = 0;
    for (struct brush *b = r.bs->brushes; b; b = b->next)
        for (struct face *f = b->faces; f; f = f->next, k++) {
            ASSERT_LT(k, before.size());
            EXPECT_EQ(FacePoints(f), before[k]);
            EXPECT_EQ(f->contents[0], beforecontents[k]);
        }
    // Every piece is an unchanged brush face; on the shared planes the first
    // brush's face comes first.
    const struct brush *first = r.bs->brushes, *second = first->next;
    for (struct surface *s : r.list) {
        std::vector<const struct face *> src;
        for (const struct brush *b : {first, second})
            for (struct face *f = b->faces; f; f = f->next)
                if (f->planenum == s->planenum)
                    src.push_back(f);
        ASSERT_EQ(CountFaces(s->faces), (int)src.size());
        struct face *f = s->faces;
        for (const struct face *bf : src) {
            EXPECT_EQ(FacePoints(f), FacePoints(bf));
            EXPECT_EQ(f->planeside, bf->planeside);
            f = f->next;
        }
    }
}

TEST_F(BrushCsg, SecondEntitySeesNoWorldFaces)
{
    LoadMapText(World(BoxBrush(0, 0, 0, 64, 64, 64)) + "{\n\"classname\" \"func_door\"\n" +
                BoxBrush(256, 0, 0, 320, 64, 64) + "}\n");
    Csg world;
    RunCsg(h, world, 0);
    EXPECT_EQ(world.faces.size(), 6u);
    Csg door;
    RunCsg(h, door, 1);
    ASSERT_EQ(door.faces.size(), 6u);
    for (struct face *f : door.faces)
        for (int i = 0; i < f->numpoints; i++)
            EXPECT_GE(f->pts[i][0], 256);
}

TEST_F(BrushCsg, VerboseReport)
{
    LoadMapText(World(BoxBrush(0, 0, 0, 64, 64, 64) + BoxBrush(64, 0, 0, 128, 64, 64)));
    struct brushset *bs = LoadEntityBrushes(0);
    TestRun().verbose = 1;
    h.verbose = true;
    testing::internal::CaptureStdout();
    CSGFaces(h, bs);
    std::string out = testing::internal::GetCapturedStdout();
    TestRun().verbose = 0;
    EXPECT_EQ(out, "---- CSGFaces ----\n   12 brushfaces\n   10 csgfaces\n    6 mergedfaces\n");
}

}  // namespace
