// Maps as current level editors write them: sides with their own texture
// axes, fractional numbers, grouping entities, tables beyond the old
// sizes, lists of texture archives, and messages that say where in the map
// the problem is.
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "testutil.h"

namespace {

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

std::string SourceFile(const std::string &rel)
{
    return ReadFileText(std::string(TORVEX_SOURCE_DIR) + "/" + rel);
}

// A snapshot of one compile. The output bytes are held in memory, so two results can be compared
// later, and a name is absent from files when the compiler left no such output.
struct Compiled {
    int status;
    std::string out;   // standard output without the elapsed-time line
    std::string err;
    std::map<std::string, std::string> files;   // output name -> bytes
};

// Compiles the map text as sub/x.map with the bundled archive beside it.
Compiled CompileMap(const std::string &sub, const std::string &text, const std::vector<std::string> &options = {})
{
    // Must name the same directory that CompileInDir uses for sub, because the outputs are picked
    // up from here after the run.
    std::string dir = TestDir() + "/" + sub;
    SplitRunResult r = CompileInDir(sub, text, options);
    Compiled c;
    c.status = r.status;
    c.out = r.out;
    c.err = r.err;
    for (const char *name : {"x.bsp", "x.prt", "x.pts", "x.h1", "x.h2"})
        if (FileExists(dir + "/" + name))
            c.files[name] = ReadFileText(dir + "/" + name);
    return c;
}

// Compares everything but err: standard error carries map line and entity numbers, which differ
// between two spellings of the same map. An ASSERT here leaves just this helper, and the calling
// test goes on.
void ExpectSameOutput(const Compiled &a, const Compiled &b)
{
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.out, b.out);
    // Equal counts, plus each name of a being found in b, prove that both runs wrote the same set
    // of outputs. Without the count, an extra file in b would go unnoticed.
    ASSERT_EQ(a.files.size(), b.files.size());
    for (const auto &kv : a.files) {
        auto it = b.files.find(kv.first);
        ASSERT_NE(it, b.files.end()) << kv.first;
        // Compared inside EXPECT_TRUE so that a mismatch reports the file name and does not print
        // the binary contents.
        EXPECT_TRUE(kv.second == it->second) << kv.first << " differs";
    }
}

// Seventeen significant digits are enough for a double to survive being written and read again, so
// a number put into a map text through here parses back to the same value.
std::string Num(double v)
{
    char buf[64];
    snprintf(buf, sizeof(buf), "%.17g", v);
    return buf;
}

// Rewrites every plain side (rotation 0) with the texture axes that the
// plain projection chooses for its plane, keeping offsets and scales.
std::string ToAxisForm(const std::string &text)
{
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        // A side has to start in the first column with its opening parenthesis. Other lines pass
        // through as they are, and each input line gives one output line, so line numbers stay the
        // same.
        if (line.empty() || line[0] != '(') {
            out += line + "\n";
            continue;
        }
        std::istringstream s(line);
        std::string tok, tex, xoff, yoff, rot, xs, ys;
        vec3 p[3];
        for (int i = 0; i < 3; i++) {
            // The reads into tok swallow the parentheses, which works because the numbers and
            // parentheses are separated by spaces.
            s >> tok >> p[i][0] >> p[i][1] >> p[i][2] >> tok;
        }
        s >> tex >> xoff >> yoff >> rot >> xs >> ys;
        // The axes written below are the unrotated ones, and the rotation field is written as 0. A
        // rotated side would come out with a different projection, so such input fails the test.
        EXPECT_EQ(rot, "0") << line;
        vec3 t1, t2;
        // The order of the points decides which way the normal faces. For ( 1 0 0 ) ( 0 0 0 ) ( 0
        // 1 0 ) the edges are (1,0,0) and (0,1,0), and their cross product is (0,0,1). Swapping
        // the edges would hand the opposite plane to TextureAxisFromPlane.
        VectorSubtract(p[0], p[1], t1);
        VectorSubtract(p[2], p[1], t2);
        struct plane pl = {};
        CrossProduct(t1, t2, pl.normal);
        VectorNormalize(pl.normal);
        vec3 u, v;
        TextureAxisFromPlane(&pl, u, v);
        // The nested finds locate the third closing parenthesis, so the three points are copied
        // character for character and cannot change by rounding. The offsets move into the fourth
        // place of each bracket group, while the scales stay at the end.
        out += line.substr(0, line.find(')', line.find(')', line.find(')') + 1) + 1) + 1) + " " + tex + " [ " +
               Num(u[0]) + " " + Num(u[1]) + " " + Num(u[2]) + " " + xoff + " ] [ " + Num(v[0]) + " " +
               Num(v[1]) + " " + Num(v[2]) + " " + yoff + " ] 0 " + xs + " " + ys + "\n";
    }
    return out;
}

