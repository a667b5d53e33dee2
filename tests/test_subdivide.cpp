#include <algorithm>

#include "treefixture.h"

namespace {

// The subdivision walk of the tree builder over a face list.
void SubdivideList(struct face **head)
{
    struct face **prev = head;
    while (*prev) {
        SubdivideFace(TestHull(), *prev, prev);
        prev = &(*prev)->next;
    }
}

double MinCoord(const struct face *f, int axis)
{
    double v = 1e30;
    for (int i = 0; i < f->numpoints; i++)
        v = std::min(v, f->pts[i][axis]);
    return v;
}

double MaxCoord(const struct face *f, int axis)
{
    double v = -1e30;
    for (int i = 0; i < f->numpoints; i++)
        v = std::max(v, f->pts[i][axis]);
    return v;
}

// A face on z = 0 spanning x0..x1 and y0..y1.
struct face *FloorFace(double x0, double x1, double y0, double y1, int tex)
{
    int p = TestPlanes().count ? 0 : AddTestPlane(0, 0, 1, 0);
    return MakeTestFace(p, 0, AxialRect(2, 0, x0, x1, y0, y1), CONTENTS_EMPTY, CONTENTS_SOLID, tex);
}

}  // namespace

TEST(FaceSubdivide, StripsAlongS)
{
    ResetCompile();
    int tex = AddTestTexinfo({1, 0, 0, 0}, {0, 1, 0, 0});
    struct face *head = FloorFace(0, 600, 0, 100, tex);
    SubdivideList(&head);
    ASSERT_EQ(CountFaces(head), 3);
    const double lo[3] = {0, 224, 448}, hi[3] = {224, 448, 600};
    int i = 0;
    for (struct face *f = head; f; f = f->next, i++) {
        EXPECT_EQ(MinCoord(f, 0), lo[i]) << "strip " << i;
        EXPECT_EQ(MaxCoord(f, 0), hi[i]) << "strip " << i;
        EXPECT_EQ(MinCoord(f, 1), 0);
        EXPECT_EQ(MaxCoord(f, 1), 100);
    }
}

TEST(FaceSubdivide, StripsAlongTAndBoth)
{
    ResetCompile();
    int tex = AddTestTexinfo({1, 0, 0, 0}, {0, 1, 0, 0});
    struct face *head = FloorFace(0, 100, 0, 600, tex);
    SubdivideList(&head);
    ASSERT_EQ(CountFaces(head), 3);
    EXPECT_EQ(MaxCoord(head, 1), 224);
    EXPECT_EQ(MaxCoord(head->next, 1), 448);

    // 500 x 500: three strips along s, each cut three ways along t.
    head = FloorFace(0, 500, 0, 500, tex);
    SubdivideList(&head);
    EXPECT_EQ(CountFaces(head), 9);
    for (struct face *f = head; f; f = f->next) {
        EXPECT_LE(MaxCoord(f, 0) - MinCoord(f, 0), 240);
        EXPECT_LE(MaxCoord(f, 1) - MinCoord(f, 1), 240);
    }
    // The first strip along s is finished along t before the rest of s.
    EXPECT_EQ(MaxCoord(head, 0), 224);
    EXPECT_EQ(MaxCoord(head->next, 0), 224);
    EXPECT_EQ(MaxCoord(head->next->next, 0), 224);
    EXPECT_EQ(MaxCoord(head->next->next->next, 0), 448);
}

TEST(FaceSubdivide, LimitIs240)
{
    ResetCompile();
    int tex = AddTestTexinfo({1, 0, 0, 0}, {0, 1, 0, 0});
    struct face *f = FloorFace(0, 240, 0, 240, tex);
    struct face *head = f;
    SubdivideList(&head);
    EXPECT_EQ(head, f);
    EXPECT_EQ(f->next, nullptr);
    EXPECT_EQ(f->numpoints, 4);

    head = FloorFace(0, 240.5, 0, 240, tex);
    SubdivideList(&head);
    ASSERT_EQ(CountFaces(head), 2);
    EXPECT_EQ(MaxCoord(head, 0), 224);
    EXPECT_EQ(MaxCoord(head->next, 0) - MinCoord(head->next, 0), 16.5);
}

TEST(FaceSubdivide, SkyAndLiquidStayWhole)
{
    ResetCompile();
    int tex = AddTestTexinfo({1, 0, 0, 0}, {0, 1, 0, 0}, TEXFLAG_SKY_LIQUID);
    struct face *f = FloorFace(0, 1000, 0, 1000, tex);
    struct face *head = f;
    SubdivideList(&head);
    EXPECT_EQ(head, f);
    EXPECT_EQ(f->next, nullptr);
}

