// Output faces: dface records, surfedges, node face ranges and the
// statistics lines of one model.
#include <string>
#include <vector>

#include "treefixture.h"

using namespace nodetree;

namespace {

// A decision node with the output plane number and the faces in order.
struct node *Decision(int outputplane, std::vector<struct face *> list, struct node *front,
                      struct node *back)
{
    struct node *n = FaceNode(list, front, back);
    n->outputplanenum = outputplane;
    return n;
}

// A face with `count` points whose edge numbers are base, base+1, ... with
// every other one negated, so the surfedges show their order and sign.
struct face *EdgeFace(int count, int base, int texturenum = 0, int side = 0)
{
    // The fourth argument lands in planeside, which the tests expect back as the dface side.
    // Contents are set to empty, and the edge numbers need not exist in the edge lump: EdgeFace(4,
    // 40) yields 40, -41, 42, -43.
    struct face *f = AllocFace(MAXEDGES);
    f->numpoints = count;
    f->texturenum = texturenum;
    f->planeside = side;
    f->contents[0] = CONTENTS_EMPTY;
    for (int i = 0; i < count; i++)
        f->edges[i] = (i % 2) ? -(base + i) : base + i;
    return f;
}

// Runs the whole pass over the tree under head and returns the text it printed, so a test can
// check the statistics and the lumps from one call.
std::string Grow(Hull &h, struct node *head)
{
    return CaptureOutput([&] { GrowNodeRegions(h, head); });
}

// Puts the run and the hull in the state of a first model with nothing emitted. The reset comes
// before RunHull() so that h is taken from the fresh run; whatever h held before is overwritten.
// Values a test sets in the lumps or in h.edges must therefore be set after this call.
void StartModel(Hull &h)
{
    ResetCompile();
    h = RunHull();
    TestRun().verbose = 1;
    h.verbose = true;
    h.edges.firstmodelface = 0;
    h.edges.firstmodeledge = 1;
    // Equal to firstmodeledge, so the model starts with no edges of its own. Numbering from 1
    // leaves out edge 0, whose direction a negated surfedge could not show.
    TestRun().bsp.numedges = 1;
}

}  // namespace

// A bare leaf has no decision node to carry faces, yet the header and the three zero counts are
// still printed.
TEST(OutputFaces, SingleLeafModelEmitsNothing)
{
    Hull h = RunHull();
    StartModel(h);
    std::string out = Grow(h, Leaf());
    EXPECT_EQ(out, "---- GrowRegions ----\n"
                   "    0 regions\n"
                   "    0 real marksurfaces\n"
                   "    0 real edges\n");
    EXPECT_EQ(TestRun().bsp.numfaces, 0);
    EXPECT_EQ(TestRun().bsp.numsurfedges, 0);
}

TEST(OutputFaces, RecordsRangesAndSurfedgesInTreeOrder)
{
    Hull h = RunHull();
    StartModel(h);
    // Faces of an earlier model already in the lumps.
    TestRun().bsp.numfaces = 3;
    TestRun().bsp.numsurfedges = 10;
    // The statistics count from here: with numfaces ending at 7, the model reports 7 - 3 = 4
    // regions.
    h.edges.firstmodelface = 3;
    // Edges of this model: 1, 3 and 4 were created here, 2 never was.
    TestRun().bsp.numedges = 5;
    // The real edge count comes from these entries, not from the edge numbers in the faces. Of
    // edges 1 to 4, three have a face in slot 0, hence the expected 3.
    h.edges.edgefaces.resize(5);
    h.edges.edgefaces[1][0] = h.edges.edgefaces[3][0] = h.edges.edgefaces[4][0] = AllocFace(MAXEDGES);

    struct face *tri = EdgeFace(3, 1, 7, 1);
    struct face *big = EdgeFace(32, 100, 2, 0);
    struct face *quad = EdgeFace(4, 40, 3, 0);
    struct face *last = EdgeFace(3, 60, 4, 1);
    // root (tri, big): front = empty node, back = node with `last`;
    // empty: front = inner node with `quad`, back = leaf.
    struct node *inner = Decision(9, {quad}, Leaf(), Leaf());
    struct node *empty = Decision(2, {}, inner, Leaf());
    struct node *back = Decision(4, {last}, Leaf(), Leaf());
    struct node *root = Decision(5, {tri, big}, empty, back);

    std::string out = Grow(h, root);
    EXPECT_EQ(out, "---- GrowRegions ----\n"
                   "    4 regions\n"
                   "   42 real marksurfaces\n"
                   "    3 real edges\n");

    ASSERT_EQ(TestRun().bsp.numfaces, 7);
    ASSERT_EQ(TestRun().bsp.numsurfedges, 10 + 3 + 32 + 4 + 3);
    EXPECT_EQ(tri->outputnumber, 3);
    EXPECT_EQ(big->outputnumber, 4);
    EXPECT_EQ(quad->outputnumber, 5);
    EXPECT_EQ(last->outputnumber, 6);

    // A node's own faces come first, then its front subtree, then its back. The node without faces
    // still gets the next free number, 5, as firstface, with a count of 0.
    EXPECT_EQ(root->firstface, 3);
    EXPECT_EQ(root->numfaces, 2);
    EXPECT_EQ(empty->firstface, 5);
    EXPECT_EQ(empty->numfaces, 0);
    EXPECT_EQ(inner->firstface, 5);
    EXPECT_EQ(inner->numfaces, 1);
    EXPECT_EQ(back->firstface, 6);
    EXPECT_EQ(back->numfaces, 1);

    // Each firstedge is the previous one plus its edge count: 10, 10 + 3 = 13, 13 + 32 = 45, 45 +
    // 4 = 49. The plane number is the node's outputplanenum.
    struct expect {
        int planenum, side, firstedge, numedges, texinfo;
        struct face *f;
    } table[] = {
        {5, 1, 10, 3, 7, tri},
        {5, 0, 13, 32, 2, big},
        {9, 0, 45, 4, 3, quad},
        {4, 1, 49, 3, 4, last},
    };
    for (int i = 0; i < 4; i++) {
        const struct dface &d = TestRun().bsp.dfaces[3 + i];
        SCOPED_TRACE(i);
        EXPECT_EQ(d.planenum, table[i].planenum);
        EXPECT_EQ(d.side, table[i].side);
        EXPECT_EQ(d.firstedge, table[i].firstedge);
        EXPECT_EQ(d.numedges, table[i].numedges);
        EXPECT_EQ(d.texinfo, table[i].texinfo);
        // No lighting exists yet: 255 marks an unused style slot and -1 means no light data.
        for (int s = 0; s < 4; s++)
            EXPECT_EQ(d.styles[s], 255);
        EXPECT_EQ(d.lightoffset, -1);
        for (int e = 0; e < table[i].numedges; e++)
            EXPECT_EQ(TestRun().bsp.dsurfedges[d.firstedge + e], table[i].f->edges[e]);
    }
    EXPECT_EQ(TestRun().bsp.dsurfedges[13], 100);
    EXPECT_EQ(TestRun().bsp.dsurfedges[14], -101);
}

