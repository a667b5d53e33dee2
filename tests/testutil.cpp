/*
 * Supports the tests with one replaceable compile object, a recorder of heap blocks, and helpers
 * that build map text, write files, run programs and read back results. Map text from the box
 * helpers is either loaded straight into the shared compile or written to disk and compiled by a
 * child process, whose status and output come back in a struct. File helpers that work out their
 * own path go through a directory named after the running test, so they must be called from inside
 * a test. A heap watch has to be closed before its result is read.
 */
#include "testutil.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <pthread.h>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

namespace {
// Made again in the same place, so that hull records made before a reset
// still name the test's compile.
std::optional<Compile> testrun;
}

Compile &TestRun()
{
    if (!testrun)
        testrun.emplace();
    return *testrun;
}

void ResetCompile()
{
    testrun.reset();   // its open output files are abandoned
    FreeTrackedRecords();
    // The reset left the optional empty, so this call is what constructs the new compile.
    TestRun().verbose = 0;
}

// ----------------------------------------------------------------------
// Heap watch
// ----------------------------------------------------------------------

#ifdef TORVEX_TEST_HEAP_KNOWN
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                        void (*free_hook)(const volatile void *));

namespace {

// The hooks run inside the allocator: they must not allocate, so the
// blocks go to a table of fixed size.
struct WatchTable {
    std::atomic<bool> open{false};
    // Read by the hooks only after they have seen open as true; written only before open is set.
    pthread_t owner;
    static constexpr size_t room = 1 << 16;
    const void *blocks[room];
    size_t count = 0;
    // Set when a block arrives with the table full; that block is not recorded, so the list is
    // incomplete from then on.
    bool overflowed = false;
};
WatchTable watchtable;

bool Watching()
{
    // The acquire load pairs with the release store that opens the watch, so a thread that sees it
    // open also sees the owner. Only the owner gets past this test, which is why the hooks can
    // change count and blocks without a lock.
    return watchtable.open.load(std::memory_order_acquire) && pthread_equal(pthread_self(), watchtable.owner);
}

void WatchMalloc(const volatile void *p, size_t)
{
    if (!Watching())
        return;
    if (watchtable.count == WatchTable::room)
        watchtable.overflowed = true;
    else
        watchtable.blocks[watchtable.count++] = (const void *)p;
}

void WatchFree(const volatile void *p)
{
    if (!Watching())
        return;
    // Searches from the newest entry back. A pointer that is not found, such as a block allocated
    // before the watch opened, is ignored.
    for (size_t i = watchtable.count; i-- > 0;) {
        if (watchtable.blocks[i] == (const void *)p) {
            // The last entry fills the gap, so the table stays dense but loses its order: freeing
            // A from A, B, C leaves C, B.
            watchtable.blocks[i] = watchtable.blocks[--watchtable.count];
            return;
        }
    }
}

}  // namespace

HeapWatch::HeapWatch()
{
    // The static makes the installation happen once per process. The hooks then stay in place
    // between watches, and the open flag decides whether they record.
    static bool installed = __sanitizer_install_malloc_and_free_hooks(WatchMalloc, WatchFree) != 0;
    EXPECT_TRUE(installed) << "the allocator hooks could not be installed";
    EXPECT_FALSE(watchtable.open.load()) << "a heap watch is already open";
    watchtable.count = 0;
    watchtable.overflowed = false;
    watchtable.owner = pthread_self();
    // Must come last: from here on this thread's allocations go into the table, so its count and
    // owner have to be set already.
    watchtable.open.store(true, std::memory_order_release);
}

HeapWatch::~HeapWatch()
{
    Close();
}

void HeapWatch::Close()
{
    watchtable.open.store(false, std::memory_order_release);
}

bool HeapWatch::Known()
{
    return true;
}

std::vector<const void *> HeapWatch::Left() const
{
    EXPECT_FALSE(watchtable.open.load()) << "the heap watch is still open";
    EXPECT_FALSE(watchtable.overflowed) << "the heap watch saw more blocks than it holds";
    // Building this vector allocates, which would itself be recorded if the watch were still open.
    return std::vector<const void *>(watchtable.blocks, watchtable.blocks + watchtable.count);
}
#else
HeapWatch::HeapWatch() {}
HeapWatch::~HeapWatch() {}
void HeapWatch::Close() {}
bool HeapWatch::Known()
{
    return false;
}
std::vector<const void *> HeapWatch::Left() const
{
    return {};
}
#endif

void ExpectLeftExactly(const HeapWatch &w, std::vector<const void *> blocks)
{
    if (!HeapWatch::Known())
        return;
    std::vector<const void *> left = w.Left();
    std::sort(left.begin(), left.end());
    std::sort(blocks.begin(), blocks.end());
    EXPECT_EQ(left, blocks) << left.size() << " blocks left, " << blocks.size() << " expected";
    // Recording stopped at Close(), so a block freed after that is still in the list; asking the
    // allocator catches it.
    for (const void *b : blocks)
        EXPECT_ALLOCATED(b);
}

