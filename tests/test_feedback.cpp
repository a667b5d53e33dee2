// What the compile tells the mapper: the shortest leak route, -leakfail,
// the game-rule warnings, the JSON report and the texture archive options.
#include <cmath>
#include <cstring>
#include <sstream>

#include "feedback.h"
#include "gamerules.h"
#include "testutil.h"

namespace {

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

std::string Entity(const std::string &classname, const std::string &origin, const std::string &keys = "")
{
    return "{\n\"classname\" \"" + classname + "\"\n\"origin\" \"" + origin + "\"\n" + keys + "}\n";
}

// A hall 0..512 x 0..128 x 0..128 with a 32-unit hole in the middle of
// each end wall, the player start 64 units from the +x hole: the shortest
// way out is the straight line to that hole's centre (512 64 64); the
// outside fill comes in through the -x hole.
std::string TwoHoleHall()
{
    std::string s = "{\n\"classname\" \"worldspawn\"\n";
    s += BoxBrush(-16, -16, -16, 528, 144, 0);
    s += BoxBrush(-16, -16, 128, 528, 144, 144);
    s += BoxBrush(0, -16, 0, 512, 0, 128);
    s += BoxBrush(0, 128, 0, 512, 144, 128);
    for (double x : {-16.0, 512.0}) {
        s += BoxBrush(x, 0, 0, x + 16, 48, 128);
        s += BoxBrush(x, 80, 0, x + 16, 128, 128);
        s += BoxBrush(x, 48, 0, x + 16, 80, 48);
        s += BoxBrush(x, 48, 80, x + 16, 80, 128);
    }
    return s + "}\n" + Entity("info_player_start", "448 64 64");
}

std::vector<std::array<double, 3>> TrailPoints(const std::string &path)
{
    std::vector<std::array<double, 3>> points;
    std::istringstream lines(ReadFileText(path));
    std::string line;
    while (std::getline(lines, line)) {
        std::array<double, 3> p;
        EXPECT_EQ(sscanf(line.c_str(), "%lf %lf %lf", &p[0], &p[1], &p[2]), 3) << line;
        points.push_back(p);
    }
    return points;
}

}  // namespace

// ----------------------------------------------------------------------
// Leak routes
// ----------------------------------------------------------------------

// A leaf graph by hand: the entity's leaf A at the origin, two ways to
// the leaf D next to the outside, through B (portal centres (10 0 0) and
// (20 0 0): 20 units) or through C ((0 5 0) and (0 30 0): 30 units).
TEST(LeakRoute, SearchTakesTheShortestOpenWay)
{
    ResetCompile();
    struct Case {
        int bcontents;
        int ways;          // C's way is there
        int portals;
        double length;
        double out[3];
    };
    const Case cases[] = {
        {CONTENTS_EMPTY, 1, 2, 20, {20, 0, 0}},
        {CONTENTS_WATER, 1, 2, 20, {20, 0, 0}},   // liquids are open
        {CONTENTS_SKY, 1, 2, 30, {0, 30, 0}},     // the fill never comes out of sky
        {CONTENTS_SOLID, 1, 2, 30, {0, 30, 0}},
        {CONTENTS_SOLID, 0, 0, 0, {0, 0, 0}},     // no way out
    };
    for (const Case &c : cases) {
        Hull h = RunHull();
        struct node &outside_node = h.portals.outside_node;
        outside_node.contents = CONTENTS_SOLID;
        struct node *leaf[4];
        for (struct node *&l : leaf) {
            l = AllocNode();
            l->planenum = -1;
            l->contents = CONTENTS_EMPTY;
        }
        leaf[1]->contents = c.bcontents;
        auto link = [](struct node *a, struct node *b, double x, double y) {
            struct portal *p = AllocPortal();
            p->winding = NewWinding(4);
            p->winding->numpoints = 4;
            const double corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (int i = 0; i < 4; i++) {
                p->winding->points[i][0] = x;
                p->winding->points[i][1] = y + corner[i][0];
                p->winding->points[i][2] = corner[i][1];
            }
            AddPortalToNodes(p, a, b);
        };
        link(leaf[0], leaf[1], 10, 0);
        link(leaf[1], leaf[3], 20, 0);
        if (c.ways) {
            link(leaf[0], leaf[2], 0, 5);
            link(leaf[2], leaf[3], 0, 30);
        }
        link(leaf[3], &outside_node, 40, 0);
        std::vector<const struct portal *> route;
        LeakRoute r;
        double origin[3] = {0, 0, 0};
        bool found = ShortestLeakRoute(h, leaf[0], origin, route, r);
        EXPECT_EQ(found, c.portals > 0) << c.bcontents;
        EXPECT_EQ(r.portals, c.portals);
        EXPECT_EQ((int)route.size(), c.portals);
        EXPECT_DOUBLE_EQ(r.length, c.length) << c.bcontents;
        EXPECT_EQ(r.reached, found);
        for (int k = 0; k < 3; k++)
            EXPECT_DOUBLE_EQ(r.out[k], c.out[k]) << c.bcontents;
    }
}

