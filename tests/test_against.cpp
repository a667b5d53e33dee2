// The level source reader of the inspection library and the check of a
// compiled file against its source (torvex-info --against): sound compiles
// pass, each kind of damage to a file is found, and the rules for tool
// textures, groups and layers are those of the compile.
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "levelcheck.h"
#include "testutil.h"

namespace {

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string Joined(const std::vector<std::string> &v)
{
    std::string s;
    for (const std::string &x : v)
        s += x + "\n";
    return s;
}

std::vector<MapEntity> ReadMap(const std::string &text)
{
    std::vector<MapEntity> map;
    std::string error;
    EXPECT_TRUE(ReadMapText(text, map, error)) << error;
    return map;
}

// Compiles the map text (no texture archive: textures do not matter here)
// and decodes the file.
BspData CompileMap(const std::string &name, const std::string &text)
{
    std::string map = WriteTestFile(name + ".map", text);
    RunResult r = RunTorvex({map, TestDir() + "/" + name + ".bsp"}, TestDir());
    EXPECT_EQ(r.status, 0) << r.output;
    BspData d;
    ReadBsp(TestDir() + "/" + name + ".bsp", d);
    return d;
}

std::string Entity(const std::string &pairs, const std::string &brushes = "")
{
    return "{\n" + pairs + brushes + "}\n";
}

// The room of RoomWorld with a pool of water on its floor, a door and a
// light in the air and an item on the floor.
std::string PoolRoom()
{
    std::string world = RoomWorld();
    world.erase(world.rfind('}'));
    world += BoxBrush(160, 160, 0, 240, 240, 40, "*water0") + "}\n";
    return world + Entity("\"classname\" \"func_door\"\n", BoxBrush(32, 100, 0, 48, 156, 96, "door")) +
           Entity("\"classname\" \"light\"\n\"origin\" \"128 128 96\"\n") +
           Entity("\"classname\" \"item_shells\"\n\"origin\" \"96 200 0\"\n");
}

// The last step of the walk through a model's hull (0: nodes, 1 and 2:
// clip nodes) to the point: the node and the side whose child holds it.
std::pair<int, int> LastStep(const BspData &d, int model, int hull, double x, double y, double z)
{
    int node = d.models[model].headnode[hull];
    for (;;) {
        int planenum = hull ? d.clipnodes[node].planenum : d.nodes[node].planenum;
        const int32_t *children = hull ? d.clipnodes[node].children : d.nodes[node].children;
        const dplane &p = d.planes[planenum];
        int side = p.normal[0] * x + p.normal[1] * y + p.normal[2] * z - p.dist >= 0 ? 0 : 1;
        if (children[side] < 0)
            return {node, side};
        node = children[side];
    }
}

int LeafAt(const BspData &d, double x, double y, double z)
{
    auto at = LastStep(d, 0, 0, x, y, z);
    return -(d.nodes[at.first].children[at.second] + 1);
}

TEST(MapReader, BothSideFormatsCommentsAndDroppedSides)
{
    std::string text =
        "// a comment line\n"
        "{\n"
        "\"classname\" \"worldspawn\"\n"
        "\"message\" \"first\"\n"
        "\"message\" \"second\" // after a pair\n"
        "{\n"
        "( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 ) wall 0 0 0 1 1\n"
        "( 64 0 0 ) ( 64 0 64 ) ( 64 64 0 ) wall 0 0 0 1 1\n"
        "( 64 0 64 ) ( 64 0 0 ) ( 64 64 0 ) wall 0 0 0 1 1\n"   // the side before, turned round
        "( 0 0 0 ) ( 1 1 1 ) ( 2 2 2 ) wall 0 0 0 1 1\n"        // no plane
        "}\n"
        "{\n"
        "( 0.5 0 0 ) ( 0.5 0 64 ) ( 64.25 64 0 ) *water0 [ 1 0 0 0.5 ] [ 0 -1 0 0 ] 0 1 1\n"
        "}\n"
        "}\n"
        "{\n\"classname\" \"light\"\n}\n";
    std::vector<MapEntity> map = ReadMap(text);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map[0].line, 2);
    EXPECT_EQ(map[1].number, 1);
    EXPECT_EQ(MapValue(map[0], "message"), "second");
    EXPECT_EQ(MapValue(map[1], "origin"), "");
    ASSERT_EQ(map[0].brushes.size(), 2u);

