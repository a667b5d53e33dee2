// What every stage shares: the vector type, the contents codes, the
// tolerances, limits and the plane record.
#pragma once

typedef double vec3[3];

constexpr int CONTENTS_EMPTY = -1;
constexpr int CONTENTS_SOLID = -2;
constexpr int CONTENTS_WATER = -3;
constexpr int CONTENTS_SLIME = -4;
constexpr int CONTENTS_LAVA = -5;
constexpr int CONTENTS_SKY = -6;

// The tolerances, all in one place. Each is compared as written where it
// is used (a distance above or below it, a difference of coordinates
// beyond it), in double precision.
//
// A point within this distance of a plane lies on it.
constexpr double ON_EPSILON = 0.01;
// Two coordinates (of points, boxes, directions) closer than this are
// equal.
constexpr double EQUAL_EPSILON = 0.001;
// Plane registry: normals whose components differ by less than this, and
// distances closer than DIST_EPSILON, are one plane.
constexpr double NORMAL_EPSILON = 0.00001;
constexpr double DIST_EPSILON = 0.01;
// Face merging: a corner whose turn (the dot product of the next edge with
// the inward normal of the last) is above this makes the merged face
// concave; below its negation the corner is kept.
constexpr double CONTINUOUS_EPSILON = 0.001;
// Partition choice: a face point this far from the plane is off it.
constexpr double FACESIDE_EPSILON = 0.01;
// Vertex welding: a coordinate this close to a whole number is snapped to
// it; points closer than POINT_EQUAL_EPSILON on every axis are one vertex.
constexpr double POINT_SNAP_EPSILON = 0.001;
constexpr double POINT_EQUAL_EPSILON = 0.01;
// T-junction repair: positions along a line closer than this in the
// line's parameter are one position, and a corner is added to a side only
// when it lies at least this far inside it.
constexpr double T_EPSILON = 0.01;

// Two faces merge only while the result has at most this many points.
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
