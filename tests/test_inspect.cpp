// The inspection library and its tools: the structural checker on sound
// and damaged files, torvex-info, the level picture and torvex-view.
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#ifdef TORVEX_HAVE_PNG
#include <png.h>
#endif

#include "testutil.h"

namespace {

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

std::string Example(const std::string &name)
{
    return std::string(TORVEX_SOURCE_DIR) + "/examples/maps/" + name;
}

// Compiles an example map (found by its full path, so the bundled archive
// is read) into TestDir()/<base>.bsp, with its .prt or .pts beside it.
std::string CompileExample(const std::string &name)
{
    // The extension is cut off, so "hall.map" gives TestDir()/hall; callers append .bsp, .prt,
    // .pts or .png themselves. A name without a dot would be kept whole, since substr takes npos
    // as "to the end".
    std::string base = TestDir() + "/" + name.substr(0, name.rfind('.'));
    RunResult r = RunTorvex({Example(name), base + ".bsp"}, TestDir());
    // A failed compile is recorded but does not stop the test, because the ASSERT macros need a
    // function that returns void. The base is returned all the same, and the caller's Load then
    // fails as well.
    EXPECT_EQ(r.status, 0) << r.output;
    return base;
}

BspData Load(const std::string &path)
{
    BspData d;
    // After a failed read the caller still gets d, so a test that indexes its arrays has to rely
    // on a sound file or assert the sizes first.
    EXPECT_TRUE(ReadBsp(path, d));
    return d;
}

std::string Joined(const std::vector<std::string> &v)
{
    // Each entry ends in a newline and an empty list gives "". Tests compare with "" to mean "no
    // violations", and a failure then prints the violations themselves.
    std::string s;
    for (const std::string &x : v)
        s += x + "\n";
    return s;
}

// The vertex indexes of a face in surfedge order.
std::vector<int> FaceVertexes(const BspData &d, int face)
{
    std::vector<int> out;
    const dface &f = d.faces[face];
    for (int i = 0; i < f.numedges; i++) {
        int e = d.surfedges[f.firstedge + i];
        // The sign of a surfedge is its direction: 5 walks edge 5 from verts[0], -5 walks the same
        // edge backwards and so starts at verts[1]. One start vertex per edge lists each corner
        // once. No index is checked here, so the face must still be sound.
        out.push_back(e > 0 ? d.edges[e].verts[0] : d.edges[-e].verts[1]);
    }
    return out;
}

}   // namespace

// ----------------------------------------------------------------------
// Structural checker
// ----------------------------------------------------------------------

TEST(BspCheck, CompiledExamplesAreSound)
{
    for (const char *name : {"hall.map", "leak.map"}) {
        BspData d = Load(CompileExample(name) + ".bsp");
        CheckOptions opt;
        // Only hall.map is held to the sealed-world rules. leak.map has an opening and must pass
        // the general checks alone.
        opt.sealedworld = std::string(name) == "hall.map";
        EXPECT_EQ(Joined(CheckBspStructure(d, opt)), "") << name;
    }
}

