// The plane registry's lookups, brush construction and clip hull expansion
// (brush.cpp).
#pragma once

#include <string>
#include <vector>

#include "shared.h"

struct Hull;
struct PlaneRegistry;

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
// Whether the plane registry takes the two planes for one: unit normals
// within its normal tolerance and distances within its distance tolerance.
bool PlanesMatch(const struct plane *dp, const struct plane *pl);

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
    std::vector<int> pointindex;               // ExpandBrush's, kept for its storage
    // Where the brush's windings and faces come from (null: the heap). The
    // workers that prepare brushes for a replay take theirs from the heap:
    // their faces are cut by CSG on other threads and merged on others
    // again, which the heap's arenas serve faster than the record caches.
    struct RecordSet *records = nullptr;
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
