// Outside fill: occupants, the checking and filling floods, the leak
// report and the leak trail.
#include <algorithm>
#include <array>
#include <cstdio>
#include <sstream>
#include <vector>

#include "pointcontents.h"
#include "treefixture.h"

using namespace nodetree;

namespace {

struct face *FaceWithPoints()
{
    struct face *f = AllocFace(MAXEDGES);
    f->numpoints = 4;
    return f;
}

// Carves the cube |x|, |y|, |z| < d out of the space around it: six slab
// leaves of the given contents (+x, -x, +y, -y, +z, -z), inner inside.
struct node *Shell(double d, int contents, struct node *inner, struct node *slabs[6])
{
    struct node *chain = inner;
    for (int axis = 2; axis >= 0; axis--) {
        slabs[axis * 2] = Leaf(contents);
        slabs[axis * 2 + 1] = Leaf(contents);
        struct node *low = Split(AxisPlane(axis, -d), chain, slabs[axis * 2 + 1]);
        chain = Split(AxisPlane(axis, d), slabs[axis * 2], low);
    }
    return chain;
}

// A room |x|, |y|, |z| < 56 inside walls 8 thick, in the world box of
// brushes up to +-64 (+-88 with the margin). Every outside slab and the
// room carry one face.
struct Room {
    struct node *root;
    struct node *outer[6];
    struct node *wall[6];
    struct node *room;
    struct face *outerface[6];
    struct face *roomface;
    Hull h = RunHull();   // its brushset holds the world box
};

Room BuildRoom()
{
    Room r;
    SetWorldBounds(r.h, -64, 64);
    r.room = Leaf(CONTENTS_EMPTY);
    r.roomface = FaceWithPoints();
    r.room->markfaces = (struct face **)calloc(2, sizeof(struct face *));
    r.room->markfaces[0] = r.roomface;
    struct node *walls = Shell(56, CONTENTS_SOLID, r.room, r.wall);
    r.root = Shell(64, CONTENTS_EMPTY, walls, r.outer);
    for (int i = 0; i < 6; i++) {
        r.outerface[i] = FaceWithPoints();
        r.outer[i]->markfaces = (struct face **)calloc(2, sizeof(struct face *));
        r.outer[i]->markfaces[0] = r.outerface[i];
    }
    return r;
}

void SetEntities(std::initializer_list<std::array<double, 3>> origins)
{
    TestRun().map.num_entities = 1;
    for (const auto &o : origins) {
        VectorCopy(o.data(), TestRun().map.entities[TestRun().map.num_entities].origin);
        TestRun().map.num_entities++;
    }
}

std::string LeakPath()
{
    std::string path = TestDir() + "/room.pts";
    snprintf(TestRun().pointfilename, sizeof(TestRun().pointfilename), "%s", path.c_str());
    return path;
}

std::vector<int> AllContents(const Room &r)
{
    std::vector<int> c;
    for (int i = 0; i < 6; i++) {
        c.push_back(r.outer[i]->contents);
        c.push_back(r.wall[i]->contents);
    }
    c.push_back(r.room->contents);
    return c;
}

bool RunFill(Room &r, std::string *out)
{
    TestRun().verbose = 1;
    r.h.verbose = true;
    bool filled;
    *out = CaptureOutput([&] { filled = FillOutside(r.h, r.root); });
    TestRun().verbose = 0;
    return filled;
}

const std::string kBanner(40, '!');

struct portal *PointPortal(const std::vector<Pt> &pts)
{
    struct portal *p = AllocPortal();
    p->winding = MakeTestWinding(pts);
    return p;
}

}  // namespace

TEST(OutsideFill, PointInLeafSendsOnPlanePointsBack)
{
    ResetCompile();
    Room r = BuildRoom();
    struct Case {
        std::array<double, 3> p;
        struct node *leaf;
    } cases[] = {
        {{0, 0, 0}, r.room},       {{70, 0, 0}, r.outer[0]},  {{64, 0, 0}, r.wall[0]},
        {{64.001, 0, 0}, r.outer[0]}, {{-56, 0, 0}, r.wall[1]}, {{0, 0, -80}, r.outer[5]},
        {{0, 60, 0}, r.wall[2]},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PointInLeaf(TestPlaneTable(), r.root, c.p.data()), c.leaf) << c.p[0] << " " << c.p[1] << " " << c.p[2];

    EXPECT_TRUE(PlaceOccupant(TestPlaneTable(), 3, vec3_origin, r.root));
    EXPECT_TRUE(PlaceOccupant(TestPlaneTable(), 5, vec3_origin, r.root));
    EXPECT_EQ(r.room->occupied, 5);   // the later entity wins
    vec3 inwall = {60, 0, 0};
    EXPECT_FALSE(PlaceOccupant(TestPlaneTable(), 7, inwall, r.root));
    EXPECT_EQ(r.wall[0]->occupied, 0);
}