TEST(LeakRoute, ShortestRouteIsSummarisedAndWrittenOnRequest)
{
    WriteTestFile("hall.map", TwoHoleHall());
    SplitRunResult fill = RunSplit(TORVEX_BIN, {"hall.map"}, TestDir());
    ASSERT_EQ(fill.status, 0) << fill.out << fill.err;
    std::string filltrail = ReadFileText(TestDir() + "/hall.pts");
    // The summary always names the shortest route beside the fill's.
    EXPECT_TRUE(Contains(fill.err, "  shortest: 1 portal, 64 units, out of the level at (512 64 64)\n")) << fill.err;

    // -leakpath fill is the default: the same trail, the same output.
    SplitRunResult same = RunSplit(TORVEX_BIN, {"-leakpath", "fill", "hall.map"}, TestDir());
    EXPECT_EQ(ReadFileText(TestDir() + "/hall.pts"), filltrail);
    EXPECT_EQ(WithoutElapsed(same.out), WithoutElapsed(fill.out));

    SplitRunResult r = RunSplit(TORVEX_BIN, {"-leakpath", "shortest", "hall.map"}, TestDir());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(WithoutElapsed(r.out), WithoutElapsed(fill.out));
    std::vector<std::array<double, 3>> pts = TrailPoints(TestDir() + "/hall.pts");
    // From the entity every 2 units to the hole's centre, both ends included.
    ASSERT_EQ(pts.size(), 33u);
    for (size_t i = 0; i < pts.size(); i++) {
        EXPECT_DOUBLE_EQ(pts[i][0], 448 + 2.0 * i);
        EXPECT_DOUBLE_EQ(pts[i][1], 64);
        EXPECT_DOUBLE_EQ(pts[i][2], 64);
    }
    EXPECT_TRUE(Contains(r.err, "  trail: 33 points in hall.pts")) << r.err;
    EXPECT_LT(filltrail.size(), 100000u);
    EXPECT_NE(ReadFileText(TestDir() + "/hall.pts"), filltrail);
    // The picture tool reads it as a route from the entity and rings its
    // end; the fill's trail it reads as before.
    BspData d;
    ASSERT_TRUE(ReadBsp(TestDir() + "/hall.bsp", d));
    std::vector<Point3> trail, filltrailpoints;
    std::string error;
    ASSERT_TRUE(ReadPointFile(TestDir() + "/hall.pts", trail, error)) << error;
    TrailShape shape = ShapeOfTrail(d, trail);
    EXPECT_TRUE(shape.route);
    EXPECT_EQ(shape.start, 0u);
    EXPECT_TRUE(shape.leaves);
    EXPECT_EQ(shape.exit, (Point3{512, 64, 64}));
    WriteTestFile("fill.pts", filltrail);
    ASSERT_TRUE(ReadPointFile(TestDir() + "/fill.pts", filltrailpoints, error)) << error;
    shape = ShapeOfTrail(d, filltrailpoints);
    EXPECT_FALSE(shape.route);
    EXPECT_EQ(shape.start, TrailStart(filltrailpoints));

    // The same route for every thread count.
    std::string shortest = ReadFileText(TestDir() + "/hall.pts");
    RunSplit(TORVEX_BIN, {"-threads", "3", "-leakpath", "shortest", "hall.map"}, TestDir());
    EXPECT_EQ(ReadFileText(TestDir() + "/hall.pts"), shortest);

    EXPECT_EQ(RunSplit(TORVEX_BIN, {"-leakpath", "short", "hall.map"}, TestDir()).status, 1);
}

