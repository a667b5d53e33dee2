// In-memory records of the compile, limits, contents codes and the
// prototypes of every module.
//
// Two record types share their name with a global: `struct texinfo` (the
// record) and `texinfo` (the table, bspfile.h), `struct brushset` (the
// record) and `brushset` (the current set). Name those types with the
// `struct` keyword.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "bspfile.h"

// ======================================================================
// Shared types
// ======================================================================

typedef double vec3[3];

constexpr int CONTENTS_EMPTY = -1;
constexpr int CONTENTS_SOLID = -2;
constexpr int CONTENTS_WATER = -3;
constexpr int CONTENTS_SLIME = -4;
constexpr int CONTENTS_LAVA = -5;
constexpr int CONTENTS_SKY = -6;

constexpr int MAXEDGES = 32;         // points of a face
constexpr int MAX_FACES = 16;        // sides of a brush
constexpr int MAX_POINTS_ON_WINDING = 64;
constexpr int MAX_MAP_ENTITIES = 1024;
constexpr int MAX_MAP_MIPTEXNAMES = 4096;   // entries of the miptex name table
constexpr int MAX_TEXNAME = 128;     // texture names come from tokens (< 128 chars)
constexpr int MAX_KEY = 32;
constexpr int MAX_VALUE = 1024;
constexpr int MAX_OS_PATH = 1024;    // file name buffers of the driver

struct plane {
    vec3 normal;
    double dist;
    int type;
};

// Convex polygon; the points live in the same allocation, right after the
// record. `maxpoints` is the number of points it was allocated for.
struct winding {
    int numpoints;
    int maxpoints;
    vec3 *points;
};

struct face {
    struct face *next;
    int planenum;
    int planeside;
    int texturenum;
    int contents[2];   // [0] front (outward), [1] back
    struct face *original;
    int outputnumber;
    int numpoints;
    vec3 pts[MAXEDGES];
    int edges[MAXEDGES];
};

struct surface {
    struct surface *next;
    int planenum;
    vec3 mins, maxs;
    unsigned char onnode;
    struct face *faces;
};

struct portal;

struct node {
    vec3 mins, maxs;
    int planenum;          // -1 for a leaf
    int outputplanenum;
    int firstface, numfaces;
    struct node *children[2];
    struct face *faces;
    int contents;          // 0 for a decision node
    struct face **markfaces;
    struct portal *portals;
    int visleafnum;
    int valid;
    int occupied;
};

struct portal {
    int planenum;
    struct node *nodes[2];
    struct portal *next[2];
    struct winding *winding;
};

struct brush {
    struct brush *next;
    vec3 mins, maxs;
    struct face *faces;
    int contents;
};

struct brushset {
    vec3 mins, maxs;
    struct brush *brushes;
};

// Map records (map).
struct mapface {
    struct plane plane;
    int texinfo;
};

struct mapbrush {
    struct mapbrush *next;
    int numfaces;
    struct mapface faces[MAX_FACES];
};

struct epair {
    struct epair *next;
    char key[MAX_KEY];
    char value[MAX_VALUE];
};

struct entity {
    vec3 origin;
    struct mapbrush *brushes;
    struct epair *epairs;
};

// ======================================================================
// cmdlib: utility library
// ======================================================================

[[noreturn]] void Error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// While errorsthrow is set, Error throws a fatalerror holding the formatted
// message instead of printing it and ending the process, so that a caller
// can take control back: main prints it exactly as Error would and exits
// with status 1; the in-process fuzz targets go on with the next input.
// Either way the output files being written are abandoned first.
struct fatalerror {
    std::string message;
};
extern bool errorsthrow;
// The banner, the message and a line end on standard output, as Error
// prints them.
void PrintFatalError(const char *message);

// Heap blocks of the compile. Every block from SafeMalloc or SafeCalloc is
// released with SafeFree; FreeAllMemory releases whatever is still
// allocated, so that one process can run one compile after another.
void *SafeMalloc(size_t size);
void *SafeCalloc(size_t count, size_t size);   // zero-filled
void SafeFree(void *p);
void FreeAllMemory();

// Output files. The stream writes to a temporary file beside the target
// (named TARGET.PID.N.tmp, unique to the run); CloseOutputFile checks that
// every byte was written and only then renames it over the target, so the
// target is either the old file or the complete new one. A target that is
// a symbolic link is replaced where the link points, and an existing
// target keeps its permissions; a target that is a device or a pipe is
// written in place. OpenOutputFile returns nullptr (errno set) when the
// file cannot be created; write failures are fatal in CloseOutputFile.
// Error abandons every open output file: its temporary file is removed and
// the target stays as it was.
FILE *OpenOutputFile(const char *target);
void CloseOutputFile(FILE *f);
void AbandonOutputFiles();
// Removes temporary files of the target that runs killed half way left
// behind (those of runs still going are kept).
void RemoveStaleTemporaryFiles(const char *target);

