#include "treefixture.h"

namespace {

// State at the start of a file's first model: edge 0 reserved.
void StartWeld(Hull &h)
{
    ResetCompile();
    h = RunHull();
    TestRun().bsp.numedges = 1;
    TestRun().bsp.numvertexes = 0;
    TestRun().bsp.numfaces = 0;
    TestRun().bsp.numsurfedges = 0;
    h.edges.firstmodeledge = 1;
    h.edges.firstmodelface = 0;
    InitVertexHash(h);
}

int Vertex(Hull &h, double x, double y, double z)
{
    const vec3 p = {x, y, z};
    return GetVertex(h, p);
}

int Bucket(const Hull &h, double x, double y, double z)
{
    const vec3 p = {x, y, z};
    return VertexHash(h, p);
}

struct face *Poly(const std::vector<Pt> &pts, int front = CONTENTS_EMPTY)
{
    return MakeTestFace(0, 0, pts, front, CONTENTS_SOLID);
}

// One decision node holding the faces (in the order given) over two leaves.
struct node *NodeWith(std::initializer_list<struct face *> fs)
{
    struct node *n = nodetree::FaceNode(fs, nullptr, nullptr);
    for (int c = 0; c < 2; c++) {
        n->children[c] = AllocNode();
        n->children[c]->planenum = -1;
    }
    return n;
}

}  // namespace

TEST(VertexWeld, SnapsNearWholeNumbers)
{
    Hull h = RunHull();
    StartWeld(h);
    struct Case {
        double in;
        float out;
    };
    const Case cases[] = {
        {12.0004, 12}, {11.9996, 12}, {12.002, 12.002f}, {-3.0009, -3}, {-2.9991, -3}, {0.5, 0.5f},
    };
    // Each case on a row of its own, far enough apart not to weld.
    double y = 0;
    for (const Case &c : cases) {
        int v = Vertex(h, c.in, y, 200);
        EXPECT_EQ(TestRun().bsp.dvertexes[v].point[0], c.out) << c.in;
        y += 10;
    }
    // 12.0004 and 11.9996 both become 12: one vertex.
    EXPECT_EQ(Vertex(h, 12.0004, 100, 200), Vertex(h, 11.9996, 100, 200));
    EXPECT_EQ(TestRun().bsp.numvertexes, 7);
}

TEST(VertexWeld, MatchesWithinTolerance)
{
    Hull h = RunHull();
    StartWeld(h);
    int a = Vertex(h, 10.002, 20.002, 30.002);
    // 0.005 apart on every axis, same bucket: the same vertex, first position kept.
    ASSERT_EQ(Bucket(h, 10.002, 20.002, 30.002), Bucket(h, 10.007, 20.007, 30.007));
    EXPECT_EQ(Vertex(h, 10.007, 20.007, 30.007), a);
    EXPECT_EQ(TestRun().bsp.dvertexes[a].point[0], 10.002f);
    // More than 0.01 apart on one axis is a new vertex.
    EXPECT_NE(Vertex(h, 10.002, 20.002, 30.013), a);
    EXPECT_EQ(TestRun().bsp.numvertexes, 2);
}

TEST(VertexWeld, BucketArithmetic)
{
    Hull h = RunHull();
    StartWeld(h);
    // x adds 64 times what y adds; the sum is truncated as a whole.
    EXPECT_EQ(Bucket(h, -8000, -8000, 0), 0);
    EXPECT_EQ(Bucket(h, -8000, -8000 + 250, 0), 1);
    EXPECT_EQ(Bucket(h, -8000 + 250, -8000, 0), 64);
    EXPECT_EQ(Bucket(h, 0, 0, 0), 2080);
    EXPECT_EQ(Bucket(h, 0, 0, 12345), 2080);   // z takes no part
    // Half a bucket from x plus half a bucket from y make a whole one.
    EXPECT_EQ(Bucket(h, -8000 + 1.953125, -8000 + 125, 0), 1);
    // Outside the grid: beyond it, or at or below -1, goes to the last bucket.
    EXPECT_EQ(Bucket(h, 8000, 0, 0), 4095);
    EXPECT_EQ(Bucket(h, -8010, -8000, 0), 4095);
    EXPECT_EQ(Bucket(h, 1e300, 0, 0), 4095);
    EXPECT_EQ(Bucket(h, -1e300, 0, 0), 4095);
    // A value between -1 and 0 truncates to 0.
    EXPECT_EQ(Bucket(h, -8001, -8000, 0), 0);
}

