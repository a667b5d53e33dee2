// Clip hull files: the text written at the end of a clip hull pass and its
// merge back into the lumps of hull 0.
#include <dirent.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "testutil.h"

namespace {

// Fills one entry of the plane lump without raising numplanes, so a caller must set the count
// itself. The type is stored as given and is not checked against the normal.
void SetPlane(int n, float x, float y, float z, float dist, int type)
{
    TestRun().bsp.dplanes[n].normal[0] = x;
    TestRun().bsp.dplanes[n].normal[1] = y;
    TestRun().bsp.dplanes[n].normal[2] = z;
    TestRun().bsp.dplanes[n].dist = dist;
    TestRun().bsp.dplanes[n].type = type;
}

// Fills one clip node without raising numclipnodes. A child of 0 or more is the index of another
// node, a negative one is a contents code that ends the tree there; both are narrowed to the 16
// bits the lump holds.
void SetClipNode(int n, int planenum, int front, int back)
{
    TestRun().bsp.dclipnodes[n].planenum = planenum;
    TestRun().bsp.dclipnodes[n].children[0] = (int16_t)front;
    TestRun().bsp.dclipnodes[n].children[1] = (int16_t)back;
}

// Base name of the run's hull files. The writer and the reader put the hull number in place of the
// final digit, so hull 1 becomes t.h1 and hull 2 becomes t.h2.
std::string HullBase() { return TestDir() + "/t.h0"; }

// The lumps at the end of a hull 1 pass: two models, three clip nodes.
void FillHullOnePass()
{
    // The reset has to come first, since everything below is only partly filled: WriteLayout later
    // expects the hull 2 heads, which are not set here, to be 0.
    ResetCompile();
    TestRun().bsp.nummodels = 2;
    TestRun().bsp.dmodels[0].headnode[1] = 0;
    TestRun().bsp.dmodels[1].headnode[1] = 2;
    TestRun().bsp.numplanes = 2;
    SetPlane(0, 1, 0, 0, 64, 0);
    SetPlane(1, 0, 0.6f, 0.8f, -12.5f, 5);
    TestRun().bsp.numclipnodes = 3;
    // Nodes 0 and 1 form the tree of model 0: in front of x = 64 it goes on to node 1, behind it
    // ends in contents -2. Node 2 is the whole tree of model 1 and shares plane 0 with node 0.
    SetClipNode(0, 0, 1, -2);
    SetClipNode(1, 1, -1, -2);
    SetClipNode(2, 0, -2, -6);
    strcpy(TestRun().hullfilename, HullBase().c_str());
}

// What WriteClipHull makes of FillHullOnePass: the model count, one head per model, a blank line,
// the node count, then per node its index, plane and two children. The plane is spelled out by
// value, because its number would mean another plane in the lumps of hull 0. The plane type is not
// in the text, so a reader has to work it out again.
const char kHullOneText[] =
    "2\n"
    "0\n"
    "2\n"
    "\n"
    "3\n"
    "    0 : 1.000000 0.000000 0.000000 64.000000 :     1    -2\n"
    "    1 : 0.000000 0.600000 0.800000 -12.500000 :    -1    -2\n"
    "    2 : 1.000000 0.000000 0.000000 64.000000 :    -2    -6\n";

// The lumps of hull 0 before the clip hulls are read: two planes, the
// second of them the plane x = 64 of the hull 1 file.
void FillHullZero()
{
    // Only the counts and two planes change. The model count and the hull file name stay as they
    // were, so a test that has not called FillHullOnePass must set them itself.
    TestRun().bsp.numclipnodes = 0;
    TestRun().bsp.numplanes = 2;
    SetPlane(0, 0, 0, 1, 0, 2);
    SetPlane(1, 1, 0, 0, 64, 0);
}

// A node that is valid as the first one of a file: both children are contents codes, so it needs
// no other node. The malformed cases build on it so that their one fault lies elsewhere.
const char kGoodNode[] = "    0 : 1.000000 0.000000 0.000000 64.000000 :    -1    -2\n";

}   // namespace

