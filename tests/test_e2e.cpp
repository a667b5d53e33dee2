// End-to-end tests: the built compiler on whole maps, with the written
// files decoded and checked for what the format and the compile fix.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <sys/stat.h>

#include "testutil.h"

namespace {

std::string ExampleMapText(const std::string &name)
{
    return ReadFileText(std::string(TORVEX_SOURCE_DIR) + "/examples/maps/" + name);
}

// A project directory inside the test's directory: maps/<name> and the
// generated texture archive torvex.wad next to maps/.
std::string SetUpProject(const std::string &mapname, const std::string &text)
{
    std::string dir = TestDir();
    std::string maps = dir + "/maps";
    mkdir(maps.c_str(), 0755);
    std::ofstream(maps + "/" + mapname) << text;
    RunResult r = RunMkwad({dir + "/torvex.wad"}, dir);
    EXPECT_EQ(r.status, 0) << r.output;
    return maps + "/" + mapname;
}

struct V3 {
    double x, y, z;
};

V3 Vert(const BspData &d, int v)
{
    const dvertex &dv = d.vertexes[v];
    return {dv.point[0], dv.point[1], dv.point[2]};
}

V3 Sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double Len(V3 a) { return std::sqrt(Dot(a, a)); }

// The vertexes of a face in surfedge order.
std::vector<int> FaceVerts(const BspData &d, const dface &f)
{
    std::vector<int> out;
    for (int i = 0; i < f.numedges; i++) {
        int e = d.surfedges[f.firstedge + i];
        const dedge &ed = d.edges[std::abs(e)];
        out.push_back(e > 0 ? ed.verts[0] : ed.verts[1]);
    }
    return out;
}

int NumMiptex(const BspData &d)
{
    if (d.textures.size() < 4)
        return -1;
    return Int32At(d.textures, 0);
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

const std::string kBang(40, '!');

}   // namespace

TEST(EndToEnd, SealedHallCompilesWithOutsideRemoved)
{
    std::string map = SetUpProject("hall.map", ExampleMapText("hall.map"));
    RunResult r = RunTorvex({map}, TestDir());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("MODEL: *1"), std::string::npos);
    EXPECT_NE(r.output.find("seconds elapsed"), std::string::npos);
    EXPECT_EQ(r.output.find("WARNING"), std::string::npos) << r.output;

    std::string base = TestDir() + "/maps/hall";
    BspData d;
    ASSERT_TRUE(ReadBsp(base + ".bsp", d));
    CheckOptions opt;
    opt.sealedworld = true;
    ExpectSoundBsp(d, opt);
    ASSERT_EQ(d.models.size(), 2u);   // the world and the door
    EXPECT_NE(d.entities.find("\"model\" \"*1\""), std::string::npos);
    EXPECT_EQ(NumMiptex(d), 7);

    // The outside is gone: every world vertex lies inside the hall's
    // interior box (walls' outer sides removed).
    const dmodel &world = d.models[0];
    for (int f = world.firstface; f < world.firstface + world.numfaces; f++) {
        for (int v : FaceVerts(d, d.faces[f])) {
            V3 p = Vert(d, v);
            EXPECT_GE(p.x, -0.01);
            EXPECT_LE(p.x, 768.01);
            EXPECT_GE(p.y, -0.01);
            EXPECT_LE(p.y, 512.01);
            EXPECT_GE(p.z, -64.01);
            EXPECT_LE(p.z, 256.01);
        }
    }

