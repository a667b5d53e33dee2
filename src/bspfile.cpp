// BSP file I/O: the lump arrays of the compile, which grow as a level needs,
// writing them as a version 29 or BSP2 file, loading an existing file of
// either format back into them, and the size report.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compile.h"

BspTables bsptables;
int &nummodels = bsptables.nummodels;
struct dmodel *&dmodels = bsptables.dmodels;
int &numplanes = bsptables.numplanes;
struct dplane *&dplanes = bsptables.dplanes;
int &numnodes = bsptables.numnodes;
struct dnode *&dnodes = bsptables.dnodes;
int &numleafs = bsptables.numleafs;
struct dleaf *&dleafs = bsptables.dleafs;
int &numvertexes = bsptables.numvertexes;
struct dvertex *&dvertexes = bsptables.dvertexes;
int &numfaces = bsptables.numfaces;
struct dface *&dfaces = bsptables.dfaces;
int &numclipnodes = bsptables.numclipnodes;
struct dclipnode *&dclipnodes = bsptables.dclipnodes;
int &numedges = bsptables.numedges;
struct dedge *&dedges = bsptables.dedges;
int &nummarksurfaces = bsptables.nummarksurfaces;
uint32_t *&dmarksurfaces = bsptables.dmarksurfaces;
int &numsurfedges = bsptables.numsurfedges;
int32_t *&dsurfedges = bsptables.dsurfedges;
int numtexinfo;
struct texinfo *texinfo;
int texdatasize;
uint8_t *dtexdata;
int visdatasize;
uint8_t *dvisdata;
int lightdatasize;
uint8_t *dlightdata;
int entdatasize;
char *dentdata;
struct dheader *header;
struct dheader outheader;
int bspversion = BSPVERSION;

namespace {

// One record lump of the run: its array, the size of its in-memory record
// and how many records the array has room for.
struct recordlump {
    void **array;
    size_t size;
    int capacity;
};

// Room at the start: the version 29 limits, so that a compile that fits
// version 29 never grows an array.
recordlump recordlumps[HEADER_LUMPS] = {
    {nullptr, 0, 0},   // entities
    {(void **)&dplanes, sizeof(struct dplane), MAX_MAP_PLANES},
    {nullptr, 0, 0},   // textures
    {(void **)&dvertexes, sizeof(struct dvertex), MAX_MAP_VERTS},
    {nullptr, 0, 0},   // visibility
    {(void **)&dnodes, sizeof(struct dnode), MAX_MAP_NODES},
    {(void **)&texinfo, sizeof(struct texinfo), MAX_MAP_TEXINFO},
    {(void **)&dfaces, sizeof(struct dface), MAX_MAP_FACES},
    {nullptr, 0, 0},   // lighting
    {(void **)&dclipnodes, sizeof(struct dclipnode), MAX_MAP_CLIPNODES},
    {(void **)&dleafs, sizeof(struct dleaf), MAX_MAP_LEAFS},
    {(void **)&dmarksurfaces, sizeof(uint32_t), MAX_MAP_MARKSURFACES},
    {(void **)&dedges, sizeof(struct dedge), MAX_MAP_EDGES},
    {(void **)&dsurfedges, sizeof(int32_t), MAX_MAP_SURFEDGES},
    {(void **)&dmodels, sizeof(struct dmodel), MAX_MAP_MODELS},
};

// Capacity of the entity text buffer, its terminating zero included.
size_t entcapacity;

// Size of one record of a lump in a file of the given format (1 for the
// byte lumps).
int DiskRecordSize(int number, int version)
{
    bool two = version == BSP2VERSION;
    switch (number) {
    case LUMP_PLANES: return (int)sizeof(struct dplane);
    case LUMP_VERTEXES: return (int)sizeof(struct dvertex);
    case LUMP_NODES: return two ? (int)sizeof(struct dnode) : (int)sizeof(struct dnode29);
    case LUMP_TEXINFO: return (int)sizeof(struct texinfo);
    case LUMP_FACES: return two ? (int)sizeof(struct dface) : (int)sizeof(struct dface29);
    case LUMP_CLIPNODES: return two ? (int)sizeof(struct dclipnode) : (int)sizeof(struct dclipnode29);
    case LUMP_LEAFS: return two ? (int)sizeof(struct dleaf) : (int)sizeof(struct dleaf29);
    case LUMP_MARKSURFACES: return two ? (int)sizeof(uint32_t) : (int)sizeof(uint16_t);
    case LUMP_EDGES: return two ? (int)sizeof(struct dedge) : (int)sizeof(struct dedge29);
    case LUMP_SURFEDGES: return (int)sizeof(int32_t);
    case LUMP_MODELS: return (int)sizeof(struct dmodel);
    }
    return 1;
}

void FreeLumpArrays()
{
    for (recordlump &r : recordlumps) {
        if (r.array) {
            free(*r.array);
            *r.array = nullptr;
        }
    }
    free(dtexdata);
    free(dentdata);
    free(dvisdata);
    free(dlightdata);
    dtexdata = nullptr;
    dentdata = nullptr;
    dvisdata = nullptr;
    dlightdata = nullptr;
}

}  // namespace

