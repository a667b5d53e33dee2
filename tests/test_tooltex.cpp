// Tool textures and editor bookkeeping, seen in the compiled file: the
// contents of points in each hull, the faces written and the entity text.
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "pointcontents.h"
#include "testutil.h"

namespace {

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

struct Compiled {
    int status;
    std::string out;   // standard output without the elapsed-time line
    std::string err;
    std::string bsp;   // the file's bytes
    BspData data;
    std::vector<BspEntity> ents;
};

// Compiles the map text as sub/x.map with the bundled archive beside it,
// and decodes what it wrote.
Compiled CompileMap(const std::string &sub, const std::string &text)
{
    std::string dir = TestDir() + "/" + sub;
    SplitRunResult r = CompileInDir(sub, text);
    Compiled c;
    c.status = r.status;
    c.out = r.out;
    c.err = r.err;
    if (c.status == 0 && FileExists(dir + "/x.bsp")) {
        c.bsp = ReadFileText(dir + "/x.bsp");
        if (ReadBsp(dir + "/x.bsp", c.data)) {
            CheckOptions opt;
            opt.sealedworld = true;
            ExpectSoundBsp(c.data, opt);
            std::string error;
            std::string text = c.data.entities;
            if (!text.empty() && text.back() == 0)
                text.pop_back();
            EXPECT_TRUE(ParseEntityText(text, c.ents, error)) << error;
        }
    }
    return c;
}

const std::string kStart = "{\n\"classname\" \"info_player_start\"\n\"origin\" \"40 40 40\"\n}\n";

// The room of RoomWorld with the bundled archive named and more brushes.
std::string World(const std::string &brushes, const std::string &pairs = "")
{
    std::string w = RoomWorld();
    w.insert(w.find('\n') + 1, "\"wad\" \"torvex.wad\"\n" + pairs);
    return w.substr(0, w.size() - 2) + brushes + "}\n";
}

std::string Entity(const std::string &pairs, const std::string &brushes = "")
{
    return "{\n" + pairs + brushes + "}\n";
}

// The box brush with its top side (the last) given another texture.
std::string BoxWithTop(double x0, double y0, double z0, double x1, double y1, double z1, const std::string &tex,
                       const std::string &top)
{
    std::string b = BoxBrush(x0, y0, z0, x1, y1, z1, tex);
    size_t at = b.rfind(tex + " 0 0 0 1 1");
    return b.replace(at, tex.size(), top);
}

// The contents at a point in one hull of a model, walking the tree as the
// game does (a point on a plane goes to the front).
int PointContents(const BspData &d, int model, int hull, double x, double y, double z)
{
    int contents = 0;
    std::string error;
    EXPECT_TRUE(BspPointContents(d, model, hull, {x, y, z}, contents, error)) << error;
    return contents;
}

// Number of faces whose texture is the given entry of the name table.
int FacesWithMiptex(const BspData &d, int miptex)
{
    int n = 0;
    for (const dface &f : d.faces)
        if (d.texinfos.at(f.texinfo).miptex == miptex)
            n++;
    return n;
}

// Every edge is used by a written face and every vertex by an edge: the
// faces that are not written left nothing behind.
void ExpectNothingUnused(const BspData &d)
{
    std::set<int> edges, verts;
    for (const dface &f : d.faces)
        for (int i = 0; i < f.numedges; i++)
            edges.insert(std::abs(d.surfedges[f.firstedge + i]));
    for (int e : edges) {
        verts.insert(d.edges[e].verts[0]);
        verts.insert(d.edges[e].verts[1]);
    }
    EXPECT_EQ(edges.size(), d.edges.size() - 1);   // edge 0 is never used
    EXPECT_EQ(verts.size(), d.vertexes.size());
}

std::string Value(const Compiled &c, const std::string &classname, const std::string &key)
{
    for (const BspEntity &e : c.ents)
        if (EntityValue(e, "classname") == classname)
            return EntityValue(e, key);
    return "(no " + classname + ")";
}

}   // namespace

// ----------------------------------------------------------------------
// Hint brushes
// ----------------------------------------------------------------------

