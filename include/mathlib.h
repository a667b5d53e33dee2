// Vector math, and points and boxes against planes (mathlib.cpp).
#pragma once

#include "shared.h"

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

// Whether every one of the points lies within ON_EPSILON of the plane.
bool PointsOnPlane(const vec3 *points, int count, const struct plane *pl);
// Bounds of DotProduct(p, normal) - dist over the points p of the box lo..hi:
// each the sum over the axes of the smaller (*dmin) or larger (*dmax) of the
// two corner products, less dist. Returns the size of the numbers summed
// (|dist| + 1 and the larger corner product of each axis), from which a
// caller takes its margin for their rounding.
double BoxPlaneRange(const vec3 lo, const vec3 hi, const struct plane *p, double *dmin, double *dmax);
