// Emission of hand-built trees: output planes, draw nodes, leaves with
// marksurfaces, clip nodes and model records.
#include <cmath>
#include <vector>

#include "treefixture.h"

namespace {

// Bounds in doubles, as the tree holds them; leaf and node records store them cut to 16-bit whole
// numbers.
struct box {
    double mins[3], maxs[3];
};
// Default for trees whose bounds are not under test; whole numbers come through the truncation
// unchanged.
const box unitbox = {{-8, -8, -8}, {8, 8, 8}};

// Leaves and decision nodes carry bounds here: the output records take them.
struct node *WithBounds(struct node *n, const box &b)
{
    VectorCopy(b.mins, n->mins);
    VectorCopy(b.maxs, n->maxs);
    return n;
}

// The inner call needs its nodetree:: qualifier: a plain Leaf would name this wrapper again.
struct node *Leaf(int contents, const box &b = unitbox)
{
    return WithBounds(nodetree::Leaf(contents), b);
}

// planenum is a registry number as handed out by AddTestPlane, not an output plane number; front
// becomes children[0] and back children[1].
struct node *Node(int planenum, struct node *front, struct node *back, const box &b = unitbox)
{
    return WithBounds(nodetree::Split(planenum, front, back), b);
}

// Null-terminated markfaces array of the given faces.
struct face **MarkFaces(std::vector<struct face *> list)
{
    // One slot more than the faces, for the terminator; an empty list still gives a valid array
    // holding just the null.
    struct face **m = (struct face **)AllocRecord((list.size() + 1) * sizeof(struct face *));
    for (size_t i = 0; i < list.size(); i++)
        m[i] = list[i];
    m[list.size()] = nullptr;
    return m;
}

// outputnumber is what ends up in the marksurface table. original links to the next piece of the
// same cut face, so nested calls build a chain, and null ends it.
struct face *OutputFace(int outputnumber, struct face *original = nullptr)
{
    struct face *f = AllocFace(MAXEDGES);
    f->outputnumber = outputnumber;
    f->original = original;
    return f;
}

// Registry planes 0 (x = 64), 1 (y = -32) and 2 (a slope), then the file begun.
void StartFile()
{
    // The reset comes first so that the planes added below get the registry numbers 0, 1 and 2
    // that the tests pass to Node.
    ResetCompile();
    AddTestPlane(1, 0, 0, 64, 0);
    AddTestPlane(0, 1, 0, -32, 1);
    AddTestPlane(0.6, 0.8, 0, 10.3, 3);
    BeginBSPFile(TestRun().bsp);
}

}  // namespace

TEST(TreeEmission, BeginBSPFileReservesEdgeZeroAndSolidLeafZero)
{
    // Not StartFile, which would add planes and already begin the file.
    ResetCompile();
    BeginBSPFile(TestRun().bsp);
    // A face refers to an edge by signed number, the sign giving the direction; 0 has no negative,
    // so number 0 cannot be used.
    EXPECT_EQ(TestRun().bsp.numedges, 1);
    EXPECT_EQ(TestRun().bsp.numleafs, 1);
    EXPECT_EQ(TestRun().bsp.dleafs[0].contents, CONTENTS_SOLID);
    // The reserved leaf has offset 0, while leaves written from a tree get -1.
    EXPECT_EQ(TestRun().bsp.dleafs[0].visoffset, 0);
    EXPECT_EQ(TestRun().bsp.numnodes, 0);
    EXPECT_EQ(TestRun().bsp.nummodels, 0);
}