// Placed directly after the world this is entity 1, which is why the door in the last test is
// entity 2.
const std::string kStart = "{\n\"classname\" \"info_player_start\"\n\"origin\" \"128 128 32\"\n}\n";

// The room of RoomWorld with the bundled archive named.
std::string World(const std::string &brushes)
{
    std::string w = RoomWorld();
    w.insert(w.find('\n') + 1, "\"wad\" \"torvex.wad\"\n");
    // Cuts the closing brace and its newline, adds the brushes and closes the entity again. The
    // brushes must be whole blocks ending in a newline. The room already has brushes 0 to 5, so
    // the first one added here is number 6.
    return w.substr(0, w.size() - 2) + brushes + "}\n";
}

// Both arguments must be empty or end in a newline, since the closing brace follows them directly.
std::string Entity(const std::string &pairs, const std::string &brushes)
{
    return "{\n" + pairs + brushes + "}\n";
}

}   // namespace

// ----------------------------------------------------------------------
// Sides with their own texture axes
// ----------------------------------------------------------------------

TEST(EditorMaps, AxisSidesGiveThePlainProjection)
{
    for (const char *map : {"examples/maps/hall.map", "examples/maps/leak.map"}) {
        SCOPED_TRACE(map);
        std::string plain = SourceFile(map);
        std::string axis = ToAxisForm(plain);
        // Guards against a conversion that matched no side: both compiles would then read the same
        // text and agree without testing anything.
        ASSERT_TRUE(Contains(axis, " ] [ ")) << axis.substr(0, 400);
        // editors mark the format in the world; the key only travels along
        axis.insert(axis.find("\"classname\" \"worldspawn\"\n") + 25, "\"mapversion\" \"220\"\n");
        // The pair has to go into both texts, because the entity text is part of the compared
        // output. The 25 is the length of the searched classname line with its newline, so the
        // pair starts on a line of its own.
        plain.insert(plain.find("\"classname\" \"worldspawn\"\n") + 25, "\"mapversion\" \"220\"\n");
        Compiled a = CompileMap("plain", plain);
        Compiled b = CompileMap("axis", axis);
        // Two compiles that fail alike would also compare equal, so success is required first.
        ASSERT_EQ(a.status, 0) << a.out;
        ExpectSameOutput(a, b);
    }
}

