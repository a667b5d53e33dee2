// Brush construction: faces from sides, snapping, face checks, contents
// from texture names and the order of an entity's brush set.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "treefixture.h"

namespace {

// Links a map brush into an entity the way the map parser does (at the head).
void AddToEntity(struct entity *ent, struct mapbrush *mb)
{
    // The brush added last comes first in the list, so a test that adds A, B, C, D gives the
    // loader D, C, B, A.
    mb->next = ent->brushes;
    ent->brushes = mb;
}

// Builds the brush while its output is being captured, so one call gives both the printed text
// and, through result, the brush pointer. A dropped brush shows up as null in result.
std::string LoadBrushOutput(struct mapbrush *mb, int hull, struct brush **result)
{
    return CaptureOutput([&] { *result = LoadHullBrush(mb, hull); });
}

// A face on the plane z = 0 facing up, points as given.
struct face *FloorFace(const std::vector<std::vector<double>> &pts)
{
    // The zeroed plane gets only its z normal, which leaves its distance at 0. FindPlane registers
    // it and sets the face's planeside, so the compile state must have been reset before a test
    // calls this.
    struct plane up = {};
    up.normal[2] = 1;
    // The points are copied without a count check, so pts must not hold more than MAXEDGES
    // entries.
    struct face *f = AllocFace(MAXEDGES);
    f->planenum = FindPlane(TestPlanes(), &up, &f->planeside);
    f->numpoints = (int)pts.size();
    // Points are not projected onto the plane. A z other than 0 stays as given, which is how the
    // tests make faces with points off their plane.
    for (size_t i = 0; i < pts.size(); i++)
        for (int k = 0; k < 3; k++)
            f->pts[i][k] = pts[i][k];
    return f;
}

}  // namespace

TEST(BrushFaces, BoxGivesSixFacesInReverseSideOrder)
{
    ResetCompile();
    int tex = AddTex("wall");
    struct mapbrush *mb = BoxMapBrush(0, 0, 0, 64, 64, 64, tex);
    BrushScratch s;
    // The first build registers the planes (the index brought up to date
    // after it) and grows the scratch tables; of the second, only the brush
    // and its faces stay: the windings the faces were cut from went back.
    LoadHullBrush(s, mb, 0);
    FinishPlaneRegistry(TestPlanes());
    HeapWatch watch;
    struct brush *b = LoadHullBrush(s, mb, 0);
    // Closed before the checks below, so that nothing they allocate is counted against the build.
    watch.Close();
    ASSERT_NE(b, nullptr);
    ExpectLeftExactly(watch, BrushBlocks(b));
    EXPECT_EQ(b->contents, CONTENTS_SOLID);
    // The pointers are equal: the brush takes over the face list built in the scratch and does not
    // copy it.
    EXPECT_EQ(b->faces, s.brush_faces);
    EXPECT_EQ(CountFaces(b->faces), 6);
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(b->mins[k], 0.0);
        EXPECT_EQ(b->maxs[k], 64.0);
    }

    // The list runs from the last side to the first, so sidenum counts down with it: the first
    // face is checked against side 5 and the last against side 0.
    int sidenum = 5;
    for (struct face *f = b->faces; f; f = f->next, sidenum--) {
        SCOPED_TRACE(sidenum);
        const struct plane &side = mb->faces[sidenum].plane;
        int planeside;
        EXPECT_EQ(f->planenum, FindPlane(TestPlanes(), &side, &planeside));
        EXPECT_EQ(f->planeside, planeside);
        EXPECT_EQ(f->texturenum, tex);
        ASSERT_EQ(f->numpoints, 4);
        for (int i = 0; i < 4; i++) {
            // Exact comparison works here because the normals lie along the axes and the corners
            // are whole numbers, so no rounding enters the product.
            EXPECT_EQ(DotProduct(f->pts[i], side.normal), side.dist);
            for (int k = 0; k < 3; k++)
                EXPECT_TRUE(f->pts[i][k] == 0 || f->pts[i][k] == 64);
        }
        // clockwise seen from outside: the turn points against the normal
        vec3 e0, e1, turn;
        // For a top face running (0,0), (0,64), (64,64), e0 is (0,64,0) and e1 is (64,0,0). Their
        // cross product is (0,0,-4096), and its product with the upward normal is -4096, below
        // zero as required.
        VectorSubtract(f->pts[1], f->pts[0], e0);
        VectorSubtract(f->pts[2], f->pts[1], e1);
        CrossProduct(e0, e1, turn);
        EXPECT_LT(DotProduct(turn, side.normal), 0);
    }
    // Two builds and six more lookups still leave six planes, so a plane that is already
    // registered is found again and not added twice.
    EXPECT_EQ(TestPlanes().count, 6);
}

