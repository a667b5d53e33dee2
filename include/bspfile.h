// The BSP file: the lump numbers, the disk records of its two formats
// (version 29 and BSP2), and the in-memory lump arrays that the compile
// fills and the file writer emits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

constexpr int BSPVERSION = 29;
// The BSP2 format's file starts with the four bytes "BSP2" where version 29
// has the number 29; read as a little-endian int32 they are this number.
constexpr int BSP2VERSION = 'B' | 'S' << 8 | 'P' << 16 | '2' << 24;

// Record limits. A limit fires when the count has reached it and one more
// record is about to be added.
constexpr int MAX_MAP_MODELS = 256;
// Face records name their plane and projection in 16 bits.
constexpr int MAX_MAP_PLANES = 32767;
constexpr int MAX_MAP_NODES = 32767;
constexpr int MAX_MAP_CLIPNODES = 32767;
// Node children name leaf n as -(n + 1) in an int16, so leaf numbers run
// 0..32767 at most.
constexpr int MAX_MAP_LEAFS = 32768;
constexpr int MAX_MAP_VERTS = 65535;
constexpr int MAX_MAP_EDGES = 256000;
constexpr int MAX_MAP_FACES = 65535;
constexpr int MAX_MAP_SURFEDGES = 512000;
constexpr int MAX_MAP_MARKSURFACES = 65535;
constexpr int MAX_MAP_TEXINFO = 32767;
constexpr int MAX_MAP_MIPTEX = 0x200000;   // the texture lump stays below this
constexpr int MAX_MAP_ENTSTRING = 65536;   // characters of entity text, NUL not counted

// Lump numbers.
constexpr int LUMP_ENTITIES = 0;
constexpr int LUMP_PLANES = 1;
constexpr int LUMP_TEXTURES = 2;
constexpr int LUMP_VERTEXES = 3;
constexpr int LUMP_VISIBILITY = 4;
constexpr int LUMP_NODES = 5;
constexpr int LUMP_TEXINFO = 6;
constexpr int LUMP_FACES = 7;
constexpr int LUMP_LIGHTING = 8;
constexpr int LUMP_CLIPNODES = 9;
constexpr int LUMP_LEAFS = 10;
constexpr int LUMP_MARKSURFACES = 11;
constexpr int LUMP_EDGES = 12;
constexpr int LUMP_SURFEDGES = 13;
constexpr int LUMP_MODELS = 14;
constexpr int HEADER_LUMPS = 15;

struct lump {
    int32_t offset;
    int32_t length;
};

struct dheader {
    int32_t version;
    struct lump lumps[HEADER_LUMPS];
};

struct dmodel {
    float mins[3], maxs[3];
    float origin[3];
    int32_t headnode[4];
    int32_t numleafs;
    int32_t firstface, numfaces;
};

struct dplane {
    float normal[3];
    float dist;
    int32_t type;
};

// The in-memory records of the lumps whose fields differ between the two
// formats are wide enough for either; WriteBSPFile narrows them to the
// disk records of the file's format and LoadBSPFile widens them back. Box
// coordinates are floats holding the whole numbers the compiler stores.
struct dnode {
    int32_t planenum;
    int32_t children[2];   // >= 0: node index; < 0: leaf -(v + 1)
    float mins[3];
    float maxs[3];
    uint32_t firstface;
    uint32_t numfaces;
};

struct dclipnode {
    int32_t planenum;
    int32_t children[2];   // >= 0: clip node index; < 0: contents code
};

struct dleaf {
    int32_t contents;
    int32_t visoffset;
    float mins[3];
    float maxs[3];
    uint32_t firstmarksurface;
    uint32_t nummarksurfaces;
    uint8_t reserved[4];
};

struct dface {
    int32_t planenum;
    int32_t side;
    int32_t firstedge;
    int32_t numedges;
    int32_t texinfo;
    uint8_t styles[4];
    int32_t lightoffset;
};

struct dedge {
    uint32_t verts[2];
};

// Disk records of version 29.
struct dnode29 {
    int32_t planenum;
    int16_t children[2];
    int16_t mins[3];
    int16_t maxs[3];
    uint16_t firstface;
    uint16_t numfaces;
};