TEST(EditorMaps, AxisSideProjectionRecord)
{
    // One side's text after the points, and the two vectors expected from it: three axis
    // components, then the offset. In the first case 1 / 2 gives 0.5 and -1 / 0.5 gives -2, while
    // the offsets 8.5 and -4 are not divided and the rotation of 33 changes nothing.
    struct Case {
        const char *tail;
        float s[4], t[4];
    };
    const Case cases[] = {
        // each axis divided by its scale; the rotation is in the axes already
        {"wall [ 1 0 0 8.5 ] [ 0 -1 0 -4 ] 33 2 0.5", {0.5f, 0, 0, 8.5f}, {0, -2, 0, -4}},
        // a zero scale of either sign is 1; the offsets' zeros are +0
        {"wall [ 0.6 0.8 0 -0 ] [ 0 0 -1 -0 ] 0 0 -0", {0.6f, 0.8f, 0, 0}, {0, 0, -1, 0}},
        {"wall [ -1 0 0 0 ] [ 0 1 0 0 ] 0 -2 1", {0.5f, 0, 0, 0}, {0, 1, 0, 0}},
        {"wall [ 0.25 0 0 1.5 ] [ 0 0.25 0 2.5 ] 0 1 1", {0.25f, 0, 0, 1.5f}, {0, 0.25f, 0, 2.5f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tail);
        // The state behind TestRun() is shared between loads, so it is cleared before each case.
        // The count of exactly one texinfo and the use of index 0 below depend on that.
        ResetCompile();
        LoadMapText("{\n\"classname\" \"worldspawn\"\n{\n( 1 0 0 ) ( 0 0 0 ) ( 0 1 0 ) " + std::string(c.tail) +
                    "\n}\n}\n");
        ASSERT_EQ(TestRun().bsp.numtexinfo, 1);
        for (int j = 0; j < 4; j++) {
            EXPECT_EQ(TestRun().bsp.texinfo[0].vecs[0][j], c.s[j]) << j;
            EXPECT_EQ(TestRun().bsp.texinfo[0].vecs[1][j], c.t[j]) << j;
        }
        // EXPECT_EQ treats -0 and +0 as equal, so the sign of a zero offset needs a check of its
        // own.
        for (int i = 0; i < 2; i++) {
            if (TestRun().bsp.texinfo[0].vecs[i][3] == 0) {
                EXPECT_FALSE(std::signbit(TestRun().bsp.texinfo[0].vecs[i][3])) << i;
            }
        }
    }
    // the sign of a component stays as written
    ResetCompile();
    LoadMapText("{\n{\n( 1 0 0 ) ( 0 0 0 ) ( 0 1 0 ) wall [ -0 1 0 0 ] [ 1 -0 0 0 ] 0 1 1\n}\n}\n");
    // Unlike a zero offset, a zero axis component keeps its minus sign. The scales here are 1, so
    // the division does not alter the sign either.
    EXPECT_TRUE(std::signbit(TestRun().bsp.texinfo[0].vecs[0][0]));
    EXPECT_TRUE(std::signbit(TestRun().bsp.texinfo[0].vecs[1][1]));
}

TEST(EditorMaps, MalformedAxisGroups)
{
    // The first tail opens its second group with a parenthesis, the second never closes its second
    // group, and the third has three numbers where four are needed.
    const char *tails[] = {
        "wall [ 1 0 0 0 ] ( 0 1 0 0 ] 0 1 1",
        "wall [ 1 0 0 0 ] [ 0 1 0 0 0 1 1",
        "wall [ 1 0 0 ] [ 0 1 0 0 ] 0 1 1",
    };
    for (const char *tail : tails) {
        SCOPED_TRACE(tail);
        Compiled c = CompileMap("bad", "{\n\"classname\" \"worldspawn\"\n{\n( 1 0 0 ) ( 0 0 0 ) ( 0 1 0 ) " +
                                        std::string(tail) + "\n}\n}\n");
        EXPECT_EQ(c.status, 1);
        EXPECT_TRUE(Contains(c.out, "************ ERROR ************\nparsing brush\n")) << c.out;
        EXPECT_TRUE(Contains(c.err, "x.map:4: entity 0, brush 0: parsing brush\n")) << c.err;
    }
    // a group cut short by the end of the line
    Compiled c = CompileMap("short", "{\n{\n( 1 0 0 ) ( 0 0 0 ) ( 0 1 0 ) wall [ 1 0 0 0 ] [ 0 1\n0 0 ] 0 1 1\n}\n}\n");
    EXPECT_EQ(c.status, 1);
    EXPECT_TRUE(Contains(c.out, "Line 3 is incomplete")) << c.out;
}

// ----------------------------------------------------------------------
// Numbers
// ----------------------------------------------------------------------

TEST(EditorMaps, NegativeZerosGiveThePlainBytes)
{
    // every 0 of the hall's points and offsets written as -0
    std::string plain = SourceFile("examples/maps/hall.map");
    std::string negative;
    std::istringstream in(plain);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '(') {
            std::istringstream s(line);
            std::string tok, out;
            // Counts tokens within the side. Three points of five tokens each are 0 to 14, the
            // texture is 15, the offsets 16 and 17, the rotation 18, and the scales 19 and 20.
            // That is where the limit of 19 below comes from.
            int n = 0;
            while (s >> tok) {
                // point coordinates, offsets and rotation (not the scales)
                if (tok == "0" && n < 19)
                    tok = "-0";
                out += (n ? " " : "") + tok;
                n++;
            }
            line = out;
        }
        negative += line + "\n";
    }
    // Without at least one rewritten zero, the comparison would set the same map against itself.
    ASSERT_TRUE(Contains(negative, " -0 "));
    ExpectSameOutput(CompileMap("plain", plain), CompileMap("negative", negative));
}