TEST(OutsideFill, SealedRoomFillsTheOutside)
{
    ResetCompile();
    Room r = BuildRoom();
    PortalizeWorld(r.h, r.root);
    std::vector<struct portal *> made = TreePortals(r.root, &r.h.portals.outside_node);
    SetEntities({{10, 20, 30}});
    std::string path = LeakPath();
    std::string out;

    EXPECT_TRUE(RunFill(r, &out));
    EXPECT_EQ(out, "----- FillOutside ----\n  12 outleafs\n");
    EXPECT_TRUE(FileExists(path));
    EXPECT_EQ(ReadFileText(path), "");
    EXPECT_EQ(r.h.fill.leakfile, nullptr);

    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(r.outer[i]->contents, CONTENTS_SOLID);
        EXPECT_EQ(r.outerface[i]->numpoints, 0);
        EXPECT_EQ(r.wall[i]->contents, CONTENTS_SOLID);
    }
    EXPECT_EQ(r.room->contents, CONTENTS_EMPTY);
    EXPECT_EQ(r.room->occupied, 1);
    EXPECT_EQ(r.roomface->numpoints, 4);
    EXPECT_EQ(r.h.fill.outleafs, 12);

    // The fill makes and drops no portal.
    EXPECT_EQ(TreePortals(r.root, &r.h.portals.outside_node), made);
    std::vector<const void *> blocks = PortalBlocks(made);
    FreeAllPortals(r.root);
    EXPECT_TRUE(TreePortals(r.root, &r.h.portals.outside_node).empty());
    ExpectReleased(blocks);
}

TEST(OutsideFill, HoleLeaksAndChangesNothing)
{
    ResetCompile();
    Room r = BuildRoom();
    r.wall[0]->contents = CONTENTS_EMPTY;   // the +x wall is open
    PortalizeWorld(r.h, r.root);
    SetEntities({{10, 20, 30}, {0, 0, 0}, {-20, -20, -20}});   // 3 shares the room with 1
    std::string path = LeakPath();
    std::vector<int> before = AllContents(r);
    std::string out;

    EXPECT_FALSE(RunFill(r, &out));
    EXPECT_EQ(r.h.fill.hit_occupied, 3);
    EXPECT_EQ(r.room->occupied, 3);
    EXPECT_EQ(AllContents(r), before);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(r.outerface[i]->numpoints, 4);
    EXPECT_EQ(out, "----- FillOutside ----\n" + kBanner +
                       "\nreached occupant at: ( -20, -20, -20)\n"
                       "no filling performed\n"
                       "leak file written to " +
                       path + "\n" + kBanner + "\n");

    // The trail: points 2 units apart running from the outside toward the
    // room, all inside the world box.
    std::string text = ReadFileText(path);
    ASSERT_FALSE(text.empty());
    std::istringstream lines(text);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        double x, y, z;
        char rest;
        ASSERT_EQ(sscanf(line.c_str(), "%lf %lf %lf%c", &x, &y, &z, &rest), 3) << line;
        for (double v : {x, y, z}) {
            EXPECT_GE(v, -88);
            EXPECT_LE(v, 88);
        }
        n++;
    }
    EXPECT_GT(n, 0);
    EXPECT_EQ(text.back(), '\n');
}

TEST(OutsideFill, SkyRules)
{
    // A sky wall seals the room (the flood enters sky but not the empty
    // room behind it); an entity standing in sky is reached without a leak.
    ResetCompile();
    {
        Room r = BuildRoom();
        r.wall[0]->contents = CONTENTS_SKY;
        PortalizeWorld(r.h, r.root);
        SetEntities({{10, 20, 30}});
        LeakPath();
        std::string out;
        EXPECT_TRUE(RunFill(r, &out));
        EXPECT_EQ(r.wall[0]->contents, CONTENTS_SOLID);
        EXPECT_EQ(r.room->contents, CONTENTS_EMPTY);
        EXPECT_EQ(out, "----- FillOutside ----\n  14 outleafs\n");
    }
    ResetCompile();
    {
        Room r = BuildRoom();
        r.wall[0]->contents = CONTENTS_EMPTY;
        r.room->contents = CONTENTS_SKY;
        PortalizeWorld(r.h, r.root);
        SetEntities({{10, 20, 30}});
        std::string path = LeakPath();
        std::string out;
        EXPECT_TRUE(RunFill(r, &out));
        EXPECT_EQ(ReadFileText(path), "");
        EXPECT_EQ(r.room->contents, CONTENTS_SOLID);
        EXPECT_EQ(r.roomface->numpoints, 0);
    }
}