void AllocLumpArrays()
{
    // A loaded file may have replaced any of them by an array of its own size.
    FreeLumpArrays();
    bspversion = BSPVERSION;
    for (int i = 0; i < HEADER_LUMPS; i++) {
        recordlump &r = recordlumps[i];
        if (!r.array)
            continue;
                *r.array = calloc((size_t)r.capacity, r.size);
        if (!*r.array)
            Error("AllocLumpArrays: out of memory");
    }
    dtexdata = (uint8_t *)calloc(MAX_MAP_MIPTEX, 1);
    entcapacity = MAX_MAP_ENTSTRING + 1;
    dentdata = (char *)calloc(entcapacity, 1);
    dvisdata = nullptr;
    dlightdata = nullptr;
    if (!dtexdata || !dentdata)
        Error("AllocLumpArrays: out of memory");
    nummodels = numplanes = numnodes = numleafs = numvertexes = numfaces = 0;
    numclipnodes = numedges = nummarksurfaces = numsurfedges = numtexinfo = 0;
    texdatasize = visdatasize = lightdatasize = entdatasize = 0;
    header = nullptr;
    bspversion = BSPVERSION;
    memset(&outheader, 0, sizeof(outheader));
}

bool BspFormatWritable(int version)
{
    return version == BSPVERSION || version == BSP2VERSION;
}

int LumpLimit(int number)
{
    const int most = 0x7fffffff / DiskRecordSize(number, bspversion);
    if (bspversion == BSP2VERSION)
        return most;
    switch (number) {
    case LUMP_PLANES: return MAX_MAP_PLANES;
    case LUMP_VERTEXES: return MAX_MAP_VERTS;
    case LUMP_NODES: return MAX_MAP_NODES;
    case LUMP_TEXINFO: return MAX_MAP_TEXINFO;
    case LUMP_FACES: return MAX_MAP_FACES;
    case LUMP_CLIPNODES: return MAX_MAP_CLIPNODES;
    case LUMP_LEAFS: return MAX_MAP_LEAFS;
    case LUMP_MARKSURFACES: return MAX_MAP_MARKSURFACES;
    case LUMP_EDGES: return MAX_MAP_EDGES;
    case LUMP_SURFEDGES: return MAX_MAP_SURFEDGES;
    }
    return most;
}

// Room for record index in an array of records of the given size.
static void GrowArray(void **array, size_t size, int &capacity, int number, int index)
{
    if (index < capacity)
        return;
    int64_t want = (int64_t)capacity * 2;
    if (want <= index)
        want = (int64_t)index + 1;
    if (want > 0x7fffffff)
        want = 0x7fffffff;
    void *p = realloc(*array, (size_t)want * size);
    if (!p)
        Error("GrowLump: out of memory for %i records of lump %i", (int)want, number);
    memset((uint8_t *)p + (size_t)capacity * size, 0, (size_t)(want - capacity) * size);
    *array = p;
    capacity = (int)want;
}