// Writes the same lumps as hull 1 and as hull 2, quietly and verbosely, and compares the files and
// the printed text exactly. Spacing counts too: indices and children are padded to five columns.
TEST(ClipHullFile, WriteLayout)
{
    FillHullOnePass();
    TestRun().verbose = 0;
    Hull h = TestHull(1);
    ::testing::internal::CaptureStdout();
    WriteClipHull(h);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // The hull digit goes into the name written, not into the run's base name.
    EXPECT_EQ(TestRun().hullfilename, TestDir() + "/t.h0");
    EXPECT_EQ(ReadFileText(TestDir() + "/t.h1"), kHullOneText);
    EXPECT_FALSE(FileExists(TestDir() + "/t.h0"));

    // Hull 2, verbose: the stage header and the file name.
    h.hullnum = 2;
    TestRun().verbose = 1;
    // The hull was made while the run's flag was still 0, so its own flag is switched on by hand
    // as well.
    h.verbose = true;
    ::testing::internal::CaptureStdout();
    WriteClipHull(h);
    TestRun().verbose = 0;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "---- WriteClipHull ----\nWriting " + TestDir() + "/t.h2\n");
    // Hull 2 reads its own heads.
    EXPECT_EQ(ReadFileText(TestDir() + "/t.h2").substr(0, 8), "2\n0\n0\n\n3");
}

// With no nodes the head is still written, though it names none, and the count line reads 0.
// ReadZeroNodes feeds the reader this same form.
TEST(ClipHullFile, WriteNoNodes)
{
    ResetCompile();
    TestRun().bsp.nummodels = 1;
    TestRun().bsp.dmodels[0].headnode[1] = 0;
    TestRun().bsp.numclipnodes = 0;
    strcpy(TestRun().hullfilename, HullBase().c_str());
    Hull h = TestHull(1);
    WriteClipHull(h);
    EXPECT_EQ(ReadFileText(TestDir() + "/t.h1"), "1\n0\n\n0\n");
}

// The directory nodir does not exist. The message must name t.h1, the file that was really tried,
// and not the base name t.h0 held by the run.
TEST(ClipHullFile, WriteUnopenableFileIsFatal)
{
    FillHullOnePass();
    strcpy(TestRun().hullfilename, (TestDir() + "/nodir/t.h0").c_str());
    Hull h = TestHull(1);
    EXPECT_FATAL(WriteClipHull(h), "Couldn't open .*/nodir/t\\.h1");
}

