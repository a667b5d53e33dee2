// BSP file writing, loading and the size report.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>

#include "testutil.h"

namespace {

// The file places its lumps in this order, not by lump number: entities and textures come last,
// and the header table tells a reader where each one is. The first test walks this array to
// predict every offset.
const int writeorder[HEADER_LUMPS] = {
    LUMP_PLANES,   LUMP_LEAFS,     LUMP_VERTEXES,     LUMP_NODES,     LUMP_TEXINFO,
    LUMP_FACES,    LUMP_CLIPNODES, LUMP_MARKSURFACES, LUMP_SURFEDGES, LUMP_EDGES,
    LUMP_MODELS,   LUMP_LIGHTING,  LUMP_VISIBILITY,   LUMP_ENTITIES,  LUMP_TEXTURES,
};

// Gives byte i the value i * 7 + seed * 31 + 1, cut to eight bits. With seed 1 the bytes start 32,
// 39, 46. Neighbours differ and each lump gets its own seed, so a shifted, swapped or truncated
// lump doesn't compare equal by chance.
void FillBytes(void *p, size_t n, int seed)
{
    uint8_t *b = (uint8_t *)p;
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(i * 7 + seed * 31 + 1);
}

// The lighting and visibility data go through here because FillLumps has to give those two
// pointers a buffer of their own; the other tables are written in place after ResetCompile.
uint8_t *NewBytes(int n, int seed)
{
    uint8_t *p = (uint8_t *)SafeMalloc((size_t)n);
    FillBytes(p, (size_t)n, seed);
    return p;
}

// 45 characters, and sizeof adds the closing zero byte, which belongs to the lump as well. The
// resulting 46 bytes need two bytes of padding.
const char entitytext[] = "{\n\"classname\" \"worldspawn\"\n\"wad\" \"gfx.wad\"\n}\n";

// Fresh tables with every lump holding a few records of recognisable
// values; the byte lumps and the version 29 marksurfaces have lengths that
// need padding. Every field fits its version 29 width.
void FillLumps()
{
    // Has to come first: the lines below write straight into the tables that are there after the
    // reset.
    ResetCompile();
    TestRun().bsp.numplanes = 3;
    FillBytes(TestRun().bsp.dplanes, TestRun().bsp.numplanes * sizeof(dplane), 1);
    TestRun().bsp.numvertexes = 5;
    FillBytes(TestRun().bsp.dvertexes, TestRun().bsp.numvertexes * sizeof(dvertex), 3);
    TestRun().bsp.numtexinfo = 1;
    FillBytes(TestRun().bsp.texinfo, TestRun().bsp.numtexinfo * sizeof(struct texinfo), 5);
    TestRun().bsp.numsurfedges = 4;
    FillBytes(TestRun().bsp.dsurfedges, TestRun().bsp.numsurfedges * sizeof(int32_t), 9);
    TestRun().bsp.nummodels = 1;
    FillBytes(TestRun().bsp.dmodels, TestRun().bsp.nummodels * sizeof(dmodel), 11);
    // The bounds are floats in memory but 16-bit integers in a version 29 file, so they get whole
    // numbers within that range. Leaf 1 has mins[2] = -300 * 3 - 1 = -901, which the reload test
    // checks by value.
    TestRun().bsp.numleafs = 2;
    for (int i = 0; i < TestRun().bsp.numleafs; i++) {
        dleaf &l = TestRun().bsp.dleafs[i];
        l.contents = -1 - i;
        l.visoffset = 1000 + i;
        for (int j = 0; j < 3; j++) {
            l.mins[j] = (float)(-300 * (j + 1) - i);
            l.maxs[j] = (float)(31000 + j);
        }
        // Above 32767 on purpose: the 16-bit field must be read back as unsigned, or 65000 would
        // return as a negative number.
        l.firstmarksurface = 65000u + (uint32_t)i;
        l.nummarksurfaces = 7;
        for (int j = 0; j < 4; j++)
            l.reserved[j] = (uint8_t)(i * 4 + j + 1);
    }
    TestRun().bsp.numnodes = 2;
    for (int i = 0; i < TestRun().bsp.numnodes; i++) {
        dnode &n = TestRun().bsp.dnodes[i];
        // The plane number of a node is 32 bits wide in both formats, so 70000 shows that it isn't
        // cut to 16 bits.
        n.planenum = 70000 + i;
        // The children take the two ends of the signed 16-bit range, 32767 and -32768, then one
        // step inward for node 1. Unlike firstface below, they must be sign-extended on loading.
        n.children[0] = 32767 - i;
        n.children[1] = -32768 + i;
        for (int j = 0; j < 3; j++) {
            n.mins[j] = (float)(-32768 + j);
            n.maxs[j] = (float)(5 * j + i);
        }
        // The largest unsigned 16-bit value, 65535, and the one below it.
        n.firstface = 65535u - (uint32_t)i;
        n.numfaces = 3;
    }
    TestRun().bsp.numfaces = 3;
    // Faces mix the cases: firstedge needs 32 bits in either format, and texinfo runs -1, 0, 1, so
    // a negative value has to survive the narrow field.
    for (int i = 0; i < TestRun().bsp.numfaces; i++) {
        dface &f = TestRun().bsp.dfaces[i];
        f.planenum = 32000 + i;
        f.side = i & 1;
        f.firstedge = 100000 + i;
        f.numedges = 3 + i;
        f.texinfo = -1 + i;
        for (int j = 0; j < 4; j++)
            f.styles[j] = (uint8_t)(250 + j);
        f.lightoffset = -1;
    }
    TestRun().bsp.numclipnodes = 3;
    for (int i = 0; i < TestRun().bsp.numclipnodes; i++)
        TestRun().bsp.dclipnodes[i] = {500 + i, {i + 1, -2 - i}};
    // Three records of two bytes make 6 bytes in version 29, which need padding to 8. In BSP2 the
    // same records take 12 bytes and need none.
    TestRun().bsp.nummarksurfaces = 3;
    for (int i = 0; i < TestRun().bsp.nummarksurfaces; i++)
        TestRun().bsp.dmarksurfaces[i] = 65535u - (uint32_t)i;
    TestRun().bsp.numedges = 3;
    for (int i = 0; i < TestRun().bsp.numedges; i++)
        TestRun().bsp.dedges[i] = {{(uint32_t)i, 65535u - (uint32_t)i}};
    // The odd lengths 5 and 3 call for three and one bytes of padding.
    TestRun().bsp.lightdatasize = 5;
    TestRun().bsp.dlightdata = NewBytes(TestRun().bsp.lightdatasize, 12);
    TestRun().bsp.visdatasize = 3;
    TestRun().bsp.dvisdata = NewBytes(TestRun().bsp.visdatasize, 13);
    strcpy(TestRun().bsp.dentdata, entitytext);
    // Counts the terminating zero, as the entity lump in the file does.
    TestRun().bsp.entdatasize = (int)sizeof(entitytext);
    TestRun().bsp.texdatasize = 10;
    FillBytes(TestRun().bsp.dtexdata, (size_t)TestRun().bsp.texdatasize, 14);
}

// Little-endian fields, appended.
struct Bytes {
    std::vector<uint8_t> b;
    // Shifts the value out low byte first, so the result doesn't depend on the byte order of the
    // host. Put(0x1234, 2) appends 34 12; higher bytes are dropped.
    void Put(uint32_t v, int size)
    {
        for (int i = 0; i < size; i++)
            b.push_back((uint8_t)(v >> (8 * i)));
    }
    // Takes a double so that float bounds can be passed directly. The step through int32_t
    // matters, since converting a negative floating-point value straight to an unsigned type is
    // undefined. -901 becomes the bytes 7B FC.
    void I16(double v) { Put((uint32_t)(int32_t)v, 2); }
    // The 64-bit parameter holds both signed and unsigned 32-bit fields unchanged; -1 gives four
    // FF bytes.
    void I32(int64_t v) { Put((uint32_t)v, 4); }
    void F32(float v)
    {
        // Copies the bit pattern; a cast would convert the number instead.
        uint32_t u;
        memcpy(&u, &v, 4);
        Put(u, 4);
    }
    void Raw(const void *p, size_t n) { b.insert(b.end(), (const uint8_t *)p, (const uint8_t *)p + n); }
};

// The bytes of a lump in a file of the given format, field by field: the
// records of the two formats differ only in the widths of their fields.
std::vector<uint8_t> LumpBytes(int number, int version = BSPVERSION)
{
    const bool two = version == BSP2VERSION;
    Bytes o;
    // For fields that are 16 bits in version 29 and 32 bits in BSP2. The narrow form keeps the low
    // two bytes, which suits signed and unsigned fields alike: -32768 gives 00 80 and 65535 gives
    // FF FF.
    auto index16 = [&](int64_t v) { two ? o.I32(v) : o.Put((uint32_t)v, 2); };
    // Three bounds, written as 16-bit integers for version 29 and as floats for BSP2.
    auto box = [&](const float *v) {
        for (int j = 0; j < 3; j++)
            two ? o.F32(v[j]) : o.I16(v[j]);
    };
    // Works from the tables currently in TestRun().bsp, so a caller that wants the bytes for later
    // must take them before a reset or a load. The lumps copied with Raw have the same layout in
    // both formats.
    switch (number) {
    case LUMP_ENTITIES: o.Raw(TestRun().bsp.dentdata, (size_t)TestRun().bsp.entdatasize); break;
    case LUMP_PLANES: o.Raw(TestRun().bsp.dplanes, (size_t)TestRun().bsp.numplanes * 20); break;
    case LUMP_TEXTURES: o.Raw(TestRun().bsp.dtexdata, (size_t)TestRun().bsp.texdatasize); break;
    case LUMP_VERTEXES: o.Raw(TestRun().bsp.dvertexes, (size_t)TestRun().bsp.numvertexes * 12); break;
    case LUMP_VISIBILITY: o.Raw(TestRun().bsp.dvisdata, (size_t)TestRun().bsp.visdatasize); break;
    case LUMP_TEXINFO: o.Raw(TestRun().bsp.texinfo, (size_t)TestRun().bsp.numtexinfo * 40); break;
    case LUMP_LIGHTING: o.Raw(TestRun().bsp.dlightdata, (size_t)TestRun().bsp.lightdatasize); break;
    case LUMP_SURFEDGES: o.Raw(TestRun().bsp.dsurfedges, (size_t)TestRun().bsp.numsurfedges * 4); break;
    case LUMP_MODELS: o.Raw(TestRun().bsp.dmodels, (size_t)TestRun().bsp.nummodels * 64); break;
    // A node adds up to 4 + 2 * 2 + 2 * 6 + 2 * 2 = 24 bytes in version 29 and 4 + 2 * 4 + 2 * 12
    // + 2 * 4 = 44 in BSP2.
    case LUMP_NODES:
        for (int i = 0; i < TestRun().bsp.numnodes; i++) {
            const dnode &n = TestRun().bsp.dnodes[i];
            o.I32(n.planenum);
            index16(n.children[0]);
            index16(n.children[1]);
            box(n.mins);
            box(n.maxs);
            index16(n.firstface);
            index16(n.numfaces);
        }
        break;
    // 28 bytes a leaf in version 29, 44 in BSP2. The four reserved bytes keep their width.
    case LUMP_LEAFS:
        for (int i = 0; i < TestRun().bsp.numleafs; i++) {
            const dleaf &l = TestRun().bsp.dleafs[i];
            o.I32(l.contents);
            o.I32(l.visoffset);
            box(l.mins);
            box(l.maxs);
            index16(l.firstmarksurface);
            index16(l.nummarksurfaces);
            o.Raw(l.reserved, 4);
        }
        break;
    // 20 bytes a face in version 29, 28 in BSP2, where even side grows to four bytes.
    case LUMP_FACES:
        for (int i = 0; i < TestRun().bsp.numfaces; i++) {
            const dface &f = TestRun().bsp.dfaces[i];
            index16(f.planenum);
            index16(f.side);
            o.I32(f.firstedge);
            index16(f.numedges);
            index16(f.texinfo);
            o.Raw(f.styles, 4);
            o.I32(f.lightoffset);
        }
        break;
    case LUMP_CLIPNODES:
        for (int i = 0; i < TestRun().bsp.numclipnodes; i++) {
            o.I32(TestRun().bsp.dclipnodes[i].planenum);
            index16(TestRun().bsp.dclipnodes[i].children[0]);
            index16(TestRun().bsp.dclipnodes[i].children[1]);
        }
        break;
    case LUMP_MARKSURFACES:
        for (int i = 0; i < TestRun().bsp.nummarksurfaces; i++)
            index16(TestRun().bsp.dmarksurfaces[i]);
        break;
    case LUMP_EDGES:
        for (int i = 0; i < TestRun().bsp.numedges; i++) {
            index16(TestRun().bsp.dedges[i].verts[0]);
            index16(TestRun().bsp.dedges[i].verts[1]);
        }
        break;
    }
    return o.b;
}

// A file shorter than a header yields an all-zero one, so the caller's comparison fails instead of
// the copy reading past the data.
dheader HeaderOf(const std::vector<uint8_t> &file)
{
    dheader h;
    memset(&h, 0, sizeof(h));
    if (file.size() >= sizeof(h))
        memcpy(&h, file.data(), sizeof(h));
    return h;
}

// Cuts the lump out by the header's own offset and length, without the padding. Both must lie
// inside the file.
std::vector<uint8_t> FileLump(const std::vector<uint8_t> &file, int number)
{
    dheader h = HeaderOf(file);
    const lump &l = h.lumps[number];
    return std::vector<uint8_t>(file.begin() + l.offset, file.begin() + l.offset + l.length);
}

// The header starts with the 4-byte version, followed by an offset and a length of 4 bytes each
// for every lump. Lump 2, for instance, has its offset at byte 20 and its length at byte 24.
size_t OffsetField(int number) { return 4 + 8 * (size_t)number; }
size_t LengthField(int number) { return 8 + 8 * (size_t)number; }

}  // namespace