TEST(OutsideFill, NoOccupantMeansNoFill)
{
    struct Case {
        std::vector<std::array<double, 3>> origins;
    } cases[] = {
        {{}},                    // no point entities
        {{{0, 0, 0}}},           // at the map origin, inside the room
        {{{0.0005, 0, -0.001}}},  // within 0.001 of the origin
        {{{60, 0, 0}}},          // inside a wall
    };
    for (const Case &c : cases) {
        ResetCompile();
        Room r = BuildRoom();
        PortalizeWorld(r.h, r.root);
        TestRun().map.num_entities = 1;
        for (const auto &o : c.origins)
            VectorCopy(o.data(), TestRun().map.entities[TestRun().map.num_entities++].origin);
        std::string path = LeakPath();
        r.h.hullnum = 2;
        std::string out;
        bool filled = RunFill(r, &out);
        EXPECT_FALSE(filled);
        EXPECT_EQ(out,
                  "----- FillOutside ----\n"
                  "Hullnum 2: No entities in empty space -- no filling performed\n");
        EXPECT_EQ(r.room->occupied, 0);
        EXPECT_EQ(r.wall[0]->occupied, 0);
        EXPECT_FALSE(FileExists(path));
        EXPECT_EQ(r.outer[0]->contents, CONTENTS_EMPTY);
    }
}

TEST(OutsideFill, ClipHullLeakReportsWithoutAFile)
{
    ResetCompile();
    Room r = BuildRoom();
    r.wall[3]->contents = CONTENTS_WATER;   // -y wall: water is no seal
    PortalizeWorld(r.h, r.root);
    SetEntities({{10, 20, 30}});
    std::string path = LeakPath();
    r.h.hullnum = 1;
    std::string out;
    bool filled = RunFill(r, &out);

    EXPECT_FALSE(filled);
    EXPECT_EQ(r.h.fill.hit_occupied, 1);
    EXPECT_NE(out.find("reached occupant at: (  10,  20,  30)\n"), std::string::npos);
    EXPECT_NE(out.find("leak file written to " + path + "\n"), std::string::npos);
    EXPECT_FALSE(FileExists(path));
    EXPECT_EQ(r.h.fill.prevleaknode, nullptr);   // the trail is not followed
}

TEST(OutsideFill, NofillSkips)
{
    ResetCompile();
    Room r = BuildRoom();
    SetEntities({{10, 20, 30}});
    std::string path = LeakPath();
    TestRun().nofill = 1;
    std::string out;
    bool filled = RunFill(r, &out);
    TestRun().nofill = 0;
    EXPECT_FALSE(filled);
    EXPECT_EQ(out, "----- FillOutside ----\nskipped\n");
    EXPECT_EQ(r.room->occupied, 0);
    EXPECT_FALSE(FileExists(path));
}

TEST(OutsideFill, UnwritableLeakFileIsFatal)
{
    ResetCompile();
    Room r = BuildRoom();
    PortalizeWorld(r.h, r.root);
    SetEntities({{10, 20, 30}});
    snprintf(TestRun().pointfilename, sizeof(TestRun().pointfilename), "%s", (TestDir() + "/missing/x.pts").c_str());
    EXPECT_FATAL(FillOutside(r.h, r.root), "Couldn't open .*missing/x.pts");
}

TEST(OutsideFill, FailuresAreFatal)
{
    ResetCompile();
    Room r = BuildRoom();
    SetEntities({{10, 20, 30}});
    r.h.portals.outside_node.portals = nullptr;   // never portalized
    EXPECT_FATAL(FillOutside(r.h, r.root), "FillOutside: the world has no portals");

    // A trail that cannot be written.
    if (FileExists("/dev/full")) {
        r.wall[0]->contents = CONTENTS_EMPTY;
        PortalizeWorld(r.h, r.root);
        snprintf(TestRun().pointfilename, sizeof(TestRun().pointfilename), "/dev/full");
        EXPECT_FATAL(FillOutside(r.h, r.root), "Error writing /dev/full");
    }
}

