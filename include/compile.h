// In-memory records of the compile, limits, contents codes and the
// prototypes of every module.
//
// Two record types share their name with another: `struct texinfo` (the
// record) and `texinfo` (the table, bspfile.h), `struct brushset` (the
// record) and `Hull::brushset` (the hull's current set). Name those types
// with the `struct` keyword.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <array>
#include <functional>
#include <string>
#include <vector>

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

// Two faces merge only while the result has at most this many points.
// A point within this distance of a plane lies on it.
constexpr double ON_EPSILON = 0.01;

constexpr int MAXEDGES = 32;
// Windings and point classification keep this many points inline and
// move to the heap beyond it.
constexpr int MAX_POINTS_ON_WINDING = 64;
// Face records name planes and texture names through 16-bit fields.
constexpr int MAX_MAP_MIPTEXNAMES = 32767;   // entries of the miptex name table
constexpr int MAX_OS_PATH = 1024;    // file name buffers of the driver
// Output faces store their edge count in 16 bits.
constexpr int MAX_FACE_POINTS = 32767;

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

// The pointers first and the numbers after them: the record has no
// padding, and the points that follow it start aligned.
struct face {
    struct face *next;
    struct face *original;
    vec3 *pts;
    int *edges;
    int planenum;
    int planeside;
    int texturenum;
    int contents[2];   // [0] front (outward), [1] back
    int outputnumber;
    int numpoints;
    int maxpoints;   // room in pts and edges, allocated with the record
};
static_assert(sizeof(struct face) == 4 * sizeof(void *) + 8 * sizeof(int), "face record without padding");

struct surface {
    struct surface *next;
    int planenum;
    vec3 mins, maxs;
    unsigned char onnode;
    struct face *faces;
};

struct portal;

// The contents sit with the other numbers at the end, so that the record
// has no padding.
struct node {
    vec3 mins, maxs;
    int planenum;          // -1 for a leaf
    int outputplanenum;
    int firstface, numfaces;
    struct node *children[2];
    struct face *faces;
    struct face **markfaces;
    struct portal *portals;
    int contents;          // 0 for a decision node
    int visleafnum;
    int valid;
    int occupied;
};
static_assert(sizeof(struct node) == 6 * sizeof(double) + 5 * sizeof(void *) + 8 * sizeof(int),
              "node record without padding");

struct portal {
    int planenum;
    struct node *nodes[2];
    struct portal *next[2];
    struct portal *prev[2];   // the portal before this one in nodes[i]'s list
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
    int line;   // line of the side in the map text
    // The projection as read, without its texture index; it is registered
    // in the texinfo table once the map has been merged.
    struct texinfo tex;
    char *texname;
};

struct mapbrush {
    struct mapbrush *next;
    int numfaces;
    int maxfaces;
    struct mapface *faces;
    // Where the brush stands in the map text: the line of its "{", the
    // entity and the brush within it, counted from 0 in map order.
    int line;
    int entitynum;
    int brushnum;
};

struct epair {
    struct epair *next;
    char *key;
    char *value;
};

struct entity {
    vec3 origin;
    struct mapbrush *brushes;
    struct epair *epairs;
    int line;   // line of the entity's opening brace
    int mapnum;   // number of the entity in map order
    // 0: not yet known; 1: some brush builds faces; -1: no brush does
    int buildable;
};

#include "run.h"
#include "hull.h"

// ======================================================================
// cmdlib: utility library
// ======================================================================

[[noreturn]] void Error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Error throws a fatalerror holding the formatted message. main abandons
// the output files being written (AbandonOutputFiles), prints the message
// (PrintFatalError: exactly the banner, the message and a line end on
// standard output) and exits with status 1; the in-process fuzz targets
// abandon the files too and go on with the next input; a worker pool hands
// the error to the thread that waits for the item.
struct fatalerror {
    std::string message;
};
// The banner, the message and a line end on standard output.
void PrintFatalError(const char *message);