TEST(LeakRoute, LeakfailExitsTwoAfterEveryFile)
{
    WriteTestFile("hall.map", TwoHoleHall());
    SplitRunResult r = RunSplit(TORVEX_BIN, {"-leakfail", "hall.map"}, TestDir());
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "seconds elapsed")) << r.out;
    for (const char *ext : {".bsp", ".pts", ".h1", ".h2"})
        EXPECT_TRUE(FileExists(TestDir() + "/hall" + ext)) << ext;
    // A clip hull built alone reports its leak the same way (the hall's
    // holes are too narrow for hull 1; the room's gap is not).
    WriteTestFile("room.map", RoomWorld(true) + Entity("info_player_start", "128 128 64"));
    EXPECT_EQ(RunSplit(TORVEX_BIN, {"-leakfail", "-hullnum", "1", "room.map"}, TestDir()).status, 2);
    EXPECT_EQ(RunSplit(TORVEX_BIN, {"-leakfail", "-hullnum", "1", "hall.map"}, TestDir()).status, 0);

    WriteTestFile("sealed.map", RoomWorld() + Entity("info_player_start", "128 128 64"));
    EXPECT_EQ(RunSplit(TORVEX_BIN, {"-leakfail", "sealed.map"}, TestDir()).status, 0);
}

// The closing notes on the clip hulls of a leaking level.
TEST(LeakRoute, ClipHullNotes)
{
    // The room with a 64-unit gap and, for the third map, a second room
    // 512 units east, sealed, with a light: the start on the floor of the
    // first stands on hull 1's grown floor and does not count there, so
    // hull 1 finds no leak and fills the first room.
    std::string tworooms = RoomWorld(true);
    tworooms = tworooms.substr(0, tworooms.size() - 2);
    tworooms += BoxBrush(496, -16, -16, 784, 272, 0) + BoxBrush(496, -16, 128, 784, 272, 144) +
                BoxBrush(496, -16, 0, 512, 272, 128) + BoxBrush(768, -16, 0, 784, 272, 128) +
                BoxBrush(512, -16, 0, 768, 0, 128) + BoxBrush(512, 256, 0, 768, 272, 128) + "}\n";
    struct Case {
        std::string map;
        std::string note;   // the note expected, "" for none
    };
    const Case cases[] = {
        {RoomWorld(true) + Entity("info_player_start", "128 128 64"),
         "Leak note: hull 1 leaks too: the collision hulls are the world grown by the player's box"},
        // Holes narrower than the player: hull 1 is sealed and says nothing.
        {TwoHoleHall(), ""},
        {tworooms + Entity("info_player_start", "64 64 24") + Entity("light", "640 128 64"),
         "Leak note: hull 1 found no leak although hull 0 leaks: the entities there stand on or in the\n"},
    };
    for (const Case &c : cases) {
        WriteTestFile("leak.map", c.map);
        SplitRunResult r = RunSplit(TORVEX_BIN, {"leak.map"}, TestDir());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(Contains(r.err, "Leak in hull 0")) << r.err;
        if (c.note.empty())
            EXPECT_FALSE(Contains(r.err, "Leak note")) << r.err;
        else
            EXPECT_TRUE(Contains(r.err, c.note)) << r.err;
        size_t first = r.err.find("Leak note");
        EXPECT_EQ(r.err.find("Leak note", first == std::string::npos ? first : first + 1), std::string::npos)
            << r.err;
    }
}

// ----------------------------------------------------------------------
// Game rules
// ----------------------------------------------------------------------