    // Portal file: leaf n is BSP leaf n + 1; portals join equal contents.
    std::vector<std::string> prt = Lines(ReadFileText(base + ".prt"));
    ASSERT_GE(prt.size(), 3u);
    EXPECT_EQ(prt[0], "PRT1");
    int numleafs = std::stoi(prt[1]);
    int numportals = std::stoi(prt[2]);
    EXPECT_EQ(numleafs, world.numleafs);
    EXPECT_EQ((int)prt.size(), 3 + numportals);
    for (size_t i = 3; i < prt.size(); i++) {
        std::istringstream in(prt[i]);
        int np, a, b;
        in >> np >> a >> b;
        EXPECT_GE(np, 3);
        ASSERT_GE(a, 0);
        ASSERT_LT(a, numleafs);
        ASSERT_GE(b, 0);
        ASSERT_LT(b, numleafs);
        EXPECT_EQ(d.leafs[a + 1].contents, d.leafs[b + 1].contents);
        EXPECT_NE(d.leafs[a + 1].contents, CONTENTS_SOLID);
    }
    EXPECT_TRUE(FileExists(base + ".pts"));
    EXPECT_EQ(ReadFileText(base + ".pts"), "");
    EXPECT_TRUE(FileExists(base + ".h1"));
    EXPECT_TRUE(FileExists(base + ".h2"));
}

TEST(EndToEnd, CompileIsReproducible)
{
    std::string map = SetUpProject("hall.map", ExampleMapText("hall.map"));
    ASSERT_EQ(RunTorvex({map, "first.bsp"}, TestDir()).status, 0);
    ASSERT_EQ(RunTorvex({map, "second.bsp"}, TestDir()).status, 0);
    EXPECT_EQ(ReadFileBytes(TestDir() + "/first.bsp"), ReadFileBytes(TestDir() + "/second.bsp"));
    EXPECT_EQ(ReadFileText(TestDir() + "/first.prt"), ReadFileText(TestDir() + "/second.prt"));
}

TEST(EndToEnd, LeakingHallReportsTrailAndKeepsFirstTree)
{
    std::string map = SetUpProject("leak.map", ExampleMapText("leak.map"));
    RunResult r = RunTorvex({map}, TestDir());
    ASSERT_EQ(r.status, 0) << r.output;

    std::vector<std::string> out = Lines(r.output);
    size_t first = 0, second = 0;
    for (size_t i = 0; i < out.size(); i++) {
        if (out[i] == kBang) {
            if (!first)
                first = i;
            else if (!second)
                second = i;
        }
    }
    ASSERT_GT(first, 0u) << r.output;
    ASSERT_GT(second, first);
    // The report of the first hull built (while stage messages are on)
    // sits between the two lines.
    std::string report;
    for (size_t i = first; i <= second; i++)
        report += out[i] + "\n";
    EXPECT_NE(report.find("reached occupant at:"), std::string::npos) << report;
    EXPECT_NE(report.find("leak file written to"), std::string::npos) << report;

    std::string base = TestDir() + "/maps/leak";
    EXPECT_FALSE(FileExists(base + ".prt"));
    std::vector<std::string> pts = Lines(ReadFileText(base + ".pts"));
    ASSERT_GE(pts.size(), 10u);
    std::vector<V3> p;
    for (const std::string &l : pts) {
        V3 v;
        ASSERT_EQ(sscanf(l.c_str(), "%lf %lf %lf", &v.x, &v.y, &v.z), 3) << l;
        p.push_back(v);
    }
    // Most steps are exactly 2 units (each portal pair restarts its run).
    int twos = 0;
    for (size_t i = 1; i < p.size(); i++)
        if (std::fabs(Len(Sub(p[i], p[i - 1])) - 2.0) < 1e-3)
            twos++;
    EXPECT_GT(twos, (int)p.size() / 2);
    // The trail starts at the portals of the entity's leaf inside the
    // hall, passes through the hole in the east wall and ends outside.
    auto inhall = [](V3 v) {
        return v.x >= 0 && v.x <= 784 && v.y >= 0 && v.y <= 512 && v.z >= -64 && v.z <= 256;
    };
    EXPECT_TRUE(inhall(p.front()));
    EXPECT_FALSE(inhall(p.back()));
    V3 hole = {776, 256, 80};
    double nearest = 1e30;
    for (const V3 &v : p)
        nearest = std::min(nearest, Len(Sub(v, hole)));
    EXPECT_LT(nearest, 48);

    // The first tree stays: the outer side of the west wall is there.
    BspData d;
    ASSERT_TRUE(ReadBsp(base + ".bsp", d));
    ExpectSoundBsp(d);
    bool outer = false;
    for (int f = d.models[0].firstface; f < d.models[0].firstface + d.models[0].numfaces; f++) {
        bool all = true;
        for (int v : FaceVerts(d, d.faces[f]))
            all = all && std::fabs(Vert(d, v).x + 16) < 0.01;
        outer = outer || all;
    }
    EXPECT_TRUE(outer);
}