// A round trip: hull 1 is written, the lumps are switched to those of hull 0, and the file is
// merged into them. A second file for hull 2 is then merged on top, which shows how its numbers
// shift once nodes are there.
TEST(ClipHullFile, ReadMergesBothHulls)
{
    FillHullOnePass();
    Hull h = TestHull(1);
    WriteClipHull(h);
    // From here plane numbers mean something else: x = 64 was plane 0 when the file was written
    // and is plane 1 now. The nodes must follow the plane's values, which is why planenum 1 is
    // expected below for nodes written with plane 0.
    FillHullZero();

    ReadClipHull(TestRun(), 1);
    // Unlike the writer, the reader leaves the hull digit in the run's file name. The later read
    // of hull 2 starts from t.h1 and still has to arrive at t.h2.
    EXPECT_EQ(TestRun().hullfilename, TestDir() + "/t.h1");
    ASSERT_EQ(TestRun().bsp.numclipnodes, 3);
    EXPECT_EQ(TestRun().bsp.dmodels[0].headnode[1], 0);
    EXPECT_EQ(TestRun().bsp.dmodels[1].headnode[1], 2);
    // x = 64 comes back as exactly hull 0's plane; the slanted plane does
    // not exist yet and is appended.
    EXPECT_EQ(TestRun().bsp.dclipnodes[0].planenum, 1);
    EXPECT_EQ(TestRun().bsp.dclipnodes[2].planenum, 1);
    ASSERT_EQ(TestRun().bsp.numplanes, 3);
    EXPECT_EQ(TestRun().bsp.dclipnodes[1].planenum, 2);
    // Exact comparison holds because the six decimals in the file, such as 0.600000, read back to
    // the same float as the constant 0.6f.
    EXPECT_EQ(TestRun().bsp.dplanes[2].normal[0], 0.0f);
    EXPECT_EQ(TestRun().bsp.dplanes[2].normal[1], 0.6f);
    EXPECT_EQ(TestRun().bsp.dplanes[2].normal[2], 0.8f);
    EXPECT_EQ(TestRun().bsp.dplanes[2].dist, -12.5f);
    // Worked out from the normal, as the file holds no type: the plane lies on no axis and z, at
    // 0.8, is its largest component, which gives 5.
    EXPECT_EQ(TestRun().bsp.dplanes[2].type, 5);
    EXPECT_EQ(TestRun().bsp.dclipnodes[0].children[0], 1);
    EXPECT_EQ(TestRun().bsp.dclipnodes[0].children[1], -2);
    EXPECT_EQ(TestRun().bsp.dclipnodes[1].children[0], -1);
    EXPECT_EQ(TestRun().bsp.dclipnodes[2].children[1], -6);

    // Hull 2 after hull 1: heads and node children move up by hull 1's
    // three nodes, contents codes stay.
    WriteTestFile("t.h2",
                  "2\n0\n1\n\n2\n"
                  "    0 : 0.000000 0.000000 1.000000 0.000000 :    -1     1\n"
                  "    1 : 1.000000 0.000000 0.000000 64.000000 :    -2    -3\n");
    ReadClipHull(TestRun(), 2);
    ASSERT_EQ(TestRun().bsp.numclipnodes, 5);
    // Three nodes are in the lump, so the file's heads 0 and 1 become 3 and 4. In the same way
    // child 1 of the file's node 0 becomes 4 below, while -1, -2 and -3 are stored unchanged.
    EXPECT_EQ(TestRun().bsp.dmodels[0].headnode[2], 3);
    EXPECT_EQ(TestRun().bsp.dmodels[1].headnode[2], 4);
    EXPECT_EQ(TestRun().bsp.dmodels[0].headnode[1], 0);   // untouched
    EXPECT_EQ(TestRun().bsp.dclipnodes[3].planenum, 0);
    EXPECT_EQ(TestRun().bsp.dclipnodes[3].children[0], -1);
    EXPECT_EQ(TestRun().bsp.dclipnodes[3].children[1], 4);
    EXPECT_EQ(TestRun().bsp.dclipnodes[4].planenum, 1);
    EXPECT_EQ(TestRun().bsp.dclipnodes[4].children[0], -2);
    EXPECT_EQ(TestRun().bsp.dclipnodes[4].children[1], -3);
    // Both planes of the hull 2 file, z = 0 and x = 64, were in the lump already, so nothing is
    // appended.
    EXPECT_EQ(TestRun().bsp.numplanes, 3);
}

// A file without nodes adds none, yet its heads are still moved up: 0 plus the seven nodes present
// gives 7 for both models. That equals the node count, so such a head names no node and must not
// be refused.
TEST(ClipHullFile, ReadZeroNodes)
{
    ResetCompile();
    TestRun().bsp.nummodels = 2;
    TestRun().bsp.numclipnodes = 7;
    strcpy(TestRun().hullfilename, HullBase().c_str());
    WriteTestFile("t.h1", "2\n0\n0\n\n0\n");
    ReadClipHull(TestRun(), 1);
    EXPECT_EQ(TestRun().bsp.numclipnodes, 7);
    EXPECT_EQ(TestRun().bsp.dmodels[0].headnode[1], 7);
    EXPECT_EQ(TestRun().bsp.dmodels[1].headnode[1], 7);
    EXPECT_EQ(TestRun().bsp.numplanes, 0);
}

// The file agrees with itself, one model and one head with a good node, so only the comparison
// with the base's two models can fail. That failure has its own message instead of the general
// parse error.
TEST(ClipHullFile, ReadModelCountMismatch)
{
    ResetCompile();
    TestRun().bsp.nummodels = 2;
    strcpy(TestRun().hullfilename, HullBase().c_str());
    WriteTestFile("t.h2", std::string("1\n0\n\n1\n") + kGoodNode);
    EXPECT_FATAL(ReadClipHull(TestRun(), 2), "ReadClipHull: hull had 1 models, base had 2");
}

// The digit is put into the name before the file is opened, so the message names t.h1 and not the
// base name.
TEST(ClipHullFile, ReadMissingFile)
{
    ResetCompile();
    strcpy(TestRun().hullfilename, HullBase().c_str());
    EXPECT_FATAL(ReadClipHull(TestRun(), 1), "Couldn't open .*/t\\.h1");
}

