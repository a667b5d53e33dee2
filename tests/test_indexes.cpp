// The lookups that replace scans (plane registry, model edges, brushes to
// clip against, split counting, merging, portal lists) checked against the
// scans they replace, on random inputs made to hit their edge cases: equal
// and nearly equal values, tolerance boundaries, coplanar and touching
// geometry.
#include <limits>
#include <random>

#include "pool.h"
#include "treefixture.h"


namespace {

// ----------------------------------------------------------------------
// Plane registry
// ----------------------------------------------------------------------

// The registry's scan: the first entry matching the canonical plane.
int ScanPlanes(const struct plane &given, int *side)
{
    struct plane pl = given;
    NormalizePlane(&pl);
    *side = DotProduct(pl.normal, given.normal) > 0 ? 0 : 1;
    for (int i = 0; i < TestPlanes().count; i++)
        if (DotProduct(TestPlaneTable()[i].normal, pl.normal) > 1 - 0.00001 && fabs(TestPlaneTable()[i].dist - pl.dist) < 0.01)
            return i;
    return TestPlanes().count;   // a new entry
}

TEST(Indexes, FindPlaneReturnsWhatTheScanFinds)
{
    ResetCompile();
    std::mt19937 rng(1);
    // A few normals, each also negated and slightly tilted, and distances
    // that crowd the 0.01 tolerance and the bucket edges (multiples of 0.02).
    std::vector<std::array<double, 3>> normals = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.6, 0.8, 0},
                                                  {0, 0.6, -0.8}, {1 / sqrt(3.0), 1 / sqrt(3.0), 1 / sqrt(3.0)}};
    const double dists[] = {0, 0.01, 0.02, 64, 64.005, 64.0099, 64.01, -64.01, 1e12, 3e12, -2e13, 0.0099999};
    for (int n = 0; n < 6000; n++) {
        std::array<double, 3> nv = normals[rng() % normals.size()];
        if (rng() % 3 == 0) {
            // tilt, then renormalise: dot products around 0.99999
            nv[rng() % 3] += (double)(rng() % 9) * 1e-3 - 4e-3;
            double l = sqrt(nv[0] * nv[0] + nv[1] * nv[1] + nv[2] * nv[2]);
            for (double &c : nv)
                c /= l;
        }
        double sign = rng() % 2 ? 1 : -1;
        double d = dists[rng() % (sizeof(dists) / sizeof(dists[0]))];
        d += (double)((int)(rng() % 201) - 100) * 1e-4 * (rng() % 2);
        struct plane p = MakePlane(sign * nv[0], sign * nv[1], sign * nv[2], sign * d);
        int wantside;
        int want = ScanPlanes(p, &wantside);
        int side;
        int got = FindPlane(TestPlanes(), &p, &side);
        ASSERT_EQ(got, want) << n;
        ASSERT_EQ(side, wantside) << n;
        if (n == 3000) {
            // Entries appended by others are found too.
            AddTestPlane(0, 0, 1, 777.5);
            struct plane q = MakePlane(0, 0, -1, -777.505);
            EXPECT_EQ(FindPlane(TestPlanes(), &q, &side), TestPlanes().count - 1);
            EXPECT_EQ(side, 1);
        }
    }
    EXPECT_GT(TestPlanes().count, 50);

    // A fresh registry starts the index over.
    ResetCompile();
    struct plane p = MakePlane(1, 0, 0, 64);
    int side;
    EXPECT_EQ(FindPlane(TestPlanes(), &p, &side), 0);
    EXPECT_EQ(TestPlanes().count, 1);
}

// ----------------------------------------------------------------------
// Model edges
// ----------------------------------------------------------------------

