// Portal generation: box portals, cutting node portals down the tree,
// portal list maintenance.
#include <algorithm>
#include <cmath>
#include <vector>

#include "treefixture.h"

using namespace nodetree;

namespace {

// The node's portal list in list order; checks that every portal in it
// has the node on one side.
std::vector<struct portal *> PortalList(struct node *n)
{
    std::vector<struct portal *> list;
    for (struct portal *p = n->portals; p;) {
        list.push_back(p);
        if (p->nodes[0] == n)
            p = p->next[0];
        else if (p->nodes[1] == n)
            p = p->next[1];
        else {
            ADD_FAILURE() << "portal in the list does not bound the node";
            break;
        }
        if (list.size() > 1000) {
            ADD_FAILURE() << "portal list does not end";
            break;
        }
    }
    return list;
}

// Every point of the portal's winding lies on its plane, and the portal
// is in the lists of both its nodes.
void ExpectPortalSound(struct portal *p)
{
    ASSERT_NE(p->winding, nullptr);
    ASSERT_GE(p->winding->numpoints, 3);
    const struct plane &pl = TestPlaneTable()[p->planenum];
    for (int i = 0; i < p->winding->numpoints; i++)
        EXPECT_NEAR(DotProduct(p->winding->points[i], pl.normal), pl.dist, 0.01);
    for (int s = 0; s < 2; s++) {
        ASSERT_NE(p->nodes[s], nullptr);
        std::vector<struct portal *> l = PortalList(p->nodes[s]);
        EXPECT_NE(std::find(l.begin(), l.end(), p), l.end());
    }
}

void WindingBounds(const struct winding *w, vec3 mins, vec3 maxs)
{
    for (int i = 0; i < 3; i++) {
        mins[i] = 1e30;
        maxs[i] = -1e30;
    }
    for (int j = 0; j < w->numpoints; j++)
        for (int i = 0; i < 3; i++) {
            mins[i] = std::min(mins[i], w->points[j][i]);
            maxs[i] = std::max(maxs[i], w->points[j][i]);
        }
}

// The portal whose winding lies in the plane coordinate[axis] == value.
struct portal *PortalAt(struct node *n, int axis, double value)
{
    for (struct portal *p : PortalList(n)) {
        vec3 mins, maxs;
        WindingBounds(p->winding, mins, maxs);
        if (mins[axis] == value && maxs[axis] == value)
            return p;
    }
    return nullptr;
}

// A square on the plane at x, from -half to half along y and z.
struct winding *SquareAt(double x, double half)
{
    return MakeTestWinding({{x, -half, half}, {x, half, half}, {x, half, -half}, {x, -half, -half}});
}

}  // namespace

TEST(PortalGen, SingleLeafGetsTheSixBoxFaces)
{
    ResetCompile();
    Hull h = RunHull();
    SetWorldBounds(h, -64, 64);

    struct node *leaf = Leaf(CONTENTS_EMPTY);
    PortalizeWorld(h, leaf);

    std::vector<struct portal *> list = PortalList(leaf);
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(PortalList(&h.portals.outside_node), list);   // same portals, same order
    EXPECT_EQ(h.portals.outside_node.contents, CONTENTS_SOLID);

    // Each winding is the full 176-unit rectangle of one face of the box.
    for (int axis = 0; axis < 3; axis++) {
        for (double v : {-88.0, 88.0}) {
            struct portal *p = PortalAt(leaf, axis, v);
            ASSERT_NE(p, nullptr) << "axis " << axis << " at " << v;
            ExpectPortalSound(p);
            EXPECT_EQ(p->winding->numpoints, 4);
            vec3 mins, maxs;
            WindingBounds(p->winding, mins, maxs);
            for (int i = 0; i < 3; i++) {
                if (i == axis)
                    continue;
                EXPECT_EQ(mins[i], -88);
                EXPECT_EQ(maxs[i], 88);
            }
            // The low faces have the world in front, the high faces the
            // outside.
            if (v < 0) {
                EXPECT_EQ(p->nodes[0], leaf);
                EXPECT_EQ(p->nodes[1], &h.portals.outside_node);
            } else {
                EXPECT_EQ(p->nodes[0], &h.portals.outside_node);
                EXPECT_EQ(p->nodes[1], leaf);
            }
        }
    }
    // The portal made last (high z) heads both lists.
    EXPECT_EQ(list[0], PortalAt(leaf, 2, 88));

    std::vector<const void *> blocks = PortalBlocks(list);
    FreeAllPortals(leaf);
    EXPECT_EQ(leaf->portals, nullptr);
    EXPECT_EQ(h.portals.outside_node.portals, nullptr);
    ExpectReleased(blocks);
}