void GrowLump(int number, int index)
{
    if (number < 0 || number >= HEADER_LUMPS || !recordlumps[number].array || index < 0)
        Error("GrowLump: bad lump %i (record %i)", number, index);
    recordlump &r = recordlumps[number];
    GrowArray(r.array, r.size, r.capacity, number, index);
}

// The array of a record lump in a set of tables (none for texinfo, which
// only the run has).
static void **TableArray(BspTables &t, int number)
{
    switch (number) {
    case LUMP_PLANES: return (void **)&t.dplanes;
    case LUMP_VERTEXES: return (void **)&t.dvertexes;
    case LUMP_NODES: return (void **)&t.dnodes;
    case LUMP_FACES: return (void **)&t.dfaces;
    case LUMP_CLIPNODES: return (void **)&t.dclipnodes;
    case LUMP_LEAFS: return (void **)&t.dleafs;
    case LUMP_MARKSURFACES: return (void **)&t.dmarksurfaces;
    case LUMP_EDGES: return (void **)&t.dedges;
    case LUMP_SURFEDGES: return (void **)&t.dsurfedges;
    case LUMP_MODELS: return (void **)&t.dmodels;
    }
    return nullptr;
}

void GrowLump(BspTables &t, int number, int index)
{
    if (&t == &bsptables) {
        GrowLump(number, index);
        return;
    }
    void **array = number >= 0 && number < HEADER_LUMPS ? TableArray(t, number) : nullptr;
    if (!array || index < 0)
        Error("GrowLump: bad lump %i (record %i)", number, index);
    GrowArray(array, recordlumps[number].size, t.capacity[number], number, index);
}

BspTables::~BspTables()
{
    for (int i = 0; i < HEADER_LUMPS; i++) {
        void **array = TableArray(*this, i);
        if (array) {
            free(*array);
            *array = nullptr;
        }
    }
}

void LumpLimitError(int number, const char *message)
{
    static const char *const records[HEADER_LUMPS] = {
        "entity text", "planes", "textures", "vertexes", "visibility", "nodes", "texinfo", "faces",
        "lighting", "clip nodes", "leafs", "marksurfaces", "edges", "surfedges", "models"};
    const char *what = number >= 0 && number < HEADER_LUMPS ? records[number] : "records";
    if (bspversion == BSP2VERSION)
        fprintf(stderr, "the BSP2 file holds at most %i %s\n", LumpLimit(number), what);
    else
        fprintf(stderr, "the version 29 file holds at most %i %s; -bsp2 writes the BSP2 format, which holds more\n",
                LumpLimit(number), what);
    Error("%s", message);
}

void SetEntityText(const char *text, size_t length)
{
    if (length >= 0x7fffffff)
        Error("Entity text too long");
    if (length + 1 > entcapacity) {
        char *p = (char *)realloc(dentdata, length + 1);
        if (!p)
            Error("SetEntityText: out of memory for %zu characters", length);
        dentdata = p;
        entcapacity = length + 1;
    }
    memcpy(dentdata, text, length);
    dentdata[length] = 0;
    entdatasize = (int)length + 1;
}

// Whether LoadBSPFile replaced the arrays by arrays of a file's sizes.
static bool lumpsloaded;

// Clears the first count + 1 records of an array (the one past the count
// may have been filled by a run that a fatal error cut short).
template <typename T>
static void ClearUsed(T *array, int count, int capacity)
{
    int n = count < 0 ? capacity : count + 1 < capacity ? count + 1 : capacity;
    memset(array, 0, (size_t)n * sizeof(T));
}