    const MapBrush &box = map[0].brushes[0];
    EXPECT_EQ(box.line, 6);
    ASSERT_EQ(box.sides.size(), 2u);
    EXPECT_EQ(box.sides[0].normal[0], -1);   // (p1 - p2) x (p3 - p2) faces out of the brush
    EXPECT_EQ(box.sides[0].dist, 0);
    EXPECT_EQ(box.sides[1].normal[0], 1);
    EXPECT_EQ(box.sides[1].dist, 64);
    EXPECT_EQ(box.sides[1].line, 8);

    const MapSide &slanted = map[0].brushes[1].sides.at(0);
    EXPECT_EQ(map[0].brushes[1].number, 1);
    EXPECT_EQ(slanted.texture, "*water0");
    double len = std::hypot(63.75, 64);
    EXPECT_NEAR(slanted.normal[0], 64 / len, 1e-12);   // fractional coordinates are kept
    EXPECT_NEAR(slanted.normal[1], -63.75 / len, 1e-12);
    EXPECT_NEAR(slanted.dist, 0.5 * 64 / len, 1e-12);
}

TEST(MapReader, MalformedTextIsRefusedWithItsLine)
{
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"\"classname\" \"x\"\n", "line 1: \"{\" expected"},
        {"{\n\"classname\"\n\"worldspawn\"\n}\n", "line 2: value of \"classname\""},
        {"{\n\"classname\" \"worldspawn\n}\n", "end of text inside a quoted string"},
        {"{\n{\n( 0 0 0 ) ( 0 64 0 ) ( 0 0 x ) wall 0 0 0 1 1\n}\n}\n", "line 3: number expected, found \"x\""},
        {"{\n{\n( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 ) wall [ 1 0 0 0 ] 0 1 1\n}\n}\n", "line 3: \"[\" expected"},
        {"{\n{\n( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 )\nwall 0 0 0 1 1\n}\n}\n", "line 3: texture name expected"},
        {"{\n{\n( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 ) wall 0 0 0 1 1\n", "end of text inside a brush"},
        {"{\n\"classname\" \"worldspawn\"\n", "end of text inside an entity"},
    };
    for (const auto &c : cases) {
        std::vector<MapEntity> map;
        std::string error;
        EXPECT_FALSE(ReadMapText(c.text, map, error)) << c.text;
        EXPECT_TRUE(Contains(error, c.message)) << c.text << "\n" << error;
    }
}

TEST(Against, SoundCompilePassesAndEachDamageIsFound)
{
    std::string text = PoolRoom();
    BspData d = CompileMap("pool", text);
    std::vector<MapEntity> map = ReadMap(text);
    AgainstResult r = CheckAgainstMap(map, d);
    EXPECT_EQ(r.Violations(), 0u) << Joined(r.violations);
    EXPECT_GT(r.solid, 20u);
    EXPECT_GT(r.clip, 20u);
    EXPECT_GT(r.liquid, 0u);
    EXPECT_EQ(r.entity, 2u);   // the light, and the item checked above the floor it stands on

    // Damage, each found by the check it concerns.
    auto damaged = [&](const std::function<void(BspData &)> &damage, const char *expected) {
        BspData bad = d;
        damage(bad);
        AgainstResult br = CheckAgainstMap(map, bad);
        EXPECT_GT(br.Violations(), 0u) << expected;
        EXPECT_TRUE(Contains(Joined(br.violations), expected)) << Joined(br.violations);
    };
    damaged(
        [](BspData &b) {
            // the floor below the light joined to the light's open leaf
            auto at = LastStep(b, 0, 0, 128, 128, -8);
            b.nodes[at.first].children[at.second] = (int16_t)(-1 - LeafAt(b, 128, 128, 96));
        },
        "solid: entity 0 (worldspawn, line 1), brush 0 (line 3): point (128.00 128.00 -8.00) is empty");
    damaged([](BspData &b) { b.leafs[LeafAt(b, 200, 200, 20)].contents = CONTENTS_SLIME; },
            "is slime in hull 0, expected water");
    damaged([](BspData &b) { b.leafs[LeafAt(b, 128, 128, 96)].contents = CONTENTS_SOLID; },
            "entity: entity 2 (light, line 71): origin (128.00 128.00 96.00) in open space is solid");
    damaged(
        [](BspData &b) {
            // inside the door grown by the player's box
            auto at = LastStep(b, 1, 1, 40, 128, 48);
            b.clipnodes[at.first].children[at.second] = CONTENTS_EMPTY;
        },
        "clip: entity 1 (func_door, line 60), brush 0 (line 62): point (");
    damaged([](BspData &b) { b.models.pop_back(); }, "models: the map makes 2 brush models, the file has 1");
}

