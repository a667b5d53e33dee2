// Brush CSG, face splitting, surface building (csg.cpp).
#pragma once

struct CsgState;
struct Hull;

struct RecordSet;

// A face with in's fields (no points) and room for maxpoints points, from
// the set (null: the heap).
struct face *NewFaceFromFace(const struct face *in, int maxpoints, RecordSet *set);
struct surface *CSGFaces(Hull &h, struct brushset *bs);
// Cuts in by the plane (a point within ON_EPSILON of it lies on it): a
// face with no point in front goes whole to the back, one with no point
// behind whole to the front, and false is returned. Otherwise in is cut in
// two and true returned; in's record carries one of the pieces when it
// has the room, or is freed.
bool SplitFace(struct face *in, const struct plane *split, struct face **front, struct face **back);
struct surface *BuildSurfaces(Hull &h);
// The number of planes the hull's build may name (Hull::planecount).
int HullPlaneCount(const Hull &h);
// Room for the lists of `planes` planes, all empty.
void ClearValidFaces(CsgState &cs, int planes);
// One clipping step on h.csg's outside and inside lists.
void CopyFacesToOutside(Hull &h, struct brush *b);
void ClipInside(Hull &h, int splitplane, int frontside, bool precedence);
// After clipping against every face of a solid b2: the parts of the pieces
// left outside only because they lie on one of its faces, looking into it,
// go back inside.
void ReclaimPressed(Hull &h, const struct brush *b2);
void FreeInside(Hull &h, int contents);
void SaveOutside(Hull &h, bool mirror);
