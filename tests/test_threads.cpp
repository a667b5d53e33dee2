// Worker threads: the ordered runs themselves, the -threads and -time
// options, and whole compiles that must give the same bytes and the same
// standard output for any number of threads.
#include <sstream>

#include "pool.h"
#include "testutil.h"

namespace {

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// ----------------------------------------------------------------------
// Ordered runs
// ----------------------------------------------------------------------

TEST(Threads, HullLoopsRunOnThePoolOrInline)
{
    // A hull without a pool runs its loops inline; with one, on its threads.
    for (int threads : {0, 1, 2, 8}) {
        WorkerPool pool;
        Hull h = RunHull();
        if (threads) {
            StartPool(pool, threads);
            h.pool = &pool;
        }
        EXPECT_EQ(HullThreads(h), threads ? threads : 1);
        const int n = 500;
        std::vector<std::atomic<int>> done(n);
        std::vector<int> consumed;
        for (int lookahead : {1, 7, n}) {
            consumed.clear();
            for (auto &d : done)
                d = 0;
            RunOrdered(
                h, n, lookahead, [&](int i, int) { done[i] = i * 3 + 1; },
                [&](int i) {
                    EXPECT_EQ(done[i], i * 3 + 1);
                    consumed.push_back(i);
                });
            ASSERT_EQ((int)consumed.size(), n);
            for (int i = 0; i < n; i++)
                ASSERT_EQ(consumed[i], i);
        }
        std::vector<int> hits(n, 0);
        RunParallel(h, n, [&](int i, int worker) {
            hits[i]++;
            EXPECT_LT(worker, HullThreads(h));
        });
        for (int c : hits)
            ASSERT_EQ(c, 1);
    }
}

TEST(Threads, FirstFailingItemInOrderIsReported)
{
    // Items 40 and 300 fail; whatever thread meets which first, the run
    // reports item 40 once everything before it has been consumed.
    for (int threads : {1, 2, 8}) {
        EXPECT_FATAL(
            {
                WorkerPool pool;
                StartPool(pool, threads);
                Hull h = RunHull();
                h.pool = &pool;
                RunOrdered(
                    h, 1000, 64,
                    [](int i, int) {
                        if (i == 300 || i == 40)
                            Error("item %i failed", i);
                    },
                    [](int i) {
                        if (i == 39)
                            fprintf(stderr, "consumed 39\n");
                    });
            },
            "consumed 39\n(.|\n)*item 40 failed");
    }
    // An error of the consumer itself ends the run at that item.
    EXPECT_FATAL(
        {
            WorkerPool pool;
            StartPool(pool, 4);
            Hull h = RunHull();
            h.pool = &pool;
            RunOrdered(
                h, 100, 8, [](int, int) {},
                [](int i) {
                    if (i == 10)
                        Error("consumer stopped at %i", i);
                });
        },
        "consumer stopped at 10");
}

// ----------------------------------------------------------------------
// Options
// ----------------------------------------------------------------------

std::string Dir() { return TestDir(); }

TEST(Threads, ThreadsOption)
{
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"-threads", "0", "a.map"}, "-threads 0: the number of threads must be 1 to 256"},
        {{"-threads", "x", "a.map"}, "-threads x: the number of threads must be 1 to 256"},
        {{"-threads", "4x", "a.map"}, "-threads 4x: the number of threads must be 1 to 256"},
        {{"-threads", "257", "a.map"}, "-threads 257: the number of threads must be 1 to 256"},
        {{"-threads2", "a.map"}, "torvex: Unknown option '-threads2'"},
        {{"-threads"}, "usage: torvex"},
    };
    for (const Case &c : cases) {
        RunResult r = RunTorvex(c.args, Dir());
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(Contains(r.output, c.message)) << c.message << "\n" << r.output;
    }
    // A valid count goes on to the map.
    RunResult r = RunTorvex({"-threads", "3", "missing.map"}, Dir());
    EXPECT_TRUE(Contains(r.output, "Error opening missing.map")) << r.output;
}