TEST(PortalGen, SplitAtXZeroDividesTheBox)
{
    ResetCompile();
    Hull h = RunHull();
    SetWorldBounds(h, -64, 64);

    struct node *front = Leaf(CONTENTS_EMPTY);
    struct node *back = Leaf(CONTENTS_EMPTY);
    struct node *root = Split(AxisPlane(0, 0), front, back);
    PortalizeWorld(h, root);

    EXPECT_EQ(root->portals, nullptr);
    EXPECT_EQ(PortalList(front).size(), 6u);
    EXPECT_EQ(PortalList(back).size(), 6u);
    EXPECT_EQ(PortalList(&h.portals.outside_node).size(), 10u);
    std::vector<struct portal *> all = TreePortals(root, &h.portals.outside_node);
    EXPECT_EQ(all.size(), 11u);

    // The node portal: the square x = 0, front child in front.
    struct portal *np = PortalAt(front, 0, 0);
    ASSERT_NE(np, nullptr);
    EXPECT_EQ(np->planenum, root->planenum);
    EXPECT_EQ(np->nodes[0], front);
    EXPECT_EQ(np->nodes[1], back);
    vec3 mins, maxs;
    WindingBounds(np->winding, mins, maxs);
    EXPECT_EQ(mins[1], -88);
    EXPECT_EQ(maxs[1], 88);
    EXPECT_EQ(mins[2], -88);
    EXPECT_EQ(maxs[2], 88);

    // The end faces go whole to one child each.
    EXPECT_EQ(PortalAt(front, 0, 88), PortalAt(&h.portals.outside_node, 0, 88));
    EXPECT_EQ(PortalAt(front, 0, -88), nullptr);
    EXPECT_EQ(PortalAt(back, 0, 88), nullptr);
    struct portal *lowx = PortalAt(back, 0, -88);
    ASSERT_NE(lowx, nullptr);
    EXPECT_EQ(lowx->nodes[0], back);
    EXPECT_EQ(lowx->nodes[1], &h.portals.outside_node);

    // The four side faces are cut at x = 0; each half keeps its
    // orientation.
    for (struct node *child : {front, back}) {
        for (int axis = 1; axis < 3; axis++) {
            for (double v : {-88.0, 88.0}) {
                struct portal *p = PortalAt(child, axis, v);
                ASSERT_NE(p, nullptr);
                ExpectPortalSound(p);
                WindingBounds(p->winding, mins, maxs);
                EXPECT_EQ(child == front ? mins[0] : maxs[0], 0);
                EXPECT_EQ(child == front ? maxs[0] : mins[0], child == front ? 88 : -88);
                EXPECT_EQ(p->nodes[v < 0 ? 0 : 1], child);
                EXPECT_EQ(p->nodes[v < 0 ? 1 : 0], &h.portals.outside_node);
            }
        }
    }
    for (struct portal *p : PortalList(&h.portals.outside_node))
        ExpectPortalSound(p);

    std::vector<const void *> blocks = PortalBlocks(all);
    FreeAllPortals(root);
    EXPECT_EQ(front->portals, nullptr);
    EXPECT_EQ(back->portals, nullptr);
    EXPECT_EQ(h.portals.outside_node.portals, nullptr);
    ExpectReleased(blocks);
}