TEST(ToolTextures, HintBrushesAddNothingToAnyHull)
{
    // The player stands inside the hint brush: it must be open space in
    // every hull, and the file the same as without the brush.
    const std::string start = "{\n\"classname\" \"info_player_start\"\n\"origin\" \"128 128 40\"\n}\n";
    Compiled plain = CompileMap("plain", World("") + start);
    ASSERT_EQ(plain.status, 0) << plain.out;

    const std::string hints[] = {
        BoxBrush(96, 96, 0, 160, 160, 96, "hint"),
        BoxBrush(96, 96, 0, 160, 160, 96, "HintSkip"),
        BoxWithTop(96, 96, 0, 160, 160, 96, "skip", "hint"),
    };
    for (const std::string &brush : hints) {
        SCOPED_TRACE(brush);
        Compiled c = CompileMap("hint", World(brush) + start);
        ASSERT_EQ(c.status, 0) << c.out;
        EXPECT_EQ(c.out, plain.out);
        EXPECT_TRUE(c.bsp == plain.bsp);
        for (int hull = 0; hull < 3; hull++)
            EXPECT_EQ(PointContents(c.data, 0, hull, 128, 128, 40), CONTENTS_EMPTY) << "hull " << hull;
    }
}

// ----------------------------------------------------------------------
// Skip sides
// ----------------------------------------------------------------------

TEST(ToolTextures, SkipSidesBoundTheBrushButAreNotWritten)
{
    // A box on the floor: drawn, invisible, and with an invisible top.
    Compiled drawn = CompileMap("drawn", World(BoxBrush(96, 96, 0, 160, 160, 64, "floor")) + kStart);
    Compiled hidden = CompileMap("hidden", World(BoxBrush(96, 96, 0, 160, 160, 64, "skip")) + kStart);
    Compiled top = CompileMap("top", World(BoxWithTop(96, 96, 0, 160, 160, 64, "floor", "SKIP")) + kStart);
    for (const Compiled *c : {&drawn, &hidden, &top})
        ASSERT_EQ(c->status, 0) << c->out;

    // Collision as the drawn box in every hull: the clip hulls are the same
    // records, and inside the box is solid in the drawing hull.
    for (const Compiled *c : {&hidden, &top}) {
        EXPECT_EQ(PointContents(c->data, 0, 0, 128, 128, 32), CONTENTS_SOLID);
        EXPECT_EQ(PointContents(c->data, 0, 0, 128, 128, 80), CONTENTS_EMPTY);
        // within the player's box beside the box, and above it
        EXPECT_EQ(PointContents(c->data, 0, 1, 128, 170, 32), CONTENTS_SOLID);
        EXPECT_EQ(PointContents(c->data, 0, 2, 128, 185, 32), CONTENTS_SOLID);
        EXPECT_EQ(PointContents(c->data, 0, 1, 128, 185, 32), CONTENTS_EMPTY);
        EXPECT_EQ(PointContents(c->data, 0, 1, 128, 128, 80), CONTENTS_SOLID);
        EXPECT_EQ(PointContents(c->data, 0, 1, 128, 128, 92), CONTENTS_EMPTY);
        EXPECT_TRUE(c->data.clipnodes.size() == drawn.data.clipnodes.size() &&
                    !memcmp(c->data.clipnodes.data(), drawn.data.clipnodes.data(),
                            drawn.data.clipnodes.size() * sizeof(dclipnode)));
    }

    // The room's sides use "wall" (texture 0); the box's floor texture 1,
    // skip texture 2 (or 1 when the whole box is skip).
    EXPECT_EQ(FacesWithMiptex(drawn.data, 1), 5);   // 4 sides and the top
    EXPECT_EQ(FacesWithMiptex(hidden.data, 1), 0);
    EXPECT_EQ(FacesWithMiptex(top.data, 1), 4);
    EXPECT_EQ(FacesWithMiptex(top.data, 2), 0);
    EXPECT_EQ(hidden.data.faces.size(), drawn.data.faces.size() - 5);
    EXPECT_EQ(top.data.faces.size(), drawn.data.faces.size() - 1);

    // The leaves mark only faces that are written: the top was marked by
    // the one leaf above it, the sides by the leaves around the box.
    EXPECT_EQ(top.data.marksurfaces.size(), drawn.data.marksurfaces.size() - 1);
    EXPECT_LT(hidden.data.marksurfaces.size(), top.data.marksurfaces.size());

    // Welding and T-junction repair never saw the skip faces: no edge or
    // vertex of theirs is left in the file.
    ExpectNothingUnused(hidden.data);
    ExpectNothingUnused(top.data);
}