TEST(Indexes, GetEdgeReturnsWhatTheScanFinds)
{
    ResetCompile();
    Hull h = RunHull();
    h.edges.firstmodeledge = TestRun().bsp.numedges = 1;
    TestRun().bsp.numvertexes = 0;
    InitVertexHash(h);
    std::mt19937 rng(2);
    std::vector<struct face *> facepool;
    const int contents[] = {CONTENTS_EMPTY, CONTENTS_WATER, CONTENTS_SKY};
    for (int c : contents)
        for (int k = 0; k < 3; k++)
            facepool.push_back(MakeTestFace(0, 0, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, c));

    for (int n = 0; n < 20000; n++) {
        if (n % 5000 == 4999) {
            // A new model: the edges of earlier ones are never shared.
            InitVertexHash(h);
            h.edges.firstmodeledge = TestRun().bsp.numedges;
        }
        vec3 p1 = {(double)(rng() % 6) * 16, (double)(rng() % 6) * 16, 0};
        vec3 p2 = {(double)(rng() % 6) * 16, (double)(rng() % 6) * 16, 16};
        struct face *f = facepool[rng() % facepool.size()];
        int a = GetVertex(h, p1), b = GetVertex(h, p2);
        int want = TestRun().bsp.numedges;
        const auto &edgefaces = h.edges.edgefaces;
        for (int e = h.edges.firstmodeledge; e < TestRun().bsp.numedges; e++) {
            if ((int)TestRun().bsp.dedges[e].verts[0] == b && (int)TestRun().bsp.dedges[e].verts[1] == a && !edgefaces[e][1] && edgefaces[e][0] &&
                edgefaces[e][0]->contents[0] == f->contents[0]) {
                want = -e;
                break;
            }
        }
        ASSERT_EQ(GetEdge(h, p1, p2, f), want) << n;
    }
    for (struct face *f : facepool)
        FreeFace(f);
}

// ----------------------------------------------------------------------
// CSG: the brushes to clip against
// ----------------------------------------------------------------------

// The clipping loop over the whole brush list, built from the public
// steps, as the reference for CSGFaces.
struct surface *ScanCSGFaces(Hull &h, struct brushset *bs)
{
    ClearValidFaces(h.csg, TestPlanes().count);
    h.csg.csgfaces = h.csg.brushfaces = h.csg.csgmergefaces = 0;
    for (struct brush *b1 = bs->brushes; b1; b1 = b1->next) {
        CopyFacesToOutside(h, b1);
        bool precedence = false;
        for (struct brush *b2 = bs->brushes; b2; b2 = b2->next) {
            if (b2 == b1) {
                precedence = true;
                continue;
            }
            int i;
            for (i = 0; i < 3; i++)
                if (b1->mins[i] > b2->maxs[i] || b1->maxs[i] < b2->mins[i])
                    break;
            if (i < 3)
                continue;
            h.csg.inside = h.csg.outside;
            h.csg.outside = nullptr;
            // Between two different liquids the stronger (the lower code)
            // wins coplanar faces and keeps its faces inside the weaker.
            bool rival = b1->contents <= CONTENTS_WATER && b2->contents <= CONTENTS_WATER &&
                         b1->contents != b2->contents;
            bool stronger = rival && b1->contents < b2->contents;
            for (struct face *f = b2->faces; f; f = f->next)
                ClipInside(h, f->planenum, f->planeside, rival ? !stronger : precedence);
            if ((b1->contents == CONTENTS_SOLID && b2->contents <= CONTENTS_WATER) || stronger) {
                FreeInside(h, b2->contents);
            } else {
                ReclaimPressed(h, b2);
                FreeInside(h, CONTENTS_SOLID);
            }
        }
        SaveOutside(h, b1->contents != CONTENTS_SOLID);
    }
    return BuildSurfaces(h);
}

// The surfaces as text: planes, faces in order, attributes and points.
std::string DescribeSurfaces(struct surface *s)
{
    std::string out;
    char buf[256];
    for (; s; s = s->next) {
        snprintf(buf, sizeof(buf), "surface %d\n", s->planenum);
        out += buf;
        for (struct face *f = s->faces; f; f = f->next) {
            snprintf(buf, sizeof(buf), " face %d %d %d %d %d:", f->planeside, f->texturenum, f->contents[0],
                     f->contents[1], f->numpoints);
            out += buf;
            for (int i = 0; i < f->numpoints; i++) {
                snprintf(buf, sizeof(buf), " (%a %a %a)", f->pts[i][0], f->pts[i][1], f->pts[i][2]);
                out += buf;
            }
            out += "\n";
        }
    }
    return out;
}

