#include <set>

#include "treefixture.h"

namespace {

// Registry planes of the box (0,0,0)-(64,64,64), in the order
// x=0, x=64, y=0, y=64, z=0, z=64, and one surface per plane. Each face
// looks out of the box (front contents `out`, back `in`); with `mirrored`
// every surface also gets the twin looking into the box.
struct BoxSurfaces {
    int planenum[6];
    struct surface *list;
};

BoxSurfaces MakeBox(int out, int in, bool mirrored)
{
    BoxSurfaces b;
    struct surface *s[6];
    AddTestTexinfo({1, 0, 0, 0}, {0, 1, 0, 0});
    for (int i = 0; i < 6; i++) {
        int axis = i / 2;
        double c = (i % 2) ? 64 : 0;
        int side = (i % 2) ? 0 : 1;   // the low side looks down its axis
        b.planenum[i] = AddTestPlane(axis == 0, axis == 1, axis == 2, c);
        struct face *f = MakeTestFace(b.planenum[i], side, AxialRect(axis, c, 0, 64, 0, 64), out, in);
        if (mirrored) {
            struct face *twin = MakeTestFace(b.planenum[i], side ^ 1, AxialRect(axis, c, 0, 64, 0, 64), in, out);
            s[i] = MakeTestSurface(b.planenum[i], {f, twin});
        } else {
            s[i] = MakeTestSurface(b.planenum[i], {f});
        }
    }
    b.list = SurfaceList({s[0], s[1], s[2], s[3], s[4], s[5]});
    return b;
}

void CollectLeaves(struct node *n, std::vector<struct node *> &leaves)
{
    if (n->planenum == -1) {
        leaves.push_back(n);
        return;
    }
    CollectLeaves(n->children[0], leaves);
    CollectLeaves(n->children[1], leaves);
}

int MarkfaceCount(const struct node *leaf)
{
    int n = 0;
    while (leaf->markfaces[n])
        n++;
    return n;
}

// The surfaces of a list and their faces, taken before a build uses them.
struct SurfaceInput {
    std::vector<struct surface *> surfaces;
    std::vector<struct face *> faces;
};
SurfaceInput InputOf(struct surface *list)
{
    SurfaceInput in;
    for (struct surface *s = list; s; s = s->next) {
        in.surfaces.push_back(s);
        for (struct face *f = s->faces; f; f = f->next)
            in.faces.push_back(f);
    }
    return in;
}

// What a tree build leaves is the tree: its nodes, the faces on them and
// the leaves' face lists. Every surface it was given, and every face of
// them that is not on a node, went back.
void ExpectOnlyTreeLeft(const HeapWatch &watch, struct node *root, const SurfaceInput &in)
{
    std::vector<const void *> tree;
    std::vector<struct face *> nodefaces;
    std::vector<struct node *> stack = {root};
    while (!stack.empty()) {
        struct node *n = stack.back();
        stack.pop_back();
        tree.push_back(n);
        if (n->planenum == -1) {
            if (n->markfaces)
                tree.push_back(n->markfaces);
            continue;
        }
        for (struct face *f = n->faces; f; f = f->next) {
            nodefaces.push_back(f);
            if (std::find(in.faces.begin(), in.faces.end(), f) == in.faces.end())
                tree.push_back(f);
        }
        stack.push_back(n->children[0]);
        stack.push_back(n->children[1]);
    }
    for (struct surface *s : in.surfaces)
        EXPECT_RELEASED(s);
    for (struct face *f : in.faces)
        if (std::find(nodefaces.begin(), nodefaces.end(), f) == nodefaces.end())
            EXPECT_RELEASED(f);
    ExpectLeftExactly(watch, tree);
}

}  // namespace

TEST(SolidTree, SingleBoxGivesSolidInsideAndSixEmptyLeaves)
{
    ResetCompile();
    Hull h = RunHull();
    SetWorldBox(h, 0, 0, 0, 64, 64, 64);
    BoxSurfaces box = MakeBox(CONTENTS_EMPTY, CONTENTS_SOLID, false);
    SurfaceInput in = InputOf(box.list);

    HeapWatch watch;
    struct node *root = SolidBSP(h, box.list, true);
    watch.Close();

    EXPECT_EQ(h.tree.splitnodes, 6);
    EXPECT_EQ(h.tree.c_solid, 1);
    EXPECT_EQ(h.tree.c_empty, 6);
    EXPECT_EQ(h.tree.c_water, 0);
    EXPECT_EQ(h.tree.leaffaces, 6);
    EXPECT_EQ(h.tree.nodefaces, 6);
    // Only the tree survives; every surface was released.
    ExpectOnlyTreeLeft(watch, root, in);

    // All six are equally balanced, so each choice takes the last candidate:
    // z=64 at the root; its back list is reversed (z=0 ... x=0), so x=0 next;
    // in front of that the reversed list again ends with z=0.
    EXPECT_EQ(root->planenum, box.planenum[5]);
    EXPECT_EQ(root->children[1]->planenum, box.planenum[0]);
    EXPECT_EQ(root->children[1]->children[0]->planenum, box.planenum[4]);

    // Root box grown by 24; children narrowed at the axial partition.
    EXPECT_EQ(root->mins[0], -24);
    EXPECT_EQ(root->maxs[2], 88);
    EXPECT_EQ(root->children[0]->mins[2], 64);
    EXPECT_EQ(root->children[0]->maxs[2], 88);
    EXPECT_EQ(root->children[1]->maxs[2], 64);
    EXPECT_EQ(root->children[1]->mins[2], -24);

    std::vector<struct face *> nodefaces;
    nodetree::CollectNodeFaces(root, nodefaces);
    std::set<struct face *> nodefacelist(nodefaces.begin(), nodefaces.end());
    EXPECT_EQ(nodefacelist.size(), 6u);

    std::vector<struct node *> leaves;
    CollectLeaves(root, leaves);
    ASSERT_EQ(leaves.size(), 7u);
    int solid = 0;
    for (struct node *l : leaves) {
        EXPECT_EQ(l->faces, nullptr);
        if (l->contents == CONTENTS_SOLID) {
            solid++;
            EXPECT_EQ(MarkfaceCount(l), 0);
            // The solid leaf is the box itself.
            for (int i = 0; i < 3; i++) {
                EXPECT_EQ(l->mins[i], 0);
                EXPECT_EQ(l->maxs[i], 64);
            }
            continue;
        }
        EXPECT_EQ(l->contents, CONTENTS_EMPTY);
        ASSERT_EQ(MarkfaceCount(l), 1);
        struct face *f = l->markfaces[0];
        EXPECT_TRUE(nodefacelist.count(f));
        // The leaf lies on the side the face looks into.
        const struct plane *p = &TestPlaneTable()[f->planenum];
        if (f->planeside == 0)
            EXPECT_EQ(l->mins[p->type], p->dist);
        else
            EXPECT_EQ(l->maxs[p->type], p->dist);
    }
    EXPECT_EQ(solid, 1);
}