// One damage at a time to a sound file; each is found and named.
TEST(BspCheck, EachDamageIsReported)
{
    // Compiled once and kept const: the expected texts below take their counts from it, while each
    // case damages a copy.
    const BspData sound = Load(CompileExample("hall.map") + ".bsp");
    // The table indexes models[1] and clipnodes[0], so both must exist before any case runs.
    ASSERT_GE(sound.models.size(), 2u);
    ASSERT_GT(sound.clipnodes.size(), 0u);
    struct Case {
        const char *what;
        // Gets the case's own copy, so it may change anything in it, including array sizes.
        std::function<void(BspData &)> damage;
        std::string expected;   // a part of one reported violation
    };
    const Case cases[] = {
        {"version", [](BspData &d) { d.hdr.version = 30; }, "version 30, not 29"},
        {"leaf 0", [](BspData &d) { d.leafs[0].contents = CONTENTS_EMPTY; }, "leaf 0: contents -1, not solid"},
        {"entity text", [](BspData &d) { d.entities.back() = '}'; }, "entity text is not terminated"},
        {"entity syntax", [](BspData &d) { d.entities.insert(0, "x"); }, "entity text line 1: \"{\" expected"},
        {"texinfo texture", [](BspData &d) { d.texinfos[0].miptex = 99; }, "texinfo 0: texture 99 of 7"},
        {"texture offset", [](BspData &d) { memset(&d.textures[8], 0x7f, 4); }, "texture 1: data offset"},
        {"edge vertex",
         [](BspData &d) { d.edges[1].verts[0] = (uint16_t)d.vertexes.size(); },
         "edge 1: vertex " + std::to_string(sound.vertexes.size()) + " of"},
        {"surfedge", [](BspData &d) { d.surfedges[0] = (int32_t)d.edges.size(); }, "surfedge 0: edge"},
        {"surfedge 0", [](BspData &d) { d.surfedges[3] = 0; }, "surfedge 3: edge 0"},
        {"marksurface", [](BspData &d) { d.marksurfaces[0] = (uint16_t)d.faces.size(); }, "marksurface 0: face"},
        {"leaf contents", [](BspData &d) { d.leafs[1].contents = -7; }, "leaf 1: contents -7"},
        {"leaf marksurfaces", [](BspData &d) { d.leafs[1].nummarksurfaces = 60000; }, "leaf 1: marksurfaces"},
        {"clipnode plane", [](BspData &d) { d.clipnodes[0].planenum = -1; }, "clipnode 0: plane -1"},
        {"clipnode child",
         [](BspData &d) { d.clipnodes[0].children[0] = (int16_t)d.clipnodes.size(); },
         "clipnode 0: child " + std::to_string(sound.clipnodes.size())},
        {"clipnode contents", [](BspData &d) { d.clipnodes[0].children[1] = -7; }, "clipnode 0: child contents -7"},
        {"plane length", [](BspData &d) { d.planes[0].normal[0] *= 2; }, "plane 0: normal of length"},
        {"plane number", [](BspData &d) { d.planes[0].dist = NAN; }, "plane 0 is not a number"},
        {"plane type", [](BspData &d) { d.planes[0].type = 6; }, "plane 0: type 6"},
        {"node plane", [](BspData &d) { d.nodes[0].planenum = (int)d.planes.size(); }, "node 0: plane"},
        {"node leaf",
         [](BspData &d) { d.nodes[0].children[1] = (int16_t)-(int)(d.leafs.size() + 1); },
         "model 0: leaf " + std::to_string(sound.leafs.size()) + " of"},
        {"node order", [](BspData &d) { d.nodes[0].children[0] = 0; }, "model 0: node 0 where node 1 comes in pre-order"},
        {"face plane", [](BspData &d) { d.faces[0].planenum = (int16_t)d.planes.size(); }, "face 0: plane"},
        {"face texinfo", [](BspData &d) { d.faces[0].texinfo = -1; }, "face 0: texinfo -1"},
        {"face side", [](BspData &d) { d.faces[0].side = 2; }, "face 0: side 2"},
        {"face edges",
         [](BspData &d) { d.faces[0].firstedge = (int)d.surfedges.size() - 1; },
         "face 0: surfedges"},
        {"light", [](BspData &d) { d.faces[0].lightoffset = 5; }, "face 0: light offset 5 without lighting"},
        {"surfedge chain",
         [](BspData &d) { std::swap(d.surfedges[d.faces[0].firstedge], d.surfedges[d.faces[0].firstedge + 1]); },
         "face 0: surfedges"},
        {"edge twice",
         [](BspData &d) { d.surfedges[d.faces[1].firstedge] = d.surfedges[d.faces[0].firstedge]; },
         " 2 times"},
        {"reversed only",
         [](BspData &d) {
             // Steps over backward uses to the first positive surfedge and negates it, so that its
             // edge loses its forward use. The loop has no bound of its own and relies on a
             // positive entry following.
             int32_t *e = &d.surfedges[d.faces[0].firstedge];
             while (*e < 0)
                 e++;
             *e = -*e;
         },
         "only used reversed"},
        {"not planar",
         [](BspData &d) {
             // Moves the face's first corner half a unit along the unit normal, which puts it 0.5
             // off the plane whichever way the face points. The vertex is found through the
             // surfedges, because vertex numbers do not follow face numbers.
             const dplane &pl = d.planes[d.faces[0].planenum];
             float *p = d.vertexes[FaceVertexes(d, 0)[0]].point;
             for (int k = 0; k < 3; k++)
                 p[k] += 0.5f * pl.normal[k];
         },
         "face 0 is not planar"},
        {"model faces", [](BspData &d) { d.models[1].firstface++; }, "model 1: first face"},
        {"model head", [](BspData &d) { d.models[1].headnode[0]++; }, "model 1: head node"},
        {"clip head", [](BspData &d) { d.models[0].headnode[1] = 32000; }, "model 0: hull 1 head 32000"},
        {"hull 3", [](BspData &d) { d.models[0].headnode[3] = 1; }, "model 0: hull 3 head 1"},
        {"leaf count", [](BspData &d) { d.models[0].numleafs++; }, "model 0: "},
        {"texels",
         [](BspData &d) {
             // Looks for the first face whose texinfo lacks TEXFLAG_SKY_LIQUID and stretches its
             // first texture axis a hundredfold, so that a span of 64 texels becomes 6400.
             for (const dface &f : d.faces)
                 if (!(d.texinfos[f.texinfo].flags & TEXFLAG_SKY_LIQUID)) {
                     for (int k = 0; k < 3; k++)
                         d.texinfos[f.texinfo].vecs[0][k] *= 100;
                     // Faces can share a texinfo; going on would scale the same axis by 100 again
                     // for each of them.
                     break;
                 }
         },
         "texels along texture axis 0"},
        {"too many leaves", [](BspData &d) { d.leafs.push_back(d.leafs.back()); }, "the models hold"},
    };
    for (const Case &c : cases) {
        // A fresh copy per case keeps one damage from hiding or causing the report of another.
        BspData d = sound;
        c.damage(d);
        // One damage can break several rules at once, so the expected text need only be part of
        // one of the reported violations, at any place in the list.
        std::vector<std::string> found = CheckBspStructure(d, CheckOptions());
        bool named = false;
        for (const std::string &v : found)
            named = named || Contains(v, c.expected);
        EXPECT_TRUE(named) << c.what << ": expected \"" << c.expected << "\" in:\n" << Joined(found);
    }
}