// The outside fill of a sealed level turns what no entity reaches solid:
// the parts of a hint and of a water brush beyond the walls are solid, and
// that is no fault, while their parts in the room are checked as usual.
TEST(Against, OutsideOfASealedLevelMayBeSolid)
{
    std::string room = RoomWorld();
    room.erase(room.rfind('}'));
    std::string light = Entity("\"classname\" \"light\"\n\"origin\" \"64 64 64\"\n");
    BspData d = CompileMap("sealed", room + "}\n" + light);
    std::string source = room + BoxBrush(64, 64, 32, 320, 192, 96, "hint") +
                         BoxBrush(64, 200, 0, 320, 240, 32, "*water0") + "}\n" + light;
    AgainstResult r = CheckAgainstMap(ReadMap(source), d);
    EXPECT_GT(r.outside, 0u);
    EXPECT_GT(r.hint, 0u);
    EXPECT_EQ(r.badhint, 0u);
    // the water in the room is checked, and found missing from this file
    EXPECT_GT(r.badliquid, 0u);
    EXPECT_EQ(r.Violations(), r.badliquid) << Joined(r.violations);
    EXPECT_TRUE(Contains(Joined(r.violations), "is empty in hull 0, expected water")) << Joined(r.violations);
}

TEST(Against, RandomDamageIsReadSafely)
{
    std::string text = PoolRoom();
    BspData sound = CompileMap("pool", text);
    std::vector<MapEntity> map = ReadMap(text);
    std::mt19937 rng(7);
    int found = 0;
    for (int round = 0; round < 150; round++) {
        std::vector<uint8_t> raw = sound.raw;
        for (int i = 0, flips = 1 + (int)(rng() % 20); i < flips; i++) {
            // the lumps a lookup reads
            const int lumps[] = {LUMP_PLANES, LUMP_NODES, LUMP_CLIPNODES, LUMP_LEAFS, LUMP_MODELS};
            const lump &lu = sound.hdr.lumps[lumps[rng() % 5]];
            raw[lu.offset + rng() % lu.length] = (uint8_t)rng();
        }
        BspData d;
        std::string error;
        ASSERT_TRUE(DecodeBsp(raw, d, error)) << error;
        found += CheckAgainstMap(map, d).Violations() > 0;
    }
    EXPECT_GT(found, 50);
}

TEST(Against, TorvexInfoOption)
{
    std::string text = PoolRoom();
    CompileMap("pool", text);
    std::string map = TestDir() + "/pool.map", bsp = TestDir() + "/pool.bsp";

    SplitRunResult ok = RunSplit(TORVEX_INFO_BIN, {"--against", map, bsp}, TestDir());
    EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
    EXPECT_TRUE(Contains(ok.out, "pool.bsp: ")) << ok.out;
    EXPECT_TRUE(Contains(ok.out, ": no violations\n")) << ok.out;

    BspData d;
    ASSERT_TRUE(ReadBsp(bsp, d));
    std::vector<uint8_t> bytes = d.raw;
    int leaf = LeafAt(d, 128, 128, -8);
    size_t at = (size_t)d.hdr.lumps[LUMP_LEAFS].offset + (size_t)leaf * sizeof(dleaf);
    SetInt32At(bytes, at, CONTENTS_EMPTY);   // contents is the leaf's first field
    WriteFileBytes(TestDir() + "/bad.bsp", bytes);
    SplitRunResult bad = RunSplit(TORVEX_INFO_BIN, {"--against", map, "bad.bsp"}, TestDir());
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(Contains(bad.out, "violations")) << bad.out;
    EXPECT_TRUE(Contains(bad.out, "\n  solid: entity 0 (worldspawn, line 1), brush 0 (line 3): point (")) << bad.out;

    WriteTestFile("broken.map", "{\n\"classname\"\n");
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"--against"}, {"--check", "--against", map, bsp}, {"--against", "missing.map", bsp}, {"--against", "broken.map", bsp}, {"--against", map, "missing.bsp"}}) {
        SplitRunResult r = RunSplit(TORVEX_INFO_BIN, args, TestDir());
        EXPECT_EQ(r.status, 1) << args.size();
        EXPECT_FALSE(r.err.empty()) << args.size();
    }
}