TEST(SolidTree, MirroredLiquidBoxGivesWaterInside)
{
    // Each plane carries an outward face (front empty) and its inward twin
    // (front water): the on-plane division sends each down the side it faces.
    ResetCompile();
    Hull h = RunHull();
    SetWorldBox(h, 0, 0, 0, 64, 64, 64);
    BoxSurfaces box = MakeBox(CONTENTS_EMPTY, CONTENTS_WATER, true);
    SurfaceInput in = InputOf(box.list);
    HeapWatch watch;
    struct node *root = SolidBSP(h, box.list, true);
    watch.Close();
    EXPECT_EQ(h.tree.splitnodes, 6);
    EXPECT_EQ(h.tree.c_water, 1);
    EXPECT_EQ(h.tree.c_empty, 6);
    EXPECT_EQ(h.tree.c_solid, 0);
    EXPECT_EQ(h.tree.leaffaces, 12);
    EXPECT_EQ(h.tree.nodefaces, 12);
    ExpectOnlyTreeLeft(watch, root, in);

    std::vector<struct node *> leaves;
    CollectLeaves(root, leaves);
    for (struct node *l : leaves)
        EXPECT_EQ(MarkfaceCount(l), l->contents == CONTENTS_WATER ? 6 : 1);
}

TEST(SolidTree, SplitMinimisingTreeOfBox)
{
    ResetCompile();
    Hull h = RunHull();
    SetWorldBox(h, 0, 0, 0, 64, 64, 64);
    BoxSurfaces box = MakeBox(CONTENTS_EMPTY, CONTENTS_SOLID, false);
    struct node *root = SolidBSP(h, box.list, false);
    EXPECT_FALSE(h.tree.usemidsplit);
    EXPECT_EQ(h.tree.splitnodes, 6);
    EXPECT_EQ(h.tree.c_solid, 1);
    EXPECT_EQ(h.tree.c_empty, 6);
    // No plane cuts a face and all balance alike: the last surface wins.
    EXPECT_EQ(root->planenum, box.planenum[5]);
}

TEST(SolidTree, RootBoxAndEmptyList)
{
    ResetCompile();
    Hull h = RunHull();
    SetWorldBox(h, -64, -64, 0, 64, 64, 128);
    struct node *root = SolidBSP(h, nullptr, true);
    EXPECT_TRUE(h.tree.usemidsplit);
    const double mins[3] = {-88, -88, -24}, maxs[3] = {88, 88, 152};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(root->mins[i], mins[i]);
        EXPECT_EQ(root->maxs[i], maxs[i]);
    }
    // No surfaces: one faceless leaf, which is solid.
    EXPECT_EQ(root->planenum, -1);
    EXPECT_EQ(root->contents, CONTENTS_SOLID);
    ASSERT_NE(root->markfaces, nullptr);
    EXPECT_EQ(root->markfaces[0], nullptr);
    EXPECT_EQ(h.tree.c_solid, 1);
    EXPECT_EQ(h.tree.splitnodes, 0);
}

TEST(SolidTree, CountersResetPerTree)
{
    ResetCompile();
    Hull h = RunHull();
    SetWorldBox(h, 0, 0, 0, 64, 64, 64);
    SolidBSP(h, MakeBox(CONTENTS_EMPTY, CONTENTS_SOLID, false).list, true);
    SolidBSP(h, nullptr, true);
    EXPECT_EQ(h.tree.splitnodes, 0);
    EXPECT_EQ(h.tree.c_solid, 1);
    EXPECT_EQ(h.tree.c_empty, 0);
    EXPECT_EQ(h.tree.leaffaces, 0);
    EXPECT_EQ(h.tree.nodefaces, 0);
}

// Points of a face on the plane nx x + ny y = dist (nz = 0) over y0..y1, z 0..10.
static std::vector<Pt> TiltedRect(double nx, double ny, double dist, double y0, double y1)
{
    double x0 = (dist - ny * y0) / nx, x1 = (dist - ny * y1) / nx;
    return {{x0, y0, 0}, {x1, y1, 0}, {x1, y1, 10}, {x0, y0, 10}};
}

