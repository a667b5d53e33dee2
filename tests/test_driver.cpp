// The compile driver: command line, output names, project directory, stale
// outputs, run modes and the per-entity pipeline as seen from outside.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pool.h"
#include "records.h"
#include "testutil.h"

namespace {

// The real options, each with the name of its value.
const char kUsageText[] = "usage: torvex [options] sourcefile [destfile]\n"
                          "options: -notjunc -nofill -noclip -onlyents -verbose -hullnum N -usehulls -proj DIR "
                          "-wad DIR|FILE -leakpath fill|shortest -leakfail -report FILE -bsp2 -threads N -time -draw "
                          "--help --version";
const char kUsage[] = "usage: torvex \\[options\\] sourcefile \\[destfile\\]\noptions: -notjunc -nofill";

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

int CountOf(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
        n++;
    return n;
}

// A sealed room 256 x 256 x 128 inside walls 16 units thick, a player start
// inside, then whatever further entities the test adds.
std::string RoomMap(const std::string &more = "")
{
    return RoomWorld() + "{\n\"classname\" \"info_player_start\"\n\"origin\" \"128 128 32\"\n}\n" + more;
}

std::string BrushEntity(const std::string &classname, double x, double y)
{
    return "{\n\"classname\" \"" + classname + "\"\n" + BoxBrush(x, y, 0, x + 32, y + 32, 64) +
           "}\n";
}

const std::string kLight = "{\n\"classname\" \"light\"\n\"origin\" \"100 100 64\"\n}\n";

std::string Dir() { return TestDir(); }

void Touch(const std::string &name) { WriteTestFile(name, "old"); }

// Runs with the argument vector and expects a fatal error whose output
// matches the regex.
RunResult ExpectRunError(const std::vector<std::string> &args, const std::string &regex)
{
    RunResult r = RunTorvex(args, Dir());
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(Contains(r.output, "************ ERROR ************\n")) << r.output;
    EXPECT_TRUE(::testing::internal::RE::PartialMatch(r.output, ::testing::internal::RE(regex)))
        << regex << "\n" << r.output.substr(0, 400);
    return r;
}

}   // namespace

// ----------------------------------------------------------------------
// Command line
// ----------------------------------------------------------------------

TEST(DriverCommandLine, UsageAndOptionErrors)
{
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string usage = kUsage;
    const std::vector<Case> cases = {
        {{}, usage},
        {{"-verbose"}, usage},
        {{"a.map", "b.bsp", "c.bsp"}, usage},
        {{"-hullnum"}, usage},
        {{"-proj"}, usage},
        {{"-Verbose", "a.map"}, "torvex: Unknown option '-Verbose'"},
        {{"-nojunc", "a.map"}, "torvex: Unknown option '-nojunc'"},
        {{"-threads4", "a.map"}, "torvex: Unknown option '-threads4'"},
        {{"-", "a.map"}, "torvex: Unknown option '-'"},
        {{"-hullnum", "3", "a.map"}, "-hullnum 3: hull must be 0, 1 or 2"},
        {{"-hullnum", "-1", "a.map"}, "-hullnum -1: hull must be 0, 1 or 2"},
        {{"-hullnum", "99999999999999999999", "a.map"}, "hull must be 0, 1 or 2"},
        // A value that is not a number, often the map when the number was
        // forgotten, and a destination that is an option out of place.
        {{"-hullnum", "hall.map"}, "-hullnum hall.map: not a number; the hull must be 0, 1 or 2"},
        {{"-hullnum", "2abc", "a.map"}, "-hullnum 2abc: not a number"},
        {{"-hullnum", "", "a.map"}, "-hullnum : not a number"},
        {{"a.map", "-verbose"}, "Destination '-verbose' begins with '-': options go before the source file"},
        {{"a.map", "-"}, "Destination '-' begins with '-'"},
    };
    for (const Case &c : cases) {
        RunResult r = ExpectRunError(c.args, c.message);
        // Nothing was started: the project directory comes after the checks.
        EXPECT_FALSE(Contains(r.output, "Project directory")) << r.output;
    }
}

TEST(DriverCommandLine, UsageTextIsExact)
{
    // The fixed text on standard output; the pointer to --help on
    // standard error, also after an unknown option.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{{}, {"-proj"}}) {
        SplitRunResult r = RunSplit(TORVEX_BIN, args, Dir());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "************ ERROR ************\n" + std::string(kUsageText) + "\n");
        EXPECT_EQ(r.err, "Run 'torvex --help' for the list of options.\n");
    }
    SplitRunResult r = RunSplit(TORVEX_BIN, {"-threads4", "a.map"}, Dir());
    EXPECT_EQ(r.out, "************ ERROR ************\ntorvex: Unknown option '-threads4'\n");
    EXPECT_EQ(r.err, "Run 'torvex --help' for the list of options.\n");
}