// The rules of tool textures, origin brushes, grouping entities and
// left-out layers, checked against the compile of a map written out as
// those rules make it: without the hint brush, the origin brush and the
// layer, the door moved to its origin, the details joined.
TEST(Against, ToolTexturesGroupsAndLayersAsTheCompileMakesThem)
{
    std::string room = RoomWorld();
    room.erase(room.rfind('}'));
    std::string hint = BoxBrush(64, 64, 0, 192, 192, 96, "hint");
    hint.replace(hint.rfind("hint"), 4, "skip");   // a hint brush may have skip sides
    auto source = [&](const std::string &hinttex, bool originbrush) {
        std::string h = hint;
        if (hinttex != "hint")
            for (size_t p; (p = h.find("hint")) != std::string::npos;)
                h.replace(p, 4, hinttex);
        return room + h + BoxBrush(8, 8, 0, 24, 24, 16, "skip") + "}\n" +
               Entity("\"classname\" \"func_group\"\n", BoxBrush(200, 8, 0, 248, 40, 32)) +
               Entity("\"classname\" \"func_door\"\n",
                      BoxBrush(100, 220, 0, 132, 236, 96, "door") +
                          (originbrush ? BoxBrush(96, 224, 0, 104, 232, 8, "origin") : "")) +
               Entity("\"classname\" \"func_group\"\n\"_tb_type\" \"_tb_layer\"\n\"_tb_id\" \"7\"\n"
                      "\"_tb_layer_omit_from_export\" \"1\"\n",
                      BoxBrush(20, 100, 0, 40, 120, 128)) +
               Entity("\"classname\" \"func_group\"\n\"_tb_type\" \"_tb_group\"\n\"_tb_id\" \"9\"\n\"_tb_layer\" \"7\"\n") +
               Entity("\"classname\" \"func_group\"\n\"_tb_type\" \"_tb_group\"\n\"_tb_id\" \"10\"\n\"_tb_group\" \"9\"\n",
                      BoxBrush(220, 100, 0, 240, 120, 128)) +
               Entity("\"classname\" \"func_wall\"\n\"_tb_group\" \"10\"\n", BoxBrush(220, 140, 0, 240, 160, 128)) +
               Entity("\"classname\" \"func_detail_illusionary\"\n", BoxBrush(8, 200, 0, 24, 216, 16)) +
               Entity("\"classname\" \"light\"\n\"origin\" \"128 128 48\"\n") +   // inside the hint brush
               Entity("\"classname\" \"func_detail_illusionary\"\n", BoxBrush(8, 230, 0, 24, 246, 16));
    };
    std::string sound = room + BoxBrush(8, 8, 0, 24, 24, 16) + BoxBrush(200, 8, 0, 248, 40, 32) + "}\n" +
                        Entity("\"classname\" \"func_door\"\n\"origin\" \"100 228 4\"\n",
                               BoxBrush(0, -8, -4, 32, 8, 92, "door")) +
                        Entity("\"classname\" \"light\"\n\"origin\" \"128 128 48\"\n") +
                        Entity("\"classname\" \"func_illusionary\"\n",
                               BoxBrush(8, 200, 0, 24, 216, 16) + BoxBrush(8, 230, 0, 24, 246, 16));
    BspData d = CompileMap("sound", sound);

    AgainstResult r = CheckAgainstMap(ReadMap(source("hint", true)), d);
    EXPECT_EQ(r.Violations(), 0u) << Joined(r.violations);
    EXPECT_GT(r.hint, 0u);
    EXPECT_EQ(r.entity, 3u);   // the light, clear of every brush in all three hulls

    // A wall where the hint brush stands, and the door built where it was drawn.
    r = CheckAgainstMap(ReadMap(source("wall", true)), d);
    EXPECT_GT(r.badsolid, 0u);
    EXPECT_TRUE(Contains(Joined(r.violations), "solid: entity 0 (worldspawn, line 1), brush 6 (line 51)"))
        << Joined(r.violations);
    r = CheckAgainstMap(ReadMap(source("hint", false)), d);
    EXPECT_GT(r.badsolid, 0u);
    EXPECT_TRUE(Contains(Joined(r.violations), "(func_door, line 79), brush 0 (line 81)")) << Joined(r.violations);

    // A hint brush built solid is found, and so is the entity inside it.
    BspData solidhint = CompileMap("solidhint", room + BoxBrush(64, 64, 0, 192, 192, 96) + "}\n" +
                                                 Entity("\"classname\" \"light\"\n\"origin\" \"128 128 48\"\n"));
    r = CheckAgainstMap(ReadMap(room + hint + "}\n" + Entity("\"classname\" \"light\"\n\"origin\" \"128 128 48\"\n")),
                        solidhint);
    EXPECT_GT(r.badhint, 0u);
    EXPECT_EQ(r.badentity, 3u);
    for (const char *hull : {"0", "1", "2"})
        EXPECT_TRUE(Contains(Joined(r.violations), std::string("is solid in hull ") + hull + " of model *0, expected empty"))
            << hull;
    EXPECT_TRUE(Contains(Joined(r.violations), "origin (128.00 128.00 48.00) in open space is solid in hull 0, "
                                               "inside the hint brush of entity 0, brush 6 (line 51)"))
        << Joined(r.violations);
}

