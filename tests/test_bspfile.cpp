// BSP file writing, loading and the size report.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>

#include "testutil.h"

namespace {

const int writeorder[HEADER_LUMPS] = {
    LUMP_PLANES,   LUMP_LEAFS,     LUMP_VERTEXES,     LUMP_NODES,     LUMP_TEXINFO,
    LUMP_FACES,    LUMP_CLIPNODES, LUMP_MARKSURFACES, LUMP_SURFEDGES, LUMP_EDGES,
    LUMP_MODELS,   LUMP_LIGHTING,  LUMP_VISIBILITY,   LUMP_ENTITIES,  LUMP_TEXTURES,
};

void FillBytes(void *p, size_t n, int seed)
{
    uint8_t *b = (uint8_t *)p;
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(i * 7 + seed * 31 + 1);
}

uint8_t *NewBytes(int n, int seed)
{
    uint8_t *p = (uint8_t *)SafeMalloc((size_t)n);
    FillBytes(p, (size_t)n, seed);
    return p;
}

const char entitytext[] = "{\n\"classname\" \"worldspawn\"\n\"wad\" \"gfx.wad\"\n}\n";

// Fresh tables with every lump holding a few records of recognisable bytes;
// the byte lumps and the marksurfaces have lengths that need padding.
void FillLumps()
{
    ResetCompile();
    numplanes = 3;
    FillBytes(dplanes, numplanes * sizeof(dplane), 1);
    numleafs = 2;
    FillBytes(dleafs, numleafs * sizeof(dleaf), 2);
    numvertexes = 5;
    FillBytes(dvertexes, numvertexes * sizeof(dvertex), 3);
    numnodes = 2;
    FillBytes(dnodes, numnodes * sizeof(dnode), 4);
    numtexinfo = 1;
    FillBytes(texinfo, numtexinfo * sizeof(struct texinfo), 5);
    numfaces = 3;
    FillBytes(dfaces, numfaces * sizeof(dface), 6);
    numclipnodes = 3;
    FillBytes(dclipnodes, numclipnodes * sizeof(dclipnode), 7);
    nummarksurfaces = 3;
    FillBytes(dmarksurfaces, nummarksurfaces * sizeof(uint16_t), 8);
    numsurfedges = 4;
    FillBytes(dsurfedges, numsurfedges * sizeof(int32_t), 9);
    numedges = 3;
    FillBytes(dedges, numedges * sizeof(dedge), 10);
    nummodels = 1;
    FillBytes(dmodels, nummodels * sizeof(dmodel), 11);
    lightdatasize = 5;
    dlightdata = NewBytes(lightdatasize, 12);
    visdatasize = 3;
    dvisdata = NewBytes(visdatasize, 13);
    strcpy(dentdata, entitytext);
    entdatasize = (int)sizeof(entitytext);
    texdatasize = 10;
    FillBytes(dtexdata, (size_t)texdatasize, 14);
}

// The in-memory bytes of a lump as WriteBSPFile takes them.
std::vector<uint8_t> LumpBytes(int number)
{
    const void *p = nullptr;
    int n = 0;
    switch (number) {
    case LUMP_ENTITIES: p = dentdata; n = entdatasize; break;
    case LUMP_PLANES: p = dplanes; n = numplanes * 20; break;
    case LUMP_TEXTURES: p = dtexdata; n = texdatasize; break;
    case LUMP_VERTEXES: p = dvertexes; n = numvertexes * 12; break;
    case LUMP_VISIBILITY: p = dvisdata; n = visdatasize; break;
    case LUMP_NODES: p = dnodes; n = numnodes * 24; break;
    case LUMP_TEXINFO: p = texinfo; n = numtexinfo * 40; break;
    case LUMP_FACES: p = dfaces; n = numfaces * 20; break;
    case LUMP_LIGHTING: p = dlightdata; n = lightdatasize; break;
    case LUMP_CLIPNODES: p = dclipnodes; n = numclipnodes * 8; break;
    case LUMP_LEAFS: p = dleafs; n = numleafs * 28; break;
    case LUMP_MARKSURFACES: p = dmarksurfaces; n = nummarksurfaces * 2; break;
    case LUMP_EDGES: p = dedges; n = numedges * 4; break;
    case LUMP_SURFEDGES: p = dsurfedges; n = numsurfedges * 4; break;
    case LUMP_MODELS: p = dmodels; n = nummodels * 64; break;
    }
    if (n == 0)
        return {};
    return std::vector<uint8_t>((const uint8_t *)p, (const uint8_t *)p + n);
}

dheader HeaderOf(const std::vector<uint8_t> &file)
{
    dheader h;
    memset(&h, 0, sizeof(h));
    if (file.size() >= sizeof(h))
        memcpy(&h, file.data(), sizeof(h));
    return h;
}

std::vector<uint8_t> FileLump(const std::vector<uint8_t> &file, int number)
{
    dheader h = HeaderOf(file);
    const lump &l = h.lumps[number];
    return std::vector<uint8_t>(file.begin() + l.offset, file.begin() + l.offset + l.length);
}

size_t OffsetField(int number) { return 4 + 8 * (size_t)number; }
size_t LengthField(int number) { return 8 + 8 * (size_t)number; }

}  // namespace