TEST(OutsideFill, LeakTrailSteps)
{
    // The outer portal's mid point weights later points more: (0, 4, 8)
    // gives 5, not the centroid 4.
    const std::vector<Pt> outer = {{0, 0, 0}, {4, 0, 0}, {8, 0, 0}};
    struct Case {
        double inner_x;   // mid point of the portal nearer the entity
        const char *text;
    } cases[] = {
        {15, "5.000000 0.000000 0.000000\n7.000000 0.000000 0.000000\n"
             "9.000000 0.000000 0.000000\n11.000000 0.000000 0.000000\n"},
        {7, ""},
        {7.5, "5.000000 0.000000 0.000000\n"},
        // 4.00000001 apart is 4 as a float: one step, not two.
        {9.00000001, "5.000000 0.000000 0.000000\n"},
        {-1, "5.000000 0.000000 0.000000\n3.000000 0.000000 0.000000\n"},
    };
    for (const Case &c : cases) {
        ResetCompile();
        Hull h = RunHull();
        struct portal *in = PointPortal({{c.inner_x, 0, 0}});
        struct portal *out = PointPortal(outer);
        h.fill.leakfile = tmpfile();
        ASSERT_NE(h.fill.leakfile, nullptr);
        h.fill.prevleaknode = nullptr;
        MarkLeakTrail(h, in);   // the first call only records its portal
        EXPECT_EQ(h.fill.prevleaknode, in);
        EXPECT_EQ(ftell(h.fill.leakfile), 0);
        MarkLeakTrail(h, out);
        EXPECT_EQ(h.fill.prevleaknode, out);
        long n = ftell(h.fill.leakfile);
        rewind(h.fill.leakfile);
        std::string text(n, '\0');
        ASSERT_EQ(fread(&text[0], 1, n, h.fill.leakfile), (size_t)n);
        fclose(h.fill.leakfile);
        h.fill.leakfile = nullptr;
        EXPECT_EQ(text, c.text) << c.inner_x;
    }

    // Outside the drawing hull nothing is recorded or written.
    ResetCompile();
    Hull h = TestHull(1);
    MarkLeakTrail(h, PointPortal(outer));
    EXPECT_EQ(h.fill.prevleaknode, nullptr);
}

TEST(OutsideFill, ClearOutFacesEmptiesOnlySolidLeaves)
{
    ResetCompile();
    Room r = BuildRoom();
    r.outer[2]->contents = CONTENTS_SOLID;
    struct face dummy = {};
    r.outer[2]->faces = &dummy;
    r.room->faces = &dummy;
    ClearOutFaces(r.root);   // the solid walls have no face references at all
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(r.outerface[i]->numpoints, i == 2 ? 0 : 4);
    EXPECT_EQ(r.outer[2]->faces, nullptr);
    EXPECT_EQ(r.room->faces, &dummy);
    EXPECT_EQ(r.roomface->numpoints, 4);
}

// ----------------------------------------------------------------------
// The same checks on trees built by the real compile stages.
// ----------------------------------------------------------------------

namespace {

// A room 0..256 x 0..256 x 0..128 with 16-unit walls and a player inside;
// with a hole, the +x wall has a gap between y = 96 and y = 160.
std::string RoomMap(bool hole)
{
    return RoomWorld(hole) + "{\n\"classname\" \"info_player_start\"\n\"origin\" \"128 128 64\"\n}\n";
}

struct node *CompileWorld(Hull &h, const std::string &map)
{
    LoadMapText(map);
    h = TestHull(0);
    struct brushset *bs = Brush_LoadEntity(h, &TestRun().map.entities[0]);
    struct surface *surfs = CSGFaces(h, bs);
    struct node *tree = SolidBSP(h, surfs, true);
    PortalizeWorld(h, tree);
    return tree;
}

bool InsideRoom(const vec3 p)
{
    return p[0] >= 0 && p[0] <= 256 && p[1] >= 0 && p[1] <= 256 && p[2] >= 0 && p[2] <= 128;
}

}  // namespace

