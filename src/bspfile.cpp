// BSP file I/O: the lump arrays of the compile, which grow as a level needs,
// writing them as a version 29 or BSP2 file, loading an existing file of
// either format back into them, and the size report.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bspfile.h"
#include "cmdlib.h"
#include "run.h"


namespace {

// One record lump: the size of its in-memory record and the room it has
// at the start, the version 29 limit, so that a compile that fits version
// 29 never grows an array (0 for the byte lumps).
struct recordlump {
    // Zero marks a byte lump; ReplaceLump tests this to decide whether the lump has a record
    // capacity to update.
    size_t size;
    int capacity;
};
// Indexed by lump number, so the rows must stay in the order of the lump constants. The sizes are
// those in memory, which can differ from the ones DiskRecordSize gives: a marksurface takes 4
// bytes here and 2 in a version 29 file.
const recordlump recordlumps[HEADER_LUMPS] = {
    {0, 0},   // entities
    {sizeof(struct dplane), MAX_MAP_PLANES},
    {0, 0},   // textures
    {sizeof(struct dvertex), MAX_MAP_VERTS},
    {0, 0},   // visibility
    {sizeof(struct dnode), MAX_MAP_NODES},
    {sizeof(struct texinfo), MAX_MAP_TEXINFO},
    {sizeof(struct dface), MAX_MAP_FACES},
    {0, 0},   // lighting
    {sizeof(struct dclipnode), MAX_MAP_CLIPNODES},
    {sizeof(struct dleaf), MAX_MAP_LEAFS},
    {sizeof(uint32_t), MAX_MAP_MARKSURFACES},
    {sizeof(struct dedge), MAX_MAP_EDGES},
    {sizeof(int32_t), MAX_MAP_SURFEDGES},
    {sizeof(struct dmodel), MAX_MAP_MODELS},
};

// Size of one record of a lump in a file of the given format (1 for the
// byte lumps).
int DiskRecordSize(int number, int version)
{
    // Any version other than BSP2 gets the version 29 sizes, so the loader checks the format
    // before it asks for a size.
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
    // A size of 1 lets callers divide, multiply and take remainders without a special case: a byte
    // lump's record count is its length, and its length is a multiple of 1 whatever it is.
    return 1;
}

// The array of a record lump in a set of tables (none for texinfo, which
// only the run's file has).
void **TableArray(BspTables &t, int number)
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
    // Null covers the byte lumps as well, and the loops over the lump numbers rely on it to skip
    // what is not a record array.
    return nullptr;
}

// The array of a record lump of the file, texinfo included.
void **FileArray(BspFile &b, int number)
{
    // Texinfo belongs to the file and not to the shared tables, so it is answered here before the
    // lookup falls through to the table arrays.
    if (number == LUMP_TEXINFO)
        return (void **)&b.texinfo;
    return TableArray(b, number);
}

// Leaves every pointer it frees null and the capacities at 0, so a second call, or the base
// destructor running later, frees nothing twice. The record counts are not touched; a caller that
// keeps the object must reset them, as AllocLumpArrays does.
void FreeLumpArrays(BspFile &b)
{
    for (int i = 0; i < HEADER_LUMPS; i++) {
        void **array = FileArray(b, i);
        if (array) {
            free(*array);
            *array = nullptr;
        }
        b.capacity[i] = 0;
    }
    free(b.dtexdata);
    free(b.dentdata);
    free(b.dvisdata);
    free(b.dlightdata);
    b.dtexdata = nullptr;
    b.dentdata = nullptr;
    b.dvisdata = nullptr;
    b.dlightdata = nullptr;
    b.entcapacity = 0;
}

}  // namespace