TEST(BspCheck, ConvexityAndSealedWorldEdges)
{
    BspData d = Load(CompileExample("hall.map") + ".bsp");
    // A vertex pulled into its face's middle makes the face concave there.
    int face = -1;
    // Picks the first four-sided face on a plane of type 2, the type used for normals along z. The
    // face < 0 condition ends the search at the first hit. World faces are taken to start at index
    // 0.
    for (int f = 0; f < d.models[0].numfaces && face < 0; f++)
        if (d.faces[f].numedges == 4 && d.planes[d.faces[f].planenum].type == 2)
            face = f;
    // Without such a face the index would stay -1 and be used on the arrays below.
    ASSERT_GE(face, 0);
    std::vector<int> vs = FaceVertexes(d, face);
    // The corner may be shared with other faces, so the damage goes into a copy and d stays sound
    // for the second half of the test.
    BspData concave = d;
    float *p = concave.vertexes[vs[0]].point;
    // Moves corner 0 to 60% of the way towards the opposite corner, just past the other diagonal.
    // In a square from (0, 0) to (64, 64) it lands on (38.4, 38.4), where x + y is 76.8 and the
    // diagonal has 64. z is left alone, so the face stays planar.
    for (int k = 0; k < 2; k++)
        p[k] = 0.6f * d.vertexes[vs[2]].point[k] + 0.4f * d.vertexes[vs[0]].point[k];
    EXPECT_TRUE(Contains(Joined(CheckBspStructure(concave, CheckOptions())),
                         "face " + std::to_string(face) + " is not convex"));

    // After T-junction repair no world face has more than 28 edges.
    CheckOptions sealed;
    sealed.sealedworld = true;
    // Must come before the next line, which damages d itself.
    EXPECT_EQ(Joined(CheckBspStructure(d, sealed)), "");
    d.faces[0].numedges = 29;
    // One edge above the 28 allowed. The longer edge run can upset other checks too, so the limit
    // is raised to 1000 to keep this message from being cut off.
    EXPECT_TRUE(Contains(Joined(CheckBspStructure(d, sealed, 1000)), "world face 0 has 29 edges"));
}

// Convexity is judged to the distance at which the compiler takes a point to
// be on a side: a corner that T-junction repair put a few thousandths inside
// a side passes however sharply it turns next to a short side; one further
// in, or a face wound the wrong way, does not.
TEST(BspCheck, ConvexWithinTheOnSideTolerance)
{
    struct Case {
        const char *what;
        std::vector<std::array<float, 2>> corners;   // on z = 0, facing up
        int fault;   // the corner named, or -1
    };
    // Corners run clockwise seen from above, the front for a normal of +z; the last case reverses
    // that. Measured from the side y = 64, a corner 0.008 inside passes in the third case and one
    // 0.05 inside is named in the fourth, so the tolerance has to lie between these.
    const Case cases[] = {
        {"square", {{0, 0}, {0, 64}, {64, 64}, {64, 0}}, -1},
        {"corner 0.004 inside, 0.5 from the end", {{0, 0}, {0, 64}, {63.5f, 63.996f}, {64, 64}, {64, 0}}, -1},
        {"two corners on one side", {{0, 0}, {0, 64}, {32, 63.992f}, {63.9f, 63.997f}, {64, 64}, {64, 0}}, -1},
        {"corner 0.05 inside", {{0, 0}, {0, 64}, {63.5f, 63.95f}, {64, 64}, {64, 0}}, 2},
        {"corner 0.004 outside", {{0, 0}, {0, 64}, {32, 64.004f}, {64, 64}, {64, 0}}, -1},
        // A needle 0.03 wide at one end, its long sides crossing 0.0006
        // before the tip (taken from a level).
        {"needle", {{2592, -496.0309f}, {2594.1753f, -493.8557f}, {2608, -480}, {2608.031f, -480}}, -1},
        {"counterclockwise", {{0, 0}, {64, 0}, {64, 64}, {0, 64}}, 1},
    };
    for (const Case &c : cases) {
        // Builds the smallest level that can hold the face: one plane, one texinfo, a solid leaf
        // 0, one model and the face itself.
        BspData d;
        d.planes.push_back(dplane{{0, 0, 1}, 0, 2});
        d.texinfos.resize(1);
        d.leafs.resize(1);
        d.leafs[0].contents = CONTENTS_SOLID;
        d.models.resize(1);
        // Edge 0 is a filler. A surfedge gives direction by its sign and 0 has none, so the real
        // edges must start at 1.
        d.edges.push_back(dedge{{0, 0}});
        size_t n = c.corners.size();
        for (size_t i = 0; i < n; i++) {
            d.vertexes.push_back(dvertex{{c.corners[i][0], c.corners[i][1], 0}});
            // Edge i + 1 joins corner i to the next one, and the modulo closes the loop: with four
            // corners, edge 4 runs from corner 3 back to corner 0.
            d.edges.push_back(dedge{{(uint16_t)i, (uint16_t)((i + 1) % n)}});
            // Positive, so each edge is walked forwards and the corner numbers in a violation
            // match those in the table.
            d.surfedges.push_back((int32_t)i + 1);
        }
        // The face lies on the front of plane 0 and takes its n edges from surfedge 0. The styles
        // of 255 and the light offset of -1 mean it carries no light, which suits a level without
        // lighting data.
        d.faces.push_back(dface{0, 0, 0, (int16_t)n, 0, {255, 255, 255, 255}, -1});
        // A level this bare may break other rules as well. The limit of 1000 leaves room for them,
        // and the tests below look at the convexity message alone.
        std::string found = Joined(CheckBspStructure(d, CheckOptions(), 1000));
        if (c.fault < 0)
            EXPECT_FALSE(Contains(found, "not convex")) << c.what << "\n" << found;
        else
            EXPECT_TRUE(Contains(found, "face 0 is not convex at vertex " + std::to_string(c.fault)))
                << c.what << "\n" << found;
    }
}

TEST(BspCheck, StopsAtTheLimit)
{
    BspData d = Load(CompileExample("hall.map") + ".bsp");
    // Edge 0 is not allowed in a surfedge, so each entry becomes a violation and there are far
    // more than either limit needs.
    for (int32_t &e : d.surfedges)
        e = 0;
    // Exactly five, not merely at most five: the checker must fill the limit before it stops. The
    // second call shows that the list was really cut.
    EXPECT_EQ(CheckBspStructure(d, CheckOptions(), 5).size(), 5u);
    EXPECT_GT(CheckBspStructure(d, CheckOptions(), 1000).size(), 100u);
}