// Rebuilds the file layout independently of the writer: LumpBytes gives the expected content,
// writeorder the sequence, and a running offset the place of each lump, for both formats.
TEST(BspFileWrite, LumpsFollowTheFixedOrderPaddedToFourBytes)
{
    for (int version : {BSPVERSION, BSP2VERSION}) {
        SCOPED_TRACE(version == BSPVERSION ? "version 29" : "BSP2");
        FillLumps();
        // Set after FillLumps, because that begins with a reset of the tables.
        TestRun().bsp.version = version;
        std::string path = TestDir() + "/out.bsp";
        WriteBSPFile(TestRun().outputs, TestRun().bsp, path.c_str());

        std::vector<uint8_t> file = ReadFileBytes(path);
        if (version == BSP2VERSION) {
            // The version number of this format, stored as four little-endian bytes, reads as
            // text.
            EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "BSP2");
        }
        dheader h = HeaderOf(file);
        EXPECT_EQ(h.version, version);
        // The first lump follows the header directly: 4 bytes of version and 15 entries of 8
        // bytes.
        int expected = 124;
        for (int number : writeorder) {
            SCOPED_TRACE("lump " + std::to_string(number));
            const lump &l = h.lumps[number];
            std::vector<uint8_t> want = LumpBytes(number, version);
            EXPECT_EQ(l.offset, expected);
            // The header keeps the unpadded length. A mismatch ends the test here, since the
            // padding check below relies on this length.
            ASSERT_EQ(l.length, (int)want.size());
            EXPECT_EQ(FileLump(file, number), want);
            // Rounds up to a multiple of four: 5 becomes 8, 10 becomes 12, and 12 stays 12.
            int padded = (l.length + 3) & ~3;
            for (int i = l.length; i < padded; i++)
                EXPECT_EQ(file[l.offset + i], 0) << "padding byte " << i;
            expected += padded;
        }
        // The last lump is padded too, so the file ends on a four-byte boundary.
        EXPECT_EQ(file.size(), (size_t)expected);
        EXPECT_TRUE(TemporaryFilesIn(TestDir()).empty());
    }
    // The fixture needs padding after these lumps.
    EXPECT_NE(TestRun().bsp.entdatasize % 4, 0);
    EXPECT_NE(TestRun().bsp.texdatasize % 4, 0);
    EXPECT_NE(TestRun().bsp.nummarksurfaces % 2, 0);
}