TEST(OutputFaces, SecondModelContinuesAfterFirst)
{
    Hull h = RunHull();
    StartModel(h);
    struct face *a = EdgeFace(4, 1);
    struct face *b = EdgeFace(3, 5);
    Grow(h, Decision(0, {a, b}, Leaf(), Leaf()));
    // What MakeFaceEdges does when a model is finished.
    h.edges.firstmodelface = TestRun().bsp.numfaces;
    h.edges.firstmodeledge = TestRun().bsp.numedges;

    struct face *c = EdgeFace(5, 8);
    struct node *root = Decision(1, {c}, Leaf(), Leaf());
    std::string out = Grow(h, root);
    EXPECT_EQ(c->outputnumber, 2);
    EXPECT_EQ(root->firstface, 2);
    EXPECT_EQ(TestRun().bsp.dfaces[2].firstedge, 7);
    EXPECT_EQ(out, "---- GrowRegions ----\n"
                   "    1 regions\n"
                   "    5 real marksurfaces\n"
                   "    0 real edges\n");
}

TEST(OutputFaces, StatisticsOnlyWhileVerbose)
{
    Hull h = RunHull();
    StartModel(h);
    TestRun().verbose = 0;
    h.verbose = false;
    // Silence must not change the output: the face is still emitted, as the count below shows.
    EXPECT_EQ(Grow(h, Decision(0, {EdgeFace(3, 1)}, Leaf(), Leaf())), "");
    EXPECT_EQ(TestRun().bsp.numfaces, 1);
}

TEST(OutputFaces, LumpLimitsAreFatal)
{
    Hull h = RunHull();
    StartModel(h);
    // The face lump is already full, so the first face has no slot.
    TestRun().bsp.numfaces = MAX_MAP_FACES;
    EXPECT_FATAL(GrowNodeRegion_r(h, Decision(0, {EdgeFace(3, 1)}, Leaf(), Leaf())),
                 "MAX_MAP_FACES");

    // Starting over clears the full face count, which would otherwise stop the run before the
    // surfedge limit is reached.
    StartModel(h);
    // Two slots remain for a face of three edges, so the third edge is the one that fails.
    TestRun().bsp.numsurfedges = MAX_MAP_SURFEDGES - 2;
    EXPECT_FATAL(GrowNodeRegion_r(h, Decision(0, {EdgeFace(3, 1)}, Leaf(), Leaf())),
                 "numsurfedges == MAX_MAP_SURFEDGES");
    // Exactly filling the surfedges is still fine.
    StartModel(h);
    TestRun().bsp.numsurfedges = MAX_MAP_SURFEDGES - 3;
    GrowNodeRegion_r(h, Decision(0, {EdgeFace(3, 1)}, Leaf(), Leaf()));
    EXPECT_EQ(TestRun().bsp.numsurfedges, MAX_MAP_SURFEDGES);
}