TEST(TreeEmission, DrawTreeIsNumberedInPreOrderFrontFirst)
{
    StartFile();
    // Fractions of both signs tell truncation from rounding down: -24.7 must become -24, where
    // floor would give -25.
    const box outer = {{-24.7, -0.5, -100.2}, {99.9, 0.9, 33}};
    const box leafbox = {{-3.99, 7.5, -0.001}, {12.2, 8, 4096.7}};
    //   root(0): front A(1) [front empty, back B(2) [front water, back solid]],
    //            back empty
    struct node *empty1 = Leaf(CONTENTS_EMPTY, leafbox);
    struct node *water = Leaf(CONTENTS_WATER);
    struct node *empty2 = Leaf(CONTENTS_EMPTY);
    struct node *b = Node(2, water, Leaf(CONTENTS_SOLID));
    struct node *a = Node(1, empty1, b);
    struct node *root = Node(0, a, empty2, outer);
    // Face ranges are set by hand, since no faces are built here: the root has faces 0 and 1, A
    // has face 2.
    root->firstface = 0;
    root->numfaces = 2;
    a->firstface = 2;
    a->numfaces = 1;
    // Face 3 belongs to no node, yet the model must count it: its range comes from the table's
    // count, not from the nodes.
    TestRun().bsp.numfaces = 4;   // as MakeFaceEdges leaves it

    Hull h = RunHull();
    // Must run before WriteDrawNodes: it gives each node the output plane number that the draw
    // node record takes.
    WriteNodePlanes(h, root);
    WriteDrawNodes(h, root);

    ASSERT_EQ(TestRun().bsp.numnodes, 3);
    // The reserved leaf 0 plus the three that are not solid; B's solid leaf adds none.
    ASSERT_EQ(TestRun().bsp.numleafs, 4);
    // The planes are met in the order 0, 1, 2, so here output numbers equal registry numbers.
    EXPECT_EQ(TestRun().bsp.numplanes, 3);
    // root
    EXPECT_EQ(TestRun().bsp.dnodes[0].planenum, 0);
    EXPECT_EQ(TestRun().bsp.dnodes[0].children[0], 1);
    // A negative child is a leaf, stored as -(number + 1): leaf 3 gives -4, and leaf 0 gives -1,
    // distinct from node 0.
    EXPECT_EQ(TestRun().bsp.dnodes[0].children[1], -4);   // leaf 3
    EXPECT_EQ(TestRun().bsp.dnodes[0].firstface, 0);
    EXPECT_EQ(TestRun().bsp.dnodes[0].numfaces, 2);
    // A
    EXPECT_EQ(TestRun().bsp.dnodes[1].planenum, 1);
    EXPECT_EQ(TestRun().bsp.dnodes[1].children[0], -2);   // leaf 1
    EXPECT_EQ(TestRun().bsp.dnodes[1].children[1], 2);
    EXPECT_EQ(TestRun().bsp.dnodes[1].firstface, 2);
    EXPECT_EQ(TestRun().bsp.dnodes[1].numfaces, 1);
    // B
    EXPECT_EQ(TestRun().bsp.dnodes[2].planenum, 2);
    EXPECT_EQ(TestRun().bsp.dnodes[2].children[0], -3);   // leaf 2
    EXPECT_EQ(TestRun().bsp.dnodes[2].children[1], -1);   // shared solid leaf 0

    EXPECT_EQ(TestRun().bsp.dleafs[1].contents, CONTENTS_EMPTY);
    EXPECT_EQ(TestRun().bsp.dleafs[2].contents, CONTENTS_WATER);
    EXPECT_EQ(TestRun().bsp.dleafs[3].contents, CONTENTS_EMPTY);
    for (int i = 1; i < 4; i++)
        EXPECT_EQ(TestRun().bsp.dleafs[i].visoffset, -1);

    // Boxes truncated toward zero.
    const int16_t nodemins[3] = {-24, 0, -100}, nodemaxs[3] = {99, 0, 33};
    // -0.001 becomes 0 and -3.99 becomes -3; rounding down would give -1 and -4.
    const int16_t leafmins[3] = {-3, 7, 0}, leafmaxs[3] = {12, 8, 4096};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(TestRun().bsp.dnodes[0].mins[i], nodemins[i]);
        EXPECT_EQ(TestRun().bsp.dnodes[0].maxs[i], nodemaxs[i]);
        EXPECT_EQ(TestRun().bsp.dleafs[1].mins[i], leafmins[i]);
        EXPECT_EQ(TestRun().bsp.dleafs[1].maxs[i], leafmaxs[i]);
    }

    const dmodel &m = TestRun().bsp.dmodels[0];
    EXPECT_EQ(TestRun().bsp.nummodels, 1);
    EXPECT_EQ(m.headnode[0], 0);
    // Leaf 0 is shared by the whole file and not counted for a model.
    EXPECT_EQ(m.numleafs, 3);
    EXPECT_EQ(m.firstface, 0);
    EXPECT_EQ(m.numfaces, 4);
    // The next model's faces start here.
    EXPECT_EQ(h.emit.firstface, 4);
    // The model box is the head box shrunk by 25, narrowed to float.
    for (int i = 0; i < 3; i++) {
        // Taken from the box in doubles, not from the truncated node record: x gives -24.7 + 25 =
        // 0.3, where the record's -24 would give 1.
        EXPECT_EQ(m.mins[i], (float)(outer.mins[i] + 24 + 1));
        EXPECT_EQ(m.maxs[i], (float)(outer.maxs[i] - 24 - 1));
        EXPECT_EQ(m.origin[i], 0.0f);
    }
}