// An empty lump still gets a valid offset, the position where the next data goes, and takes no
// room. Two planes end at 124 + 2 * 20 = 164, and the empty lumps after them stay there until the
// entities.
TEST(BspFileWrite, EmptyLumpStartsWhereTheNextOneBegins)
{
    ResetCompile();
    TestRun().bsp.numplanes = 2;
    strcpy(TestRun().bsp.dentdata, "{\n}\n");
    // Four characters and the closing zero; padded to 8 bytes, they move the next offset from 164
    // to 172.
    TestRun().bsp.entdatasize = 5;
    std::string path = TestDir() + "/empty.bsp";
    WriteBSPFile(TestRun().outputs, TestRun().bsp, path.c_str());

    std::vector<uint8_t> file = ReadFileBytes(path);
    dheader h = HeaderOf(file);
    EXPECT_EQ(h.lumps[LUMP_PLANES].offset, 124);
    for (int number : {LUMP_LEAFS, LUMP_VERTEXES, LUMP_MODELS, LUMP_LIGHTING, LUMP_VISIBILITY}) {
        EXPECT_EQ(h.lumps[number].length, 0);
        EXPECT_EQ(h.lumps[number].offset, 164) << "lump " << number;
    }
    EXPECT_EQ(h.lumps[LUMP_ENTITIES].offset, 164);
    EXPECT_EQ(h.lumps[LUMP_TEXTURES].length, 0);
    // Textures are written last, so the offset of this empty lump equals the file size.
    EXPECT_EQ(h.lumps[LUMP_TEXTURES].offset, 172);
    EXPECT_EQ(file.size(), 172u);
}

