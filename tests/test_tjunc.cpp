// T-junction repair on hand-built draw trees.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "pool.h"
#include "treefixture.h"

// Hash entry points of the tjunc module, exposed for these tests.
void TjuncInitHash(Hull &h, const vec3 mins, const vec3 maxs);
int TjuncHashVec(Hull &h, const vec3 vec);

using namespace nodetree;

namespace {

using P = std::array<double, 3>;

void StartWorld(Hull &h, double box = 64)
{
    ResetCompile();
    TestRun().verbose = 1;
    h.verbose = true;
    TestRun().notjunc = 0;
    SetWorldBounds(h, -box, box);
}

// A face on the back of registry plane 0, texture 3, empty in front.
struct face *Poly(const std::vector<P> &pts)
{
    std::vector<Pt> v;
    for (const P &p : pts)
        v.push_back({p[0], p[1], p[2]});
    return MakeTestFace(0, 1, v, CONTENTS_EMPTY, CONTENTS_SOLID, 3);
}

// An axis-aligned rectangle in the z = 0 plane, corners in the order
// (x0,y0) (x1,y0) (x1,y1) (x0,y1).
struct face *Rect(double x0, double y0, double x1, double y1)
{
    return Poly({{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}});
}

// Bucket of a point in the plane z = 0.
int Hash(Hull &h, double x, double y)
{
    vec3 p = {x, y, 0};
    return TjuncHashVec(h, p);
}

// A decision node whose face list holds `list` in the given order; a
// child not given is an empty leaf.
struct node *Node(const std::vector<struct face *> &list, struct node *front = nullptr,
                  struct node *back = nullptr)
{
    struct node *n = FaceNode(list, front, back);
    if (!front)
        n->children[0] = Leaf();
    if (!back)
        n->children[1] = Leaf();
    return n;
}

std::vector<struct face *> List(const struct node *n)
{
    std::vector<struct face *> out;
    for (struct face *f = n->faces; f; f = f->next)
        out.push_back(f);
    return out;
}

std::string RunTjunc(Hull &h, struct node *head)
{
    return CaptureOutput([&] { tjunc(h, head); });
}

bool EndsWith(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Twice the signed area of a face's outline projected on z = 0.
double Area2(const struct face *f)
{
    double a = 0;
    for (int i = 0; i < f->numpoints; i++) {
        int j = (i + 1) % f->numpoints;
        a += f->pts[i][0] * f->pts[j][1] - f->pts[j][0] * f->pts[i][1];
    }
    return a;
}

void ExpectPoints(const struct face *f, const std::vector<P> &want)
{
    ASSERT_EQ(f->numpoints, (int)want.size());
    for (size_t i = 0; i < want.size(); i++)
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(f->pts[i][k], want[i][k], 1e-9) << "point " << i << " axis " << k;
}

// A square 0..64 with three neighbours below it whose corners touch its
// bottom side at x = 16 and x = 40. `reversed` lists the square's corners
// the other way round.
struct TwoNeighbours {
    struct face *big, *g1, *g2, *g3;
    struct node *node;
};

TwoNeighbours MakeTwoNeighbours(bool reversed)
{
    TwoNeighbours t;
    if (reversed)
        t.big = Poly({{0, 64, 0}, {64, 64, 0}, {64, 0, 0}, {0, 0, 0}});
    else
        t.big = Rect(0, 0, 64, 64);
    t.g1 = Rect(0, -16, 16, 0);
    t.g2 = Rect(16, -16, 40, 0);
    t.g3 = Rect(40, -16, 64, 0);
    t.node = Node({t.big, t.g1, t.g2, t.g3});
    return t;
}

// Strips of width `w` along the sides of the square 0..s, standing outside
// it, on the sides named by `which` ("b", "r", "t", "l"): every strip
// corner on the square's side lies inside that side.
std::vector<struct face *> Strips(double s, double w, const std::string &which)
{
    std::vector<struct face *> out;
    int count = (int)std::lround(s / w);
    for (int k = 0; k < count; k++) {
        double a = k * w, b = (k + 1) * w;
        if (which.find('b') != std::string::npos)
            out.push_back(Rect(a, -8, b, 0));
        if (which.find('r') != std::string::npos)
            out.push_back(Rect(s, a, s + 8, b));
        if (which.find('t') != std::string::npos)
            out.push_back(Rect(a, s, b, s + 8));
        if (which.find('l') != std::string::npos)
            out.push_back(Rect(-8, a, 0, b));
    }
    return out;
}

// Checks the pieces of a cut face: the kept record first on the node list,
// followed by its `original` chain, every piece at most 28 points, and the
// pieces tiling the original outline.
void ExpectCutPieces(const Hull &h, const struct node *n, const struct face *big, int origpoints,
                     double area2)
{
    std::vector<struct face *> list = List(n);
    size_t at = 0;
    while (at < list.size() && list[at] != big)
        at++;
    ASSERT_LT(at, list.size());

    int pieces = 1, totalpoints = big->numpoints;
    double area = Area2(big);
    EXPECT_LE(big->numpoints, 28);
    const struct face *p = big->original;
    for (size_t i = at + 1; p; i++, p = p->original) {
        ASSERT_LT(i, list.size());
        EXPECT_EQ(list[i], p) << "the chain runs in list order, most recent cut first";
        EXPECT_LE(p->numpoints, 28);
        EXPECT_GE(p->numpoints, 3);
        EXPECT_EQ(p->planenum, big->planenum);
        EXPECT_EQ(p->planeside, big->planeside);
        EXPECT_EQ(p->texturenum, big->texturenum);
        EXPECT_EQ(p->contents[0], big->contents[0]);
        EXPECT_EQ(p->contents[1], big->contents[1]);
        pieces++;
        totalpoints += p->numpoints;
        area += Area2(p);
    }
    EXPECT_EQ(pieces, 1 + h.tjunc.tjuncfaces);
    // Each cut repeats the two ends of its diagonal.
    EXPECT_EQ(totalpoints, origpoints + 2 * (pieces - 1));
    EXPECT_NEAR(area, area2, 1e-6);
}

}  // namespace

// ----------------------------------------------------------------------
// Corner insertion
// ----------------------------------------------------------------------

TEST(TjuncRepair, NotjuncOnlyPrintsHeader)
{
    Hull h = RunHull();
    StartWorld(h);
    TestRun().notjunc = 1;
    TwoNeighbours t = MakeTwoNeighbours(false);
    std::string out = RunTjunc(h, t.node);
    TestRun().notjunc = 0;
    EXPECT_EQ(out, "---- tjunc ----\n");
    std::vector<struct face *> want = {t.big, t.g1, t.g2, t.g3};
    EXPECT_EQ(List(t.node), want);
    ExpectPoints(t.big, {{0, 0, 0}, {64, 0, 0}, {64, 64, 0}, {0, 64, 0}});
}

TEST(TjuncRepair, SideGainsNeighbourCornersInOrder)
{
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "forward");
        Hull h = RunHull();
        StartWorld(h);
        TwoNeighbours t = MakeTwoNeighbours(reversed);
        std::string out = RunTjunc(h, t.node);
        EXPECT_EQ(out, "---- tjunc ----\n"
                       "7 world edges  20 edge points\n"
                       "2 edges added by tjunctions\n"
                       "0 faces added by tjunctions\n");
        if (reversed)
            ExpectPoints(t.big, {{0, 64, 0}, {64, 64, 0}, {64, 0, 0}, {40, 0, 0}, {16, 0, 0},
                                 {0, 0, 0}});
        else
            ExpectPoints(t.big, {{0, 0, 0}, {16, 0, 0}, {40, 0, 0}, {64, 0, 0}, {64, 64, 0},
                                 {0, 64, 0}});
        ExpectPoints(t.g2, {{16, -16, 0}, {40, -16, 0}, {40, 0, 0}, {16, 0, 0}});
        std::vector<struct face *> want = {t.g3, t.g2, t.g1, t.big};
        EXPECT_EQ(List(t.node), want);
        EXPECT_EQ(t.big->original, nullptr);
    }
}