// A sealed hall with rows of pillars, steps, water and slime pools, a sky
// light and doors: enough brushes and surfaces that every stage splits its
// work between threads.
std::string BusyMap()
{
    std::string w = "{\n\"classname\" \"worldspawn\"\n\"wad\" \"torvex.wad\"\n";
    w += BoxBrush(-16, -16, -16, 1040, 1040, 0, "floor");
    w += BoxBrush(-16, -16, 256, 1040, 1040, 272, "ceiling");
    w += BoxBrush(-16, -16, 0, 0, 1040, 256);
    w += BoxBrush(1024, -16, 0, 1040, 1040, 256);
    w += BoxBrush(0, -16, 0, 1024, 0, 256);
    w += BoxBrush(0, 1024, 0, 1024, 1040, 256);
    w += BoxBrush(400, 400, 240, 624, 624, 260, "sky1");
    for (int i = 0; i < 10; i++)
        for (int j = 0; j < 10; j++) {
            int x = 48 + i * 96, y = 48 + j * 96;
            switch ((i * 7 + j * 3) % 5) {
            case 0:
                w += BoxBrush(x, y, -8, x + 32, y + 32, 264, "pillar");
                break;
            case 1:
                w += BoxBrush(x - 16, y - 16, 0, x + 48, y + 48, 16, "floor");
                w += BoxBrush(x, y, 16, x + 32, y + 32, 32, "floor");
                break;
            case 2:
                w += BoxBrush(x - 24, y - 24, -8, x + 56, y + 56, 24, (i + j) % 2 ? "*water0" : "*slime0");
                break;
            case 3:
                w += BoxBrush(x, y, 0, x + 48, y + 16, 48, "door");
                w += BoxBrush(x + 8, y - 8, 0, x + 24, y + 40, 24, "door");
                break;
            default:
                break;
            }
        }
    w += "}\n";
    std::string e = "{\n\"classname\" \"info_player_start\"\n\"origin\" \"24 24 64\"\n}\n";
    for (int k = 0; k < 4; k++) {
        int x = 100 + k * 200;
        e += "{\n\"classname\" \"func_door\"\n" + BoxBrush(x, 980, 0, x + 64, 1020, 128, "door") + "}\n";
    }
    e += "{\n\"classname\" \"light\"\n\"origin\" \"500 500 200\"\n}\n";
    return w + e;
}

TEST(Threads, SameBytesForAnyNumberOfThreads)
{
    WriteTestFile("busy.map", BusyMap());
    ASSERT_EQ(RunMkwad({"torvex.wad"}, Dir()).status, 0);
    const char *exts[] = {".bsp", ".prt", ".pts", ".h1", ".h2"};
    std::string want;
    std::vector<std::vector<uint8_t>> wantfiles;
    for (const char *threads : {"1", "2", "8"}) {
        SCOPED_TRACE(threads);
        RunResult r = RunTorvex({"-threads", threads, "-proj", ".", "busy.map", "out.bsp"}, Dir());
        ASSERT_EQ(r.status, 0) << r.output;
        std::vector<std::vector<uint8_t>> files;
        for (const char *e : exts)
            files.push_back(FileExists(Dir() + "/out" + e) ? ReadFileBytes(Dir() + "/out" + e)
                                                             : std::vector<uint8_t>());
        if (want.empty()) {
            want = WithoutElapsed(r.output);
            wantfiles = files;
            ASSERT_TRUE(Contains(want, "writing out.prt")) << want;   // the hall is sealed
            continue;
        }
        EXPECT_EQ(WithoutElapsed(r.output), want);
        for (size_t i = 0; i < files.size(); i++)
            EXPECT_TRUE(files[i] == wantfiles[i]) << exts[i] << " differs";
    }
}