TEST(BrushFaces, RedundantSideGivesNoFace)
{
    ResetCompile();
    int tex = AddTex("wall");
    struct mapbrush *mb = BoxMapBrush(0, 0, 0, 64, 64, 64, tex);
    AddSide(mb, 1, 0, 0, 100, tex);   // lies wholly outside the box
    struct brush *b = LoadHullBrush(mb, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(CountFaces(b->faces), 6);
    EXPECT_EQ(TestPlanes().count, 6);   // the redundant side registers nothing
    // The bounds follow the faces that are left, not the side distances, so the plane at 100 does
    // not widen the box.
    EXPECT_EQ(b->maxs[0], 64.0);
}

TEST(BrushFaces, SnapsCoordinatesWithinAThousandth)
{
    // In the first row 63.9995 lies 0.0005 from 64 and is stored as 64, and 0.0004 becomes 0. In
    // the second row both values are 0.002 from a whole number and must come through unchanged.
    struct {
        double maxx, minx;           // side distances as given
        double storedmax, storedmin; // coordinates as stored
    } cases[] = {
        {64 - 0.0005, 0.0004, 64, 0},
        {64 - 0.002, 0.002, 64 - 0.002, 0.002},
    };
    for (const auto &c : cases) {
        ResetCompile();
        int tex = AddTex("wall");
        struct mapbrush *mb = BoxMapBrush(c.minx, 0, 0, c.maxx, 64, 64, tex);
        struct brush *b = LoadHullBrush(mb, 0);
        ASSERT_NE(b, nullptr);
        // These compare exactly on purpose: a tolerance would hide whether the snap took place.
        EXPECT_EQ(b->maxs[0], c.storedmax);
        EXPECT_EQ(b->mins[0], c.storedmin);
        for (struct face *f = b->faces; f; f = f->next)
            for (int i = 0; i < f->numpoints; i++)
                EXPECT_TRUE(f->pts[i][0] == c.storedmax || f->pts[i][0] == c.storedmin)
                    << f->pts[i][0];
    }
}

TEST(BrushFaces, CoordinateRange)
{
    BrushScratch s;
    // The file's boxes are 16-bit: a corner at exactly 32767 passes; half a
    // unit beyond ends the run, naming the coordinate and the range.
    ResetCompile();
    // CheckFace is called here without LoadHullBrush, so the scratch has to be given the plane
    // registry by hand. A face carries only a plane number, which means nothing without it.
    s.planes = &TestPlanes();
    CheckFace(s, FloorFace({{0, 0, 0}, {0, 64, 0}, {32767, 64, 0}, {32767, 0, 0}}));
    CheckFace(s, FloorFace({{0, -32767, 0}, {0, 0, 0}, {64, 0, 0}, {64, -32767, 0}}));

    int tex = AddTex("wall");
    // Hull 1 grows a box by 16 units sideways, so this one reaches x = 32783 and y = -32783. It
    // must still load with six faces: the file's range does not end the run for faces grown for a
    // clip hull.
    struct brush *b = LoadHullBrush(BoxMapBrush(32700, -32767, 0, 32767, 0, 64, tex), 1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(CountFaces(b->faces), 6);
    // The expected text is matched as a pattern, hence the escaped decimal point.
    EXPECT_FATAL(LoadHullBrush(BoxMapBrush(0, 0, 0, 32767.5, 64, 64, tex), 0),
                 "CheckFace: BUGUS_RANGE: x = 32767\\.500000 is beyond the file's range of -32767 to 32767");
    EXPECT_FATAL(LoadHullBrush(BoxMapBrush(0, 0, -32767.5, 64, 64, 0, tex), 0),
                 "CheckFace: BUGUS_RANGE: z = -32767\\.500000 is beyond");
}

TEST(BrushFaces, OpenBrushIsDropped)
{
    ResetCompile();
    int tex = AddTex("wall");

    // Three sides: an endless corner, cut off only by the base windings.
    struct mapbrush *corner = NewMapBrush();
    AddSide(corner, 1, 0, 0, 64, tex);
    AddSide(corner, 0, 1, 0, 64, tex);
    AddSide(corner, 0, 0, 1, 64, tex);
    // A box without its top.
    struct mapbrush *opentop = BoxMapBrush(0, 0, 0, 64, 64, 64, tex);
    // Only the count is lowered. Side 5, the top, stays in the array but is no longer read as part
    // of the brush.
    opentop->numfaces = 5;
    // A slanted wedge open along its edge.
    struct mapbrush *wedge = NewMapBrush();
    // The two slanted sides keep the points where x <= -|y|, so the wedge closes at x = 0 and runs
    // on towards -x without end, between z = 0 and z = 64.
    AddSide(wedge, 1, 1, 0, 0, tex);
    AddSide(wedge, 1, -1, 0, 0, tex);
    AddSide(wedge, 0, 0, 1, 64, tex);
    AddSide(wedge, 0, 0, -1, 0, tex);

    // Twice: the first pass registers the planes; the second leaves
    // nothing behind, for a dropped brush keeps no face and no winding.
    for (int pass = 0; pass < 2; pass++) {
        HeapWatch watch;
        for (int hull = 0; hull < 3; hull++) {
            for (struct mapbrush *mb : {corner, opentop, wedge}) {
                // A pointer that is not null and is never followed. It shows that the null seen
                // afterwards was really written by the load.
                struct brush *b = (struct brush *)1;
                testing::internal::CaptureStderr();
                std::string out = LoadBrushOutput(mb, hull, &b);
                std::string err = testing::internal::GetCapturedStderr();
                EXPECT_EQ(b, nullptr);
                EXPECT_EQ(out, "WARNING: brush does not close a volume, dropped\n");
                EXPECT_EQ(err, ":0: entity 0, brush 0: WARNING: brush does not close a volume, dropped\n");
            }
        }
        watch.Close();
        if (pass == 1)
            ExpectLeftExactly(watch, {});
    }

    // Closed brushes whose corners lie exactly at the base windings' extent
    // or beyond it, or are made by four slanted sides, are kept.
    for (struct mapbrush *mb : {BoxMapBrush(-8192, -8192, 0, 8192, 8192, 64, tex),
                                BoxMapBrush(0, 0, 0, 8192, 8192, 8192, tex),
                                BoxMapBrush(0, 0, 0, 10000, 64, 64, tex)}) {
        struct brush *b = LoadHullBrush(mb, 0);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(CountFaces(b->faces), 6);
    }
    struct mapbrush *tetra = NewMapBrush();
    AddSide(tetra, 0, 0, -1, 0, tex);
    AddSide(tetra, -1, 0, 0, 0, tex);
    AddSide(tetra, 0, -1, 0, 0, tex);
    // The distance is measured along the unit normal, so the plane x + y + z = 64 needs 64 /
    // sqrt(3), about 36.95. The corners are then the origin and the points 64 units out on each
    // axis.
    AddSide(tetra, 1, 1, 1, 64 / sqrt(3.0), tex);
    struct brush *b = LoadHullBrush(tetra, 1);
    ASSERT_NE(b, nullptr);
    // Only a lower bound: four sides must give at least four faces, and growing slanted sides for
    // hull 1 may add more.
    EXPECT_GE(CountFaces(b->faces), 4);
}

TEST(BrushFaces, InwardFacingOrEmptyBrushIsDropped)
{
    ResetCompile();
    int tex = AddTex("wall");
    // Each pair of sides contradicts itself: x <= 0 together with x >= 64, and likewise for y and
    // z. No point satisfies them, so every side is cut away completely.
    struct mapbrush *inward = NewMapBrush();
    AddSide(inward, 1, 0, 0, 0, tex);
    AddSide(inward, -1, 0, 0, -64, tex);
    AddSide(inward, 0, 1, 0, 0, tex);
    AddSide(inward, 0, -1, 0, -64, tex);
    AddSide(inward, 0, 0, 1, 0, tex);
    AddSide(inward, 0, 0, -1, -64, tex);
    struct mapbrush *empty = NewMapBrush();

    // The second pass, its planes registered by the first, leaves nothing.
    for (int pass = 0; pass < 2; pass++) {
        HeapWatch watch;
        for (int hull = 0; hull < 3; hull++) {
            for (struct mapbrush *mb : {inward, empty}) {
                struct brush *b = (struct brush *)1;
                std::string out = LoadBrushOutput(mb, hull, &b);
                EXPECT_EQ(b, nullptr);
                // This differs from the open brush's warning: here no face is left at all, while
                // an open brush has faces that do not enclose a volume.
                EXPECT_EQ(out, "WARNING: couldn't create brush faces\n");
            }
        }
        watch.Close();
        if (pass == 1)
            ExpectLeftExactly(watch, {});
    }
}

TEST(BrushCheckFace, AcceptsConvexClockwiseFaces)
{
    BrushScratch s;
    ResetCompile();
    s.planes = &TestPlanes();
    CheckFace(s, FloorFace({{0, 0, 0}, {0, 64, 0}, {64, 64, 0}, {64, 0, 0}}));
    // within the on-plane tolerance
    CheckFace(s, FloorFace({{0, 0, 0.01}, {0, 64, -0.01}, {64, 64, 0}, {64, 0, 0}}));
    // the same square seen from below, on the back of the plane
    struct face *f = FloorFace({{0, 0, 0}, {64, 0, 0}, {64, 64, 0}, {0, 64, 0}});
    // Turning the face to the back of the plane reverses its normal, so this point order becomes
    // clockwise. With planeside left at 0 the same four points are refused as non-convex in the
    // Failures test.
    f->planeside = 1;
    CheckFace(s, f);
    // a reflex point bending the outline in by less than the 0.01 edge slack
    CheckFace(s, FloorFace({{0, 0, 0}, {0, 64, 0}, {32, 64 - 0.004, 0}, {64, 64, 0}, {64, 0, 0}}));
    // CheckFace returns nothing and ends the run on a bad face, so getting this far is the result
    // being tested.
    SUCCEED();
}

TEST(BrushCheckFace, Failures)
{
    BrushScratch s;
    // Rows sit just past each limit: 0.02 off the plane against an accepted 0.01, and an edge only
    // 0.005 long. For the reflex point, the edge from (0,64) through (32,63.994) reaches y =
    // 63.988 at x = 64, so the corner (64,64) lies 0.012 outside it, over the 0.01 slack. A dent
    // of 0.004 gives 0.008 and passes. In the last three rows two faults compete, and the one met
    // at the earlier point must be reported.
    struct {
        std::vector<std::vector<double>> pts;
        const char *message;
    } cases[] = {
        {{{0, 0, 0}, {0, 64, 0}}, "CheckFace: 2 points"},
        {{}, "CheckFace: 0 points"},
        {{{-32767.5, 0, 0}, {0, 64, 0}, {64, 64, 0}, {64, 0, 0}},
         "CheckFace: BUGUS_RANGE: x = -32767\\.500000"},
        {{{0, 0, 0}, {0, 64, 0}, {64, 64, 32768}, {64, 0, 0}}, "CheckFace: BUGUS_RANGE: z = 32768\\.000000"},
        {{{0, 0, 0}, {0, 64, 0}, {64, 64, 0.02}, {64, 0, 0}}, "CheckFace: point off plane"},
        {{{0, 0, 0}, {0, 0.005, 0}, {0, 64, 0}, {64, 64, 0}, {64, 0, 0}},
         "CheckFace: degenerate edge"},
        {{{0, 0, 0}, {64, 0, 0}, {64, 64, 0}, {0, 64, 0}}, "CheckFace: non-convex"},   // anticlockwise
        {{{0, 0, 0}, {0, 64, 0}, {32, 32, 0}, {64, 64, 0}, {64, 0, 0}}, "CheckFace: non-convex"},
        {{{0, 0, 0}, {0, 64, 0}, {32, 64 - 0.006, 0}, {64, 64, 0}, {64, 0, 0}},
         "CheckFace: non-convex"},
        // each point is checked fully before the next one
        {{{0, 0, 0}, {0, 0.005, 0}, {0, 64, 0.02}, {64, 64, 0}, {64, 0, 0}},
         "CheckFace: degenerate edge"},
        {{{0, 0, 0}, {64, 0, 0}, {64, 64, 0.02}, {0, 64, 0}}, "CheckFace: non-convex"},
        {{{0, 0, 0.02}, {0, 64, 0}, {64, 64, 32768}, {64, 0, 0}}, "CheckFace: point off plane"},
    };
    for (const auto &c : cases) {
        // The reset has to come before FloorFace, which registers the plane that CheckFace later
        // looks up by number.
        ResetCompile();
        s.planes = &TestPlanes();
        struct face *f = FloorFace(c.pts);
        EXPECT_FATAL(CheckFace(s, f), c.message);
    }
}

TEST(BrushContents, FromTheFirstTextureName)
{
    // Marks rows where the load must return null. It must differ from every CONTENTS_ value in the
    // table, or such a row would be checked the wrong way.
    const int SKIPPED = 0;
    // Clip brushes are solid in hulls 1 and 2 and skipped in hull 0, in the world or not. Liquid
    // and sky names count only for the world: liquids exist in hull 0 alone, while sky turns solid
    // in the clip hulls. A leading star that matches neither lava nor slime means water, so "*lav"
    // is water. Elsewhere these names are plain solid. Case is ignored.
    struct {
        const char *name;
        int world;
        int hull;
        int contents;
    } cases[] = {
        {"clip", 1, 0, SKIPPED},
        {"CLIP", 1, 1, CONTENTS_SOLID},
        {"Clip", 1, 2, CONTENTS_SOLID},
        {"clip", 0, 0, SKIPPED},
        {"clip", 0, 1, CONTENTS_SOLID},
        {"clipper", 1, 0, CONTENTS_SOLID},   // the whole name is compared
        {"*lava1", 1, 0, CONTENTS_LAVA},
        {"*LAVA", 1, 0, CONTENTS_LAVA},
        {"*lav", 1, 0, CONTENTS_WATER},
        {"*slime0", 1, 0, CONTENTS_SLIME},
        {"*Slime", 1, 0, CONTENTS_SLIME},
        {"*water1", 1, 0, CONTENTS_WATER},
        {"*04awater", 1, 0, CONTENTS_WATER},
        {"*lava1", 1, 1, SKIPPED},
        {"*slime", 1, 2, SKIPPED},
        {"*water", 1, 1, SKIPPED},
        {"sky4", 1, 0, CONTENTS_SKY},
        {"SKY1", 1, 0, CONTENTS_SKY},
        {"Sky", 1, 0, CONTENTS_SKY},
        {"sky4", 1, 1, CONTENTS_SOLID},
        {"sky4", 1, 2, CONTENTS_SOLID},
        {"skull", 1, 0, CONTENTS_SOLID},
        {"wall", 1, 0, CONTENTS_SOLID},
        {"wall", 1, 2, CONTENTS_SOLID},
        {"*water", 0, 0, CONTENTS_SOLID},
        {"*lava", 0, 1, CONTENTS_SOLID},
        {"*slime", 0, 2, CONTENTS_SOLID},
        {"sky4", 0, 0, CONTENTS_SOLID},
        {"sky4", 0, 2, CONTENTS_SOLID},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " world " << c.world << " hull " << c.hull);
        ResetCompile();
                int tex = AddTex(c.name);
        // All six sides share the texture, so these rows do not depend on which side decides the
        // contents.
        struct brush *b = LoadHullBrush(BoxMapBrush(0, 0, 0, 64, 64, 64, tex), c.hull, c.world);
        if (c.contents == SKIPPED) {
            EXPECT_EQ(b, nullptr);
        } else {
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->contents, c.contents);
        }
    }
}