// --help lists every option, one line each, and nothing that is not one.
TEST(DriverCommandLine, HelpListsEveryOption)
{
    for (const char *spelling : {"--help", "-help", "-h"}) {
        SplitRunResult r = RunSplit(TORVEX_BIN, {spelling, "ignored.map"}, Dir());
        EXPECT_EQ(r.status, 0) << spelling;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("usage: torvex [options] sourcefile [destfile]\n", 0), 0u) << r.out;
        EXPECT_FALSE(Contains(r.out, "Project directory")) << r.out;
    }
    std::string help = RunSplit(TORVEX_BIN, {"--help"}, Dir()).out;
    // Each line: the option, the name of its value when it takes one
    // (upper case), the text.
    std::vector<std::string> listed, values;
    size_t pos = 0;
    while ((pos = help.find("\n  -", pos)) != std::string::npos) {
        pos += 3;
        size_t end = help.find_first_of(" \n", pos);
        listed.push_back(help.substr(pos, end - pos));
        size_t vend = help.find_first_of(" \n", end + 1);
        std::string value = help.substr(end + 1, vend - end - 1);
        bool isvalue = !value.empty() && (value.find('|') != std::string::npos ||
                                          std::all_of(value.begin(), value.end(), [](char c) { return isupper(c); }));
        values.push_back(isvalue ? value : "");
    }
    const std::vector<std::string> known = {"-notjunc", "-nofill",  "-noclip",   "-onlyents", "-verbose",
                                            "-hullnum", "-usehulls", "-proj",    "-wad",      "-draw",
                                            "-threads", "-time",     "--help",   "--version", "-leakpath",
                                            "-leakfail", "-report"};
    for (const std::string &o : known)
        EXPECT_NE(std::find(listed.begin(), listed.end(), o), listed.end()) << o << " missing:\n" << help;
    // Every listed option is accepted: the run gets as far as the map.
    for (size_t i = 0; i < listed.size(); i++) {
        const std::string &o = listed[i];
        if (o == "--help" || o == "--version")
            continue;
        std::vector<std::string> args = {o};
        if (values[i] == "N")
            args.push_back("1");
        else if (values[i] == "fill|shortest")
            args.push_back("shortest");
        else if (values[i] == "FILE")
            args.push_back(Dir() + "/report.json");
        else if (!values[i].empty())
            args.push_back(Dir());
        args.push_back("missing.map");
        RunResult r = RunTorvex(args, Dir());
        EXPECT_TRUE(Contains(r.output, "Error opening missing.map")) << o << "\n" << r.output;
    }
}

TEST(DriverCommandLine, Version)
{
    SplitRunResult r = RunSplit(TORVEX_BIN, {"--version"}, Dir());
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(::testing::internal::RE::FullMatch(
        r.out, ::testing::internal::RE("torvex [0-9]+\\.[0-9]+\\.[0-9]+ \\(BSP version 29\\)\n")))
        << r.out;
}

// A missing map stops the run in LoadMapFile, after the names were formed
// and the stale outputs removed, so these need no other module.
TEST(DriverCommandLine, SourceAndDestinationNames)
{
    RunResult r = RunTorvex({"hall"}, Dir());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.output, "Project directory: \noutputfile: hall.bsp\n")) << r.output;
    EXPECT_TRUE(Contains(r.output, "Error opening hall.map: ")) << r.output;

    r = RunTorvex({"maps/hall.txt"}, Dir());
    EXPECT_TRUE(Contains(r.output, "Project directory: " + Dir() + "/\noutputfile: maps/hall.bsp\n"))
        << r.output;
    EXPECT_TRUE(Contains(r.output, "Error opening maps/hall.txt: ")) << r.output;

    // An explicit destination prints no output-file line; its side files
    // go, the old .bsp stays until a new one replaces it.
    Touch("out.bsp");
    Touch("out.prt");
    r = RunTorvex({"hall.map", "out.dat"}, Dir());
    EXPECT_FALSE(Contains(r.output, "outputfile")) << r.output;
    EXPECT_TRUE(FileExists(Dir() + "/out.bsp"));
    EXPECT_FALSE(FileExists(Dir() + "/out.prt"));

    // Options end at the first file name: -verbose in the place of the
    // destination is refused before anything is removed.
    Touch("-verbose.bsp");
    r = RunTorvex({"hall.map", "-verbose"}, Dir());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.output, "Destination '-verbose' begins with '-'")) << r.output;
    EXPECT_FALSE(Contains(r.output, "Unknown option")) << r.output;
    EXPECT_TRUE(FileExists(Dir() + "/-verbose.bsp"));
}

TEST(DriverCommandLine, HullnumValueIsAWholeNumber)
{
    for (const char *v : {"0", "2", "+1", "-0"}) {
        RunResult r = RunTorvex({"-hullnum", v, "missing.map"}, Dir());
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(Contains(r.output, "Error opening missing.map")) << v << "\n" << r.output;
    }
    for (const char *v : {"none", "1.5", "1 ", "0x1"}) {
        RunResult r = RunTorvex({"-hullnum", v, "missing.map"}, Dir());
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(Contains(r.output, std::string("-hullnum ") + v + ": not a number")) << v << "\n" << r.output;
    }
}

TEST(DriverCommandLine, OverlongNamesAreFatal)
{
    // Directory components stay below the system's name limit, so a name
    // that fits our buffers fails only because the map does not exist.
    std::string dirs;
    for (int i = 0; i < 5; i++)
        dirs += std::string(199, 'd') + "/";
    auto name = [&](size_t total, const std::string &tail) {
        return dirs + std::string(total - dirs.size() - tail.size(), 'n') + tail;
    };
    struct Case {
        std::vector<std::string> args;
        std::string message;   // empty: the names fit, the map is simply missing
    };
    const std::vector<Case> cases = {
        // ".map" default: 1019 + 4 fits in 1023, 1020 + 4 does not.
        {{name(1019, "")}, ""},
        {{name(1020, "")}, "File name too long: d[dn/]+\\.map\n"},
        // A relative name is joined to the current directory only to look
        // for the project directory: the name itself may use every byte.
        {{name(1023, ".map")}, ""},
        {{"/" + name(1022, ".map")}, ""},
        {{name(1024, ".map")}, "File name too long: d[dn/]+\\.map\n"},
        // Destination: its base name receives four characters.
        {{"a.map", name(1019, "")}, ""},
        {{"a.map", name(1020, "")}, "File name too long: d[dn/]+\\.bsp\n"},
        {{"a.map", name(1023, ".dat")}, ""},
        {{"a.map", name(1024, ".dat")}, "File name too long: d[dn/]+\\.dat\n"},
        // Project directory: a "/" may be appended.
        {{"-proj", name(1022, ""), "a.map"}, ""},
        {{"-proj", name(1023, ""), "a.map"}, "Project directory too long: d[dn/]+\n"},
        {{"-proj", name(1023, "/"), "a.map"}, ""},
        {{"-proj", name(1024, "/"), "a.map"}, "Project directory too long: d[dn/]+\n"},
    };
    for (const Case &c : cases) {
        if (c.message.empty()) {
            RunResult r = ExpectRunError(c.args, "Error opening [^\n]*: No such file");
            EXPECT_FALSE(Contains(r.output, "too long: ")) << r.output.substr(0, 400);
        } else
            ExpectRunError(c.args, c.message);
    }
}