void *SafeMalloc(size_t size);
// The bits of N single-precision values with -0 taken as +0, as the key of
// an index of records by value: two keys without NaN are equal exactly when
// the values compare equal.
template <int N>
struct FloatKey {
    uint32_t bits[N];
    bool operator==(const FloatKey &o) const { return !memcmp(bits, o.bits, sizeof(bits)); }
};
template <int N>
struct FloatKeyHash {
    size_t operator()(const FloatKey<N> &k) const
    {
        uint64_t h = 1469598103934665603ull;
        for (uint32_t b : k.bits)
            h = (h ^ b) * 1099511628211ull;
        return (size_t)(h ^ (h >> 29));
    }
};

// Grows a table of records to hold at least n (doubling, from 32), keeping
// its entries; capacity is the number it holds room for.
template <typename T>
void GrowTable(T *&table, int &capacity, int n)
{
    if (n <= capacity)
        return;
    int newcap = capacity ? capacity : 32;
    while (newcap < n)
        newcap *= 2;
    T *grown = (T *)realloc(table, sizeof(T) * (size_t)newcap);
    if (!grown)
        Error("Malloc failure for %lu bytes", (unsigned long)(sizeof(T) * (size_t)newcap));
    table = grown;
    capacity = newcap;
}

// Records of the compile (faces and their points, surfaces, portals,
// windings, nodes and their leaf face lists, brushes, brush sets) come from
// AllocRecord, zero-filled, and go back through FreeRecord. In the fuzz
// targets' build (TORVEX_TRACK_RECORDS), while tracking is on, every record
// still allocated is known, and FreeTrackedRecords releases them: a process
// that runs one compile after another gets back what a failed run left
// behind. Elsewhere tracking does nothing: the process ends with the run,
// and the tests' few failed compiles leave what they leave.
void TrackRecords(bool on);
void *AllocRecord(size_t size);
void FreeRecord(void *p);
void FreeTrackedRecords();

// Output files. The stream writes to a temporary file beside the target
// (named TARGET.PID.N.tmp, unique to the run); CloseOutputFile checks that
// every byte was written and only then renames it over the target, so the
// target is either the old file or the complete new one. A target that is
// a symbolic link is replaced where the link points, and an existing
// target keeps its permissions; a target that is a device or a pipe is
// written in place (a pipe that nothing reads is refused, not waited on). OpenOutputFile returns nullptr (errno set) when the
// file cannot be created; write failures are fatal in CloseOutputFile.
// Error abandons every open output file: its temporary file is removed and
// the target stays as it was.
FILE *OpenOutputFile(OutputFiles &files, const char *target);
void CloseOutputFile(OutputFiles &files, FILE *f);
void AbandonOutputFiles(OutputFiles &files);
// Removes temporary files of the target that runs killed half way left
// behind (those of runs still going are kept).
void RemoveStaleTemporaryFiles(const char *target);
// Removes an output of an earlier run that must not outlive this one: a
// regular file only, through a symbolic link the file it names.
void RemoveStaleOutput(const char *target);
// Whether two names are one file: the same name, or the same device and
// inode (links followed).
bool IsSameFile(const char *a, const char *b);
// Opens a regular file for reading without ever blocking; nullptr with
// errno set otherwise (EINVAL: not a regular file).
FILE *OpenInputFile(const char *filename);

// Closes a stream when it goes out of scope, also when a fatal error
// thrown to the caller unwinds past it.
struct fileguard {
    FILE *f;
    ~fileguard()
    {
        if (f)
            fclose(f);
    }
};
FILE *SafeOpenRead(const char *filename);
void SafeRead(FILE *f, void *buffer, int count);
int filelength(FILE *f);
int LoadFile(const char *filename, void **bufferptr);
void DefaultExtension(char *path, const char *extension);
void StripExtension(char *path);
int Tv_strncasecmp(const char *s1, const char *s2, int n);
int Tv_strcasecmp(const char *s1, const char *s2);
double I_FloatTime();
int LittleLong(int l);

// ======================================================================
// mathlib: vector math
// ======================================================================

extern const vec3 vec3_origin;

bool VectorCompare(const vec3 a, const vec3 b);
double VectorLength(const vec3 v);
void VectorNormalize(vec3 v);
void CrossProduct(const vec3 a, const vec3 b, vec3 out);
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
// driver, cliphull, records, winding: command line, compile driver, clip hull files, records,
// windings
// ======================================================================