TEST(BspFileLoad, WritingALoadedFileAgainReproducesItExactly)
{
    // Each format is read back into the same records and written back in
    // the format it has.
    for (int version : {BSPVERSION, BSP2VERSION}) {
        SCOPED_TRACE(version == BSPVERSION ? "version 29" : "BSP2");
        FillLumps();
        TestRun().bsp.version = version;
        std::string a = TestDir() + "/a.bsp", b = TestDir() + "/b.bsp";
        WriteBSPFile(TestRun().outputs, TestRun().bsp, a.c_str());
        // The expected bytes are taken now because LumpBytes reads the live tables, which the
        // reset and the load below replace.
        std::vector<std::vector<uint8_t>> before;
        for (int i = 0; i < HEADER_LUMPS; i++)
            before.push_back(LumpBytes(i, version));

        // Clears the tables, so that a match afterwards can only come from what the load read.
        ResetCompile();
        LoadBSPFile(TestRun().bsp, a.c_str());
        EXPECT_EQ(TestRun().bsp.version, version);
        EXPECT_EQ(TestRun().bsp.numplanes, 3);
        EXPECT_EQ(TestRun().bsp.nummarksurfaces, 3);
        EXPECT_EQ(TestRun().bsp.entdatasize, (int)sizeof(entitytext));
        EXPECT_EQ(TestRun().bsp.texdatasize, 10);
        EXPECT_EQ(TestRun().bsp.lightdatasize, 5);
        EXPECT_EQ(TestRun().bsp.visdatasize, 3);
        // Shows sign extension from 16 bits: -32768 + 1. Without it the value would be 32769.
        EXPECT_EQ(TestRun().bsp.dnodes[1].children[1], -32767);
        EXPECT_EQ(TestRun().bsp.dleafs[1].mins[2], -901.0f);
        for (int i = 0; i < HEADER_LUMPS; i++)
            EXPECT_EQ(LumpBytes(i, version), before[i]) << "lump " << i;

        // The version isn't set again here; the writer has to use the one the load stored.
        WriteBSPFile(TestRun().outputs, TestRun().bsp, b.c_str());
        EXPECT_EQ(ReadFileBytes(a), ReadFileBytes(b));
    }
}