TEST(BspFileWrite, LumpsFollowTheFixedOrderPaddedToFourBytes)
{
    FillLumps();
    std::string path = TestDir() + "/out.bsp";
    WriteBSPFile(path.c_str());

    std::vector<uint8_t> file = ReadFileBytes(path);
    dheader h = HeaderOf(file);
    EXPECT_EQ(h.version, 29);
    int expected = 124;
    for (int number : writeorder) {
        SCOPED_TRACE("lump " + std::to_string(number));
        const lump &l = h.lumps[number];
        std::vector<uint8_t> want = LumpBytes(number);
        EXPECT_EQ(l.offset, expected);
        ASSERT_EQ(l.length, (int)want.size());
        EXPECT_EQ(FileLump(file, number), want);
        int padded = (l.length + 3) & ~3;
        for (int i = l.length; i < padded; i++)
            EXPECT_EQ(file[l.offset + i], 0) << "padding byte " << i;
        expected += padded;
    }
    EXPECT_EQ(file.size(), (size_t)expected);
    // The fixture needs padding after these lumps.
    EXPECT_NE(entdatasize % 4, 0);
    EXPECT_NE(texdatasize % 4, 0);
    EXPECT_NE(nummarksurfaces % 2, 0);
    EXPECT_TRUE(TemporaryFilesIn(TestDir()).empty());
}

TEST(BspFileWrite, EmptyLumpStartsWhereTheNextOneBegins)
{
    ResetCompile();
    numplanes = 2;
    strcpy(dentdata, "{\n}\n");
    entdatasize = 5;
    std::string path = TestDir() + "/empty.bsp";
    WriteBSPFile(path.c_str());

    std::vector<uint8_t> file = ReadFileBytes(path);
    dheader h = HeaderOf(file);
    EXPECT_EQ(h.lumps[LUMP_PLANES].offset, 124);
    for (int number : {LUMP_LEAFS, LUMP_VERTEXES, LUMP_MODELS, LUMP_LIGHTING, LUMP_VISIBILITY}) {
        EXPECT_EQ(h.lumps[number].length, 0);
        EXPECT_EQ(h.lumps[number].offset, 164) << "lump " << number;
    }
    EXPECT_EQ(h.lumps[LUMP_ENTITIES].offset, 164);
    EXPECT_EQ(h.lumps[LUMP_TEXTURES].length, 0);
    EXPECT_EQ(h.lumps[LUMP_TEXTURES].offset, 172);
    EXPECT_EQ(file.size(), 172u);
}

TEST(BspFileLoad, WritingALoadedFileAgainReproducesItExactly)
{
    FillLumps();
    std::string a = TestDir() + "/a.bsp", b = TestDir() + "/b.bsp";
    WriteBSPFile(a.c_str());
    std::vector<std::vector<uint8_t>> before;
    for (int i = 0; i < HEADER_LUMPS; i++)
        before.push_back(LumpBytes(i));

    ResetCompile();
    LoadBSPFile(a.c_str());
    EXPECT_EQ(numplanes, 3);
    EXPECT_EQ(nummarksurfaces, 3);
    EXPECT_EQ(entdatasize, (int)sizeof(entitytext));
    EXPECT_EQ(texdatasize, 10);
    EXPECT_EQ(lightdatasize, 5);
    EXPECT_EQ(visdatasize, 3);
    for (int i = 0; i < HEADER_LUMPS; i++)
        EXPECT_EQ(LumpBytes(i), before[i]) << "lump " << i;

    WriteBSPFile(b.c_str());
    EXPECT_EQ(ReadFileBytes(a), ReadFileBytes(b));
}

