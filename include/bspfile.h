// Disk records of the version 29 BSP file, the lump numbers and the
// in-memory lump arrays that the compile fills and the file writer emits.
#pragma once

#include <cstdint>

constexpr int BSPVERSION = 29;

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

struct dnode {
    int32_t planenum;
    int16_t children[2];   // >= 0: node index; < 0: leaf -(v + 1)
    int16_t mins[3];
    int16_t maxs[3];
    uint16_t firstface;
    uint16_t numfaces;
};

struct dclipnode {
    int32_t planenum;
    int16_t children[2];   // >= 0: clip node index; < 0: contents code
};

struct dleaf {
    int32_t contents;
    int32_t visoffset;
    int16_t mins[3];
    int16_t maxs[3];
    uint16_t firstmarksurface;
    uint16_t nummarksurfaces;
    uint8_t reserved[4];
};

struct dface {
    int16_t planenum;
    int16_t side;
    int32_t firstedge;
    int16_t numedges;
    int16_t texinfo;
    uint8_t styles[4];
    int32_t lightoffset;
};

struct dedge {
    uint16_t verts[2];
};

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
static_assert(sizeof(struct dnode) == 24, "dnode record size");
static_assert(sizeof(struct dclipnode) == 8, "dclipnode record size");
static_assert(sizeof(struct dleaf) == 28, "dleaf record size");
static_assert(sizeof(struct dface) == 20, "dface record size");
static_assert(sizeof(struct dedge) == 4, "dedge record size");
static_assert(sizeof(struct dvertex) == 12, "dvertex record size");
static_assert(sizeof(struct texinfo) == 40, "texinfo record size");

// ---- lump arrays (bspstuff) ----
// Allocated zero-filled by AllocGlobalTables with room for their limits;
// LoadBSPFile replaces each by a copy of the loaded lump.
extern int nummodels;
extern struct dmodel *dmodels;
extern int numplanes;
extern struct dplane *dplanes;
extern int numnodes;
extern struct dnode *dnodes;
extern int numleafs;
extern struct dleaf *dleafs;
extern int numvertexes;
extern struct dvertex *dvertexes;
extern int numfaces;
extern struct dface *dfaces;
extern int numclipnodes;
extern struct dclipnode *dclipnodes;
extern int numedges;
extern struct dedge *dedges;
extern int nummarksurfaces;
extern uint16_t *dmarksurfaces;
extern int numsurfedges;
extern int32_t *dsurfedges;
extern int numtexinfo;
extern struct texinfo *texinfo;
extern int texdatasize;
extern uint8_t *dtexdata;
extern int visdatasize;
extern uint8_t *dvisdata;
extern int lightdatasize;
extern uint8_t *dlightdata;
extern int entdatasize;
extern char *dentdata;

extern struct dheader *header;
extern struct dheader outheader;

// Allocates every lump array zero-filled at its capacity and sets every
// lump count to 0.
void AllocLumpArrays();
// The same state as AllocLumpArrays leaves, clearing only what was used
// when the arrays still have their full capacity.
void ClearLumpArrays();

void WriteBSPFile(const char *filename);
void AddLump(int number, const void *data, int length);
// Whether a loaded file of this version can be written back as it was.
bool BSPVersionWritable(int version);
void LoadBSPFile(const char *filename);
int BSP_LumpSize(int number);
void *BSP_CopyLump(int number);
void PrintBSPFileSizes();