TEST(FaceSubdivide, ScaleCountsOffsetDoesNot)
{
    ResetCompile();
    // Texture scale 2: half a texel per unit, so 600 units are 300 texels
    // and the cut falls 448 units above the low end.
    int scaled = AddTestTexinfo({0.5f, 0, 0, 0}, {0, 0.5f, 0, 0});
    int offset = AddTestTexinfo({1, 0, 0, 77}, {0, 1, 0, -130});
    struct face *head = FloorFace(0, 600, 0, 400, scaled);
    SubdivideList(&head);
    ASSERT_EQ(CountFaces(head), 2);
    EXPECT_EQ(MaxCoord(head, 0), 448);
    EXPECT_EQ(MinCoord(head->next, 0), 448);

    head = FloorFace(0, 600, 0, 100, offset);
    SubdivideList(&head);
    ASSERT_EQ(CountFaces(head), 3);
    EXPECT_EQ(MaxCoord(head, 0), 224);
    EXPECT_EQ(MaxCoord(head->next, 0), 448);
}

TEST(FaceSubdivide, OneCallCutsOnceAndRelinks)
{
    ResetCompile();
    int tex = AddTestTexinfo({1, 0, 0, 0}, {0, 1, 0, 0});
    struct face *first = FloorFace(-50, -10, 0, 10, tex);
    struct face *big = FloorFace(0, 600, 0, 100, tex);
    struct face *last = FloorFace(700, 710, 0, 10, tex);
    first->next = big;
    big->next = last;

    SubdivideFace(TestHull(), big, &first->next);
    // The low piece takes the face's place; the remainder follows it
    // uncut and leads on to the old successor.
    struct face *back = first->next;
    ASSERT_NE(back, nullptr);
    struct face *front = back->next;
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(front->next, last);
    EXPECT_EQ(MinCoord(back, 0), 0);
    EXPECT_EQ(MaxCoord(back, 0), 224);
    EXPECT_EQ(MinCoord(front, 0), 224);
    EXPECT_EQ(MaxCoord(front, 0), 600);
    // The face's own record carries the low piece (a quad has the room).
    EXPECT_EQ(back, big);
    EXPECT_NE(front, big);
    EXPECT_ALLOCATED(front);
}

TEST(FaceSubdivide, ExtentIsSinglePrecision)
{
    ResetCompile();
    int tex = AddTestTexinfo({1, 0, 0, 0}, {0, 1, 0, 0});
    // The minimum 0.3 is held as a float, and the cut position 224 above it
    // is a float sum too.
    struct face *head = FloorFace(0.3, 600, 0, 100, tex);
    SubdivideFace(TestHull(), head, &head);
    EXPECT_EQ(MaxCoord(head, 0), (double)(0.3f + 224.0f));
    EXPECT_NE(MaxCoord(head, 0), 224.3);
}

TEST(FaceSubdivide, FacesBeyondAnyStartValueMeasureTheirOwnRange)
{
    ResetCompile();
    int tex = AddTestTexinfo({1, 0, 0, 0}, {0, 1, 0, 0});
    // Wholly above 9999 and wholly below -9999: 100 texels wide, left whole.
    for (double x : {10200.0, -10300.0}) {
        SCOPED_TRACE(x);
        struct face *head = FloorFace(x, x + 100, 0, 10, tex);
        struct face *f = head;
        SubdivideList(&head);
        EXPECT_EQ(head, f);
        EXPECT_EQ(head->next, nullptr);
    }
    // 500 texels wide from 12000: cut 224 above the face's own minimum.
    struct face *head = FloorFace(12000, 12500, 0, 10, tex);
    SubdivideList(&head);
    ASSERT_EQ(CountFaces(head), 3);
    EXPECT_EQ(MinCoord(head, 0), 12000);
    EXPECT_EQ(MaxCoord(head, 0), 12224);
    EXPECT_EQ(MaxCoord(head->next, 0), 12448);
    EXPECT_EQ(MaxCoord(head->next->next, 0), 12500);

    // The same through the texture scale: a room wall far out, drawn at
    // scale 0.25 (4 texels a unit), 64 units wide.
    int quarter = AddTestTexinfo({4, 0, 0, 0}, {0, 4, 0, 0});
    head = FloorFace(3000, 3064, 0, 10, quarter);
    SubdivideList(&head);
    EXPECT_EQ(CountFaces(head), 2);
    EXPECT_EQ(MaxCoord(head, 0), 3056);
}