// Each text breaks the format in one way, and the parse error must name the file. Together the
// cases fix the ranges: a head lies within the file's own nodes, a child is a later node of the
// file or a contents code. The code -7 is refused here, while ReadMergesBothHulls accepts -6.
TEST(ClipHullFile, ReadMalformedFiles)
{
    // Held as a std::string because the cases join it to literals with +, which two character
    // pointers do not allow.
    const std::string good = kGoodNode;
    struct Case {
        const char *what;
        std::string text;
    };
    const Case cases[] = {
        {"empty file", ""},
        {"model count not a number", "two\n"},
        {"missing head line", "2\n0\n"},
        {"head line not a number", "2\n0\nx\n\n1\n" + good},
        {"negative head", "2\n-1\n0\n\n1\n" + good},
        {"head beyond the nodes", "2\n0\n2\n\n1\n" + good},
        {"missing node count", "2\n0\n0\n"},
        {"node count not a number", "2\n0\n0\n\nmany\n" + good},
        {"negative node count", "2\n0\n0\n\n-1\n"},
        {"fewer node lines than the count", "2\n0\n0\n\n2\n" + good},
        {"truncated node line", "2\n0\n0\n\n1\n    0 : 1.000000 0.000000 0.000000\n"},
        {"front child names no node", "2\n0\n0\n\n1\n    0 : 1 0 0 64 :     1    -2\n"},
        {"back child names no node", "2\n0\n0\n\n2\n" + good + "    1 : 1 0 0 64 :    -1     2\n"},
        {"child below the contents codes", "2\n0\n0\n\n1\n    0 : 1 0 0 64 :    -7    -2\n"},
        // Nodes are numbered in pre-order: a child names a later node.
        {"node is its own front child", "2\n0\n0\n\n1\n    0 : 1 0 0 64 :     0    -2\n"},
        {"node is its own back child", "2\n0\n0\n\n2\n    0 : 1 0 0 64 :     1    -2\n"
                                       "    1 : 1 0 0 64 :    -1     1\n"},
        {"child names an earlier node", "2\n0\n0\n\n2\n    0 : 1 0 0 64 :     1    -2\n"
                                        "    1 : 1 0 0 64 :     0    -1\n"},
        {"plane value not finite", "2\n0\n0\n\n1\n    0 : nan 0 0 64 :    -1    -2\n"},
    };
    // The run is reset for each case, so nothing a failed read has left in the lumps or in the
    // file name reaches the next one. The case's label is printed if the expected error does not
    // come.
    for (const Case &c : cases) {
        ResetCompile();
        TestRun().bsp.nummodels = 2;
        strcpy(TestRun().hullfilename, HullBase().c_str());
        WriteTestFile("t.h1", c.text);
        EXPECT_FATAL(ReadClipHull(TestRun(), 1), "Error parsing .*/t\\.h1") << c.what;
    }
}

TEST(ClipHullFile, ReadClipNodeLimit)
{
    ResetCompile();
    TestRun().bsp.nummodels = 2;
    strcpy(TestRun().hullfilename, HullBase().c_str());

    // The lump is full before the read, so even one well-formed node is too many. The message must
    // be that of the limit and not a parse error.
    TestRun().bsp.numclipnodes = MAX_MAP_CLIPNODES;
    WriteTestFile("t.h1", std::string("2\n0\n0\n\n1\n") + kGoodNode);
    EXPECT_FATAL(ReadClipHull(TestRun(), 1), "ReadClipHull: MAX_MAP_CLIPNODES");

    // The 32767th node fits, but its child would be node 32767.
    TestRun().bsp.numclipnodes = MAX_MAP_CLIPNODES - 1;
    // With 32766 nodes present, the file's node 0 would take index 32766, the last one, and its
    // child 1 would become 32766 + 1 = 32767, one past the end. Both nodes are valid within the
    // file, so again only the limit may be reported.
    WriteTestFile("t.h1", "2\n0\n0\n\n2\n    0 : 1 0 0 64 :     1    -2\n" +
                              std::string("    1 : 1 0 0 64 :    -1    -2\n"));
    EXPECT_FATAL(ReadClipHull(TestRun(), 1), "ReadClipHull: MAX_MAP_CLIPNODES");
}