// A room of six brushes, a pillar and a door: the drawing hull in detail.
TEST(EndToEnd, SmallRoomWithDoor)
{
    std::string text = "{\n\"classname\" \"worldspawn\"\n\"wad\" \"torvex.wad\"\n";
    text += BoxBrush(-16, -16, -16, 272, 272, 0, "floor");
    text += BoxBrush(-16, -16, 256, 272, 272, 272, "ceiling");
    text += BoxBrush(-16, -16, 0, 0, 272, 256, "wall");
    text += BoxBrush(256, -16, 0, 272, 272, 256, "wall");
    text += BoxBrush(0, -16, 0, 256, 0, 256, "wall");
    text += BoxBrush(0, 256, 0, 256, 272, 256, "wall");
    text += BoxBrush(112, 112, 0, 144, 144, 256, "pillar");
    text += "}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"64 64 32\"\n}\n";
    text += "{\n\"classname\" \"func_door\"\n" + BoxBrush(192, 32, 0, 200, 96, 96, "door") + "}\n";
    std::string map = SetUpProject("room.map", text);
    RunResult r = RunTorvex({map}, TestDir());
    ASSERT_EQ(r.status, 0) << r.output;

    BspData d;
    ASSERT_TRUE(ReadBsp(TestDir() + "/maps/room.bsp", d));
    CheckOptions opt;
    opt.sealedworld = true;
    ExpectSoundBsp(d, opt);
    ASSERT_EQ(d.models.size(), 2u);
    // The door is a lone box: six faces, drawn from outside.
    EXPECT_EQ(d.models[1].numfaces, 6);
    EXPECT_EQ(d.models[1].firstface, d.models[0].numfaces);
    EXPECT_FLOAT_EQ(d.models[1].mins[0], 193);
    EXPECT_FLOAT_EQ(d.models[1].maxs[2], 95);
    // The room's inside: floor, ceiling, four walls and the pillar's four
    // sides, each cut to 240 texels at most.
    EXPECT_GE(d.models[0].numfaces, 10);
    // World edges are shared: a sealed room's every edge is used both ways.
    std::set<int> fw, bw;
    for (int f = 0; f < d.models[0].numfaces; f++)
        for (int i = 0; i < d.faces[f].numedges; i++) {
            int e = d.surfedges[d.faces[f].firstedge + i];
            (e > 0 ? fw : bw).insert(std::abs(e));
        }
    EXPECT_EQ(fw, bw);
    EXPECT_EQ(*fw.begin(), 1);   // the first model's first edge is number 1
}

// The bundled archive is mkwad's standard set, byte for byte.
TEST(EndToEnd, BundledArchiveIsTheGeneratedSet)
{
    std::string path = TestDir() + "/fresh.wad";
    ASSERT_EQ(RunMkwad({path}, TestDir()).status, 0);
    EXPECT_EQ(ReadFileBytes(path), ReadFileBytes(std::string(TORVEX_SOURCE_DIR) + "/examples/torvex.wad"));
}

// The example command of the README: the map by its full path finds the
// archive in the project directory above maps/.
TEST(EndToEnd, ExampleHallFindsBundledArchive)
{
    std::string src = std::string(TORVEX_SOURCE_DIR) + "/examples/maps/hall.map";
    RunResult r = RunTorvex({src, TestDir() + "/hall.bsp"}, TestDir());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("WARNING"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("    7 textures"), std::string::npos) << r.output;
}