TEST(TreeEmission, BothChildrenSolidWriteNoLeaf)
{
    StartFile();
    struct node *root = Node(0, Leaf(CONTENTS_SOLID), Leaf(CONTENTS_SOLID));
    Hull h = RunHull();
    WriteNodePlanes(h, root);
    WriteDrawNodes(h, root);
    EXPECT_EQ(TestRun().bsp.numnodes, 1);
    // Both sides point at the shared solid leaf 0, so the leaf count stays at the reserved one.
    EXPECT_EQ(TestRun().bsp.dnodes[0].children[0], -1);
    EXPECT_EQ(TestRun().bsp.dnodes[0].children[1], -1);
    EXPECT_EQ(TestRun().bsp.numleafs, 1);
    EXPECT_EQ(TestRun().bsp.dmodels[0].numleafs, 0);
}

TEST(TreeEmission, SingleLeafModelsWriteTheirLeafEvenWhenSolid)
{
    StartFile();
    // World: one node, two faces.
    struct node *world = Node(0, Leaf(CONTENTS_EMPTY), Leaf(CONTENTS_SOLID));
    TestRun().bsp.numfaces = 2;
    // One Hull serves both models: its emit state carries the first face of the next model from
    // one WriteDrawNodes to the other.
    Hull h = RunHull();
    WriteNodePlanes(h, world);
    WriteDrawNodes(h, world);

    // Model 1 is a single solid leaf with three faces of its own.
    const box b = {{10.5, -20.5, 0}, {30, 40, 50}};
    struct node *leaf = Leaf(CONTENTS_SOLID, b);
    // The table now holds 5 faces, 2 of them the world's, which leaves 5 - 2 = 3 starting at face
    // 2 for this model.
    TestRun().bsp.numfaces = 5;
    WriteNodePlanes(h, leaf);
    // A solid child is replaced by leaf 0, but a solid leaf that is the whole tree gets a record
    // of its own.
    WriteDrawNodes(h, leaf);

    EXPECT_EQ(TestRun().bsp.numnodes, 1);
    EXPECT_EQ(TestRun().bsp.nummodels, 2);
    const dmodel &m = TestRun().bsp.dmodels[1];
    // The model adds no node, so this number is one past the last node written.
    EXPECT_EQ(m.headnode[0], 1);   // the node count when the model began
    EXPECT_EQ(m.numleafs, 1);
    EXPECT_EQ(m.firstface, 2);
    EXPECT_EQ(m.numfaces, 3);
    // Leaf 0, the world's empty leaf, and this one.
    ASSERT_EQ(TestRun().bsp.numleafs, 3);
    EXPECT_EQ(TestRun().bsp.dleafs[2].contents, CONTENTS_SOLID);
    EXPECT_EQ(TestRun().bsp.dleafs[2].mins[0], 10);
    EXPECT_EQ(TestRun().bsp.dleafs[2].mins[1], -20);
    // 10.5 + 25 = 35.5 from the untruncated box; the leaf record above has 10.
    EXPECT_EQ(m.mins[0], 35.5f);
    EXPECT_EQ(m.maxs[2], 25.0f);
}

