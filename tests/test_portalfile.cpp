// The portal file: leaf numbering, which portals are written, number
// format and the line layout.
#include <algorithm>
#include <cstdio>

#include "pool.h"
#include "treefixture.h"

using namespace nodetree;

namespace {

std::string PortalPath()
{
    std::string path = TestDir() + "/out.prt";
    snprintf(TestRun().portfilename, sizeof(TestRun().portfilename), "%s", path.c_str());
    return path;
}

// Writes the portal file of the tree and returns its text.
std::string WriteAndRead(Hull &h, struct node *root, std::string *printed = nullptr)
{
    std::string path = PortalPath();
    std::string out = CaptureOutput([&] { WritePortalfile(h, root); });
    if (printed)
        *printed = out;
    return ReadFileText(path);
}

// Box of +-88 split at x = 0 into two leaves of the given contents.
struct node *SplitBox(Hull &h, int frontcontents, int backcontents)
{
    SetWorldBounds(h, -64, 64);
    struct node *root = Split(AxisPlane(0, 0), Leaf(frontcontents), Leaf(backcontents));
    PortalizeWorld(h, root);
    return root;
}

// The x = 0 square after clipping by the box portals; its winding normal
// is +x, so the front leaf is written first.
const char *const kSquareLine = "4 0 1 (0 88 -88 ) (0 -88 -88 ) (0 -88 88 ) (0 88 88 ) \n";

}  // namespace

TEST(PortalFile, AllSolidTreeHasNoLeaves)
{
    ResetCompile();
    Hull h = RunHull();
    SetWorldBounds(h, -64, 64);
    struct node *root = Split(AxisPlane(2, 0), Leaf(CONTENTS_SOLID), Leaf(CONTENTS_SOLID));
    PortalizeWorld(h, root);
    std::string printed;
    EXPECT_EQ(WriteAndRead(h, root, &printed), "PRT1\n0\n0\n");
    EXPECT_EQ(printed, "writing " + std::string(TestRun().portfilename) + "\n");
    EXPECT_EQ(root->visleafnum, -99);
    EXPECT_EQ(root->children[0]->visleafnum, -1);
    EXPECT_EQ(root->children[1]->visleafnum, -1);
}

TEST(PortalFile, WriteFloatFormats)
{
    struct Case {
        double v;
        const char *text;
    } cases[] = {
        {64, "64 "},
        {64 - 0.0005, "64 "},
        {64 - 0.002, "63.998000 "},
        {-0.0003, "0 "},
        {-88, "-88 "},
        {-88.0009, "-88 "},
        {0.5, "0.500000 "},
        {12.25, "12.250000 "},
        {1e12, "1000000000000.000000 "},
    };
    for (const Case &c : cases) {
        FILE *f = tmpfile();
        ASSERT_NE(f, nullptr);
        WriteFloat(f, c.v);
        long n = ftell(f);
        rewind(f);
        char buf[64] = {};
        ASSERT_LT(n, (long)sizeof(buf));
        ASSERT_EQ(fread(buf, 1, n, f), (size_t)n);
        fclose(f);
        EXPECT_STREQ(buf, c.text) << c.v;
    }
}

TEST(PortalFile, OnlyPortalsBetweenEqualContentsAreWritten)
{
    struct Case {
        int front, back;
        const char *file;
    } cases[] = {
        {CONTENTS_EMPTY, CONTENTS_WATER, "PRT1\n2\n0\n"},
        {CONTENTS_WATER, CONTENTS_EMPTY, "PRT1\n2\n0\n"},
        {CONTENTS_SOLID, CONTENTS_EMPTY, "PRT1\n1\n0\n"},
        {CONTENTS_EMPTY, CONTENTS_SOLID, "PRT1\n1\n0\n"},
    };
    for (const Case &c : cases) {
        ResetCompile();
        Hull h = RunHull();
        EXPECT_EQ(WriteAndRead(h, SplitBox(h, c.front, c.back)), c.file) << c.front << " " << c.back;
    }
    // Same contents: the node portal is written, in the documented layout.
    for (int contents : {CONTENTS_EMPTY, CONTENTS_WATER, CONTENTS_SKY}) {
        ResetCompile();
        Hull h = RunHull();
        EXPECT_EQ(WriteAndRead(h, SplitBox(h, contents, contents)),
                  std::string("PRT1\n2\n1\n") + kSquareLine)
            << contents;
    }
}

TEST(PortalFile, ReversedWindingWritesTheBackLeafFirst)
{
    ResetCompile();
    Hull h = RunHull();
    struct node *root = SplitBox(h, CONTENTS_WATER, CONTENTS_WATER);
    struct portal *np = root->children[0]->portals;
    while (np->planenum != root->planenum || np->nodes[1] != root->children[1])
        np = np->nodes[0] == root->children[0] ? np->next[0] : np->next[1];
    std::reverse(np->winding->points, np->winding->points + np->winding->numpoints);
    EXPECT_EQ(WriteAndRead(h, root),
              "PRT1\n2\n1\n4 1 0 (0 88 88 ) (0 -88 88 ) (0 -88 -88 ) (0 88 -88 ) \n");
}

