// Hostile files around a compile: a source that is one of the outputs,
// targets that are links, devices, pipes or protected files, a run that
// fails with an old level in place, and inputs that are refused (bad bytes
// and numbers, damaged textures and hull files, levels of another version,
// a world that is not first, subdivision that cannot fit, pipes as inputs).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "testutil.h"
#include "treefixture.h"

namespace {

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

std::string PlayerStart() { return "{\n\"classname\" \"info_player_start\"\n\"origin\" \"128 128 32\"\n}\n"; }
std::string SealedMap() { return RoomWorld() + PlayerStart(); }
std::string LeakMap() { return RoomWorld(true) + PlayerStart(); }

// A fresh directory TestDir()/name holding the map (when not empty) as x.map.
std::string FreshDir(const std::string &name, const std::string &map)
{
    std::string dir = TestDir() + "/" + name;
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    if (!map.empty())
        WriteFileBytes(dir + "/x.map", std::vector<uint8_t>(map.begin(), map.end()));
    return dir;
}

// Runs torvex in dir; a run that blocks is ended after a while (status 124).
SplitRunResult RunTimed(const std::vector<std::string> &args, const std::string &dir, int seconds = 60)
{
    std::vector<std::string> all = {std::to_string(seconds), TORVEX_BIN};
    all.insert(all.end(), args.begin(), args.end());
    return RunSplit("timeout", all, dir);
}

bool IsLink(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

// ----------------------------------------------------------------------
// Outputs
// ----------------------------------------------------------------------

TEST(RefusedFiles, SourceThatIsAnOutputIsRefusedAndKept)
{
    struct Case {
        const char *what;
        std::vector<std::string> args;
        const char *source;   // written with the map text before the run
        const char *link;     // when set: a hard link of the source under this name
    };
    const Case cases[] = {
        {"the .bsp itself", {"x.bsp"}, "x.bsp", nullptr},
        {"the portal file", {"x.prt"}, "x.prt", nullptr},
        {"the leak trail", {"x.pts"}, "x.pts", nullptr},
        {"a hull file", {"x.h1"}, "x.h1", nullptr},
        {"the other hull file", {"-usehulls", "x.h2"}, "x.h2", nullptr},
        {"a hard link of the destination", {"y.map", "x"}, "y.map", "x.bsp"},
        {"a hard link of a side file", {"y.map", "x.bsp"}, "y.map", "x.pts"},
        {"-onlyents on the .bsp", {"-onlyents", "x.bsp"}, "x.bsp", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = FreshDir("source", "");
        WriteTestFile(std::string("source/") + c.source, SealedMap());
        if (c.link) {
            ASSERT_EQ(link((dir + "/" + c.source).c_str(), (dir + "/" + c.link).c_str()), 0);
        }
        SplitRunResult r = RunTimed(c.args, dir);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(Contains(r.out, "is also an output of this run")) << r.out;
        EXPECT_EQ(ReadFileText(dir + "/" + c.source), SealedMap());
    }
}

// The hull files are links to /dev/null: written there in place, they read
// back as nothing, yet the compile takes in the hulls it built itself.
TEST(RefusedFiles, OwnClipHullsAreNeverReadBackFromTheFiles)
{
    std::string dir = FreshDir("plain", SealedMap());
    ASSERT_EQ(RunTimed({"x.map"}, dir).status, 0);
    std::vector<uint8_t> plain = ReadFileBytes(dir + "/x.bsp");

    dir = FreshDir("null", SealedMap());
    for (const char *h : {"/x.h1", "/x.h2"})
        ASSERT_EQ(symlink("/dev/null", (dir + h).c_str()), 0);
    SplitRunResult r = RunTimed({"x.map"}, dir);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFileBytes(dir + "/x.bsp"), plain);
    EXPECT_TRUE(IsLink(dir + "/x.h1"));
    EXPECT_TRUE(IsLink(dir + "/x.h2"));
}

TEST(RefusedFiles, TargetsKeepWhatTheyAre)
{
    std::string dir = FreshDir("targets", SealedMap());
    // A link to a protected file, a link to a file that does not exist
    // yet, a link to a device.
    WriteTestFile("targets/level.bsp", "old");
    ASSERT_EQ(chmod((dir + "/level.bsp").c_str(), 0600), 0);
    ASSERT_EQ(symlink("level.bsp", (dir + "/x.bsp").c_str()), 0);
    ASSERT_EQ(symlink("portals.txt", (dir + "/x.prt").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", (dir + "/x.h2").c_str()), 0);
    SplitRunResult r = RunTimed({"x.map"}, dir);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(IsLink(dir + "/x.bsp"));
    BspData d;
    EXPECT_TRUE(ReadBsp(dir + "/level.bsp", d));
    struct stat st;
    ASSERT_EQ(stat((dir + "/level.bsp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(IsLink(dir + "/x.prt"));
    EXPECT_TRUE(Contains(ReadFileText(dir + "/portals.txt"), "PRT1")) << ReadFileText(dir + "/portals.txt");
    EXPECT_TRUE(IsLink(dir + "/x.h2"));

    // A pipe that nothing reads is refused, not waited on and not deleted.
    dir = FreshDir("fifo", LeakMap());
    ASSERT_EQ(mkfifo((dir + "/x.pts").c_str(), 0644), 0);
    r = RunTimed({"x.map"}, dir, 20);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Contains(r.out, "Error writing x.pts: it is a pipe or socket that nothing reads")) << r.out;
    ASSERT_EQ(lstat((dir + "/x.pts").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(RefusedFiles, FailedCompileKeepsTheOldLevel)
{
    std::string dir = FreshDir("old", SealedMap());
    ASSERT_EQ(RunTimed({"x.map"}, dir).status, 0);
    std::vector<uint8_t> old = ReadFileBytes(dir + "/x.bsp");
    ASSERT_TRUE(FileExists(dir + "/x.prt"));

    std::string broken = SealedMap();
    broken.replace(broken.find("( 272"), 5, "( 27x");
    WriteTestFile("old/x.map", broken);
    SplitRunResult r = RunTimed({"x.map"}, dir);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(ReadFileBytes(dir + "/x.bsp"), old);
    // The side files of the old level go: they no longer match a new map.
    for (const char *side : {"/x.prt", "/x.h1", "/x.h2"})
        EXPECT_FALSE(FileExists(dir + side)) << side;
}

// ----------------------------------------------------------------------
// Map text
// ----------------------------------------------------------------------

TEST(RefusedInput, BadCharactersStopWithTheirLine)
{
    const std::string world = "{\n\"classname\" \"worldspawn\"\n}\n";
    struct Case {
        const char *what;
        std::string text;
        int line;
    };
    const Case cases[] = {
        {"NUL between entities", world + std::string("\0\n", 2) + PlayerStart(), 4},
        {"NUL inside a value", "{\n\"classname\" \"world" + std::string("\0", 1) + "spawn\"\n}\n", 2},
        {"NUL in a comment", "// note " + std::string("\0", 1) + "\n" + world, 1},
        {"escape outside a value", world + "\x1b" + PlayerStart(), 4},
        {"escape inside a value", "{\n\"classname\" \"worldspawn\"\n\"message\" \"a\x1b[0m\"\n}\n", 3},
        {"delete in a key", "{\n\"classname\" \"worldspawn\"\nkey\x7f \"v\"\n}\n", 3},
        {"vertical tab", "{\n\"classname\" \"worldspawn\"\x0b\n}\n", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetCompile();
        EXPECT_FATAL(LoadMapText(c.text), "bad character on line " + std::to_string(c.line) + "\n");
    }
    // Tab, form feed and CR LF line ends are blanks.
    ResetCompile();
    LoadMapText("{\r\n\"classname\"\t\"worldspawn\"\f\r\n}\r\n" + PlayerStart());
    EXPECT_EQ(TestRun().map.num_entities, 2);
}

TEST(RefusedInput, NonNumbersWhereNumbersBelong)
{
    const std::string good = "( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) wall 0 0 0 1 1";
    struct Case {
        std::string from, to;
    };
    const Case cases[] = {
        {"( 0 0 0 )", "( -16 -l6 -16 )"},
        {"0 0 0 1 1", "0 0 0 1 1x"},
        {"wall 0 0 0", "wall 0 zero 0"},
        {"wall 0 0 0 1 1", "wall [ abc 0 0 0 ] [ 0 1 0 0 ] 0 1 1"},
        {"wall 0 0 0 1 1", "wall [ 1 0 0 0 ] [ 0 1 0 0.5.5 ] 0 1 1"},
    };
    for (const Case &c : cases) {
        std::string side = good;
        side.replace(side.find(c.from), c.from.size(), c.to);
        SCOPED_TRACE(side);
        ResetCompile();
        EXPECT_FATAL(LoadMapText("{\n\"classname\" \"worldspawn\"\n{\n" + side + "\n}\n}\n"),
                     "bad number on line 4\n");
    }
}

TEST(RefusedInput, FirstEntityMustBeTheWorld)
{
    const std::string room = RoomWorld();
    struct Case {
        std::string map;
        const char *found;
    };
    const Case cases[] = {
        {"{\n\"classname\" \"func_group\"\n" + BoxBrush(0, 0, 0, 16, 16, 16) + "}\n" + room, "func_group"},
        {"{\n\"message\" \"no class\"\n}\n" + room, ""},
        {"{\n\"classname\" \"WorldSpawn\"\n" + room.substr(room.find("\n{") + 1), "WorldSpawn"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.found);
        std::string dir = FreshDir("world", c.map);
        for (const char *mode : {"", "-onlyents"}) {
            std::vector<std::string> args = {"x.map"};
            if (mode[0])
                args.insert(args.begin(), mode);
            SplitRunResult r = RunTimed(args, dir);
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_TRUE(Contains(r.out, "the first entity must be the world: its classname is \"" +
                                            std::string(c.found) + "\", not \"worldspawn\""))
                << r.out;
            EXPECT_TRUE(Contains(r.err, "x.map:1: entity 0: the first entity is")) << r.err;
            EXPECT_FALSE(FileExists(dir + "/x.bsp"));
        }
    }
}

// ----------------------------------------------------------------------
// Texture archives
// ----------------------------------------------------------------------

TEST(RefusedInput, DamagedTextureEntriesAreTreatedAsMissing)
{
    // The offset of an entry's header fields from the start of the entry.
    constexpr size_t WIDTH = 16, HEIGHT = 20, MIP3 = 36;
    struct Case {
        const char *what;
        size_t field;      // a header field to set, or 0 for the entry length
        int32_t value;
    };
    const Case cases[] = {
        {"a 4-byte entry", 0, 4},
        {"an entry shorter than its pixels", 0, 100},
        {"width 0", WIDTH, 0},
        {"negative height", HEIGHT, -16},
        {"a height far beyond the entry", HEIGHT, 1 << 20},
        {"the last mip level beyond the entry", MIP3, 1 << 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string map = SealedMap();
        map.insert(map.find("\n") + 1, "\"wad\" \"t.wad\"\n");
        // the floor brush's top side uses the texture of the damaged entry
        size_t floorend = map.find("}\n", map.find("( -16"));
        std::string floorbrush = map.substr(0, floorend);
        size_t at = 0;
        while ((at = floorbrush.find(" wall ", at)) != std::string::npos)
            floorbrush.replace(at, 6, " floor ");
        map = floorbrush + map.substr(floorend);
        std::string dir = FreshDir("tex", map);
        ASSERT_EQ(RunMkwad({"t.wad", "wall", "16x16", "floor", "16x16"}, dir).status, 0);
        std::vector<uint8_t> wad = ReadFileBytes(dir + "/t.wad");
        size_t entry = (size_t)Int32At(wad, 8) + 32;   // the second directory entry: floor
        ASSERT_EQ(std::string((const char *)wad.data() + entry + 16), "floor");
        if (c.field == 0)
            SetInt32At(wad, entry + 4, c.value);
        else
            SetInt32At(wad, (size_t)Int32At(wad, entry) + c.field, c.value);
        WriteFileBytes(dir + "/t.wad", wad);

        SplitRunResult r = RunTimed({"x.map"}, dir);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(Contains(r.err, "t.wad: texture floor: ")) << r.err;
        EXPECT_TRUE(Contains(r.err, "treated as missing")) << r.err;
        BspData d;
        ASSERT_TRUE(ReadBsp(dir + "/x.bsp", d));
        ExpectSoundBsp(d);
        std::vector<BspTexture> tex = BspTextures(d);
        ASSERT_EQ(tex.size(), 2u);
        EXPECT_EQ(tex[0].offset, -1);   // floor: the first name of the map
        EXPECT_EQ(tex[1].name, "wall");
    }
}

TEST(RefusedInput, LongTextureNameIsReportedWhereItIsUsed)
{
    std::string map = SealedMap();
    map.insert(map.find("\n") + 1, "\"wad\" \"t.wad\"\n");
    size_t wall = map.find(" wall ", map.find("( -16 -16 0"));
    map.replace(wall, 6, " wall_of_the_long_name ");
    std::string dir = FreshDir("long", map);
    ASSERT_EQ(RunMkwad({"t.wad", "wall", "16x16"}, dir).status, 0);
    SplitRunResult r = RunTimed({"x.map"}, dir);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Contains(r.err, "x.map:5: entity 0, brush 0: WARNING: texture name wall_of_the_long_name is "
                                "longer than 15 characters; it is looked up as WALL_OF_THE_LONG\n"))
        << r.err;
}

// ----------------------------------------------------------------------
// Clip hull files and -onlyents levels
// ----------------------------------------------------------------------

TEST(RefusedInput, HullPlaneNormalsMustBeUnitLength)
{
    struct Case {
        const char *normal;
        bool good;
    };
    const Case cases[] = {
        {"0 0 0", false},     {"1000 0 0", false},         {"0.6 0.8 0.1", false},
        {"0 0 1.0015", false}, {"0.600000 0.800000 0", true}, {"0 -1.0005 0", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.normal);
        ResetCompile();
        TestRun().bsp.nummodels = 1;
        strcpy(TestRun().hullfilename, (TestDir() + "/t.h0").c_str());
        WriteTestFile("t.h1", std::string("1\n0\n\n1\n    0 : ") + c.normal + " 64 :    -1    -2\n");
        if (c.good) {
            ReadClipHull(TestRun(), 1);
            EXPECT_EQ(TestRun().bsp.numclipnodes, 1);
        } else {
            EXPECT_FATAL(ReadClipHull(TestRun(), 1), "t\\.h1: clip node 0: plane normal .* has length .*, not 1");
        }
    }
}

// A pipe with no writer where an input belongs blocks no run.
TEST(RefusedInput, InputsMustBeRegularFiles)
{
    std::string map = SealedMap();
    map.insert(map.find("\n") + 1, "\"wad\" \"t.wad\"\n");
    struct Case {
        const char *what;
        std::vector<std::string> args;
        const char *fifo;
        const char *message;
    };
    const Case cases[] = {
        {"the map", {"y.map", "x"}, "y.map", "Error opening y.map: not a regular file"},
        {"a texture archive", {"x.map"}, "t.wad", "Error opening t.wad: not a regular file"},
        {"the -onlyents level", {"-onlyents", "x.map"}, "x.bsp", "Error opening x.bsp: not a regular file"},
        {"a -usehulls hull file", {"-usehulls", "x.map"}, "x.h1", "Couldn't open x.h1: not a regular file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = FreshDir("fifo", map);
        WriteTestFile("fifo/x.h2", "");
        ASSERT_EQ(mkfifo((dir + "/" + c.fifo).c_str(), 0644), 0);
        SplitRunResult r = RunTimed(c.args, dir, 20);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(Contains(r.out, c.message)) << r.out;
    }
}

// ----------------------------------------------------------------------
// Subdivision that cannot fit the file
// ----------------------------------------------------------------------

// The bound never exceeds the pieces the subdivision makes, so a face that
// subdivides into few enough pieces is never stopped.
TEST(SubdivisionBound, NeverMoreThanThePiecesMade)
{
    struct Case {
        const char *what;
        std::initializer_list<float> s, t;
        std::vector<Pt> pts;
    };
    const std::vector<Pt> rect = {{0, 0, 0}, {0, 2000, 0}, {3000, 2000, 0}, {3000, 0, 0}};
    const std::vector<Pt> tri = {{0, 0, 0}, {0, 3000, 0}, {3000, 0, 0}};
    const Case cases[] = {
        {"rectangle, scale 1", {1, 0, 0, 0}, {0, 1, 0, 0}, rect},
        {"rectangle, scale 0.5", {2, 0, 0, 0}, {0, 2, 0, 0}, rect},
        {"triangle", {1, 0, 0, 0}, {0, 1, 0, 0}, tri},
        {"triangle, axes turned 30 degrees", {0.866025f, 0.5f, 0, 7}, {-0.5f, 0.866025f, 0, 3}, tri},
        {"small", {1, 0, 0, 0}, {0, 1, 0, 0}, {{0, 0, 0}, {0, 100, 0}, {100, 0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetCompile();
        int plane = AddTestPlane(0, 0, 1, 0);
        int tex = AddTestTexinfo(c.s, c.t);
        struct face *head = MakeTestFace(plane, 0, c.pts, CONTENTS_EMPTY, CONTENTS_SOLID, tex);
        int64_t bound = SubdivisionPieces(head, &TestRun().bsp.texinfo[tex]);
        struct face **prev = &head;
        while (*prev) {
            SubdivideFace(TestHull(), *prev, prev);
            prev = &(*prev)->next;
        }
        int64_t made = CountFaces(head);
        EXPECT_LE(bound, made);
        EXPECT_GE(bound * 3, made);   // and close enough to stop what cannot fit
    }
}

TEST(SubdivisionBound, FaceThatCannotFitStopsAtOnce)
{
    // A texture scale of 0.001 on the floor of a room: more than a million
    // pieces, each hull.
    std::string map = SealedMap();
    size_t floorend = map.find("}\n", map.find("( -16"));
    std::string floorbrush = map.substr(0, floorend);
    size_t at = 0;
    while ((at = floorbrush.find(" 1 1\n", at)) != std::string::npos)
        floorbrush.replace(at, 5, " 0.001 0.001\n");
    std::string dir = FreshDir("tiny", floorbrush + map.substr(floorend));
    SplitRunResult r = RunTimed({"-threads", "1", "x.map"}, dir, 60);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Contains(r.out, "SubdivideFace: the face of texture wall around")) << r.out;
    EXPECT_TRUE(Contains(r.out, "with texture scale 0.001 0.001 would be subdivided into at least")) << r.out;
    EXPECT_TRUE(Contains(r.out, "more than the file can hold (65535)")) << r.out;
    EXPECT_TRUE(::testing::internal::RE::PartialMatch(
        r.err, "x\\.map:[0-9]+: entity 0, brush 0: texture wall with scale 0\\.001 0\\.001: the face would be "
               "subdivided into at least [0-9]+ faces"))
        << r.err;
    // The same face is named on any number of threads.
    SplitRunResult four = RunTimed({"-threads", "4", "x.map"}, dir, 60);
    EXPECT_EQ(four.status, 1);
    EXPECT_EQ(WithoutElapsed(four.out), WithoutElapsed(r.out));
    EXPECT_EQ(four.err, r.err);
}