TEST(TjuncRepair, FacesWithoutJunctionsComeOutReversed)
{
    Hull h = RunHull();
    StartWorld(h);
    struct face *a = Rect(0, 0, 8, 8), *b = Rect(20, 0, 28, 8), *c = Rect(40, 0, 48, 8);
    struct face *d = Rect(0, 30, 8, 38), *e = Rect(20, 30, 28, 38);
    struct node *front = Node({d});
    struct node *back = Node({e});
    struct node *root = Node({a, b, c}, front, back);
    std::string out = RunTjunc(h, root);
    EXPECT_TRUE(EndsWith(out, "0 edges added by tjunctions\n0 faces added by tjunctions\n"))
        << out;
    std::vector<struct face *> want = {c, b, a};
    EXPECT_EQ(List(root), want);
    EXPECT_EQ(List(front), std::vector<struct face *>{d});
    EXPECT_EQ(List(back), std::vector<struct face *>{e});
    ExpectPoints(b, {{20, 0, 0}, {28, 0, 0}, {28, 8, 0}, {20, 8, 0}});
}

TEST(TjuncRepair, CornerMustLieAtLeastOneHundredthInside)
{
    // The square's bottom side runs from x = 0 to 64; a neighbour registered
    // before it puts a corner at x = c on the same line.
    struct {
        double c;
        bool inserted;
    } table[] = {{0.005, false}, {0.02, true}, {63.995, false}, {63.98, true}, {32, true}};
    for (auto &row : table) {
        SCOPED_TRACE(row.c);
        Hull h = RunHull();
        StartWorld(h, 256);
        struct face *g = row.c < 32 ? Rect(row.c, -8, row.c + 100, 0)
                                    : Rect(row.c - 100, -8, row.c, 0);
        struct face *big = Rect(0, 0, 64, 64);
        RunTjunc(h, Node({g, big}));
        if (row.inserted)
            ExpectPoints(big, {{0, 0, 0}, {row.c, 0, 0}, {64, 0, 0}, {64, 64, 0}, {0, 64, 0}});
        else
            ExpectPoints(big, {{0, 0, 0}, {64, 0, 0}, {64, 64, 0}, {0, 64, 0}});
    }
}