TEST(TreeEmission, PlanesAreSharedWithinOneModelOnly)
{
    StartFile();
    // Plane 3 has the same float form as plane 2.
    AddTestPlane(0.6, 0.8, 0, 10.3 + 1e-9, 3);
    // Four nodes on three registry planes: 2 is used twice and shares one output plane. Plane 3
    // differs from it by 1e-9, far less than the float spacing near 10.3 (about 1e-6), so both
    // narrow to the same record.
    struct node *world = Node(2, Node(0, Leaf(-1), Leaf(-1)), Node(2, Leaf(-1), Node(3, Leaf(-1), Leaf(-2))));
    Hull h = RunHull();
    WriteNodePlanes(h, world);
    EXPECT_EQ(TestRun().bsp.numplanes, 3);
    EXPECT_EQ(world->outputplanenum, 0);
    EXPECT_EQ(world->children[0]->outputplanenum, 1);
    // Same registry plane as the root, so the root's output plane is used again.
    EXPECT_EQ(world->children[1]->outputplanenum, 0);
    // Sharing goes by registry number, not by stored value: plane 3 gets output plane 2 although
    // its bytes equal those of output plane 0.
    EXPECT_EQ(world->children[1]->children[1]->outputplanenum, 2);
    EXPECT_EQ(TestRun().bsp.dplanes[0].normal[0], 0.6f);
    EXPECT_EQ(TestRun().bsp.dplanes[0].normal[1], 0.8f);
    EXPECT_EQ(TestRun().bsp.dplanes[0].dist, 10.3f);
    EXPECT_EQ(TestRun().bsp.dplanes[0].type, 3);
    EXPECT_EQ(TestRun().bsp.dplanes[1].dist, 64.0f);
    EXPECT_EQ(TestRun().bsp.dplanes[1].type, 0);
    EXPECT_EQ(memcmp(&TestRun().bsp.dplanes[0], &TestRun().bsp.dplanes[2], sizeof(dplane)), 0);

    // The next model's use of plane 0 gets a plane of its own.
    struct node *model = Node(0, Leaf(-1), Leaf(-2));
    // Nothing but this second call marks the new model: WriteNodePlanes forgets the earlier
    // sharing each time it starts on a tree.
    WriteNodePlanes(h, model);
    EXPECT_EQ(TestRun().bsp.numplanes, 4);
    EXPECT_EQ(model->outputplanenum, 3);
    EXPECT_EQ(memcmp(&TestRun().bsp.dplanes[1], &TestRun().bsp.dplanes[3], sizeof(dplane)), 0);
}

TEST(TreeEmission, FindFinalPlaneNeedsExactFloatEquality)
{
    ResetCompile();
    dplane a = {{1, 0, 0}, 64, 0};
    dplane b = {{0.6f, 0.8f, 0}, -12.5f, 3};
    // Rows are filled directly; numplanes then makes them visible to the search.
    TestRun().bsp.dplanes[0] = a;
    TestRun().bsp.dplanes[1] = b;
    TestRun().bsp.numplanes = 2;

    // A plane that is found returns its row and leaves the count alone; one that is not found is
    // appended and returns the new row.
    EXPECT_EQ(FindFinalPlane(TestRun().bsp, &b), 1);
    EXPECT_EQ(FindFinalPlane(TestRun().bsp, &a), 0);
    EXPECT_EQ(TestRun().bsp.numplanes, 2);

    dplane c = b;
    // One float step away is already another plane: there is no tolerance.
    c.normal[1] = nextafterf(c.normal[1], 1.0f);
    EXPECT_EQ(FindFinalPlane(TestRun().bsp, &c), 2);
    dplane d = a;
    d.dist = nextafterf(d.dist, 0.0f);
    EXPECT_EQ(FindFinalPlane(TestRun().bsp, &d), 3);
    dplane e = a;
    // The type is compared too, even with equal normal and distance.
    e.type = 3;
    EXPECT_EQ(FindFinalPlane(TestRun().bsp, &e), 4);
    EXPECT_EQ(TestRun().bsp.numplanes, 5);
    // Rows appended by earlier calls are searched as well.
    EXPECT_EQ(FindFinalPlane(TestRun().bsp, &c), 2);
    EXPECT_EQ(memcmp(&TestRun().bsp.dplanes[2], &c, sizeof(dplane)), 0);
}