void ClearLumpArrays()
{
    if (lumpsloaded || !dmodels) {
        AllocLumpArrays();
        lumpsloaded = false;
        return;
    }
    // Only what a compile filled. The hull passes set the model, plane and
    // clip node counts back; planes and clip nodes are written whole when
    // they are added, so records beyond the count are never read, but a
    // model record keeps fields of earlier passes and is cleared whole.
    auto cap = [](int number) { return recordlumps[number].capacity; };
    ClearUsed(dmodels, -1, cap(LUMP_MODELS));
    ClearUsed(dplanes, numplanes, cap(LUMP_PLANES));
    ClearUsed(dclipnodes, numclipnodes, cap(LUMP_CLIPNODES));
    ClearUsed(dnodes, numnodes, cap(LUMP_NODES));
    ClearUsed(dleafs, numleafs, cap(LUMP_LEAFS));
    ClearUsed(dvertexes, numvertexes, cap(LUMP_VERTEXES));
    ClearUsed(dfaces, numfaces, cap(LUMP_FACES));
    ClearUsed(dedges, numedges, cap(LUMP_EDGES));
    ClearUsed(dmarksurfaces, nummarksurfaces, cap(LUMP_MARKSURFACES));
    ClearUsed(dsurfedges, numsurfedges, cap(LUMP_SURFEDGES));
    ClearUsed(texinfo, numtexinfo, cap(LUMP_TEXINFO));
    // The byte lumps are written from their start before they are read.
    ClearUsed(dtexdata, texdatasize, MAX_MAP_MIPTEX);
    ClearUsed(dentdata, entdatasize, (int)entcapacity);
    nummodels = numplanes = numnodes = numleafs = numvertexes = numfaces = 0;
    numclipnodes = numedges = nummarksurfaces = numsurfedges = numtexinfo = 0;
    texdatasize = visdatasize = lightdatasize = entdatasize = 0;
    header = nullptr;
    bspversion = BSPVERSION;
    memset(&outheader, 0, sizeof(outheader));
}

// ----------------------------------------------------------------------
// Lump table
// ----------------------------------------------------------------------