TEST(TjuncRepair, NearbyPositionsAreStoredOnceFirstWins)
{
    // Two neighbours put corners 0.008 apart on the square's bottom side;
    // only the one registered first exists.
    for (bool nearfirst : {true, false}) {
        SCOPED_TRACE(nearfirst);
        Hull h = RunHull();
        StartWorld(h, 256);
        struct face *g1 = Rect(20, -8, 120, 0);
        struct face *g2 = Rect(-50, -8, 20.008, 0);
        struct face *big = Rect(0, 0, 64, 64);
        struct node *n = nearfirst ? Node({g1, g2, big}) : Node({g2, g1, big});
        std::string out = RunTjunc(h, n);
        double x = nearfirst ? 20 : 20.008;
        ExpectPoints(big, {{0, 0, 0}, {x, 0, 0}, {64, 0, 0}, {64, 64, 0}, {0, 64, 0}});
        // Line y = 0 holds -50, 0, one of the two, 64 and 120.
        EXPECT_NE(out.find("9 world edges  22 edge points\n"), std::string::npos) << out;
    }
}

TEST(TjuncRepair, OppositeSidesShareOneLine)
{
    // The shared side is walked (0,0)->(64,0) by one square and the other
    // way by the other: one line, with the same positions.
    Hull h = RunHull();
    StartWorld(h);
    struct face *top = Rect(0, 0, 64, 64);
    struct face *bottom = Poly({{0, -16, 0}, {64, -16, 0}, {64, 0, 0}, {0, 0, 0}});
    std::string out = RunTjunc(h, Node({top, bottom}));
    EXPECT_EQ(out, "---- tjunc ----\n"
                   "5 world edges  12 edge points\n"
                   "0 edges added by tjunctions\n"
                   "0 faces added by tjunctions\n");

    // A slanted line (direction (3,4,0)/5, nearest the origin at
    // (-8,6,5)): a side of one triangle runs from A to B, a side of the
    // other from D back to C, both inside AB.
    StartWorld(h);
    P a = {-8, 6, 5}, b = {22, 46, 5}, c = {1, 18, 5}, d = {13, 34, 5};
    struct face *f = Poly({a, b, {-8, 6, 45}});
    struct face *g = Poly({d, c, {1, 18, -30}});
    out = RunTjunc(h, Node({f, g}));
    EXPECT_EQ(out, "---- tjunc ----\n"
                   "5 world edges  12 edge points\n"
                   "2 edges added by tjunctions\n"
                   "0 faces added by tjunctions\n");
    ExpectPoints(f, {a, c, d, b, {-8, 6, 45}});
    ExpectPoints(g, {d, c, {1, 18, -30}});
}