TEST(VertexWeld, BucketBoundarySeparatesCloseCorners)
{
    Hull h = RunHull();
    StartWeld(h);
    // y = 0 lies on a bucket boundary: 0.006 apart, yet never compared.
    ASSERT_EQ(Bucket(h, 0, -0.003, 0), 2079);
    ASSERT_EQ(Bucket(h, 0, 0.003, 0), 2080);
    EXPECT_NE(Vertex(h, 0, -0.003, 0), Vertex(h, 0, 0.003, 0));
    EXPECT_EQ(TestRun().bsp.numvertexes, 2);

    // Far outside the grid everything shares bucket 4095 and still welds.
    int a = Vertex(h, 9000.002, 0, 0);
    EXPECT_EQ(Vertex(h, 9000.006, 0, 0), a);
    EXPECT_EQ(Vertex(h, -9000.002, -9000, 0), Vertex(h, -9000.006, -9000, 0));
    EXPECT_NE(Vertex(h, -9000.002, -9000, 0), a);
}

TEST(VertexWeld, VertexLimit)
{
    Hull h = RunHull();
    StartWeld(h);
    TestRun().bsp.numvertexes = MAX_MAP_VERTS - 1;
    Vertex(h, 1, 2, 3);
    EXPECT_EQ(TestRun().bsp.numvertexes, MAX_MAP_VERTS);
    EXPECT_EQ(Vertex(h, 1, 2, 3), MAX_MAP_VERTS - 1);   // found, not added
    EXPECT_FATAL(Vertex(h, 4, 5, 6), "GetVertex: MAX_MAP_VERTS");
}

TEST(EdgeWeld, SharedOppositeSideWithEqualContents)
{
    Hull h = RunHull();
    StartWeld(h);
    struct face *a = Poly({{0, 0, 0}, {64, 0, 0}, {64, 64, 0}});
    struct face *b = Poly({{64, 64, 0}, {64, 0, 0}, {128, 0, 0}});
    FindFaceEdges(h, a);
    FindFaceEdges(h, b);
    EXPECT_EQ(a->outputnumber, -1);
    // The first edge of a file is number 1.
    EXPECT_EQ(a->edges[0], 1);
    EXPECT_EQ(a->edges[1], 2);
    EXPECT_EQ(a->edges[2], 3);
    // b walks a's second side backwards.
    EXPECT_EQ(b->edges[0], -2);
    EXPECT_EQ(b->edges[1], 4);
    EXPECT_EQ(b->edges[2], 5);
    EXPECT_EQ(TestRun().bsp.numedges, 6);
    EXPECT_EQ(h.edges.edgefaces[2][0], a);
    EXPECT_EQ(h.edges.edgefaces[2][1], b);
    EXPECT_EQ(h.edges.edgefaces[4][1], nullptr);
    EXPECT_EQ(TestRun().bsp.dedges[2].verts[0], 1);
    EXPECT_EQ(TestRun().bsp.dedges[2].verts[1], 2);
    EXPECT_EQ(TestRun().bsp.numvertexes, 4);

    // A third face on the shared side gets a new edge, and so does a face
    // walking an existing edge in its own direction.
    struct face *c = Poly({{64, 64, 0}, {64, 0, 0}, {0, 0, 0}});
    FindFaceEdges(h, c);
    EXPECT_EQ(c->edges[0], 6);
    EXPECT_EQ(c->edges[1], -1);   // a's first side, walked backwards
    struct face *d = Poly({{0, 0, 0}, {64, 0, 0}, {0, 64, 0}});
    FindFaceEdges(h, d);
    EXPECT_EQ(d->edges[0], 7);
}

TEST(EdgeWeld, DifferentFrontContentsKeepSeparateEdges)
{
    Hull h = RunHull();
    StartWeld(h);
    struct face *a = Poly({{0, 0, 0}, {64, 0, 0}, {64, 64, 0}}, CONTENTS_EMPTY);
    struct face *b = Poly({{64, 64, 0}, {64, 0, 0}, {128, 0, 0}}, CONTENTS_WATER);
    FindFaceEdges(h, a);
    FindFaceEdges(h, b);
    EXPECT_EQ(b->edges[0], 4);
    // Same two vertexes, other direction.
    EXPECT_EQ(TestRun().bsp.dedges[4].verts[0], TestRun().bsp.dedges[2].verts[1]);
    EXPECT_EQ(TestRun().bsp.dedges[4].verts[1], TestRun().bsp.dedges[2].verts[0]);
    // A later face with matching contents still finds a's edge.
    struct face *c = Poly({{64, 64, 0}, {64, 0, 0}, {0, 0, 0}}, CONTENTS_EMPTY);
    FindFaceEdges(h, c);
    EXPECT_EQ(c->edges[0], -2);
}