TEST(Corpus, RowsAndSummary)
{
    if (system("command -v python3 >/dev/null && test -x /usr/bin/time") != 0)
        GTEST_SKIP() << "tools/corpus needs python3 and /usr/bin/time";
    std::string dir = TestDir() + "/levels";
    ASSERT_EQ(system(("mkdir -p '" + dir + "/maps/sub'").c_str()), 0);
    WriteTestFile("levels/maps/pool.map", PoolRoom());
    WriteTestFile("levels/maps/sub/far.map", "}\n");
    // A slit 16 wide in a wall: the drawing hull leaks, the clip hulls (whose
    // standard output is the one printed in full) do not.
    std::string slit = "{\n\"classname\" \"worldspawn\"\n";
    slit += BoxBrush(-16, -16, -16, 272, 272, 0) + BoxBrush(-16, -16, 128, 272, 272, 144);
    slit += BoxBrush(-16, -16, 0, 0, 272, 128) + BoxBrush(0, -16, 0, 256, 0, 128) + BoxBrush(0, 256, 0, 256, 272, 128);
    slit += BoxBrush(256, -16, 0, 272, 120, 128) + BoxBrush(256, 136, 0, 272, 272, 128);
    slit += "}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"128 128 40\"\n}\n";
    WriteTestFile("levels/maps/slit.map", slit);
    SplitRunResult r = RunSplit(std::string(TORVEX_SOURCE_DIR) + "/tools/corpus",
                                {"-j", "2", "--bin", TORVEX_BINARY_DIR, "--out", TestDir() + "/out", dir, "-threads", "1"},
                                TestDir());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // a row per level, in path order, then the summary
    size_t pool = r.out.find("\npool "), far = r.out.find("\nsub/far ");
    ASSERT_NE(pool, std::string::npos) << r.out;
    ASSERT_NE(far, std::string::npos) << r.out;
    EXPECT_LT(pool, far);
    std::string poolrow = r.out.substr(pool + 1, r.out.find('\n', pool + 1) - pool - 1);
    EXPECT_TRUE(Contains(poolrow, " ok ")) << poolrow;
    EXPECT_TRUE(Contains(poolrow, "% planes")) << poolrow;   // the largest share of a limit
    EXPECT_TRUE(Contains(poolrow, " ok       ok ")) << poolrow;
    EXPECT_TRUE(Contains(r.out, "| ParseEntity: { not found")) << r.out;
    size_t slitat = r.out.find("\nslit ");
    ASSERT_NE(slitat, std::string::npos) << r.out;
    std::string slitrow = r.out.substr(slitat + 1, r.out.find('\n', slitat + 1) - slitat - 1);
    EXPECT_TRUE(Contains(slitrow, " leak ")) << slitrow;
    EXPECT_TRUE(Contains(r.out, "\n3 levels: 1 ok, 1 leak, 1 stop\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "checks failed: --check 0, --against 0 (of 2 compiled)")) << r.out;
    EXPECT_TRUE(FileExists(TestDir() + "/out/pool.bsp"));
}

}   // namespace