TEST(TjuncRepair, PositionsPastTheListEndMarker)
{
    // Positions along a line beyond 99999 (the value that closes every
    // line's list) are still stored in order and inserted.
    Hull h = RunHull();
    StartWorld(h, 200000);
    double x = 150000;
    struct face *big = Rect(x, 0, x + 64, 64);
    struct face *g1 = Rect(x + 40, -16, x + 64, 0);
    struct face *g2 = Rect(x + 16, -16, x + 40, 0);
    struct face *g3 = Rect(x, -16, x + 16, 0);
    std::string out = RunTjunc(h, Node({big, g1, g2, g3}));
    EXPECT_TRUE(EndsWith(out, "2 edges added by tjunctions\n0 faces added by tjunctions\n"))
        << out;
    ExpectPoints(big, {{x, 0, 0}, {x + 16, 0, 0}, {x + 40, 0, 0}, {x + 64, 0, 0},
                       {x + 64, 64, 0}, {x, 64, 0}});
}

TEST(TjuncRepair, WorldFlatAlongXStillRepairs)
{
    // All brushes lie in x = 0, so the hash box has no extent along x.
    Hull h = RunHull();
    StartWorld(h);
    test_brushset.mins[0] = test_brushset.maxs[0] = 0;
    struct face *big = Poly({{0, 0, 0}, {0, 64, 0}, {0, 64, 64}, {0, 0, 64}});
    struct face *g1 = Poly({{0, 0, -16}, {0, 16, -16}, {0, 16, 0}, {0, 0, 0}});
    struct face *g2 = Poly({{0, 16, -16}, {0, 40, -16}, {0, 40, 0}, {0, 16, 0}});
    struct face *g3 = Poly({{0, 40, -16}, {0, 64, -16}, {0, 64, 0}, {0, 40, 0}});
    std::string out = RunTjunc(h, Node({big, g1, g2, g3}));
    EXPECT_TRUE(EndsWith(out, "2 edges added by tjunctions\n0 faces added by tjunctions\n"))
        << out;
    ExpectPoints(big, {{0, 0, 0}, {0, 16, 0}, {0, 40, 0}, {0, 64, 0}, {0, 64, 64}, {0, 0, 64}});
}

TEST(TjuncRepair, LineHashBuckets)
{
    Hull h = RunHull();
    vec3 mins = {-64, -64, -64}, maxs = {64, 64, 64};
    TjuncInitHash(h, mins, maxs);
    // 32 x 32 buckets of 4 units; each unit of x weighs 32 units of y.
    struct {
        vec3 p;
        int bucket;
    } normal[] = {
        {{0, 0, 999}, 528},          // 64/4*32 + 64/4
        {{-64, -64, 0}, 0},
        {{-64, -64.5, 0}, 0},        // -0.125 truncates to 0
        {{-64.5, -64, 0}, 1023},     // negative
        {{64, 64, 0}, 1023},         // 1056: beyond the grid
        {{63.8, -64, 0}, 1022},
    };
    for (auto &row : normal)
        EXPECT_EQ(TjuncHashVec(h, row.p), row.bucket) << row.p[0] << " " << row.p[1];

    // No extent along x: the box counts as one unit wide there, giving a
    // grid of 2 x 362 buckets; points still spread over valid buckets.
    vec3 fmins = {0, -64, -64}, fmaxs = {0, 64, 64};
    TjuncInitHash(h, fmins, fmaxs);
    EXPECT_EQ(Hash(h, 0, -64), 0);
    EXPECT_EQ(Hash(h, 0, 0), 181);
    EXPECT_EQ(Hash(h, 0, 63.9), 361);
    EXPECT_EQ(Hash(h, 0.5, 0), 543);

    // No extent at all.
    vec3 zero = {0, 0, 0};
    TjuncInitHash(h, zero, zero);
    EXPECT_EQ(Hash(h, 0, 0), 0);
    EXPECT_EQ(Hash(h, 0.5, 0.5), 16 * 32 + 16);
    EXPECT_EQ(Hash(h, 100, 0), 1023);
}