// ----------------------------------------------------------------------
// Project directory and output names, in-process
// ----------------------------------------------------------------------

// MakeProjectPath run from the given current directory; returns what it
// printed.
std::string ProjectPathFrom(const std::string &cwd, const char *proj, const char *source)
{
    std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(cwd);
    strcpy(TestRun().projectpath, proj);
    ::testing::internal::CaptureStdout();
    MakeProjectPath(TestRun(), source);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::filesystem::current_path(saved);
    return out;
}

TEST(DriverProjectPath, FromSourceOrOption)
{
    struct Case {
        const char *cwd;
        const char *proj;
        const char *source;
        std::string expected;
    };
    const std::string here = Dir();
    const Case cases[] = {
        // Absolute paths with a "maps" directory keep the directory above it.
        {"/", "", "/game/base/maps/hall.map", "/game/base/"},
        {"/tmp", "", "/game/base/maps/hall.map", "/game/base/"},
        {"/", "", "/a/maps/b/maps/hall.map", "/a/"},   // the first one
        // Run from "/", relative paths give what they always gave.
        {"/", "", "maps/hall.map", "/"},
        {"/", "", "game/base/maps/hall.map", "/game/base/"},
        {"/", "", "hall.map", ""},
        // From anywhere else, a relative path starts at the current directory.
        {here.c_str(), "", "maps/hall.map", here + "/"},
        {here.c_str(), "", "examples/maps/hall.map", here + "/examples/"},
        {here.c_str(), "", "./maps/hall.map", here + "/./"},
        {here.c_str(), "", "hall.map", ""},
        // "maps" only as a whole directory name, case-sensitive.
        {"/", "", "/home/me/mymaps/x.map", ""},
        {"/", "", "/game/mapsrc/hall.map", ""},
        {"/", "", "/game/mapsrc/maps/hall.map", "/game/mapsrc/"},
        {"/", "", "/game/maps.old/hall.map", ""},
        {"/", "", "/game/MAPS/hall.map", ""},
        {"/", "", "/game/maps", ""},   // a file, not a directory
        // -proj wins and gets its "/".
        {here.c_str(), "/game/base", "maps/hall.map", "/game/base/"},
        {"/", "/game/base/", "maps/hall.map", "/game/base/"},
    };
    for (const Case &c : cases) {
        std::string out = ProjectPathFrom(c.cwd, c.proj, c.source);
        EXPECT_EQ(std::string(TestRun().projectpath), c.expected) << c.cwd << " " << c.source;
        EXPECT_EQ(out, "Project directory: " + c.expected + "\n");
    }
    TestRun().projectpath[0] = 0;
}

TEST(DriverProjectPath, OverlongDirectoryIsFatal)
{
    memset(TestRun().projectpath, 'p', MAX_OS_PATH - 1);
    TestRun().projectpath[MAX_OS_PATH - 1] = 0;
    EXPECT_FATAL(MakeProjectPath(TestRun(), "a.map"), "Project directory too long");
    TestRun().projectpath[0] = 0;
    // A directory above "maps" that fills the buffer; the joined path may
    // be longer than any one buffer without harm.
    std::string top = "/" + std::string(MAX_OS_PATH - 2, 's');
    EXPECT_FATAL(MakeProjectPath(TestRun(), (top + "/maps/a.map").c_str()), "Project directory too long: /s+/\n");
    std::string src(MAX_OS_PATH - 1, 's');
    ::testing::internal::CaptureStdout();
    MakeProjectPath(TestRun(), src.c_str());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Project directory: \n");
}

// The README's first command, from a fresh clone: the map named relative
// to the current directory finds the archive above maps/.
TEST(DriverProjectPath, RelativeSourceFindsTheArchive)
{
    ASSERT_EQ(RunMkwad({Dir() + "/torvex.wad"}, Dir()).status, 0);
    std::filesystem::create_directory(Dir() + "/maps");
    std::string map = RoomMap();
    const std::string world = "\"classname\" \"worldspawn\"\n";
    map.insert(map.find(world) + world.size(), "\"wad\" \"torvex.wad\"\n");
    WriteTestFile("maps/hall.map", map);
    RunResult r = RunTorvex({"maps/hall.map"}, Dir());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "Project directory: " + Dir() + "/\n")) << r.output;
    EXPECT_FALSE(Contains(r.output, "WARNING")) << r.output;
    BspData d;
    ASSERT_TRUE(ReadBsp(Dir() + "/maps/hall.bsp", d));
    ASSERT_GE(d.textures.size(), 8u);
    EXPECT_NE(Int32At(d.textures, 4), -1);   // the wall texture is in the file
}

TEST(DriverOutputs, NamesAndStaleRemoval)
{
    ResetCompile();
    TestRun().onlyents = TestRun().usehulls = 0;
    const std::string base = Dir() + "/out";
    for (const char *ext : {".bsp", ".h0", ".h1", ".h2", ".prt", ".pts"})
        Touch(std::string("out") + ext);

    // The map is missing: the run ends in LoadMapFile after the removals.
    const std::string missing = Dir() + "/nomap.map";
    EXPECT_FATAL(ProcessFile(TestRun(), missing.c_str(), (base + ".dat").c_str()), "Error opening .*nomap.map");
    for (const char *ext : {".h1", ".h2", ".prt", ".pts"})
        EXPECT_FALSE(FileExists(base + ext)) << ext;
    EXPECT_TRUE(FileExists(base + ".bsp"));   // kept until the new one replaces it
    EXPECT_TRUE(FileExists(base + ".h0"));    // never a name of this program
}