struct dclipnode29 {
    int32_t planenum;
    int16_t children[2];
};

struct dleaf29 {
    int32_t contents;
    int32_t visoffset;
    int16_t mins[3];
    int16_t maxs[3];
    uint16_t firstmarksurface;
    uint16_t nummarksurfaces;
    uint8_t reserved[4];
};

struct dface29 {
    int16_t planenum;
    int16_t side;
    int32_t firstedge;
    int16_t numedges;
    int16_t texinfo;
    uint8_t styles[4];
    int32_t lightoffset;
};

struct dedge29 {
    uint16_t verts[2];
};

// A version 29 record read into the wide record that holds both formats.
inline void WidenNode(const dnode29 &a, dnode &b)
{
    b.planenum = a.planenum;
    b.children[0] = a.children[0];
    b.children[1] = a.children[1];
    for (int j = 0; j < 3; j++) {
        b.mins[j] = a.mins[j];
        b.maxs[j] = a.maxs[j];
    }
    b.firstface = a.firstface;
    b.numfaces = a.numfaces;
}

inline void WidenLeaf(const dleaf29 &a, dleaf &b)
{
    b.contents = a.contents;
    b.visoffset = a.visoffset;
    for (int j = 0; j < 3; j++) {
        b.mins[j] = a.mins[j];
        b.maxs[j] = a.maxs[j];
    }
    b.firstmarksurface = a.firstmarksurface;
    b.nummarksurfaces = a.nummarksurfaces;
    for (int j = 0; j < 4; j++)
        b.reserved[j] = a.reserved[j];
}

inline void WidenFace(const dface29 &a, dface &b)
{
    b.planenum = a.planenum;
    b.side = a.side;
    b.firstedge = a.firstedge;
    b.numedges = a.numedges;
    b.texinfo = a.texinfo;
    for (int j = 0; j < 4; j++)
        b.styles[j] = a.styles[j];
    b.lightoffset = a.lightoffset;
}

inline void WidenClipnode(const dclipnode29 &a, dclipnode &b)
{
    b.planenum = a.planenum;
    b.children[0] = a.children[0];
    b.children[1] = a.children[1];
}

inline void WidenEdge(const dedge29 &a, dedge &b)
{
    b.verts[0] = a.verts[0];
    b.verts[1] = a.verts[1];
}

inline void WidenMarksurface(const uint16_t &a, uint32_t &b)
{
    b = a;
}

// The BSP2 file stores clip nodes, leafs' and nodes' 32-bit fields, faces,
// edges and marksurfaces as the in-memory records above: every record is
// written as it is (no padding, little-endian hosts only, as everywhere).

struct dvertex {
    float point[3];
};

constexpr int TEXFLAG_SKY_LIQUID = 1;

// Texture projection record; written to the texinfo lump unchanged.
struct texinfo {
    float vecs[2][4];   // s axis x, y, z, offset; t axis x, y, z, offset
    int32_t miptex;
    int32_t flags;
};

static_assert(sizeof(struct lump) == 8, "lump record size");
static_assert(sizeof(struct dheader) == 124, "dheader record size");
static_assert(sizeof(struct dmodel) == 64, "dmodel record size");
static_assert(sizeof(struct dplane) == 20, "dplane record size");
static_assert(sizeof(struct dnode) == 44, "dnode record size");
static_assert(sizeof(struct dclipnode) == 12, "dclipnode record size");
static_assert(sizeof(struct dleaf) == 44, "dleaf record size");
static_assert(sizeof(struct dface) == 28, "dface record size");
static_assert(sizeof(struct dedge) == 8, "dedge record size");
static_assert(sizeof(struct dnode29) == 24, "version 29 node record size");
static_assert(sizeof(struct dclipnode29) == 8, "version 29 clip node record size");
static_assert(sizeof(struct dleaf29) == 28, "version 29 leaf record size");
static_assert(sizeof(struct dface29) == 20, "version 29 face record size");
static_assert(sizeof(struct dedge29) == 4, "version 29 edge record size");
static_assert(sizeof(struct dvertex) == 12, "dvertex record size");
static_assert(sizeof(struct texinfo) == 40, "texinfo record size");