TEST(Threads, TimeOptionReportsStagesOnStandardError)
{
    WriteTestFile("room.map",
                  RoomWorld() + "{\n\"classname\" \"info_player_start\"\n\"origin\" \"128 128 32\"\n}\n");
    ASSERT_EQ(RunMkwad({"torvex.wad"}, Dir()).status, 0);
    std::string cmd = "cd '" + Dir() + "' && '" TORVEX_BIN "' %s -proj . room.map out.bsp >%s 2>%s";
    char buf[2048];
    snprintf(buf, sizeof(buf), cmd.c_str(), "-time -threads 2", "timed.out", "timed.err");
    ASSERT_EQ(system(buf), 0);
    snprintf(buf, sizeof(buf), cmd.c_str(), "", "plain.out", "plain.err");
    ASSERT_EQ(system(buf), 0);
    EXPECT_EQ(WithoutElapsed(ReadFileText(Dir() + "/timed.out")), WithoutElapsed(ReadFileText(Dir() + "/plain.out")));
    std::string err = ReadFileText(Dir() + "/timed.err");
    EXPECT_EQ(ReadFileText(Dir() + "/plain.err"), "");
    for (const char *line : {"---- stage times (2 threads) ----\n", "load map ", "hull 1 csg ", "hull 2 bsp ",
                             "hull 0 portals ", "hull 0 tjunc ", "hull 0 emit ", "read clip hulls ",
                             "write bsp file ", "total "})
        EXPECT_TRUE(Contains(err, line)) << line << "\n" << err;
    // Hulls in the order they are built, each with its sum.
    EXPECT_LT(err.find("hull 1 brushes"), err.find("hull 2 brushes"));
    EXPECT_LT(err.find("hull 2 brushes"), err.find("hull 0 brushes"));
    EXPECT_TRUE(::testing::internal::RE::PartialMatch(err, ::testing::internal::RE("\nhull 0 +[0-9]+\\.[0-9]{3} s\n")))
        << err;
}

}  // namespace

namespace {

// Runs the map with 1 and with 8 threads; both runs must print the same
// (standard output and error together) and end the same way.
void ExpectSameRunOnThreads(const std::string &map)
{
    WriteTestFile("x.map", map);
    RunResult one = RunTorvex({"-threads", "1", "-proj", ".", "x.map"}, Dir());
    RunResult eight = RunTorvex({"-threads", "8", "-proj", ".", "x.map"}, Dir());
    EXPECT_EQ(eight.status, one.status);
    EXPECT_EQ(WithoutElapsed(eight.output), WithoutElapsed(one.output));
}

// The brush with every side facing inward: it builds no faces.
std::string Inverted(const std::string &brush)
{
    std::istringstream in(brush);
    std::string line, out;
    while (std::getline(in, line)) {
        size_t a = line.find(')'), b = line.find(')', a + 1), c = line.find(')', b + 1);
        if (line[0] == '(' && c != std::string::npos)
            line = line.substr(b + 2, c - b - 1) + " " + line.substr(a + 2, b - a - 1) + " " +
                   line.substr(0, a + 1) + line.substr(c + 1);
        out += line + "\n";
    }
    return out;
}

std::string ManyBrushes(const std::string &extra, int at)
{
    std::string w = "{\n\"classname\" \"worldspawn\"\n";
    w += BoxBrush(-16, -16, -16, 528, 528, 0);
    w += BoxBrush(-16, -16, 128, 528, 528, 144);
    w += BoxBrush(-16, -16, 0, 0, 528, 128);
    w += BoxBrush(512, -16, 0, 528, 528, 128);
    w += BoxBrush(0, -16, 0, 512, 0, 128);
    w += BoxBrush(0, 512, 0, 512, 528, 128);
    for (int k = 0; k < 40; k++) {
        if (k == at)
            w += extra;
        int x = 32 + (k % 8) * 56, y = 32 + (k / 8) * 90;
        w += BoxBrush(x, y, 0, x + 24, y + 24, 64 + (k % 3) * 16);
    }
    return w + "}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"16 16 32\"\n}\n";
}

}  // namespace

TEST(Threads, BrushMessagesAndErrorsComeInMapOrder)
{
    // Brushes that build no faces warn, with their place in the map, in
    // map order among the others.
    std::string inverted = Inverted(BoxBrush(280, 280, 10, 300, 300, 30)) + Inverted(BoxBrush(90, 390, 10, 100, 400, 30));
    ExpectSameRunOnThreads(ManyBrushes(inverted, 5) + "");
    // A brush far out of range fails its face check; the brushes after it
    // in the map are never reached, and the message is the same.
    std::string far = BoxBrush(19000, 0, 0, 19064, 64, 64);
    ExpectSameRunOnThreads(ManyBrushes(far, 20));
    ExpectSameRunOnThreads(ManyBrushes(far + inverted, 30));
}