TEST(EditorMaps, FractionalCoordinatesMakeTheirPlanes)
{
    // a box whose top is at 40.5 and a wedge with a fractional slope
    std::string map = World(BoxBrush(64, 64, 0, 96, 96, 40.5) +
                            "{\n( 150 64 0 ) ( 150 96 0 ) ( 150.25 64 10.75 ) wall 0.5 -1.25 12.5 1 1\n"
                            "( 190 64 0 ) ( 190 64 10 ) ( 190 96 0 ) wall 0 0 0 1 1\n"
                            "( 150 64 0 ) ( 150 64 10 ) ( 190 64 0 ) wall 0 0 0 1 1\n"
                            "( 150 96 0 ) ( 190 96 0 ) ( 150 96 10 ) wall 0 0 0 1 1\n"
                            "( 150 64 0 ) ( 190 64 0 ) ( 150 96 0 ) wall 0 0 0 1 1\n"
                            "( 150 64 40 ) ( 150 96 40 ) ( 190 64 40 ) wall 0 0 0 1 1\n}\n") +
                      kStart;
    Compiled c = CompileMap("frac", map);
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    BspData d;
    ASSERT_TRUE(ReadBsp(TestDir() + "/frac/x.bsp", d));
    // The fractions are looked for at three stages: in the planes, in the vertexes and in the
    // texture projections. A value such as 40.5 is exact in a float, so it can be compared with
    // ==.
    bool top = false, slope = false;
    for (const dplane &p : d.planes) {
        // Type 2 is a plane perpendicular to the z axis, so its dist is simply the height of the
        // box top.
        if (p.type == 2 && p.dist == 40.5f)
            top = true;
        // the slope through x = 150 at z = 0 rising 0.25 in x over 10.75 in z
        double n0 = 10.75 / std::sqrt(10.75 * 10.75 + 0.25 * 0.25);
        // The slope runs along (0.25, 10.75) in x and z, so its normal is (10.75, -0.25) divided
        // by their length, about 10.7529. That makes n0 about 0.99973, and the point at x = 150, z
        // = 0 puts the plane at distance 150 * n0, about 149.959. Tolerances are needed because
        // these values are rounded.
        if (std::fabs(p.normal[0] - n0) < 1e-6 && std::fabs(p.dist - 150 * n0) < 1e-3)
            slope = true;
    }
    EXPECT_TRUE(top);
    EXPECT_TRUE(slope);
    // A correct plane does not prove that the corners lie on it, so the height is looked for among
    // the vertexes as well.
    bool vertex = false;
    for (const dvertex &v : d.vertexes)
        if (v.point[2] == 40.5f)
            vertex = true;
    EXPECT_TRUE(vertex);
    // the offsets and the rotation keep their fractions
    bool projection = false;
    // The offsets are in the fourth place of the two vectors, so 0.5 and -1.25 must appear
    // together in one record.
    for (const struct texinfo &t : d.texinfos)
        if (t.vecs[0][3] == 0.5f && t.vecs[1][3] == -1.25f)
            projection = true;
    EXPECT_TRUE(projection);
}

// ----------------------------------------------------------------------
// Grouping entities
// ----------------------------------------------------------------------

TEST(EditorMaps, GroupsMergeIntoTheWorld)
{
    const std::string g1 = BoxBrush(32, 32, 0, 64, 64, 48, "pillar");
    const std::string g2 = BoxBrush(160, 32, 0, 192, 64, 32, "floor") + BoxBrush(160, 160, 0, 200, 200, 16);
    const std::string g3 = BoxBrush(100, 180, 0, 120, 200, 90, "*water0");
    const std::string door = Entity("\"classname\" \"func_door\"\n", BoxBrush(120, 100, 0, 136, 140, 96, "door"));
    std::string merged = World(g1 + g2 + g3) + kStart + door;
    // The groups are scattered between the other entities, but their brushes stand in the order
    // g1, g2, g3, just as in the merged world. The compared output includes the entity text, so no
    // trace of a group may remain, not even of the one without brushes. The door must also keep
    // its model number.
    std::string grouped = World("") + Entity("\"classname\" \"func_group\"\n\"_tb_id\" \"1\"\n", g1) + kStart +
                          Entity("\"classname\" \"func_detail\"\n", g2) + door +
                          Entity("\"classname\" \"func_detail_wall\"\n", "") +
                          Entity("\"classname\" \"func_detail_fence\"\n", g3);
    Compiled a = CompileMap("merged", merged);
    ASSERT_EQ(a.status, 0) << a.out;
    ExpectSameOutput(a, CompileMap("grouped", grouped));

    // class names compare exactly
    Compiled c = CompileMap("case", World("") + kStart + Entity("\"classname\" \"Func_Group\"\n", g1));
    // With a different letter case the entity is not merged, so it stays a brush entity and gets a
    // model of its own, *1.
    EXPECT_TRUE(Contains(c.out, "MODEL: *1\n")) << c.out;
}