namespace {

// "node" for the x = 0 portal; otherwise the box face ("lox", "hiz", ...)
// and, for faces cut at x = 0, the half it covers ("/f" for x >= 0).
std::string SplitLabel(struct portal *p)
{
    vec3 mins, maxs;
    WindingBounds(p->winding, mins, maxs);
    for (int axis = 0; axis < 3; axis++) {
        if (mins[axis] != maxs[axis])
            continue;
        if (axis == 0 && mins[0] == 0)
            return "node";
        std::string label = std::string(mins[axis] < 0 ? "lo" : "hi") + "xyz"[axis];
        if (axis != 0)
            label += mins[0] >= 0 ? "/f" : "/b";
        return label;
    }
    return "?";
}

std::vector<std::string> SplitLabels(struct node *n)
{
    std::vector<std::string> labels;
    for (struct portal *p : PortalList(n))
        labels.push_back(SplitLabel(p));
    return labels;
}

}  // namespace

TEST(PortalGen, SplitListOrders)
{
    // The pushed-down portals are relinked at the heads of the lists in the
    // parent's list order, the front half before the back half.
    ResetCompile();
    Hull h = RunHull();
    SetWorldBounds(h, -64, 64);
    struct node *front = Leaf(CONTENTS_EMPTY);
    struct node *back = Leaf(CONTENTS_EMPTY);
    struct node *root = Split(AxisPlane(0, 0), front, back);
    PortalizeWorld(h, root);

    using L = std::vector<std::string>;
    EXPECT_EQ(SplitLabels(&h.portals.outside_node),
              (L{"lox", "hix", "loy/b", "loy/f", "hiy/b", "hiy/f", "loz/b", "loz/f", "hiz/b", "hiz/f"}));
    EXPECT_EQ(SplitLabels(front), (L{"hix", "loy/f", "hiy/f", "loz/f", "hiz/f", "node"}));
    EXPECT_EQ(SplitLabels(back), (L{"lox", "loy/b", "hiy/b", "loz/b", "hiz/b", "node"}));
    FreeAllPortals(root);
}

TEST(PortalGen, DeeperTreeKeepsEveryPortalSound)
{
    ResetCompile();
    Hull h = RunHull();
    SetWorldBounds(h, -64, 64);
    // x = 0, then y = 16 on the front side and a tilted plane on the back.
    struct plane tilt = {};
    tilt.normal[0] = 0.6;
    tilt.normal[2] = 0.8;
    tilt.dist = -10;
    int side;
    int tiltnum = FindPlane(TestPlanes(), &tilt, &side);
    struct node *a = Leaf(CONTENTS_EMPTY), *b = Leaf(CONTENTS_WATER);
    struct node *c = Leaf(CONTENTS_EMPTY), *d = Leaf(CONTENTS_SOLID);
    struct node *root = Split(AxisPlane(0, 0), Split(AxisPlane(1, 16), a, b), Split(tiltnum, c, d));
    PortalizeWorld(h, root);

    EXPECT_EQ(root->portals, nullptr);
    EXPECT_EQ(root->children[0]->portals, nullptr);
    EXPECT_EQ(root->children[1]->portals, nullptr);
    int total = 0;
    for (struct node *leaf : {a, b, c, d}) {
        for (struct portal *p : PortalList(leaf)) {
            ExpectPortalSound(p);
            total++;
        }
    }
    // A portal between two leaves is in two leaf lists, one to the outside
    // in one.
    std::vector<struct portal *> out = PortalList(&h.portals.outside_node);
    for (struct portal *p : out)
        ExpectPortalSound(p);
    std::vector<struct portal *> all = TreePortals(root, &h.portals.outside_node);
    EXPECT_EQ(total, 2 * (int)all.size() - (int)out.size());

    std::vector<const void *> blocks = PortalBlocks(all);
    FreeAllPortals(root);
    EXPECT_TRUE(TreePortals(root, &h.portals.outside_node).empty());
    ExpectReleased(blocks);
}