TEST(ClipHullFile, ReadHugeNumbersAfterEarlierNodes)
{
    // Hull 2 read after hull 1's nodes: a head or a child near the int limit
    // must not wrap around when it is moved up by the nodes already there.
    const char *texts[] = {
        "1\n2147483647\n\n2147483647\n",
        "1\n0\n\n2147483647\n    0 : 1 0 0 64 : 2147483646    -2\n",
    };
    for (const char *text : texts) {
        ResetCompile();
        TestRun().bsp.nummodels = 1;
        // The five nodes already there make the sums overflow: 2147483646 + 5 is beyond the int
        // maximum of 2147483647. Without them the large numbers would be moved up by 0 and nothing
        // could wrap.
        TestRun().bsp.numclipnodes = 5;
        strcpy(TestRun().hullfilename, HullBase().c_str());
        WriteTestFile("t.h2", text);
        // Either message will do. What matters is that the read ends in a fatal error, not which
        // of the two checks meets the huge number first.
        EXPECT_FATAL(ReadClipHull(TestRun(), 2), "Error parsing .*/t\\.h2|ReadClipHull: MAX_MAP_CLIPNODES")
            << text;
    }
}

TEST(ClipHullFile, FailedReadClosesTheFile)
{
    // Thrown back to the caller, as in the fuzz targets, a parse error
    // leaves no stream open behind it.
    auto openfiles = [] {
        // Counts the entries Linux lists for this process's open descriptors. The two dot entries
        // and the descriptor of the listing itself are counted too, but equally in both calls, so
        // they cancel out in the comparison.
        int n = 0;
        if (DIR *d = opendir("/proc/self/fd")) {
            while (readdir(d))
                n++;
            closedir(d);
        }
        return n;
    };
    ResetCompile();
    TestRun().bsp.nummodels = 2;
    strcpy(TestRun().hullfilename, HullBase().c_str());
    WriteTestFile("t.h1", "2\n0\n0\n\n1\n    0 : 1 0 0 64 :     0    -2\n");
    int before = openfiles();
    // The exceptions are caught in this same process, so a stream left open by any of the three
    // reads would still be there when the descriptors are counted again.
    for (int i = 0; i < 3; i++) {
        try {
            ReadClipHull(TestRun(), 1);
            ADD_FAILURE() << "read a node that is its own child";
        } catch (const fatalerror &e) {
            EXPECT_NE(e.message.find("Error parsing"), std::string::npos);
        }
    }
    EXPECT_EQ(openfiles(), before);
}

TEST(ClipHullFile, WrittenNumbersAreThoseOfPrintf)
{
    // Each plane value is written as printf's %f writes the float: halves
    // of the last digit to the even digit, a sign on values that round to
    // zero, huge values and values that are not numbers too.
    const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.6f, 0.8f, -12.5f, 0.0078125f, 0.0234375f, -0.0234375f,
                            4e-7f, -4e-7f, 5e-7f, 1e-45f, -1e-45f, 0.70710677f, 8191.999f, -32767.5f, 123456.79f,
                            1073741760.0f, 1073741824.0f, 3.4e38f, -3.4e38f, INFINITY, -INFINITY, NAN};
    ResetCompile();
    TestRun().bsp.nummodels = 1;
    TestRun().bsp.dmodels[0].headnode[1] = 0;
    strcpy(TestRun().hullfilename, HullBase().c_str());
    std::string expected = "1\n0\n\n";
    int n = (int)(sizeof(values) / sizeof(values[0]));
    expected += std::to_string(n) + "\n";
    for (int i = 0; i < n; i++) {
        // The partner value is taken seven places further on, wrapping round at the end, so each
        // value gets into every column, negated in the third. The halves show the rounding:
        // 0.0078125 is written 0.007812 and 0.0234375 is written 0.023438, both to the even digit.
        float v = values[i], w = values[(i + 7) % n];
        SetPlane(i, v, w, -v, w, 3);
        // The nodes form one chain through their front children, ended by -1 at the last node. The
        // back children run through -2 to -6 and start again: i = 4 gives -6, i = 5 gives -2.
        SetClipNode(i, i, i + 1 < n ? i + 1 : -1, -2 - i % 5);
        // Large enough for the longest line: 3.4e38 takes 39 digits before the point, so a value
        // needs up to 47 characters with sign and decimals, and a line has four of them.
        char line[512];
        snprintf(line, sizeof(line), "%5i : %f %f %f %f : %5i %5i\n", i, v, w, -v, w, TestRun().bsp.dclipnodes[i].children[0],
                 TestRun().bsp.dclipnodes[i].children[1]);
        expected += line;
    }
    TestRun().bsp.numplanes = n;
    TestRun().bsp.numclipnodes = n;
    std::string kept;
    Hull h = TestHull(1);
    // The second argument receives the same text that goes into the file. This kept string is the
    // form ReadClipHullText takes.
    WriteClipHull(h, &kept);
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(ReadFileText(TestDir() + "/t.h1"), expected);
}