// Allocates every lump array zero-filled at its capacity (releasing the
// previous ones) and sets every lump count to 0 and the format to
// version 29.
static void AllocLumpArrays(BspFile &b)
{
    // A loaded file may have replaced any of them by an array of its own size.
    FreeLumpArrays(b);
    // Byte lumps and texture data have no entry in FileArray and are passed over here; those that
    // need room get it after the loop.
    for (int i = 0; i < HEADER_LUMPS; i++) {
        const recordlump &r = recordlumps[i];
        void **array = FileArray(b, i);
        if (!array)
            continue;
        *array = calloc((size_t)r.capacity, r.size);
        if (!*array)
            Error("AllocLumpArrays: out of memory");
        // The capacity must match the allocation exactly, because GrowArray trusts it both to
        // decide whether a record fits and to find where the zeroed tail begins.
        b.capacity[i] = r.capacity;
    }
    b.dtexdata = (uint8_t *)calloc(MAX_MAP_MIPTEX, 1);
    // One byte more than the text limit, for the terminating zero.
    b.entcapacity = MAX_MAP_ENTSTRING + 1;
    b.dentdata = (char *)calloc(b.entcapacity, 1);
    // Visibility and lighting start without a buffer. Their sizes of 0 make the writer emit empty
    // lumps, which CheckedWrite accepts with a null pointer.
    b.dvisdata = nullptr;
    b.dlightdata = nullptr;
    if (!b.dtexdata || !b.dentdata)
        Error("AllocLumpArrays: out of memory");
    // The arrays have room but hold no records yet; the counts, not the capacities, decide what is
    // written.
    b.nummodels = b.numplanes = b.numnodes = b.numleafs = b.numvertexes = b.numfaces = 0;
    b.numclipnodes = b.numedges = b.nummarksurfaces = b.numsurfedges = b.numtexinfo = 0;
    b.texdatasize = b.visdatasize = b.lightdatasize = b.entdatasize = 0;
    b.header = nullptr;
    b.version = BSPVERSION;
    memset(&b.outheader, 0, sizeof(b.outheader));
}

// AllocLumpArrays first frees whatever the pointers hold, so the members must already be null when
// this body runs.
BspFile::BspFile()
{
    AllocLumpArrays(*this);
}

// Runs before the base destructor, which walks the same table arrays again. That is harmless
// because FreeLumpArrays has set them to null by then, and freeing null does nothing.
BspFile::~BspFile()
{
    free(texinfo);
    texinfo = nullptr;
    FreeLumpArrays(*this);
    free(loadbuffer);
    loadbuffer = nullptr;
}

// The formats this program reads and writes back (-onlyents): version 29
// and BSP2.
static bool BspFormatWritable(int version)
{
    return version == BSPVERSION || version == BSP2VERSION;
}

// The largest record count for a lump in the format of the tables. BSP2 is bound only by the
// signed 32-bit lump length: with 4-byte marksurfaces that is 0x7fffffff / 4 = 536870911 records.
// Version 29 uses its fixed limits, except for lumps without a case below, such as models, which
// fall back to the length bound.
int LumpLimit(const BspTables &t, int number)
{
    const int most = 0x7fffffff / DiskRecordSize(number, t.version);
    if (t.version == BSP2VERSION)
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
    // Doubling keeps the number of reallocations low when records are added one at a time, and 64
    // bits keep the doubling from overflowing. With capacity 100, index 100 gives 200 and index
    // 250 gives 251. A capacity of 0, as after loading an empty lump, gives 1 for index 0.
    int64_t want = (int64_t)capacity * 2;
    if (want <= index)
        want = (int64_t)index + 1;
    // The capacity is stored as an int, so the wanted size is cut to the largest int.
    if (want > 0x7fffffff)
        want = 0x7fffffff;
    // The array may be null here after an empty lump was loaded; realloc then acts as malloc. The
    // result is kept apart until it is checked, so the old array stays reachable through its owner
    // if memory runs out.
    void *p = realloc(*array, (size_t)want * size);
    if (!p)
        Error("GrowLump: out of memory for %i records of lump %i", (int)want, number);
    // realloc leaves the added part undefined. Clearing it keeps the rule set by the first calloc,
    // that records beyond the count read as zero.
    memset((uint8_t *)p + (size_t)capacity * size, 0, (size_t)(want - capacity) * size);
    *array = p;
    capacity = (int)want;
}

// Makes room for a record index in one table array. It does not change the record count or compare
// the index with LumpLimit, so both are up to the caller. The array may move, so pointers and
// references into it must be fetched again afterwards.
void GrowLump(BspTables &t, int number, int index)
{
    // The range is tested first because the number also indexes recordlumps and the capacities.
    // Byte lumps and texinfo yield null and are refused; texinfo grows through GrowTexinfo.
    void **array = number >= 0 && number < HEADER_LUMPS ? TableArray(t, number) : nullptr;
    if (!array || index < 0)
        Error("GrowLump: bad lump %i (record %i)", number, index);
    GrowArray(array, recordlumps[number].size, t.capacity[number], number, index);
}