// Random damage to every lump: the checker and the renderer read nothing
// outside the arrays (the sanitizer build watches) and never hang.
TEST(BspCheck, RandomDamageIsReadSafely)
{
    std::string base = CompileExample("leak.map");
    BspData sound = Load(base + ".bsp");
    std::vector<Point3> trail;
    std::string error;
    ASSERT_TRUE(ReadPointFile(base + ".pts", trail, error)) << error;
    // A fixed seed, and plain remainders instead of a standard distribution, whose results may
    // differ between libraries: a failing round can be repeated anywhere.
    std::mt19937 rng(12);
    int damaged = 0;
    for (int round = 0; round < 150; round++) {
        // Each round starts again from the sound bytes, so damage does not pile up over the 150
        // rounds.
        std::vector<uint8_t> raw = sound.raw;
        int flips = 1 + (int)(rng() % 40);
        for (int i = 0; i < flips; i++) {
            // Any lump but the texture pixels, which hold no indexes.
            int l = 1 + (int)(rng() % (HEADER_LUMPS - 1));
            const lump &lu = sound.hdr.lumps[l];
            // A skipped lump still uses up its turn, so a round may change fewer bytes than flips
            // says, or none at all.
            if (l == LUMP_TEXTURES || lu.length == 0)
                continue;
            // The position stays inside the lump, which leaves the header and its table of offsets
            // and lengths intact. The decoder must therefore still accept the file; the damage is
            // for the checker to find. The new byte may happen to equal the old one.
            raw[lu.offset + rng() % lu.length] = (uint8_t)rng();
        }
        BspData d;
        ASSERT_TRUE(DecodeBsp(raw, d, error)) << error;
        // Adds 1 for a round in which the checker reported something and 0 otherwise.
        damaged += !CheckBspStructure(d, CheckOptions()).empty();
        // The picture is thrown away; what is tested is that the call returns without reading out
        // of bounds, even on a level the checker has just rejected.
        RenderLevel(d, trail, {}, 64);
    }
    // At least half of the rounds must be noticed; otherwise the test could pass with damage too
    // mild to reach the code it is meant to exercise.
    EXPECT_GT(damaged, 75);
}

TEST(BspDecode, MalformedFilesAreRefused)
{
    BspData d;
    std::string error;
    EXPECT_FALSE(DecodeBsp(std::vector<uint8_t>(100, 0), d, error));
    EXPECT_TRUE(Contains(error, "shorter than a header")) << error;
    std::vector<uint8_t> raw = Load(CompileExample("hall.map") + ".bsp").raw;
    // The textures lump is the last in the file, so dropping four bytes from the end leaves its
    // table entry pointing past the data.
    std::vector<uint8_t> cut(raw.begin(), raw.end() - 4);
    EXPECT_FALSE(DecodeBsp(cut, d, error));
    EXPECT_EQ(error, "lump textures lies outside the file");
    std::vector<uint8_t> odd = raw;
    // The header is a 4-byte version followed by 8 bytes per lump, the offset and then the length;
    // the final + 4 picks the length. A face record takes 20 bytes, so 21 leaves one byte over.
    SetInt32At(odd, 4 + 8 * LUMP_FACES + 4, 21);
    EXPECT_FALSE(DecodeBsp(odd, d, error));
    EXPECT_EQ(error, "lump faces is 21 bytes, not a multiple of 20");
}

TEST(BspDecode, EntityTextAndTextures)
{
    std::vector<BspEntity> ents;
    std::string error;
    // The second pair of braces is empty on purpose: it must still count as an entity, with no
    // pairs.
    ASSERT_TRUE(ParseEntityText("{\n\"a\" \"1\"\n\"b\" \"two words\"\n}\n{\n}\n", ents, error)) << error;
    ASSERT_EQ(ents.size(), 2u);
    EXPECT_EQ(EntityValue(ents[0], "b"), "two words");
    // A key that is absent reads as "", so callers can't tell it from a key with an empty value.
    EXPECT_EQ(EntityValue(ents[0], "c"), "");
    EXPECT_TRUE(ents[1].empty());
    // In turn: a key without a value, a missing closing brace, text outside braces, and words
    // without quotes.
    for (const char *bad : {"{ \"a\" }", "{ \"a\" \"b\"", "\"a\"", "{ a b }"})
        EXPECT_FALSE(ParseEntityText(bad, ents, error)) << bad;

    BspData d = Load(CompileExample("hall.map") + ".bsp");
    std::vector<BspTexture> t = BspTextures(d);
    ASSERT_EQ(t.size(), 7u);
    EXPECT_TRUE(t[0].present);
    EXPECT_EQ(t[0].name, "floor");
    EXPECT_EQ(t[0].width, 64);
    EXPECT_EQ(t[4].name, "*water0");
}

// ----------------------------------------------------------------------
// torvex-info
// ----------------------------------------------------------------------

