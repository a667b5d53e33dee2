// Face merging: TryMerge, merge lists and their cleaning, per-surface and
// whole-list merging.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "pool.h"
#include "treefixture.h"

namespace {

struct Pt2 {
    double x, y;
};

// A face on the plane z = 0 (registry plane 0 of every test), points given
// clockwise seen from above.
struct face *Face2(const std::vector<Pt2> &pts, int texturenum = 0, int planeside = 0,
                   int front = CONTENTS_EMPTY, int back = CONTENTS_SOLID)
{
    std::vector<Pt> pts3;
    for (const Pt2 &p : pts)
        pts3.push_back({p.x, p.y, 0});
    return MakeTestFace(0, planeside, pts3, front, back, texturenum);
}

// Axis-aligned rectangle on z = 0, clockwise from above.
struct face *Rect(double x0, double y0, double x1, double y1, int texturenum = 0)
{
    return Face2({{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}}, texturenum);
}

std::vector<Pt2> Points(const struct face *f)
{
    std::vector<Pt2> v;
    for (int i = 0; i < f->numpoints; i++)
        v.push_back({f->pts[i][0], f->pts[i][1]});
    return v;
}

void ExpectPoints(const struct face *f, const std::vector<Pt2> &want)
{
    ASSERT_EQ(f->numpoints, (int)want.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_DOUBLE_EQ(f->pts[i][0], want[i].x) << "point " << i;
        EXPECT_DOUBLE_EQ(f->pts[i][1], want[i].y) << "point " << i;
    }
}

class FaceMerge : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetCompile();
        AddTestPlane(0, 0, 1, 0, 2);
    }
};

TEST_F(FaceMerge, SquaresSharingAWholeEdgeBecomeOneRectangle)
{
    struct face *a = Rect(0, 0, 64, 64);
    struct face *b = Rect(64, 0, 128, 64);
    a->texturenum = b->texturenum = 3;
    a->contents[0] = b->contents[0] = CONTENTS_WATER;
    struct face marker;
    a->original = &marker;

    struct face *m = TryMerge(TestPlaneTable(), a, b);
    ASSERT_NE(m, nullptr);
    // A new face; the two stay as they are.
    EXPECT_NE(m, a);
    EXPECT_NE(m, b);
    EXPECT_ALLOCATED(a);
    EXPECT_ALLOCATED(b);
    EXPECT_EQ(a->numpoints, 4);
    EXPECT_EQ(b->numpoints, 4);
    // Both ends of the shared edge lie on straight lines and are dropped.
    ExpectPoints(m, {{0, 0}, {0, 64}, {128, 64}, {128, 0}});
    EXPECT_EQ(m->planenum, 0);
    EXPECT_EQ(m->texturenum, 3);
    EXPECT_EQ(m->contents[0], CONTENTS_WATER);
    EXPECT_EQ(m->contents[1], CONTENTS_SOLID);
    EXPECT_EQ(m->original, &marker);
    // The inputs are left alone.
    ExpectPoints(a, {{0, 0}, {0, 64}, {64, 64}, {64, 0}});
    ExpectPoints(b, {{64, 0}, {64, 64}, {128, 64}, {128, 0}});
}

TEST_F(FaceMerge, TrapezoidKeepsTheCornerOfTheSlantedEdge)
{
    struct face *sq = Rect(0, 0, 64, 64);
    struct face *tri = Face2({{64, 0}, {64, 64}, {128, 0}});
    struct face *m = TryMerge(TestPlaneTable(), sq, tri);
    ASSERT_NE(m, nullptr);
    ExpectPoints(m, {{0, 0}, {0, 64}, {64, 64}, {128, 0}});
}

TEST_F(FaceMerge, FacesThatCannotBeJoinedStayApart)
{
    struct Case {
        const char *name;
        std::vector<Pt2> second;
    };
    const Case cases[] = {
        // The square's right edge covers half of the rectangle's left edge.
        {"partial edge", {{64, 0}, {64, 128}, {128, 128}, {128, 0}}},
        // Shares the square's right edge, but rises above its top: the
        // union is concave at (64, 64).
        {"concave union", {{64, 0}, {64, 64}, {128, 128}, {128, 0}}},
        // Shares the edge but bulges below y = 0 at the other corner.
        {"concave at second corner", {{64, -64}, {64, 0}, {64, 64}, {128, 0}}},
        // Touches only at a corner.
        {"corner only", {{64, 64}, {64, 128}, {128, 128}, {128, 64}}},
        // Same edge, walked the same way (the second face runs the other way round).
        {"edge in the same direction", {{64, 64}, {64, 0}, {128, 0}, {128, 64}}},
    };
    for (const Case &c : cases) {
        struct face *a = Rect(0, 0, 64, 64);
        struct face *b = Face2(c.second);
        EXPECT_EQ(TryMerge(TestPlaneTable(), a, b), nullptr) << c.name;
        EXPECT_EQ(TryMerge(TestPlaneTable(), b, a), nullptr) << c.name;
        FreeFace(a);
        FreeFace(b);
    }
}