TEST(BspFileLoad, EntityTextIsReplacedAndEveryOtherLumpKept)
{
    FillLumps();
    std::string path = TestDir() + "/level.bsp";
    WriteBSPFile(path.c_str());
    std::vector<uint8_t> old = ReadFileBytes(path);

    ResetCompile();
    LoadBSPFile(path.c_str());
    // The loaded text is short; the buffer still holds a full entity text.
    memset(dentdata, 'x', MAX_MAP_ENTSTRING);
    dentdata[MAX_MAP_ENTSTRING] = 0;
    std::string text = "{\n\"classname\" \"worldspawn\"\n\"message\" \"" + std::string(300, 'm') +
                       "\"\n}\n";
    strcpy(dentdata, text.c_str());
    entdatasize = (int)text.size() + 1;
    WriteBSPFile(path.c_str());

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

TEST(BspFileLoad, EmptyLumpLoadsAsNullArray)
{
    ResetCompile();
    numplanes = 1;
    std::string path = TestDir() + "/sparse.bsp";
    WriteBSPFile(path.c_str());

    LoadBSPFile(path.c_str());
    EXPECT_EQ(numplanes, 1);
    EXPECT_NE(dplanes, nullptr);
    EXPECT_EQ(numvertexes, 0);
    EXPECT_EQ(dvertexes, nullptr);
    EXPECT_EQ(lightdatasize, 0);
    EXPECT_EQ(dlightdata, nullptr);
    EXPECT_EQ(texdatasize, 0);
    EXPECT_EQ(dtexdata, nullptr);
    EXPECT_EQ(entdatasize, 0);
    ASSERT_NE(dentdata, nullptr);
    EXPECT_EQ(dentdata[0], 0);
}

TEST(BspFileLoad, VersionThatCannotBeWrittenBackIsRefused)
{
    FillLumps();
    std::string path = TestDir() + "/other.bsp";
    WriteBSPFile(path.c_str());
    std::vector<uint8_t> file = ReadFileBytes(path);
    for (int32_t version : {30, 28, 0, -29, 0x1d000000}) {
        SCOPED_TRACE(version);
        SetInt32At(file, 0, version);
        WriteFileBytes(path, file);
        EXPECT_FATAL(LoadBSPFile(path.c_str()),
                     "LoadBSPFile: .*other\\.bsp is version " + std::to_string(version) + ", which cannot be written back");
        EXPECT_EQ(ReadFileBytes(path), file);
    }
}

TEST(BspFileLoad, DamagedFilesStopWithTheFileAndLumpNamed)
{
    FillLumps();
    std::string good = TestDir() + "/good.bsp";
    WriteBSPFile(good.c_str());
    const std::vector<uint8_t> base = ReadFileBytes(good);
    const int size = (int)base.size();

    // Appends n bytes and points the lump at them.
    auto appendlump = [](std::vector<uint8_t> &f, int number, int n) {
        SetInt32At(f, OffsetField(number), (int32_t)f.size());
        SetInt32At(f, LengthField(number), n);
        f.resize(f.size() + (size_t)n, 'e');
    };

    struct damage {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> edit;
        const char *message;
    };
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
        {"too many models",
         [&](std::vector<uint8_t> &f) { appendlump(f, LUMP_MODELS, 257 * 64); },
         "damaged.bsp: models lump holds 257 records, more than MAX_MAP_MODELS \\(256\\)"},
        {"too many leafs",
         [&](std::vector<uint8_t> &f) { appendlump(f, LUMP_LEAFS, (MAX_MAP_LEAFS + 1) * 28); },
         "damaged.bsp: leafs lump holds 32769 records, more than MAX_MAP_LEAFS"},
        {"entity text too long",
         [&](std::vector<uint8_t> &f) { appendlump(f, LUMP_ENTITIES, MAX_MAP_ENTSTRING + 2); },
         "damaged.bsp: entdata lump length 65538 is more than MAX_MAP_ENTSTRING"},
    };
    std::string path = TestDir() + "/damaged.bsp";
    for (const damage &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> f = base;
        c.edit(f);
        WriteFileBytes(path, f);
        EXPECT_FATAL(LoadBSPFile(path.c_str()), std::string("LoadBSPFile: .*") + c.message);
    }

    // At the limit itself the file loads.
    std::vector<uint8_t> f = base;
    appendlump(f, LUMP_ENTITIES, MAX_MAP_ENTSTRING + 1);
    WriteFileBytes(path, f);
    LoadBSPFile(path.c_str());
    EXPECT_EQ(entdatasize, MAX_MAP_ENTSTRING + 1);
}