TEST(PortalGen, WindingOnTheNodePlaneGoesBack)
{
    Hull h = RunHull();
    // A portal within 0.01 of the node's plane counts as behind it; one
    // point 0.02 in front sends it to the front.
    struct Case {
        double x[4];
        bool toback;
    } cases[] = {
        {{0.01, 0.01, -0.005, 0}, true},
        {{-0.01, 0, 0.01, 0}, true},
        {{0.02, 0, 0, 0}, false},
    };
    for (const Case &c : cases) {
        ResetCompile();
        struct node *front = Leaf(CONTENTS_EMPTY), *back = Leaf(CONTENTS_EMPTY);
        struct node *other = Leaf(CONTENTS_EMPTY);
        struct node *n = Split(AxisPlane(0, 0), front, back);

        struct portal *p = AllocPortal();
        p->planenum = AxisPlane(1, -1000);   // leaves the node's region whole
        p->winding = SquareAt(0, 10);
        for (int i = 0; i < 4; i++)
            p->winding->points[i][0] = c.x[i];
        AddPortalToNodes(p, n, other);

        CutNodePortals_r(h, n);
        struct node *expected = c.toback ? back : front;
        EXPECT_EQ(p->nodes[0], expected) << c.x[0];
        EXPECT_EQ(p->nodes[1], other);
        EXPECT_EQ(PortalList(expected).size(), 2u);   // p and the node portal
        EXPECT_EQ(PortalList(c.toback ? front : back).size(), 1u);
        EXPECT_EQ(PortalList(other).size(), 1u);
    }
}

TEST(PortalGen, PortalBehindItsPlaneMovesToTheChildOnItsSide)
{
    Hull h = RunHull();
    // The node is behind the portal's plane (nodes[1]); after the cut the
    // halves still have the far node in front.
    ResetCompile();
    struct node *front = Leaf(CONTENTS_EMPTY), *back = Leaf(CONTENTS_EMPTY);
    struct node *other = Leaf(CONTENTS_EMPTY);
    struct node *n = Split(AxisPlane(1, 0), front, back);

    struct portal *p = AllocPortal();
    p->planenum = AxisPlane(0, 50);
    p->winding = SquareAt(50, 40);
    AddPortalToNodes(p, other, n);
    CutNodePortals_r(h, n);

    std::vector<struct portal *> ol = PortalList(other);
    ASSERT_EQ(ol.size(), 2u);
    for (struct portal *q : ol) {
        ExpectPortalSound(q);
        EXPECT_EQ(q->nodes[0], other);
        vec3 mins, maxs;
        WindingBounds(q->winding, mins, maxs);
        EXPECT_EQ(q->nodes[1], mins[1] >= 0 ? front : back);
    }
    // The new node portal was clipped to x <= 50 by the portal's plane.
    struct portal *np = PortalAt(front, 1, 0);
    ASSERT_NE(np, nullptr);
    vec3 mins, maxs;
    WindingBounds(np->winding, mins, maxs);
    EXPECT_EQ(maxs[0], 50);
    EXPECT_EQ(mins[0], -8192);
}

TEST(PortalGen, NewPortalClippedAwayWarnsAndIsReleased)
{
    Hull h = RunHull();
    ResetCompile();
    struct node *front = Leaf(CONTENTS_EMPTY), *back = Leaf(CONTENTS_EMPTY);
    struct node *other = Leaf(CONTENTS_EMPTY);
    struct node *n = Split(AxisPlane(0, 0), front, back);

    // The node's region lies beyond x = 100, away from its own plane.
    struct portal *p = AllocPortal();
    p->planenum = AxisPlane(0, 100);
    p->winding = SquareAt(100, 10);
    AddPortalToNodes(p, n, other);
    struct winding *w = p->winding;

    testing::internal::CaptureStdout();
    HeapWatch watch;
    CutNodePortals_r(h, n);
    watch.Close();
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, "WARNING: CutNodePortals_r:new portal was clipped away\n");
    ExpectLeftExactly(watch, {});   // the node's winding went back
    // No node portal is linked anywhere; the old portal moves whole.
    std::vector<struct portal *> all = TreePortals(n, other);
    EXPECT_EQ(all, std::vector<struct portal *>{p});
    EXPECT_EQ(PortalList(front), std::vector<struct portal *>{p});
    EXPECT_EQ(back->portals, nullptr);
    EXPECT_EQ(p->winding, w);
    EXPECT_EQ(w->numpoints, 4);
}