TEST_F(FaceMerge, DifferentAttributesStayApart)
{
    struct Case {
        const char *name;
        void (*change)(struct face *);
    };
    const Case cases[] = {
        {"texture", [](struct face *f) { f->texturenum = 1; }},
        {"plane side", [](struct face *f) { f->planeside = 1; }},
        {"front contents", [](struct face *f) { f->contents[0] = CONTENTS_WATER; }},
        {"back contents", [](struct face *f) { f->contents[1] = CONTENTS_SKY; }},
        {"merged away", [](struct face *f) { f->numpoints = -1; }},
    };
    for (const Case &c : cases) {
        struct face *a = Rect(0, 0, 64, 64);
        struct face *b = Rect(64, 0, 128, 64);
        c.change(b);
        EXPECT_EQ(TryMerge(TestPlaneTable(), a, b), nullptr) << c.name;
        EXPECT_EQ(TryMerge(TestPlaneTable(), b, a), nullptr) << c.name;
    }
    // The plane number is not compared.
    struct face *a = Rect(0, 0, 64, 64);
    struct face *b = Rect(64, 0, 128, 64);
    b->planenum = 5;
    EXPECT_NE(TryMerge(TestPlaneTable(), a, b), nullptr);
}

TEST_F(FaceMerge, PlaneSideOneUsesTheFlippedNormal)
{
    // Seen from below the same squares run the other way round.
    auto flip = [](struct face *f) {
        f->planeside = 1;
        for (int i = 0; i < f->numpoints / 2; i++)
            for (int k = 0; k < 3; k++)
                std::swap(f->pts[i][k], f->pts[f->numpoints - 1 - i][k]);
    };
    struct face *sq = Rect(0, 0, 64, 64);
    struct face *tri = Face2({{64, 0}, {64, 64}, {128, 0}});
    flip(sq);
    flip(tri);
    struct face *m = TryMerge(TestPlaneTable(), sq, tri);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->numpoints, 4);

    // The concave pair stays apart from below too.
    struct face *a = Rect(0, 0, 64, 64);
    struct face *b = Face2({{64, 0}, {64, 64}, {128, 128}, {128, 0}});
    flip(a);
    flip(b);
    EXPECT_EQ(TryMerge(TestPlaneTable(), a, b), nullptr);
}

// A rectangle 0..64 (or 64..128) with extra points along its outer edge, so
// that it has `count` points.
struct face *RectWithPoints(bool left, int count)
{
    std::vector<Pt2> pts;
    int extra = count - 4;
    if (left) {
        // Outer edge x = 0 runs up from (0, 0) to (0, 64).
        pts.push_back({0, 0});
        for (int k = 1; k <= extra; k++)
            pts.push_back({0, 64.0 * k / (extra + 1)});
        pts.push_back({0, 64});
        pts.push_back({64, 64});
        pts.push_back({64, 0});
    } else {
        pts.push_back({64, 0});
        pts.push_back({64, 64});
        pts.push_back({128, 64});
        // Outer edge x = 128 runs down from (128, 64) to (128, 0).
        for (int k = 1; k <= extra; k++)
            pts.push_back({128, 64 - 64.0 * k / (extra + 1)});
        pts.push_back({128, 0});
    }
    return Face2(pts);
}

TEST_F(FaceMerge, PointCountLimitCountsBeforeCornersAreDropped)
{
    // 17 + 16 points: the union would have 29, but the sum exceeds 32.
    EXPECT_EQ(TryMerge(TestPlaneTable(), RectWithPoints(true, 17), RectWithPoints(false, 16)), nullptr);
    EXPECT_EQ(TryMerge(TestPlaneTable(), RectWithPoints(false, 16), RectWithPoints(true, 17)), nullptr);
    // 16 + 16 is allowed.
    struct face *m = TryMerge(TestPlaneTable(), RectWithPoints(true, 16), RectWithPoints(false, 16));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->numpoints, 28);
}