TEST(EditorMaps, IllusionaryDetailBecomesOneEntityLast)
{
    const std::string a = BoxBrush(32, 32, 0, 64, 64, 48, "pillar");
    const std::string b = BoxBrush(160, 32, 0, 192, 64, 32, "floor");
    const std::string door = Entity("\"classname\" \"func_door\"\n", BoxBrush(120, 100, 0, 136, 140, 96, "door"));
    // The two detail entities stand on either side of the start and the door. The expected map has
    // a single func_illusionary after both, with the brushes in the order a, b and without the "x"
    // pair of the first.
    std::string detail = World("") + Entity("\"classname\" \"func_detail_illusionary\"\n\"x\" \"1\"\n", a) + kStart +
                         door + Entity("\"classname\" \"func_detail_illusionary\"\n", b);
    std::string plain = World("") + kStart + door + Entity("\"classname\" \"func_illusionary\"\n", a + b);
    Compiled c = CompileMap("plain", plain);
    ASSERT_EQ(c.status, 0) << c.out;
    // The door takes *1, so *2 shows that the collected entity was built as a separate model
    // behind it.
    EXPECT_TRUE(Contains(c.out, "MODEL: *2\n"));
    ExpectSameOutput(c, CompileMap("detail", detail));
}

TEST(EditorMaps, OmittedLayersAreDropped)
{
    const std::string kept = BoxBrush(32, 32, 0, 64, 64, 48, "pillar");
    // Layer 7 is marked as omitted, and it has its own brush plus three kinds of member: a point
    // entity, a brush entity and a nested group. Each of their brushes uses its own missing_
    // texture name, so one that slips through would be named in a warning.
    std::string layered =
        World(kept) +
        Entity("\"classname\" \"func_group\"\n\"_tb_type\" \"_tb_layer\"\n\"_tb_id\" \"7\"\n"
               "\"_tb_layer_omit_from_export\" \"1\"\n",
               BoxBrush(160, 32, 0, 192, 64, 32, "missing_a")) +
        kStart +
        Entity("\"classname\" \"light\"\n\"origin\" \"10 10 10\"\n\"_tb_layer\" \"7\"\n", "") +
        Entity("\"classname\" \"func_door\"\n\"_tb_layer\" \"7\"\n", BoxBrush(120, 100, 0, 136, 140, 96, "missing_b")) +
        Entity("\"classname\" \"func_group\"\n\"_tb_layer\" \"7\"\n", BoxBrush(10, 200, 0, 30, 220, 16, "missing_c")) +
        // a layer that is exported, and an entity of it
        Entity("\"classname\" \"func_group\"\n\"_tb_type\" \"_tb_layer\"\n\"_tb_id\" \"8\"\n", "") +
        Entity("\"classname\" \"light\"\n\"origin\" \"20 20 20\"\n\"_tb_layer\" \"8\"\n", "");
    // The group entity of layer 8 has no brushes and vanishes by merging, but its light stays and
    // keeps the _tb_layer pair.
    std::string plain = World(kept) + kStart + Entity("\"classname\" \"light\"\n\"origin\" \"20 20 20\"\n\"_tb_layer\" \"8\"\n", "");
    Compiled a = CompileMap("plain", plain);
    ASSERT_EQ(a.status, 0) << a.out;
    Compiled b = CompileMap("layered", layered);
    ExpectSameOutput(a, b);
    EXPECT_FALSE(Contains(b.out, "missing_"));
}

// ----------------------------------------------------------------------
// Tables beyond the old sizes
// ----------------------------------------------------------------------