// Separate from GrowLump because that one takes plain tables, which have no texinfo array. The
// growth rule is the same, and so is the effect on pointers into the array.
void GrowTexinfo(BspFile &b, int index)
{
    if (index < 0)
        Error("GrowLump: bad lump %i (record %i)", LUMP_TEXINFO, index);
    GrowArray((void **)&b.texinfo, recordlumps[LUMP_TEXINFO].size, b.capacity[LUMP_TEXINFO], LUMP_TEXINFO, index);
}

// Frees the arrays of tables that stand on their own. For the tables inside a BspFile the pointers
// are already null at this point, since the derived destructor has run.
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

// Prints the limit of the current format to stderr before the fatal message, so the user sees the
// number that was hit and, for version 29, the option that lifts it.
void LumpLimitError(const BspTables &t, int number, const char *message)
{
    static const char *const records[HEADER_LUMPS] = {
        "entity text", "planes", "textures", "vertexes", "visibility", "nodes", "texinfo", "faces",
        "lighting", "clip nodes", "leafs", "marksurfaces", "edges", "surfedges", "models"};
    // An unknown lump number still gives a usable line: the name becomes a general word, and
    // LumpLimit takes the record size as 1.
    const char *what = number >= 0 && number < HEADER_LUMPS ? records[number] : "records";
    if (t.version == BSP2VERSION)
        fprintf(stderr, "the BSP2 file holds at most %i %s\n", LumpLimit(t, number), what);
    else
        fprintf(stderr, "the version 29 file holds at most %i %s; -bsp2 writes the BSP2 format, which holds more\n",
                LumpLimit(t, number), what);
    Error("%s", message);
}

// Replaces the entity text with length characters and adds a terminating zero, which entdatasize
// counts: three characters give a size of 4. The text must not point into dentdata itself, since
// the buffer may move before the copy and memcpy does not allow overlap.
void SetEntityText(BspFile &b, const char *text, size_t length)
{
    // Leaves room for the terminator: the longest accepted text, 0x7ffffffe characters, gives a
    // size of 0x7fffffff, which still fits the int.
    if (length >= 0x7fffffff)
        Error("Entity text too long");
    // The buffer only grows here; a shorter text reuses it and keeps the capacity.
    if (length + 1 > b.entcapacity) {
        char *p = (char *)realloc(b.dentdata, length + 1);
        if (!p)
            Error("SetEntityText: out of memory for %zu characters", length);
        b.dentdata = p;
        b.entcapacity = length + 1;
    }
    memcpy(b.dentdata, text, length);
    b.dentdata[length] = 0;
    b.entdatasize = (int)length + 1;
}

// ----------------------------------------------------------------------
// Lump table
// ----------------------------------------------------------------------

static int BSP_LumpSize(const BspFile &b, int number);
// Returns a newly allocated copy that the caller owns, or null for an empty lump.
static void *BSP_CopyLump(const BspFile &b, int number);