// -onlyents on a file compiled here: every lump but the entity text stays
// byte for byte; the entity text is rebuilt from the edited map.
TEST(EndToEnd, OnlyentsKeepsEveryOtherLump)
{
    std::string text = ExampleMapText("hall.map");
    std::string map = SetUpProject("hall.map", text);
    ASSERT_EQ(RunTorvex({map}, TestDir()).status, 0);
    std::string bsp = TestDir() + "/maps/hall.bsp";
    BspData before;
    ASSERT_TRUE(ReadBsp(bsp, before));

    size_t at = text.find("\"light\" \"300\"");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 13, "\"light\" \"150\"\n\"style\" \"2\"");
    std::ofstream(map) << text;
    RunResult r = RunTorvex({"-onlyents", map}, TestDir());
    ASSERT_EQ(r.status, 0) << r.output;

    BspData after;
    ASSERT_TRUE(ReadBsp(bsp, after));
    for (int l = 0; l < HEADER_LUMPS; l++) {
        if (l == LUMP_ENTITIES)
            continue;
        std::vector<uint8_t> a(before.raw.begin() + before.hdr.lumps[l].offset,
                               before.raw.begin() + before.hdr.lumps[l].offset + before.hdr.lumps[l].length);
        std::vector<uint8_t> b(after.raw.begin() + after.hdr.lumps[l].offset,
                               after.raw.begin() + after.hdr.lumps[l].offset + after.hdr.lumps[l].length);
        EXPECT_EQ(a, b) << "lump " << l;
    }
    EXPECT_NE(after.entities.find("\"style\" \"2\"\n\"light\" \"150\""), std::string::npos) << after.entities;
    EXPECT_NE(after.entities.find("\"model\" \"*1\""), std::string::npos);
    EXPECT_EQ(after.entities.back(), '\0');
    EXPECT_TRUE(TemporaryFilesIn(TestDir() + "/maps").empty());
}

TEST(EndToEnd, RoomFarOutAtQuarterScaleIsSubdivided)
{
    // Every texel coordinate of this room lies beyond 12000 (4 texels a
    // unit from x, y = 3000 on): the faces are measured from their own
    // points and cut to at most 240 texels.
    const double o = 3000, n = 512;
    std::string world = "{\n\"classname\" \"worldspawn\"\n";
    world += BoxBrush(o - 16, o - 16, -16, o + n + 16, o + n + 16, 0);
    world += BoxBrush(o - 16, o - 16, 128, o + n + 16, o + n + 16, 144);
    world += BoxBrush(o - 16, o - 16, 0, o, o + n + 16, 128);
    world += BoxBrush(o + n, o - 16, 0, o + n + 16, o + n + 16, 128);
    world += BoxBrush(o, o - 16, 0, o + n, o, 128);
    world += BoxBrush(o, o + n, 0, o + n, o + n + 16, 128);
    world += "}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"3256 3256 32\"\n}\n";
    for (size_t at; (at = world.find(" 0 0 0 1 1\n")) != std::string::npos;)
        world.replace(at, 11, " 0 0 0 0.25 0.25\n");
    WriteTestFile("far.map", world);
    RunResult r = RunTorvex({"far.map"}, TestDir());
    ASSERT_EQ(r.status, 0) << r.output;

    BspData d;
    ASSERT_TRUE(ReadBsp(TestDir() + "/far.bsp", d));
    ASSERT_FALSE(d.faces.empty());
    int beyond = 0;   // face axes whose texels all lie beyond 9999
    for (const dface &f : d.faces) {
        const struct texinfo &tx = d.texinfos[f.texinfo];
        for (int k = 0; k < 2; k++) {
            double lo = 1e30, hi = -1e30;
            for (int e = 0; e < f.numedges; e++) {
                int se = d.surfedges[f.firstedge + e];
                const dvertex &v = d.vertexes[se >= 0 ? d.edges[se].verts[0] : d.edges[-se].verts[1]];
                double s = v.point[0] * tx.vecs[k][0] + v.point[1] * tx.vecs[k][1] + v.point[2] * tx.vecs[k][2];
                lo = std::min(lo, s);
                hi = std::max(hi, s);
            }
            beyond += lo > 9999.0;
            EXPECT_LE(hi - lo, 240.0 + 0.1);
        }
    }
    EXPECT_GT(beyond, 0);
}