// CSGFaces on a pool of that many threads (none for one).
struct surface *CSGFacesOnThreads(Hull &h, struct brushset *bs, int threads)
{
    WorkerPool pool;
    if (threads > 1) {
        StartPool(pool, threads);
        h.pool = &pool;
    }
    struct surface *s = CSGFaces(h, bs);
    h.pool = nullptr;
    StopPool(pool);
    return s;
}

// Reads the world into hull hullnum and checks that CSGFaces on each of
// the numbers of threads gives the surfaces and counts of the list steps.
// Returns the pieces the list steps keep.
int ExpectCSGOnThreadsAsListSteps(const std::string &world, int hullnum, const std::vector<int> &threads)
{
    ResetCompile();
    LoadMapText(world);
    Hull h = TestHull(hullnum);
    struct brushset *bs = Brush_LoadEntity(h, &TestRun().map.entities[0]);
    std::string want = DescribeSurfaces(ScanCSGFaces(h, bs));
    int wantfaces = h.csg.csgfaces, wantbrushfaces = h.csg.brushfaces, wantmerged = h.csg.csgmergefaces;
    for (int n : threads) {
        SCOPED_TRACE("threads " + std::to_string(n));
        std::string got = DescribeSurfaces(CSGFacesOnThreads(h, bs, n));
        EXPECT_EQ(got, want);
        EXPECT_EQ(h.csg.csgfaces, wantfaces);
        EXPECT_EQ(h.csg.brushfaces, wantbrushfaces);
        EXPECT_EQ(h.csg.csgmergefaces, wantmerged);
    }
    return wantfaces;
}

TEST(Indexes, CSGClipsAgainstTheBrushesTheScanFinds)
{
    std::mt19937 rng(3);
    const char *textures[] = {"wall", "wall", "wall", "*water0", "sky1"};
    for (int round = 0; round < 6; round++) {
        // Boxes on a coarse grid: many touch, overlap or share faces; a
        // few large ones span many grid cells; one round keeps them all in
        // a narrow strip.
        std::string world = "{\n\"classname\" \"worldspawn\"\n";
        int n = 40 + round * 30;
        for (int k = 0; k < n; k++) {
            int x = (int)(rng() % 16) * 16, y = (int)(rng() % 16) * 16, z = (int)(rng() % 4) * 16;
            if (round == 5)
                y = 0;
            int w = 16 + (int)(rng() % 4) * 16, d = 16 + (int)(rng() % 4) * 16, h = 16 + (int)(rng() % 3) * 16;
            if (k % 17 == 0)
                w = d = 192;
            world += BoxBrush(x, y, z, x + w, y + d, z + h, textures[rng() % 5]);
        }
        world += "}\n";
        SCOPED_TRACE("round " + std::to_string(round));
        ExpectCSGOnThreadsAsListSteps(world, round % 3, {1, 2, 3, 8});
        if (HasFailure())
            return;
    }
}

// A box whose top rises by dz towards +x: a face on a plane that is not
// axial.
static std::string TiltedBox(double x0, double y0, double z0, double x1, double y1, double z1, double dz,
                             const std::string &tex)
{
    auto pt = [](double x, double y, double z) {
        char buf[128];
        snprintf(buf, sizeof(buf), "( %.17g %.17g %.17g ) ", x, y, z);
        return std::string(buf);
    };
    std::string t = tex + " 0 0 0 1 1\n";
    std::string s = "{\n";
    s += pt(x0, y0, z0) + pt(x0, y1, z0) + pt(x0, y0, z1) + t;
    s += pt(x1, y0, z0) + pt(x1, y0, z1) + pt(x1, y1, z0) + t;
    s += pt(x0, y0, z0) + pt(x0, y0, z1) + pt(x1, y0, z0) + t;
    s += pt(x0, y1, z0) + pt(x1, y1, z0) + pt(x0, y1, z1) + t;
    s += pt(x0, y0, z0) + pt(x1, y0, z0) + pt(x0, y1, z0) + t;
    s += pt(x0, y0, z1) + pt(x0, y1, z1) + pt(x1, y0, z1 + dz) + t;
    s += "}\n";
    return s;
}