namespace {

std::string TestBaseDir()
{
    // The process id keeps test programs running at the same time out of each other's files.
    return std::string(::testing::TempDir()) + "torvex_tests_" + std::to_string(getpid());
}

// Each test process makes its own directory of test files; it is removed
// when every test of the process passed and kept for a look when one failed.
class TestDirCleanup : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (!::testing::UnitTest::GetInstance()->Passed())
            return;
        std::string cmd = "rm -rf '" + TestBaseDir() + "'";
        if (system(cmd.c_str()) != 0) {
        }
    }
};

::testing::Environment *const testdircleanup = ::testing::AddGlobalTestEnvironment(new TestDirCleanup);

}   // namespace

std::string TestDir()
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterized tests have slashes in their names, which would otherwise mean nested
    // directories: "Sizes/Box.Fits/3" becomes "Sizes_Box.Fits_3".
    for (char &c : name)
        if (c == '/')
            c = '_';
    std::string base = TestBaseDir();
    mkdir(base.c_str(), 0755);
    std::string dir = base + "/" + name;
    // Remembers the directory last prepared, so only the first call in a test empties it. Without
    // this, a second WriteTestFile would delete the file written by the first.
    static std::string made;
    if (made != dir) {
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) {
        }
        mkdir(dir.c_str(), 0755);
        made = dir;
    }
    return dir;
}

std::string WriteTestFile(const std::string &name, const std::string &text)
{
    std::string path = TestDir() + "/" + name;
    std::ofstream f(path, std::ios::binary);
    f << text;
    // The stream's destructor flushes and closes the file before the caller gets control, so the
    // path can be opened at once.
    return path;
}