namespace {

const char *const lumpnames[HEADER_LUMPS] = {
    "entdata", "planes", "textures", "vertexes", "visdata", "nodes", "texinfo", "faces",
    "lightdata", "clipnodes", "leafs", "marksurfaces", "edges", "surfedges", "models"};

// The name of a version 29 limit in the loader's messages.
const char *LimitName(int number)
{
    switch (number) {
    case LUMP_PLANES: return "MAX_MAP_PLANES";
    case LUMP_VERTEXES: return "MAX_MAP_VERTS";
    case LUMP_NODES: return "MAX_MAP_NODES";
    case LUMP_TEXINFO: return "MAX_MAP_TEXINFO";
    case LUMP_FACES: return "MAX_MAP_FACES";
    case LUMP_CLIPNODES: return "MAX_MAP_CLIPNODES";
    case LUMP_LEAFS: return "MAX_MAP_LEAFS";
    case LUMP_MARKSURFACES: return "MAX_MAP_MARKSURFACES";
    case LUMP_EDGES: return "MAX_MAP_EDGES";
    case LUMP_SURFEDGES: return "MAX_MAP_SURFEDGES";
    }
    return nullptr;
}

bool IsByteLump(int number)
{
    return number == LUMP_ENTITIES || number == LUMP_TEXTURES || number == LUMP_VISIBILITY ||
           number == LUMP_LIGHTING;
}

// ----------------------------------------------------------------------
// Writing
// ----------------------------------------------------------------------

// The file being written and its name.
FILE *bspout;
std::string bspoutname;

void CheckedWrite(const void *data, size_t length)
{
    if (length == 0)
        return;
    // A short write is the utility library's write failure; Error then
    // abandons the output file.
    if (fwrite(data, 1, length, bspout) != length)
        Error("File write failure");
}

// The records narrowed to version 29. Every count and index fits: the
// compile stopped at the version 29 limits, and a loaded file was version 29.
std::vector<struct dnode29> NarrowNodes()
{
    std::vector<struct dnode29> out((size_t)numnodes);
    for (int i = 0; i < numnodes; i++) {
        const struct dnode &n = dnodes[i];
        struct dnode29 &o = out[(size_t)i];
        o.planenum = n.planenum;
        for (int j = 0; j < 2; j++)
            o.children[j] = (int16_t)n.children[j];
        for (int j = 0; j < 3; j++) {
            o.mins[j] = (int16_t)n.mins[j];
            o.maxs[j] = (int16_t)n.maxs[j];
        }
        o.firstface = (uint16_t)n.firstface;
        o.numfaces = (uint16_t)n.numfaces;
    }
    return out;
}

std::vector<struct dleaf29> NarrowLeafs()
{
    std::vector<struct dleaf29> out((size_t)numleafs);
    for (int i = 0; i < numleafs; i++) {
        const struct dleaf &l = dleafs[i];
        struct dleaf29 &o = out[(size_t)i];
        o.contents = l.contents;
        o.visoffset = l.visoffset;
        for (int j = 0; j < 3; j++) {
            o.mins[j] = (int16_t)l.mins[j];
            o.maxs[j] = (int16_t)l.maxs[j];
        }
        o.firstmarksurface = (uint16_t)l.firstmarksurface;
        o.nummarksurfaces = (uint16_t)l.nummarksurfaces;
        memcpy(o.reserved, l.reserved, sizeof(o.reserved));
    }
    return out;
}

std::vector<struct dface29> NarrowFaces()
{
    std::vector<struct dface29> out((size_t)numfaces);
    for (int i = 0; i < numfaces; i++) {
        const struct dface &f = dfaces[i];
        struct dface29 &o = out[(size_t)i];
        o.planenum = (int16_t)f.planenum;
        o.side = (int16_t)f.side;
        o.firstedge = f.firstedge;
        o.numedges = (int16_t)f.numedges;
        o.texinfo = (int16_t)f.texinfo;
        memcpy(o.styles, f.styles, sizeof(o.styles));
        o.lightoffset = f.lightoffset;
    }
    return out;
}

std::vector<struct dclipnode29> NarrowClipnodes()
{
    std::vector<struct dclipnode29> out((size_t)numclipnodes);
    for (int i = 0; i < numclipnodes; i++) {
        out[(size_t)i].planenum = dclipnodes[i].planenum;
        out[(size_t)i].children[0] = (int16_t)dclipnodes[i].children[0];
        out[(size_t)i].children[1] = (int16_t)dclipnodes[i].children[1];
    }
    return out;
}

std::vector<struct dedge29> NarrowEdges()
{
    std::vector<struct dedge29> out((size_t)numedges);
    for (int i = 0; i < numedges; i++) {
        out[(size_t)i].verts[0] = (uint16_t)dedges[i].verts[0];
        out[(size_t)i].verts[1] = (uint16_t)dedges[i].verts[1];
    }
    return out;
}

std::vector<uint16_t> NarrowMarksurfaces()
{
    std::vector<uint16_t> out((size_t)nummarksurfaces);
    for (int i = 0; i < nummarksurfaces; i++)
        out[(size_t)i] = (uint16_t)dmarksurfaces[i];
    return out;
}

// Byte length of `count` records of a lump in the current format, checked
// against the 32-bit lump length.
int LumpBytes(int number, int count)
{
    int64_t n = (int64_t)count * DiskRecordSize(number, bspversion);
    if (n > 0x7fffffff)
        Error("WriteBSPFile: the %s lump is too large (%i records)", lumpnames[number], count);
    return (int)n;
}

// ----------------------------------------------------------------------
// Loading
// ----------------------------------------------------------------------

// The whole file while LoadBSPFile works on it.
uint8_t *loadbuffer;
int loadlength;

// Replaces one lump global by a copy of the loaded lump, its records as
// they are on disk (the formats that share the in-memory record).
template <typename T>
void ReplaceLump(int number, T *&array, int &count)
{
    free(array);
    count = BSP_LumpSize(number) / DiskRecordSize(number, bspversion);
    array = (T *)BSP_CopyLump(number);
    if (recordlumps[number].array)
        recordlumps[number].capacity = count;
}

// Replaces one lump global by the loaded version 29 records widened.
template <typename T, typename D, typename F>
void WidenLump(int number, T *&array, int &count, F widen)
{
    free(array);
    count = BSP_LumpSize(number) / (int)sizeof(D);
    array = count ? (T *)SafeMalloc((size_t)count * sizeof(T)) : nullptr;
    if (count)
        memset((void *)array, 0, (size_t)count * sizeof(T));
    const uint8_t *src = loadbuffer + header->lumps[number].offset;
    for (int i = 0; i < count; i++) {
        D d;
        memcpy(&d, src + (size_t)i * sizeof(D), sizeof(D));
        widen(d, array[i]);
    }
    recordlumps[number].capacity = count;
}

}  // namespace