// A block over x0 .. x0 + 65, y0 .. y0 + 64 on a brush whose top is at
// z = 64: its bottom falls 1 in 128 to cross that top at x0 + 64, and a one
// unit slab below that cuts the top there: the top's piece over the slab
// lies within 0.01 under the block, pressed into it.
static std::string PressedBlock(int x0, int y0)
{
    char buf[1024];
    snprintf(buf, sizeof(buf),
             "{\n( %d %d 0 ) ( %d %d 0 ) ( %d %d 112 ) wall 0 0 0 1 1\n"
             "( %d %d 0 ) ( %d %d 112 ) ( %d %d 0 ) wall 0 0 0 1 1\n"
             "( %d %d 0 ) ( %d %d 112 ) ( %d %d 0 ) wall 0 0 0 1 1\n"
             "( %d %d 0 ) ( %d %d 0 ) ( %d %d 112 ) wall 0 0 0 1 1\n"
             "( %d %d 64.5 ) ( %d %d 64 ) ( %d %d 64.5 ) wall 0 0 0 1 1\n"
             "( %d %d 112 ) ( %d %d 112 ) ( %d %d 112 ) wall 0 0 0 1 1\n}\n",
             x0, y0, x0, y0 + 64, x0, y0, x0 + 65, y0, x0 + 65, y0, x0 + 65, y0 + 64, x0, y0, x0,
             y0, x0 + 65, y0, x0, y0 + 64, x0 + 65, y0 + 64, x0, y0 + 64, x0, y0, x0 + 64, y0, x0,
             y0 + 64, x0, y0, x0, y0 + 64, x0 + 65, y0);
    return std::string(buf) + BoxBrush(x0 + 64, y0, 48, x0 + 65, y0 + 64, 64, "wall");
}

// A few hundred small brushes over 0 .. 512 in x and y, on and in a large
// brush whose top is at z = 64: some have a tilted top, some sit 0.005 off
// the grid and sink 0.005 into the top of the large one (its pieces there
// are pressed against a plane close to their own), some are blocks with
// the top pressed into them, some are water or sky.
static std::string SmallBrushesOnTop(std::mt19937 &rng)
{
    const char *textures[] = {"wall", "wall", "wall", "wall", "*water0", "sky1"};
    std::string world;
    for (int k = 0; k < 260; k++) {
        double off = k % 7 == 0 ? 0.005 : 0;
        double x = (double)(rng() % 30) * 16 + off, y = (double)(rng() % 30) * 16;
        double z = off ? 64 - off : (double)(rng() % 5) * 16;
        double w = 16 + (double)(rng() % 3) * 16, d = 16 + (double)(rng() % 3) * 16;
        double h = 16 + (double)(rng() % 3) * 16;
        const char *tex = textures[rng() % 6];
        if (k % 13 == 0) {
            int x0 = (int)(rng() % 7) * 64, y0 = (int)(rng() % 7) * 64;
            world += PressedBlock(x0, y0);
        } else if (k % 5 == 0)
            world += TiltedBox(x, y, z, x + w, y + d, z + h, (double)(rng() % 3 + 1) * 4, tex);
        else
            world += BoxBrush(x, y, z, x + w, y + d, z + h, tex);
    }
    return world;
}

TEST(Indexes, CSGOfBrushesCutIntoManyPiecesMatchesTheListSteps)
{
    // A large brush met by a few hundred small ones, so that its pieces
    // and the lists of its planes grow long: some small brushes have a
    // tilted top, some sit 0.005 off the grid and sink 0.005 into the top
    // of the large one (its pieces there are pressed against a plane close
    // to their own), some are water or sky; in the last round the large
    // brush is water.
    std::mt19937 rng(5);
    for (int round = 0; round < 3; round++) {
        std::string world = "{\n\"classname\" \"worldspawn\"\n";
        world += BoxBrush(0, 0, 0, 512, 512, 64, round == 2 ? "*water0" : "wall");
        world += SmallBrushesOnTop(rng);
        world += "}\n";
        SCOPED_TRACE("round " + std::to_string(round));
        ExpectCSGOnThreadsAsListSteps(world, round, {1, 4});
        if (HasFailure())
            return;
    }
}