TEST(DriverOutputs, UsehullsKeepsHullFiles)
{
    for (const char *ext : {".bsp", ".h1", ".h2", ".prt", ".pts"})
        Touch(std::string("keep") + ext);
    RunResult r = RunTorvex({"-usehulls", "nomap.map", "keep"}, Dir());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(FileExists(Dir() + "/keep.bsp"));
    EXPECT_TRUE(FileExists(Dir() + "/keep.h1"));
    EXPECT_TRUE(FileExists(Dir() + "/keep.h2"));
    EXPECT_FALSE(FileExists(Dir() + "/keep.prt"));
    EXPECT_FALSE(FileExists(Dir() + "/keep.pts"));
}

TEST(DriverOutputs, OnlyentsRemovesNothing)
{
    for (const char *ext : {".bsp", ".h1", ".h2", ".prt", ".pts"})
        Touch(std::string("ents") + ext);
    RunResult r = RunTorvex({"-onlyents", "nomap.map", "ents"}, Dir());
    EXPECT_EQ(r.status, 1);
    for (const char *ext : {".bsp", ".h1", ".h2", ".prt", ".pts"})
        EXPECT_TRUE(FileExists(Dir() + "/ents" + ext)) << ext;
}

TEST(DriverOutputs, OnlyentsOnMissingBspUsesDerivedName)
{
    WriteTestFile("hall.map", RoomMap());
    RunResult r = RunTorvex({"-onlyents", "hall.map", "dest.dat"}, Dir());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.output, "Updating entities lump...\n")) << r.output;
    EXPECT_TRUE(Contains(r.output, "Error opening dest.bsp")) << r.output;
}

TEST(DriverOutputs, OverlongDestinationIsFatal)
{
    ResetCompile();
    std::string dest(MAX_OS_PATH - 4, 'x');   // + ".bsp" is one too many
    EXPECT_FATAL(ProcessFile(TestRun(), "a.map", dest.c_str()), "File name too long: x+\\.bsp");
    std::string huge(MAX_OS_PATH + 10, 'y');
    EXPECT_FATAL(ProcessFile(TestRun(), "a.map", (huge + ".dat").c_str()), "File name too long");
}

// ----------------------------------------------------------------------
// Verbosity
// ----------------------------------------------------------------------

TEST(DriverVerbosity, QprintfFollowsVerbose)
{
    TestRun().verbose = 1;
    ::testing::internal::CaptureStdout();
    qprintf(TestRun(), "%i %s\n", 12, "shown");
    TestRun().verbose = 0;
    qprintf(TestRun(), "%i %s\n", 13, "hidden");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "12 shown\n");
}

// ----------------------------------------------------------------------
// Whole compiles (these run every module)
// ----------------------------------------------------------------------

TEST(DriverCompile, DefaultNamesAndProgress)
{
    WriteTestFile("hall.map", RoomMap());
    RunResult r = RunTorvex({"hall"}, Dir());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.rfind("Project directory: \noutputfile: hall.bsp\n", 0), 0u) << r.output;
    EXPECT_TRUE(Contains(r.output, "building hulls sequentially...\n"));
    EXPECT_TRUE(::testing::internal::RE::PartialMatch(
        r.output, ::testing::internal::RE("\n *[0-9]+\\.[0-9] seconds elapsed\n$")))
        << r.output;
    for (const char *ext : {".bsp", ".h1", ".h2", ".prt", ".pts"})
        EXPECT_TRUE(FileExists(Dir() + "/hall" + ext)) << ext;
    EXPECT_FALSE(FileExists(Dir() + "/hall.h0"));

    // The world alone: one model, head 0, in both hull files.
    for (const char *ext : {".h1", ".h2"})
        EXPECT_EQ(ReadFileText(Dir() + "/hall" + ext).rfind("1\n0\n\n", 0), 0u) << ext;

    BspData d;
    ASSERT_TRUE(ReadBsp(Dir() + "/hall.bsp", d));
    ASSERT_EQ(d.models.size(), 1u);
    EXPECT_GT(d.clipnodes.size(), 0u);
    EXPECT_EQ(d.models[0].headnode[1], 0);
    // Hull 2 follows hull 1 in the clipnodes lump.
    EXPECT_GT(d.models[0].headnode[2], 0);
    EXPECT_LT(d.models[0].headnode[2], (int)d.clipnodes.size());
}

TEST(DriverCompile, ExplicitDestinationNames)
{
    WriteTestFile("hall.map", RoomMap());
    RunResult r = RunTorvex({"hall.map", "out.dat"}, Dir());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(Contains(r.output, "outputfile"));
    for (const char *ext : {".bsp", ".h1", ".h2", ".prt"})
        EXPECT_TRUE(FileExists(Dir() + "/out" + ext)) << ext;
    EXPECT_FALSE(FileExists(Dir() + "/out.dat"));
    EXPECT_FALSE(FileExists(Dir() + "/hall.bsp"));

    // An output name beginning with "-" is still possible as a path.
    r = RunTorvex({"hall.map", "./-verbose"}, Dir());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(FileExists(Dir() + "/-verbose.bsp"));
    // Not taken as the option: the later passes stay quiet.
    EXPECT_EQ(CountOf(r.output, "---- WriteClipHull ----"), 0) << r.output;
}