// ----------------------------------------------------------------------
// Cutting faces that grew too large
// ----------------------------------------------------------------------

TEST(TjuncRepair, TwentyNinePointFaceIsCut)
{
    Hull h = RunHull();
    StartWorld(h);
    struct face *big = Rect(0, 0, 52, 52);
    std::vector<struct face *> strips = Strips(52, 2, "b");
    std::vector<struct face *> all = {big};
    all.insert(all.end(), strips.begin(), strips.end());
    struct node *n = Node(all);
    std::string out = RunTjunc(h, n);
    EXPECT_TRUE(EndsWith(out, "25 edges added by tjunctions\n1 faces added by tjunctions\n"))
        << out;

    // The bottom side 0..52 gained 25 points: 29 in all. The first point
    // starts a straight run of 26 sides, so the outline is turned by one
    // point; the piece cut off runs along the bottom up to the first corner
    // beyond it.
    std::vector<P> piece;
    for (int x = 2; x <= 52; x += 2)
        piece.push_back({(double)x, 0, 0});
    piece.push_back({52, 52, 0});
    ASSERT_NE(big->original, nullptr);
    ExpectPoints(big->original, piece);
    EXPECT_EQ(big->original->original, nullptr);
    ExpectPoints(big, {{2, 0, 0}, {52, 52, 0}, {0, 52, 0}, {0, 0, 0}});

    // Strips in reverse order, then the kept record, then the piece.
    std::vector<struct face *> list = List(n);
    ASSERT_EQ(list.size(), 28u);
    EXPECT_EQ(list[0], strips.back());
    EXPECT_EQ(list[25], strips.front());
    EXPECT_EQ(list[26], big);
    EXPECT_EQ(list[27], big->original);
    ExpectCutPieces(h, n, big, 29, 2 * 52 * 52);
}

TEST(TjuncRepair, FaceGrownOnEverySideIsCutRepeatedly)
{
    Hull h = RunHull();
    StartWorld(h);
    struct face *big = Rect(0, 0, 52, 52);
    std::vector<struct face *> all = {big};
    std::vector<struct face *> strips = Strips(52, 2, "brtl");
    all.insert(all.end(), strips.begin(), strips.end());
    struct node *n = Node(all);
    std::string out = RunTjunc(h, n);
    EXPECT_TRUE(EndsWith(out, "100 edges added by tjunctions\n" + std::to_string(h.tjunc.tjuncfaces) +
                                  " faces added by tjunctions\n"))
        << out;
    EXPECT_GE(h.tjunc.tjuncfaces, 3);
    ExpectCutPieces(h, n, big, 104, 2 * 52 * 52);
}

TEST(TjuncRepair, FaceGrowingPastThreeHundredThirtyNinePoints)
{
    // 399 corners on one side: the face grows to 403 points before it is
    // cut, beyond any fixed work buffer a 339-point design would have.
    Hull h = RunHull();
    StartWorld(h, 512);
    struct face *big = Rect(0, 0, 400, 400);
    std::vector<struct face *> all = {big};
    std::vector<struct face *> strips = Strips(400, 1, "b");
    all.insert(all.end(), strips.begin(), strips.end());
    struct node *n = Node(all);
    RunTjunc(h, n);
    EXPECT_EQ(h.tjunc.tjuncs, 399);
    EXPECT_GE(h.tjunc.tjuncfaces, 15);
    ExpectCutPieces(h, n, big, 403, 2 * 400 * 400);
}

// ----------------------------------------------------------------------
// Fatal conditions
// ----------------------------------------------------------------------