TEST(ToolTextures, LiquidSkipKeepsItsContents)
{
    struct Case {
        const char *texture;
        int contents;
    };
    const Case cases[] = {
        {"*waterskip", CONTENTS_WATER},
        {"*slimeskip", CONTENTS_SLIME},
        {"*LAVASKIP", CONTENTS_LAVA},
        {"*teleskip", CONTENTS_WATER},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.texture);
        Compiled c = CompileMap("liquid", World(BoxBrush(96, 96, 0, 160, 160, 64, k.texture)) + kStart);
        ASSERT_EQ(c.status, 0) << c.out;
        EXPECT_EQ(PointContents(c.data, 0, 0, 128, 128, 32), k.contents);
        EXPECT_EQ(PointContents(c.data, 0, 0, 128, 128, 80), CONTENTS_EMPTY);
        EXPECT_EQ(PointContents(c.data, 0, 1, 128, 128, 32), CONTENTS_EMPTY);   // liquids are not in the clip hulls
        EXPECT_EQ(FacesWithMiptex(c.data, 1), 0);
        ExpectNothingUnused(c.data);
    }
    // The same brush drawn has faces of its texture.
    Compiled drawn = CompileMap("drawn", World(BoxBrush(96, 96, 0, 160, 160, 64, "*water0")) + kStart);
    EXPECT_GT(FacesWithMiptex(drawn.data, 1), 0);

    // A skip side first: the contents come from the next side, and the
    // other sides are drawn (texture 1 is skip, 2 the water).
    std::string brush = BoxBrush(96, 96, 0, 160, 160, 64, "*water0");
    brush.replace(brush.find("*water0"), 7, "skip");
    Compiled first = CompileMap("first", World(brush) + kStart);
    ASSERT_EQ(first.status, 0) << first.out;
    EXPECT_EQ(PointContents(first.data, 0, 0, 128, 128, 32), CONTENTS_WATER);
    EXPECT_EQ(FacesWithMiptex(first.data, 1), 0);
    EXPECT_GT(FacesWithMiptex(first.data, 2), 0);
}

// ----------------------------------------------------------------------
// Origin brushes
// ----------------------------------------------------------------------

TEST(ToolTextures, OriginBrushSetsTheOriginAndMovesTheModel)
{
    const std::string door = BoxBrush(96, 96, 64, 160, 160, 96, "door");
    Compiled plain = CompileMap("plain", World("") + kStart + Entity("\"classname\" \"func_door\"\n", door));
    ASSERT_EQ(plain.status, 0) << plain.out;

    struct Case {
        std::string pairs;   // of the door besides its classname
        std::string origin;  // its origin brush
        std::string value;   // the "origin" written
        double shift[3];
    };
    const Case cases[] = {
        {"", BoxBrush(120, 120, 40, 136, 136, 56, "origin"), "128 128 48", {128, 128, 48}},
        {"", BoxBrush(120, 120, -8, 137, 136, 8, "ORIGIN"), "128.5 128 0", {128.5, 128, 0}},
        // a key already present wins
        {"\"origin\" \"0 0 8\"\n", BoxBrush(120, 120, 40, 136, 136, 56, "origin"), "0 0 8", {0, 0, 8}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.value);
        Compiled c = CompileMap("origin", World("") + kStart + Entity("\"classname\" \"func_door\"\n" + k.pairs, door + k.origin));
        ASSERT_EQ(c.status, 0) << c.out;
        EXPECT_EQ(Value(c, "func_door", "origin"), k.value);

        // the model is the door's box moved by -origin, with as many faces
        const dmodel &m = c.data.models.at(1), &p = plain.data.models.at(1);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(m.mins[i], p.mins[i] - k.shift[i]);
            EXPECT_EQ(m.maxs[i], p.maxs[i] - k.shift[i]);
        }
        EXPECT_EQ(m.numfaces, p.numfaces);
        // the door's middle, in model coordinates, is solid in every hull;
        // nothing is left of the origin brush
        for (int hull = 0; hull < 3; hull++) {
            EXPECT_EQ(PointContents(c.data, 1, hull, 128 - k.shift[0], 128 - k.shift[1], 80 - k.shift[2]),
                      CONTENTS_SOLID)
                << "hull " << hull;
        }
        EXPECT_EQ(PointContents(c.data, 1, 0, 128 - k.shift[0], 128 - k.shift[1], 48 - k.shift[2]), CONTENTS_EMPTY);
    }

    // The texture stays where it was drawn: the game takes s and t from
    // the model's own vertices, and those of the moved door are the plain
    // door's.
    Compiled moved = CompileMap("moved", World("") + kStart + Entity("\"classname\" \"func_door\"\n", door + cases[0].origin));
    auto texcoords = [](const BspData &d) {
        std::multiset<std::pair<long, long>> out;
        const dmodel &m = d.models.at(1);
        for (int f = m.firstface; f < m.firstface + m.numfaces; f++) {
            const struct texinfo &tx = d.texinfos.at(d.faces[f].texinfo);
            for (int i = 0; i < d.faces[f].numedges; i++) {
                int e = d.surfedges[d.faces[f].firstedge + i];
                const dvertex &v = d.vertexes[d.edges[std::abs(e)].verts[e < 0]];
                double st[2];
                for (int a = 0; a < 2; a++)
                    st[a] = tx.vecs[a][0] * v.point[0] + tx.vecs[a][1] * v.point[1] + tx.vecs[a][2] * v.point[2] +
                            tx.vecs[a][3];
                out.insert({std::lround(st[0] * 1000), std::lround(st[1] * 1000)});
            }
        }
        return out;
    };
    EXPECT_EQ(texcoords(moved.data), texcoords(plain.data));
}

