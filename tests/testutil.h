// Helpers shared by the test files: fresh compile state, temporary files,
// running the built binary, and decoding BSP files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bspinspect.h"
#include "compile.h"

// Death test of a fatal error, ended as the program ends it: the message
// printed on standard output and exit status 1. The death test matches
// standard error, so standard output is joined to it first.
#define EXPECT_FATAL(statement, regex)                                                       \
    EXPECT_EXIT(                                                                             \
        {                                                                                    \
            fflush(stdout);                                                                  \
            dup2(2, 1);                                                                      \
            try {                                                                            \
                statement;                                                                   \
            } catch (const fatalerror &fatal) {                                              \
                AbandonOutputFiles(TestRun().outputs);                                       \
                PrintFatalError(fatal.message.c_str());                                      \
                exit(1);                                                                     \
            }                                                                                \
        },                                                                                   \
        ::testing::ExitedWithCode(1), regex)

// Whether a heap block was freed. Only a build under AddressSanitizer can
// tell (its allocator knows every block in use); elsewhere the check is
// left out, and the structural checks beside it stand alone.
#if defined(__SANITIZE_ADDRESS__)
#define TORVEX_TEST_HEAP_KNOWN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TORVEX_TEST_HEAP_KNOWN 1
#endif
#endif
#ifdef TORVEX_TEST_HEAP_KNOWN
extern "C" int __sanitizer_get_ownership(const volatile void *p);
#define EXPECT_RELEASED(p)                                                    \
    do {                                                                      \
        EXPECT_FALSE(__sanitizer_get_ownership(p)) << #p " is still allocated"; \
    } while (0)
#define EXPECT_ALLOCATED(p)                                            \
    do {                                                               \
        EXPECT_TRUE(__sanitizer_get_ownership(p)) << #p " was freed"; \
    } while (0)
#else
#define EXPECT_RELEASED(p) (void)(p)
#define EXPECT_ALLOCATED(p) (void)(p)
#endif

// The heap blocks allocated on the calling thread while the watch is open
// and not freed since: what the code run meanwhile left behind. One watch
// at a time. Only a build under AddressSanitizer sees the blocks (Known());
// elsewhere it sees none, and the checks that use it are left out.
class HeapWatch {
public:
    HeapWatch();
    ~HeapWatch();
    HeapWatch(const HeapWatch &) = delete;
    HeapWatch &operator=(const HeapWatch &) = delete;
    static bool Known();
    // Stops watching; what was seen stays for Left().
    void Close();
    // The blocks left, in no particular order.
    std::vector<const void *> Left() const;
};
// What the closed watch saw left is exactly the blocks given, which are
// still allocated (the order does not matter).
void ExpectLeftExactly(const HeapWatch &w, std::vector<const void *> blocks);

// The compile of the running test: its options, file names, feedback and
// output files. Made fresh by ResetCompile (and on first use).
Compile &TestRun();
// A fresh TestRun() (and the tracked records of the last one released),
// verbose printing off.
void ResetCompile();

// The plane registry of the test's compile, and its table (both made
// again by ResetCompile).
inline PlaneRegistry &TestPlanes() { return TestRun().planes; }
inline struct plane *TestPlaneTable() { return TestRun().planes.table.get(); }

// A directory of its own for the running test, created empty.
std::string TestDir();
// Writes text into TestDir()/name and returns the full path.
std::string WriteTestFile(const std::string &name, const std::string &text);
std::string ReadFileText(const std::string &path);
std::vector<uint8_t> ReadFileBytes(const std::string &path);
// Writes the bytes to the path (fails the current test when it cannot).
void WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes);
bool FileExists(const std::string &path);
// The text without its elapsed-time line, the one line of standard output
// that differs from run to run.
std::string WithoutElapsed(const std::string &text);
// Names of the files in dir that end in ".tmp" (temporary output files),
// sorted.
std::vector<std::string> TemporaryFilesIn(const std::string &dir);

// The little-endian 32-bit word at byte offset `at`.
int32_t Int32At(const std::vector<uint8_t> &bytes, size_t at);
void SetInt32At(std::vector<uint8_t> &bytes, size_t at, int32_t v);

// Runs f and returns what it printed on standard output.
template <typename F>
std::string CaptureOutput(F &&f)
{
    testing::internal::CaptureStdout();
    f();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// The record of hull hullnum building the world's model (world) or the
// model of another entity.
inline Hull TestHull(int hullnum = 0, bool world = true)
{
    Hull h;
    h.run = &TestRun();
    h.out = &TestRun().bsp;
    h.hullnum = hullnum;
    h.worldmodel = world;
    h.verbose = TestRun().verbose != 0;   // reports as the test asked the run to
    return h;
}

// A hull record of the test's compile, every other field as a new record
// has it.
inline Hull RunHull()
{
    Hull h;
    h.run = &TestRun();
    h.out = &TestRun().bsp;
    return h;
}

// LoadBrush in a hull record of its own, building in s (or in a brush
// record of its own).
inline struct brush *LoadHullBrush(BrushScratch &s, struct mapbrush *mb, int hullnum, bool world = true)
{
    Hull h = TestHull(hullnum, world);
    return LoadBrush(h, s, mb);
}

inline struct brush *LoadHullBrush(struct mapbrush *mb, int hullnum, bool world = true)
{
    BrushScratch s;
    return LoadHullBrush(s, mb, hullnum, world);
}

// Writes the map text to a file and loads it with LoadMapFile.
void LoadMapText(const std::string &text);

// A brush side line "( x y z ) ( x y z ) ( x y z ) tex 0 0 0 1 1".
// Axis-aligned box brush from mins to maxs with one texture on every side.
std::string BoxBrush(double x0, double y0, double z0, double x1, double y1, double z1,
                     const std::string &tex = "wall");
// The world entity of a room 0..256 x 0..256 x 0..128 inside walls 16
// thick (floor, ceiling, -x, +x, -y and +y wall, in that order); with a
// hole, the +x wall has a gap between y = 96 and y = 160.
std::string RoomWorld(bool hole = false);

struct RunResult {
    int status;          // exit status, or -1 when the process did not exit normally
    std::string output;  // standard output and standard error together
};
// Runs the built torvex binary with the arguments in directory dir.
RunResult RunTorvex(const std::vector<std::string> &args, const std::string &dir);
// Runs the built WAD2 generator with the arguments in directory dir.
RunResult RunMkwad(const std::vector<std::string> &args, const std::string &dir);

struct SplitRunResult {
    int status;
    std::string out;   // standard output
    std::string err;   // standard error
};
// Runs a program with the arguments in directory dir, its two output
// streams kept apart.
SplitRunResult RunSplit(const std::string &bin, const std::vector<std::string> &args, const std::string &dir);
// Writes the map text as TestDir()/sub/x.map (a fresh directory) with the
// bundled texture archive beside it, and compiles it there with the options
// and "-proj . x.map"; the elapsed-time line is left out of out.
SplitRunResult CompileInDir(const std::string &sub, const std::string &text,
                            const std::vector<std::string> &options = {});
// Runs any program with the arguments in directory dir, both streams joined.
RunResult RunProgram(const std::string &bin, const std::vector<std::string> &args, const std::string &dir);

// Decodes the file (bspinspect.h); fails the current test (and returns
// false) when the header or a lump is malformed or the version is neither
// 29 nor BSP2.
bool ReadBsp(const std::string &path, BspData &out);
// Runs the structural checker and fails the current test with the
// violations it lists.
void ExpectSoundBsp(const BspData &d, const CheckOptions &opt = CheckOptions());