TEST(DriverCompile, ModelNamesAndVerbosity)
{
    // Entity 1 is a brush entity, then a point entity, then another one.
    std::string map = RoomWorld();
    map += BrushEntity("func_door", 32, 32);
    map += "{\n\"classname\" \"info_player_start\"\n\"origin\" \"128 128 32\"\n}\n";
    map += kLight;
    map += BrushEntity("func_wall", 160, 160);
    WriteTestFile("ents.map", map);

    RunResult r = RunTorvex({"ents.map"}, Dir());
    ASSERT_EQ(r.status, 0) << r.output;
    // MODEL lines in the hull 0 pass only; no point entity takes a number.
    EXPECT_EQ(CountOf(r.output, "MODEL: "), 2) << r.output;
    ASSERT_TRUE(Contains(r.output, "MODEL: *1\n")) << r.output;
    ASSERT_TRUE(Contains(r.output, "MODEL: *2\n")) << r.output;
    EXPECT_LT(r.output.find("MODEL: *1\n"), r.output.find("MODEL: *2\n"));
    EXPECT_FALSE(Contains(r.output, "--- Internal Entities ---")) << r.output;
    EXPECT_EQ(CountOf(r.output, "---- WriteClipHull ----"), 0) << r.output;

    BspData d;
    ASSERT_TRUE(ReadBsp(Dir() + "/ents.bsp", d));
    ASSERT_EQ(d.models.size(), 3u);
    EXPECT_TRUE(Contains(d.entities, "{\n\"model\" \"*1\"\n\"classname\" \"func_door\"\n}\n"))
        << d.entities;
    EXPECT_TRUE(Contains(d.entities, "{\n\"model\" \"*2\"\n\"classname\" \"func_wall\"\n}\n"))
        << d.entities;
    EXPECT_EQ(CountOf(d.entities, "\"model\""), 2) << d.entities;
    EXPECT_EQ(ReadFileText(Dir() + "/ents.h1").rfind("3\n0\n", 0), 0u);

    // Every hull head of every model lies inside the clipnodes lump.
    for (const dmodel &m : d.models)
        for (int h = 1; h <= 2; h++) {
            EXPECT_GE(m.headnode[h], 0);
            EXPECT_LT(m.headnode[h], (int)d.clipnodes.size());
        }

    r = RunTorvex({"-verbose", "ents.map"}, Dir());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(CountOf(r.output, "--- Internal Entities ---"), 3) << r.output;
    EXPECT_EQ(CountOf(r.output, "---- WriteClipHull ----\n"), 2) << r.output;
    EXPECT_EQ(CountOf(r.output, "MODEL: "), 2) << r.output;
}

TEST(DriverCompile, SingleClipHullRun)
{
    WriteTestFile("hall.map", RoomMap());
    Touch("hall.h1");
    RunResult r = RunTorvex({"-hullnum", "2", "hall.map"}, Dir());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(Contains(r.output, "seconds elapsed")) << r.output;
    EXPECT_FALSE(Contains(r.output, "building hulls sequentially")) << r.output;
    EXPECT_TRUE(FileExists(Dir() + "/hall.h2"));
    EXPECT_FALSE(FileExists(Dir() + "/hall.h1"));   // removed, not rebuilt
    EXPECT_FALSE(FileExists(Dir() + "/hall.bsp"));
    // The world of the first hull built reports; the hull file is written
    // after the last entity, so only -verbose shows it.
    EXPECT_TRUE(Contains(r.output, "--- LoadMapFile ---\n")) << r.output;
    EXPECT_FALSE(Contains(r.output, "---- WriteClipHull ----")) << r.output;
    r = RunTorvex({"-verbose", "-hullnum", "2", "hall.map"}, Dir());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "---- WriteClipHull ----\nWriting hall.h2\n")) << r.output;
}

TEST(DriverCompile, SeparateRunsMatchSequentialHullOne)
{
    WriteTestFile("hall.map", RoomMap(BrushEntity("func_door", 32, 32)));
    ASSERT_EQ(RunTorvex({"hall.map", "seq.bsp"}, Dir()).status, 0);

    ASSERT_EQ(RunTorvex({"-hullnum", "1", "hall.map"}, Dir()).status, 0);
    ASSERT_EQ(RunTorvex({"-usehulls", "-hullnum", "2", "hall.map"}, Dir()).status, 0);
    EXPECT_TRUE(FileExists(Dir() + "/hall.h1"));
    RunResult r = RunTorvex({"-usehulls", "hall.map"}, Dir());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(Contains(r.output, "building hulls sequentially")) << r.output;

    EXPECT_EQ(ReadFileText(Dir() + "/hall.h1"), ReadFileText(Dir() + "/seq.h1"));
    BspData d;
    ASSERT_TRUE(ReadBsp(Dir() + "/hall.bsp", d));
    ASSERT_EQ(d.models.size(), 2u);
    EXPECT_GT(d.clipnodes.size(), 0u);
    for (const dmodel &m : d.models)
        for (int h = 1; h <= 2; h++)
            EXPECT_LT(m.headnode[h], (int)d.clipnodes.size());

    // Hull files of another map: the model counts differ.
    WriteTestFile("other.map", RoomMap());
    r = RunTorvex({"-usehulls", "other.map", "hall.bsp"}, Dir());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.output, "ReadClipHull: hull had 2 models, base had 1")) << r.output;
}

TEST(DriverCompile, NoclipBuildsDrawHullOnly)
{
    WriteTestFile("hall.map", RoomMap(BrushEntity("func_door", 32, 32)));
    Touch("hall.h1");
    Touch("hall.h2");
    RunResult r = RunTorvex({"-noclip", "hall.map"}, Dir());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(Contains(r.output, "building hulls sequentially")) << r.output;
    EXPECT_FALSE(FileExists(Dir() + "/hall.h1"));
    EXPECT_FALSE(FileExists(Dir() + "/hall.h2"));
    BspData d;
    ASSERT_TRUE(ReadBsp(Dir() + "/hall.bsp", d));
    EXPECT_EQ(d.clipnodes.size(), 0u);
    ASSERT_EQ(d.models.size(), 2u);
    for (const dmodel &m : d.models) {
        EXPECT_EQ(m.headnode[1], 0);
        EXPECT_EQ(m.headnode[2], 0);
    }

    // With -usehulls as well the hull files of earlier runs are read.
    ASSERT_EQ(RunTorvex({"-hullnum", "1", "hall.map"}, Dir()).status, 0);
    ASSERT_EQ(RunTorvex({"-usehulls", "-hullnum", "2", "hall.map"}, Dir()).status, 0);
    r = RunTorvex({"-noclip", "-usehulls", "hall.map"}, Dir());
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(ReadBsp(Dir() + "/hall.bsp", d));
    EXPECT_GT(d.clipnodes.size(), 0u);
}