TEST_F(FaceMerge, CornersWithinAThousandthAreShared)
{
    // Each coordinate of the shared corners differs by up to 0.001: exactly
    // 0.001 near zero, 2^-10 near 64 (where 64.001 itself lies a little
    // further than 0.001 from 64).
    const double off = 0.0009765625;
    struct face *a = Rect(0, 0, 64, 64);
    struct face *b = Face2({{64 + off, 0.001}, {64 + off, 64 + off}, {128, 64}, {128, 0}});
    b->pts[0][2] = b->pts[1][2] = 0.001;
    struct face *m = TryMerge(TestPlaneTable(), a, b);
    ASSERT_NE(m, nullptr);
    ExpectPoints(m, {{0, 0}, {0, 64}, {128, 64}, {128, 0}});

    struct face *c = Face2({{64.0011, 0}, {64.0011, 64}, {128, 64}, {128, 0}});
    EXPECT_EQ(TryMerge(TestPlaneTable(), a, c), nullptr);
}

TEST_F(FaceMerge, CornerWithinAThousandthOfALineIsDropped)
{
    // The right piece's far corner dips 0.001 below y = 0: still a straight
    // line at (64, 0), so that corner goes.
    struct face *a = Rect(0, 0, 64, 64);
    struct face *b = Face2({{64, 0}, {64, 64}, {128, 64}, {128, -0.001}});
    struct face *m = TryMerge(TestPlaneTable(), a, b);
    ASSERT_NE(m, nullptr);
    ExpectPoints(m, {{0, 0}, {0, 64}, {128, 64}, {128, -0.001}});
    // A little further down it is a bend outward at (64, 0): no merge.
    struct face *c = Face2({{64, 0}, {64, 64}, {128, 64}, {128, -0.0011}});
    EXPECT_EQ(TryMerge(TestPlaneTable(), a, c), nullptr);
}

TEST_F(FaceMerge, ThreeSquaresAddedLeftRightMiddleBecomeOne)
{
    HeapWatch watch;
    struct face *list = nullptr;
    list = MergeFaceToList(TestPlaneTable(), Rect(0, 0, 64, 64), list);
    list = MergeFaceToList(TestPlaneTable(), Rect(128, 0, 192, 64), list);
    EXPECT_EQ(CountFaces(list), 2);
    // The middle square merges with the right one; the result is tried again
    // from the head and merges with the left one.
    list = MergeFaceToList(TestPlaneTable(), Rect(64, 0, 128, 64), list);
    ASSERT_EQ(CountFaces(list), 3);
    EXPECT_EQ(list->next->numpoints, -1);
    EXPECT_EQ(list->next->next->numpoints, -1);
    ExpectPoints(list, {{192, 64}, {192, 0}, {0, 0}, {0, 64}});

    list = FreeMergeListScraps(list);
    watch.Close();
    ASSERT_EQ(CountFaces(list), 1);
    ExpectPoints(list, {{192, 64}, {192, 0}, {0, 0}, {0, 64}});
    // Of the squares and the faces merged on the way, only the result stays.
    ExpectLeftExactly(watch, {list});
}

TEST_F(FaceMerge, MergedFaceRetriesEarlierMembers)
{
    // A tall rectangle at the head of the list cannot take the lower square
    // alone (only half an edge is shared), but can take it once the square
    // has merged with the upper square further down the list.
    struct face *upper = Rect(64, 64, 128, 128);
    struct face *list = MergeFaceToList(TestPlaneTable(), upper, nullptr);
    struct face *tall = Rect(0, 0, 64, 128);
    list = MergeFaceToList(TestPlaneTable(), tall, list);
    ASSERT_EQ(list, tall);
    ASSERT_EQ(tall->next, upper);

    list = MergeFaceToList(TestPlaneTable(), Rect(64, 0, 128, 64), list);
    ASSERT_EQ(CountFaces(list), 3);
    EXPECT_EQ(tall->numpoints, -1);
    EXPECT_EQ(upper->numpoints, -1);
    ExpectPoints(list, {{128, 128}, {128, 0}, {0, 0}, {0, 128}});
    list = FreeMergeListScraps(list);
    EXPECT_EQ(CountFaces(list), 1);
}