namespace {

// Lets writes beyond the first bytes of any file fail, as on a full disk.
void LimitFileSize(rlim_t bytes)
{
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl;
    getrlimit(RLIMIT_FSIZE, &rl);
    rl.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &rl);
}

}  // namespace

TEST(BspFileWrite, FailedWriteLeavesTheOldFileWhole)
{
    FillLumps();
    std::string path = TestDir() + "/keep.bsp";
    WriteBSPFile(path.c_str());
    std::vector<uint8_t> old = ReadFileBytes(path);

    // A larger file that cannot be written completely: the write itself
    // comes up short.
    numedges = 5000;
    EXPECT_FATAL(
        {
            LimitFileSize(1000);
            WriteBSPFile(path.c_str());
        },
        "\\*\nFile write failure\n");
    EXPECT_EQ(ReadFileBytes(path), old);
    EXPECT_TRUE(TemporaryFilesIn(TestDir()).empty());

    // A small file whose failure may show only when the buffered data is
    // flushed at the end (or at a write, as the stream buffers it).
    numedges = 3;
    EXPECT_FATAL(
        {
            LimitFileSize(200);
            WriteBSPFile(path.c_str());
        },
        "(File write failure|(WriteBSPFile: e|E)rror writing .*keep\\.bsp: File too large)");
    EXPECT_EQ(ReadFileBytes(path), old);
    EXPECT_TRUE(TemporaryFilesIn(TestDir()).empty());
}

TEST(BspFileWrite, FailedRenameRemovesTheTemporaryFile)
{
    FillLumps();
    std::string path = TestDir() + "/taken.bsp";
    mkdir(path.c_str(), 0755);
    EXPECT_FATAL(WriteBSPFile(path.c_str()),
                 "Error writing .*/taken\\.bsp: can't rename .*/taken\\.bsp\\.[0-9]+\\.[0-9]+\\.tmp to it");
    EXPECT_TRUE(TemporaryFilesIn(TestDir()).empty());

    EXPECT_FATAL(WriteBSPFile((TestDir() + "/nodir/x.bsp").c_str()),
                 "Error opening .*nodir/x\\.bsp: No such file or directory");
}

TEST(BspFileWrite, NameOfMaximumLength)
{
    FillLumps();
    std::string path = TestDir();
    while (path.size() + 201 < 1010) {
        path += "/" + std::string(200, 'd');
        mkdir(path.c_str(), 0755);
    }
    path += "/";
    path += std::string(1023 - 4 - path.size(), 'n') + ".bsp";
    ASSERT_EQ(path.size(), 1023u);
    WriteBSPFile(path.c_str());
    EXPECT_TRUE(FileExists(path));
    EXPECT_TRUE(TemporaryFilesIn(TestDir()).empty());
    LoadBSPFile(path.c_str());
    EXPECT_EQ(numplanes, 3);
}

TEST(BspFileSizes, ReportLinesInOrder)
{
    ResetCompile();
    numplanes = 12;
    numvertexes = 34;
    numnodes = 5;
    numtexinfo = 6;
    numfaces = 7;
    numclipnodes = 8;
    numleafs = 9;
    nummarksurfaces = 10;
    numsurfedges = 11;
    numedges = 12345;
    int32_t three = 3;
    memcpy(dtexdata, &three, 4);
    texdatasize = 123456;
    lightdatasize = 0;
    visdatasize = 0;
    entdatasize = 78;

    testing::internal::CaptureStdout();
    PrintBSPFileSizes();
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

    texdatasize = 0;
    testing::internal::CaptureStdout();
    PrintBSPFileSizes();
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("12345 edges         49380\n    0 textures          0\n      lightdata"),
              std::string::npos)
        << out;
}
