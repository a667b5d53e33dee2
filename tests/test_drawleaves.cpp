// Leaves of the drawing hull inside brushes that only crumbs of faces
// reach: where a slanted side of one brush nearly meets the sides of
// another, a crumb of a face can open a thick leaf inside a brush. Such a
// leaf must end solid whether the world leaks (the tree built first is
// kept) or is sealed (the tree is built again after the outside fill).
#include "pointcontents.h"
#include "testutil.h"

namespace {

struct Sample {
    double x, y, z;
    int contents;
};

// Compiles the world brushes (with a player start at 344 344 344) as
// name.map and checks hull 0 of the world at the samples.
void ExpectDrawingHull(const std::string &name, const std::string &brushes, const std::vector<Sample> &samples)
{
    std::string text = "{\n\"classname\" \"worldspawn\"\n\"wad\" \"torvex.wad\"\n" + brushes + "}\n";
    text += "{\n\"classname\" \"info_player_start\"\n\"origin\" \"344 344 344\"\n}\n";
    std::string map = WriteTestFile(name + ".map", text);
    RunResult w = RunMkwad({TestDir() + "/torvex.wad"}, TestDir());
    ASSERT_EQ(w.status, 0) << w.output;
    RunResult r = RunTorvex({map}, TestDir());
    ASSERT_EQ(r.status, 0) << r.output;

    BspData d;
    ASSERT_TRUE(ReadBsp(TestDir() + "/" + name + ".bsp", d));
    ExpectSoundBsp(d);
    for (const Sample &s : samples) {
        int c = 0;
        std::string error;
        ASSERT_TRUE(BspPointContents(d, 0, 0, {s.x, s.y, s.z}, c, error)) << error;
        EXPECT_EQ(c, s.contents) << "hull 0 at (" << s.x << " " << s.y << " " << s.z << ")";
    }
}

}   // namespace

// Two overlapping wedges and no room around them: the world leaks, and the
// leaf in their overlap that a crumb opened stays in the tree written.
TEST(DrawingHullLeaves, CrumbLeafInsideWedgesOfALeakingWorldIsSolid)
{
    const char wedges[] =
        "{\n"
        "( 136 -128 -32 ) ( 136 -32 -32 ) ( 136 -128 32 ) wall 0 0 0 1 1\n"
        "( 184 -128 -32 ) ( 184 -128 32 ) ( 184 -32 -32 ) wall 0 0 0 1 1\n"
        "( 136 -32 -32 ) ( 184 -32 -32 ) ( 136 -32 32 ) wall 0 0 0 1 1\n"
        "( 136 -128 -32 ) ( 184 -128 -32 ) ( 136 -32 -32 ) wall 0 0 0 1 1\n"
        "( 136 -128 32 ) ( 136 -32 32 ) ( 184 -128 32 ) wall 0 0 0 1 1\n"
        "( 167 -128 -32 ) ( 136 -59 -32 ) ( 136 -128 -24 ) wall 0 0 0 1 1\n"
        "}\n"
        "{\n"
        "( 16 -160 -80 ) ( 16 -64 -80 ) ( 16 -160 48 ) wall 0 0 0 1 1\n"
        "( 144 -160 -80 ) ( 144 -160 48 ) ( 144 -64 -80 ) wall 0 0 0 1 1\n"
        "( 16 -160 -80 ) ( 16 -160 48 ) ( 144 -160 -80 ) wall 0 0 0 1 1\n"
        "( 16 -160 -80 ) ( 144 -160 -80 ) ( 16 -64 -80 ) wall 0 0 0 1 1\n"
        "( 127 -64 48 ) ( 144 -64 -70 ) ( 144 -104 48 ) wall 0 0 0 1 1\n"
        "}\n";
    ExpectDrawingHull("wedges", wedges,
                      {
                          // In the overlap, where the crumb's leaf lies.
                          {138, -150, -28, CONTENTS_SOLID},
                          {140, -131.2, -28.7, CONTENTS_SOLID},
                          // Elsewhere in the wedges, and beside them.
                          {140, -100, -24, CONTENTS_SOLID},
                          {100, -100, 0, CONTENTS_SOLID},
                          {160, -100, 0, CONTENTS_SOLID},
                          {100, 100, 0, CONTENTS_EMPTY},
                      });
}

// A sealed room holding a wedge among four blocks: the crumb's leaf inside
// the wedge is in the tree built again after the outside fill.
TEST(DrawingHullLeaves, CrumbLeafInsideAWedgeOfASealedRoomIsSolid)
{
    std::string brushes;
    brushes += BoxBrush(-400, -400, -400, 400, 400, -384, "wall");
    brushes += BoxBrush(-400, -400, 384, 400, 400, 400, "wall");
    brushes += BoxBrush(-400, -400, -384, -384, 400, 384, "wall");
    brushes += BoxBrush(384, -400, -384, 400, 400, 384, "wall");
    brushes += BoxBrush(-384, -400, -384, 384, -384, 384, "wall");
    brushes += BoxBrush(-384, 384, -384, 384, 400, 384, "wall");
    brushes +=
        "{\n"
        "( -144 -128 8 ) ( -144 -64 8 ) ( -144 -128 120 ) wall 0 0 0 1 1\n"
        "( -80 -128 8 ) ( -80 -128 120 ) ( -80 -64 8 ) wall 0 0 0 1 1\n"
        "( -144 -128 8 ) ( -144 -128 120 ) ( -80 -128 8 ) wall 0 0 0 1 1\n"
        "( -144 -128 8 ) ( -80 -128 8 ) ( -144 -64 8 ) wall 0 0 0 1 1\n"
        "( -144 -128 120 ) ( -144 -64 120 ) ( -80 -128 120 ) wall 0 0 0 1 1\n"
        "( -88 -64 120 ) ( -80 -64 19 ) ( -80 -102 120 ) wall 0 0 0 1 1\n"
        "}\n";
    brushes += BoxBrush(0, -88, -16, 96, -8, 48, "wall");
    brushes += BoxBrush(-40, -192, -16, 72, -96, 80, "wall");
    brushes += BoxBrush(-112, -152, 56, 16, -72, 104, "wall");
    brushes += BoxBrush(120, -64, -136, 200, 0, -56, "wall");
    ExpectDrawingHull("wedgeroom", brushes,
                      {
                          // Under the wedge's top, where the crumb's leaf lies.
                          {-100, -100, 112, CONTENTS_SOLID},
                          {-90, -120, 108, CONTENTS_SOLID},
                          {-108, -80, 116, CONTENTS_SOLID},
                          // Lower in the wedge, and in the room.
                          {-120, -100, 60, CONTENTS_SOLID},
                          {0, 200, 0, CONTENTS_EMPTY},
                      });
}