TEST_F(FaceMerge, FirstSharedEdgeInPointOrderIsUsed)
{
    // A point in the middle of the common side gives two shared edges:
    // f1's edge 2 with f2's edge 1, and f1's edge 3 with f2's edge 0. The
    // first in f1's point order decides where the points are joined.
    struct face *f1 = Face2({{0, 0}, {0, 64}, {64, 64}, {64, 32}, {64, 0}});
    struct face *f2 = Face2({{64, 0}, {64, 32}, {64, 64}, {128, 64}, {128, 0}});
    struct face *m = TryMerge(TestPlaneTable(), f1, f2);
    ASSERT_NE(m, nullptr);
    ExpectPoints(m, {{64, 0}, {0, 0}, {0, 64}, {128, 64}, {128, 0}, {64, 0}});
}

TEST_F(FaceMerge, MergeListsPrependAndCleaningReverses)
{
    struct face *a = Rect(0, 0, 10, 10);
    struct face *b = Rect(20, 0, 30, 10);
    struct face *c = Rect(40, 0, 50, 10);
    struct face *list = MergeFaceToList(TestPlaneTable(), a, nullptr);
    list = MergeFaceToList(TestPlaneTable(), b, list);
    list = MergeFaceToList(TestPlaneTable(), c, list);
    EXPECT_EQ(list, c);
    EXPECT_EQ(c->next, b);
    EXPECT_EQ(b->next, a);
    EXPECT_EQ(a->next, nullptr);

    // Marked members are freed, the rest come back reversed.
    b->numpoints = -1;
    list = FreeMergeListScraps(list);
    EXPECT_RELEASED(b);
    EXPECT_EQ(list, a);
    EXPECT_EQ(a->next, c);
    EXPECT_EQ(c->next, nullptr);
    EXPECT_EQ(FreeMergeListScraps(nullptr), nullptr);
}

TEST_F(FaceMerge, MergePlaneFacesKeepsOrderWhenNothingMerges)
{
    struct face *a = Rect(0, 0, 10, 10);
    struct face *b = Rect(20, 0, 30, 10);
    struct face *c = Rect(40, 0, 50, 10);
    a->next = b;
    b->next = c;
    struct surface s = {};
    s.faces = a;
    MergePlaneFaces(TestPlaneTable(), &s);
    ASSERT_EQ(s.faces, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next, c);
    EXPECT_EQ(c->next, nullptr);
}

TEST_F(FaceMerge, MergePlaneFacesJoinsARow)
{
    // Four squares in a row, in the order 0, 2, 1, 3 on the surface.
    struct face *f0 = Rect(0, 0, 64, 64);
    struct face *f2 = Rect(128, 0, 192, 64);
    struct face *f1 = Rect(64, 0, 128, 64);
    struct face *f3 = Rect(192, 0, 256, 64);
    f0->next = f2;
    f2->next = f1;
    f1->next = f3;
    struct face *odd = Rect(0, 100, 64, 164, 7);   // different texture
    f3->next = odd;
    struct surface s = {};
    s.faces = f0;
    HeapWatch watch;
    MergePlaneFaces(TestPlaneTable(), &s);
    watch.Close();
    ASSERT_EQ(CountFaces(s.faces), 2);
    // The last face filed (the odd one) is prepended last, so it comes out
    // last after the reversal.
    EXPECT_EQ(s.faces->next, odd);
    std::vector<Pt2> p = Points(s.faces);
    ASSERT_EQ(p.size(), 4u);
    double minx = 1e9, maxx = -1e9;
    for (const Pt2 &q : p) {
        minx = std::min(minx, q.x);
        maxx = std::max(maxx, q.x);
    }
    EXPECT_EQ(minx, 0);
    EXPECT_EQ(maxx, 256);
    // The squares not kept went, and so did every face merged on the way:
    // what stays is the merged face, unless it is one of the squares.
    std::vector<struct face *> in = {f0, f1, f2, f3, odd};
    std::vector<const void *> made;
    for (struct face *f = s.faces; f; f = f->next)
        if (std::find(in.begin(), in.end(), f) == in.end())
            made.push_back(f);
    for (struct face *f : {f0, f1, f2, f3})
        if (f != s.faces)
            EXPECT_RELEASED(f);
    ExpectLeftExactly(watch, made);
}