TEST(Indexes, CSGOfAHugeBrushInPartsMatchesTheListSteps)
{
    // A slab under a grid of blocks sunk into it: every block's sides cut
    // the slab's top along its whole length, so that the slab ends in
    // several thousand pieces and its walks run in parts on a pool. Some
    // blocks are water or sky, some have a tilted top, and some sit on the
    // slab 0.005 off the grid with their bottom 0.005 under its top. Beside
    // the grid, met after it, the small brushes of the test above press
    // some of the slab's pieces into them.
    const int grid = 44;
    const char *textures[] = {"wall", "wall", "wall", "*water0", "sky1", "wall", "wall"};
    std::string world = "{\n\"classname\" \"worldspawn\"\n";
    world += BoxBrush(0, 0, 0, 512 + grid * 32, grid * 32, 64, "wall");
    for (int i = 0; i < grid; i++)
        for (int j = 0; j < grid; j++) {
            int k = i * grid + j;
            double x = 512 + i * 32 + 8, y = j * 32 + 8;
            const char *tex = textures[k % 7];
            if (k % 9 == 4)
                world += BoxBrush(x + 0.005, y, 64 - 0.005, x + 16.005, y + 16, 96, tex);
            else if (k % 5 == 2)
                world += TiltedBox(x, y, 48, x + 16, y + 16, 80, 4, tex);
            else
                world += BoxBrush(x, y, 48, x + 16, y + 16, 80, tex);
        }
    std::mt19937 rng(5);
    world += SmallBrushesOnTop(rng);
    world += "}\n";
    for (int hullnum : {0, 1}) {
        SCOPED_TRACE("hull " + std::to_string(hullnum));
        EXPECT_GT(ExpectCSGOnThreadsAsListSteps(world, hullnum, {1, 2, 8}), 2 * 5000);
    }
}

// ----------------------------------------------------------------------
// Split counting
// ----------------------------------------------------------------------

// The split-minimising chooser as a scan over every face.
struct surface *ScanChoosePlane(struct surface *surfaces, const vec3 mins, const vec3 maxs)
{
    double bestsplits = 99999, bestdistribution = 9e30;
    struct surface *best = nullptr;
    for (struct surface *p = surfaces; p; p = p->next) {
        if (p->onnode)
            continue;
        const struct plane *plane = &TestPlaneTable()[p->planenum];
        int splits = 0;
        for (struct surface *p2 = surfaces; p2; p2 = p2->next) {
            if (p2 == p || p2->onnode)
                continue;
            for (struct face *f = p2->faces; f; f = f->next) {
                if (FaceSide(f, plane) == 2) {
                    splits++;
                    if (splits >= bestsplits)
                        break;
                }
            }
            if (splits > bestsplits)
                break;
        }
        if (splits > bestsplits)
            continue;
        if (plane->type >= 3) {
            if (splits == bestsplits)
                continue;
        } else {
            int a = plane->type;
            double c = plane->dist * plane->normal[a], dist = 0;
            for (int i = 0; i < 3; i++)
                dist += i == a ? (maxs[i] - c) * (maxs[i] - c) + (c - mins[i]) * (c - mins[i])
                               : 2 * ((maxs[i] - mins[i]) * (maxs[i] - mins[i]));
            if (dist > bestdistribution && splits == bestsplits)
                continue;
            bestdistribution = dist;
        }
        bestsplits = splits;
        best = p;
    }
    return best;
}

