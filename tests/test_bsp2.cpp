// The BSP2 format (-bsp2): the same level in both formats, the entity-only
// update and the clip hull files across formats, and a level beyond the
// version 29 limits.
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "testutil.h"

namespace {

// maps/<name> holding the text, with the generated texture archive next to
// maps/ as the world's "wad" key expects it.
std::string Project(const std::string &name, const std::string &text)
{
    std::string dir = TestDir();
    mkdir((dir + "/maps").c_str(), 0755);
    std::ofstream(dir + "/maps/" + name) << text;
    RunResult r = RunMkwad({dir + "/torvex.wad"}, dir);
    EXPECT_EQ(r.status, 0) << r.output;
    return dir + "/maps/" + name;
}

std::string HallMap()
{
    return ReadFileText(std::string(TORVEX_SOURCE_DIR) + "/examples/maps/hall.map");
}

template <typename T>
bool SameRecords(const std::vector<T> &a, const std::vector<T> &b)
{
    return a.size() == b.size() && (a.empty() || !memcmp(a.data(), b.data(), a.size() * sizeof(T)));
}

// Every lump of the two decoded files holds the same records.
void ExpectSameLevel(const BspData &a, const BspData &b)
{
    EXPECT_TRUE(SameRecords(a.planes, b.planes));
    EXPECT_TRUE(SameRecords(a.vertexes, b.vertexes));
    EXPECT_TRUE(SameRecords(a.nodes, b.nodes));
    EXPECT_TRUE(SameRecords(a.leafs, b.leafs));
    EXPECT_TRUE(SameRecords(a.faces, b.faces));
    EXPECT_TRUE(SameRecords(a.clipnodes, b.clipnodes));
    EXPECT_TRUE(SameRecords(a.marksurfaces, b.marksurfaces));
    EXPECT_TRUE(SameRecords(a.edges, b.edges));
    EXPECT_TRUE(SameRecords(a.surfedges, b.surfedges));
    EXPECT_TRUE(SameRecords(a.texinfos, b.texinfos));
    EXPECT_TRUE(SameRecords(a.models, b.models));
    EXPECT_EQ(a.textures, b.textures);
    EXPECT_EQ(a.entities, b.entities);
}

// A sealed room with an n x n grid of small blocks of five heights: many
// clip nodes from few, quickly built brushes.
std::string GridLevel(int n)
{
    const int step = 48, size = n * step + 64;
    std::string s = "{\n\"classname\" \"worldspawn\"\n\"wad\" \"../torvex.wad\"\n";
    s += BoxBrush(-16, -16, -16, size + 16, size + 16, 0);
    s += BoxBrush(-16, -16, 128, size + 16, size + 16, 144);
    s += BoxBrush(-16, -16, 0, 0, size + 16, 128);
    s += BoxBrush(size, -16, 0, size + 16, size + 16, 128);
    s += BoxBrush(0, -16, 0, size, 0, 128);
    s += BoxBrush(0, size, 0, size, size + 16, 128);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            int x = 32 + i * step, y = 32 + j * step;
            s += BoxBrush(x, y, 0, x + 16, y + 16, 16 + ((i * 7 + j * 3) % 5) * 8);
        }
    s += "}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"8 8 100\"\n}\n";
    return s;
}

}   // namespace

TEST(Bsp2, LevelThatFitsBothFormatsHasTheSameRecordsInBoth)
{
    std::string map = Project("hall.map", HallMap());
    std::string dir = TestDir();
    RunResult a = RunTorvex({"-threads", "2", map, dir + "/a.bsp"}, dir);
    RunResult b = RunTorvex({"-threads", "2", "-bsp2", map, dir + "/b.bsp"}, dir);
    ASSERT_EQ(a.status, 0) << a.output;
    ASSERT_EQ(b.status, 0) << b.output;
    BspData da, db;
    ASSERT_TRUE(ReadBsp(dir + "/a.bsp", da));
    ASSERT_TRUE(ReadBsp(dir + "/b.bsp", db));
    EXPECT_EQ(da.hdr.version, BSPVERSION);
    EXPECT_EQ(std::string(db.raw.begin(), db.raw.begin() + 4), "BSP2");
    ASSERT_GT(da.models.size(), 1u);   // brush models too
    ExpectSameLevel(da, db);
    ExpectSoundBsp(db);
    // torvex-view draws both alike.
    EXPECT_EQ(RenderLevel(da, {}, {}, 128).image.rgb, RenderLevel(db, {}, {}, 128).image.rgb);
    // The size report counts the wider records.
    char line[64];
    snprintf(line, sizeof(line), "%5zu nodes        %6zu\n", db.nodes.size(), db.nodes.size() * 44);
    EXPECT_NE(b.output.find(line), std::string::npos) << b.output;
}