// Every point of every face in the list lies on `side` of x = 0 (0 front,
// 1 back) within the split tolerance.
static void ExpectFacesOnSide(const struct face *f, int side)
{
    for (; f; f = f->next)
        for (int i = 0; i < f->numpoints; i++)
            EXPECT_TRUE(side == 0 ? f->pts[i][0] >= -0.01 : f->pts[i][0] <= 0.01)
                << "x " << f->pts[i][0] << " on side " << side;
}

TEST(SolidTreeDivide, ParallelPlaneGoesWholeOnlyWhereItLies)
{
    // The partition is x = 0; the surface's plane is tilted by 0.0005 in y,
    // within the 0.001 compare of the partition's normal, so over
    // y = -10000..10000 a plane at distance 0.5 passes from x = 5.5 to
    // x = -4.5 and crosses the partition at y = 1000.
    double ny = 0.0005, nx = sqrt(1 - ny * ny);
    struct Case {
        double dist;
        double y0, y1;   // extent of the surface's one face
        int whole;       // side it goes to whole, or -1 when it is split
    } cases[] = {
        {0.5, -100, 100, 0},        // lies in front: whole to the front
        {-0.5, -100, 100, 1},       // lies behind: whole to the back
        {0.5, -10000, 10000, -1},   // crosses: split
        {-0.5, -10000, 10000, -1},
        {0.5, 990, 1010, 0},        // within 0.01 of the partition, sent by distance
        {0.5, 2000, 3000, 1},       // wholly behind the partition despite its distance
        {0, -10000, 10000, -1},     // same distance, another plane, crossing: split
        {0, -10, 10, 0},            // same distance, lying on it: on the node, by facing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "dist " << c.dist << " y " << c.y0 << ".." << c.y1);
        ResetCompile();
        int split = AddTestPlane(1, 0, 0, 0);
        int p = AddTestPlane(nx, ny, 0, c.dist);
        struct face *f = MakeTestFace(p, 0, TiltedRect(nx, ny, c.dist, c.y0, c.y1));
        struct surface *s = MakeTestSurface(p, {f});
        struct surface *front, *back;
        DividePlane(TestPlaneTable(), s, &TestPlaneTable()[split], &front, &back);
        bool onnode = c.dist == 0 && c.whole >= 0;
        if (c.whole >= 0) {
            EXPECT_EQ(c.whole == 0 ? front : back, s);
            EXPECT_EQ(c.whole == 0 ? back : front, nullptr);
            EXPECT_EQ(s->faces, f);
            EXPECT_EQ(f->next, nullptr);
            EXPECT_EQ(f->numpoints, 4);
            EXPECT_EQ(s->onnode, onnode ? 1 : 0);
            continue;
        }
        // Split like any crossing surface: both parts stay candidates, each
        // with its own bounds, and each piece lies on its part's side.
        ASSERT_NE(front, nullptr);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(front->onnode, 0);
        EXPECT_EQ(back->onnode, 0);
        EXPECT_EQ(back->planenum, p);
        ExpectFacesOnSide(front->faces, 0);
        ExpectFacesOnSide(back->faces, 1);
        double ycross = c.dist / ny;
        EXPECT_NEAR(front->maxs[1], ycross, 1);
        EXPECT_NEAR(back->mins[1], ycross, 1);
        EXPECT_EQ(front->mins[1], c.y0);
        EXPECT_EQ(back->maxs[1], c.y1);
    }
}

TEST(SolidTreeDivide, ParallelFaceOnThePartitionGoesTheWayItFaces)
{
    // A surface sent to the front by its distance but with a face far behind
    // the partition is split; its faces that lie on the partition (within
    // 0.01, around y = 1000) go down the side they face, as the partition's
    // own faces do, not to the back as a crossing surface's would.
    double ny = 0.0005, nx = sqrt(1 - ny * ny);
    for (int facing : {0, 1}) {
        SCOPED_TRACE(facing);
        ResetCompile();
        int split = AddTestPlane(1, 0, 0, 0);
        int p = AddTestPlane(nx, ny, 0, 0.5);
        struct face *on = MakeTestFace(p, facing, TiltedRect(nx, ny, 0.5, 995, 1005));
        struct face *behind = MakeTestFace(p, facing, TiltedRect(nx, ny, 0.5, 5000, 6000));
        struct surface *s = MakeTestSurface(p, {on, behind});
        struct surface *front, *back;
        DividePlane(TestPlaneTable(), s, &TestPlaneTable()[split], &front, &back);
        if (facing == 0) {
            ASSERT_NE(front, nullptr);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(front->faces, on);
            EXPECT_EQ(on->next, nullptr);
            EXPECT_EQ(back->faces, behind);
            EXPECT_EQ(behind->next, nullptr);
            EXPECT_EQ(front->onnode, 0);
            EXPECT_EQ(back->onnode, 0);
        } else {
            EXPECT_EQ(front, nullptr);
            ASSERT_EQ(back, s);
            EXPECT_EQ(CountFaces(back->faces), 2);
        }
    }
}