TEST(Indexes, SplitCountChoosesWhatTheScanChooses)
{
    std::mt19937 rng(4);
    for (int round = 0; round < 3000; round++) {
        ResetCompile();
        // Planes on a few coordinates, so that faces lie on, near (within
        // and just beyond 0.01) and across the candidate planes.
        std::vector<int> pl;
        for (int k = 0; k < 8; k++) {
            double d = (double)(rng() % 5) * 8 + (rng() % 3 == 0 ? 0.01 * (rng() % 3) - 0.01 : 0);
            switch (rng() % 4) {
            case 0: pl.push_back(AddTestPlane(1, 0, 0, d)); break;
            case 1: pl.push_back(AddTestPlane(0, 1, 0, d)); break;
            case 2: pl.push_back(AddTestPlane(0, 0, 1, d)); break;
            default: {
                // through a grid point, or just within or beyond 0.01 of one
                const double off[] = {-0.0105, -0.0095, 0, 0.0095, 0.0105};
                double g = 0.6 * 8 * (double)(rng() % 5) + 0.8 * 8 * (double)(rng() % 5);
                pl.push_back(AddTestPlane(0.6, 0.8, 0, g + off[rng() % 5]));
                break;
            }
            }
        }
        struct surface *list = nullptr;
        int nsurf = 3 + (int)(rng() % (round % 2 ? 12 : 4));
        for (int s = 0; s < nsurf; s++) {
            struct surface *surf = AllocSurface();
            surf->planenum = pl[rng() % pl.size()];
            surf->onnode = rng() % 5 == 0;
            int nf = 1 + (int)(rng() % 4);
            for (int k = 0; k < nf; k++) {
                std::vector<Pt> pts;
                double x = (double)(rng() % 5) * 8 - 0.01 * (rng() % 3);
                double y = (double)(rng() % 5) * 8, z = (double)(rng() % 5) * 8;
                double w = 0.005 + (double)(rng() % 3) * 8, h = (double)(1 + rng() % 3) * 8;
                pts = {{x, y, z}, {x + w, y, z + h}, {x + w, y + h, z + w}, {x, y + w, z}};
                if (rng() % 2) {
                    // A sliver at a grid point whose corners lie within a
                    // few hundredths of the planes through it.
                    auto off = [&]() { return (double)((int)(rng() % 49) - 24) * 0.0005; };
                    x = (double)(rng() % 5) * 8;
                    pts = {{x + off(), y + off(), z + off()}, {x + off(), y + off(), z + 8},
                           {x + off(), y + off(), z + off()}};
                }
                struct face *f = MakeTestFace(surf->planenum, 0, pts);
                f->next = surf->faces;
                surf->faces = f;
            }
            CalcSurfaceInfo(surf);
            surf->next = list;
            list = surf;
        }
        vec3 mins = {-8, -8, -8}, maxs = {48, 40, 56};
        ASSERT_EQ(ChoosePlaneFromList(TestPlaneTable(), list, mins, maxs), ScanChoosePlane(list, mins, maxs)) << round;
    }
}

TEST(Indexes, SplitCountOnLongListsChoosesWhatTheScanChooses)
{
    // Lists of 64 surfaces and more: planes on a few coordinates, axial and
    // not, with small faces on, near and across them; a few surfaces are
    // on a node already.
    std::mt19937 rng(6);
    for (int round = 0; round < 200; round++) {
        ResetCompile();
        std::vector<int> pl;
        for (int k = 0; k < 24; k++) {
            double d = (double)(rng() % 9) * 8 + (rng() % 4 == 0 ? 0.01 * (rng() % 3) - 0.01 : 0);
            switch (rng() % 5) {
            case 0: pl.push_back(AddTestPlane(1, 0, 0, d)); break;
            case 1: pl.push_back(AddTestPlane(0, 1, 0, d)); break;
            case 2: pl.push_back(AddTestPlane(0, 0, 1, d)); break;
            case 3: pl.push_back(AddTestPlane(0.6, 0.8, 0, d)); break;
            default: pl.push_back(AddTestPlane(0, 0.8, 0.6, d + 0.0095)); break;
            }
        }
        struct surface *list = nullptr;
        int nsurf = 64 + (int)(rng() % 100);
        for (int s = 0; s < nsurf; s++) {
            struct surface *surf = AllocSurface();
            surf->planenum = pl[rng() % pl.size()];
            surf->onnode = rng() % 9 == 0;
            int nf = 1 + (int)(rng() % 3);
            for (int k = 0; k < nf; k++) {
                double x = (double)(rng() % 9) * 8 - 0.01 * (rng() % 3);
                double y = (double)(rng() % 9) * 8, z = (double)(rng() % 9) * 8;
                double w = 0.005 + (double)(rng() % 3) * 8, h = (double)(1 + rng() % 3) * 8;
                std::vector<Pt> pts = {{x, y, z}, {x + w, y, z + h}, {x + w, y + h, z + w}, {x, y + w, z}};
                struct face *f = MakeTestFace(surf->planenum, 0, pts);
                f->next = surf->faces;
                surf->faces = f;
            }
            CalcSurfaceInfo(surf);
            surf->next = list;
            list = surf;
        }
        vec3 mins = {-8, -8, -8}, maxs = {80, 80, 80};
        ASSERT_EQ(ChoosePlaneFromList(TestPlaneTable(), list, mins, maxs), ScanChoosePlane(list, mins, maxs)) << round;
    }
}