void WriteBSPFile(OutputFiles &files, const char *filename)
{
    header = &outheader;
    memset(&outheader, 0, sizeof(outheader));
    outheader.version = LittleLong(bspversion);

    // Everything goes to a temporary file first: a run that fails half way
    // must not leave a truncated file in place of a good one.
    bspoutname = filename;
    bspout = OpenOutputFile(files, filename);
    if (!bspout)
        Error("Error opening %s: %s", filename, strerror(errno));
    // An error below abandons the file; the stream must not outlive it.
    struct streamguard {
        ~streamguard() { bspout = nullptr; }
    } guard;

    CheckedWrite(&outheader, sizeof(outheader));   // placeholder, rewritten below

    // The records whose width depends on the format: the BSP2 file holds
    // the in-memory records as they are.
    const bool two = bspversion == BSP2VERSION;
    std::vector<struct dnode29> nodes29;
    std::vector<struct dleaf29> leafs29;
    std::vector<struct dface29> faces29;
    std::vector<struct dclipnode29> clipnodes29;
    std::vector<struct dedge29> edges29;
    std::vector<uint16_t> marksurfaces29;
    if (!two) {
        nodes29 = NarrowNodes();
        leafs29 = NarrowLeafs();
        faces29 = NarrowFaces();
        clipnodes29 = NarrowClipnodes();
        edges29 = NarrowEdges();
        marksurfaces29 = NarrowMarksurfaces();
    }
    auto data = [two](const void *wide, const void *narrow) { return two ? wide : narrow; };

    // The fixed order of the lumps in the file.
    AddLump(LUMP_PLANES, dplanes, LumpBytes(LUMP_PLANES, numplanes));
    AddLump(LUMP_LEAFS, data(dleafs, leafs29.data()), LumpBytes(LUMP_LEAFS, numleafs));
    AddLump(LUMP_VERTEXES, dvertexes, LumpBytes(LUMP_VERTEXES, numvertexes));
    AddLump(LUMP_NODES, data(dnodes, nodes29.data()), LumpBytes(LUMP_NODES, numnodes));
    AddLump(LUMP_TEXINFO, texinfo, LumpBytes(LUMP_TEXINFO, numtexinfo));
    AddLump(LUMP_FACES, data(dfaces, faces29.data()), LumpBytes(LUMP_FACES, numfaces));
    AddLump(LUMP_CLIPNODES, data(dclipnodes, clipnodes29.data()), LumpBytes(LUMP_CLIPNODES, numclipnodes));
    AddLump(LUMP_MARKSURFACES, data(dmarksurfaces, marksurfaces29.data()),
            LumpBytes(LUMP_MARKSURFACES, nummarksurfaces));
    AddLump(LUMP_SURFEDGES, dsurfedges, LumpBytes(LUMP_SURFEDGES, numsurfedges));
    AddLump(LUMP_EDGES, data(dedges, edges29.data()), LumpBytes(LUMP_EDGES, numedges));
    AddLump(LUMP_MODELS, dmodels, LumpBytes(LUMP_MODELS, nummodels));
    AddLump(LUMP_LIGHTING, dlightdata, lightdatasize);
    AddLump(LUMP_VISIBILITY, dvisdata, visdatasize);
    AddLump(LUMP_ENTITIES, dentdata, entdatasize);
    AddLump(LUMP_TEXTURES, dtexdata, texdatasize);

    if (fseek(bspout, 0, SEEK_SET) != 0)
        Error("WriteBSPFile: error writing %s: %s", filename, strerror(errno));
    CheckedWrite(&outheader, sizeof(outheader));
    FILE *f = bspout;
    bspout = nullptr;
    CloseOutputFile(files, f);
}