TEST_F(FaceMerge, MergeAllReportsAlwaysAndMergesEverySurface)
{
    AddTestPlane(1, 0, 0, 0, 0);
    struct surface *s1 = AllocSurface();
    struct surface *s2 = AllocSurface();
    s1->next = s2;
    s1->faces = Rect(0, 0, 64, 64);
    s1->faces->next = Rect(64, 0, 128, 64);
    s2->planenum = 1;
    s2->faces = Rect(0, 0, 64, 64, 1);
    s2->faces->planenum = 1;
    s2->faces->next = Rect(64, 0, 128, 64, 2);
    s2->faces->next->planenum = 1;

    TestRun().verbose = 0;
    Hull h = RunHull();
    testing::internal::CaptureStdout();
    MergeAll(h, s1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "---- MergeAll ----\n3 mergefaces\n");
    EXPECT_EQ(CountFaces(s1->faces), 1);
    EXPECT_EQ(CountFaces(s2->faces), 2);
}

// Faces of a small grid on z = 0 in a scrambled order: squares, halves of
// squares and one slanted strip, with two textures, so that some merge at
// once, some only after a merged face retries earlier entries, and some
// never. The same faces are made again for every run.
std::vector<struct face *> GridFaces(int salt)
{
    std::vector<struct face *> v;
    for (int k = 0; k < 24; k++) {
        int cell = (k * 7 + salt) % 24;
        double x = (cell % 6) * 32, y = (cell / 6) * 32;
        int tex = (cell % 5 == 0) ? 1 : 0;
        if (cell % 4 == 1) {
            // Two triangles make up this square.
            v.push_back(Face2({{x, y}, {x, y + 32}, {x + 32, y + 32}}, tex));
            v.push_back(Face2({{x, y}, {x + 32, y + 32}, {x + 32, y}}, tex));
        } else {
            v.push_back(Rect(x, y, x + 32, y + 32, tex));
        }
    }
    v.push_back(Face2({{0, 128}, {16, 140}, {208, 140}, {192, 128}}));
    for (size_t i = 0; i + 1 < v.size(); i++)
        v[i]->next = v[i + 1];
    return v;
}

std::vector<std::vector<Pt2>> ListPoints(const struct face *f)
{
    std::vector<std::vector<Pt2>> out;
    for (; f; f = f->next)
        out.push_back(Points(f));
    return out;
}

bool SamePoints(const std::vector<std::vector<Pt2>> &a, const std::vector<std::vector<Pt2>> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i].size() != b[i].size())
            return false;
        for (size_t j = 0; j < a[i].size(); j++)
            if (a[i][j].x != b[i][j].x || a[i][j].y != b[i][j].y)
                return false;
    }
    return true;
}

TEST_F(FaceMerge, PlaneMergeMatchesMergingFaceByFaceIntoAList)
{
    for (int salt : {0, 5, 11, 17}) {
        std::vector<struct face *> a = GridFaces(salt);
        struct face *merged = nullptr;
        struct face *next;
        for (struct face *f = a[0]; f; f = next) {
            next = f->next;
            merged = MergeFaceToList(TestPlaneTable(), f, merged);
        }
        std::vector<std::vector<Pt2>> want = ListPoints(FreeMergeListScraps(merged));

        std::vector<struct face *> b = GridFaces(salt);
        struct surface s = {};
        s.faces = b[0];
        MergePlaneFaces(TestPlaneTable(), &s);
        EXPECT_TRUE(SamePoints(ListPoints(s.faces), want)) << "order " << salt;
        EXPECT_LT(want.size(), a.size()) << "order " << salt;
    }
}

TEST_F(FaceMerge, MergeAllOnEightThreadsMatchesOneThread)
{
    std::vector<std::vector<std::vector<Pt2>>> results[2];
    for (int run = 0; run < 2; run++) {
        struct surface *head = nullptr;
        for (int salt = 0; salt < 24; salt++) {
            struct surface *s = AllocSurface();
            s->faces = GridFaces(salt)[0];
            s->next = head;
            head = s;
        }
        TestRun().verbose = 0;
        Hull h = RunHull();
        WorkerPool pool;
        if (run == 1) {
            StartPool(pool, 8);
            h.pool = &pool;
        }
        testing::internal::CaptureStdout();
        MergeAll(h, head);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.rfind("---- MergeAll ----\n", 0), 0u);
        StopPool(pool);
        for (struct surface *s = head; s; s = s->next)
            results[run].push_back(ListPoints(s->faces));
    }
    ASSERT_EQ(results[0].size(), results[1].size());
    for (size_t i = 0; i < results[0].size(); i++)
        EXPECT_TRUE(SamePoints(results[0][i], results[1][i])) << "surface " << i;
}

}  // namespace