TEST(BrushContents, OnlyTheFirstSideDecides)
{
    ResetCompile();
    int wall = AddTex("wall");
    int sky = AddTex("sky1");

    struct mapbrush *skyfirst = BoxMapBrush(0, 0, 0, 64, 64, 64, wall);
    skyfirst->faces[0].texinfo = sky;
    struct brush *b = LoadHullBrush(skyfirst, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->contents, CONTENTS_SKY);
    // every face keeps its own side's texture; side 0 comes last
    for (struct face *f = b->faces; f; f = f->next)
        EXPECT_EQ(f->texturenum, f->next ? wall : sky);

    struct mapbrush *skylast = BoxMapBrush(0, 0, 0, 64, 64, 64, wall);
    skylast->faces[5].texinfo = sky;
    b = LoadHullBrush(skylast, 0);
    ASSERT_NE(b, nullptr);
    // Side 5 makes the first face in the list, so contents read from the first face instead of the
    // first side would come out as sky here.
    EXPECT_EQ(b->contents, CONTENTS_SOLID);
}

TEST(BrushContents, ClipHullFacesUseTexinfoZero)
{
    ResetCompile();
    // Takes index 0, so that "wall" gets another one. Otherwise the check below could not tell a
    // face reset to 0 from one that kept its texture.
    AddTex("first");
    int tex = AddTex("wall");
    struct mapbrush *mb = BoxMapBrush(0, 0, 0, 64, 64, 64, tex);
    for (int hull = 0; hull < 3; hull++) {
        struct brush *b = LoadHullBrush(mb, hull);
        ASSERT_NE(b, nullptr);
        for (struct face *f = b->faces; f; f = f->next)
            EXPECT_EQ(f->texturenum, hull ? 0 : tex) << "hull " << hull;
    }
    // the map brush itself is left alone
    EXPECT_EQ(mb->faces[0].texinfo, tex);
    // The same map brush is loaded for three hulls in turn. If growing it for hull 1 moved the
    // stored side, hull 2 would start from 80 instead of 64.
    EXPECT_EQ(mb->faces[1].plane.dist, 64.0);
}