TEST(EdgeWeld, Errors)
{
    Hull h = RunHull();
    StartWeld(h);
    struct face *a = Poly({{0, 0, 0}, {64, 0, 0}, {64, 64, 0}}, 0);
    EXPECT_FATAL(FindFaceEdges(h, a), "GetEdge: 0 contents");
    a->contents[0] = CONTENTS_EMPTY;
    a->numpoints = MAX_FACE_POINTS + 1;
    EXPECT_FATAL(FindFaceEdges(h, a), "WriteFace: 32768 points");
    a->numpoints = 3;
    TestRun().bsp.numedges = MAX_MAP_EDGES;
    h.edges.firstmodeledge = MAX_MAP_EDGES;
    EXPECT_FATAL(FindFaceEdges(h, a), "numedges == MAX_MAP_EDGES");
}

TEST(EdgeWeld, BSP2TablesGrowPastTheVersion29Limits)
{
    Hull h = RunHull();
    StartWeld(h);
    TestRun().bsp.version = BSP2VERSION;
    TestRun().bsp.numvertexes = MAX_MAP_VERTS;
    TestRun().bsp.numedges = h.edges.firstmodeledge = MAX_MAP_EDGES;
    struct face *a = Poly({{0, 0, 0}, {64, 0, 0}, {64, 64, 0}});
    struct face *b = Poly({{64, 64, 0}, {64, 0, 0}, {128, 0, 0}});
    FindFaceEdges(h, a);
    FindFaceEdges(h, b);
    EXPECT_EQ(TestRun().bsp.numvertexes, MAX_MAP_VERTS + 4);
    EXPECT_EQ(TestRun().bsp.numedges, MAX_MAP_EDGES + 5);
    // Vertex numbers past 16 bits, and the shared side found again.
    EXPECT_EQ(TestRun().bsp.dedges[MAX_MAP_EDGES + 1].verts[0], (uint32_t)MAX_MAP_VERTS + 1);
    EXPECT_EQ(b->edges[0], -(MAX_MAP_EDGES + 1));
    EXPECT_EQ(h.edges.edgefaces[MAX_MAP_EDGES + 1][0], a);
    EXPECT_EQ(h.edges.edgefaces[MAX_MAP_EDGES + 1][1], b);
    EXPECT_EQ(h.edges.edgefaces[MAX_MAP_EDGES + 4][1], nullptr);
}

TEST(EdgeWeld, ModelsWeldSeparatelyInTreeOrder)
{
    Hull h = RunHull();
    StartWeld(h);
    // root (face r) -> front node (face f), back node (face b).
    struct face *r = Poly({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
    struct face *f = Poly({{10, 0, 0}, {11, 0, 0}, {11, 1, 0}});
    struct face *b = Poly({{20, 0, 0}, {21, 0, 0}, {21, 1, 0}});
    struct node *root = NodeWith({r});
    root->children[0] = NodeWith({f});
    root->children[1] = NodeWith({b});
    MakeFaceEdges(h, root);
    // Own faces first, then the front subtree, then the back subtree.
    EXPECT_EQ(r->edges[0], 1);
    EXPECT_EQ(f->edges[0], 4);
    EXPECT_EQ(b->edges[0], 7);
    EXPECT_EQ(TestRun().bsp.dvertexes[0].point[0], 0);
    EXPECT_EQ(TestRun().bsp.dvertexes[3].point[0], 10);
    EXPECT_EQ(TestRun().bsp.dvertexes[6].point[0], 20);
    // The output faces were emitted and the model bases advanced.
    EXPECT_EQ(TestRun().bsp.numfaces, 3);
    EXPECT_EQ(r->outputnumber, 0);
    EXPECT_EQ(b->outputnumber, 2);
    EXPECT_EQ(h.edges.firstmodeledge, 10);
    EXPECT_EQ(h.edges.firstmodelface, 3);

    // The same corners in a second model are new vertexes and new edges,
    // and nothing of the first model's edges is shared.
    struct face *r2 = Poly({{1, 1, 0}, {1, 0, 0}, {0, 0, 0}});
    MakeFaceEdges(h, NodeWith({r2}));
    EXPECT_EQ(TestRun().bsp.numvertexes, 12);
    EXPECT_EQ(r2->edges[0], 10);
    EXPECT_EQ(r2->edges[1], 11);
    EXPECT_EQ(r2->edges[2], 12);
    EXPECT_EQ(h.edges.firstmodeledge, 13);
    EXPECT_EQ(h.edges.firstmodelface, 4);
}

TEST(EdgeWeld, LeafModelWeldsNothing)
{
    Hull h = RunHull();
    StartWeld(h);
    struct node *leaf = AllocNode();
    leaf->planenum = -1;
    MakeFaceEdges(h, leaf);
    EXPECT_EQ(TestRun().bsp.numedges, 1);
    EXPECT_EQ(TestRun().bsp.numvertexes, 0);
    EXPECT_EQ(h.edges.firstmodeledge, 1);
    EXPECT_EQ(h.edges.firstmodelface, 0);
}