// A hull by hand: one plane z = 0 (front up), what lies on either side.
TEST(GameRules, ClipHullLookups)
{
    struct dplane pl = {{0, 0, 1}, 0, 2};
    struct dclipnode n;
    n.planenum = 0;
    struct Case {
        int front, back;
        double z;    // where the drop starts
        int point;   // contents there
        int drop;    // outcome of a 256-unit drop
    };
    const Case cases[] = {
        {CONTENTS_EMPTY, CONTENTS_SOLID, 0, CONTENTS_EMPTY, DROP_LANDS},        // on the plane: in front
        {CONTENTS_EMPTY, CONTENTS_SOLID, 10, CONTENTS_EMPTY, DROP_LANDS},
        {CONTENTS_EMPTY, CONTENTS_SOLID, 300, CONTENTS_EMPTY, DROP_NO_FLOOR},   // floor 300 below
        {CONTENTS_EMPTY, CONTENTS_SOLID, -1, CONTENTS_SOLID, DROP_IN_SOLID},
        {CONTENTS_SOLID, CONTENTS_EMPTY, 10, CONTENTS_SOLID, DROP_NO_FLOOR},    // out of solid into nothing
        {CONTENTS_SOLID, CONTENTS_SOLID, 10, CONTENTS_SOLID, DROP_IN_SOLID},
    };
    for (const Case &c : cases) {
        n.children[0] = (int16_t)c.front;
        n.children[1] = (int16_t)c.back;
        ClipHull h = {&n, 1, &pl, 1, 0};
        double p[3] = {5, 5, c.z};
        EXPECT_EQ(ClipPointContents(h, p), c.point) << c.z;
        EXPECT_EQ(DropOnFloor(h, p, 256), c.drop) << c.front << " " << c.back << " " << c.z;
    }
    // A broken child ends the walk as solid instead of reading past the lump.
    n.children[0] = 7;
    ClipHull h = {&n, 1, &pl, 1, 0};
    double p[3] = {0, 0, 1};
    EXPECT_EQ(ClipPointContents(h, p), CONTENTS_SOLID);
}

TEST(GameRules, WarningsNameEachMistake)
{
    // A room 0..512 cubed with a block 200..300 x 200..300 x 0..100.
    std::string s = "{\n\"classname\" \"worldspawn\"\n";
    s += BoxBrush(-16, -16, -16, 528, 528, 0) + BoxBrush(-16, -16, 512, 528, 528, 528);
    s += BoxBrush(-16, -16, 0, 0, 528, 512) + BoxBrush(512, -16, 0, 528, 528, 512);
    s += BoxBrush(0, -16, 0, 512, 0, 512) + BoxBrush(0, 512, 0, 512, 528, 512);
    s += BoxBrush(200, 200, 0, 300, 300, 100) + "}\n";
    std::vector<std::pair<std::string, std::string>> ents = {
        {Entity("info_player_deathmatch", "64 64 24"), ""},
        {Entity("item_health", "100 100 0"), ""},   // on the floor
        {Entity("item_artifact_super_damage", "250 250 124"), ""},   // on the block
        {Entity("item_shells", "220 220 40"), "item_shells at (220 220 40) is removed by the game: its box stays "
                                              "in solid over the whole drop to the floor"},
        {Entity("weapon_nailgun", "400 400 400"), "weapon_nailgun at (400 400 400) is removed by the game: its box "
                                                  "meets no floor within 256 units below"},
        {Entity("monster_ogre", "250 250 50"), "monster_ogre at (250 250 50) starts in solid: its box is inside a "
                                               "wall (hull 2)"},
        {Entity("monster_army", "100 400 24"), ""},
        {Entity("info_player_coop", "250 250 90"), "info_player_coop at (250 250 90) starts in solid: its box is "
                                                   "inside a wall (hull 1)"},
        {Entity("trigger_teleport", "32 32 32"), "trigger_teleport without \"target\": the game server stops on it"},
        {Entity("trigger_changelevel", "32 32 32"), "trigger_changelevel without \"map\": the game server stops on it"},
        {Entity("info_teleport_destination", "300 300 200", "\"targetname\" \"t1\"\n"), ""},
        {Entity("trigger_relay", "300 300 220", "\"target\" \"t1\"\n\"killtarget\" \"gone\"\n"),
         "trigger_relay \"killtarget\" \"gone\" names no entity's \"targetname\""},
        {"{\n\"origin\" \"10 10 10\"\n}\n", "WARNING: entity without \"classname\""},
    };
    std::string map = s;
    for (const auto &e : ents)
        map += e.first;
    WriteTestFile("rules.map", map);
    SplitRunResult r = RunSplit(TORVEX_BIN, {"rules.map"}, TestDir());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    int line = 1 + (int)std::count(s.begin(), s.end(), '\n');
    int warnings = 0;
    for (size_t i = 0; i < ents.size(); i++) {
        std::string where = "rules.map:" + std::to_string(line) + ": entity " + std::to_string(i + 1) + ": ";
        if (!ents[i].second.empty()) {
            EXPECT_TRUE(Contains(r.err, where + "WARNING: " + ents[i].second.substr(
                                                                  ents[i].second.rfind("WARNING: ", 0) == 0 ? 9 : 0) +
                                            "\n"))
                << where << ents[i].second << "\n" << r.err;
            warnings++;
        }
        line += (int)std::count(ents[i].first.begin(), ents[i].first.end(), '\n');
    }
    EXPECT_EQ((int)std::count(r.err.begin(), r.err.end(), '\n'), warnings) << r.err;
    EXPECT_FALSE(Contains(r.out, "WARNING: entity")) << r.out;

    // No start at all is named once, at the world.
    WriteTestFile("nostart.map", RoomWorld() + Entity("light", "128 128 64"));
    r = RunSplit(TORVEX_BIN, {"nostart.map"}, TestDir());
    EXPECT_EQ(r.err, "nostart.map:1: entity 0: WARNING: no info_player_start and no info_player_deathmatch: the "
                     "game has nowhere to put the player\n");
}