std::string ReadFileText(const std::string &path)
{
    // A file that cannot be opened reads as an empty string, just like an empty file; use
    // FileExists where the difference matters.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::vector<uint8_t> ReadFileBytes(const std::string &path)
{
    std::string s = ReadFileText(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

void WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    // A fatal assertion returns from this function only, so the calling code goes on after a
    // failure.
    ASSERT_TRUE(f);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

int32_t Int32At(const std::vector<uint8_t> &bytes, size_t at)
{
    int32_t v;
    // Copied bytewise because the offset need not be aligned. The caller must keep at + 4 within
    // the size of the vector.
    memcpy(&v, bytes.data() + at, 4);
    return v;
}

void SetInt32At(std::vector<uint8_t> &bytes, size_t at, int32_t v)
{
    memcpy(bytes.data() + at, &v, 4);
}

std::string WithoutElapsed(const std::string &text)
{
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line))
        if (line.find("seconds elapsed") == std::string::npos)
            out += line + "\n";
    return out;
}

bool FileExists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> TemporaryFilesIn(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return names;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        // A name needs something before the suffix: "a.tmp" counts, a file called just ".tmp" does
        // not.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)
            names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

void LoadMapText(const std::string &text)
{
    // The file name is fixed, so a second load in the same test overwrites the first file. The
    // compile is not reset here.
    std::string path = WriteTestFile("test.map", text);
    LoadMapFile(TestRun(), path.c_str());
}

static std::string Num(double v)
{
    char buf[64];
    // Keeps six significant digits: 0.5 prints as "0.5", but 1234567 as "1.23457e+06".
    snprintf(buf, sizeof(buf), "%g", v);
    return buf;
}

static std::string Pt(double x, double y, double z)
{
    return "( " + Num(x) + " " + Num(y) + " " + Num(z) + " ) ";
}

// Expects each minimum below its maximum. The point order gives every side its facing: for -x, the
// second point lies along +y and the third along +z from the first, and their cross product, +x,
// points into the box. Swapping two points would turn the side around.
std::string BoxBrush(double x0, double y0, double z0, double x1, double y1, double z1,
                     const std::string &tex)
{
    // Each side's three points run clockwise seen from outside the box.
    std::string t = tex + " 0 0 0 1 1\n";
    std::string s = "{\n";
    s += Pt(x0, y0, z0) + Pt(x0, y1, z0) + Pt(x0, y0, z1) + t;   // -x
    s += Pt(x1, y0, z0) + Pt(x1, y0, z1) + Pt(x1, y1, z0) + t;   // +x
    s += Pt(x0, y0, z0) + Pt(x0, y0, z1) + Pt(x1, y0, z0) + t;   // -y
    s += Pt(x0, y1, z0) + Pt(x1, y1, z0) + Pt(x0, y1, z1) + t;   // +y
    s += Pt(x0, y0, z0) + Pt(x1, y0, z0) + Pt(x0, y1, z0) + t;   // -z
    s += Pt(x0, y0, z1) + Pt(x0, y1, z1) + Pt(x1, y0, z1) + t;   // +z
    s += "}\n";
    return s;
}

std::string RoomWorld(bool hole)
{
    std::string s = "{\n\"classname\" \"worldspawn\"\n";
    // The brushes touch without overlapping: floor and ceiling span the full -16..272, the x walls
    // stand between them over that whole y range, and the y walls fill only x 0..256.
    s += BoxBrush(-16, -16, -16, 272, 272, 0);     // floor
    s += BoxBrush(-16, -16, 128, 272, 272, 144);   // ceiling
    s += BoxBrush(-16, -16, 0, 0, 272, 128);       // -x wall
    // The gap takes two brushes in place of one, so the world has seven instead of six and the y
    // walls move one place later.
    if (hole) {
        s += BoxBrush(256, -16, 0, 272, 96, 128);  // +x wall, below the gap
        s += BoxBrush(256, 160, 0, 272, 272, 128); // and above it
    } else {
        s += BoxBrush(256, -16, 0, 272, 272, 128); // +x wall
    }
    s += BoxBrush(0, -16, 0, 256, 0, 128);         // -y wall
    s += BoxBrush(0, 256, 0, 256, 272, 128);       // +y wall
    return s + "}\n";
}

static std::string ShellQuote(const std::string &s)
{
    std::string q = "'";
    // Nothing but a single quote is special inside single quotes, so each one closes the string,
    // adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

SplitRunResult RunSplit(const std::string &bin, const std::vector<std::string> &args, const std::string &dir)
{
    std::string out = TestDir() + "/.stdout", err = TestDir() + "/.stderr";
    std::string cmd = "cd " + ShellQuote(dir) + " && " + ShellQuote(bin);
    for (const std::string &a : args)
        cmd += " " + ShellQuote(a);
    // The redirections belong to the program, not to the cd. If the cd fails the program never
    // starts, and the status is the shell's nonzero one.
    cmd += " >" + ShellQuote(out) + " 2>" + ShellQuote(err);
    int st = system(cmd.c_str());
    SplitRunResult r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = ReadFileText(out);
    r.err = ReadFileText(err);
    remove(out.c_str());
    remove(err.c_str());
    return r;
}

SplitRunResult CompileInDir(const std::string &sub, const std::string &text,
                            const std::vector<std::string> &options)
{
    std::string dir = TestDir() + "/" + sub;
    std::string setup = "rm -rf " + ShellQuote(dir) + " && mkdir -p " + ShellQuote(dir) + " && cp " +
                        ShellQuote(TORVEX_SOURCE_DIR "/examples/torvex.wad") + " " + ShellQuote(dir + "/");
    // A failed setup is recorded, but the function still goes on to write the map and run the
    // compiler.
    EXPECT_EQ(system(setup.c_str()), 0);
    WriteFileBytes(dir + "/x.map", std::vector<uint8_t>(text.begin(), text.end()));
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-proj", ".", "x.map"});
    SplitRunResult r = RunSplit(TORVEX_BIN, args, dir);
    r.out = WithoutElapsed(r.out);
    return r;
}

RunResult RunProgram(const std::string &bin, const std::vector<std::string> &args,
                            const std::string &dir)
{
    std::string cmd = "cd " + ShellQuote(dir) + " && " + ShellQuote(bin);
    for (const std::string &a : args)
        cmd += " " + ShellQuote(a);
    cmd += " 2>&1";
    RunResult r;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        r.status = -1;
        return r;
    }
    char buf[4096];
    size_t n;
    // Reads to the end of the stream before pclose, so the program cannot stall on a full pipe.
    // Appending by length keeps zero bytes in the output.
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        r.output.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

RunResult RunTorvex(const std::vector<std::string> &args, const std::string &dir)
{
    return RunProgram(TORVEX_BIN, args, dir);
}

RunResult RunMkwad(const std::vector<std::string> &args, const std::string &dir)
{
    return RunProgram(MKWAD_BIN, args, dir);
}

bool ReadBsp(const std::string &path, BspData &d)
{
    std::string error;
    // Both failures here are non-fatal, so callers must test the result before using d. After a
    // version failure d has already been decoded into.
    if (!DecodeBsp(ReadFileBytes(path), d, error)) {
        ADD_FAILURE() << path << ": " << error;
        return false;
    }
    if (d.hdr.version != BSPVERSION && d.hdr.version != BSP2VERSION) {
        ADD_FAILURE() << "version " << d.hdr.version;
        return false;
    }
    return true;
}

void ExpectSoundBsp(const BspData &d, const CheckOptions &opt)
{
    std::vector<std::string> found = CheckBspStructure(d, opt);
    std::string list;
    // Gathers the violations into one message, so a single failing run shows the whole list.
    for (const std::string &v : found)
        list += "  " + v + "\n";
    EXPECT_TRUE(found.empty()) << "structural violations:\n" << list;
}