TEST(PortalGen, ListMaintenance)
{
    ResetCompile();
    struct node *a = Leaf(CONTENTS_EMPTY), *b = Leaf(CONTENTS_EMPTY), *c = Leaf(CONTENTS_EMPTY);
    struct portal *p1 = AllocPortal(), *p2 = AllocPortal(), *p3 = AllocPortal();
    AddPortalToNodes(p1, a, b);
    AddPortalToNodes(p2, b, a);
    AddPortalToNodes(p3, a, c);
    EXPECT_EQ(PortalList(a), (std::vector<struct portal *>{p3, p2, p1}));
    EXPECT_EQ(PortalList(b), (std::vector<struct portal *>{p2, p1}));

    // Removing from the middle of a's list, where p2 has a on its back.
    RemovePortalFromNode(p2, a);
    EXPECT_EQ(PortalList(a), (std::vector<struct portal *>{p3, p1}));
    EXPECT_EQ(p2->nodes[1], nullptr);
    EXPECT_EQ(p2->nodes[0], b);
    EXPECT_EQ(p2->next[1], p1);   // its own links keep their values
    RemovePortalFromNode(p2, b);
    EXPECT_EQ(PortalList(b), (std::vector<struct portal *>{p1}));

    EXPECT_FATAL(AddPortalToNodes(p1, a, c), "AddPortalToNode: allready included");
    EXPECT_FATAL(AddPortalToNodes(p3, c, b), "AddPortalToNode: allready included");
    // Unlinked from both nodes, a portal can be linked again.
    AddPortalToNodes(p2, c, b);
    EXPECT_EQ(PortalList(c), (std::vector<struct portal *>{p2, p3}));
    // c's list holds p2 and p3.
    EXPECT_FATAL(RemovePortalFromNode(p1, c), "RemovePortalFromNode: portal not in leaf");
    // A list that passes through a portal not bounding the node.
    struct node *d = Leaf(CONTENTS_EMPTY);
    d->portals = p1;
    EXPECT_FATAL(RemovePortalFromNode(p3, d), "RemovePortalFromNode: portal not bounding leaf");
    EXPECT_FATAL(RemovePortalFromNode(p1, d), "RemovePortalFromNode: portal not bounding leaf");
}

TEST(PortalGen, MislinkedPortalIsFatal)
{
    Hull h = RunHull();
    ResetCompile();
    struct node *a = Leaf(CONTENTS_EMPTY), *b = Leaf(CONTENTS_EMPTY);
    struct node *n = Split(AxisPlane(0, 0), Leaf(CONTENTS_EMPTY), Leaf(CONTENTS_EMPTY));
    struct portal *p = AllocPortal();
    p->planenum = AxisPlane(1, 0);
    p->winding = SquareAt(0, 10);
    AddPortalToNodes(p, a, b);
    n->portals = p;
    EXPECT_FATAL(CutNodePortals_r(h, n), "CutNodePortals_r: mislinked portal");
}

TEST(PortalGen, InvertedWorldBoxIsFatal)
{
    ResetCompile();
    Hull h = RunHull();
    SetWorldBounds(h, 100, -100);   // the grown box is inside out
    EXPECT_FATAL(PortalizeWorld(h, Leaf(CONTENTS_EMPTY)), "MakeHeadnodePortals: box portal was clipped away");
}