TEST(TreeEmission, MarksurfacesListEachFaceThenItsSplitPieces)
{
    StartFile();
    // A start other than 0 shows that firstmarksurface is an index into the whole table.
    TestRun().bsp.nummarksurfaces = 2;
    // A face cut into three pieces: the kept piece first, then the chain.
    struct face *cut = OutputFace(7, OutputFace(3, OutputFace(5)));
    struct face *plain = OutputFace(1);
    struct node *leaf = Leaf(CONTENTS_EMPTY);
    // Two entries, but four marksurfaces: the chain behind the first adds two more.
    leaf->markfaces = MarkFaces({cut, plain});
    struct node *bare = Leaf(CONTENTS_WATER);   // no markfaces at all
    struct node *root = Node(0, leaf, bare);
    Hull h = RunHull();
    WriteNodePlanes(h, root);
    WriteDrawNodes(h, root);

    EXPECT_EQ(TestRun().bsp.dleafs[1].firstmarksurface, 2);
    EXPECT_EQ(TestRun().bsp.dleafs[1].nummarksurfaces, 4);
    ASSERT_EQ(TestRun().bsp.nummarksurfaces, 6);
    // The chain of the first entry, 7 to 3 to 5, is followed to its end before the second entry,
    // 1.
    const uint16_t want[4] = {7, 3, 5, 1};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(TestRun().bsp.dmarksurfaces[2 + i], want[i]);
    // A leaf without faces still records the current end of the table, 2 + 4 = 6, with a count of
    // 0.
    EXPECT_EQ(TestRun().bsp.dleafs[2].firstmarksurface, 6);
    EXPECT_EQ(TestRun().bsp.dleafs[2].nummarksurfaces, 0);
}

TEST(TreeEmission, ClipTreeIsNumberedInPreOrderAndReleased)
{
    StartFile();
    // Earlier clip nodes shift the numbers: the root must become 5 and its child 6.
    TestRun().bsp.numclipnodes = 5;
    struct node *root = Node(1, Node(0, Leaf(CONTENTS_EMPTY), Leaf(CONTENTS_SOLID)), Leaf(CONTENTS_WATER));
    Hull h = RunHull();
    WriteNodePlanes(h, root);
    // The result is the number of the tree's top node, or the contents when the tree is a single
    // leaf.
    EXPECT_EQ(WriteClipNodes(h, root), 5);
    EXPECT_EQ(h.emit.headclipnode, 5);
    ASSERT_EQ(TestRun().bsp.numclipnodes, 7);
    // Output numbers, not registry ones: the root is met first, so its registry plane 1 becomes
    // output plane 0.
    EXPECT_EQ(TestRun().bsp.dclipnodes[5].planenum, 0);
    EXPECT_EQ(TestRun().bsp.dclipnodes[5].children[0], 6);
    // Clip trees have no leaf records: a child of 0 or more is a clip node, a negative one is the
    // contents itself.
    EXPECT_EQ(TestRun().bsp.dclipnodes[5].children[1], CONTENTS_WATER);
    EXPECT_EQ(TestRun().bsp.dclipnodes[6].planenum, 1);
    EXPECT_EQ(TestRun().bsp.dclipnodes[6].children[0], CONTENTS_EMPTY);
    EXPECT_EQ(TestRun().bsp.dclipnodes[6].children[1], CONTENTS_SOLID);
    // BumpModel puts headclipnode into the headnode slot of this hull and leaves slot 0 at 0.
    h.hullnum = 1;
    BumpModel(h);
    EXPECT_EQ(TestRun().bsp.nummodels, 1);
    EXPECT_EQ(TestRun().bsp.dmodels[0].headnode[1], 5);
    EXPECT_EQ(TestRun().bsp.dmodels[0].headnode[0], 0);

    // A clip tree of one leaf writes no clip node.
    struct node *leaf = Leaf(CONTENTS_SOLID);
    WriteNodePlanes(h, leaf);
    EXPECT_EQ(WriteClipNodes(h, leaf), CONTENTS_SOLID);
    // The head is the clip node count when the tree began, so with no node written it is one past
    // the last.
    EXPECT_EQ(h.emit.headclipnode, 7);
    EXPECT_EQ(TestRun().bsp.numclipnodes, 7);
    h.hullnum = 2;
    BumpModel(h);
    EXPECT_EQ(TestRun().bsp.dmodels[1].headnode[2], 7);
}