TEST(DriverCompile, OnlyentsReplacesEntityTextOnly)
{
    WriteTestFile("hall.map", RoomMap(BrushEntity("func_door", 32, 32) + kLight));
    ASSERT_EQ(RunTorvex({"hall.map"}, Dir()).status, 0);
    BspData before;
    ASSERT_TRUE(ReadBsp(Dir() + "/hall.bsp", before));

    std::string edited = RoomMap(BrushEntity("func_door", 32, 32) + kLight);
    edited.replace(edited.find("\"light\""), 7, "\"light_torch\"");
    WriteTestFile("hall.map", edited);
    RunResult r = RunTorvex({"-onlyents", "hall.map"}, Dir());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "Updating entities lump...\n"));
    EXPECT_FALSE(Contains(r.output, "building hulls")) << r.output;
    EXPECT_TRUE(FileExists(Dir() + "/hall.h1"));
    EXPECT_TRUE(FileExists(Dir() + "/hall.prt"));

    BspData after;
    ASSERT_TRUE(ReadBsp(Dir() + "/hall.bsp", after));
    EXPECT_TRUE(Contains(after.entities, "light_torch")) << after.entities;
    EXPECT_TRUE(Contains(after.entities, "\"model\" \"*1\"")) << after.entities;
    EXPECT_EQ(after.planes.size(), before.planes.size());
    EXPECT_EQ(after.clipnodes.size(), before.clipnodes.size());
    EXPECT_EQ(after.faces.size(), before.faces.size());
    EXPECT_EQ(after.models.size(), before.models.size());
    EXPECT_EQ(0, memcmp(after.models.data(), before.models.data(),
                        before.models.size() * sizeof(dmodel)));
}

// Entity text that names a model the file lacks (a brush entity added to
// the map since the full compile) stops the update; the file stays as it was.
TEST(DriverCompile, OnlyentsRefusesModelsTheFileLacks)
{
    struct Case {
        std::string compiled;   // entities after the world in the full compile
        std::string edited;     // and in the map given to -onlyents
        std::string message;
    };
    const std::string door = BrushEntity("func_door", 32, 32);
    const Case cases[] = {
        {"", door, "entity 2 \\(func_door, line [0-9]+\\) names model \"\\*1\", but hall.bsp holds 1 model:"},
        {door, door + BrushEntity("func_door", 160, 160),
         "entity 3 \\(func_door, line [0-9]+\\) names model \"\\*2\", but hall.bsp holds 2 models:"},
        {door, door + "{\n\"classname\" \"misc_model\"\n\"model\" \"*7\"\n}\n",
         "entity 3 \\(misc_model, line [0-9]+\\) names model \"\\*7\""},
    };
    for (const Case &c : cases) {
        WriteTestFile("hall.map", RoomMap(c.compiled));
        ASSERT_EQ(RunTorvex({"hall.map"}, Dir()).status, 0);
        std::vector<uint8_t> before = ReadFileBytes(Dir() + "/hall.bsp");
        WriteTestFile("hall.map", RoomMap(c.edited));
        RunResult r = ExpectRunError({"-onlyents", "hall.map"}, c.message);
        EXPECT_TRUE(Contains(r.output, "compile it in full")) << r.output;
        EXPECT_EQ(ReadFileBytes(Dir() + "/hall.bsp"), before);
        EXPECT_FALSE(FileExists(Dir() + "/hall.bsp.tmp"));
    }
    // Models the file has, and values that name no brush model, pass.
    WriteTestFile("hall.map", RoomMap(door));
    ASSERT_EQ(RunTorvex({"hall.map"}, Dir()).status, 0);
    WriteTestFile("hall.map", RoomMap(door + "{\n\"classname\" \"misc_model\"\n\"model\" \"*0\"\n}\n" +
                                       "{\n\"classname\" \"item\"\n\"model\" \"progs/box.mdl\"\n}\n"));
    RunResult r = RunTorvex({"-onlyents", "hall.map"}, Dir());
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(DriverCompile, EntityOfClipBrushesOnly)
{
    // Clip brushes are solid in the clip hulls but absent from hull 0: the
    // model draws nothing, collides, and has the box of its brushes.
    std::string clipent = "{\n\"classname\" \"func_wall\"\n\"targetname\" \"only_clip\"\n" +
                          BoxBrush(32, 32, 0, 64, 64, 64, "clip") + "}\n";
    WriteTestFile("hall.map", RoomMap(clipent));
    RunResult r = RunTorvex({"hall.map"}, Dir());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "MODEL: *1\n")) << r.output;
    EXPECT_FALSE(Contains(r.output, "no valid brushes")) << r.output;

    BspData d;
    ASSERT_TRUE(ReadBsp(Dir() + "/hall.bsp", d));
    ASSERT_EQ(d.models.size(), 2u);
    const dmodel &m = d.models[1];
    EXPECT_EQ(m.numfaces, 0);
    EXPECT_EQ(m.numleafs, 1);
    const float mins[3] = {33, 33, 1}, maxs[3] = {63, 63, 63};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(m.mins[i], mins[i]);
        EXPECT_EQ(m.maxs[i], maxs[i]);
    }
    // its one leaf is empty and holds no faces
    const dleaf &leaf = d.leafs[d.leafs.size() - 1];
    EXPECT_EQ(leaf.contents, CONTENTS_EMPTY);
    EXPECT_EQ(leaf.nummarksurfaces, 0);
    // both clip hulls have a tree of their own for it
    for (int hull = 1; hull <= 2; hull++) {
        EXPECT_GE(m.headnode[hull], 0);
        EXPECT_LT(m.headnode[hull], (int)d.clipnodes.size());
        EXPECT_NE(m.headnode[hull], d.models[0].headnode[hull]);
    }
    EXPECT_TRUE(Contains(d.entities, "\"model\" \"*1\"\n\"targetname\" \"only_clip\"")) << d.entities;
}