// ----------------------------------------------------------------------
// Report
// ----------------------------------------------------------------------

TEST(Report, HoldsOptionsWarningsLeaksLimitsTimesAndStatus)
{
    std::string map = TwoHoleHall();
    map.replace(map.find("wall 0 0 0 1 1"), 4, "xwall");   // one side names a texture no archive has
    WriteTestFile("hall.map", map);
    int entityline = 1 + (int)std::count(map.begin(), map.begin() + map.rfind("{\n\"classname\""), '\n');
    ASSERT_EQ(RunMkwad({"t.wad", "wall", "16x16"}, TestDir()).status, 0);
    SplitRunResult plain = RunSplit(TORVEX_BIN, {"-wad", "t.wad", "hall.map"}, TestDir());
    SplitRunResult r =
        RunSplit(TORVEX_BIN, {"-wad", "t.wad", "-report", "r.json", "-leakfail", "hall.map"}, TestDir());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(WithoutElapsed(r.out), WithoutElapsed(plain.out));
    EXPECT_EQ(r.err, plain.err);
    std::string j = ReadFileText(TestDir() + "/r.json");
    for (const std::string &part : {
             std::string("\"options\": [\"-wad\", \"t.wad\", \"-report\", \"r.json\", \"-leakfail\", "
                         "\"hall.map\"]"),
             std::string("\"exit_status\": 2,\n  \"error\": null"),
             std::string("{\"file\": \"hall.map\", \"line\": 4, \"entity\": 0, \"brush\": 0, \"message\": "
                         "\"WARNING: texture xwall not found\"}"),
             "{\"hull\": 0, \"entity\": 1, \"line\": " + std::to_string(entityline) +
                 ", \"classname\": \"info_player_start\", \"origin\": [448, 64, 64], \"fill\": {\"portals\": ",
             std::string("\"shortest\": {\"portals\": 1, \"length\": 64, \"out\": [512, 64, 64]}"),
             std::string("{\"name\": \"planes\", \"count\": "),
             std::string("\"hull 0 bsp\": "),
             std::string("\"total\": "),
         })
        EXPECT_TRUE(Contains(j, part)) << part << "\n" << j;
    EXPECT_TRUE(TemporaryFilesIn(TestDir()).empty());

    // A run that stops still reports, with its error.
    WriteTestFile("bad.map", "{\n\"classname\" \"worldspawn\"\n");
    r = RunSplit(TORVEX_BIN, {"-report", "bad.json", "bad.map"}, TestDir());
    EXPECT_EQ(r.status, 1);
    j = ReadFileText(TestDir() + "/bad.json");
    EXPECT_TRUE(Contains(j, "\"exit_status\": 1,\n  \"error\": \"ParseEntity: EOF without closing brace\"")) << j;
}

// ----------------------------------------------------------------------
// Texture archives on the command line
// ----------------------------------------------------------------------

