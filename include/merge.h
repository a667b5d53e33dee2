// Face merging (merge.cpp).
#pragma once

#include "shared.h"

struct Hull;

// planes: the plane table the faces' numbers index (PlaneRegistry::table).
struct face *TryMerge(const struct plane *planes, struct face *f1, struct face *f2);
// The box of a face's points (its first point when it has none).
void FaceBox(const struct face *f, vec3 lo, vec3 hi);
struct face *MergeFaceToList(const struct plane *planes, struct face *face, struct face *list);
struct face *FreeMergeListScraps(struct face *merged);
void MergePlaneFaces(const struct plane *planes, struct surface *plane);
void MergeAll(Hull &h, struct surface *surfhead);