// Follows the path of an entity-only update: load, replace the text, write to the same name. The
// new text is longer than the old one, so the texture lump behind it moves; the test therefore
// compares lump contents, not offsets.
TEST(BspFileLoad, EntityTextIsReplacedAndEveryOtherLumpKept)
{
    FillLumps();
    std::string path = TestDir() + "/level.bsp";
    WriteBSPFile(TestRun().outputs, TestRun().bsp, path.c_str());
    std::vector<uint8_t> old = ReadFileBytes(path);

    ResetCompile();
    LoadBSPFile(TestRun().bsp, path.c_str());
    // The loaded text is short; the buffer still holds a full entity text.
    memset(TestRun().bsp.dentdata, 'x', MAX_MAP_ENTSTRING);
    // Index MAX_MAP_ENTSTRING is written too, so the buffer must have one byte more than that
    // limit, for the closing zero.
    TestRun().bsp.dentdata[MAX_MAP_ENTSTRING] = 0;
    std::string text = "{\n\"classname\" \"worldspawn\"\n\"message\" \"" + std::string(300, 'm') +
                       "\"\n}\n";
    strcpy(TestRun().bsp.dentdata, text.c_str());
    TestRun().bsp.entdatasize = (int)text.size() + 1;
    WriteBSPFile(TestRun().outputs, TestRun().bsp, path.c_str());

    std::vector<uint8_t> now = ReadFileBytes(path);
    for (int i = 0; i < HEADER_LUMPS; i++) {
        if (i == LUMP_ENTITIES)
            continue;
        EXPECT_EQ(FileLump(now, i), FileLump(old, i)) << "lump " << i;
    }
    std::vector<uint8_t> ent = FileLump(now, LUMP_ENTITIES);
    EXPECT_EQ(std::string(ent.begin(), ent.end()), text + '\0');
    EXPECT_TRUE(TemporaryFilesIn(TestDir()).empty());
}