TEST(SolidTreeDivide, OnPlaneDividesByFacing)
{
    ResetCompile();
    int split = AddTestPlane(1, 0, 0, 0);
    // The same tilted normal at exactly the same distance counts as on the plane.
    double ny = 0.0005, nx = sqrt(1 - ny * ny);
    int p = AddTestPlane(nx, ny, 0, 0);
    struct face *fwd1 = MakeTestFace(p, 0, AxialRect(0, 0, 0, 10, 0, 10));
    struct face *bwd = MakeTestFace(p, 1, AxialRect(0, 0, 0, 10, 0, 10));
    struct face *fwd2 = MakeTestFace(p, 0, AxialRect(0, 0, 20, 30, 0, 10));
    struct surface *s = MakeTestSurface(p, {fwd1, bwd, fwd2});
    vec3 mins, maxs;
    VectorCopy(s->mins, mins);
    VectorCopy(s->maxs, maxs);

    struct surface *front, *back;
    HeapWatch watch;
    DividePlane(TestPlaneTable(), s, &TestPlaneTable()[split], &front, &back);
    watch.Close();
    ASSERT_EQ(front, s);
    ASSERT_NE(back, nullptr);
    ExpectLeftExactly(watch, {back});   // one new surface, no more
    EXPECT_EQ(front->onnode, 1);
    EXPECT_EQ(back->onnode, 1);
    EXPECT_EQ(back->planenum, p);
    // Faces are moved to the head of their list: the forward ones reversed.
    EXPECT_EQ(front->faces, fwd2);
    EXPECT_EQ(fwd2->next, fwd1);
    EXPECT_EQ(fwd1->next, nullptr);
    EXPECT_EQ(back->faces, bwd);
    EXPECT_EQ(bwd->next, nullptr);
    // Bounds are copied, not recomputed.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(back->mins[i], mins[i]);
        EXPECT_EQ(back->maxs[i], maxs[i]);
        EXPECT_EQ(front->maxs[i], maxs[i]);
    }
}

TEST(SolidTreeDivide, OnPlaneAllForwardLeavesNoBackSurface)
{
    ResetCompile();
    int p = AddTestPlane(0, 0, 1, 16);
    struct surface *s = MakeTestSurface(p, {MakeTestFace(p, 0, AxialRect(2, 16, 0, 8, 0, 8))});
    struct surface *front, *back;
    HeapWatch watch;
    DividePlane(TestPlaneTable(), s, &TestPlaneTable()[p], &front, &back);
    watch.Close();
    EXPECT_EQ(front, s);
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(s->onnode, 1);
    // The unused part is released.
    ExpectLeftExactly(watch, {});

    // All backward: the original surface is the unused part.
    s = MakeTestSurface(p, {MakeTestFace(p, 1, AxialRect(2, 16, 0, 8, 0, 8))});
    HeapWatch again;
    DividePlane(TestPlaneTable(), s, &TestPlaneTable()[p], &front, &back);
    again.Close();
    EXPECT_EQ(front, nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->faces->planeside, 1);
    if (back != s) {
        EXPECT_RELEASED(s);
        ExpectLeftExactly(again, {back});
    } else {
        ExpectLeftExactly(again, {});
    }
}

TEST(SolidTreeDivide, CrossingSurfaceSplitsWithNewBounds)
{
    ResetCompile();
    int split = AddTestPlane(1, 0, 0, 10);
    int p = AddTestPlane(0, 0, 1, 0);
    struct face *across = MakeTestFace(p, 0, AxialRect(2, 0, 0, 30, 0, 5));
    struct face *behind = MakeTestFace(p, 0, AxialRect(2, 0, -20, 5, 10, 20));
    struct surface *s = MakeTestSurface(p, {across, behind});
    struct surface *front, *back;
    DividePlane(TestPlaneTable(), s, &TestPlaneTable()[split], &front, &back);
    ASSERT_EQ(front, s);
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back, s);
    EXPECT_EQ(CountFaces(front->faces), 1);
    EXPECT_EQ(CountFaces(back->faces), 2);
    EXPECT_EQ(front->mins[0], 10);
    EXPECT_EQ(front->maxs[0], 30);
    EXPECT_EQ(front->maxs[1], 5);
    EXPECT_EQ(back->mins[0], -20);
    EXPECT_EQ(back->maxs[0], 10);
    EXPECT_EQ(back->maxs[1], 20);
    EXPECT_EQ(back->planenum, p);

    // Wholly behind: the same surface with its face list, bounds untouched.
    struct face *f = MakeTestFace(p, 0, AxialRect(2, 0, -5, 0, 0, 1));
    s = MakeTestSurface(p, {f});
    s->mins[0] = 123;   // a stale bound stays stale
    DividePlane(TestPlaneTable(), s, &TestPlaneTable()[split], &front, &back);
    EXPECT_EQ(front, nullptr);
    EXPECT_EQ(back, s);
    EXPECT_EQ(s->faces, f);
    EXPECT_EQ(s->mins[0], 123);
}

TEST(SolidTreeDivide, NodeBounds)
{
    ResetCompile();
    int py = AddTestPlane(0, 1, 0, 8);
    int pn = AddTestPlane(0.6, 0.8, 0, 8);
    for (int p : {py, pn}) {
        struct node *n = AllocNode();
        n->children[0] = AllocNode();
        n->children[1] = AllocNode();
        for (int i = 0; i < 3; i++) {
            n->mins[i] = -10 - i;
            n->maxs[i] = 20 + i;
        }
        DivideNodeBounds(n, &TestPlaneTable()[p]);
        for (int c = 0; c < 2; c++) {
            for (int i = 0; i < 3; i++) {
                double lo = n->mins[i], hi = n->maxs[i];
                if (p == py && i == 1) {
                    if (c == 0)
                        lo = 8;
                    else
                        hi = 8;
                }
                EXPECT_EQ(n->children[c]->mins[i], lo) << "plane " << p << " child " << c << " axis " << i;
                EXPECT_EQ(n->children[c]->maxs[i], hi) << "plane " << p << " child " << c << " axis " << i;
            }
        }
    }
}

