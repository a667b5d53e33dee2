// What every stage shares: the vector type, the contents codes, the
// tolerance of a point on a plane, limits and the plane record.
#pragma once

typedef double vec3[3];

constexpr int CONTENTS_EMPTY = -1;
constexpr int CONTENTS_SOLID = -2;
constexpr int CONTENTS_WATER = -3;
constexpr int CONTENTS_SLIME = -4;
constexpr int CONTENTS_LAVA = -5;
constexpr int CONTENTS_SKY = -6;

// A point within this distance of a plane lies on it.
constexpr double ON_EPSILON = 0.01;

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