TEST(PortalFile, LeafOrderFollowsTheWindingNormalAtPointNineNine)
{
    // A triangle on x = 0 whose first point is pulled off the plane by a,
    // tilting its winding normal away from +x: cos = 1 / sqrt(1 + a*a/400).
    struct Case {
        double a;
        const char *prefix;
    } cases[] = {
        {0, "3 0 1 "},
        {2.0, "3 0 1 "},    // 0.995
        {3.6, "3 1 0 "},    // 0.984
        {-3.6, "3 1 0 "},
        {40, "3 1 0 "},     // 0.447: still positive, yet below 0.99
    };
    for (const Case &c : cases) {
        ResetCompile();
        struct node *a = Leaf(CONTENTS_EMPTY), *b = Leaf(CONTENTS_EMPTY);
        struct node *root = Split(AxisPlane(0, 0), a, b);
        struct portal *p = AllocPortal();
        p->planenum = root->planenum;
        p->winding = MakeTestWinding({{c.a, -10, 10}, {0, 10, 10}, {0, 10, -10}});
        AddPortalToNodes(p, a, b);

        Hull h = RunHull();
        std::string text = WriteAndRead(h, root);
        const std::string header = "PRT1\n2\n1\n";
        ASSERT_EQ(text.compare(0, header.size(), header), 0) << text;
        EXPECT_EQ(text.substr(header.size(), 6), c.prefix) << c.a;
    }
}

TEST(PortalFile, LeavesNumberedFrontFirstSkippingSolid)
{
    ResetCompile();
    Hull h = RunHull();
    SetWorldBounds(h, -64, 64);
    // x = 0: front is split by y = 0 into solid (front) and empty (back).
    struct node *solid = Leaf(CONTENTS_SOLID), *a = Leaf(CONTENTS_EMPTY);
    struct node *b = Leaf(CONTENTS_EMPTY);
    struct node *mid = Split(AxisPlane(1, 0), solid, a);
    struct node *root = Split(AxisPlane(0, 0), mid, b);
    PortalizeWorld(h, root);

    std::string text = WriteAndRead(h, root);
    EXPECT_EQ(root->visleafnum, -99);
    EXPECT_EQ(mid->visleafnum, -99);
    EXPECT_EQ(solid->visleafnum, -1);
    EXPECT_EQ(a->visleafnum, 0);
    EXPECT_EQ(b->visleafnum, 1);
    EXPECT_EQ(h.portals.num_visleafs, 2);
    EXPECT_EQ(h.portals.num_visportals, 1);
    // Only the half of the x = 0 portal between a and b.
    EXPECT_EQ(text, "PRT1\n2\n1\n4 0 1 (0 0 -88 ) (0 -88 -88 ) (0 -88 88 ) (0 0 88 ) \n");
}

TEST(PortalFile, UnwritableFileIsFatal)
{
    ResetCompile();
    Hull h = RunHull();
    struct node *root = SplitBox(h, CONTENTS_EMPTY, CONTENTS_EMPTY);
    snprintf(TestRun().portfilename, sizeof(TestRun().portfilename), "%s", (TestDir() + "/missing/out.prt").c_str());
    EXPECT_FATAL(WritePortalfile(h, root), "Error opening .*missing/out.prt");
}

TEST(PortalFile, FailedWritesAndBadWindingsAreFatal)
{
    ResetCompile();
    Hull h = RunHull();
    struct node *root = SplitBox(h, CONTENTS_EMPTY, CONTENTS_EMPTY);
    if (FileExists("/dev/full")) {
        snprintf(TestRun().portfilename, sizeof(TestRun().portfilename), "/dev/full");
        EXPECT_FATAL(WritePortalfile(h, root), "Error writing /dev/full");
    }
    struct winding *w = NewWinding(2);
    w->numpoints = 2;
    struct plane pl;
    EXPECT_FATAL(PlaneFromWinding(w, &pl), "PlaneFromWinding: winding with 2 points");
}

namespace {

// Slabs of the box split between lo and hi on the axis, each slab split
// the same way on the next axis; every twelfth cell is water, every
// seventh solid, so leaves are skipped and portals left out.
struct node *Cells(int axis, double lo, double hi, const int *cuts, int &cell)
{
    if (axis == 3) {
        int n = cell++;
        return Leaf(n % 7 == 3 ? CONTENTS_SOLID : n % 12 == 5 ? CONTENTS_WATER : CONTENTS_EMPTY);
    }
    std::vector<struct node *> parts;
    double step = (hi - lo) / cuts[axis];
    std::function<struct node *(int, int)> build = [&](int first, int count) -> struct node * {
        if (count == 1)
            return Cells(axis + 1, lo, hi, cuts, cell);
        int half = count / 2;
        double at = lo + step * (first + half);
        // The front half (above the plane) first.
        struct node *front = build(first + half, count - half);
        struct node *back = build(first, half);
        return Split(AxisPlane(axis, at), front, back);
    };
    return build(0, cuts[axis]);
}

}  // namespace

TEST(PortalFile, ManyLeavesOnEightThreadsWriteTheWalksText)
{
    std::string texts[2];
    std::string walk;
    for (int run = 0; run < 2; run++) {
        ResetCompile();
        Hull h = RunHull();
        WorkerPool pool;
        if (run == 1) {
            StartPool(pool, 8);
            h.pool = &pool;
        }
        SetWorldBounds(h, -64, 64);
        const int cuts[3] = {16, 16, 11};
        int cell = 0;
        struct node *root = Cells(0, -80, 80, cuts, cell);
        PortalizeWorld(h, root);
        texts[run] = WriteAndRead(h, root);
        if (run == 0) {
            // The leaf-by-leaf walk after the numbering the file made.
            std::string path = PortalPath();
            FILE *f = fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            h.portals.file = f;
            WritePortalFile_r(h, root);
            h.portals.file = nullptr;
            fclose(f);
            walk = ReadFileText(path);
        }
        StopPool(pool);
    }
    EXPECT_EQ(texts[1], texts[0]);
    // Past the three header lines, the file is the walk's text.
    size_t body = 0;
    for (int i = 0; i < 3; i++)
        body = texts[0].find('\n', body) + 1;
    EXPECT_EQ(texts[0].substr(body), walk);
    EXPECT_GT(std::count(walk.begin(), walk.end(), '\n'), 4000);
}