void AddLump(int number, const void *data, int length)
{
    if (!bspout)
        Error("AddLump: no BSP file is being written");
    if (number < 0 || number >= HEADER_LUMPS || length < 0)
        Error("AddLump: bad lump %i (length %i)", number, length);

    long pos = ftell(bspout);
    if (pos < 0 || pos > 0x7fffffffL - length)
        Error("WriteBSPFile: error writing %s: file too large", bspoutname.c_str());
    struct lump *l = &header->lumps[number];
    l->offset = LittleLong((int)pos);
    l->length = LittleLong(length);

    CheckedWrite(data, (size_t)length);
    static const uint8_t zeros[3] = {0, 0, 0};
    CheckedWrite(zeros, (size_t)(((length + 3) & ~3) - length));
}

void LoadBSPFile(const char *filename)
{
    // The buffer of a load that a fatal error cut short.
    free(loadbuffer);
    loadbuffer = nullptr;

    void *buffer;
    int length = LoadFile(filename, &buffer);
    loadbuffer = (uint8_t *)buffer;
    loadlength = length;

    if (length < (int)sizeof(struct dheader))
        Error("LoadBSPFile: %s is %i bytes long, too short for a BSP header", filename, length);
    header = (struct dheader *)loadbuffer;

    header->version = LittleLong(header->version);
    for (int i = 0; i < HEADER_LUMPS; i++) {
        header->lumps[i].offset = LittleLong(header->lumps[i].offset);
        header->lumps[i].length = LittleLong(header->lumps[i].length);
    }
    // A file is rewritten in its own format: one this compiler cannot
    // write is refused, before anything is replaced.
    if (!BspFormatWritable(header->version))
        Error("LoadBSPFile: %s is version %i, which cannot be written back (version %i and BSP2 can)",
              filename, header->version, BSPVERSION);
    const int version = header->version;

    // Check the whole directory before anything is replaced, so that a
    // damaged file changes nothing and is never read out of range.
    const int previous = bspversion;
    bspversion = version;
    for (int i = 0; i < HEADER_LUMPS; i++) {
        const char *name = lumpnames[i];
        const int size = DiskRecordSize(i, version);
        int ofs = header->lumps[i].offset;
        int len = header->lumps[i].length;
        const char *why = nullptr;
        char text[256];
        if (ofs < 0 || len < 0) {
            snprintf(text, sizeof(text), "%s lump has a negative offset or length (offset %i, length %i)", name,
                     ofs, len);
            why = text;
        } else if ((int64_t)ofs + len > length) {
            snprintf(text, sizeof(text), "%s lump (offset %i, length %i) lies outside the file (%i bytes)", name,
                     ofs, len, length);
            why = text;
        } else if (len % size != 0) {
            snprintf(text, sizeof(text), "%s lump length %i is not a multiple of %i", name, len, size);
            why = text;
        } else if (!IsByteLump(i) && LimitName(i) && len / size > LumpLimit(i)) {
            snprintf(text, sizeof(text), "%s lump holds %i records, more than %s (%i)", name, len / size,
                     LimitName(i), LumpLimit(i));
            why = text;
        }
        if (why) {
            bspversion = previous;
            Error("LoadBSPFile: %s: %s", filename, why);
        }
    }

    lumpsloaded = true;
    ReplaceLump(LUMP_MODELS, dmodels, nummodels);
    ReplaceLump(LUMP_PLANES, dplanes, numplanes);
    ReplaceLump(LUMP_VERTEXES, dvertexes, numvertexes);
    ReplaceLump(LUMP_SURFEDGES, dsurfedges, numsurfedges);
    ReplaceLump(LUMP_TEXINFO, texinfo, numtexinfo);
    if (version == BSP2VERSION) {
        ReplaceLump(LUMP_NODES, dnodes, numnodes);
        ReplaceLump(LUMP_LEAFS, dleafs, numleafs);
        ReplaceLump(LUMP_FACES, dfaces, numfaces);
        ReplaceLump(LUMP_CLIPNODES, dclipnodes, numclipnodes);
        ReplaceLump(LUMP_EDGES, dedges, numedges);
        ReplaceLump(LUMP_MARKSURFACES, dmarksurfaces, nummarksurfaces);
    } else {
        // Widened so that writing back narrows each field to the same bytes.
        WidenLump<struct dnode, struct dnode29>(LUMP_NODES, dnodes, numnodes, WidenNode);
        WidenLump<struct dleaf, struct dleaf29>(LUMP_LEAFS, dleafs, numleafs, WidenLeaf);
        WidenLump<struct dface, struct dface29>(LUMP_FACES, dfaces, numfaces, WidenFace);
        WidenLump<struct dclipnode, struct dclipnode29>(LUMP_CLIPNODES, dclipnodes, numclipnodes, WidenClipnode);
        WidenLump<struct dedge, struct dedge29>(LUMP_EDGES, dedges, numedges, WidenEdge);
        WidenLump<uint32_t, uint16_t>(LUMP_MARKSURFACES, dmarksurfaces, nummarksurfaces, WidenMarksurface);
    }
    ReplaceLump(LUMP_TEXTURES, dtexdata, texdatasize);
    ReplaceLump(LUMP_VISIBILITY, dvisdata, visdatasize);
    ReplaceLump(LUMP_LIGHTING, dlightdata, lightdatasize);

    // The entity text is rebuilt next and may grow.
    entdatasize = BSP_LumpSize(LUMP_ENTITIES);
    if ((size_t)entdatasize + 1 > entcapacity) {
        free(dentdata);
        entcapacity = (size_t)entdatasize + 1;
        dentdata = (char *)SafeMalloc(entcapacity);
    }
    memset(dentdata, 0, entcapacity);
    if (entdatasize)
        memcpy(dentdata, loadbuffer + header->lumps[LUMP_ENTITIES].offset, (size_t)entdatasize);

    free(loadbuffer);
    loadbuffer = nullptr;
    loadlength = 0;
    header = nullptr;
}