// The run's report lines, printed when its verbose flag is set.
void qprintf(const Compile &c, const char *format, ...) __attribute__((format(printf, 2, 3)));
// A hull's report lines, printed when its verbose flag is set.
void qprintf(struct Hull &h, const char *format, ...) __attribute__((format(printf, 2, 3)));
// A hull's line on standard output or error, in its log.
void hprintf(struct Hull &h, FILE *stream, const char *format, ...) __attribute__((format(printf, 3, 4)));

// The most threads -threads takes.
constexpr int MAX_THREADS = 256;

// -time: the time of each stage and hull, printed on standard error at the
// end of the run.
extern const char *const stagenames[NUM_STAGES];
extern const char *const runstagenames[NUM_RUN_STAGES];

// The run of the command line in c.
int DriverMain(Compile &c, int argc, char **argv);
void MakeProjectPath(Compile &c, const char *source);
struct WorkerPool;
// Compiles the map file to the destination. A pool given is started for
// c.numthreads threads once the map is read (for one, with fewerforsmallmaps,
// when the map has only a few brushes), and the hulls' loops run on it.
void ProcessFile(Compile &c, const char *sourcebase, const char *destname, WorkerPool *pool = nullptr,
                 bool fewerforsmallmaps = false);
// Ends the hull's build (throws HullStopped) when it is asked to stop.
void StopIfAsked(const Hull &h);
// Finds the brush entities none of whose brushes can be built.
void MarkBuildableEntities(Compile &c);

// keep (or nullptr) receives the text written to the file.
void WriteClipHull(Hull &h, std::string *keep = nullptr);
// The text of the clip hull's file, and the file written from such a text.
std::string ClipHullText(Hull &h);
void WriteClipHullFile(Compile &c, int hull, const std::string &text);
void ReadClipHull(Compile &c, int hull);
// The same, from the text WriteClipHull kept instead of the file.
void ReadClipHullText(Compile &c, int hull, const std::string &text);

// Compile records.
// A face with room for maxpoints points and edges.
struct face *AllocFace(int maxpoints);
// A new face with f's fields and points in storage of its own.
struct face *CopyFace(const struct face *f);
// Room for n points in f, keeping its points and its address.
void ReserveFacePoints(struct face *f, int n);
void FreeFace(struct face *f);
struct surface *AllocSurface();
void FreeSurface(struct surface *s);
struct portal *AllocPortal();
void FreePortal(struct portal *p);
struct node *AllocNode();
void FreeNode(struct node *n);
struct brush *AllocBrush();

// Windings.
// Signed distances of points to a plane and their sides (front 0, back 1,
// on 2, within 0.01 counting as on); the entry after the last repeats the
// first, so edges can be walked without wrapping. Shared by windings and
// the face splitter.
// Small windings use the inline arrays; larger ones the heap vectors.
// A PointSides points into itself and is never copied.
struct PointSides {
    double *dists;
    int *sides;
    int counts[3];
    double dbuf[MAX_POINTS_ON_WINDING + 1];
    int sbuf[MAX_POINTS_ON_WINDING + 1];
    std::vector<double> dheap;
    std::vector<int> sheap;
    PointSides() : dists(dbuf), sides(sbuf), counts{0, 0, 0} {}
    PointSides(const PointSides &) = delete;
    PointSides &operator=(const PointSides &) = delete;
};
void ClassifyPoints(const vec3 *points, int numpoints, const struct plane *split, struct PointSides &ps);
// Where cut points go: a point table, its count and its room; a point past
// the room stops the run with the message.
struct PointList {
    vec3 *pts;
    int *count;
    int max;
    const char *overflow;
};
// The one cut of a polygon by a plane, from its points' classification:
// the points in front and on the plane go to front, those behind and on it
// to back, and where an edge crosses the plane the crossing point goes to
// both (PlaneSplitPoint). A null list is left out. ClipWinding,
// DivideWinding and SplitFace cut through it.
void CutPolygon(const vec3 *pts, int n, const struct PointSides &ps, const struct plane *split, PointList *front,
                PointList *back);