TEST(OutsideFillMap, SealedRoomLosesItsOuterFaces)
{
    ResetCompile();
    std::string path = LeakPath();
    // The face points are needed afterwards; remember each face's centre
    // before the fill empties it.
    Hull h = RunHull();
    struct node *tree = CompileWorld(h, RoomMap(false));
    std::vector<struct face *> faces;
    CollectNodeFaces(tree, faces);
    std::vector<std::array<double, 3>> centres;
    for (struct face *f : faces) {
        std::array<double, 3> c = {0, 0, 0};
        for (int i = 0; i < f->numpoints; i++)
            for (int j = 0; j < 3; j++)
                c[j] += f->pts[i][j] / f->numpoints;
        centres.push_back(c);
    }

    std::string out;
    TestRun().verbose = 1;
    h.verbose = true;
    testing::internal::CaptureStdout();
    bool filled = FillOutside(h, tree);
    out = testing::internal::GetCapturedStdout();
    TestRun().verbose = 0;

    EXPECT_TRUE(filled) << out;
    EXPECT_TRUE(FileExists(path));
    EXPECT_EQ(ReadFileText(path), "");
    int kept = 0, emptied = 0;
    for (size_t i = 0; i < faces.size(); i++) {
        bool inside = InsideRoom(centres[i].data());
        EXPECT_EQ(faces[i]->numpoints > 0, inside)
            << centres[i][0] << " " << centres[i][1] << " " << centres[i][2];
        (inside ? kept : emptied)++;
    }
    EXPECT_GT(kept, 0);
    EXPECT_GT(emptied, 0);

    vec3 room = {128, 128, 64}, beyond = {-30, 128, 64}, below = {128, 128, -30};
    EXPECT_EQ(PointInLeaf(TestPlaneTable(), tree, room)->contents, CONTENTS_EMPTY);
    EXPECT_EQ(PointInLeaf(TestPlaneTable(), tree, room)->occupied, 1);
    EXPECT_EQ(PointInLeaf(TestPlaneTable(), tree, beyond)->contents, CONTENTS_SOLID);
    EXPECT_EQ(PointInLeaf(TestPlaneTable(), tree, below)->contents, CONTENTS_SOLID);
    FreeAllPortals(tree);
}

namespace {

std::string SidePoints(const Pt &a, const Pt &b, const Pt &c)
{
    char buf[160];
    snprintf(buf, sizeof(buf), "( %g %g %g ) ( %g %g %g ) ( %g %g %g ) wall 0 0 0 1 1\n", a.x, a.y, a.z, b.x, b.y, b.z,
             c.x, c.y, c.z);
    return buf;
}

// A room 0..256 x -144..128 x 0..128, water up to z = 48, whose -x wall is
// a wedge standing on its edge: the edge x = 0, y = 0 touches the -y face
// of the block (-64..64) x (0..144) and parts the room from a pocket that
// lies open to the outside. The block's -y face at y = 0 thus fronts the
// pocket for x < 0 and the room for x > 0, in the water and above it.
std::string PocketMap()
{
    std::string m = "{\n\"classname\" \"worldspawn\"\n\"wad\" \"torvex.wad\"\n";
    m += BoxBrush(-64, -160, -16, 272, 144, 0, "floor");
    m += BoxBrush(-64, -160, 128, 272, 144, 144, "ceiling");
    m += BoxBrush(-64, 0, 0, 64, 144, 128);
    m += "{\n";
    m += SidePoints({0, 0, 0}, {16, -144, 0}, {0, 0, 128});
    m += SidePoints({0, 0, 0}, {0, 0, 128}, {-16, -144, 0});
    m += SidePoints({-16, -144, 0}, {-16, -144, 128}, {16, -144, 0});
    m += SidePoints({-16, -144, 0}, {16, -144, 0}, {-16, 0, 0});
    m += SidePoints({-16, -144, 128}, {-16, 0, 128}, {16, -144, 128});
    m += "}\n";
    m += BoxBrush(0, -160, 0, 272, -144, 128);
    m += BoxBrush(256, -144, 0, 272, 144, 128);
    m += BoxBrush(64, 128, 0, 256, 144, 128);
    m += BoxBrush(-64, -144, 0, 256, 128, 48, "*water0");
    return m + "}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"160 -64 80\"\n}\n";
}

}  // namespace