namespace {

// An upright n-sided prism around (cx, cy) between z0 and z1.
std::string Prism(double cx, double cy, double r, int n, double z0, double z1, const std::string &tex)
{
    std::string s = "{\n";
    for (int k = 0; k < n; k++) {
        // Side k ends at the angle where side k + 1 begins, and both get it from the same
        // expression, so neighbouring sides share exactly the same corner numbers.
        double a0 = 2 * M_PI * k / n, a1 = 2 * M_PI * (k + 1) / n;
        double x0 = cx + r * cos(a0), y0 = cy + r * sin(a0), x1 = cx + r * cos(a1), y1 = cy + r * sin(a1);
        // The points are ordered so that the normal, taken as in ToAxisForm, faces away from the
        // axis. Exchanging the first two would turn the sides inward.
        s += "( " + Num(x1) + " " + Num(y1) + " " + Num(z0) + " ) ( " + Num(x0) + " " + Num(y0) + " " + Num(z0) +
             " ) ( " + Num(x1) + " " + Num(y1) + " " + Num(z1) + " ) " + tex + " 0 0 0 1 1\n";
    }
    // The two caps list their points in opposite order: the bottom one gets the normal (0,0,-1)
    // and the top one (0,0,1), so both face out of the prism.
    s += "( 0 0 " + Num(z0) + " ) ( 1 0 " + Num(z0) + " ) ( 0 1 " + Num(z0) + " ) " + tex + " 0 0 0 1 1\n";
    s += "( 0 0 " + Num(z1) + " ) ( 0 1 " + Num(z1) + " ) ( 1 0 " + Num(z1) + " ) " + tex + " 0 0 0 1 1\n";
    return s + "}\n";
}

}   // namespace

TEST(EditorMaps, SixtyFourSidedCylinders)
{
    std::string map = World(Prism(80, 80, 40, 64, 0, 128, "pillar")) + kStart +
                      Entity("\"classname\" \"func_wall\"\n", Prism(190, 190, 30, 64, 0, 64, "wall"));
    Compiled c = CompileMap("cyl", map);
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    EXPECT_TRUE(c.files.count("x.prt"));   // sealed
    BspData d;
    ASSERT_TRUE(ReadBsp(TestDir() + "/cyl/x.bsp", d));
    // Model 0 is the world with its pillar and model 1 is the func_wall. The face ranges below
    // rely on this.
    ASSERT_EQ(d.models.size(), 2u);
    // the brush model is drawn as built: its caps keep all 64 corners
    int most = 0;
    for (int i = d.models[1].firstface; i < d.models[1].firstface + d.models[1].numfaces; i++)
        most = std::max(most, (int)d.faces[i].numedges);
    EXPECT_EQ(most, 64);
    // every face of the world stays within what its repair leaves
    for (int i = 0; i < d.models[0].numfaces; i++)
        EXPECT_LE(d.faces[d.models[0].firstface + i].numedges, 64);
}

TEST(EditorMaps, LongValuesAndManyEntities)
{
    std::string message(4000, 'm');
    std::string key(300, 'k');
    std::string ents;
    // One entity in 500 is a light, which makes ten, and the others are empty. The 5000 here plus
    // the world, the info_null and the player start give the 5003 expected below.
    for (int i = 0; i < 5000; i++)
        ents += i % 500 ? "{ }\n" : "{\n\"classname\" \"light\"\n\"origin\" \"" + std::to_string(20 + i / 50) + " 40 40\"\n}\n";
    std::string map = World("") + "{\n\"classname\" \"info_null\"\n\"message\" \"" + message + "\"\n\"" + key +
                      "\" \"v\"\n}\n" + kStart + ents;
    Compiled c = CompileMap("many", map);
    ASSERT_EQ(c.status, 0) << c.out;
    EXPECT_TRUE(Contains(c.out, " 5003 entities\n")) << c.out;
    BspData d;
    ASSERT_TRUE(ReadBsp(TestDir() + "/many/x.bsp", d));
    EXPECT_TRUE(Contains(d.entities, "\"message\" \"" + message + "\"\n")) << d.entities.substr(0, 200);
    EXPECT_TRUE(Contains(d.entities, "\"" + key + "\" \"v\"\n"));
    // This is the last light: i = 4500 gives x = 20 + 4500 / 50 = 110. Finding it shows that
    // entities near the end of the list are kept too.
    EXPECT_TRUE(Contains(d.entities, "\"origin\" \"110 40 40\""));
}

// ----------------------------------------------------------------------
// Texture archives
// ----------------------------------------------------------------------