int BSP_LumpSize(int number)
{
    if (!loadbuffer || !header)
        Error("BSP_LumpSize: no BSP file loaded");
    if (number < 0 || number >= HEADER_LUMPS)
        Error("BSP_LumpSize: bad lump number %i", number);
    return header->lumps[number].length;
}

void *BSP_CopyLump(int number)
{
    int length = BSP_LumpSize(number);
    if (length == 0)
        return nullptr;
    int ofs = header->lumps[number].offset;
    if (ofs < 0 || length < 0 || (int64_t)ofs + length > loadlength)
        Error("BSP_CopyLump: lump %i lies outside the file", number);
    void *p = SafeMalloc((size_t)length);
    memcpy(p, loadbuffer + ofs, (size_t)length);
    return p;
}

void PrintBSPFileSizes()
{
    auto bytes = [](int number, int count) {
        return (int)((int64_t)count * DiskRecordSize(number, bspversion));
    };
    printf("%5i planes       %6i\n", numplanes, bytes(LUMP_PLANES, numplanes));
    printf("%5i vertexes     %6i\n", numvertexes, bytes(LUMP_VERTEXES, numvertexes));
    printf("%5i nodes        %6i\n", numnodes, bytes(LUMP_NODES, numnodes));
    printf("%5i texinfo      %6i\n", numtexinfo, bytes(LUMP_TEXINFO, numtexinfo));
    printf("%5i faces        %6i\n", numfaces, bytes(LUMP_FACES, numfaces));
    printf("%5i clipnodes    %6i\n", numclipnodes, bytes(LUMP_CLIPNODES, numclipnodes));
    printf("%5i leafs        %6i\n", numleafs, bytes(LUMP_LEAFS, numleafs));
    printf("%5i marksurfaces %6i\n", nummarksurfaces, bytes(LUMP_MARKSURFACES, nummarksurfaces));
    printf("%5i surfedges    %6i\n", numsurfedges, bytes(LUMP_SURFEDGES, numsurfedges));
    printf("%5i edges        %6i\n", numedges, bytes(LUMP_EDGES, numedges));
    if (texdatasize == 0) {
        printf("    0 textures          0\n");
    } else {
        int32_t count = 0;
        if (dtexdata && texdatasize >= 4)
            memcpy(&count, dtexdata, sizeof(count));
        printf("%5i textures     %6i\n", LittleLong(count), texdatasize);
    }
    printf("      lightdata    %6i\n", lightdatasize);
    printf("      visdata      %6i\n", visdatasize);
    printf("      entdata      %6i\n", entdatasize);
}