TEST(OutsideFillMap, FaceFrontingThePocketAndTheRoomKeepsItsRoomPart)
{
    ResetCompile();
    LeakPath();
    Hull h = RunHull();
    struct node *tree = CompileWorld(h, PocketMap());
    ASSERT_TRUE(FillOutside(h, tree));
    FreeAllPortals(tree);

    // What is left on the plane y = 0 facing -y covers x = 0..64 (in the
    // water and above it) and nothing of the pocket.
    std::vector<struct face *> faces;
    CollectNodeFaces(tree, faces);
    double area[2] = {0, 0};   // water, empty in front
    for (struct face *f : faces) {
        const struct plane *pl = &TestPlaneTable()[f->planenum];
        bool ony0 = std::fabs(pl->normal[1]) > 0.999 && std::fabs(pl->dist) < 0.001 &&
                    (pl->normal[1] > 0) == (f->planeside == 1);
        if (!ony0 || f->numpoints <= 0)
            continue;
        // The polygon's area in the xz plane.
        double a = 0;
        for (int i = 0; i < f->numpoints; i++) {
            const double *p = f->pts[i], *q = f->pts[(i + 1) % f->numpoints];
            EXPECT_GE(p[0], -0.01) << "a piece fronts the pocket";
            EXPECT_LE(p[0], 64.01);
            a += p[0] * q[2] - q[0] * p[2];
        }
        ASSERT_TRUE(f->contents[0] == CONTENTS_WATER || f->contents[0] == CONTENTS_EMPTY);
        area[f->contents[0] == CONTENTS_WATER ? 0 : 1] += std::fabs(a) / 2;
    }
    EXPECT_NEAR(area[0], 64 * 48, 0.1);
    EXPECT_NEAR(area[1], 64 * 80, 0.1);
}

TEST(OutsideFillMap, BlockBehindAFaceSharedWithAFilledPocketStaysSolid)
{
    std::string map = WriteTestFile("pocket.map", PocketMap());
    RunResult w = RunMkwad({TestDir() + "/torvex.wad"}, TestDir());
    ASSERT_EQ(w.status, 0) << w.output;
    SplitRunResult r = RunSplit(TORVEX_BIN, {map}, TestDir());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    BspData d;
    ASSERT_TRUE(ReadBsp(TestDir() + "/pocket.bsp", d));
    CheckOptions opt;
    opt.sealedworld = true;
    ExpectSoundBsp(d, opt);
    struct {
        double x, y, z;
        int contents;
    } samples[] = {
        {32, 32, 24, CONTENTS_SOLID},   {32, 8, 40, CONTENTS_SOLID},    {32, 32, 100, CONTENTS_SOLID},
        {32, -8, 24, CONTENTS_WATER},   {32, -8, 100, CONTENTS_EMPTY},  {160, -64, 24, CONTENTS_WATER},
        {-40, -32, 24, CONTENTS_SOLID}, {-40, -32, 100, CONTENTS_SOLID}, {-32, 32, 24, CONTENTS_SOLID},
    };
    for (const auto &s : samples) {
        int c = 0;
        std::string error;
        ASSERT_TRUE(BspPointContents(d, 0, 0, {s.x, s.y, s.z}, c, error)) << error;
        EXPECT_EQ(c, s.contents) << "at (" << s.x << " " << s.y << " " << s.z << ")";
    }
}

TEST(OutsideFillMap, HoleInTheWallLeavesATrail)
{
    ResetCompile();
    std::string path = LeakPath();
    Hull h = RunHull();
    struct node *tree = CompileWorld(h, RoomMap(true));
    std::string out;
    TestRun().verbose = 1;
    h.verbose = true;
    testing::internal::CaptureStdout();
    bool filled = FillOutside(h, tree);
    out = testing::internal::GetCapturedStdout();
    TestRun().verbose = 0;

    EXPECT_FALSE(filled);
    EXPECT_EQ(h.fill.hit_occupied, 1);
    EXPECT_NE(out.find(kBanner + "\nreached occupant at: ( 128, 128,  64)\nno filling performed\n"),
              std::string::npos)
        << out;
    vec3 beyond = {-30, 128, 64};
    EXPECT_EQ(PointInLeaf(TestPlaneTable(), tree, beyond)->contents, CONTENTS_EMPTY);

    // The trail runs through open space only, from the leaf next to the
    // room out through the gap.
    std::istringstream lines(ReadFileText(path));
    std::string line;
    int ingap = 0, outside = 0;
    while (std::getline(lines, line)) {
        vec3 p;
        ASSERT_EQ(sscanf(line.c_str(), "%lf %lf %lf", &p[0], &p[1], &p[2]), 3);
        EXPECT_NE(PointInLeaf(TestPlaneTable(), tree, p)->contents, CONTENTS_SOLID) << line;
        if (p[0] > 256 && p[0] < 272 && p[1] > 96 && p[1] < 160)
            ingap++;
        else if (p[0] > 272 || p[0] < -16 || p[1] > 272 || p[1] < -16 || p[2] > 144 || p[2] < -16)
            outside++;
    }
    EXPECT_GT(ingap, 0);
    EXPECT_GT(outside, 0);
    FreeAllPortals(tree);
}