// The room a cut of a polygon of n points needs on one side: CutPolygon
// gives that side every point on it or on the plane, and one point for
// each edge between a point in front and one behind. A winding of exactly
// that room holds the cut with nothing to spare; the room stays at most
// n + 4, so a cut that needs more still stops at the same point with the
// same message.
int CutRoom(const struct PointSides &ps, int n, int side);

struct winding *NewWinding(int points);
void FreeWinding(struct winding *w);
// The square a polygon on a plane is cut from: half-size 8192 for geometry
// near the origin (what output has always been built from), 2^20 for
// geometry anywhere in the file's range of +-32767 (MAX_MAP_COORD).
constexpr double BASE_WINDING_SIZE = 8192;
constexpr double LARGE_WINDING_SIZE = 1048576;
constexpr double FAR_COORD = 8191;       // a brush reaching this far is built from the large square
constexpr double MAX_MAP_COORD = 32767;  // node and leaf boxes are 16-bit
struct winding *BaseWindingForPlane(const struct plane *p, double halfsize = BASE_WINDING_SIZE);
struct winding *ClipWinding(struct winding *in, const struct plane *split, bool keepon);
// Whether the plane registry takes the two planes for one: unit normals
// within its normal tolerance and distances within its distance tolerance.
bool PlanesMatch(const struct plane *dp, const struct plane *pl);
// Whether every one of the points lies within ON_EPSILON of the plane.
bool PointsOnPlane(const vec3 *points, int count, const struct plane *pl);
// Bounds of DotProduct(p, normal) - dist over the points p of the box lo..hi:
// each the sum over the axes of the smaller (*dmin) or larger (*dmax) of the
// two corner products, less dist. Returns the size of the numbers summed
// (|dist| + 1 and the larger corner product of each axis), from which a
// caller takes its margin for their rounding.
double BoxPlaneRange(const vec3 lo, const vec3 hi, const struct plane *p, double *dmin, double *dmax);
void DivideWinding(struct winding *in, const struct plane *split, struct winding **front,
                   struct winding **back);

// ======================================================================
// threads: worker threads (-threads N)
// ======================================================================


// The loops of a hull's stages run on the run's worker pool (pool.h), or
// in order on the calling thread when the hull has none (a unit test's).
// The number of threads the hull's loops may use.
int HullThreads(const struct Hull &h);
// work(item, worker) for item = 0 .. count-1; worker indexes per-worker
// scratch (below HullThreads). The lowest failing item's error is raised.
void RunParallel(const struct Hull &h, int count, const std::function<void(int item, int worker)> &work);
// work(item, worker) at most lookahead items ahead of consume(item), which
// runs on the calling thread in increasing order of item.
void RunOrdered(const struct Hull &h, int count, int lookahead, const std::function<void(int item, int worker)> &work,
                const std::function<void(int item)> &consume);

// ======================================================================
// map: tokenizer, entities, brush sides, texture projection
// ======================================================================

// The map text being read: the tokenizer's place, the token last read, and
// the entity and brush being parsed, for the location of messages.
struct MapReader {
    char *p = nullptr;         // the next character
    const char *end = nullptr; // a NUL byte before it is a character of the text
    int line = 0;
    std::string token;
    Compile *run = nullptr;    // the compile the map is read for, for messages
    struct entity *ent = nullptr;
    int entitybrushes = 0;     // brushes read so far into ent
    struct mapbrush *brush = nullptr;
};

// length: of the text, NUL bytes included; by default up to the first NUL.
void StartTokenParsing(Compile &c, MapReader &r, char *data, size_t length = (size_t)-1);
// Parses a whole map text as LoadMapFile does, without the summary.
void ParseMapText(Compile &c, char *text, size_t length = (size_t)-1);
bool GetToken(MapReader &r, bool crossline);
void LoadMapFile(Compile &c, const char *filename);
void PrintEntity(const struct entity *ent);
void PrintEntity(struct Hull &h, const struct entity *ent);
const char *ValueForKey(const struct entity *ent, const char *key);
void SetKeyValue(struct entity *ent, const char *key, const char *value);
void GetVectorForKey(const struct entity *ent, const char *key, vec3 vec);
void WriteEntitiesToString(Compile &c);