TEST(TreeEmission, ClipHullWithTablesOfItsOwnLeavesTheRunsAlone)
{
    StartFile();
    // Counts above 0 in the run's tables reveal both a number continued from them and a write into
    // them.
    TestRun().bsp.numplanes = 2;
    TestRun().bsp.numclipnodes = 3;
    BspTables tables;
    Hull h = TestHull(2);
    // From here the hull's planes, clip nodes and models go to these tables; the test owns them
    // and they must outlive the writing.
    h.out = &tables;
    for (int model = 0; model < 2; model++) {
        struct node *root = Node(1, Node(0, Leaf(CONTENTS_EMPTY), Leaf(CONTENTS_SOLID)), Leaf(CONTENTS_WATER));
        WriteNodePlanes(h, root);
        // Two clip nodes per model, so the tops are 0 and 2.
        EXPECT_EQ(WriteClipNodes(h, root), 2 * model);
        BumpModel(h);
    }
    // Numbered from 0 in the hull's tables; each model writes the planes of
    // its nodes.
    EXPECT_EQ(tables.nummodels, 2);
    EXPECT_EQ(tables.dmodels[1].headnode[2], 2);
    // Two planes for each of the two models: the second does not share the first's, though the
    // registry planes are the same.
    EXPECT_EQ(tables.numplanes, 4);
    EXPECT_EQ(tables.dplanes[2].normal[1], 1);   // registry plane 1 first
    ASSERT_EQ(tables.numclipnodes, 4);
    EXPECT_EQ(tables.dclipnodes[2].planenum, 2);
    EXPECT_EQ(tables.dclipnodes[2].children[0], 3);
    EXPECT_EQ(tables.dclipnodes[3].planenum, 3);
    // The run's tables are as they were.
    EXPECT_EQ(TestRun().bsp.nummodels, 0);
    EXPECT_EQ(TestRun().bsp.numplanes, 2);
    EXPECT_EQ(TestRun().bsp.numclipnodes, 3);
}

TEST(TreeEmission, LastLeafAndClipNodeNumbersFitSixteenBits)
{
    StartFile();
    // Just the count is moved, to leave room for one more leaf; the rows before it stay unwritten.
    TestRun().bsp.numleafs = MAX_MAP_LEAFS - 1;
    struct node *root = Node(0, Leaf(CONTENTS_EMPTY), Leaf(CONTENTS_SOLID));
    Hull h = RunHull();
    WriteNodePlanes(h, root);
    WriteDrawNodes(h, root);
    EXPECT_EQ(TestRun().bsp.numleafs, MAX_MAP_LEAFS);
    // -(32767 + 1) is the lowest 16-bit value, so one more leaf could not be referred to.
    EXPECT_EQ(TestRun().bsp.dnodes[0].children[0], -32768);   // leaf 32767

    TestRun().bsp.numclipnodes = MAX_MAP_CLIPNODES - 1;
    struct node *clip = Node(0, Leaf(CONTENTS_EMPTY), Leaf(CONTENTS_SOLID));
    WriteNodePlanes(h, clip);
    // The top is clip node 32767, the highest number a signed 16-bit child can hold.
    EXPECT_EQ(WriteClipNodes(h, clip), MAX_MAP_CLIPNODES - 1);
    EXPECT_EQ(TestRun().bsp.numclipnodes, MAX_MAP_CLIPNODES);
}

