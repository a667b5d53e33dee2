// The three hulls of a run print, write their files and fail in one order
// (hull 1, hull 2, then the drawing hull) whatever the number of threads:
// standard output and error, the exit status and every file are the same
// on 1 and 8 threads.
#include "testutil.h"

namespace {

const char *const outputs[] = {"x.bsp", "x.prt", "x.pts", "x.h1", "x.h2"};

struct Outcome {
    SplitRunResult run;
    std::vector<std::string> files;   // per output: its bytes, or "absent"
};

// Compiles the map in TestDir()/sub with the options; with prepare, a run
// with those options comes first in the same directory (for -usehulls).
Outcome CompileMap(const std::string &sub, const std::string &map, const std::vector<std::string> &options,
                const std::vector<std::string> &prepare = {})
{
    Outcome o;
    std::string dir = TestDir() + "/" + sub;
    if (prepare.empty()) {
        o.run = CompileInDir(sub, map, options);
    } else {
        CompileInDir(sub, map, prepare);
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-proj", ".", "x.map"});
        o.run = RunSplit(TORVEX_BIN, args, dir);
        o.run.out = WithoutElapsed(o.run.out);
    }
    for (const char *name : outputs) {
        std::string path = dir + "/" + name;
        o.files.push_back(FileExists(path) ? ReadFileText(path) : std::string("absent"));
    }
    return o;
}

void ExpectSameOnAnyThreads(const std::string &name, const std::string &map, std::vector<std::string> options,
                            const std::vector<std::string> &prepare = {})
{
    SCOPED_TRACE(name);
    std::vector<std::string> one = options, eight = options;
    one.insert(one.begin(), {"-threads", "1"});
    eight.insert(eight.begin(), {"-threads", "8"});
    Outcome a = CompileMap(name + "-1", map, one, prepare);
    Outcome b = CompileMap(name + "-8", map, eight, prepare);
    EXPECT_EQ(a.run.status, b.run.status);
    EXPECT_EQ(a.run.out, b.run.out);
    EXPECT_EQ(a.run.err, b.run.err);
    for (size_t i = 0; i < a.files.size(); i++)
        EXPECT_TRUE(a.files[i] == b.files[i]) << outputs[i] << " differs";
}

std::string PlayerStart()
{
    return "{\n\"classname\" \"info_player_start\"\n\"origin\" \"200 200 40\"\n}\n";
}

// The sealed room with a block whose sides are textured at a scale so
// small that the drawing hull cannot hold its subdivided faces.
std::string OverSubdividedRoom()
{
    std::string block = BoxBrush(64, 64, 0, 128, 128, 32);
    for (size_t at; (at = block.find(" 0 0 0 1 1\n")) != std::string::npos;)
        block.replace(at, 11, " 0 0 0 0.001 0.001\n");
    std::string world = RoomWorld();
    world.insert(world.size() - 2, block);
    return world + PlayerStart();
}

}  // namespace

TEST(HullOrder, AFailingDrawingHullKeepsTheClipHullsOfTheRun)
{
    // Hulls 1 and 2 are done and their files written before the drawing
    // hull stops the run; its own files are not written.
    Outcome o = CompileMap("fail", OverSubdividedRoom(), {});
    EXPECT_EQ(o.run.status, 1);
    EXPECT_NE(o.run.out.find("************ ERROR ************\nSubdivideFace:"), std::string::npos) << o.run.out;
    EXPECT_NE(o.files[3], "absent");
    EXPECT_NE(o.files[4], "absent");
    EXPECT_EQ(o.files[0], "absent");
    EXPECT_EQ(o.files[1], "absent");
    ExpectSameOnAnyThreads("fail", OverSubdividedRoom(), {});
}

TEST(HullOrder, EveryHullPrintsInItsTurn)
{
    // Sealed, leaking in every hull, verbose, one clip hull alone, without
    // clip hulls, and from the hull files of an earlier run.
    std::string sealed = RoomWorld() + PlayerStart();
    std::string leaking = RoomWorld(true) + PlayerStart();
    ExpectSameOnAnyThreads("sealed", sealed, {});
    ExpectSameOnAnyThreads("leak", leaking, {});
    ExpectSameOnAnyThreads("leak-shortest", leaking, {"-leakpath", "shortest", "-leakfail"});
    ExpectSameOnAnyThreads("verbose", sealed, {"-verbose"});
    ExpectSameOnAnyThreads("hull2", sealed, {"-hullnum", "2"});
    ExpectSameOnAnyThreads("noclip", sealed, {"-noclip"});
    ExpectSameOnAnyThreads("usehulls", sealed, {"-usehulls"}, {"-threads", "1"});
}