TEST(SolidTreeDivide, SurfaceWithNoFacesIsFatal)
{
    ResetCompile();
    Hull h = RunHull();
    SetWorldBox(h, 0, 0, 0, 64, 64, 64);
    AddTestTexinfo({1, 0, 0, 0}, {0, 1, 0, 0});
    int px = AddTestPlane(1, 0, 0, 0);
    int py = AddTestPlane(0, 1, 0, 0);
    struct surface *a = MakeTestSurface(px, {MakeTestFace(px, 0, AxialRect(0, 0, 0, 8, 0, 8))});
    struct surface *b = MakeTestSurface(py, {}, true);
    struct node *n = AllocNode();
    EXPECT_FATAL(PartitionSurfaces(h, SurfaceList({a, b}), n), "surface with no faces");
}

TEST(SolidTreeLeaf, ContentsCounters)
{
    Hull h = RunHull();
    struct Case {
        int contents;
        int *counter;
    };
    const Case cases[] = {
        {CONTENTS_EMPTY, &h.tree.c_empty}, {CONTENTS_SOLID, &h.tree.c_solid}, {CONTENTS_WATER, &h.tree.c_water},
        {CONTENTS_SLIME, &h.tree.c_water}, {CONTENTS_LAVA, &h.tree.c_water},  {CONTENTS_SKY, &h.tree.c_water},
    };
    for (const Case &c : cases) {
        ResetCompile();
        h.tree.c_empty = h.tree.c_solid = h.tree.c_water = h.tree.leaffaces = 0;
        int p = AddTestPlane(1, 0, 0, 0);
        struct face *copy1 = AllocFace(MAXEDGES);
        struct face *copy2 = AllocFace(MAXEDGES);
        struct face *f1 = MakeTestFace(p, 0, AxialRect(0, 0, 0, 8, 0, 8), c.contents, CONTENTS_SOLID);
        struct face *f2 = MakeTestFace(p, 0, AxialRect(0, 0, 8, 16, 0, 8), c.contents, CONTENTS_SOLID);
        struct face *f3 = MakeTestFace(p, 0, AxialRect(0, 0, 16, 24, 0, 8), c.contents, CONTENTS_SOLID);
        f1->original = copy1;
        f2->original = copy2;
        f3->original = copy1;
        struct surface *s1 = MakeTestSurface(p, {f1, f2});
        struct surface *s2 = MakeTestSurface(p, {f3});
        struct node *leaf = AllocNode();
        leaf->planenum = 7;
        struct surface *list = SurfaceList({s1, s2});
        HeapWatch watch;
        LinkConvexFaces(h, list, leaf);
        watch.Close();
        EXPECT_EQ(leaf->planenum, -1);
        EXPECT_EQ(leaf->contents, c.contents);
        EXPECT_EQ(*c.counter, 1) << "contents " << c.contents;
        EXPECT_EQ(h.tree.c_empty + h.tree.c_solid + h.tree.c_water, 1);
        EXPECT_EQ(h.tree.leaffaces, 3);
        // The node copies in walk order, the same copy twice, null-terminated.
        ASSERT_NE(leaf->markfaces, nullptr);
        EXPECT_EQ(leaf->markfaces[0], copy1);
        EXPECT_EQ(leaf->markfaces[1], copy2);
        EXPECT_EQ(leaf->markfaces[2], copy1);
        EXPECT_EQ(leaf->markfaces[3], nullptr);
        // The faces and surfaces are released; the list is all that stays.
        for (const void *gone : {(const void *)f1, (const void *)f2, (const void *)f3, (const void *)s1,
                                 (const void *)s2})
            EXPECT_RELEASED(gone);
        ExpectLeftExactly(watch, {leaf->markfaces});
    }
}