TEST(Bsp2, EntityUpdateAndClipHullFilesKeepTheFormat)
{
    std::string map = Project("hall.map", HallMap());
    std::string dir = TestDir();
    std::string full = dir + "/full.bsp", parts = dir + "/parts.bsp";
    ASSERT_EQ(RunTorvex({"-threads", "2", "-bsp2", map, full}, dir).status, 0);

    // The hull files of a version 29 run serve a BSP2 run: they hold plain
    // numbers, and the same ones for both formats.
    RunResult r = RunTorvex({"-threads", "2", map, parts}, dir);
    ASSERT_EQ(r.status, 0) << r.output;
    r = RunTorvex({"-threads", "2", "-usehulls", map, parts}, dir);
    ASSERT_EQ(r.status, 0) << r.output;
    BspData from29;
    ASSERT_TRUE(ReadBsp(parts, from29));
    r = RunTorvex({"-threads", "2", "-usehulls", "-bsp2", map, parts}, dir);
    ASSERT_EQ(r.status, 0) << r.output;
    BspData from2;
    ASSERT_TRUE(ReadBsp(parts, from2));
    EXPECT_TRUE(IsBsp2(from2));
    ExpectSameLevel(from29, from2);

    // -onlyents writes the BSP2 file back as BSP2, -bsp2 given or not.
    WriteFileBytes(dir + "/before.bsp", ReadFileBytes(full));
    std::string text = HallMap();
    text.replace(text.find("\"Example hall\""), 14, "\"Renamed hall\"");
    std::ofstream(map) << text;
    r = RunTorvex({"-onlyents", map, full}, dir);
    ASSERT_EQ(r.status, 0) << r.output;
    BspData before, after;
    ASSERT_TRUE(ReadBsp(dir + "/before.bsp", before));
    ASSERT_TRUE(ReadBsp(full, after));
    EXPECT_TRUE(IsBsp2(after));
    EXPECT_NE(after.entities.find("\"Renamed hall\""), std::string::npos);
    after.entities = before.entities;
    ExpectSameLevel(before, after);
}

TEST(Bsp2, LevelBeyondTheVersion29ClipNodesCompilesAsBsp2)
{
    std::string map = Project("grid.map", GridLevel(70));
    std::string dir = TestDir();

    // Version 29 stops on the clip nodes, saying which record and how to
    // get past it.
    SplitRunResult v29 = RunSplit(TORVEX_BIN, {"-threads", "4", map, dir + "/v29.bsp"}, dir);
    EXPECT_EQ(v29.status, 1);
    EXPECT_NE(v29.out.find("ReadClipHull: MAX_MAP_CLIPNODES"), std::string::npos) << v29.out;
    EXPECT_NE(v29.err.find("the version 29 file holds at most 32767 clip nodes; -bsp2 writes the BSP2 format"),
              std::string::npos)
        << v29.err;
    EXPECT_FALSE(FileExists(dir + "/v29.bsp"));

    RunResult r = RunTorvex({"-threads", "4", "-bsp2", map, dir + "/grid.bsp"}, dir);
    ASSERT_EQ(r.status, 0) << r.output;
    BspData d;
    ASSERT_TRUE(ReadBsp(dir + "/grid.bsp", d));
    EXPECT_GT(d.clipnodes.size(), 32767u);
    ExpectSoundBsp(d);
    // A clip node past the version 29 range is named by its parent.
    bool farchild = false;
    for (const dclipnode &c : d.clipnodes)
        farchild = farchild || c.children[0] > 32767 || c.children[1] > 32767;
    EXPECT_TRUE(farchild);

    RunResult info = RunProgram(TORVEX_INFO_BIN, {dir + "/grid.bsp"}, dir);
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.output.find("BSP version BSP2"), std::string::npos) << info.output;
    RunResult check = RunProgram(TORVEX_INFO_BIN, {"--check", dir + "/grid.bsp"}, dir);
    EXPECT_EQ(check.status, 0) << check.output;
}

TEST(Bsp2, MoreThan255BrushModelsCompileWithAWarning)
{
    // Both formats hold any number of models; 256 brush models and the
    // world are one more than the original network protocol loads.
    std::string text = RoomWorld();
    text.insert(text.find('\n') + 1, "\"wad\" \"../torvex.wad\"\n");
    for (int i = 0; i < 256; i++) {
        int x = 8 + (i % 16) * 15, y = 8 + (i / 16) * 15;
        text += "{\n\"classname\" \"func_wall\"\n" + BoxBrush(x, y, 8, x + 8, y + 8, 16) + "}\n";
    }
    text += "{\n\"classname\" \"info_player_start\"\n\"origin\" \"128 128 64\"\n}\n";
    std::string map = Project("walls.map", text);
    std::string dir = TestDir();
    for (bool bsp2 : {false, true}) {
        SCOPED_TRACE(bsp2 ? "BSP2" : "version 29");
        std::vector<std::string> args = {"-threads", "2", map, dir + "/walls.bsp"};
        if (bsp2)
            args.insert(args.begin(), "-bsp2");
        SplitRunResult r = RunSplit(TORVEX_BIN, args, dir);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.err.find("warning: 256 brush models: engines with the original network protocol load at most "
                             "256 models, the world included"),
                  std::string::npos)
            << r.err;
        BspData d;
        ASSERT_TRUE(ReadBsp(dir + "/walls.bsp", d));
        EXPECT_EQ(d.models.size(), 257u);
        EXPECT_NE(d.entities.find("\"model\" \"*256\""), std::string::npos);
        ExpectSoundBsp(d);
    }
}