TEST(TreeEmission, FullTablesStopTheRun)
{
    // message is the end of the expected error text and is used as part of a regular expression.
    // run is a plain function pointer, so the lambdas cannot capture and must build their own
    // Hull.
    struct limitcase {
        const char *message;
        void (*run)();
    };
    const limitcase cases[] = {
        {"numleafs == MAX_MAP_LEAFS",
         [] {
             Hull h = RunHull();
             TestRun().bsp.numleafs = MAX_MAP_LEAFS;
             struct node *root = Node(0, Leaf(CONTENTS_EMPTY), Leaf(CONTENTS_SOLID));
             WriteNodePlanes(h, root);
             WriteDrawNodes(h, root);
         }},
        {"numleafs == MAX_MAP_LEAFS",
         [] {
             Hull h = RunHull();
             TestRun().bsp.numleafs = MAX_MAP_LEAFS;
             // Writing a single leaf as a whole model is a path of its own and needs the same
             // limit check.
             WriteDrawNodes(h, Leaf(CONTENTS_SOLID));
         }},
        {"numclipnodes == MAX_MAP_CLIPNODES",
         [] {
             Hull h = RunHull();
             TestRun().bsp.numclipnodes = MAX_MAP_CLIPNODES;
             struct node *root = Node(0, Leaf(CONTENTS_EMPTY), Leaf(CONTENTS_SOLID));
             // This step must still succeed, so that the error comes from the clip node table.
             WriteNodePlanes(h, root);
             WriteClipNodes(h, root);
         }},
        {"numnodes == MAX_MAP_NODES",
         [] {
             Hull h = RunHull();
             TestRun().bsp.numnodes = MAX_MAP_NODES;
             struct node *root = Node(0, Leaf(CONTENTS_EMPTY), Leaf(CONTENTS_SOLID));
             WriteNodePlanes(h, root);
             WriteDrawNodes(h, root);
         }},
        {"numplanes == MAX_MAP_PLANES",
         [] {
             Hull h = RunHull();
             TestRun().bsp.numplanes = MAX_MAP_PLANES;
             // The planes already fail here, before any node is written.
             WriteNodePlanes(h, Node(0, Leaf(CONTENTS_EMPTY), Leaf(CONTENTS_SOLID)));
         }},
        {"numplanes == MAX_MAP_PLANES",
         [] {
             Hull h = RunHull();
             TestRun().bsp.numplanes = MAX_MAP_PLANES;
             dplane p = {{0, 0, 1}, 7, 2};
             // The other way to add a plane. It must match no row, or the search would return that
             // row and never reach the limit.
             FindFinalPlane(TestRun().bsp, &p);
         }},
        {"nummarksurfaces == MAX_MAP_MARKSURFACES",
         [] {
             Hull h = RunHull();
             TestRun().bsp.nummarksurfaces = MAX_MAP_MARKSURFACES;
             struct node *leaf = Leaf(CONTENTS_EMPTY);
             leaf->markfaces = MarkFaces({OutputFace(0)});
             WriteDrawNodes(h, leaf);
         }},
    };
    for (const limitcase &c : cases) {
        SCOPED_TRACE(c.message);
        // Each case fills one table and relies on the others having room, so the counts must be
        // reset between cases.
        StartFile();
        // Standard error names the record and that -bsp2 holds it.
        EXPECT_FATAL(c.run(), std::string("the version 29 file holds at most [0-9]+ [a-z ]+; -bsp2 .*") + c.message);
    }
}

TEST(TreeEmission, BSP2TablesGrowPastTheVersion29Limits)
{
    StartFile();
    // Without this the version 29 limits apply, as FullTablesStopTheRun shows.
    TestRun().bsp.version = BSP2VERSION;
    TestRun().bsp.numleafs = TestRun().bsp.numnodes = TestRun().bsp.numclipnodes = MAX_MAP_CLIPNODES + 1;
    // Past 65535, so a 16-bit field anywhere on the way would change the number.
    TestRun().bsp.nummarksurfaces = TestRun().bsp.numplanes = 70000;
    TestRun().bsp.nummodels = MAX_MAP_MODELS;
    struct node *leaf = Leaf(CONTENTS_EMPTY);
    // The face number itself is past 16 bits too; it must come back whole from dmarksurfaces.
    leaf->markfaces = MarkFaces({OutputFace(70000)});
    struct node *root = Node(0, leaf, Leaf(CONTENTS_SOLID));
    Hull h = RunHull();
    WriteNodePlanes(h, root);
    WriteDrawNodes(h, root);
    EXPECT_EQ(TestRun().bsp.nummodels, MAX_MAP_MODELS + 1);
    EXPECT_EQ(TestRun().bsp.numplanes, 70001);
    ASSERT_EQ(TestRun().bsp.numnodes, MAX_MAP_CLIPNODES + 2);
    const dnode &n = TestRun().bsp.dnodes[MAX_MAP_CLIPNODES + 1];
    EXPECT_EQ(n.planenum, 70000);
    // The new leaf is 32769, so the child is -(32769 + 1) = -32770, below what 16 bits hold.
    EXPECT_EQ(n.children[0], -(MAX_MAP_CLIPNODES + 2));   // leaf 32768 + 1
    EXPECT_EQ(TestRun().bsp.dleafs[MAX_MAP_CLIPNODES + 1].firstmarksurface, 70000u);
    EXPECT_EQ(TestRun().bsp.dmarksurfaces[70000], 70000u);

    // Two nodes, so that the top one has to store a clip node number as its child: 32769 points to
    // 32770.
    struct node *clip = Node(0, Node(0, Leaf(CONTENTS_EMPTY), Leaf(CONTENTS_SOLID)), Leaf(CONTENTS_SOLID));
    WriteNodePlanes(h, clip);
    WriteClipNodes(h, clip);
    EXPECT_EQ(TestRun().bsp.dclipnodes[MAX_MAP_CLIPNODES + 1].children[0], MAX_MAP_CLIPNODES + 2);
}