TEST(SolidTreeLeaf, MixedContentsTakeTheStrongestWithAWarning)
{
    Hull h = RunHull();
    struct Case {
        std::vector<int> fronts;   // front contents of the leaf's faces, in walk order
        int contents;
        const char *found;
    };
    const Case cases[] = {
        {{CONTENTS_EMPTY, CONTENTS_WATER}, CONTENTS_WATER, "water and empty"},
        {{CONTENTS_WATER, CONTENTS_EMPTY, CONTENTS_WATER}, CONTENTS_WATER, "water and empty"},
        {{CONTENTS_SLIME, CONTENTS_LAVA}, CONTENTS_LAVA, "lava and slime"},
        {{CONTENTS_EMPTY, CONTENTS_WATER, CONTENTS_SKY, CONTENTS_LAVA}, CONTENTS_SKY, "sky, lava, water and empty"},
    };
    for (const Case &c : cases) {
        ResetCompile();
        h.tree.c_empty = h.tree.c_solid = h.tree.c_water = 0;
        int p = AddTestPlane(1, 0, 0, 0);
        struct surface *surf = MakeTestSurface(p, {});
        for (size_t i = c.fronts.size(); i-- > 0;) {
            struct face *f = MakeTestFace(p, (int)i & 1, AxialRect(0, 0, 0, 8, 0, 8), c.fronts[i], CONTENTS_SOLID);
            f->next = surf->faces;
            surf->faces = f;
        }
        struct node *leaf = AllocNode();
        leaf->mins[0] = -8.5;
        leaf->maxs[0] = 16;
        leaf->maxs[1] = leaf->maxs[2] = 8;
        testing::internal::CaptureStderr();
        LinkConvexFaces(h, surf, leaf);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(leaf->contents, c.contents) << c.found;
        EXPECT_EQ(h.tree.c_water, 1) << c.found;
        EXPECT_EQ(err, std::string("WARNING: leaf (-8.5 0 0) - (16 8 8) has faces of ") + c.found + ": made " +
                           std::string(c.found).substr(0, std::string(c.found).find_first_of(" ,")) + "\n");
    }

    // One contents is no mixture: no warning.
    ResetCompile();
    int p = AddTestPlane(1, 0, 0, 0);
    struct face *w1 = MakeTestFace(p, 0, AxialRect(0, 0, 0, 8, 0, 8), CONTENTS_WATER, CONTENTS_SOLID);
    struct face *w2 = MakeTestFace(p, 1, AxialRect(0, 0, 0, 8, 0, 8), CONTENTS_WATER, CONTENTS_SOLID);
    struct node *leaf = AllocNode();
    testing::internal::CaptureStderr();
    LinkConvexFaces(h, MakeTestSurface(p, {w1, w2}), leaf);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(leaf->contents, CONTENTS_WATER);
}

TEST(SolidTreeLeaf, BadContentsAreFatal)
{
    Hull h = RunHull();
    ResetCompile();
    int p = AddTestPlane(1, 0, 0, 0);
    // Below -6 passes the surface contents check but is no leaf contents,
    // alone or beside a good one.
    struct face *odd = MakeTestFace(p, 0, AxialRect(0, 0, 0, 8, 0, 8), -7, CONTENTS_SOLID);
    struct node *leaf = AllocNode();
    EXPECT_FATAL(LinkConvexFaces(h, MakeTestSurface(p, {odd}), leaf), "LinkConvexFaces: bad contents number");
    struct face *w = MakeTestFace(p, 0, AxialRect(0, 0, 0, 8, 0, 8), CONTENTS_WATER, CONTENTS_SOLID);
    struct face *odd2 = MakeTestFace(p, 1, AxialRect(0, 0, 0, 8, 0, 8), -7, CONTENTS_SOLID);
    EXPECT_FATAL(LinkConvexFaces(h, MakeTestSurface(p, {w, odd2}), leaf), "Mixed face contents in leafnode");
}

TEST(SolidTreeLeaf, MixedContentsThroughTree)
{
    // A water-facing and an empty-facing face on two planes that both look
    // into the same region: the leaf between them takes water, and the tree
    // hands its line to the caller.
    ResetCompile();
    Hull h = RunHull();
    SetWorldBox(h, 0, 0, 0, 64, 64, 64);
    AddTestTexinfo({1, 0, 0, 0}, {0, 1, 0, 0});
    int p0 = AddTestPlane(1, 0, 0, 0);
    int p1 = AddTestPlane(1, 0, 0, 64);
    struct surface *a = MakeTestSurface(p0, {MakeTestFace(p0, 0, AxialRect(0, 0, 0, 64, 0, 64), CONTENTS_WATER)});
    struct surface *b = MakeTestSurface(p1, {MakeTestFace(p1, 1, AxialRect(0, 64, 0, 64, 0, 64), CONTENTS_EMPTY)});
    std::vector<std::string> mixed;
    SolidBSP(h, SurfaceList({a, b}), true, &mixed);
    ASSERT_EQ(mixed.size(), 1u);
    EXPECT_EQ(mixed[0], "leaf (0 -24 -24) - (64 88 88) has faces of water and empty: made water");
    EXPECT_EQ(h.tree.c_water, 1);
}

TEST(SolidTreeLeaf, MixedLeavesAreListedInTreeOrderOnAnyNumberOfThreads)
{
    // Slabs between the planes x = 8k: the slab after every third plane
    // has water in front of its -x face and empty in front of its +x one.
    auto build = [](int threads) {
        ResetCompile();
        Hull h = RunHull();
        SetWorldBox(h, 0, 0, 0, 1920, 64, 64);
        AddTestTexinfo({1, 0, 0, 0}, {0, 1, 0, 0});
        struct surface *list = nullptr;
        for (int k = 0; k < 240; k++) {
            int p = AddTestPlane(1, 0, 0, 8 * k);
            struct face *fwd = MakeTestFace(p, 0, AxialRect(0, 8 * k, 0, 64, 0, 64),
                                            k % 3 == 0 ? CONTENTS_WATER : CONTENTS_EMPTY);
            struct face *back = MakeTestFace(p, 1, AxialRect(0, 8 * k, 0, 64, 0, 64), CONTENTS_EMPTY);
            struct surface *s = MakeTestSurface(p, {fwd, back});
            s->next = list;
            list = s;
        }
        TestRun().numthreads = threads;
        std::vector<std::string> mixed;
        SolidBSP(h, list, true, &mixed);
        TestRun().numthreads = 1;
        return mixed;
    };
    std::vector<std::string> one = build(1);
    ASSERT_EQ(one.size(), 80u);
    EXPECT_EQ(one[0], "leaf (1896 -24 -24) - (1904 88 88) has faces of water and empty: made water");
    EXPECT_EQ(build(8), one);
}