TEST(EditorMaps, TextureArchiveLists)
{
    std::string dir = TestDir() + "/wads";
    // Starts from an empty tree, since an archive left behind by an earlier run could satisfy a
    // lookup that should fail.
    ASSERT_EQ(system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "/maps' '" + dir + "/extra' '" + dir +
                      "/proj/gfx'").c_str()),
              0);
    // a.wad under the project, b.wad in a -wad directory, c.wad beside the map
    ASSERT_EQ(RunMkwad({"proj/gfx/a.wad", "wall", "16x16"}, dir).status, 0);
    // The same texture names appear in several archives with different sizes, so the width found
    // in the output tells which archive a texture came from.
    ASSERT_EQ(RunMkwad({"extra/b.wad", "wall", "64x64", "floor", "32x32", "+0lit", "8x8", "+1lit", "8x8"}, dir)
                  .status,
              0);
    ASSERT_EQ(RunMkwad({"maps/c.wad", "pillar", "24x24", "floor", "8x8"}, dir).status, 0);
    std::string world = RoomWorld();
    // The list mixes a missing file, a backslash path, an empty entry, a drive path and an
    // absolute path to a directory that is not there. The last two archives exist under their bare
    // file names, in extra and beside the map.
    world.insert(world.find('\n') + 1,
                 "\"wad\" \"missing.wad;gfx\\a.wad;;C:\\game\\b.wad;/nowhere/c.wad\"\n");
    // The map asks for +0LIT while the archive holds +0lit, so the lookup has to ignore letter
    // case. The map never names +1lit: that one is the added frame.
    world = world.substr(0, world.size() - 2) + BoxBrush(32, 32, 0, 64, 64, 48, "pillar") +
            BoxBrush(100, 100, 0, 120, 120, 8, "floor") + BoxBrush(140, 140, 0, 160, 160, 8, "+0LIT") + "}\n";
    WriteTestFile("wads/maps/x.map", world + kStart);
    RunResult r = RunTorvex({"-wad", "extra", "-proj", "proj", "maps/x.map"}, dir);
    ASSERT_EQ(r.status, 0) << r.output;
    // The warning on standard output as before; standard error adds the
    // places tried, in the order they were tried.
    EXPECT_TRUE(Contains(r.output, "WARNING: texture archive missing.wad not found\n")) << r.output;
    EXPECT_TRUE(Contains(r.output, "maps/x.map:1: entity 0: WARNING: texture archive missing.wad not found; tried "
                                   "proj/missing.wad, extra/missing.wad, maps/missing.wad\nadded 1 texture frames\n"))
        << r.output;

    BspData d;
    ASSERT_TRUE(ReadBsp(dir + "/maps/x.bsp", d));
    // names in map order, then the frame; each from the first archive
    // holding it: wall from a.wad, floor from b.wad, pillar from c.wad
    const std::vector<std::pair<std::string, int>> expect = {
        {"WALL", 16}, {"PILLAR", 24}, {"FLOOR", 32}, {"+0LIT", 8}, {"+1LIT", 8}};
    ASSERT_GE(d.textures.size(), 4u);
    // The texture data starts with a count, followed by that many offsets measured from the start
    // of the data. Each offset leads to a 16-byte name with the width right after it, hence the
    // reads at 4 + 4 * i and ofs + 16.
    int32_t count = Int32At(d.textures, 0);
    ASSERT_EQ(count, (int32_t)expect.size());
    for (int i = 0; i < count; i++) {
        int32_t ofs = Int32At(d.textures, 4 + 4 * i);
        // A negative offset stands for a texture that was not found, and using it as an index
        // would read outside the data.
        ASSERT_GE(ofs, 0) << i;
        std::string name(reinterpret_cast<const char *>(d.textures.data() + ofs), 16);
        // A name shorter than the field ends at its first zero byte. If there is none, find
        // returns npos and all 16 characters are kept.
        name = name.substr(0, name.find('\0'));
        for (char &ch : name)
            ch = (char)toupper((unsigned char)ch);
        EXPECT_EQ(name, expect[i].first) << i;
        EXPECT_EQ(Int32At(d.textures, ofs + 16), expect[i].second) << name;
    }

    // -wad needs a directory
    r = RunTorvex({"-wad"}, dir);
    EXPECT_TRUE(Contains(r.output, "usage: torvex")) << r.output;
}

// An archive that is missing gives a warning and the compile goes on, as in the test before. A
// path that exists but is a directory has to stop the compile with status 1, and the message must
// name that path.
TEST(EditorMaps, DirectoryForAnArchiveIsNamed)
{
    std::string dir = TestDir() + "/wad_dir";
    ASSERT_EQ(system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "/base.wad'").c_str()), 0);
    std::string world = RoomWorld();
    world.insert(world.find('\n') + 1, "\"wad\" \"base.wad\"\n");
    WriteTestFile("wad_dir/x.map", world + kStart);
    RunResult r = RunTorvex({"-proj", ".", "x.map"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.output, "./base.wad")) << r.output;
}

// ----------------------------------------------------------------------
// Where the problem is
// ----------------------------------------------------------------------