namespace {

const char *const lumpnames[HEADER_LUMPS] = {
    "entdata", "planes", "textures", "vertexes", "visdata", "nodes", "texinfo", "faces",
    "lightdata", "clipnodes", "leafs", "marksurfaces", "edges", "surfedges", "models"};

// The name of a version 29 limit in the loader's messages.
const char *LimitName(int number)
{
    // Null means that the lump has no version 29 record limit. LoadBSPFile relies on this to skip
    // the count check for models.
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

void CheckedWrite(BspFile &b, const void *data, size_t length)
{
    // Empty lumps can come with a null pointer, and a lump whose length is already a multiple of
    // four needs no padding; both end here.
    if (length == 0)
        return;
    // A short write is the utility library's write failure; Error then
    // abandons the output file.
    if (fwrite(data, 1, length, b.out) != length)
        Error("File write failure");
}

// The records narrowed to version 29. Every count and index fits: the
// compile stopped at the version 29 limits, and a loaded file was version 29.
std::vector<struct dnode29> NarrowNodes(const BspFile &b)
{
    // Node children are signed, since negative values stand for leafs, and a cast to 16 bits keeps
    // them: -1 stays -1. The face fields are cast to unsigned, so a first face of 40000 stays
    // 40000 where a signed cast would turn it into -25536.
    std::vector<struct dnode29> out((size_t)b.numnodes);
    for (int i = 0; i < b.numnodes; i++) {
        const struct dnode &n = b.dnodes[i];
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

std::vector<struct dleaf29> NarrowLeafs(const BspFile &b)
{
    // Contents and the visibility offset keep their full width. Only the bounds and the
    // marksurface range shrink, the range to unsigned values up to 65535.
    std::vector<struct dleaf29> out((size_t)b.numleafs);
    for (int i = 0; i < b.numleafs; i++) {
        const struct dleaf &l = b.dleafs[i];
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

std::vector<struct dface29> NarrowFaces(const BspFile &b)
{
    // Plane, side, edge count and texinfo are cast to signed 16 bits, while the first edge and the
    // light offset are copied unchanged, since they index the long surfedge and lighting lumps.
    std::vector<struct dface29> out((size_t)b.numfaces);
    for (int i = 0; i < b.numfaces; i++) {
        const struct dface &f = b.dfaces[i];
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

std::vector<struct dclipnode29> NarrowClipnodes(const BspFile &b)
{
    // The plane number is copied as it is. The children need a signed cast because a negative
    // child is a contents value and not a clipnode index.
    std::vector<struct dclipnode29> out((size_t)b.numclipnodes);
    for (int i = 0; i < b.numclipnodes; i++) {
        out[(size_t)i].planenum = b.dclipnodes[i].planenum;
        out[(size_t)i].children[0] = (int16_t)b.dclipnodes[i].children[0];
        out[(size_t)i].children[1] = (int16_t)b.dclipnodes[i].children[1];
    }
    return out;
}

std::vector<struct dedge29> NarrowEdges(const BspFile &b)
{
    // Vertex numbers are unsigned on disk, so version 29 edges can reach vertex 65535.
    std::vector<struct dedge29> out((size_t)b.numedges);
    for (int i = 0; i < b.numedges; i++) {
        out[(size_t)i].verts[0] = (uint16_t)b.dedges[i].verts[0];
        out[(size_t)i].verts[1] = (uint16_t)b.dedges[i].verts[1];
    }
    return out;
}

std::vector<uint16_t> NarrowMarksurfaces(const BspFile &b)
{
    // Each face index becomes two bytes, so an odd number of them ends off a four-byte boundary: 3
    // take 6 bytes, and AddLump adds 2 of padding.
    std::vector<uint16_t> out((size_t)b.nummarksurfaces);
    for (int i = 0; i < b.nummarksurfaces; i++)
        out[(size_t)i] = (uint16_t)b.dmarksurfaces[i];
    return out;
}

// Byte length of `count` records of a lump in the current format, checked
// against the 32-bit lump length.
int LumpBytes(const BspFile &b, int number, int count)
{
    // Multiplied in 64 bits so that the check sees the true size. The disk record size counts
    // here, not the one in memory: 100 marksurfaces are 200 bytes in version 29 and 400 in BSP2.
    int64_t n = (int64_t)count * DiskRecordSize(number, b.version);
    if (n > 0x7fffffff)
        Error("WriteBSPFile: the %s lump is too large (%i records)", lumpnames[number], count);
    return (int)n;
}

// ----------------------------------------------------------------------
// Loading
// ----------------------------------------------------------------------


// Replaces one lump array of the file by a copy of the loaded lump, its records as
// they are on disk (the formats that share the in-memory record).
template <typename T>
void ReplaceLump(BspFile &b, int number, T *&array, int &count)
{
    // Relies on b.version already being the version of the loaded file, because DiskRecordSize
    // turns the lump length into a count with it. The directory check has made sure that the
    // division leaves no remainder.
    free(array);
    count = BSP_LumpSize(b, number) / DiskRecordSize(number, b.version);
    array = (T *)BSP_CopyLump(b, number);
    // The new array holds exactly the loaded records, so the capacity must drop to the count or
    // GrowArray would take missing room for granted. An empty lump leaves a null array with
    // capacity 0, which GrowArray can start from. Byte lumps keep no record capacity.
    if (recordlumps[number].size)
        b.capacity[number] = count;
}

// Replaces one lump array of the file by the loaded version 29 records widened.
template <typename T, typename D, typename F>
void WidenLump(BspFile &b, int number, T *&array, int &count, F widen)
{
    free(array);
    // Divides by the disk record, not by T: a lump of 12 bytes of 16-bit marksurfaces holds 6
    // records, which then take 24 bytes in memory.
    count = BSP_LumpSize(b, number) / (int)sizeof(D);
    // An empty lump gives a null array, as in ReplaceLump. Otherwise the records are cleared
    // first, so that whatever the widening function does not set is zero.
    array = count ? (T *)SafeMalloc((size_t)count * sizeof(T)) : nullptr;
    if (count)
        memset((void *)array, 0, (size_t)count * sizeof(T));
    const uint8_t *src = b.loadbuffer + b.header->lumps[number].offset;
    for (int i = 0; i < count; i++) {
        // Copied into a local record because nothing guarantees that the lump's offset in the file
        // is aligned for D.
        D d;
        memcpy(&d, src + (size_t)i * sizeof(D), sizeof(D));
        widen(d, array[i]);
    }
    b.capacity[number] = count;
}

}  // namespace

static void AddLump(BspFile &b, int number, const void *data, int length);

// Writes the whole file in the format named by b.version. AddLump fills in the directory as each
// lump goes out, so the header is written twice: once to hold its place and once with the final
// offsets and lengths. The record arrays are only read; version 29 goes through narrowed copies.
void WriteBSPFile(OutputFiles &files, BspFile &b, const char *filename)
{
    // AddLump records each lump through b.header, which may still be null or left from a load, so
    // it must point at the output header before the first lump.
    b.header = &b.outheader;
    memset(&b.outheader, 0, sizeof(b.outheader));
    b.outheader.version = LittleLong(b.version);

    // Everything goes to a temporary file first: a run that fails half way
    // must not leave a truncated file in place of a good one.
    b.outname = filename;
    b.out = OpenOutputFile(files, filename);
    if (!b.out)
        Error("Error opening %s: %s", filename, strerror(errno));
    // An error below abandons the file; the stream must not outlive it.
    struct streamguard {
        BspFile &b;
        // After a complete write b.out is already null; this matters when the function is left
        // earlier.
        ~streamguard() { b.out = nullptr; }
    } guard{b};

    // Moves the file position past the header, so the first lump starts right behind it.
    CheckedWrite(b, &b.outheader, sizeof(b.outheader));   // placeholder, rewritten below

    // The records whose width depends on the format: the BSP2 file holds
    // the in-memory records as they are.
    const bool two = b.version == BSP2VERSION;
    // Declared outside the branch because AddLump reads their data further down; they stay empty
    // for BSP2.
    std::vector<struct dnode29> nodes29;
    std::vector<struct dleaf29> leafs29;
    std::vector<struct dface29> faces29;
    std::vector<struct dclipnode29> clipnodes29;
    std::vector<struct dedge29> edges29;
    std::vector<uint16_t> marksurfaces29;
    if (!two) {
        nodes29 = NarrowNodes(b);
        leafs29 = NarrowLeafs(b);
        faces29 = NarrowFaces(b);
        clipnodes29 = NarrowClipnodes(b);
        edges29 = NarrowEdges(b);
        marksurfaces29 = NarrowMarksurfaces(b);
    }
    // Picks the pointer that matches the record size LumpBytes uses. Both depend on b.version, so
    // pointer and length agree on the format.
    auto data = [two](const void *wide, const void *narrow) { return two ? wide : narrow; };

    // The fixed order of the lumps in the file.
    AddLump(b, LUMP_PLANES, b.dplanes, LumpBytes(b, LUMP_PLANES, b.numplanes));
    AddLump(b, LUMP_LEAFS, data(b.dleafs, leafs29.data()), LumpBytes(b, LUMP_LEAFS, b.numleafs));
    AddLump(b, LUMP_VERTEXES, b.dvertexes, LumpBytes(b, LUMP_VERTEXES, b.numvertexes));
    AddLump(b, LUMP_NODES, data(b.dnodes, nodes29.data()), LumpBytes(b, LUMP_NODES, b.numnodes));
    AddLump(b, LUMP_TEXINFO, b.texinfo, LumpBytes(b, LUMP_TEXINFO, b.numtexinfo));
    AddLump(b, LUMP_FACES, data(b.dfaces, faces29.data()), LumpBytes(b, LUMP_FACES, b.numfaces));
    AddLump(b, LUMP_CLIPNODES, data(b.dclipnodes, clipnodes29.data()), LumpBytes(b, LUMP_CLIPNODES, b.numclipnodes));
    AddLump(b, LUMP_MARKSURFACES, data(b.dmarksurfaces, marksurfaces29.data()),
            LumpBytes(b, LUMP_MARKSURFACES, b.nummarksurfaces));
    AddLump(b, LUMP_SURFEDGES, b.dsurfedges, LumpBytes(b, LUMP_SURFEDGES, b.numsurfedges));
    AddLump(b, LUMP_EDGES, data(b.dedges, edges29.data()), LumpBytes(b, LUMP_EDGES, b.numedges));
    AddLump(b, LUMP_MODELS, b.dmodels, LumpBytes(b, LUMP_MODELS, b.nummodels));
    // The last four lumps are plain bytes whose sizes are kept in bytes, so they need no
    // LumpBytes.
    AddLump(b, LUMP_LIGHTING, b.dlightdata, b.lightdatasize);
    AddLump(b, LUMP_VISIBILITY, b.dvisdata, b.visdatasize);
    AddLump(b, LUMP_ENTITIES, b.dentdata, b.entdatasize);
    AddLump(b, LUMP_TEXTURES, b.dtexdata, b.texdatasize);

    // The directory is complete only now that the last lump is out, so the header at the start is
    // overwritten with the finished one.
    if (fseek(b.out, 0, SEEK_SET) != 0)
        Error("WriteBSPFile: error writing %s: %s", filename, strerror(errno));
    CheckedWrite(b, &b.outheader, sizeof(b.outheader));
    FILE *f = b.out;
    // Cleared before the close, so that b never holds a stream that CloseOutputFile has finished
    // with, and a stray AddLump stops with an error.
    b.out = nullptr;
    CloseOutputFile(files, f);
}

// Appends one lump at the current end of the file and records it in the directory, so the order of
// the calls is the order in the file. The recorded length leaves out the padding.
static void AddLump(BspFile &b, int number, const void *data, int length)
{
    if (!b.out)
        Error("AddLump: no BSP file is being written");
    if (number < 0 || number >= HEADER_LUMPS || length < 0)
        Error("AddLump: bad lump %i (length %i)", number, length);

    long pos = ftell(b.out);
    // Offsets are signed 32-bit in the directory, so the end of the lump must stay within
    // 0x7fffffff. Subtracting the length avoids an overflow of pos + length where long has 32
    // bits.
    if (pos < 0 || pos > 0x7fffffffL - length)
        Error("WriteBSPFile: error writing %s: file too large", b.outname.c_str());
    struct lump *l = &b.header->lumps[number];
    // Stored in file byte order straight away, because the header is written out as it stands.
    l->offset = LittleLong((int)pos);
    l->length = LittleLong(length);

    CheckedWrite(b, data, (size_t)length);
    static const uint8_t zeros[3] = {0, 0, 0};
    // Pads to the next multiple of four, which takes at most the three zeros above: for length 10,
    // (13 & ~3) - 10 = 2 bytes; for length 12, none.
    CheckedWrite(b, zeros, (size_t)(((length + 3) & ~3) - length));
}

void LoadBSPFile(BspFile &b, const char *filename)
{
    // The buffer of a load that a fatal error cut short.
    free(b.loadbuffer);
    // Cleared before LoadFile so that a failure there does not leave a freed pointer for the
    // destructor to free again.
    b.loadbuffer = nullptr;

    void *buffer;
    int length = LoadFile(filename, &buffer);
    // From here b owns the buffer, so the next load or the destructor releases it if an error ends
    // this one.
    b.loadbuffer = (uint8_t *)buffer;
    b.loadlength = length;

    // Must come before the cast below, which reads the header fields straight from the buffer.
    if (length < (int)sizeof(struct dheader))
        Error("LoadBSPFile: %s is %i bytes long, too short for a BSP header", filename, length);
    b.header = (struct dheader *)b.loadbuffer;

    // Converted in place, so later reads through b.header, as in BSP_LumpSize, see host byte
    // order.
    b.header->version = LittleLong(b.header->version);
    for (int i = 0; i < HEADER_LUMPS; i++) {
        b.header->lumps[i].offset = LittleLong(b.header->lumps[i].offset);
        b.header->lumps[i].length = LittleLong(b.header->lumps[i].length);
    }
    // A file is rewritten in its own format: one this compiler cannot
    // write is refused, before anything is replaced.
    if (!BspFormatWritable(b.header->version))
        Error("LoadBSPFile: %s is version %i, which cannot be written back (version %i and BSP2 can)",
              filename, b.header->version, BSPVERSION);
    const int version = b.header->version;

    // Check the whole directory before anything is replaced, so that a
    // damaged file changes nothing and is never read out of range.
    const int previous = b.version;
    // Set ahead of the checks because LumpLimit takes the format from b; a refused file gets the
    // previous value put back.
    b.version = version;
    for (int i = 0; i < HEADER_LUMPS; i++) {
        const char *name = lumpnames[i];
        const int size = DiskRecordSize(i, version);
        int ofs = b.header->lumps[i].offset;
        int len = b.header->lumps[i].length;
        const char *why = nullptr;
        char text[256];
        // Negative values are ruled out first, so the later tests can assume plain sizes. The end
        // of the lump is then computed in 64 bits, since offset and length can each be close to
        // the largest int.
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
        } else if (!IsByteLump(i) && LimitName(i) && len / size > LumpLimit(b, i)) {
            // Reached only for version 29: the BSP2 limit is 0x7fffffff divided by the record
            // size, which no int length can exceed.
            snprintf(text, sizeof(text), "%s lump holds %i records, more than %s (%i)", name, len / size,
                     LimitName(i), LumpLimit(b, i));
            why = text;
        }
        if (why) {
            // The arrays still hold the earlier contents, so the version must describe them again
            // before the error is raised.
            b.version = previous;
            Error("LoadBSPFile: %s: %s", filename, why);
        }
    }

    // These five lumps have the same record layout in both formats, so their bytes are taken over
    // as they are.
    ReplaceLump(b, LUMP_MODELS, b.dmodels, b.nummodels);
    ReplaceLump(b, LUMP_PLANES, b.dplanes, b.numplanes);
    ReplaceLump(b, LUMP_VERTEXES, b.dvertexes, b.numvertexes);
    ReplaceLump(b, LUMP_SURFEDGES, b.dsurfedges, b.numsurfedges);
    ReplaceLump(b, LUMP_TEXINFO, b.texinfo, b.numtexinfo);
    if (version == BSP2VERSION) {
        ReplaceLump(b, LUMP_NODES, b.dnodes, b.numnodes);
        ReplaceLump(b, LUMP_LEAFS, b.dleafs, b.numleafs);
        ReplaceLump(b, LUMP_FACES, b.dfaces, b.numfaces);
        ReplaceLump(b, LUMP_CLIPNODES, b.dclipnodes, b.numclipnodes);
        ReplaceLump(b, LUMP_EDGES, b.dedges, b.numedges);
        ReplaceLump(b, LUMP_MARKSURFACES, b.dmarksurfaces, b.nummarksurfaces);
    } else {
        // Widened so that writing back narrows each field to the same bytes.
        WidenLump<struct dnode, struct dnode29>(b, LUMP_NODES, b.dnodes, b.numnodes, WidenNode);
        WidenLump<struct dleaf, struct dleaf29>(b, LUMP_LEAFS, b.dleafs, b.numleafs, WidenLeaf);
        WidenLump<struct dface, struct dface29>(b, LUMP_FACES, b.dfaces, b.numfaces, WidenFace);
        WidenLump<struct dclipnode, struct dclipnode29>(b, LUMP_CLIPNODES, b.dclipnodes, b.numclipnodes, WidenClipnode);
        WidenLump<struct dedge, struct dedge29>(b, LUMP_EDGES, b.dedges, b.numedges, WidenEdge);
        WidenLump<uint32_t, uint16_t>(b, LUMP_MARKSURFACES, b.dmarksurfaces, b.nummarksurfaces, WidenMarksurface);
    }
    ReplaceLump(b, LUMP_TEXTURES, b.dtexdata, b.texdatasize);
    ReplaceLump(b, LUMP_VISIBILITY, b.dvisdata, b.visdatasize);
    ReplaceLump(b, LUMP_LIGHTING, b.dlightdata, b.lightdatasize);

    // The entity text is rebuilt next and may grow.
    b.entdatasize = BSP_LumpSize(b, LUMP_ENTITIES);
    // Not done by ReplaceLump because the buffer needs one byte beyond the lump for a terminator:
    // 100 bytes of text need 101. A buffer that is large enough is kept.
    if ((size_t)b.entdatasize + 1 > b.entcapacity) {
        free(b.dentdata);
        b.entcapacity = (size_t)b.entdatasize + 1;
        b.dentdata = (char *)SafeMalloc(b.entcapacity);
    }
    // Clears the whole buffer and not just the text, so the string ends in a zero even if the lump
    // in the file does not, and nothing of a longer earlier text remains.
    memset(b.dentdata, 0, b.entcapacity);
    if (b.entdatasize)
        memcpy(b.dentdata, b.loadbuffer + b.header->lumps[LUMP_ENTITIES].offset, (size_t)b.entdatasize);

    free(b.loadbuffer);
    b.loadbuffer = nullptr;
    b.loadlength = 0;
    // The header pointed into the buffer just freed, so it goes too; BSP_LumpSize then reports
    // that no file is loaded.
    b.header = nullptr;
}

// Usable only during a load, while the buffer and its header exist. The length is already in host
// byte order.
static int BSP_LumpSize(const BspFile &b, int number)
{
    if (!b.loadbuffer || !b.header)
        Error("BSP_LumpSize: no BSP file loaded");
    if (number < 0 || number >= HEADER_LUMPS)
        Error("BSP_LumpSize: bad lump number %i", number);
    return b.header->lumps[number].length;
}

static void *BSP_CopyLump(const BspFile &b, int number)
{
    int length = BSP_LumpSize(b, number);
    if (length == 0)
        return nullptr;
    int ofs = b.header->lumps[number].offset;
    // Repeats the range check of the directory next to the copy, in 64 bits, so the copy does not
    // depend on its caller having done it.
    if (ofs < 0 || length < 0 || (int64_t)ofs + length > b.loadlength)
        Error("BSP_CopyLump: lump %i lies outside the file", number);
    void *p = SafeMalloc((size_t)length);
    memcpy(p, b.loadbuffer + ofs, (size_t)length);
    return p;
}

// Reports the sizes the lumps take on disk in the format of b, not in memory, so the same counts
// print smaller numbers for version 29 than for BSP2.
void PrintBSPFileSizes(const BspFile &b)
{
    auto bytes = [&b](int number, int count) {
        return (int)((int64_t)count * DiskRecordSize(number, b.version));
    };
    printf("%5i planes       %6i\n", b.numplanes, bytes(LUMP_PLANES, b.numplanes));
    printf("%5i vertexes     %6i\n", b.numvertexes, bytes(LUMP_VERTEXES, b.numvertexes));
    printf("%5i nodes        %6i\n", b.numnodes, bytes(LUMP_NODES, b.numnodes));
    printf("%5i texinfo      %6i\n", b.numtexinfo, bytes(LUMP_TEXINFO, b.numtexinfo));
    printf("%5i faces        %6i\n", b.numfaces, bytes(LUMP_FACES, b.numfaces));
    printf("%5i clipnodes    %6i\n", b.numclipnodes, bytes(LUMP_CLIPNODES, b.numclipnodes));
    printf("%5i leafs        %6i\n", b.numleafs, bytes(LUMP_LEAFS, b.numleafs));
    printf("%5i marksurfaces %6i\n", b.nummarksurfaces, bytes(LUMP_MARKSURFACES, b.nummarksurfaces));
    printf("%5i surfedges    %6i\n", b.numsurfedges, bytes(LUMP_SURFEDGES, b.numsurfedges));
    printf("%5i edges        %6i\n", b.numedges, bytes(LUMP_EDGES, b.numedges));
    if (b.texdatasize == 0) {
        printf("    0 textures          0\n");
    } else {
        // The texture lump starts with its texture count as a 32-bit little-endian number. It is
        // copied out of the byte array, and a lump too short to hold it is shown with 0 textures.
        int32_t count = 0;
        if (b.dtexdata && b.texdatasize >= 4)
            memcpy(&count, b.dtexdata, sizeof(count));
        printf("%5i textures     %6i\n", LittleLong(count), b.texdatasize);
    }
    printf("      lightdata    %6i\n", b.lightdatasize);
    printf("      visdata      %6i\n", b.visdatasize);
    printf("      entdata      %6i\n", b.entdatasize);
}
