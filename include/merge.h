// Face merging (merge.cpp).
#pragma once

#include "shared.h"

struct Hull;

// planes: the plane table the faces' numbers index (PlaneRegistry::table).
struct face *TryMerge(const struct plane *planes, struct face *f1, struct face *f2);
// The box of a face's points (its first point when it has none).
void FaceBox(const struct face *f, vec3 lo, vec3 hi);
// True when TryMerge(f1, f2) is sure to find no shared edge because the
// boxes of the two faces lie more than 0.001 apart on some axis. For points
// p of f1 and q of f2 and a box gap lo2 - hi1 on axis k, q[k] - p[k] >=
// lo2 - hi1, and rounding keeps that order, so |p[k] - q[k]| as TryMerge
// computes it is at least the gap as computed here: when that is above
// 0.001, no pair of corners is shared. A NaN anywhere makes every
// comparison false, and nothing is skipped.
inline bool BoxesApartOf(const vec3 lo1, const vec3 hi1, const vec3 lo2, const vec3 hi2)
{
    for (int k = 0; k < 3; k++)
        if (lo2[k] - hi1[k] > EQUAL_EPSILON || lo1[k] - hi2[k] > EQUAL_EPSILON)
            return true;
    return false;
}

struct face *MergeFaceToList(const struct plane *planes, struct face *face, struct face *list);
struct face *FreeMergeListScraps(struct face *merged);
void MergePlaneFaces(const struct plane *planes, struct surface *plane);
void MergeAll(Hull &h, struct surface *surfhead);