TEST(DriverCompile, EntityWithNoValidBrushes)
{
    // Two sides facing away from each other enclose nothing.
    std::string none = "{\n( 1 0 0 ) ( 0 0 0 ) ( 0 1 0 ) wall 0 0 0 1 1\n"
                       "( 0 1 64 ) ( 0 0 64 ) ( 1 0 64 ) wall 0 0 0 1 1\n}\n";
    std::string ents = "{\n\"classname\" \"func_wall\"\n\"targetname\" \"nothing\"\n" + none + "}\n" +
                       "{\n\"classname\" \"func_door\"\n" + BoxBrush(32, 32, 0, 64, 64, 64) + "}\n";
    WriteTestFile("hall.map", RoomMap(ents));
    RunResult r = RunTorvex({"hall.map"}, Dir());
    ASSERT_EQ(r.status, 0) << r.output;
    // printed in every pass, whatever the verbosity, with its place in the map
    EXPECT_EQ(CountOf(r.output, "classname : func_wall\nWARNING: Entity with no valid brushes\n"), 3)
        << r.output;
    EXPECT_TRUE(Contains(r.output, "hall.map:56: entity 2: WARNING: Entity with no valid brushes\n")) << r.output;
    // the door after it is model 1; the empty entity has no model
    EXPECT_TRUE(Contains(r.output, "MODEL: *1\n")) << r.output;
    EXPECT_FALSE(Contains(r.output, "MODEL: *2\n")) << r.output;
    BspData d;
    ASSERT_TRUE(ReadBsp(Dir() + "/hall.bsp", d));
    EXPECT_EQ(d.models.size(), 2u);
    EXPECT_TRUE(Contains(d.entities, "{\n\"targetname\" \"nothing\"\n\"classname\" \"func_wall\"\n}")) << d.entities;
    EXPECT_TRUE(Contains(d.entities, "\"model\" \"*1\"\n\"classname\" \"func_door\"")) << d.entities;

    // the world keeps its fatal message
    WriteTestFile("bad.map", "{\n\"classname\" \"worldspawn\"\n" + none + "}\n");
    r = RunTorvex({"bad.map"}, Dir());
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(Contains(r.output, "************ ERROR ************\nEntity with no valid brushes")) << r.output;
}

TEST(DriverCompile, MapWithoutModelsIsRefused)
{
    // A file without a world model is no level; every mode that compiles
    // refuses it instead of writing one.
    const std::string world = "{\n\"classname\" \"worldspawn\"\n\"wad\" \"x.wad\"\n}\n";
    struct Case {
        const char *what;
        std::string map;
        const char *message;
    } cases[] = {
        {"empty file", "", "x.map: the map has no entities"},
        {"only comments", "// nothing\n\n", "x.map: the map has no entities"},
        {"world without brushes", world, "x.map: the world entity has no brushes"},
        {"brushes in another entity only", world + BrushEntity("func_door", 32, 32),
         "x.map: the world entity has no brushes"},
    };
    const std::vector<std::vector<std::string>> modes = {
        {}, {"-hullnum", "1"}, {"-noclip"}, {"-usehulls"}};
    for (const Case &c : cases) {
        for (const std::vector<std::string> &mode : modes) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << mode.size() << " options");
            WriteTestFile("x.map", c.map);
            std::vector<std::string> args = mode;
            args.push_back("x.map");
            ExpectRunError(args, c.message);
            for (const char *ext : {".bsp", ".h1", ".h2", ".prt", ".pts"})
                EXPECT_FALSE(FileExists(Dir() + "/x" + ext)) << ext;
        }
    }
    // -onlyents needs no brushes of the world, but an empty map would wipe
    // the entities of the file.
    WriteTestFile("x.map", "");
    ExpectRunError({"-onlyents", "x.map"}, "x.map: the map has no entities");
}

// ----------------------------------------------------------------------
// Compile records
// ----------------------------------------------------------------------

TEST(CompileRecords, FreshRecordsAreEmptyAndGoBack)
{
    struct face *f = AllocFace(MAXEDGES);
    EXPECT_EQ(f->planenum, -1);
    EXPECT_EQ(f->numpoints, 0);
    EXPECT_EQ(f->maxpoints, MAXEDGES);
    EXPECT_EQ(f->next, nullptr);
    EXPECT_ALLOCATED(f);
    FreeFace(f);
    EXPECT_RELEASED(f);

    // Points moved to a block of their own go with the face.
    f = AllocFace(4);
    ReserveFacePoints(f, 12);
    EXPECT_EQ(f->maxpoints, 12);
    vec3 *moved = f->pts;
    EXPECT_NE((void *)moved, (void *)(f + 1));
    EXPECT_ALLOCATED(moved);
    FreeFace(f);
    EXPECT_RELEASED(f);
    EXPECT_RELEASED(moved);

    struct surface *s = AllocSurface();
    struct portal *p = AllocPortal();
    struct winding *w = NewWinding(8);
    EXPECT_EQ(s->faces, nullptr);
    EXPECT_EQ(p->winding, nullptr);
    EXPECT_EQ(w->numpoints, 0);
    EXPECT_EQ(w->maxpoints, 8);
    FreeSurface(s);
    FreePortal(p);
    FreeWinding(w);
    EXPECT_RELEASED(s);
    EXPECT_RELEASED(p);
    EXPECT_RELEASED(w);
}