TEST(Indexes, SplitCountOnLongListsKeepsTheListOrderOfTies)
{
    // Lists long enough (256 surfaces and more) for the chooser's tree of
    // boxes, whose surfaces hold several faces cut by the same axial
    // planes, so that the best count is met part way through a surface:
    // the list walk stops counting that surface's faces there and gives up
    // at a cut face of a later surface only. Some faces have a point that
    // is not a number or is infinite, and are tested outside the tree.
    // Counted on several threads too.
    std::mt19937 rng(8);
    WorkerPool pool;
    StartPool(pool, 4);
    const double far = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int round = 0; round < 300; round++) {
        ResetCompile();
        std::vector<int> pl;
        for (int k = 0; k < 12; k++) {
            double d = (double)(rng() % 6) * 8;
            switch (rng() % 7) {
            case 0: case 1: pl.push_back(AddTestPlane(1, 0, 0, d)); break;
            case 2: case 3: pl.push_back(AddTestPlane(0, 1, 0, d)); break;
            case 4: case 5: pl.push_back(AddTestPlane(0, 0, 1, d)); break;
            default: pl.push_back(AddTestPlane(0.6, 0.8, 0, d)); break;
            }
        }
        struct surface *list = nullptr;
        // Every tenth list holds enough faces for the box tree's halves to
        // be built at once.
        int nsurf = round % 10 == 9 ? 800 + (int)(rng() % 40) : 256 + (int)(rng() % 40);
        for (int s = 0; s < nsurf; s++) {
            struct surface *surf = AllocSurface();
            surf->planenum = pl[rng() % pl.size()];
            surf->onnode = rng() % 12 == 0;
            // The faces of a surface lie together, each across a grid
            // coordinate along an axis now and then.
            double x = (double)(rng() % 6) * 8, y = (double)(rng() % 6) * 8, z = (double)(rng() % 6) * 8;
            int nf = 1 + (int)(rng() % 5);
            for (int k = 0; k < nf; k++) {
                double w = rng() % 3 == 0 ? 12 : 6, h = rng() % 3 == 0 ? 12 : 6, t = rng() % 3 == 0 ? 12 : 6;
                double x0 = x + (double)(rng() % 2), y0 = y + (double)(rng() % 2);
                std::vector<Pt> pts = {{x0, y0, z}, {x0 + w, y0, z + t}, {x0 + w, y0 + h, z + t}, {x0, y0 + h, z}};
                if (rng() % 40 == 0) {
                    Pt &odd = pts[rng() % 4];
                    (rng() % 2 ? odd.x : odd.z) = rng() % 2 ? nan : far;
                }
                struct face *f = MakeTestFace(surf->planenum, 0, pts);
                f->next = surf->faces;
                surf->faces = f;
            }
            CalcSurfaceInfo(surf);
            surf->next = list;
            list = surf;
        }
        vec3 mins = {-8, -8, -8}, maxs = {64, 64, 64};
        struct surface *want = ScanChoosePlane(list, mins, maxs);
        ASSERT_EQ(ChoosePlaneFromList(TestPlaneTable(), list, mins, maxs), want) << round;
        // Counted on several threads: the same choice.
        ASSERT_EQ(ChoosePlaneFromList(TestPlaneTable(), list, mins, maxs, &pool), want) << round;
    }
}

// ----------------------------------------------------------------------
// Merging
// ----------------------------------------------------------------------

// MergeFaceToList as a plain walk with TryMerge.
struct face *ScanMergeFaceToList(struct face *face, struct face *list)
{
    struct face *f = list;
    while (f) {
        struct face *newf = TryMerge(TestPlaneTable(), face, f);
        if (!newf) {
            f = f->next;
            continue;
        }
        FreeFace(face);
        f->numpoints = -1;
        face = newf;
        f = list;
    }
    face->next = list;
    return face;
}