TEST(TorvexInfo, SummaryOfTheExampleHall)
{
    std::string bsp = CompileExample("hall.map") + ".bsp";
    BspData d = Load(bsp);
    // RunSplit keeps standard output and standard error apart, so the report can be compared
    // without messages mixed in.
    SplitRunResult r = RunSplit(TORVEX_INFO_BIN, {bsp}, TestDir());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string &out = r.out;
    EXPECT_TRUE(Contains(out, bsp + ": BSP version 29, " + std::to_string(d.raw.size()) + " bytes\n")) << out;
    // Count, bytes, limit and share for a record lump and a byte lump.
    char line[128];
    // The expected row is built from the decoded file with the same column widths. A plane record
    // takes 20 bytes, so 100 planes would show as 2000. Multiplying by 100.0 first makes the
    // division a floating-point one; whole numbers would give 0 for any lump below its limit.
    snprintf(line, sizeof(line), "planes       %7zu %9zu %10d %5.1f%%\n", d.planes.size(), d.planes.size() * 20,
             MAX_MAP_PLANES, 100.0 * d.planes.size() / MAX_MAP_PLANES);
    EXPECT_TRUE(Contains(out, line)) << out;
    // The first column counts textures, but the limit and the share are in bytes: 0x200000 is
    // 2097152.
    snprintf(line, sizeof(line), "textures     %7d %9zu %10d %5.1f%%\n", 7, d.textures.size(), 0x200000,
             100.0 * d.textures.size() / 0x200000);
    EXPECT_TRUE(Contains(out, line)) << out;
    EXPECT_TRUE(Contains(out, "lighting           -         0\n")) << out;
    EXPECT_TRUE(Contains(out, "\nmodels: 2\n")) << out;
    snprintf(line, sizeof(line), "  *1     %5d  %6d  ", d.models[1].numfaces, d.models[1].numleafs);
    EXPECT_TRUE(Contains(out, line)) << out;
    EXPECT_TRUE(Contains(out, "\ntextures: 7 (0 missing from the file)\n")) << out;
    // A pattern is used because the column spacing and the face count are left open. The asterisk
    // of the name is escaped, or it would be read as a repetition.
    EXPECT_TRUE(::testing::internal::RE::PartialMatch(
        out, ::testing::internal::RE("\n +4  \\*water0 +64 x 64 +[0-9]+ faces\n")))
        << out;
    EXPECT_TRUE(Contains(out, "\nentities: 4\n")) << out;
    for (const char *cls : {"worldspawn", "info_player_start", "light", "func_door"})
        EXPECT_TRUE(Contains(out, std::string("      1  ") + cls + "\n")) << cls << "\n" << out;
}

TEST(TorvexInfo, MissingTexturesAndCounts)
{
    // A map naming a texture the archive lacks, with two lights.
    std::string text = ReadFileText(Example("hall.map"));
    // The spaces around the name keep longer names from matching, and only the first use is
    // replaced. Other faces keep "wall", which is why the total rises from 7 to 8 textures.
    size_t at = text.find(" wall ");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 6, " nosuch ");
    // The hall already has one light, so the class count must become 2.
    text += "{\n\"classname\" \"light\"\n\"origin\" \"100 100 64\"\n}\n";
    std::string dir = TestDir();
    // The directory has to exist before the map can be written into it.
    std::filesystem::create_directory(dir + "/maps");
    WriteTestFile("maps/mod.map", text);
    ASSERT_EQ(RunMkwad({dir + "/torvex.wad"}, dir).status, 0);
    RunResult c = RunTorvex({"maps/mod.map"}, dir);
    ASSERT_EQ(c.status, 0) << c.output;
    SplitRunResult r = RunSplit(TORVEX_INFO_BIN, {"maps/mod.bsp"}, dir);
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(Contains(r.out, "\ntextures: 8 (1 missing from the file)\n")) << r.out;
    // The map beside the file names the missing texture; without it the
    // file alone cannot.
    EXPECT_TRUE(::testing::internal::RE::PartialMatch(
        r.out, ::testing::internal::RE("\n +[0-9]+  nosuch +missing +[0-9]+ faces\n")))
        << r.out;
    EXPECT_TRUE(Contains(r.out, "      2  light\n")) << r.out;
    // The compiled file is the same as before; with the map gone the tool has no source for the
    // name and must fall back to "(no name)".
    std::filesystem::remove(dir + "/maps/mod.map");
    r = RunSplit(TORVEX_INFO_BIN, {"maps/mod.bsp"}, dir);
    EXPECT_TRUE(::testing::internal::RE::PartialMatch(
        r.out, ::testing::internal::RE("\n +[0-9]+  \\(no name\\) +missing +[0-9]+ faces\n")))
        << r.out;
}

TEST(TorvexInfo, EntitiesAndCheck)
{
    std::string bsp = CompileExample("hall.map") + ".bsp";
    BspData d = Load(bsp);
    SplitRunResult r = RunSplit(TORVEX_INFO_BIN, {"--entities", bsp}, TestDir());
    ASSERT_EQ(r.status, 0);
    // The decoded lump keeps its closing zero byte, which the tool does not print, so one is added
    // before comparing.
    EXPECT_EQ(r.out + '\0', d.entities);

    r = RunSplit(TORVEX_INFO_BIN, {"--check", bsp}, TestDir());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, bsp + ": no structural violations\n");

    // A face that names a plane the file does not have, on disk.
    std::vector<uint8_t> raw = d.raw;
    // The first four bytes of the table entry are the lump's offset, so raw[faces] is the first
    // byte of face 0, whose first field is its 16-bit plane number.
    int32_t faces = Int32At(raw, 4 + 8 * LUMP_FACES);
    // Low byte first, 0xff and 0x7f make 0x7fff, or 32767: the largest positive plane number, so
    // the report shows it without a sign.
    raw[faces] = 0xff;
    raw[faces + 1] = 0x7f;
    WriteFileBytes(TestDir() + "/broken.bsp", raw);
    r = RunSplit(TORVEX_INFO_BIN, {"--check", "broken.bsp"}, TestDir());
    EXPECT_EQ(r.status, 1);
    // A search that may only match at position 0 tests for a prefix; the number of planes that
    // follows is left open.
    EXPECT_EQ(r.out.rfind("broken.bsp: structural violations:\n  face 0: plane 32767 of ", 0), 0u) << r.out;

    // Many violations: the first 20 are listed.
    SetInt32At(raw, 4 + 8 * LUMP_SURFEDGES + 4, 0);   // no surfedges at all
    WriteFileBytes(TestDir() + "/broken.bsp", raw);
    r = RunSplit(TORVEX_INFO_BIN, {"--check", "broken.bsp"}, TestDir());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.out, "structural violations (the first 20):\n")) << r.out;
    // One heading line and 20 violations.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 21) << r.out;
}

