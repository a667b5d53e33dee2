// Vector math on double-precision vec3 values.
#include <cmath>

#include "mathlib.h"
#include "shared.h"

// Functions here keep no state and write vector results into the caller's arrays. The plane
// routines take signed distance as the dot product with the normal, minus dist.
const vec3 vec3_origin = {0, 0, 0};

bool VectorCompare(const vec3 a, const vec3 b)
{
    // A difference of exactly EQUAL_EPSILON on an axis still counts as equal.
    for (int i = 0; i < 3; i++)
        if (fabs(a[i] - b[i]) > EQUAL_EPSILON)
            return false;
    return true;
}

double VectorLength(const vec3 v)
{
    double length = 0;
    for (int i = 0; i < 3; i++)
        length += v[i] * v[i];
    return sqrt(length);
}

void VectorNormalize(vec3 v)
{
    double length = VectorLength(v);
    // A zero vector stays unchanged, avoiding a division by zero.
    if (length == 0)
        return;
    for (int i = 0; i < 3; i++)
        v[i] /= length;
}

void CrossProduct(const vec3 a, const vec3 b, vec3 out)
{
    // out must not be a or b, whose first components are read again after this write.
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

void VectorScale(const vec3 v, double scale, vec3 out)
{
    out[0] = v[0] * scale;
    out[1] = v[1] * scale;
    out[2] = v[2] * scale;
}

void VectorMA(const vec3 a, double scale, const vec3 b, vec3 out)
{
    out[0] = a[0] + scale * b[0];
    out[1] = a[1] + scale * b[1];
    out[2] = a[2] + scale * b[2];
}

double Tv_rint(double x)
{
    // Halves round up: 2.5 gives 3 and -2.5 gives -2.
    return floor(x + 0.5);
}

bool PointsOnPlane(const vec3 *points, int count, const struct plane *pl)
{
    for (int i = 0; i < count; i++) {
        double d = DotProduct(points[i], pl->normal) - pl->dist;
        if (d < -ON_EPSILON || d > ON_EPSILON)
            return false;
    }
    return true;
}

double BoxPlaneRange(const vec3 lo, const vec3 hi, const struct plane *p, double *dmin, double *dmax)
{
    double top = 0, bottom = 0, mag = fabs(p->dist) + 1;
    for (int j = 0; j < 3; j++) {
        // A negative normal component swaps the ends: lo 2, hi 5 and normal -1 add -2 to top and
        // -5 to bottom.
        double a = lo[j] * p->normal[j];
        double z = hi[j] * p->normal[j];
        top += a > z ? a : z;
        bottom += a < z ? a : z;
        mag += fabs(a) > fabs(z) ? fabs(a) : fabs(z);
    }
    *dmax = top - p->dist;
    *dmin = bottom - p->dist;
    return mag;
}