TEST(BrushSet, NonSolidFirstThenSolidInMapOrder)
{
    ResetCompile();
    int wall = AddTex("wall");
    int water = AddTex("*water");
    int slime = AddTex("*slime");
    // map order A (solid), B (water), C (solid), D (slime), 100 units apart in x
    struct entity world = {};
    AddToEntity(&world, BoxMapBrush(0, 0, 0, 64, 64, 64, wall));
    AddToEntity(&world, BoxMapBrush(100, 0, 0, 164, 64, 64, water));
    AddToEntity(&world, BoxMapBrush(200, 0, 0, 264, 64, 64, wall));
    AddToEntity(&world, BoxMapBrush(300, 0, 0, 364, 64, 64, slime));

    // The entity's list holds D, C, B, A. Non-solid brushes keep that order, D before B, and the
    // solids follow as A, C. In hull 1 the box grows by 16 sideways, 32 down and 24 up, so C's far
    // side at 264 becomes 280. Hull 2 grows by 32, 64 and 24. The skipped liquids must not widen
    // the set: with D it would reach 380 in hull 1.
    struct {
        int hull;
        std::vector<double> minx;   // brushes in list order, by their mins x
        std::vector<int> contents;
        double setmins[3], setmaxs[3];
    } cases[] = {
        {0, {300, 100, 0, 200}, {CONTENTS_SLIME, CONTENTS_WATER, CONTENTS_SOLID, CONTENTS_SOLID},
         {0, 0, 0}, {364, 64, 64}},
        {1, {-16, 184}, {CONTENTS_SOLID, CONTENTS_SOLID}, {-16, -16, -32}, {280, 80, 88}},
        {2, {-32, 168}, {CONTENTS_SOLID, CONTENTS_SOLID}, {-32, -32, -64}, {296, 96, 88}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hull);
        Hull h = TestHull(c.hull);
        struct brushset *bs = Brush_LoadEntity(h, &world);
        // The set is both returned and kept in the hull, and the two must be the same object.
        EXPECT_EQ(h.brushset, bs);
        std::vector<double> minx;
        std::vector<int> contents;
        for (struct brush *b = bs->brushes; b; b = b->next) {
            // The boxes start at different x, so the lower x bound is enough to tell which brush
            // stands where in the list.
            minx.push_back(b->mins[0]);
            contents.push_back(b->contents);
        }
        EXPECT_EQ(minx, c.minx);
        EXPECT_EQ(contents, c.contents);
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(bs->mins[k], c.setmins[k]);
            EXPECT_EQ(bs->maxs[k], c.setmaxs[k]);
        }
    }
}

