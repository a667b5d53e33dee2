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