TEST(SolidTreeNodeFaces, CopiesInReverseAndSetsOriginal)
{
    Hull h = RunHull();
    ResetCompile();
    AddTestTexinfo({1, 0, 0, 0}, {0, 1, 0, 0});
    int p = AddTestPlane(0, 0, 1, 0);
    struct face *f1 = MakeTestFace(p, 0, AxialRect(2, 0, 0, 8, 0, 8));
    struct face *f2 = MakeTestFace(p, 1, AxialRect(2, 0, 8, 16, 0, 8));
    struct surface *s = MakeTestSurface(p, {f1, f2});
    h.tree.nodefaces = 0;
    struct face *copies = LinkNodeFaces(h, s);
    EXPECT_EQ(h.tree.nodefaces, 2);
    ASSERT_EQ(CountFaces(copies), 2);
    EXPECT_EQ(copies, f2->original);
    EXPECT_EQ(copies->next, f1->original);
    EXPECT_EQ(copies->planeside, 1);
    EXPECT_EQ(copies->pts[1][0], 16);
    EXPECT_EQ(s->faces, f1);

    // Faces too large for one texture tile are subdivided first; the copies
    // are of the pieces.
    struct face *big = MakeTestFace(p, 0, AxialRect(2, 0, 0, 600, 0, 8));
    s = MakeTestSurface(p, {big});
    h.tree.nodefaces = 0;
    copies = LinkNodeFaces(h, s);
    EXPECT_EQ(h.tree.nodefaces, 3);
    EXPECT_EQ(CountFaces(s->faces), 3);
    EXPECT_EQ(CountFaces(copies), 3);
    for (struct face *f = s->faces; f; f = f->next)
        EXPECT_NE(f->original, nullptr);
}

// ---------------------------------------------------------------------
// A leaf that only a crumb of a face reaches
// ---------------------------------------------------------------------

namespace {

// A solid brush record for the box lo..hi on x and 0..64 on y and z, its
// sides looking out of it as brush sides do.
struct brush *SolidBoxBrush(double xlo, double xhi)
{
    struct brush *b = AllocBrush();
    b->contents = CONTENTS_SOLID;
    b->mins[0] = xlo;
    b->maxs[0] = xhi;
    b->mins[1] = b->mins[2] = 0;
    b->maxs[1] = b->maxs[2] = 64;
    for (int i = 0; i < 6; i++) {
        int axis = i / 2;
        double c = (i % 2) ? (axis ? 64 : xhi) : (axis ? 0 : xlo);
        int side = (i % 2) ? 0 : 1;
        int planenum = AddTestPlane(axis == 0, axis == 1, axis == 2, c);
        struct face *f = MakeTestFace(planenum, side, AxialRect(axis, c, 0, 64, 0, 64));
        f->next = b->faces;
        b->faces = f;
    }
    return b;
}

// Contents of the leaf holding p.
int ContentsAt(struct node *root, double x, double y, double z)
{
    const vec3 p = {x, y, z};
    return PointInLeaf(TestPlaneTable(), root, p)->contents;
}

}  // namespace

// The box (0,0,0)-(64,64,64) looks out onto empty space; one more face,
// on x = c inside it, looks toward +x onto empty space. The leaf in front
// of that face, inside the box, is open by the faces alone. It turns solid
// only when that face is too small to bound it (narrower than a unit
// along an edge), the leaf is thick and a solid brush holds its middle.
TEST(SolidTreeLeaf, LeafOpenedOnlyByACrumbInsideABrushIsSolid)
{
    const std::vector<Pt> crumb = {{0, 10, 10}, {0, 50, 10}, {0, 10, 10.5}};   // 0.5 wide
    const std::vector<Pt> square = {{0, 10, 10}, {0, 20, 10}, {0, 20, 20}, {0, 10, 20}};
    struct Case {
        const char *what;
        double c;                    // the face's plane x = c
        const std::vector<Pt> *pts;  // the face, x taken from c
        double brushlo, brushhi;     // the solid brush's x extent; 0, 0 for none given
        int expected;                // contents of the leaf in front of the face
    } cases[] = {
        {"a crumb in a thick leaf inside the brush", 32, &crumb, 0, 64, CONTENTS_SOLID},
        {"no brushes given: the faces decide", 32, &crumb, 0, 0, CONTENTS_EMPTY},
        {"a face of some size bounds the leaf", 32, &square, 0, 64, CONTENTS_EMPTY},
        {"the brush does not hold the leaf's middle", 32, &crumb, 0, 32, CONTENTS_EMPTY},
        {"a thin leaf keeps its faces' contents", 63.5, &crumb, 0, 64, CONTENTS_EMPTY},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ResetCompile();
        Hull h = RunHull();
        SetWorldBox(h, 0, 0, 0, 64, 64, 64);
        BoxSurfaces box = MakeBox(CONTENTS_EMPTY, CONTENTS_SOLID, false);
        std::vector<Pt> pts = *k.pts;
        for (Pt &p : pts)
            p.x = k.c;
        int planenum = AddTestPlane(1, 0, 0, k.c);
        struct surface *inner = MakeTestSurface(planenum, {MakeTestFace(planenum, 0, pts)});
        inner->next = box.list;
        struct brush *solids = k.brushhi > k.brushlo ? SolidBoxBrush(k.brushlo, k.brushhi) : nullptr;

        struct node *root = SolidBSP(h, inner, true, nullptr, solids);

        double front = (k.c + 64) / 2;
        EXPECT_EQ(ContentsAt(root, front, 30, 30), k.expected);
        // Behind the face and outside the box nothing changes.
        EXPECT_EQ(ContentsAt(root, k.c / 2, 30, 30), CONTENTS_SOLID);
        EXPECT_EQ(ContentsAt(root, 70, 30, 30), CONTENTS_EMPTY);
    }
}