TEST(PortalGen, FreeingOneSubtreeLeavesTheOtherListsInOrder)
{
    ResetCompile();
    Hull h = RunHull();
    SetWorldBounds(h, -64, 64);
    struct node *a = Leaf(CONTENTS_EMPTY), *b = Leaf(CONTENTS_WATER);
    struct node *c = Leaf(CONTENTS_EMPTY), *d = Leaf(CONTENTS_EMPTY);
    struct node *sub = Split(AxisPlane(1, 16), a, b);
    struct node *root = Split(AxisPlane(0, 0), sub, Split(AxisPlane(2, -8), c, d));
    PortalizeWorld(h, root);

    // What the lists outside the subtree keep: their portals that bound
    // neither a nor b, in their order.
    auto freed = [&](const struct portal *p) {
        return p->nodes[0] == a || p->nodes[0] == b || p->nodes[1] == a || p->nodes[1] == b;
    };
    std::vector<struct node *> others = {c, d, &h.portals.outside_node};
    std::vector<std::vector<struct portal *>> want;
    std::vector<struct portal *> gone;
    for (struct node *n : others) {
        want.emplace_back();
        for (struct portal *p : PortalList(n))
            if (!freed(p))
                want.back().push_back(p);
    }
    for (struct node *n : {a, b})
        for (struct portal *p : PortalList(n))
            if (std::find(gone.begin(), gone.end(), p) == gone.end())
                gone.push_back(p);
    std::vector<const void *> goneblocks = PortalBlocks(gone);
    std::vector<struct portal *> all = TreePortals(root, &h.portals.outside_node);

    FreeAllPortals(sub);
    EXPECT_EQ(a->portals, nullptr);
    EXPECT_EQ(b->portals, nullptr);
    ExpectReleased(goneblocks);
    // Every other portal stays.
    std::vector<struct portal *> kept = TreePortals(root, &h.portals.outside_node);
    EXPECT_EQ(kept.size() + gone.size(), all.size());
    for (struct portal *p : kept)
        EXPECT_EQ(std::find(gone.begin(), gone.end(), p), gone.end());
    for (size_t i = 0; i < others.size(); i++) {
        std::vector<struct portal *> list = PortalList(others[i]);
        EXPECT_EQ(list, want[i]) << "list " << i;
        // Each prev link names the portal before it, and unlinking through
        // it still works.
        for (size_t k = 0; k < list.size(); k++) {
            int side = list[k]->nodes[0] == others[i] ? 0 : 1;
            EXPECT_EQ(list[k]->prev[side], k ? list[k - 1] : nullptr) << "list " << i << " entry " << k;
        }
    }
    FreeAllPortals(root);
    EXPECT_EQ(h.portals.outside_node.portals, nullptr);
}

TEST(PortalGen, NewPortalIsTheBaseSquareClippedInListOrder)
{
    // A slanted node inside the box: its new portal must be the square on
    // its plane clipped by each box portal's plane in the node's list
    // order, point for point, with the room the last clip's winding had.
    struct Case {
        double nx, ny, nz, dist;
    } cases[] = {
        {0.6, 0, 0.8, -10},
        {0.48, 0.6, 0.64, 5.5},
        {-0.36, 0.48, 0.8, 30},
        {0, 0, 1, 87.995},   // within 0.01 of the top: every point on it
    };
    for (const Case &c : cases) {
        ResetCompile();
        Hull h = RunHull();
        SetWorldBounds(h, -64, 64);
        struct plane pl = {};
        pl.normal[0] = c.nx;
        pl.normal[1] = c.ny;
        pl.normal[2] = c.nz;
        pl.dist = c.dist;
        int side;
        int planenum = FindPlane(TestPlanes(), &pl, &side);
        struct node *front = Leaf(CONTENTS_EMPTY), *back = Leaf(CONTENTS_EMPTY);
        struct node *n = Split(planenum, front, back);
        MakeHeadnodePortals(h, n);

        struct winding *want = BaseWindingForPlane(&TestPlaneTable()[planenum]);
        for (struct portal *p : PortalList(n)) {
            struct plane cp = TestPlaneTable()[p->planenum];
            if (p->nodes[1] == n) {
                for (int i = 0; i < 3; i++)
                    cp.normal[i] = -cp.normal[i];
                cp.dist = -cp.dist;
            }
            want = ClipWinding(want, &cp, true);
            ASSERT_NE(want, nullptr);
        }

        CutNodePortals_r(h, n);
        struct portal *got = nullptr;
        for (struct portal *p : PortalList(front))
            if (p->nodes[1] == back)
                got = p;
        ASSERT_NE(got, nullptr) << c.dist;
        ASSERT_EQ(got->winding->numpoints, want->numpoints) << c.dist;
        EXPECT_EQ(got->winding->maxpoints, want->maxpoints) << c.dist;
        for (int i = 0; i < want->numpoints; i++)
            for (int k = 0; k < 3; k++)
                EXPECT_EQ(got->winding->points[i][k], want->points[i][k]) << c.dist << " point " << i;
        FreeWinding(want);
        FreeAllPortals(n);
    }
}