// Records from a set on a pool of threads: every record is zero-filled and
// keeps its set, a record freed on another thread is used again, and the
// sizes beyond the caches' come from the heap with the set still noted.
TEST(CompileRecords, SetsServeRecordsOnEveryThread)
{
    RecordSet set;
    WorkerPool pool;
    StartPool(pool, 4);
    RecordSetBegin(set, pool);
    // Under AddressSanitizer every record comes from the heap.
    RecordSet *from = RecordSetsServe() ? &set : nullptr;
    constexpr int ITEMS = 64, EACH = 300;
    std::vector<std::vector<struct face *>> made(ITEMS);
    std::vector<int> bad(ITEMS, 0);
    auto fill = [&](int item, int) {
        for (int k = 0; k < EACH; k++) {
            int points = (item * 7 + k) % 40;
            struct face *f = AllocFace(points, &set);
            // zero-filled, whatever the block held before
            for (int i = 0; i < points; i++)
                if (f->pts[i][0] || f->pts[i][1] || f->pts[i][2] || f->edges[i])
                    bad[item]++;
            if (RecordSetOf(f) != from || f->maxpoints != points || f->next)
                bad[item]++;
            for (int i = 0; i < points; i++) {
                f->pts[i][0] = f->pts[i][1] = f->pts[i][2] = item + 1;
                f->edges[i] = k + 1;
            }
            made[item].push_back(f);
        }
    };
    RunParallel(pool, ITEMS, fill);
    // Each item frees another item's records, then makes its own again.
    RunParallel(pool, ITEMS, [&](int item, int) {
        for (struct face *f : made[(item + 1) % ITEMS]) {
            if (f->maxpoints && f->pts[0][0] != (item + 1) % ITEMS + 1)
                bad[item]++;
            FreeFace(f);
        }
    });
    for (auto &v : made)
        v.clear();
    RunParallel(pool, ITEMS, fill);
    for (int item = 0; item < ITEMS; item++)
        EXPECT_EQ(bad[item], 0) << "item " << item;
    // No two live records share storage.
    std::vector<std::pair<const char *, const char *>> spans;
    for (auto &v : made)
        for (struct face *f : v)
            spans.push_back({(const char *)f, (const char *)(f->edges + f->maxpoints)});
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); i++)
        ASSERT_LE(spans[i - 1].second, spans[i].first);
    RunParallel(pool, ITEMS, [&](int item, int) {
        for (struct face *f : made[item])
            FreeFace(f);
    });

    // Large records, records of the heap and records made off the pool.
    struct face *big = AllocFace(200, &set);
    EXPECT_EQ(RecordSetOf(big), from);
    struct winding *heap = NewWinding(8);
    EXPECT_EQ(RecordSetOf(heap), nullptr);
    struct face *copy = CopyFace(big);
    EXPECT_EQ(RecordSetOf(copy), from);
    FreeFace(big);
    FreeFace(copy);
    FreeWinding(heap);

    // Once the set is ended its storage is gone and records come from the
    // heap.
    RecordSetEnd(set);
    struct face *after = AllocFace(4, &set);
    EXPECT_EQ(RecordSetOf(after), nullptr);
    FreeFace(after);
    StopPool(pool);
}

// One process, one compile after another, each from a record of its own:
// nothing of the first (its options, its leak, its tables) reaches the
// second, which writes what a fresh process writes.
TEST(CompileRecords, EachCompileStartsFromItsOwnRecord)
{
    std::string leaky = RoomWorld(true) + "{\n\"classname\" \"info_player_start\"\n\"origin\" \"128 128 32\"\n}\n" +
                        BrushEntity("func_door", 64, 64);
    std::string sealed = RoomMap(BrushEntity("func_wall", 160, 96) + kLight);
    std::string a = WriteTestFile("a.map", leaky);
    std::string b = WriteTestFile("b.map", sealed);
    RunResult fresh = RunTorvex({"-threads", "1", "b.map", "fresh.bsp"}, Dir());
    ASSERT_EQ(fresh.status, 0) << fresh.output;

    ResetCompile();
    TestRun().notjunc = TestRun().noclip = 1;
    CaptureOutput([&] { ProcessFile(TestRun(), a.c_str(), (Dir() + "/a.bsp").c_str()); });
    EXPECT_EQ(TestRun().feedback.leaks.size(), 1u);
    EXPECT_FALSE(FileExists(Dir() + "/a.prt"));   // the leak leaves no portal file

    ResetCompile();
    CaptureOutput([&] { ProcessFile(TestRun(), b.c_str(), (Dir() + "/b.bsp").c_str()); });
    EXPECT_TRUE(TestRun().feedback.leaks.empty());
    EXPECT_TRUE(FileExists(Dir() + "/b.prt"));
    EXPECT_TRUE(FileExists(Dir() + "/b.h1"));
    EXPECT_EQ(ReadFileBytes(Dir() + "/b.bsp"), ReadFileBytes(Dir() + "/fresh.bsp"));
    EXPECT_EQ(ReadFileText(Dir() + "/b.prt"), ReadFileText(Dir() + "/fresh.prt"));
}

// A compile that goes while it writes a file (a fatal error unwinding past
// it) removes the file's temporary and leaves the target as it was.
TEST(CompileRecords, ARecordThatGoesAbandonsItsOpenFiles)
{
    std::string target = WriteTestFile("kept.txt", "old");
    {
        Compile c;
        FILE *f = OpenOutputFile(c.outputs, target.c_str());
        ASSERT_NE(f, nullptr);
        fputs("half written", f);
        EXPECT_EQ(TemporaryFilesIn(Dir()).size(), 1u);
    }
    EXPECT_TRUE(TemporaryFilesIn(Dir()).empty());
    EXPECT_EQ(ReadFileText(target), "old");
}