// Asked to hold such leaves, the build leaves them open as their faces
// make them, counts them as such, and lists them for the caller, who
// closes them once it knows the tree is kept; a leaf a face of some size
// bounds is not listed.
TEST(SolidTreeLeaf, LeafOpenedOnlyByACrumbIsHeldWhenAsked)
{
    const std::vector<Pt> crumb = {{32, 10, 10}, {32, 50, 10}, {32, 10, 10.5}};
    const std::vector<Pt> square = {{32, 10, 10}, {32, 20, 10}, {32, 20, 20}, {32, 10, 20}};
    for (const std::vector<Pt> *pts : {&crumb, &square}) {
        SCOPED_TRACE(pts == &crumb ? "crumb" : "square");
        int counts[2][2];   // solid and empty leaves, held and without brushes
        for (int held = 1; held >= 0; held--) {
            ResetCompile();
            Hull h = RunHull();
            SetWorldBox(h, 0, 0, 0, 64, 64, 64);
            BoxSurfaces box = MakeBox(CONTENTS_EMPTY, CONTENTS_SOLID, false);
            int planenum = AddTestPlane(1, 0, 0, 32);
            struct surface *inner = MakeTestSurface(planenum, {MakeTestFace(planenum, 0, *pts)});
            inner->next = box.list;
            std::vector<struct node *> list;

            struct node *root = held ? SolidBSP(h, inner, true, nullptr, SolidBoxBrush(0, 64), &list)
                                     : SolidBSP(h, inner, true);

            counts[held][0] = h.tree.c_solid;
            counts[held][1] = h.tree.c_empty;
            const vec3 front = {48, 30, 30};
            struct node *leaf = PointInLeaf(TestPlaneTable(), root, front);
            EXPECT_EQ(leaf->contents, CONTENTS_EMPTY);
            if (held && pts == &crumb) {
                ASSERT_EQ(list.size(), 1u);
                EXPECT_EQ(list[0], leaf);
            } else {
                EXPECT_TRUE(list.empty());
            }
        }
        EXPECT_EQ(counts[1][0], counts[0][0]);
        EXPECT_EQ(counts[1][1], counts[0][1]);
    }
}

TEST(SolidTreeDivide, FacesOfASurfaceOnOneSideGoWhereSplitFaceSendsThem)
{
    // Faces on the plane z = 5, divided by x = 0: the surface's bounds may
    // tell the side of all its faces, and each face still goes where
    // SplitFace would send it (a face whose points are not numbers, or that
    // has no point, to the back), in the reversed order of the list.
    struct Case {
        const char *what;
        std::vector<std::pair<double, double>> xs;   // x range of each face; NAN: points not numbers
        bool onnode;
        std::vector<int> front, back;   // face indices, in list order
    };
    const Case cases[] = {
        {"all in front", {{10, 20}, {30, 40}, {0.5, 2}}, false, {2, 1, 0}, {}},
        {"all behind", {{-20, -10}, {-40, -30}}, false, {}, {1, 0}},
        {"behind, one touching the plane", {{-20, -10}, {-5, 0.005}}, false, {}, {1, 0}},
        {"in front, one touching the plane", {{10, 20}, {-0.005, 5}}, false, {1, 0}, {}},
        {"in front, one not a number", {{10, 20}, {NAN, NAN}, {30, 40}}, false, {2, 0}, {1}},
        {"in front, one without points", {{10, 20}, {0, 0}, {30, 40}}, false, {2, 0}, {1}},
        {"behind, one not a number", {{-20, -10}, {NAN, NAN}}, false, {}, {1, 0}},
        {"on the node, in front", {{10, 20}, {30, 40}}, true, {1, 0}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetCompile();
        int split = AddTestPlane(1, 0, 0, 0);
        int p = AddTestPlane(0, 0, 1, 5);
        std::vector<struct face *> fs;
        for (const auto &x : c.xs) {
            struct face *f = MakeTestFace(p, 0, AxialRect(2, 5, x.first, x.second, 0, 64));
            if (x.first == 0 && x.second == 0)
                f->numpoints = 0;
            fs.push_back(f);
        }
        struct surface *s = AllocSurface();
        s->planenum = p;
        s->onnode = c.onnode;
        for (size_t i = fs.size(); i-- > 0;) {
            fs[i]->next = s->faces;
            s->faces = fs[i];
        }
        CalcSurfaceInfo(s);
        struct surface *front, *back;
        DividePlane(TestPlaneTable(), s, &TestPlaneTable()[split], &front, &back);
        auto order = [&](const struct surface *part) {
            std::vector<int> got;
            for (const struct face *f = part ? part->faces : nullptr; f; f = f->next)
                got.push_back((int)(std::find(fs.begin(), fs.end(), f) - fs.begin()));
            return got;
        };
        EXPECT_EQ(order(front), c.front);
        EXPECT_EQ(order(back), c.back);
        EXPECT_EQ(front == nullptr, c.front.empty());
        EXPECT_EQ(back == nullptr, c.back.empty());
    }
}