TEST(BrushSet, ClipOnlyEntityIsEmptyInHullZero)
{
    ResetCompile();
    LoadMapText("{\n\"classname\" \"worldspawn\"\n" + BoxBrush(0, 0, 0, 256, 256, 16) + "}\n" +
                "{\n\"classname\" \"func_wall\"\n" + BoxBrush(0, 0, 16, 64, 64, 80, "clip") +
                BoxBrush(100, 0, 16, 164, 64, 80, "CLIP") + "}\n");
    ASSERT_EQ(TestRun().map.num_entities, 2);
    Hull h0 = TestHull(0, false);
    struct brushset *bs = Brush_LoadEntity(h0, &TestRun().map.entities[1]);
    EXPECT_EQ(bs->brushes, nullptr);
    // With no brush the bounds keep their inverted start values, minimum above maximum, so code
    // that reads them must first know that the set is not empty.
    EXPECT_EQ(bs->mins[0], 99999.0);
    EXPECT_EQ(bs->maxs[0], -99999.0);

    Hull h1 = TestHull(1, false);
    bs = Brush_LoadEntity(h1, &TestRun().map.entities[1]);
    int n = 0;
    for (struct brush *b = bs->brushes; b; b = b->next, n++)
        EXPECT_EQ(b->contents, CONTENTS_SOLID);
    EXPECT_EQ(n, 2);
    // Both clip boxes count here: 0 - 16 gives -16 from the first, and 164 + 16 gives 180 from the
    // second.
    EXPECT_EQ(bs->mins[0], -16.0);
    EXPECT_EQ(bs->maxs[0], 180.0);
}

TEST(BrushSet, SkippedAndFailedBrushesAreNotCounted)
{
    ResetCompile();
    // The heading and the count are expected only with verbose on. It is switched off again below
    // so that the setting does not carry over.
    TestRun().verbose = 1;
    int wall = AddTex("wall");
    struct entity world = {};
    AddToEntity(&world, BoxMapBrush(0, 0, 0, 64, 64, 64, wall));
    AddToEntity(&world, NewMapBrush());
    AddToEntity(&world, BoxMapBrush(0, 0, 0, 64, 64, 64, AddTex("clip")));
    testing::internal::CaptureStdout();
    Hull h = TestHull(0);
    struct brushset *bs = Brush_LoadEntity(h, &world);
    std::string out = testing::internal::GetCapturedStdout();
    TestRun().verbose = 0;
    // Of three brushes only the box is counted. The one without sides gives the warning, and the
    // clip brush is passed over without a line of its own.
    EXPECT_EQ(out,
              "--- Brush_LoadEntity ---\n"
              "WARNING: couldn't create brush faces\n"
              "1 brushes read\n");
    ASSERT_NE(bs->brushes, nullptr);
    EXPECT_EQ(bs->brushes->next, nullptr);
}