// The tables are allocated after a reset, so the null pointers come from the load. Code that runs
// after a load must look at the count before it touches an array. The entity text is the
// exception: it is an empty string, never null, and can be read as one.
TEST(BspFileLoad, EmptyLumpLoadsAsNullArray)
{
    ResetCompile();
    TestRun().bsp.numplanes = 1;
    std::string path = TestDir() + "/sparse.bsp";
    WriteBSPFile(TestRun().outputs, TestRun().bsp, path.c_str());

    LoadBSPFile(TestRun().bsp, path.c_str());
    EXPECT_EQ(TestRun().bsp.numplanes, 1);
    EXPECT_NE(TestRun().bsp.dplanes, nullptr);
    EXPECT_EQ(TestRun().bsp.numvertexes, 0);
    EXPECT_EQ(TestRun().bsp.dvertexes, nullptr);
    EXPECT_EQ(TestRun().bsp.lightdatasize, 0);
    EXPECT_EQ(TestRun().bsp.dlightdata, nullptr);
    EXPECT_EQ(TestRun().bsp.texdatasize, 0);
    EXPECT_EQ(TestRun().bsp.dtexdata, nullptr);
    EXPECT_EQ(TestRun().bsp.entdatasize, 0);
    ASSERT_NE(TestRun().bsp.dentdata, nullptr);
    EXPECT_EQ(TestRun().bsp.dentdata[0], 0);
}

TEST(BspFileLoad, VersionThatCannotBeWrittenBackIsRefused)
{
    FillLumps();
    std::string path = TestDir() + "/other.bsp";
    WriteBSPFile(TestRun().outputs, TestRun().bsp, path.c_str());
    std::vector<uint8_t> file = ReadFileBytes(path);
    // Near misses of 29 on both sides, zero, the negative, and 0x1d000000, which is 29 with its
    // bytes in reverse order.
    for (int32_t version : {30, 28, 0, -29, 0x1d000000}) {
        SCOPED_TRACE(version);
        SetInt32At(file, 0, version);
        WriteFileBytes(path, file);
        EXPECT_FATAL(LoadBSPFile(TestRun().bsp, path.c_str()),
                     "LoadBSPFile: .*other\\.bsp is version " + std::to_string(version) + ", which cannot be written back");
        // The refused load must leave the file as it was.
        EXPECT_EQ(ReadFileBytes(path), file);
    }
}