TEST(ClipHullFile, TextIsReadAsTheFileIsRead)
{
    // The text a compile keeps is read without the stream when it has the
    // writer's form; the numbers, the lumps and the errors are those of
    // the file reader, also for the forms it leaves to the stream.
    const std::string good = kGoodNode;
    // The list mixes the writer's own layout, other spacings and number forms, and broken files.
    // No result is stated per text: the test only demands that both ways of reading end alike, in
    // the same lumps or the same error.
    const std::string texts[] = {
        kHullOneText,
        "2\n0\n2\n\n3\n0:1.000000 0.000000 0.000000 64.000000:1 -2\n1 : 0.000000 0.600000 0.800000 -12.500000 :"
        " -1 -2\n 2 : 1.000000 -0.000000 0.000000 64.000000 : -2 -6",
        "2\n0\n0x2\n\n3\n    0 : 1 0 0 64 :     1    -2\n    1 : 0 0.6 0.8 -12.5 :    -1    -2\n"
        "    2 : 1 0 0 64 :    -2    -6\n",
        "2\n0\n02\n\n3\n    0 : 1e0 0 0 6.4e1 :     1    -2\n    1 : 0 .6 .8 -12.5 :    -1    -2\n"
        "    2 : +1.0 0 0 64. :    -2    -6\n",
        "2\n0\n2\n\n3\n    0 : 1.000000 0.000000 0.000000 64.000000 :   +1    -2\n"
        "    1 : 0.000000 0.600000 0.800000 -12.500000 :    -1    -2\n"
        "    2 : 1.000000 0.000000 0.000000 64.000000 :    -2    010\n",
        "2\n0\n0\n\n1\n    0 : nan 0.000000 0.000000 64.000000 :    -1    -2\n",
        "2\n0\n0\n\n1\n    0 : 1.000000 0.000000 0.000000 inf :    -1    -2\n",
        "2\n0\n0\n\n1\n    0 : 0.000000 0.000000 0.500000 64.000000 :    -1    -2\n",
        "2\n0\n0\n\n2\n    0 : 1.000000 0.000000 0.000000 64.000000 :     1    -2\n",
        "2\n0\n0\n\n1\n    0 : 1.000000 0.000000 0.000000 64.000000 -1    -2\n",
        "2\n0\n0\n\n1\n    0 : 1.000000 0.000000 0.000000 64.000000 :    -1    -2x\n",
        "2\n0\n0\n\n-1\n",
        "2\n0\n1234567890\n\n1\n" + std::string(kGoodNode),
        "1\n0\n\n1\n" + good,
        "3\n0\n0\n0\n\n1\n" + good,
        "2\n0\n",
        "",
    };
    // Reads one text either way and turns the result into a string, so that one comparison covers
    // the heads, the nodes, the planes and any error.
    auto outcome = [](bool text, const std::string &t) {
        FillHullZero();
        // Set after FillHullZero, which clears the count. Two earlier nodes make the shift of
        // heads and children visible in the result.
        TestRun().bsp.numclipnodes = 2;
        TestRun().bsp.nummodels = 2;
        strcpy(TestRun().hullfilename, HullBase().c_str());
        std::string result;
        try {
            if (text) {
                ReadClipHullText(TestRun(), 1, t);
            } else {
                WriteTestFile("t.h1", t);
                ReadClipHull(TestRun(), 1);
            }
        } catch (const fatalerror &e) {
            // After an error only the message is compared, not the lumps. It is compared whole, so
            // the text reader must word an error, with any file name in it, just as the file
            // reader does.
            return "error: " + e.message;
        }
        char line[160];
        for (int i = 0; i < TestRun().bsp.nummodels; i++)
            result += std::to_string(TestRun().bsp.dmodels[i].headnode[1]) + " ";
        for (int i = 0; i < TestRun().bsp.numclipnodes; i++) {
            snprintf(line, sizeof(line), "[%d %d %d]", TestRun().bsp.dclipnodes[i].planenum, TestRun().bsp.dclipnodes[i].children[0],
                     TestRun().bsp.dclipnodes[i].children[1]);
            result += line;
        }
        for (int i = 0; i < TestRun().bsp.numplanes; i++) {
            // Hexadecimal floats lose no bits, so a difference in the last bit or in the sign of a
            // zero shows up.
            snprintf(line, sizeof(line), "(%a %a %a %a %d)", TestRun().bsp.dplanes[i].normal[0], TestRun().bsp.dplanes[i].normal[1],
                     TestRun().bsp.dplanes[i].normal[2], TestRun().bsp.dplanes[i].dist, TestRun().bsp.dplanes[i].type);
            result += line;
        }
        return result;
    };
    for (const std::string &t : texts) {
        ResetCompile();
        std::string fromfile = outcome(false, t);
        ResetCompile();
        EXPECT_EQ(outcome(true, t), fromfile) << t;
    }
    // The writer's text gives the lumps themselves.
    ResetCompile();
    // Heads 0 and 2 move up by the two nodes present to 2 and 4, and child 1 of the first node
    // becomes 3. The two leading [0 0 0] are those earlier nodes, empty after the reset. The
    // slanted plane is appended as number 2.
    EXPECT_EQ(outcome(true, kHullOneText), "2 4 [0 0 0][0 0 0][1 3 -2][2 -1 -2][1 -2 -6](0x0p+0 0x0p+0 0x1p+0 0x0p+0 2)"
                                             "(0x1p+0 0x0p+0 0x0p+0 0x1p+6 0)(0x0p+0 0x1.333334p-1 0x1.99999ap-1 -0x1.9p+3 5)");
}