std::string DescribeList(struct face *f)
{
    struct surface s = {};
    s.faces = f;
    return DescribeSurfaces(&s);
}

TEST(Indexes, MergingMergesWhatTheScanMerges)
{
    ResetCompile();
    int pz = AddTestPlane(0, 0, 1, 0);
    std::mt19937 rng(5);
    for (int round = 0; round < 200; round++) {
        // Squares and triangles of a grid, corners moved by up to about the
        // 0.001 tolerance, in random order and with two textures.
        std::vector<std::vector<Pt>> shapes;
        for (int k = 0; k < 16; k++) {
            double x = (double)(rng() % 4) * 16, y = (double)(rng() % 4) * 16;
            auto jig = [&]() { return (double)((int)(rng() % 5) - 2) * 0.0006 * (rng() % 2); };
            std::vector<Pt> p = {{x + jig(), y + jig(), 0}, {x + jig(), y + 16 + jig(), 0},
                                 {x + 16 + jig(), y + 16 + jig(), 0}, {x + 16 + jig(), y + jig(), 0}};
            if (rng() % 3 == 0)
                p.erase(p.begin() + (rng() % 4));
            shapes.push_back(p);
        }
        std::vector<int> tex;
        for (size_t k = 0; k < shapes.size(); k++)
            tex.push_back(rng() % 4 == 0 ? 1 : 0);
        struct face *a = nullptr, *b = nullptr;
        for (size_t k = 0; k < shapes.size(); k++) {
            a = MergeFaceToList(TestPlaneTable(), MakeTestFace(pz, 0, shapes[k], CONTENTS_EMPTY, CONTENTS_SOLID, tex[k]), a);
            b = ScanMergeFaceToList(MakeTestFace(pz, 0, shapes[k], CONTENTS_EMPTY, CONTENTS_SOLID, tex[k]), b);
        }
        ASSERT_EQ(DescribeList(FreeMergeListScraps(a)), DescribeList(FreeMergeListScraps(b))) << round;
    }
}

// ----------------------------------------------------------------------
// Portal lists
// ----------------------------------------------------------------------

std::vector<struct portal *> Walk(struct node *n)
{
    std::vector<struct portal *> out;
    for (struct portal *p = n->portals; p; p = p->nodes[0] == n ? p->next[0] : p->next[1])
        out.push_back(p);
    return out;
}

TEST(Indexes, PortalListsMatchPlainLists)
{
    ResetCompile();
    std::mt19937 rng(6);
    std::vector<struct node *> nodes;
    std::vector<std::vector<struct portal *>> model(6);
    for (int i = 0; i < 6; i++)
        nodes.push_back(AllocNode());
    std::vector<struct portal *> linked, free;
    for (int i = 0; i < 40; i++)
        free.push_back(AllocPortal());
    for (int step = 0; step < 4000; step++) {
        if (!free.empty() && (linked.empty() || rng() % 2)) {
            struct portal *p = free.back();
            free.pop_back();
            int a = rng() % 6, b = (a + 1 + rng() % 5) % 6;
            AddPortalToNodes(p, nodes[a], nodes[b]);
            model[a].insert(model[a].begin(), p);
            model[b].insert(model[b].begin(), p);
            linked.push_back(p);
        } else {
            size_t k = rng() % linked.size();
            struct portal *p = linked[k];
            linked.erase(linked.begin() + k);
            for (int s : {(int)(rng() % 2), -1}) {
                int side = s >= 0 ? s : (p->nodes[0] ? 0 : 1);
                struct node *n = p->nodes[side];
                if (!n)
                    continue;
                int idx = (int)(std::find(nodes.begin(), nodes.end(), n) - nodes.begin());
                model[idx].erase(std::find(model[idx].begin(), model[idx].end(), p));
                RemovePortalFromNode(p, n);
            }
            free.push_back(p);
        }
        for (int i = 0; i < 6; i++)
            ASSERT_EQ(Walk(nodes[i]), model[i]) << step;
    }
}

}  // namespace