void RegisterTextures(Compile &c);
// "FILE:LINE: entity E, brush B: " for messages on standard error.
void PrintBrushLocation(Compile &c, const struct mapbrush *mb, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void PrintEntityLocation(Compile &c, const struct entity *ent, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// The same, in the log of the hull being built.
void PrintBrushLocation(struct Hull &h, const struct mapbrush *mb, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void PrintEntityLocation(struct Hull &h, const struct entity *ent, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int FindMiptex(Compile &c, const char *name);
int FindTexinfo(Compile &c, struct texinfo *t);
void TextureAxisFromPlane(const struct plane *pln, vec3 xv, vec3 yv);

// ======================================================================
// tooltex: tool textures
// ======================================================================

// The side whose texture decides the brush's contents: the first that is
// neither hint nor skip (0 when there is none). Reads the registered
// textures of the sides.
int ContentsSide(const Compile &c, const struct mapbrush *mb);
// Removes hint brushes and origin brushes from the entities, sets the
// "origin" key of brush entities from their origin brush and moves their
// other brushes by -origin. Runs on the merged map, before its textures
// are registered.
void ApplyToolBrushes(Compile &c);
// Removes the faces that are not drawn from a finished drawing tree: from
// the nodes and from the leaves' face lists.
void DropHiddenFaces(const Compile &c, struct node *headnode);

// ======================================================================
// brush: plane registry, brush construction, clip hull expansion
// ======================================================================

struct BrushScratch;

// Registers the plane in r: the number of the first entry that matches its
// canonical form (NormalizePlane, PlanesMatch), else of a new entry holding
// that form; *side is 0 when the plane faces the way its canonical form
// does, 1 otherwise. brush: the brush being built, named by a fatal error.
int FindPlane(PlaneRegistry &r, const struct plane *dplane, int *side, const BrushScratch *brush = nullptr);
// FindPlane for a brush face: when the face's points do not all lie on the
// entry found, the first matching entry they do lie on, else a new entry
// for the side's own plane.
int FindFacePlane(PlaneRegistry &r, const struct plane *dplane, int *side, const struct face *f,
                  const BrushScratch *brush = nullptr);
// Brings the registry's lookup index up to date with its entries, so that
// looking up planes it holds only reads it: the hulls built at once look
// planes up at the same time.
void FinishPlaneRegistry(PlaneRegistry &r);
void NormalizePlane(struct plane *dp);
int PlaneTypeForNormal(const vec3 normal);

// What a worker recorded of the brush it built (brush.cpp).
struct BrushBuild;

// The face check of a brush being built: a point beyond the file's range
// ends the run; any other fault drops the brush (bad, with the message and
// the side's line).
struct FaceSetFault {
    bool bad = false;
    std::string message;
    int line = 0;
};

// The brush being built and the tables of its growth by a clip hull's
// box: one record for each thread that builds brushes, owned by the caller
// of the build. The tables keep the room they grew to.
struct BrushScratch {
    struct Hull *hull = nullptr;       // the hull whose log the build's warnings go to
    // The registry the faces' planes are registered in and checked against
    // (LoadBrush, Brush_LoadEntity); a worker's record has none, for it
    // only records what the replay registers.
    PlaneRegistry *planes = nullptr;
    struct mapface *faces = nullptr;   // the sides; grows with the largest brush
    int numbrushfaces = 0;
    int maxbrushfaces = 0;
    struct mapbrush *currentbrush = nullptr;   // the map brush being built, for messages
    int currentline = 0;                       // line of the side being built, for messages
    BrushBuild *recording = nullptr;           // where a worker records what it builds
    struct face *brush_faces = nullptr;        // the faces of the last face set
    vec3 brush_mins = {0, 0, 0}, brush_maxs = {0, 0, 0};
    bool brush_open = false;   // a face of the set reaches out to the base windings' extent
    FaceSetFault brush_fault;  // the first face of the set that failed its check

    vec3 *hull_points = nullptr;
    vec3 *hull_corners = nullptr;   // 8 per point
    int num_hull_points = 0;
    int maxhullpoints = 0, maxhullcorners = 0;
    int (*hull_edges)[2] = nullptr;
    int num_hull_edges = 0;
    int maxhulledges = 0;

    BrushScratch() = default;
    BrushScratch(const BrushScratch &) = delete;
    BrushScratch &operator=(const BrushScratch &) = delete;
    ~BrushScratch();
};

// Room for at least n sides in s.faces.
void ReserveBrushFaces(BrushScratch &s, int n);

// Sets h.brushset to the set it returns.
struct brushset *Brush_LoadEntity(Hull &h, struct entity *ent);
struct brush *LoadBrush(Hull &h, BrushScratch &s, struct mapbrush *mb);
// Whether the map brush's sides close around a volume (it builds faces),
// and the bounds its faces would have; registers no plane.
bool MapBrushBounds(const struct mapbrush *mb, vec3 mins, vec3 maxs);
// Stops the run when the face fails its check against its plane in
// s.planes.
void CheckFace(const BrushScratch &s, struct face *f);
void ClearBounds(vec3 mins, vec3 maxs);
void AddToBounds(vec3 mins, vec3 maxs, const vec3 v);
// Releases the brushes of a set and their faces; the bounds stay.
void FreeBrushes(struct brushset *bs);

void AddBrushPlane(BrushScratch &s, struct plane *pl);
void TestAddPlane(BrushScratch &s, struct plane *pl);
int AddHullPoint(BrushScratch &s, const vec3 p, int hullnum);
void AddHullEdge(BrushScratch &s, const vec3 p1, const vec3 p2, int hullnum);

// ======================================================================
// csg: brush CSG, face splitting, surface building
// ======================================================================

// A face with in's fields (no points) and room for maxpoints points.
struct face *NewFaceFromFace(const struct face *in, int maxpoints);
struct surface *CSGFaces(Hull &h, struct brushset *bs);
void SplitFace(struct face *in, const struct plane *split, struct face **front, struct face **back);
struct surface *BuildSurfaces(Hull &h);
// Empties h.csg's plane lists, with room for every plane of the registry.
void ClearValidFaces(CsgState &cs, const PlaneRegistry &r);
// One clipping step on h.csg's outside and inside lists.
void CopyFacesToOutside(Hull &h, struct brush *b);
void ClipInside(Hull &h, int splitplane, int frontside, bool precedence);
// After clipping against every face of a solid b2: the parts of the pieces
// left outside only because they lie on one of its faces, looking into it,
// go back inside.
void ReclaimPressed(Hull &h, const struct brush *b2);
void FreeInside(Hull &h, int contents);
void SaveOutside(Hull &h, bool mirror);

// ======================================================================
// merge: face merging
// ======================================================================

// planes: the plane table the faces' numbers index (PlaneRegistry::table).
struct face *TryMerge(const struct plane *planes, struct face *f1, struct face *f2);
// The box of a face's points (its first point when it has none).
void FaceBox(const struct face *f, vec3 lo, vec3 hi);
struct face *MergeFaceToList(const struct plane *planes, struct face *face, struct face *list);
struct face *FreeMergeListScraps(struct face *merged);
void MergePlaneFaces(const struct plane *planes, struct surface *plane);
void MergeAll(Hull &h, struct surface *surfhead);

// ======================================================================
// tree: partition choice, tree construction
// ======================================================================

int FaceSide(struct face *in, const struct plane *split);
void CalcSurfaceInfo(struct surface *surf);
// planes: the plane table the surfaces' numbers index (PlaneRegistry::table).
struct surface *ChooseMidPlaneFromList(const struct plane *planes, struct surface *surfaces, const vec3 mins,
                                       const vec3 maxs);
struct surface *ChoosePlaneFromList(const struct plane *planes, struct surface *surfaces, const vec3 mins,
                                    const vec3 maxs);
struct surface *SelectPartition(const Hull &h, struct surface *surfaces);

// A leaf whose faces front on different contents takes the strongest of
// them (solid > sky > lava > slime > water > empty); each such leaf adds a
// line naming its box and the contents found to mixedleaves, in the order
// of a single-threaded build, or to standard error when that is null.
// solids, when given, are the brushes the surfaces were cut from: a thick
// leaf that only faces too small to bound it would make open is solid when
// its middle lies inside a solid one. When heldopen is given, such leaves
// keep the contents their faces give them and are listed there instead,
// for the caller to close once it knows the tree is kept (the outside fill
// must see the tree its faces make).
struct node *SolidBSP(Hull &h, struct surface *surfhead, bool midsplit,
                      std::vector<std::string> *mixedleaves = nullptr, const struct brush *solids = nullptr,
                      std::vector<struct node *> *heldopen = nullptr);
void PartitionSurfaces(Hull &h, struct surface *surfaces, struct node *node);
void DividePlane(const struct plane *planes, struct surface *in, const struct plane *split, struct surface **front,
                 struct surface **back);
void DivideNodeBounds(struct node *node, const struct plane *split);
struct face *LinkNodeFaces(Hull &h, struct surface *surface);
void LinkConvexFaces(Hull &h, struct surface *planelist, struct node *leafnode);

// ======================================================================
// faces: face subdivision, regathering, vertex and edge welding
// ======================================================================

// No fewer pieces than the subdivision of the face would make.
int64_t SubdivisionPieces(const struct face *f, const struct texinfo *tex);
// Stops with a message naming the first face of the surfaces whose
// subdivision alone would make more faces than the file can hold.
void CheckSubdivisionSizes(Hull &h, const struct surface *surfaces);
void SubdivideFace(const Hull &h, struct face *f, struct face **prevptr);
struct surface *GatherNodeFaces(Hull &h, struct node *headnode);

void MakeFaceEdges(Hull &h, struct node *headnode);
void FindFaceEdges(Hull &h, struct face *face);
int GetEdge(Hull &h, const vec3 p1, const vec3 p2, struct face *f);
int GetVertex(Hull &h, const vec3 in);
// Starts the vertex hash of a model.
void InitVertexHash(Hull &h);
int VertexHash(const Hull &h, const vec3 point);

// ======================================================================
// region: output faces
// ======================================================================

void GrowNodeRegions(Hull &h, struct node *headnode);
void GrowNodeRegion_r(Hull &h, struct node *node);

// ======================================================================
// portals: portal generation, portal file
// ======================================================================

void AddPortalToNodes(struct portal *p, struct node *front, struct node *back);
void RemovePortalFromNode(struct portal *portal, struct node *l);
void MakeHeadnodePortals(Hull &h, struct node *node);
// Registers the planes of the box MakeHeadnodePortals puts around the
// brushes of h.brushset, as it registers them.
void RegisterHeadnodePlanes(const Hull &h);
// The node's portals cut from squares of the given half-size (PortalizeWorld
// takes the large square when the world's box leaves +-8192).
void CutNodePortals_r(Hull &h, struct node *node, double halfsize = BASE_WINDING_SIZE);
void PortalizeWorld(Hull &h, struct node *headnode);
void FreeAllPortals(struct node *node);

void WritePortalfile(Hull &h, struct node *headnode);
void WritePortalFile_r(Hull &h, struct node *node);
void WriteFloat(FILE *f, double v);
void PlaneFromWinding(const struct winding *w, struct plane *pl);

// ======================================================================
// fill: outside fill and leak trail
// ======================================================================

bool FillOutside(Hull &h, struct node *headnode);
// planes: the plane table the nodes' numbers index (PlaneRegistry::table).
struct node *PointInLeaf(const struct plane *planes, struct node *node, const vec3 point);
bool PlaceOccupant(const struct plane *planes, int num, const vec3 point, struct node *headnode);
void MarkLeakTrail(Hull &h, struct portal *n2);
void ClearOutFaces(struct node *node);

// ======================================================================
// tjunc: T-junction repair
// ======================================================================

void tjunc(Hull &h, struct node *headnode);

// ======================================================================
// emit: tree emission, texture lump, start and end of the BSP file
// ======================================================================

void WriteNodePlanes(Hull &h, struct node *headnode);
int FindFinalPlane(BspTables &t, const struct dplane *p);
int WriteClipNodes(Hull &h, struct node *headnode);
void BumpModel(Hull &h);
void WriteDrawNodes(Hull &h, struct node *headnode);

void BeginBSPFile(BspFile &b);
void FinishBSPFile(Compile &c);

void WriteMiptex(Compile &c);
void CleanupName(const char *in, char *out);