TEST(WadOption, FileServesMissingNamesAndMissingPathIsUsageError)
{
    ASSERT_EQ(RunMkwad({"extra.wad", "wall", "16x16"}, TestDir()).status, 0);
    // No "wad" key at all: the archive named on the command line serves.
    WriteTestFile("room.map", RoomWorld() + Entity("info_player_start", "128 128 64"));
    SplitRunResult r = RunSplit(TORVEX_BIN, {"-wad", "extra.wad", "room.map"}, TestDir());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(Contains(r.out, "no wadfile specified")) << r.out;
    BspData d;
    ASSERT_TRUE(ReadBsp(TestDir() + "/room.bsp", d));
    std::vector<BspTexture> tex = BspTextures(d);
    ASSERT_EQ(tex.size(), 1u);
    EXPECT_TRUE(tex[0].present);
    EXPECT_EQ(tex[0].width, 16);

    for (const char *missing : {"nowhere", "nowhere/"}) {
        r = RunSplit(TORVEX_BIN, {"-wad", missing, "room.map"}, TestDir());
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(Contains(r.out, std::string("-wad ") + missing + ": no such directory or archive")) << r.out;
    }
}

// ----------------------------------------------------------------------
// torvex-info
// ----------------------------------------------------------------------

TEST(InfoTool, NamesMissingTexturesAndPrintsJson)
{
    ASSERT_EQ(RunMkwad({"t.wad", "wall", "16x16"}, TestDir()).status, 0);
    std::string map = RoomWorld() + Entity("info_player_start", "128 128 64");
    map.replace(map.rfind("wall 0 0 0 1 1"), 4, "Xwall");   // a side no one sees
    WriteTestFile("room.map", map);
    ASSERT_EQ(RunSplit(TORVEX_BIN, {"-wad", "t.wad", "room.map"}, TestDir()).status, 0);

    SplitRunResult r = RunSplit(TORVEX_INFO_BIN, {"room.bsp"}, TestDir());
    EXPECT_TRUE(Contains(r.out, "    1  Xwall            missing          0 faces\n")) << r.out;
    r = RunSplit(TORVEX_INFO_BIN, {"--json", "room.bsp"}, TestDir());
    EXPECT_EQ(r.status, 0);
    for (const std::string &part :
         {std::string("\"file\": \"room.bsp\",\n  \"version\": 29,"),
          std::string("{\"name\": \"models\", \"count\": 1, \"bytes\": 64}"),
          std::string("{\"index\": 0, \"name\": \"wall\", \"present\": true, \"width\": 16, \"height\": 16, "),
          std::string("{\"index\": 1, \"name\": \"Xwall\", \"present\": false, \"faces\": 0}"),
          std::string("\"entities\": {\"count\": 2, \"classes\": [{\"classname\": \"info_player_start\", \"count\": 1}, "
                      "{\"classname\": \"worldspawn\", \"count\": 1}]}")})
        EXPECT_TRUE(Contains(r.out, part)) << part << "\n" << r.out;
    r = RunSplit(TORVEX_INFO_BIN, {"--check", "--json", "room.bsp"}, TestDir());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\n  \"file\": \"room.bsp\",\n  \"violations\": [],\n  \"more\": false\n}\n");

    // Another map beside the file names nothing.
    BspData d;
    ASSERT_TRUE(ReadBsp(TestDir() + "/room.bsp", d));
    std::vector<BspTexture> tex = BspTextures(d);
    EXPECT_FALSE(NameMissingTextures(tex, {"floor", "xwall"}));
    EXPECT_EQ(tex[1].name, "");
    // Grouped brushes count with the world's, before other entities.
    EXPECT_EQ(MapTextureNames("{\n\"classname\" \"worldspawn\"\n{\n( 0 0 0 ) ( 0 1 0 ) ( 0 0 1 ) a 0 0 0 1 1\n}\n}\n"
                              "{\n\"classname\" \"func_door\"\n{\n( 0 0 0 ) ( 0 1 0 ) ( 0 0 1 ) b 0 0 0 1 1\n}\n}\n"
                              "{\n\"classname\" \"func_group\"\n{\n( 0 0 0 ) ( 0 1 0 ) ( 0 0 1 ) c 0 0 0 1 1\n"
                              "( 0 0 0 ) ( 0 1 0 ) ( 0 0 1 ) A 0 0 0 1 1\n}\n}\n"),
              (std::vector<std::string>{"a", "c", "b"}));
}