TEST(TorvexInfo, BadArgumentsAndFiles)
{
    WriteTestFile("short.bsp", "IBSP");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{}, 1, "usage: torvex-info"},
        {{"--frobnicate", "a.bsp"}, 1, "torvex-info: unexpected argument '--frobnicate'"},
        {{"a.bsp", "b.bsp"}, 1, "unexpected argument 'b.bsp'"},
        {{"missing.bsp"}, 1, "torvex-info: can't open missing.bsp: No such file"},
        {{"short.bsp"}, 1, "torvex-info: short.bsp: shorter than a header (4 bytes)"},
        {{"--check", "short.bsp"}, 1, "shorter than a header"},
    };
    for (const Case &c : cases) {
        // The tool runs inside the test directory and prints file names as they were given, so the
        // expected messages hold no path.
        SplitRunResult r = RunSplit(TORVEX_INFO_BIN, c.args, TestDir());
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(Contains(r.err, c.err)) << r.err;
        // On failure nothing may reach standard output, where a script would take it for a report.
        EXPECT_EQ(r.out, "");
    }
    SplitRunResult r = RunSplit(TORVEX_INFO_BIN, {"--help"}, TestDir());
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Contains(r.out, "--check")) << r.out;
    r = RunSplit(TORVEX_INFO_BIN, {"--version"}, TestDir());
    EXPECT_EQ(r.status, 0);
    // Only the start is compared, so the test does not depend on the version number.
    EXPECT_EQ(r.out.rfind("torvex-info ", 0), 0u);
}

// ----------------------------------------------------------------------
// Level pictures
// ----------------------------------------------------------------------

namespace {

// Rows are stored without padding, three bytes per pixel: x = 2, y = 1 in a picture 10 wide is
// byte 36. The position is not checked, so callers must stay inside the picture.
const uint8_t *Pixel(const Image &img, int x, int y) { return &img.rgb[((size_t)y * img.width + x) * 3]; }

// Which of the colours the pixel shows, shading aside: the base colour
// whose direction in colour space is nearest.
std::string ColourName(const uint8_t *p)
{
    struct Named {
        const char *name;
        const uint8_t *c;
    };
    const Named colours[] = {{"solid", levelcolors::solid}, {"water", levelcolors::water},
                             {"slime", levelcolors::slime}, {"lava", levelcolors::lava},
                             {"sky", levelcolors::sky},     {"trail", levelcolors::trail},
                             {"portal", levelcolors::portal}};
    // Greys are settled first, as their direction is shared by all shades from black to white.
    // This also keeps black out of the division below, where its length of 0 would be the divisor.
    if (p[0] == p[1] && p[1] == p[2])
        return p[0] == 255 ? "white" : "grey";
    std::string best;
    // Colour values are not negative, so a cosine is at least 0 here and the first colour tried
    // always replaces this start value. On a tie the earlier name stays.
    double bestcos = -1;
    for (const Named &n : colours) {
        double dot = 0, a = 0, b = 0;
        for (int k = 0; k < 3; k++) {
            dot += (double)p[k] * n.c[k];
            a += (double)p[k] * p[k];
            b += (double)n.c[k] * n.c[k];
        }
        // Shading scales all three channels alike and leaves the direction unchanged: (100, 50, 0)
        // and (50, 25, 0) have a cosine of 1 and get the same name.
        double cos = dot / std::sqrt(a * b);
        if (cos > bestcos) {
            bestcos = cos;
            best = n.name;
        }
    }
    return best;
}

std::string ColourAt(const LevelPicture &pic, const ViewMapping &v, const Point3 &p)
{
    double x, y;
    // Map gives fractional pixel positions and the casts below drop the fraction. The point has to
    // lie inside the view.
    v.Map(p, x, y);
    return ColourName(Pixel(pic.image, (int)x, (int)y));
}

int CountColour(const Image &img, const uint8_t *c)
{
    int n = 0;
    // Counts exact matches alone, so it suits colours that are drawn unshaded, such as the trail
    // and the portals; a shaded surface pixel would be missed.
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++)
            n += !memcmp(Pixel(img, x, y), c, 3);
    return n;
}

}   // namespace