// ----------------------------------------------------------------------
// Leak summary on standard error
// ----------------------------------------------------------------------

TEST(LeakSummary, NamesEntityPathOutsidePointAndTrail)
{
    ResetCompile();
    std::string path = LeakPath();
    std::string map = RoomMap(true);
    int line = 1 + (int)std::count(map.begin(), map.begin() + map.rfind("{\n\"classname\""), '\n');
    Hull h = RunHull();
    struct node *tree = CompileWorld(h, map);
    TestRun().verbose = 0;   // the hull's own report is silent
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(FillOutside(h, tree));
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");

    std::istringstream lines(err);
    std::string first, second, shortest, third, rest;
    std::getline(lines, first);
    std::getline(lines, second);
    std::getline(lines, shortest);
    std::getline(lines, third);
    std::getline(lines, rest, '\0');
    // The entity's place in the map comes first, as editors jump to it.
    EXPECT_EQ(first, TestDir() + "/test.map:" + std::to_string(line) +
                         ": entity 1: Leak in hull 0: the outside reaches info_player_start at (128 128 64)");
    int portals, units;
    double x, y, z;
    ASSERT_EQ(sscanf(second.c_str(), "  path: %d portals, %d units, out of the level at (%lf %lf %lf)", &portals,
                     &units, &x, &y, &z),
              5)
        << second;
    EXPECT_GT(portals, 1);
    EXPECT_GT(units, 0);
    // Where the path leaves the room's walls: in or just beyond the gap.
    EXPECT_GE(x, 256);
    EXPECT_LE(x, 272);
    EXPECT_GE(y, 96);
    EXPECT_LE(y, 160);
    // The shortest route: straight from the entity through the gap, whose
    // portal centre lies in the wall's inner plane.
    EXPECT_EQ(shortest, "  shortest: 1 portal, 128 units, out of the level at (256 128 64)");
    std::string pts = ReadFileText(path);
    int points = (int)std::count(pts.begin(), pts.end(), '\n');
    EXPECT_GT(points, 0);
    EXPECT_EQ(third, "  trail: " + std::to_string(points) + " points in " + path + " (load it in the editor)");
    EXPECT_EQ(rest, "");
    FreeAllPortals(tree);
}

TEST(LeakSummary, ClipHullNamesNoTrailFile)
{
    ResetCompile();
    LeakPath();
    Hull h = RunHull();
    struct node *tree = CompileWorld(h, RoomMap(true));
    h.hullnum = 1;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(FillOutside(h, tree));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(": entity 1: Leak in hull 1: the outside reaches info_player_start at (128 128 64)\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("\n  path: "), std::string::npos) << err;
    EXPECT_EQ(err.find("trail:"), std::string::npos) << err;
    FreeAllPortals(tree);
}

// A whole compile: every hull that leaks reports, also those whose
// messages are silent; standard output is the same as without the summary.
TEST(LeakSummary, EveryLeakingHullReports)
{
    WriteTestFile("leak.map", RoomMap(true));
    SplitRunResult r = RunSplit(TORVEX_BIN, {"leak.map"}, TestDir());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Leak in hull"), std::string::npos);
    EXPECT_EQ(r.out.find("path:"), std::string::npos);
    for (int hull : {1, 0})
        EXPECT_NE(r.err.find("leak.map:60: entity 1: Leak in hull " + std::to_string(hull) + ": "),
                  std::string::npos)
            << r.err;
    EXPECT_NE(r.err.find("  trail: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" points in leak.pts (load it in the editor)\n"), std::string::npos) << r.err;
    // The report on standard output is printed once, by the first hull.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '!'), 80) << r.out;

    // A sealed room says nothing of leaks.
    WriteTestFile("sealed.map", RoomMap(false));
    r = RunSplit(TORVEX_BIN, {"sealed.map"}, TestDir());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
}