TEST(EditorMaps, MessagesNameTheMapLineEntityAndBrush)
{
    // the world's brushes 0..5 are the room; entity 2 is a door
    std::string dup = BoxBrush(10, 10, 0, 40, 40, 30);
    // Inserted behind the brush's opening brace, so these become its first three sides. The second
    // repeats the first. The third has its points on one line, (0,0), (1,1) and (2,2), so the
    // cross product is zero and there is no normal.
    dup.insert(2, "( 10 10 0 ) ( 10 20 0 ) ( 10 10 10 ) wall 0 0 0 1 1\n"
                  "( 10 10 0 ) ( 10 20 0 ) ( 10 10 10 ) wall 0 0 0 1 1\n"
                  "( 0 0 5 ) ( 1 1 5 ) ( 2 2 5 ) wall 0 0 0 1 1\n");
    // The first plane faces up at z = 0 and the second faces down at z = 64. The solid would have
    // to lie below 0 and above 64 at once, so no face survives.
    std::string inside_out = "{\n( 1 0 0 ) ( 0 0 0 ) ( 0 1 0 ) wall 0 0 0 1 1\n"
                             "( 0 1 64 ) ( 0 0 64 ) ( 1 0 64 ) wall 0 0 0 1 1\n}\n";
    std::string map = World(BoxBrush(32, 32, 0, 64, 64, 48, "nosuchtexture") + inside_out) + kStart +
                      Entity("\"classname\" \"func_door\"\n", BoxBrush(120, 100, 0, 136, 140, 96, "door") + dup);
    Compiled c = CompileMap("where", map);
    ASSERT_EQ(c.status, 0) << c.out;
    // the standard output lines are as they always were
    EXPECT_TRUE(Contains(c.out, "WARNING: brush with duplicate plane\nWARNING: brush plane with no normal\n"));
    EXPECT_TRUE(Contains(c.out, "WARNING: couldn't create brush faces\n"));
    EXPECT_TRUE(Contains(c.out, "WARNING: texture nosuchtexture not found\n"));
    // and standard error says where
    int dupline = 0, brushline = 0, texline = 0;
    std::istringstream in(map);
    std::string line;
    // The expected line numbers are found by scanning the map text, so they stay right if the room
    // or the box helper writes a different number of lines.
    for (int n = 1; std::getline(in, line); n++) {
        // The match is the first copy on line n, while the warning belongs to the repeat on the
        // next line. Testing dupline keeps the second copy from moving the number.
        if (line == "( 10 10 0 ) ( 10 20 0 ) ( 10 10 10 ) wall 0 0 0 1 1" && !dupline)
            dupline = n + 1;
        // This is the first side of the inside-out brush. A warning about a whole brush gives the
        // line of its opening brace, one line earlier.
        if (line == "( 1 0 0 ) ( 0 0 0 ) ( 0 1 0 ) wall 0 0 0 1 1")
            brushline = n - 1;
        // Several sides of the brush name the texture, and the warning is expected at the first of
        // them.
        if (!texline && Contains(line, "nosuchtexture"))
            texline = n;
    }
    EXPECT_TRUE(Contains(c.err, "x.map:" + std::to_string(dupline) +
                                    ": entity 2, brush 1: WARNING: brush with duplicate plane\n"))
        << c.err;
    EXPECT_TRUE(Contains(c.err, "x.map:" + std::to_string(dupline + 1) +
                                    ": entity 2, brush 1: WARNING: brush plane with no normal\n"))
        << c.err;
    EXPECT_TRUE(Contains(c.err, "x.map:" + std::to_string(brushline) +
                                    ": entity 0, brush 7: WARNING: couldn't create brush faces\n"))
        << c.err;
    EXPECT_TRUE(Contains(c.err, "x.map:" + std::to_string(texline) +
                                    ": entity 0, brush 6: WARNING: texture nosuchtexture not found\n"))
        << c.err;

    // a fatal check of one brush names it too
    Compiled bad = CompileMap("range", World(BoxBrush(32, 32, 0, 64, 64, 40000)) + kStart);
    // Unlike the warnings above, a coordinate out of range, here a top at 40000, ends the compile
    // with a failing status.
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(Contains(bad.out, "CheckFace: BUGUS_RANGE")) << bad.out;
    EXPECT_TRUE(Contains(bad.err, ": entity 0, brush 6: CheckFace: BUGUS_RANGE")) << bad.err;
}