TEST(LevelPicture, ContentsColoursInBothViews)
{
    BspData d = Load(CompileExample("hall.map") + ".bsp");
    LevelPicture pic = RenderLevel(d, {}, {});
    // The larger extent (x, 800 units with the walls) spans the size.
    EXPECT_NEAR(pic.top.width, 512, 1);
    // A margin of 8 pixels on the left and on the right.
    EXPECT_EQ(pic.image.width, pic.top.width + 16);
    // The views are stacked, with 8 pixels above, between and below them, hence 24.
    EXPECT_EQ(pic.image.height, pic.top.height + pic.side.height + 24);
    EXPECT_EQ(pic.side.top, pic.top.top + pic.top.height + 8);
    // Top view: the water pool, the lava pit and the floor.
    EXPECT_EQ(ColourAt(pic, pic.top, {160, 160, 0}), "water");
    EXPECT_EQ(ColourAt(pic, pic.top, {512, 384, 0}), "lava");
    EXPECT_EQ(ColourAt(pic, pic.top, {100, 400, 0}), "solid");
    // Side view, looking north: the pool's and the pit's sides below the
    // floor, the far wall above it.
    EXPECT_EQ(ColourAt(pic, pic.side, {160, 0, -40}), "water");
    EXPECT_EQ(ColourAt(pic, pic.side, {512, 0, -48}), "lava");
    EXPECT_EQ(ColourAt(pic, pic.side, {100, 0, 128}), "solid");
    // Nothing of a trail or of portals unless asked for.
    EXPECT_EQ(CountColour(pic.image, levelcolors::trail), 0);
    EXPECT_EQ(CountColour(pic.image, levelcolors::portal), 0);
    // Shaded by the normal: the ramp is darker or lighter than the floor.
    double x, y;
    pic.top.Map({650, 456, 32}, x, y);
    const uint8_t *ramp = Pixel(pic.image, (int)x, (int)y);
    pic.top.Map({100, 400, 0}, x, y);
    const uint8_t *floor = Pixel(pic.image, (int)x, (int)y);
    // Both points show the same base colour, so a differing red channel can only come from the
    // shading.
    EXPECT_NE(ramp[0], floor[0]);

    std::vector<std::vector<Point3>> portals;
    std::string error;
    // The portal file was written by the compile at the top of this test; a sealed level has one.
    ASSERT_TRUE(ReadPortalFile(TestDir() + "/hall.prt", portals, error)) << error;
    ASSERT_FALSE(portals.empty());
    LevelPicture withportals = RenderLevel(d, {}, portals);
    EXPECT_GT(CountColour(withportals.image, levelcolors::portal), 100);
}

TEST(LevelPicture, LeakTrailOverTheInside)
{
    std::string base = CompileExample("leak.map");
    BspData d = Load(base + ".bsp");
    std::vector<Point3> trail;
    std::string error;
    ASSERT_TRUE(ReadPointFile(base + ".pts", trail, error)) << error;
    ASSERT_GT(trail.size(), 10u);

    LevelPicture pic = RenderLevel(d, trail, {});
    EXPECT_GT(CountColour(pic.image, levelcolors::trail), 200);
    // Every trail point is drawn, in both views.
    for (size_t i = 0; i < trail.size(); i += 97)
        for (const ViewMapping *v : {&pic.top, &pic.side}) {
            // A sample: the points 0, 97, 194 and so on, each looked up in both views.
            std::string c = ColourAt(pic, *v, trail[i]);
            EXPECT_TRUE(c == "trail" || c == "white") << i << " " << c;   // white: the start mark
        }
    // The end next to the entity is marked with a white ring.
    size_t start = TrailStart(trail);
    // The start mark lies strictly inside the trail, neither at its first nor at its last point.
    EXPECT_GT(start, 0u);
    EXPECT_LT(start + 1, trail.size());
    double sx, sy;
    pic.top.Map(trail[start], sx, sy);
    // Sampled five pixels to the right of the centre, where the ring passes; the centre itself
    // would not show it.
    EXPECT_EQ(ColourName(Pixel(pic.image, (int)sx + 5, (int)sy)), "white");
    // The start lies next to the entity's leaf: nearer to the light than
    // the rest of the trail's first run.
    auto dist = [](const Point3 &a, const Point3 &b) {
        return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    };
    // This must stay equal to the origin of the light in leak.map.
    const Point3 light = {384, 128, 200};
    EXPECT_LT(dist(trail[start], light), dist(trail[0], light));

    // The level leaks, so its outer faces and its sky are still there;
    // from above they would hide the floor. With the trail they are left
    // out and the floor shows, as in a sealed level.
    EXPECT_EQ(ColourAt(pic, pic.top, {100, 400, 0}), "solid");
    EXPECT_EQ(ColourAt(pic, pic.top, {160, 160, 0}), "water");
    // The same level without its trail: from above, the sky now covers the point where the first
    // picture showed the floor.
    LevelPicture shell = RenderLevel(d, {}, {});
    EXPECT_EQ(ColourAt(shell, shell.top, {100, 400, 0}), "sky");
}

TEST(LevelPicture, TrailAndPortalFiles)
{
    std::vector<Point3> pts;
    std::vector<std::vector<Point3>> prt;
    std::string error;
    // Covers a fraction, a sign, an exponent (7e1 is 70) and a blank last line, which must not
    // count as a point.
    WriteTestFile("ok.pts", "1 2 3\n4.5 -6 7e1\n\n");
    ASSERT_TRUE(ReadPointFile(TestDir() + "/ok.pts", pts, error)) << error;
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_EQ(pts[1][2], 70);
    WriteTestFile("bad.pts", "1 2 3\n1 2\n");
    EXPECT_FALSE(ReadPointFile(TestDir() + "/bad.pts", pts, error));
    EXPECT_TRUE(Contains(error, "bad.pts line 2: three numbers expected")) << error;
    WriteTestFile("nan.pts", "1 2 nan\n");
    // Number parsers commonly accept "nan", but a coordinate must be a real number, so the reader
    // has to refuse it.
    EXPECT_FALSE(ReadPointFile(TestDir() + "/nan.pts", pts, error));

    // After the magic word come the number of leaves and the number of portals, then for each
    // portal its point count, two leaf numbers and the points in brackets.
    WriteTestFile("ok.prt", "PRT1\n2\n1\n4 0 1 (0 -64 64 ) (0 64 64 ) (0 64 -64 ) (0 -64 -64 ) \n");
    ASSERT_TRUE(ReadPortalFile(TestDir() + "/ok.prt", prt, error)) << error;
    ASSERT_EQ(prt.size(), 1u);
    ASSERT_EQ(prt[0].size(), 4u);
    EXPECT_EQ(prt[0][2][2], -64);
    struct Case {
        const char *text, *message;
    };
    // In turn: a wrong magic word, fewer portals than announced, two points where a polygon needs
    // three, and a portal that ends before its third point.
    const Case bad[] = {
        {"PRT2\n0\n0\n", "not a portal file"},
        {"PRT1\n2\n2\n4 0 1 (0 -64 64 ) (0 64 64 ) (0 64 -64 ) (0 -64 -64 ) \n", "2 portals announced, 1 found"},
        {"PRT1\n2\n1\n2 0 1 (0 -64 64 ) (0 64 64 ) \n", "portal 0: bad point count"},
        {"PRT1\n2\n1\n3 0 1 (0 -64 64 ) (0 64 64 ) \n", "portal 0: bad point"},
    };
    for (const Case &c : bad) {
        WriteTestFile("bad.prt", c.text);
        EXPECT_FALSE(ReadPortalFile(TestDir() + "/bad.prt", prt, error)) << c.text;
        EXPECT_TRUE(Contains(error, c.message)) << error;
    }
}