TEST(FaceRegather, CollectsNodeFacesAndReleasesEmptied)
{
    ResetCompile();
    struct brushset bs = {};
    bs.maxs[0] = bs.maxs[1] = bs.maxs[2] = 64;
    Hull h = RunHull();
    h.brushset = &bs;
    AddTestTexinfo({1, 0, 0, 0}, {0, 1, 0, 0});
    int planes6[6];
    struct surface *s[6];
    for (int i = 0; i < 6; i++) {
        int axis = i / 2;
        double c = (i % 2) ? 64 : 0;
        planes6[i] = AddTestPlane(axis == 0, axis == 1, axis == 2, c);
        s[i] = MakeTestSurface(planes6[i], {MakeTestFace(planes6[i], (i % 2) ? 0 : 1, AxialRect(axis, c, 0, 64, 0, 64))});
    }
    struct node *root = SolidBSP(h, SurfaceList({s[0], s[1], s[2], s[3], s[4], s[5]}), true);
    // Empty the faces on x = 0 and y = 64, as the outside fill does.
    std::vector<struct face *> emptied;
    std::vector<struct node *> stack = {root};
    while (!stack.empty()) {
        struct node *n = stack.back();
        stack.pop_back();
        if (n->planenum == -1)
            continue;
        for (struct face *f = n->faces; f; f = f->next)
            if (f->planenum == planes6[0] || f->planenum == planes6[3]) {
                f->numpoints = 0;
                emptied.push_back(f);
            }
        stack.push_back(n->children[0]);
        stack.push_back(n->children[1]);
    }
    // A stale list head from an earlier pass must not come back.
    struct face *stale = MakeTestFace(planes6[0], 0, AxialRect(0, 0, 0, 1, 0, 1));
    h.csg.validfaces.resize(TestPlanes().count);
    h.csg.validfaces[planes6[0]] = stale;

    struct surface *gathered = GatherNodeFaces(h, root);
    ASSERT_EQ(emptied.size(), 2u);
    for (struct face *f : emptied)
        EXPECT_RELEASED(f);
    EXPECT_ALLOCATED(stale);   // not the gather's to release
    // One surface per remaining plane, highest plane index first.
    const int expect[4] = {planes6[5], planes6[4], planes6[2], planes6[1]};
    int i = 0;
    for (struct surface *g = gathered; g; g = g->next, i++) {
        ASSERT_LT(i, 4);
        EXPECT_EQ(g->planenum, expect[i]);
        ASSERT_EQ(CountFaces(g->faces), 1);
        EXPECT_EQ(g->faces->planenum, g->planenum);
        EXPECT_EQ(g->faces->numpoints, 4);
        EXPECT_NE(g->faces, stale);
        // Bounds computed from the face.
        const struct plane *pl = &TestPlaneTable()[g->planenum];
        EXPECT_EQ(g->mins[pl->type], pl->dist);
        EXPECT_EQ(g->maxs[pl->type], pl->dist);
        EXPECT_EQ(g->maxs[(pl->type + 1) % 3], 64);
    }
    EXPECT_EQ(i, 4);
    EXPECT_EQ(h.csg.validfaces[planes6[0]], nullptr);
}

TEST(FaceRegather, PlaneListOrderIsReversedPreOrder)
{
    ResetCompile();
    int p0 = AddTestPlane(1, 0, 0, 0);
    int p1 = AddTestPlane(0, 1, 0, 0);
    // root (faces f1, f2 on p0) -> front node (f3 on p0, g on p1), back leaf
    struct face *f1 = MakeTestFace(p0, 0, AxialRect(0, 0, 0, 1, 0, 1));
    struct face *f2 = MakeTestFace(p0, 0, AxialRect(0, 0, 1, 2, 0, 1));
    struct face *f3 = MakeTestFace(p0, 1, AxialRect(0, 0, 2, 3, 0, 1));
    struct face *g = MakeTestFace(p1, 0, AxialRect(1, 0, 0, 1, 0, 1));
    struct node *root = AllocNode();
    struct node *inner = AllocNode();
    root->planenum = p1;
    root->faces = f1;
    f1->next = f2;
    root->children[0] = inner;
    root->children[1] = AllocNode();
    root->children[1]->planenum = -1;
    inner->planenum = p0;
    inner->faces = f3;
    f3->next = g;
    for (int c = 0; c < 2; c++) {
        inner->children[c] = AllocNode();
        inner->children[c]->planenum = -1;
        inner->children[c]->markfaces = (struct face **)AllocRecord(2 * sizeof(struct face *));
        inner->children[c]->markfaces[0] = f3;
        inner->children[c]->markfaces[1] = nullptr;
    }
    Hull h = RunHull();
    struct surface *gathered = GatherNodeFaces(h, root);
    ASSERT_NE(gathered, nullptr);
    EXPECT_EQ(gathered->planenum, p1);
    EXPECT_EQ(gathered->faces, g);
    ASSERT_NE(gathered->next, nullptr);
    EXPECT_EQ(gathered->next->planenum, p0);
    struct face *l = gathered->next->faces;
    ASSERT_EQ(CountFaces(l), 3);
    EXPECT_EQ(l, f3);
    EXPECT_EQ(l->next, f2);
    EXPECT_EQ(l->next->next, f1);
    EXPECT_EQ(gathered->next->next, nullptr);
}