TEST(BspFileLoad, DamagedFilesStopWithTheFileAndLumpNamed)
{
    FillLumps();
    std::string good = TestDir() + "/good.bsp";
    WriteBSPFile(TestRun().outputs, TestRun().bsp, good.c_str());
    const std::vector<uint8_t> base = ReadFileBytes(good);
    const int size = (int)base.size();

    // Appends n bytes and points the lump at them.
    auto appendlump = [](std::vector<uint8_t> &f, int number, int n) {
        // The offset is the file size before the resize, so this line has to run before the bytes
        // are added.
        SetInt32At(f, OffsetField(number), (int32_t)f.size());
        SetInt32At(f, LengthField(number), n);
        f.resize(f.size() + (size_t)n, 'e');
    };

    // One way to damage a good file: a label for the trace, the edit made on a copy, and a regular
    // expression for the end of the expected message.
    struct damage {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> edit;
        const char *message;
    };
    // Each edit breaks one rule of the header. The nodes start at 300, so 300 + 0x7fffff00 would
    // overflow a signed 32-bit sum, and that length must still be refused. The textures lump at
    // size - 4 is 10 bytes long and runs 6 bytes past the end. 32769 leafs are one more than
    // allowed.
    const damage cases[] = {
        {"shorter than the header", [](std::vector<uint8_t> &f) { f.resize(100); },
         "damaged.bsp is 100 bytes long, too short for a BSP header"},
        {"negative offset", [](std::vector<uint8_t> &f) { SetInt32At(f, OffsetField(LUMP_PLANES), -4); },
         "damaged.bsp: planes lump has a negative offset or length"},
        {"negative length", [](std::vector<uint8_t> &f) { SetInt32At(f, LengthField(LUMP_FACES), -20); },
         "damaged.bsp: faces lump has a negative offset or length"},
        {"length past the end",
         [](std::vector<uint8_t> &f) { SetInt32At(f, LengthField(LUMP_NODES), 0x7fffff00); },
         "damaged.bsp: nodes lump \\(offset [0-9]+, length 2147483392\\) lies outside the file"},
        {"offset past the end",
         [size](std::vector<uint8_t> &f) { SetInt32At(f, OffsetField(LUMP_TEXTURES), size - 4); },
         "damaged.bsp: textures lump .* lies outside the file"},
        {"partial record", [](std::vector<uint8_t> &f) { SetInt32At(f, LengthField(LUMP_PLANES), 30); },
         "damaged.bsp: planes lump length 30 is not a multiple of 20"},
        {"too many leafs",
         [&](std::vector<uint8_t> &f) { appendlump(f, LUMP_LEAFS, (MAX_MAP_LEAFS + 1) * 28); },
         "damaged.bsp: leafs lump holds 32769 records, more than MAX_MAP_LEAFS"},
        {"partial BSP2 node",
         [](std::vector<uint8_t> &f) {
             // Only the version changes, so the records keep their version 29 widths. 24 bytes are
             // one whole node there but not a multiple of 44, which shows that the record size
             // follows the version.
             SetInt32At(f, 0, BSP2VERSION);
             SetInt32At(f, LengthField(LUMP_NODES), 24);
         },
         "damaged.bsp: nodes lump length 24 is not a multiple of 44"},
    };
    std::string path = TestDir() + "/damaged.bsp";
    for (const damage &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that the damage doesn't add up.
        std::vector<uint8_t> f = base;
        c.edit(f);
        WriteFileBytes(path, f);
        EXPECT_FATAL(LoadBSPFile(TestRun().bsp, path.c_str()), std::string("LoadBSPFile: .*") + c.message);
    }

    // The entity text and the models have no limit.
    std::vector<uint8_t> f = base;
    // Three times the usual entity limit, and below it 300 models, more than a byte can count;
    // both must load in full.
    appendlump(f, LUMP_ENTITIES, 3 * MAX_MAP_ENTSTRING);
    appendlump(f, LUMP_MODELS, 300 * 64);
    WriteFileBytes(path, f);
    LoadBSPFile(TestRun().bsp, path.c_str());
    EXPECT_EQ(TestRun().bsp.entdatasize, 3 * MAX_MAP_ENTSTRING);
    EXPECT_EQ(TestRun().bsp.nummodels, 300);
}

namespace {

// Lets writes beyond the first bytes of any file fail, as on a full disk.
void LimitFileSize(rlim_t bytes)
{
    // By default SIGXFSZ ends the process. Ignored, it lets the write return the error "File too
    // large", which the code under test has to handle.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl;
    getrlimit(RLIMIT_FSIZE, &rl);
    // Lowers only the soft limit. The hard one keeps the value just read, so no privilege is
    // needed.
    rl.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &rl);
}

}  // namespace

// The new data goes to a temporary file that takes the target's name only once it is complete. A
// failure at any write must therefore leave the old bytes in place and no temporary file behind.
TEST(BspFileWrite, FailedWriteLeavesTheOldFileWhole)
{
    FillLumps();
    std::string path = TestDir() + "/keep.bsp";
    WriteBSPFile(TestRun().outputs, TestRun().bsp, path.c_str());
    std::vector<uint8_t> old = ReadFileBytes(path);

    // A larger file that cannot be written completely: the write itself
    // comes up short.
    TestRun().bsp.numedges = 5000;
    EXPECT_FATAL(
        {
            LimitFileSize(1000);
            WriteBSPFile(TestRun().outputs, TestRun().bsp, path.c_str());
        },
        "\\*\nFile write failure\n");
    EXPECT_EQ(ReadFileBytes(path), old);
    EXPECT_TRUE(TemporaryFilesIn(TestDir()).empty());

    // A small file whose failure may show only when the buffered data is
    // flushed at the end (or at a write, as the stream buffers it).
    TestRun().bsp.numedges = 3;
    EXPECT_FATAL(
        {
            LimitFileSize(200);
            WriteBSPFile(TestRun().outputs, TestRun().bsp, path.c_str());
        },
        "(File write failure|(WriteBSPFile: e|E)rror writing .*keep\\.bsp: File too large)");
    EXPECT_EQ(ReadFileBytes(path), old);
    EXPECT_TRUE(TemporaryFilesIn(TestDir()).empty());
}