FILE *SafeOpenRead(const char *filename);
FILE *SafeOpenWrite(const char *filename);
void SafeRead(FILE *f, void *buffer, int count);
void SafeWrite(FILE *f, const void *buffer, int count);
int filelength(FILE *f);
int LoadFile(const char *filename, void **bufferptr);
void DefaultExtension(char *path, const char *extension);
void StripExtension(char *path);
int Tv_strncasecmp(const char *s1, const char *s2, int n);
int Tv_strcasecmp(const char *s1, const char *s2);
double I_FloatTime();
int LittleLong(int l);
short LittleShort(short l);
float LittleFloat(float l);

// ======================================================================
// mathlib: vector math
// ======================================================================

extern const vec3 vec3_origin;

bool VectorCompare(const vec3 a, const vec3 b);
double VectorLength(const vec3 v);
void VectorNormalize(vec3 v);
void CrossProduct(const vec3 a, const vec3 b, vec3 out);
double _DotProduct(const vec3 a, const vec3 b);
void _VectorSubtract(const vec3 a, const vec3 b, vec3 out);
void _VectorAdd(const vec3 a, const vec3 b, vec3 out);
void _VectorCopy(const vec3 in, vec3 out);
void VectorScale(const vec3 v, double scale, vec3 out);
void VectorMA(const vec3 a, double scale, const vec3 b, vec3 out);
double Tv_rint(double x);