// ---- lump arrays (bspfile) ----
// The record tables a hull's build writes: models, planes, nodes, leafs,
// vertexes, faces, clip nodes, edges, marksurfaces and surfedges, with
// their counts. The run has one set (those of its BspFile), the one the
// BSP file is written from; a clip hull built on its own writes a set of
// its own. Arrays grow with GrowLump and are freed with the tables.
struct BspTables {
    int nummodels = 0;
    struct dmodel *dmodels = nullptr;
    int numplanes = 0;
    struct dplane *dplanes = nullptr;
    int numnodes = 0;
    struct dnode *dnodes = nullptr;
    int numleafs = 0;
    struct dleaf *dleafs = nullptr;
    int numvertexes = 0;
    struct dvertex *dvertexes = nullptr;
    int numfaces = 0;
    struct dface *dfaces = nullptr;
    int numclipnodes = 0;
    struct dclipnode *dclipnodes = nullptr;
    int numedges = 0;
    struct dedge *dedges = nullptr;
    int nummarksurfaces = 0;
    uint32_t *dmarksurfaces = nullptr;
    int numsurfedges = 0;
    int32_t *dsurfedges = nullptr;
    // Records each array has room for.
    int capacity[HEADER_LUMPS] = {};
    // The format the records are kept for, BSPVERSION or BSP2VERSION: it
    // sets their limits (LumpLimit). A compile writes the format the
    // driver chose (-bsp2); LoadBSPFile sets the format of the file it
    // loaded, so that WriteBSPFile writes it back the same way.
    int version = BSPVERSION;

    BspTables() = default;
    BspTables(const BspTables &) = delete;
    BspTables &operator=(const BspTables &) = delete;
    ~BspTables();
};

// The BSP file of a run: its record tables, the texinfo table, the byte
// lumps (textures, visibility, lighting, entity text) and the headers.
// Made with every array allocated zero-filled with room for the version
// 29 limits (AllocLumpArrays); the arrays grow with GrowLump and
// GrowTexinfo, LoadBSPFile replaces each by the loaded lump in the wide
// in-memory records, and all go with the record.
struct BspFile : BspTables {
    int numtexinfo = 0;
    struct texinfo *texinfo = nullptr;
    int texdatasize = 0;
    uint8_t *dtexdata = nullptr;
    int visdatasize = 0;
    uint8_t *dvisdata = nullptr;
    int lightdatasize = 0;
    uint8_t *dlightdata = nullptr;
    int entdatasize = 0;
    char *dentdata = nullptr;
    size_t entcapacity = 0;   // room of the entity text, its terminating zero included

    struct dheader *header = nullptr;   // of the file being written or loaded
    struct dheader outheader = {};
    // While WriteBSPFile writes: the stream and its name.
    FILE *out = nullptr;
    std::string outname;
    // While LoadBSPFile reads: the whole file.
    uint8_t *loadbuffer = nullptr;
    int loadlength = 0;

    BspFile();
    ~BspFile();
};

// The most records of a record lump that the tables' format holds: the
// version 29 limits, or for BSP2 what a 32-bit lump length holds. The
// models lump and the entity text have no limit in either format.
int LumpLimit(const BspTables &t, int number);
// Makes room for record `index` of a record lump, growing its array
// zero-filled when needed. Callers check LumpLimit first.
void GrowLump(BspTables &t, int number, int index);
// The same for the texinfo table.
void GrowTexinfo(BspFile &b, int index);
// A record lump is full: names on standard error the record, the limit of
// the format and, for version 29, that -bsp2 holds more; then stops with
// `message` as before.
[[noreturn]] void LumpLimitError(const BspTables &t, int number, const char *message);
// Replaces the entity text by `text` and its terminating zero.
void SetEntityText(BspFile &b, const char *text, size_t length);

struct OutputFiles;
// The file is one of the run's output files (cmdlib: OpenOutputFile).
void WriteBSPFile(OutputFiles &files, BspFile &b, const char *filename);
void LoadBSPFile(BspFile &b, const char *filename);
void PrintBSPFileSizes(const BspFile &b);