TEST(BspFileWrite, FailedRenameRemovesTheTemporaryFile)
{
    FillLumps();
    std::string path = TestDir() + "/taken.bsp";
    // A directory at the target name lets the temporary file be written in full, and then the
    // rename over it fails.
    mkdir(path.c_str(), 0755);
    EXPECT_FATAL(WriteBSPFile(TestRun().outputs, TestRun().bsp, path.c_str()),
                 "Error writing .*/taken\\.bsp: can't rename .*/taken\\.bsp\\.[0-9]+\\.[0-9]+\\.tmp to it");
    EXPECT_TRUE(TemporaryFilesIn(TestDir()).empty());

    // Without the parent directory the failure comes earlier, when the file is opened.
    EXPECT_FATAL(WriteBSPFile(TestRun().outputs, TestRun().bsp, (TestDir() + "/nodir/x.bsp").c_str()),
                 "Error opening .*nodir/x\\.bsp: No such file or directory");
}

TEST(BspFileWrite, NameOfMaximumLength)
{
    FillLumps();
    std::string path = TestDir();
    // Nests directories with 200-character names, short enough for common file systems, until one
    // more would bring the path to 1010 or beyond. That leaves room for a file name.
    while (path.size() + 201 < 1010) {
        path += "/" + std::string(200, 'd');
        mkdir(path.c_str(), 0755);
    }
    path += "/";
    // Fills the path up to exactly 1023 characters, extension included. The temporary name is
    // longer still, as it adds a suffix to this path, and must work too.
    path += std::string(1023 - 4 - path.size(), 'n') + ".bsp";
    ASSERT_EQ(path.size(), 1023u);
    WriteBSPFile(TestRun().outputs, TestRun().bsp, path.c_str());
    EXPECT_TRUE(FileExists(path));
    EXPECT_TRUE(TemporaryFilesIn(TestDir()).empty());
    LoadBSPFile(TestRun().bsp, path.c_str());
    EXPECT_EQ(TestRun().bsp.numplanes, 3);
}

// The report needs only the counts, so no records are filled in. Sizes are count times the version
// 29 record width, such as 34 vertexes * 12 = 408 and 12345 edges * 4 = 49380. The lines have an
// order of their own, different from writeorder.
TEST(BspFileSizes, ReportLinesInOrder)
{
    ResetCompile();
    TestRun().bsp.numplanes = 12;
    TestRun().bsp.numvertexes = 34;
    TestRun().bsp.numnodes = 5;
    TestRun().bsp.numtexinfo = 6;
    TestRun().bsp.numfaces = 7;
    TestRun().bsp.numclipnodes = 8;
    TestRun().bsp.numleafs = 9;
    TestRun().bsp.nummarksurfaces = 10;
    TestRun().bsp.numsurfedges = 11;
    TestRun().bsp.numedges = 12345;
    // The texture lump starts with its number of textures as a 32-bit integer, and the report
    // takes the count from there; the size comes from texdatasize.
    int32_t three = 3;
    memcpy(TestRun().bsp.dtexdata, &three, 4);
    TestRun().bsp.texdatasize = 123456;
    TestRun().bsp.lightdatasize = 0;
    TestRun().bsp.visdatasize = 0;
    TestRun().bsp.entdatasize = 78;

    testing::internal::CaptureStdout();
    PrintBSPFileSizes(TestRun().bsp);
    // Pushes out text still held in the stdio buffer before the capture is read.
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "   12 planes          240\n"
              "   34 vertexes        408\n"
              "    5 nodes           120\n"
              "    6 texinfo         240\n"
              "    7 faces           140\n"
              "    8 clipnodes        64\n"
              "    9 leafs           252\n"
              "   10 marksurfaces     20\n"
              "   11 surfedges        44\n"
              "12345 edges         49380\n"
              "    3 textures     123456\n"
              "      lightdata         0\n"
              "      visdata           0\n"
              "      entdata          78\n");

    // The buffer still begins with the number 3, but with a size of zero the report must print 0
    // textures and not read that count.
    TestRun().bsp.texdatasize = 0;
    testing::internal::CaptureStdout();
    PrintBSPFileSizes(TestRun().bsp);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("12345 edges         49380\n    0 textures          0\n      lightdata"),
              std::string::npos)
        << out;
}