TEST(ToolTextures, OriginBrushInTheWorldIsDroppedWithAWarning)
{
    Compiled plain = CompileMap("plain", World("") + kStart);
    std::string map = World(BoxBrush(120, 120, 40, 136, 136, 56, "origin")) + kStart;
    Compiled c = CompileMap("world", map);
    ASSERT_EQ(c.status, 0) << c.out;
    EXPECT_EQ(c.out, plain.out);
    EXPECT_TRUE(c.bsp == plain.bsp);
    // the brush's "{" is line 52 of the map: the world's "{", its two
    // pairs and 6 room brushes of 8 lines come before it
    EXPECT_TRUE(Contains(c.err, "x.map:52: entity 0, brush 6: WARNING: origin brush in the world, dropped\n")) << c.err;
}

// ----------------------------------------------------------------------
// Editor bookkeeping
// ----------------------------------------------------------------------

TEST(EditorBookkeeping, EditorKeysAndNestedGroupsOfOmittedLayersStayOut)
{
    const std::string g = BoxBrush(32, 200, 0, 64, 232, 32, "floor");
    const std::string dropped = BoxBrush(160, 32, 0, 192, 64, 32, "floor");
    auto group = [](const std::string &id, const std::string &more) {
        return "\"classname\" \"func_group\"\n\"_tb_type\" \"_tb_group\"\n\"_tb_id\" \"" + id + "\"\n" + more;
    };
    std::string edited =
        World("", "\"_tb_textures\" \"textures/x\"\n") + kStart +
        // layer 7, left out, with group 3 in it, group 4 in that, and
        // entities in both
        Entity("\"classname\" \"func_group\"\n\"_tb_type\" \"_tb_layer\"\n\"_tb_id\" \"7\"\n"
               "\"_tb_layer_omit_from_export\" \"1\"\n") +
        Entity(group("3", "\"_tb_layer\" \"7\"\n"), dropped) +
        Entity(group("4", "\"_tb_group\" \"3\"\n"), dropped) +
        Entity("\"classname\" \"light\"\n\"origin\" \"10 10 10\"\n\"_tb_group\" \"4\"\n") +
        Entity("\"classname\" \"info_player_deathmatch\"\n\"origin\" \"20 20 20\"\n\"_tb_group\" \"3\"\n") +
        Entity("\"classname\" \"func_door\"\n\"_tb_group\" \"4\"\n", dropped) +
        // group 5 is exported, with a light in it
        Entity(group("5", ""), g) +
        Entity("\"classname\" \"light\"\n\"origin\" \"30 30 30\"\n\"_tb_group\" \"5\"\n");
    std::string plain = World(g) + kStart + Entity("\"classname\" \"light\"\n\"origin\" \"30 30 30\"\n");

    Compiled a = CompileMap("plain", plain);
    ASSERT_EQ(a.status, 0) << a.out;
    Compiled b = CompileMap("edited", edited);
    ASSERT_EQ(b.status, 0) << b.out;
    EXPECT_EQ(a.out, b.out);
    EXPECT_TRUE(a.bsp == b.bsp);
    EXPECT_FALSE(Contains(b.data.entities, "_tb_"));
}

TEST(EditorBookkeeping, GroupsInALoopAreKept)
{
    // Two groups naming each other: neither is in an omitted layer.
    std::string map = World("") + kStart +
                      Entity("\"classname\" \"func_group\"\n\"_tb_type\" \"_tb_group\"\n\"_tb_id\" \"1\"\n\"_tb_group\" \"2\"\n") +
                      Entity("\"classname\" \"func_group\"\n\"_tb_type\" \"_tb_group\"\n\"_tb_id\" \"2\"\n\"_tb_group\" \"1\"\n") +
                      Entity("\"classname\" \"light\"\n\"origin\" \"30 30 30\"\n\"_tb_group\" \"1\"\n");
    Compiled c = CompileMap("loop", map);
    ASSERT_EQ(c.status, 0) << c.out;
    EXPECT_EQ(Value(c, "light", "origin"), "30 30 30");
}
