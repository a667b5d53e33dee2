// Windings: point classification, the cut of a polygon by a plane, base
// windings and their clipping (winding.cpp).
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "shared.h"

struct RecordSet;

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
// The points of a polygon about to be cut into its own record: a copy to
// read the cut from while the record takes the piece.
struct PointCopy {
    vec3 buf[MAX_POINTS_ON_WINDING];
    std::vector<double> heap;
    const vec3 *Of(const vec3 *pts, int n)
    {
        vec3 *to = buf;
        if (n > MAX_POINTS_ON_WINDING) {
            heap.resize((size_t)n * 3);
            to = reinterpret_cast<vec3 *>(heap.data());
        }
        memcpy(to, pts, sizeof(vec3) * (size_t)n);
        return to;
    }
};

// The room a cut of a polygon of n points needs on one side: CutPolygon
// gives that side every point on it or on the plane, and one point for
// each edge between a point in front and one behind. A winding of exactly
// that room holds the cut with nothing to spare; the room stays at most
// n + 4, so a cut that needs more still stops at the same point with the
// same message.
int CutRoom(const struct PointSides &ps, int n, int side);
// The same room without the cap.
int CutRoomExact(const struct PointSides &ps, int n, int side);

// The square a polygon on a plane is cut from: half-size 8192 for geometry
// near the origin (what output has always been built from), 2^20 for
// geometry anywhere in the file's range of +-32767 (MAX_MAP_COORD).
constexpr double BASE_WINDING_SIZE = 8192;
constexpr double LARGE_WINDING_SIZE = 1048576;
constexpr double FAR_COORD = 8191;       // a brush reaching this far is built from the large square
constexpr double MAX_MAP_COORD = 32767;  // node and leaf boxes are 16-bit
struct winding *BaseWindingForPlane(const struct plane *p, double halfsize = BASE_WINDING_SIZE, RecordSet *set = nullptr);
// Both take in: the piece kept (ClipWinding) or the front piece
// (DivideWinding) is in itself when the plane does not cut it, and is cut
// into in's own record when that has the room; a piece that needs more
// room takes a record of its own and in is freed.
struct winding *ClipWinding(struct winding *in, const struct plane *split, bool keepon);
void DivideWinding(struct winding *in, const struct plane *split, struct winding **front,
                   struct winding **back);