#ifdef TORVEX_HAVE_PNG
namespace {

bool ReadPng(const std::string &path, Image &img)
{
    png_image in;
    // libpng's simplified interface wants the structure zeroed and its version set before the
    // first call.
    memset(&in, 0, sizeof(in));
    in.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&in, path.c_str()))
        return false;
    // Set after the header is read, since that call fills in the file's own format. Asking for RGB
    // makes libpng convert to three bytes per pixel, the layout of Image. The buffer size below
    // depends on this choice.
    in.format = PNG_FORMAT_RGB;
    img.width = in.width;
    img.height = in.height;
    img.rgb.resize(PNG_IMAGE_SIZE(in));
    // A row stride of 0 means rows without padding, as Pixel expects. The result is 0 on failure,
    // when the pixels must not be used.
    return png_image_finish_read(&in, nullptr, img.rgb.data(), 0, nullptr) != 0;
}

}   // namespace

// The tool writes the picture RenderLevel makes, trail included.
TEST(TorvexView, WritesThePictureOfTheLeak)
{
    std::string base = CompileExample("leak.map");
    // Only the level is named: the tool has to find leak.pts beside it and derive leak.png by
    // itself.
    SplitRunResult r = RunSplit(TORVEX_VIEW_BIN, {"leak.bsp"}, TestDir());
    ASSERT_EQ(r.status, 0) << r.err;
    Image written;
    ASSERT_TRUE(ReadPng(base + ".png", written));
    BspData d = Load(base + ".bsp");
    std::vector<Point3> trail;
    std::string error;
    ASSERT_TRUE(ReadPointFile(base + ".pts", trail, error));
    LevelPicture pic = RenderLevel(d, trail, {});
    EXPECT_EQ(written.width, pic.image.width);
    EXPECT_EQ(written.height, pic.image.height);
    // PNG is lossless, so the bytes must agree exactly with a picture rendered here from the same
    // level and trail.
    EXPECT_TRUE(written.rgb == pic.image.rgb);
    // The text is compared up to the opening bracket; the coordinates after it are left open.
    EXPECT_TRUE(Contains(r.out, "leak.png: " + std::to_string(pic.image.width) + " x " +
                                    std::to_string(pic.image.height) + ", top view above, side view below; leak trail of " +
                                    std::to_string(trail.size()) + " points from leak.pts; leaves the level at ("))
        << r.out;
    EXPECT_FALSE(FileExists(base + ".png.tmp"));

    // -o and --size; --portals of a sealed level.
    std::string hall = CompileExample("hall.map");
    r = RunSplit(TORVEX_VIEW_BIN, {"--portals", "--size", "256", "-o", "pic.png", "hall.bsp"}, TestDir());
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(ReadPng(TestDir() + "/pic.png", written));
    // --size sets the span of the view, and the two margins of 8 pixels come on top.
    EXPECT_NEAR(written.width, 256 + 16, 1);
    EXPECT_GT(CountColour(written, levelcolors::portal), 50);
    EXPECT_EQ(CountColour(written, levelcolors::trail), 0);   // hall.pts is empty
    // With -o the default name must not be written as well.
    EXPECT_FALSE(FileExists(hall + ".png"));
}

TEST(TorvexView, Failures)
{
    // The returned base is not needed; the cases name leak.bsp relative to the test directory.
    CompileExample("leak.map");
    WriteTestFile("short.bsp", "IBSP");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{}, "usage: torvex-view"},
        {{"--portals", "leak.bsp"}, "torvex-view: --portals: can't open leak.prt (a leaking level has no portal file)"},
        {{"missing.bsp"}, "torvex-view: can't open missing.bsp"},
        {{"short.bsp"}, "shorter than a header"},
        {{"--size", "8", "leak.bsp"}, "--size 8: a number from 16 to 8192 expected"},
        {{"-x", "leak.bsp"}, "unexpected argument '-x'"},
        {{"-o", "nodir/x.png", "leak.bsp"}, "can't write nodir/x.png"},
    };
    for (const Case &c : cases) {
        SplitRunResult r = RunSplit(TORVEX_VIEW_BIN, c.args, TestDir());
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(Contains(r.err, c.err)) << r.err;
    }
    // leak.bsp itself is valid, so this shows that a bad option or an unwritable target ends the
    // run before a picture appears under the default name.
    EXPECT_FALSE(FileExists(TestDir() + "/leak.png"));
    EXPECT_FALSE(FileExists(TestDir() + "/nodir/x.png.tmp"));
}
#endif