TEST(TjuncRepair, FatalConditions)
{
    Hull h = RunHull();
    StartWorld(h);
    EXPECT_FATAL(tjunc(h, Node({Poly({{0, 0, 0}, {0, 0, 0}, {10, 0, 0}})})),
                 "CanonicalVector: degenerate");

    StartWorld(h);
    struct face *big = Rect(0, 0, 52, 52);
    big->original = AllocFace(MAXEDGES);
    std::vector<struct face *> all = {big};
    std::vector<struct face *> strips = Strips(52, 2, "b");
    all.insert(all.end(), strips.begin(), strips.end());
    EXPECT_FATAL(tjunc(h, Node(all)), "SplitFaceForTjunc: f->original");
}

TEST(TjuncRepair, LineTablesGrowWithTheWorld)
{
    // 2050 translated 32-gons without horizontal sides: 65600 distinct
    // lines and 131200 positions on them, more than either table once
    // held. None touches another, so nothing is inserted.
    Hull h = RunHull();
    StartWorld(h, 62000);
    std::vector<struct face *> gons;
    for (int k = 0; k < 2050; k++) {
        std::vector<P> pts;
        for (int i = 0; i < 32; i++) {
            double a = (i + 0.25) * 2 * M_PI / 32;
            pts.push_back({30.0 * k + 10 * cos(a), 10 * sin(a), 0});
        }
        gons.push_back(Poly(pts));
    }
    std::string out = RunTjunc(h, Node(gons));
    EXPECT_NE(out.find("65600 world edges  131200 edge points"), std::string::npos) << out;
    EXPECT_EQ(h.tjunc.tjuncs, 0);
}

TEST(TjuncRepair, FixedOnSeveralThreadsAsInTurn)
{
    // Rectangles on a grid, some corners drifting by less than the line
    // tolerance and some rectangles only a few hundredths wide, so that a
    // side cut short by an inserted corner now and then runs along no
    // line the edge pass found, and the repair adds one: the faces that
    // read that line's bucket later must see it. Both runs must give the
    // same points, lists and counts.
    WorkerPool pool;
    StartPool(pool, 4);
    int added = 0;
    for (int round = 0; round < 40; round++) {
        std::string text[2];
        std::vector<std::vector<P>> points[2];
        for (int pass = 0; pass < 2; pass++) {
            Hull h = RunHull();
            StartWorld(h, 256);
            h.pool = pass ? &pool : nullptr;
            std::mt19937 rng(round);
            auto drift = [&]() { return rng() % 3 == 0 ? ((int)(rng() % 9) - 4) * 0.0002 : 0.0; };
            std::vector<struct face *> faces;
            for (int k = 0; k < 400; k++) {
                double x = (double)(rng() % 24) * 8, y = (double)(rng() % 24) * 8;
                double w = rng() % 4 == 0 ? 0.02 + 0.01 * (rng() % 3) : (double)(1 + rng() % 3) * 8;
                double d = (double)(1 + rng() % 3) * 8;
                faces.push_back(Poly({{x + drift(), y + drift(), 0},
                                      {x + w + drift(), y + drift(), 0},
                                      {x + w + drift(), y + d + drift(), 0},
                                      {x + drift(), y + d + drift(), 0}}));
            }
            // A chain of nodes of a few faces each, some on front children.
            struct node *head = nullptr;
            for (size_t at = 0; at < faces.size();) {
                size_t n = std::min(faces.size() - at, (size_t)(1 + rng() % 12));
                std::vector<struct face *> list(faces.begin() + (long)at, faces.begin() + (long)(at + n));
                at += n;
                head = rng() % 2 ? Node(list, head) : Node(list, nullptr, head);
            }
            text[pass] = RunTjunc(h, head);
            if (pass == 0) {
                int found = 0;
                sscanf(text[0].c_str(), "---- tjunc ----\n%d", &found);
                added += h.tjunc.numwedges > found;
            }
            std::vector<struct face *> nodefaces;
            CollectNodeFaces(head, nodefaces);
            for (struct face *f : nodefaces) {
                std::vector<P> pts;
                for (int i = 0; i < f->numpoints; i++)
                    pts.push_back({f->pts[i][0], f->pts[i][1], f->pts[i][2]});
                points[pass].push_back(pts);
            }
        }
        ASSERT_EQ(text[1], text[0]) << round;
        ASSERT_EQ(points[1], points[0]) << round;
    }
    EXPECT_GT(added, 0) << "rounds whose repair added a line";
}