inline double DotProduct(const vec3 a, const vec3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void VectorSubtract(const vec3 a, const vec3 b, vec3 out)
{
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}
inline void VectorAdd(const vec3 a, const vec3 b, vec3 out)
{
    out[0] = a[0] + b[0];
    out[1] = a[1] + b[1];
    out[2] = a[2] + b[2];
}
inline void VectorCopy(const vec3 in, vec3 out)
{
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
}

// ======================================================================
// driver: command line, compile driver, clip hull files, allocators,
// windings
// ======================================================================

extern unsigned char drawflag, notjunc, nofill, noclip, onlyents, allverbose, usehulls;
extern unsigned char verbose;
extern int hullnum;
extern unsigned char worldmodel;
extern struct brushset *brushset;
extern char projectpath[MAX_OS_PATH];
extern char bspfilename[MAX_OS_PATH];
extern char hullfilename[MAX_OS_PATH];
extern char portfilename[MAX_OS_PATH];
extern char pointfilename[MAX_OS_PATH];

void qprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Allocates every global table of the compile zero-filled with room for its
// limit (releasing the previous ones) and sets every table count to 0 (the
// lump arrays included).
void AllocGlobalTables();
// Puts the whole compile back as the program starts it, tables allocated:
// abandons open output files, closes the texture archive, releases every
// record, table and loaded file, and sets every global table, count, flag
// and file name to its first value. One process can then run one compile
// after another (the fuzz targets, the tests).
void ResetCompileState();

int DriverMain(int argc, char **argv);
void MakeProjectPath(const char *source);
void ProcessFile(const char *sourcebase, const char *destname);
void CreateHulls();
void CreateSingleHull();
void ProcessEntity(int entnum);
void UpdateEntLump();

void WriteClipHull();
void ReadClipHull(int hull);

// Compile records and their live/peak counters.
extern int c_activefaces, c_peakfaces;
extern int c_activesurfaces, c_peaksurfaces;
extern int c_activewindings, c_peakwindings;
extern int c_activeportals, c_peakportals;

struct face *AllocFace();
void FreeFace(struct face *f);
struct surface *AllocSurface();
void FreeSurface(struct surface *s);
struct portal *AllocPortal();
void FreePortal(struct portal *p);
struct node *AllocNode();
struct brush *AllocBrush();
void PrintMemory();

// Windings.
// Signed distances of points to a plane and their sides (front 0, back 1,
// on 2, within 0.01 counting as on); the entry after the last repeats the
// first, so edges can be walked without wrapping. Shared by windings and
// the face splitter.
struct PointSides {
    double dists[MAX_POINTS_ON_WINDING + 1];
    int sides[MAX_POINTS_ON_WINDING + 1];
    int counts[3];
};
void ClassifyPoints(const vec3 *points, int numpoints, const struct plane *split, struct PointSides &ps);
// The point between p1 and p2 (at distances d1, d2) where the plane
// crosses; axial components take the plane's coordinate exactly.
void PlaneSplitPoint(const vec3 p1, const vec3 p2, double d1, double d2, const struct plane *split, vec3 mid);

struct winding *NewWinding(int points);
void FreeWinding(struct winding *w);
struct winding *BaseWindingForPlane(const struct plane *p);
struct winding *ClipWinding(struct winding *in, const struct plane *split, bool keepon);
void DivideWinding(struct winding *in, const struct plane *split, struct winding **front,
                   struct winding **back);

// ======================================================================
// nodraw: debug drawing hooks (they draw nothing)
// ======================================================================

void Draw_ClearWindow();
void Draw_DrawFace(struct face *f);
void Draw_SetBlack();
void DrawLeaf(struct node *l, int color);

// ======================================================================
// map: tokenizer, entities, brush sides, texture projection
// ======================================================================

extern char *script_p;
extern int scriptline;
extern char token[MAX_TEXNAME];

extern struct entity *entities;   // MAX_MAP_ENTITIES records
extern int num_entities;
extern struct entity *mapent;

extern struct mapbrush **mapbrushes;   // grows as brushes are read, text order
extern int nummapbrushes;

extern char (*miptex)[MAX_TEXNAME];   // MAX_MAP_MIPTEXNAMES names
extern int nummiptex;

void StartTokenParsing(char *data);
bool GetToken(bool crossline);
void ParseEpair();
bool ParseEntity();
void LoadMapFile(const char *filename);
void PrintEntity(const struct entity *ent);
const char *ValueForKey(const struct entity *ent, const char *key);
void SetKeyValue(struct entity *ent, const char *key, const char *value);
void GetVectorForKey(const struct entity *ent, const char *key, vec3 vec);
void WriteEntitiesToString();

void ParseBrush();
int FindMiptex(const char *name);
int FindTexinfo(struct texinfo *t);
void TextureAxisFromPlane(const struct plane *pln, vec3 xv, vec3 yv);

// ======================================================================
// brush: plane registry, brush construction, clip hull expansion
// ======================================================================

extern struct plane *planes;   // MAX_MAP_PLANES records
extern int numbrushplanes;

int FindPlane(const struct plane *dplane, int *side);
void NormalizePlane(struct plane *dp);
int PlaneTypeForNormal(const vec3 normal);

extern struct mapface faces[MAX_FACES];
extern int numbrushfaces;
extern struct face *brush_faces;
extern vec3 brush_mins, brush_maxs;

struct brushset *Brush_LoadEntity(struct entity *ent, int hullnum);
struct brush *LoadBrush(struct mapbrush *mb, int hullnum);
void CreateBrushFaces();
void CheckFace(struct face *f);
void ClearBounds(vec3 mins, vec3 maxs);
void AddToBounds(vec3 mins, vec3 maxs, const vec3 v);
void Brush_DrawAll(struct brushset *bs);

constexpr int MAX_HULL_POINTS = 32;
constexpr int MAX_HULL_EDGES = 64;
extern const vec3 hull_size[3][2];
extern vec3 hull_points[MAX_HULL_POINTS];
extern vec3 hull_corners[MAX_HULL_POINTS * 8];
extern int num_hull_points;
extern int hull_edges[MAX_HULL_EDGES][2];
extern int num_hull_edges;

void ExpandBrush(int hullnum);
void AddBrushPlane(struct plane *pl);
void TestAddPlane(struct plane *pl);
int AddHullPoint(const vec3 p, int hullnum);
void AddHullEdge(const vec3 p1, const vec3 p2, int hullnum);

// ======================================================================
// csg4: brush CSG, face splitting, surface building
// ======================================================================

extern struct face **validfaces;   // MAX_MAP_PLANES list heads
extern struct face *outside;
extern struct face *inside;
extern int brushfaces, csgfaces, csgmergefaces;

struct face *NewFaceFromFace(const struct face *in);
struct surface *CSGFaces(struct brushset *bs);
void SplitFace(struct face *in, const struct plane *split, struct face **front, struct face **back);
struct surface *BuildSurfaces();
void CopyFacesToOutside(struct brush *b);
void ClipInside(int splitplane, int frontside, bool precedence);
void FreeInside(int contents);
void SaveOutside(bool mirror);

// ======================================================================
// merge: face merging
// ======================================================================

struct face *TryMerge(struct face *f1, struct face *f2);
struct face *MergeFaceToList(struct face *face, struct face *list);
struct face *FreeMergeListScraps(struct face *merged);
void MergePlaneFaces(struct surface *plane);
void MergeAll(struct surface *surfhead);

// ======================================================================
// solidbsp: partition choice, tree construction
// ======================================================================

extern unsigned char usemidsplit;
extern int splitnodes, c_solid, c_empty, c_water, leaffaces, nodefaces;

int FaceSide(struct face *in, const struct plane *split);
void CalcSurfaceInfo(struct surface *surf);
struct surface *ChooseMidPlaneFromList(struct surface *surfaces, const vec3 mins, const vec3 maxs);
struct surface *ChoosePlaneFromList(struct surface *surfaces, const vec3 mins, const vec3 maxs);
struct surface *SelectPartition(struct surface *surfaces);

struct node *SolidBSP(struct surface *surfhead, bool midsplit);
void PartitionSurfaces(struct surface *surfaces, struct node *node);
void DividePlane(struct surface *in, const struct plane *split, struct surface **front,
                 struct surface **back);
void DivideNodeBounds(struct node *node, const struct plane *split);
struct face *LinkNodeFaces(struct surface *surface);
void LinkConvexFaces(struct surface *planelist, struct node *leafnode);

// ======================================================================
// surfaces: face subdivision, regathering, vertex and edge welding
// ======================================================================

void SubdivideFace(struct face *f, struct face **prevptr);
struct surface *GatherNodeFaces(struct node *headnode);
void GatherNodeFaces_r(struct node *node);

extern int firstmodeledge;
extern int firstmodelface;
extern struct face *(*edgefaces)[2];   // MAX_MAP_EDGES rows

void MakeFaceEdges(struct node *headnode);
void MakeFaceEdges_r(struct node *node);
void FindFaceEdges(struct face *face);
int GetEdge(const vec3 p1, const vec3 p2, struct face *f);
int GetVertex(const vec3 in);

// ======================================================================
// region: output faces
// ======================================================================

void GrowNodeRegions(struct node *headnode);
void GrowNodeRegion_r(struct node *node);
void CountRealNumbers();

// ======================================================================
// portals: portal generation, portal file
// ======================================================================

extern struct node outside_node;
extern int num_visleafs, num_visportals;

void AddPortalToNodes(struct portal *p, struct node *front, struct node *back);
void RemovePortalFromNode(struct portal *portal, struct node *l);
void MakeHeadnodePortals(struct node *node);
void CutNodePortals_r(struct node *node);
void PortalizeWorld(struct node *headnode);
void FreeAllPortals(struct node *node);

void WritePortalfile(struct node *headnode);
void NumberLeafs_r(struct node *node);
void WritePortalFile_r(struct node *node);
void WriteFloat(FILE *f, double v);
void PlaneFromWinding(const struct winding *w, struct plane *pl);

// ======================================================================
// outside: outside fill and leak trail
// ======================================================================

extern int valid;
extern int outleafs;
extern int hit_occupied;
extern int backdraw;
extern struct portal *prevleaknode;
extern FILE *leakfile;

bool FillOutside(struct node *headnode);
struct node *PointInLeaf(struct node *node, const vec3 point);
bool PlaceOccupant(int num, const vec3 point, struct node *headnode);
bool RecursiveFillOutside(struct node *l, bool fill);
void MarkLeakTrail(struct portal *n2);
void ClearOutFaces(struct node *node);

// ======================================================================
// tjunc: T-junction repair
// ======================================================================

extern int tjuncs, tjuncfaces;

void tjunc(struct node *headnode);

// ======================================================================
// writebsp: tree emission, texture lump, start and end of the BSP file
// ======================================================================

extern int planemapping[MAX_MAP_PLANES];
extern int headclipnode;
extern int firstface;

void WriteNodePlanes(struct node *headnode);
void WriteNodePlanes_r(struct node *node);
int FindFinalPlane(const struct dplane *p);
int WriteClipNodes(struct node *headnode);
int WriteClipNodes_r(struct node *node);
void BumpModel(int hullnum);
void WriteDrawNodes(struct node *headnode);
void WriteDrawNodes_r(struct node *node);
void WriteLeaf(struct node *node);

void BeginBSPFile();
void FinishBSPFile();

// WAD2 texture archive: header and directory entries, little-endian.
struct wadheader {
    char magic[4];   // "WAD2"
    int32_t numlumps;
    int32_t dirofs;
};
struct wadlumpinfo {
    int32_t offset;
    int32_t length;
    char unused[8];
    char name[16];   // NUL-padded, not terminated when 16 characters long
};
static_assert(sizeof(struct wadheader) == 12, "wad header size");
static_assert(sizeof(struct wadlumpinfo) == 32, "wad directory entry size");

extern struct wadheader wadinfo;
extern struct wadlumpinfo *lumpinfo;   // wadinfo.numlumps entries
extern FILE *texfile;                  // the archive, open to the end of the run

void WriteMiptex();
void TEX_InitFromWad(const char *path);
void AddAnimatingTextures();
int LoadLump(const char *name, uint8_t *dest);
void CleanupName(const char *in, char *out);
