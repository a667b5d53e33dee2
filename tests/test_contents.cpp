// Different liquids and sky touching or overlapping in one level: each
// volume keeps the contents of its brush, read back from the compiled file
// by point contents.
#include "pointcontents.h"
#include "testutil.h"

namespace {

// A sealed room 0..512 x 0..256 x 0..128 holding the given brushes, with
// the texture archive beside the map; returns the map's path.
std::string RoomWith(const std::string &brushes)
{
    std::string text = "{\n\"classname\" \"worldspawn\"\n\"wad\" \"torvex.wad\"\n";
    text += BoxBrush(-16, -16, -16, 528, 272, 0, "floor");
    text += BoxBrush(-16, -16, 128, 528, 272, 144, "ceiling");
    text += BoxBrush(-16, -16, 0, 0, 272, 128);
    text += BoxBrush(512, -16, 0, 528, 272, 128);
    text += BoxBrush(0, -16, 0, 512, 0, 128);
    text += BoxBrush(0, 256, 0, 512, 272, 128);
    text += brushes;
    text += "}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"470 220 40\"\n}\n";
    std::string map = WriteTestFile("room.map", text);
    RunResult r = RunMkwad({TestDir() + "/torvex.wad"}, TestDir());
    EXPECT_EQ(r.status, 0) << r.output;
    return map;
}

struct Sample {
    double x, y, z;
    int contents;
};

void ExpectContents(const BspData &d, int hull, const std::vector<Sample> &samples)
{
    for (const Sample &s : samples) {
        int c = 0;
        std::string error;
        ASSERT_TRUE(BspPointContents(d, 0, hull, {s.x, s.y, s.z}, c, error)) << error;
        EXPECT_EQ(c, s.contents) << "hull " << hull << " at (" << s.x << " " << s.y << " " << s.z << ")";
    }
}

}   // namespace

TEST(LiquidContents, TouchingAndOverlappingVolumesKeepTheirBrushContents)
{
    std::string brushes;
    // Sky against water along y = 80.
    brushes += BoxBrush(16, 16, 16, 80, 80, 64, "sky1");
    brushes += BoxBrush(16, 80, 16, 80, 144, 64, "*water0");
    // Water overlapping lava: the overlap is lava. Liquids are clipped in
    // reverse map order, so by list order alone the water would win the
    // tops and bottoms.
    brushes += BoxBrush(160, 16, 16, 240, 96, 64, "*water0");
    brushes += BoxBrush(200, 16, 16, 280, 96, 64, "*lava1");
    // A pillar through water overlapping slime: its sides in the overlap
    // face slime, though water is the brush it meets last.
    brushes += BoxBrush(320, 16, 16, 400, 112, 80, "*water0");
    brushes += BoxBrush(320, 64, 16, 400, 160, 80, "*slime0");
    brushes += BoxBrush(352, 40, 0, 368, 136, 128, "pillar");
    std::string map = RoomWith(brushes);

    SplitRunResult r = RunSplit(TORVEX_BIN, {map}, TestDir());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Faces part every pair of volumes, so no leaf holds two contents.
    EXPECT_EQ(r.err.find("has faces of"), std::string::npos) << r.err;

    BspData d;
    ASSERT_TRUE(ReadBsp(TestDir() + "/room.bsp", d));
    CheckOptions opt;
    opt.sealedworld = true;
    ExpectSoundBsp(d, opt);
    ExpectContents(d, 0,
                   {
                       {48, 20, 40, CONTENTS_SKY},      {48, 79, 40, CONTENTS_SKY},
                       {48, 81, 40, CONTENTS_WATER},    {48, 140, 60, CONTENTS_WATER},
                       {48, 200, 40, CONTENTS_EMPTY},   {48, 48, 70, CONTENTS_EMPTY},
                       {170, 56, 40, CONTENTS_WATER},   {199, 56, 40, CONTENTS_WATER},
                       {201, 56, 40, CONTENTS_LAVA},    {239, 20, 60, CONTENTS_LAVA},
                       {270, 56, 40, CONTENTS_LAVA},    {220, 56, 70, CONTENTS_EMPTY},
                       {340, 40, 40, CONTENTS_WATER},   {350, 50, 40, CONTENTS_WATER},
                       {350, 88, 40, CONTENTS_SLIME},   {390, 70, 78, CONTENTS_SLIME},
                       {350, 150, 40, CONTENTS_SLIME},  {360, 88, 40, CONTENTS_SOLID},
                       {360, 88, 100, CONTENTS_SOLID},  {360, 88, 8, CONTENTS_SOLID},
                   });
    // The clip hulls hold no liquid; sky is solid in them.
    ExpectContents(d, 1, {{48, 40, 40, CONTENTS_SOLID}, {270, 56, 40, CONTENTS_EMPTY}});
}

TEST(PointContents, WalksEachHullAndRefusesBrokenTrees)
{
    // One plane x = 8; hull 0: in front water, behind the solid leaf 0;
    // hull 1: in front empty, behind solid.
    BspData d;
    d.planes.push_back(dplane{{1, 0, 0}, 8, 0});
    dnode n = {};
    n.planenum = 0;
    n.children[0] = -2;   // leaf 1
    n.children[1] = -1;   // leaf 0
    d.nodes.push_back(n);
    dleaf solid = {}, water = {};
    solid.contents = CONTENTS_SOLID;
    water.contents = CONTENTS_WATER;
    d.leafs = {solid, water};
    d.clipnodes.push_back(dclipnode{0, {CONTENTS_EMPTY, CONTENTS_SOLID}});
    dmodel m = {};
    d.models.push_back(m);   // every hull's head is node 0

    struct Case {
        int hull;
        double x;
        int contents;
    };
    for (const Case &c : {Case{0, 9, CONTENTS_WATER}, Case{0, 8, CONTENTS_WATER}, Case{0, 7, CONTENTS_SOLID},
                          Case{1, 9, CONTENTS_EMPTY}, Case{2, 7, CONTENTS_SOLID}}) {
        int got = 0;
        std::string error;
        ASSERT_TRUE(BspPointContents(d, 0, c.hull, {c.x, 0, 0}, got, error)) << error;
        EXPECT_EQ(got, c.contents) << "hull " << c.hull << " x " << c.x;
    }

    struct Broken {
        const char *what;
        int model, hull;
        void (*damage)(BspData &);
    };
    const Broken broken[] = {
        {"no model 1", 1, 0, [](BspData &) {}},
        {"no hull 3", 0, 3, [](BspData &) {}},
        {"the tree of hull 1 loops", 0, 1, [](BspData &b) { b.clipnodes[0].children[0] = 0; }},
        {"plane 4 out of range", 0, 0, [](BspData &b) { b.nodes[0].planenum = 4; }},
        {"leaf 6 out of range", 0, 0, [](BspData &b) { b.nodes[0].children[0] = -7; }},
        {"node 3 out of range", 0, 0, [](BspData &b) { b.models[0].headnode[0] = 3; }},
    };
    for (const Broken &b : broken) {
        BspData bad = d;
        b.damage(bad);
        int got = 0;
        std::string error;
        EXPECT_FALSE(BspPointContents(bad, b.model, b.hull, {9, 0, 0}, got, error)) << b.what;
        EXPECT_EQ(error, b.what);
    }
}