TEST(ClipHullFile, ReadPlanesMatchAsTheLumpScanMatches)
{
    // Each node takes the first plane of the lump that equals it field by
    // field (zero of either sign alike, a NaN entry never), or a new one,
    // whichever way the text is read.
    for (bool kept : {false, true}) {
        // Tells in a failure which way was read: false for the file, true for the kept text.
        SCOPED_TRACE(kept);
        ResetCompile();
        TestRun().bsp.nummodels = 1;
        strcpy(TestRun().hullfilename, HullBase().c_str());
        TestRun().bsp.numplanes = 5;
        // Planes 1 and 3 are equal, so the lower number has to win. Plane 0 differs from them only
        // in its NaN, which equals nothing, and plane 2 holds negative zeros that must still match
        // a plain 0.
        SetPlane(0, NAN, 0, 0, 64, 0);
        SetPlane(1, 1, 0, 0, 64, 0);
        SetPlane(2, 0, -0.0f, 1, -0.0f, 2);
        SetPlane(3, 1, 0, 0, 64, 0);
        SetPlane(4, 0.6f, 0.8f, 0, 5, 4);
        const std::string text =
            "1\n0\n\n6\n"
            "    0 : 1.000000 0.000000 0.000000 64.000000 :     1    -2\n"
            "    1 : 0.000000 0.000000 1.000000 0.000000 :     2    -2\n"
            "    2 : -0.000000 0.000000 1.000000 -0.000000 :     3    -2\n"
            "    3 : 0.600000 0.800000 0.000000 5.000000 :     4    -2\n"
            "    4 : 0.800000 0.600000 0.000000 5.000000 :     5    -2\n"
            "    5 : 0.800000 0.600000 0.000000 5.000000 :    -1    -2\n";
        if (kept) {
            ReadClipHullText(TestRun(), 1, text);
        } else {
            WriteTestFile("t.h1", text);
            ReadClipHull(TestRun(), 1);
        }
        ASSERT_EQ(TestRun().bsp.numclipnodes, 6);
        // Node 0 takes plane 1 and not its twin 3, nodes 1 and 2 both take plane 2 whatever the
        // sign of their zeros, and node 3 takes plane 4. Node 4 matches nothing and adds plane 5,
        // which node 5 then finds, so a plane added during the read must be searched as well.
        const int expected[] = {1, 2, 2, 4, 5, 5};
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(TestRun().bsp.dclipnodes[i].planenum, expected[i]) << i;
        ASSERT_EQ(TestRun().bsp.numplanes, 6);
        EXPECT_EQ(TestRun().bsp.dplanes[5].normal[0], 0.8f);
        EXPECT_EQ(TestRun().bsp.dplanes[5].type, 3);
    }
}
